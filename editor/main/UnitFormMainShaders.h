// The "Shaders" page: the shader list with New/Delete/Copy and "&Sort", the
// selected shader's ID, name, general properties and seven stage editors,
// the "Errors" memo the engine's shader build writes into, and the
// "&Recompile (F10)" / "Re&compile all (F12)" commands (actions the window
// puts into its menu bar; they work through their application-wide
// shortcuts wherever the page sits).
//
// The page edits records and raises flags; it never compiles. Field edits
// store only values that differ from the record, so loading the controls
// from a record changes nothing.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <array>
#include <memory>

#include "editor/main/MainWindowPages.h"
#include "editor/main/UnitFormMainShaderEditors.h"
#include "project/Globals.h"

namespace gd {

class TMainPageShaders : public TMainPage {
 public:
  TMainPageShaders(TMainWindowServices& window, QWidget* parent);
  ~TMainPageShaders() override;
  void Refresh(TRefreshStep step) override;

  // Routes the engine's shader-build log into MemoErrors (idempotent; run
  // by the constructor and by every shader-list refresh, so an engine made
  // after the page is hooked too).
  void HookShaderLog();

  void UpdateShaderList();
  void ListBoxShadersClick();
  void ButtonShaderNewClick();
  void ButtonShaderCopyClick();
  void ButtonShaderDeleteClick();
  void SortShaders1Click();
  void Recompile1Click();
  void RecompileAll1Click();
  // The engine's log: one titled block appended, the panel shown.
  void AppendShaderError(const std::string& title, const std::string& text);
  void ClearShaderErrors();

  QListWidget* ListBoxShaders;
  QPushButton* ButtonShaderNew;
  QPushButton* ButtonShaderDelete;
  QPushButton* ButtonShaderCopy;
  QMenu* PopupMenuShaders;
  QAction* SortShaders1;
  QWidget* PanelShader;
  QSpinBox* JvSpinEditShaderID;
  QLineEdit* JvEditShaderName;
  QTabWidget* PageControlShaders;
  QWidget* sPanel22;
  QListWidget* sCheckListBoxShaderFlags;
  QComboBox* sComboBoxShaderPrimitivesType;
  QSpinBox* sCalcEditShaderVertexCount;
  QSpinBox* sCalcEditShaderPatchVertexCount;
  QSpinBox* sCalcEditShaderIterationCount;
  QSpinBox* sCalcEditShaderInstanceCount;
  QSpinBox* sCalcEditShaderComputeShaderCountGroupsX;
  QSpinBox* sCalcEditShaderComputeShaderCountGroupsY;
  QSpinBox* sCalcEditShaderComputeShaderCountGroupsZ;
  QComboBox* sComboBoxShaderBlendEquation;
  QComboBox* sComboBoxShaderBlendSource;
  QComboBox* sComboBoxShaderBlendDestination;
  QComboBox* sComboBoxShaderDepthFunction;
  QComboBox* sComboBoxShaderOriginMode;
  QComboBox* sComboBoxShaderDepthMode;
  QComboBox* sColorBoxShader;
  // Vertex, tessellation control, tessellation evaluation, geometry,
  // fragment, compute, shared.
  std::array<TShaderCodeEditor*, 7> Editors{};
  QSplitter* SplitterShaderErrors;
  QWidget* PanelShaderErrors;
  QPlainTextEdit* MemoErrors;
  QAction* Recompile1;
  QAction* RecompileAll1;
  // Find, replace, search again and go to line of the seven editors: one
  // runner with one set of settings, one go-to-line dialog
  // ("FormGoToLineNumber").
  TTextSearchRunner Search;
  TFormGoToLineNumber* GoToLineDialog;

 protected:
  // A click on the background of "General properties" ends the focused
  // edit, which commits its value.
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int SelectedIndex();
  void FieldEdited();
  void SetListLine(int index);
  void SelectColour(std::int32_t colour);
  void EditorChanged(int stage);
  bool loading_ = false;
  bool hooked_ = false;
};

// The primitive-type list: item index -> stored value (-1 "Default").
std::int32_t PrimitiveTypeOfItem(int index);
// Stored value -> item index; values outside 0..14 show "Default" (0).
int ItemOfPrimitiveType(std::int32_t value);
// The defaults of a new shader.
void InitNewShader(TShader& shader, std::uint16_t id);

}  // namespace gd
