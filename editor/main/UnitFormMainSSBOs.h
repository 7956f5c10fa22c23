// The "SSBOs" page: the project's shader storage buffers, their general
// properties, and the "Data" tab with the hex editor, loading, saving,
// clearing and the OBJ import into the selected buffer and its related ones.
#pragma once

#include <QStringList>
#include <cstdint>
#include <functional>

#include "editor/main/MainWindowPages.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QSpinBox;
class QTabWidget;

namespace gd {

struct TSSBO;
class TKHexEditor;

class TFormMainSSBOs : public TMainPage {
 public:
  TFormMainSSBOs(TMainWindowServices& window, QWidget* parent);

  void Refresh(TRefreshStep step) override;

  void RefillSSBOList();
  void ListBoxSSBOsClick();
  void sButtonSSBONewClick();
  void sButtonSSBODeleteClick();
  void sButtonSSBOCopyClick();
  void SortSSBOs1Click();
  void sSpinEditSSBOIDChange();
  void sEditSSBONameChange();
  void sCalcEditSSBOSizeChange();
  void KHexEditorSSBODataChange();  // also on key release and on leaving the editor
  void KHexEditorSSBODataDropFiles(const QStringList& files);
  void N6Click();   // load from file
  void N28Click();  // save to file
  void N30Click();  // clear
  void MenuItemSSBOImportOBJsClick();
  // The OBJ import of the chosen files, after the question and the dialog.
  void ImportOBJFiles(const QStringList& files);

  TKHexEditor& HexEditor() { return *KHexEditorSSBOData_; }

 private:
  int SelectedIndex() const;
  void NewSSBO(std::uint16_t id);  // under ProjectLock
  void InvalidateViews();
  void SelectLast();
  QString EntryText(const TSSBO& ssbo) const;
  void EditRelatedID(QSpinBox* edit, std::int32_t TSSBO::*field);
  void EditFlag(QCheckBox* box, std::int32_t TSSBO::*field, bool secondMarker);
  // Loads a file into the hex editor and stores it; false (with a message)
  // when it cannot be read.
  bool LoadFileIntoEditor(const QString& file);

  QListWidget* ListBoxSSBOs_;
  QMenu* PopupMenuSSBOs_;
  QWidget* PanelSSBOs_;
  QSpinBox* sSpinEditSSBOID_;
  QLineEdit* sEditSSBOName_;
  QTabWidget* pages_;
  QLineEdit* sCalcEditSSBOSize_;
  QCheckBox* sCheckBoxSSBOExternalStorage_;
  QCheckBox* sCheckBoxSSBOCompressed_;
  QCheckBox* sCheckBoxSSBOClearOnEveryFrame_;
  QCheckBox* sCheckBoxSSBOFillWithMusicPatternData_;
  QCheckBox* CheckBoxSSBODeltaCoded_;
  QSpinBox* SpinEditSSBOIndexSSBOID_;
  QSpinBox* SpinEditSSBOSphereSSBOID_;
  QSpinBox* SpinEditSSBOLineSSBOID_;
  QMenu* PopupMenuSSBOData_;
  TKHexEditor* KHexEditorSSBOData_;
  bool loading_ = false;  // the hex editor is being filled from the record
  // The selected record holds more bytes than the editor addresses: the
  // editor shows none and stores nothing until the data is loaded or cleared.
  bool editorDetached_ = false;
};

}  // namespace gd
