// The "FBOs" page: the project's render targets with their settings, the
// three project-wide sizing values, loading graphics into an FBO and
// clearing them, and a preview of the stored picture.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>

#include "editor/main/MainWindowPages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;

namespace gd {

struct TFBO;
struct TProject;

class TFormMainFBOs : public TMainPage {
 public:
  TFormMainFBOs(TMainWindowServices& window, QWidget* parent);

  void Refresh(TRefreshStep step) override;

  // The form's handlers, by their names.
  void RefillFBOList();
  void ShowFBOBaseSettings();
  void ListBoxFBOsClick();
  void sButtonFBONewClick();
  void sButtonFBODeleteClick();
  void sButtonFBOCopyClick();
  void SortFBOs1Click();
  void sSpinEditFBOIDChange();
  void sEditFBONameChange();
  void ListBoxFBOTargetFormatsClick();
  void sComboBoxFBOTargetFormatChange();
  void ButtonFBOLoadGraphicsClick();
  void ButtonFBOClearGraphicsClick();
  // Loads the given files as the dialog's choice would.
  void LoadGraphicsFiles(const QStringList& files);

 private:
  int SelectedIndex() const;  // -1 without a valid selection
  // Common shape of the field editors: `apply` stores the control's value
  // and says whether the field changed.
  void EditField(const std::function<bool(TFBO&)>& apply, bool dataMarker = false);
  void EditProjectValue(QSpinBox* edit, std::int32_t TProject::*field);
  void InvalidateViews();
  void SelectLast();
  void UpdateTargetFormatTexts();
  void ShowPreview(const TFBO& fbo);
  QString EntryText(const TFBO& fbo) const;

  QSpinBox* JvSpinEditFBODivFactor_;
  QSpinBox* sSpinEditFBOBaseWidth_;
  QSpinBox* sSpinEditFBOBaseHeight_;
  QListWidget* ListBoxFBOs_;
  QMenu* PopupMenuFBOs_;
  QWidget* PanelFBO_;
  QSpinBox* sSpinEditFBOID_;
  QLineEdit* sEditFBOName_;
  QSpinBox* SpinEditFBOWidth_;
  QSpinBox* SpinEditFBOHeight_;
  QSpinBox* SpinEditFBODepth_;
  QSpinBox* SpinEditFBODiv_;
  QComboBox* sComboBoxFBOFormat_;
  QComboBox* ComboBoxFBOSWrapMode_;
  QComboBox* ComboBoxFBOTWrapMode_;
  QComboBox* ComboBoxFBORWrapMode_;
  QComboBox* ComboBoxFBOMinFilterMode_;
  QComboBox* ComboBoxFBOMagFilterMode_;
  QSpinBox* sSpinEditFBOTargets_;
  QListWidget* ListBoxFBOTargetFormats_;
  QComboBox* sComboBoxFBOTargetFormat_;
  QCheckBox* flagBoxes_[9];
  QCheckBox* sCheckBoxFBOExternalStorage_;
  QCheckBox* sCheckBoxFBOCompressed_;
  QCheckBox* sCheckBoxFBOResize_;
  QSpinBox* CalcEditFBOVideoStartTick_;
  QLabel* ImageFBO_;
  // Set while the controls are filled from the project: their handlers
  // then store nothing.
  bool loading_ = false;
};

}  // namespace gd
