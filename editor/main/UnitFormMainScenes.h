// The "Scenes" page: the scene list with New/Delete/Copy and "&Sort", the
// scene's ID, name and shader ID, and five tabs: "Envelopes" (the scene's
// envelopes and the embedded envelope editor), "Camera path" (the embedded
// camera-path editor and its view controls), "Camera path script" (the
// script editor and "Do it"), "Camera path settings" and "GLTF Scene" (the
// scene's link to a glTF scene).
//
// The embedded editors hold pointers into the scene array: every handler
// that changes the length or order of the scene array or of an envelope
// array detaches them first (SetEditedEnvelope/SetEditedCameraPath with
// null) and the refresh routines attach them again afterwards.
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>

#include "editor/main/MainWindowPages.h"
#include "project/Globals.h"

namespace gd {

class TMainPageScenes : public TMainPage {
 public:
  TMainPageScenes(TMainWindowServices& window, QWidget* parent);
  void Refresh(TRefreshStep step) override;

  void UpdateSceneList();
  void UpdateSceneEnvelopeList();
  void UpdateSceneCameraPath();
  void ListBoxScenesClick();
  void ComboBoxSceneEnvelopesChange();
  void ButtonSceneNewClick();
  void ButtonSceneDeleteClick();
  void ButtonSceneCopyClick();
  void SortScenes1Click();
  void ButtonSceneEnvelopeNewClick();
  void ButtonSceneEnvelopeDeleteClick();
  void ButtonSceneEnvelopeCopyClick();
  void ComboBoxAlignChange();
  void ComboBoxCameraPathAlignChange();
  // "Do it" (F2): runs the selected scene's camera-path script.
  void sButtonCameraPathScriptClick();

  // Scene list.
  QListWidget* ListBoxScenes;
  QPushButton* ButtonSceneNew;
  QPushButton* ButtonSceneDelete;
  QPushButton* ButtonSceneCopy;
  QMenu* PopupMenuScenes;
  QAction* SortScenes1;
  QWidget* PanelScene;
  QSpinBox* JvSpinEditSceneID;
  QLineEdit* JvEditSceneName;
  QSpinBox* JvSpinEditSceneShaderID;
  QTabWidget* PageControlScene;
  // "Envelopes".
  QComboBox* ComboBoxSceneEnvelopes;
  QPushButton* ButtonSceneEnvelopeNew;
  QPushButton* ButtonSceneEnvelopeDelete;
  QPushButton* ButtonSceneEnvelopeCopy;
  QWidget* PanelSceneEnvelopeEx;
  QWidget* PanelSceneEnvelope;
  QWidget* PanelSceneEnvelopeSub;
  QSpinBox* JvSpinEditSceneEnvelopeID;
  QLineEdit* JvEditSceneEnvelopeName;
  QScrollBar* ScrollBarSceneEnvelopeNegValue;
  QScrollBar* ScrollBarSceneEnvelopePosValue;
  QScrollBar* ScrollbarSceneEnvelopeZoom;
  QCheckBox* CheckBoxSceneEnvelopeDump;
  QCheckBox* CheckBoxSceneEnvelopeRaw;
  QCheckBox* CheckBoxEnvNoNewNodes;
  QCheckBox* CheckBoxEnvScroll;
  QCheckBox* CheckBoxEnvUpdate;
  QComboBox* ComboBoxAlign;
  QComboBox* ComboBoxAlign2;
  // "Camera path".
  QWidget* PanelSceneCameraPathEditorSub;
  QScrollBar* ScrollbarSceneCameraPathZoom;
  QCheckBox* CheckBoxSceneCameraPathDump;
  QCheckBox* CheckBoxSceneCameraPathRaw;
  QCheckBox* CheckBoxCameraNoNewNodes;
  QComboBox* ComboBoxCameraPathAlign;
  QComboBox* ComboBoxCameraPathData;
  QCheckBox* CheckBoxCameraPathScroll;
  QCheckBox* CheckBoxCameraPathUpdate;
  QCheckBox* CheckBoxCameraPathActive;
  // "Camera path script".
  QsciScintilla* SynMemoCameraPathScript;
  QMenu* PopupMenuCameraPathScriptEditor;
  QAction* DoIt1;
  QPushButton* sButtonCameraPathScript;
  QGroupBox* sPanelCameraPathScriptErrors;
  QPlainTextEdit* sMemoCameraPathScriptErrors;
  // "Camera path settings".
  QComboBox* ComboBoxSceneCameraPathOrientationQuantizationMode;
  QSpinBox* SpinEditSceneCameraPathPositionQuantizationScale;
  QCheckBox* CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation;
  QDoubleSpinBox* FloatSpinEditSceneCameraFOV;
  // "GLTF Scene".
  QSpinBox* JvSpinEditSceneGLTFSceneID;
  QSpinBox* SpinEditSceneGLTFSceneScene;
  QSpinBox* SpinEditSceneGLTFSceneAnimation;
  QLineEdit* EditSceneGLTFSceneCameraNode;
  QCheckBox* CheckBoxGLTFSceneAnimationLooping;
  QCheckBox* CheckBoxGLTFSceneShadows;
  QDoubleSpinBox* FloatSpinEditSceneGLTFSceneTimeOffset;

  // The envelope editor's and camera-path editor's view values as last
  // set by this page.
  int EnvelopeTickAlign = 1;
  int EnvelopeValueAlign = 1;
  int CameraPathTickAlign = 1;

 private:
  int SelectedScene();
  int SelectedEnvelope();
  void DetachEditors();
  void MarkSceneShader(int sceneIndex);
  void SetSceneListLine(int index);
  void SetEnvelopeComboLine(int index);
  void PushEnvelopeView();
  void PushCameraPathView();
  void LoadSceneTabs(const TScene& scene);
  void EnvelopeBoundChanged(bool negative);
  template <typename F>
  void GLTFLinkEdit(bool render, F&& storeIfDifferent);
  bool loading_ = false;
};

// Tick alignment of the alignment lists' item index under the project's
// tempo grid (1 without a selection).
std::int32_t TickAlignOfItem(int index);
// The defaults of a new scene.
void InitNewScene(TScene& scene, std::uint16_t id);

}  // namespace gd
