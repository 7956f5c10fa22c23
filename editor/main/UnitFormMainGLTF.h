// The "GLTF scenes" page: the glTF scene list with New/Delete/Copy and
// "&Sort", the selected glTF scene's settings and transform, and the data
// commands Load, Clear, Reassign FBOs and Reload. The page stores the
// chosen file's bytes (never the files a ".gltf" refers to) and raises the
// markers that make the render engine re-create or rebind the GPU object.
#pragma once

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <array>
#include <cstdint>
#include <functional>

#include "editor/main/MainWindowPages.h"
#include "project/Globals.h"

namespace gd {

// The largest glTF file Load accepts: the loader's bound, so that sizes
// stay within signed 32 bits.
inline constexpr std::uint64_t kMaxGLTFFileSize = 0x7FFFFFFF;

class TMainPageGLTF : public TMainPage {
 public:
  TMainPageGLTF(TMainWindowServices& window, QWidget* parent);
  void Refresh(TRefreshStep step) override;

  void UpdateGLTFSceneList();
  void ListBoxGLTFScenesClick();
  void sButtonGLTFSceneNewClick();
  void sButtonGLTFSceneCopyClick();
  void sButtonGLTFSceneDeleteClick();
  void SortGLTFScenes1Click();
  void ButtonGLTFSceneLoadClick();
  void ButtonGLTFSceneClearClick();
  void ButtonGLTFSceneReassignFBOClick();
  void ButtonGLTFSceneReloadClick();

  // The file Load reads: the "Open existing GLTF/GLB file" dialog by
  // default; empty for a cancel.
  std::function<QString()> ChooseGLTFFile;

  QListWidget* ListBoxGLTFScenes;
  QPushButton* sButtonGLTFSceneNew;
  QPushButton* sButtonGLTFSceneDelete;
  QPushButton* sButtonGLTFSceneCopy;
  QMenu* PopupMenuGLTFScenes;
  QAction* SortGLTFScenes1;
  QWidget* PanelGLTFScenes;
  QTabWidget* sPageControlGLTFScene;
  QSpinBox* sSpinEditGLTFSceneID;
  QLineEdit* sEditGLTFSceneName;
  QCheckBox* sCheckBoxGLTFSceneExternalStorage;
  QSpinBox* SpinEditGLTFSceneTimeSecondToMusicTickScale;
  QSpinBox* SpinEditGLTFSceneEnvMapFBOID;
  QSpinBox* SpinEditGLTFSceneShadowMapSize;
  QSpinBox* SpinEditGLTFSceneExternalDataSSBOID;
  QSpinBox* SpinEditGLTFSceneParentID;
  QPushButton* ButtonGLTFSceneLoad;
  QPushButton* ButtonGLTFSceneClear;
  QPushButton* ButtonGLTFSceneReassignFBO;
  QPushButton* ButtonGLTFSceneReload;
  // TX, TY, TZ, RX, RY, RZ, SX, SY, SZ.
  std::array<QDoubleSpinBox*, 9> FloatSpinEditTransform{};
  QDoubleSpinBox* FloatSpinEditGLTFSceneTimeOffset;

 private:
  int Selected();
  void SetListLine(int index);
  void DataCommand(const std::function<void(TGLTFScene&)>& change);
  template <typename F>
  void ValueEdit(F&& storeIfDifferent);
  bool loading_ = false;
};

// The defaults of a new glTF scene.
void InitNewGLTFScene(TGLTFScene& scene, std::uint16_t id);

}  // namespace gd
