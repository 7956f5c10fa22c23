// See UnitFormMainGLTF.h.
#include "editor/main/UnitFormMainGLTF.h"
#include "editor/main/PageWidgets.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "editor/core/ElementPages.h"
#include "editor/core/FreeIDSearch.h"
#include "editor/main/MainWindowPageExtras.h"
#include "platform/Files.h"
#include "project/ProjectHousekeeping.h"

namespace gd {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using namespace pagewidgets;

// Maps a transform index 0 to 8 onto one float inside the scene. k / 3 picks the vector
// (translation, rotation, scale) and k % 3 the axis, so k = 7 gives Scale.y, the box labelled
// "SY". The pointer refers into g itself and is good only while that scene stays where it is in
// memory.
float* TransformField(TGLTFScene& g, int k) {
  TVector3& v = k < 3 ? g.Translation : k < 6 ? g.Rotation : g.Scale;
  const int c = k % 3;
  return c == 0 ? &v.x : c == 1 ? &v.y : &v.z;
}

}  // namespace

// The assignment of a fresh TGLTFScene comes first, so fields not listed below take their defaults
// and nothing of g's former content survives. The flags then describe a scene with no GPU objects
// yet and everything still to be built.
void InitNewGLTFScene(TGLTFScene& g, std::uint16_t id) {
  g = TGLTFScene{};
  g.ID = id;
  g.GPUChanged = kLongTrue;
  g.TimeSecondToMusicTickScale = 0;
  g.EnvMapFBOID = 0;
  g.ShadowMapSize = 2048;
  g.Name = "Untitled";
  g.ExternalStorage = kLongTrue;
  g.DataModified = kLongTrue;
  g.ReloadPending = kLongTrue;
  g.GPUCreated = 0;
  g.Scale = {1.0f, 1.0f, 1.0f};
}

// Builds the controls first and connects them afterwards, so setting ranges and texts during
// construction runs none of the handlers below.
TMainPageGLTF::TMainPageGLTF(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
  // A callable member rather than a direct call, so the file choice can be replaced. A cancelled
  // dialog returns an empty string, which the Load command takes as "do nothing".
  ChooseGLTFFile = [this]() -> QString {
    QFileDialog dialog(window_.DialogParent(), QStringLiteral("Open existing GLTF/GLB file"));
    dialog.setObjectName(QStringLiteral("OpenDialogGLTF"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("glb"));
    dialog.setNameFilter(QStringLiteral("GLTF files (*.gltf *.glb)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
    return dialog.selectedFiles().first();
  };

  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  const TElementListColumn column = AddElementListColumn(
      this, top,
      {"sButtonGLTFSceneNew", "sButtonGLTFSceneDelete", "sButtonGLTFSceneCopy", "ListBoxGLTFScenes",
       "PopupMenuGLTFScenes", "SortGLTFScenes1"});
  sButtonGLTFSceneNew = column.New;
  sButtonGLTFSceneDelete = column.Delete;
  sButtonGLTFSceneCopy = column.Copy;
  ListBoxGLTFScenes = column.List;
  PopupMenuGLTFScenes = column.Popup;
  SortGLTFScenes1 = column.Sort;

  PanelGLTFScenes = Named(new QWidget(this), "PanelGLTFScenes");
  top->addWidget(PanelGLTFScenes, 1);
  auto* pl = new QVBoxLayout(PanelGLTFScenes);
  pl->setContentsMargins(0, 0, 0, 0);
  auto* head = new QHBoxLayout();
  auto* gid = new QGroupBox(QStringLiteral("GLTF scene ID"), PanelGLTFScenes);
  sSpinEditGLTFSceneID = Spin("sSpinEditGLTFSceneID", 1, 65535, gid);
  (new QHBoxLayout(gid))->addWidget(sSpinEditGLTFSceneID);
  auto* gname = new QGroupBox(QStringLiteral("Name"), PanelGLTFScenes);
  sEditGLTFSceneName = Named(new QLineEdit(gname), "sEditGLTFSceneName");
  (new QHBoxLayout(gname))->addWidget(sEditGLTFSceneName);
  head->addWidget(gid);
  head->addWidget(gname, 1);
  pl->addLayout(head);
  sPageControlGLTFScene = Named(new QTabWidget(PanelGLTFScenes), "sPageControlGLTFScene");
  pl->addWidget(sPageControlGLTFScene, 1);
  auto* general = new QWidget();
  auto* form = new QFormLayout(general);
  sCheckBoxGLTFSceneExternalStorage =
      Named(new QCheckBox(QStringLiteral("External storage"), general), "sCheckBoxGLTFSceneExternalStorage");
  SpinEditGLTFSceneTimeSecondToMusicTickScale = Spin("SpinEditGLTFSceneTimeSecondToMusicTickScale", 0, 65535, general);
  SpinEditGLTFSceneEnvMapFBOID = Spin("SpinEditGLTFSceneEnvMapFBOID", 0, 65535, general);
  SpinEditGLTFSceneShadowMapSize = Spin("SpinEditGLTFSceneShadowMapSize", 64, 65535, general);
  SpinEditGLTFSceneExternalDataSSBOID = Spin("SpinEditGLTFSceneExternalDataSSBOID", 0, 65535, general);
  SpinEditGLTFSceneParentID = Spin("SpinEditGLTFSceneParentID", 0, 65535, general);
  form->addRow(sCheckBoxGLTFSceneExternalStorage);
  form->addRow(QStringLiteral("Time second to music tick scale"), SpinEditGLTFSceneTimeSecondToMusicTickScale);
  form->addRow(QStringLiteral("EnvMap FBO ID"), SpinEditGLTFSceneEnvMapFBOID);
  form->addRow(QStringLiteral("ShadowMap size"), SpinEditGLTFSceneShadowMapSize);
  form->addRow(QStringLiteral("External data SSBO ID"), SpinEditGLTFSceneExternalDataSSBOID);
  form->addRow(QStringLiteral("Parent GLTF scene ID"), SpinEditGLTFSceneParentID);
  auto* cmds = new QHBoxLayout();
  ButtonGLTFSceneLoad = Named(new QPushButton(QStringLiteral("&Load"), general), "ButtonGLTFSceneLoad");
  ButtonGLTFSceneClear = Named(new QPushButton(QStringLiteral("&Clear"), general), "ButtonGLTFSceneClear");
  ButtonGLTFSceneReassignFBO =
      Named(new QPushButton(QStringLiteral("Reassign FBOs"), general), "ButtonGLTFSceneReassignFBO");
  ButtonGLTFSceneReload = Named(new QPushButton(QStringLiteral("Reload"), general), "ButtonGLTFSceneReload");
  for (QPushButton* b : {ButtonGLTFSceneLoad, ButtonGLTFSceneClear, ButtonGLTFSceneReassignFBO, ButtonGLTFSceneReload})
    cmds->addWidget(b);
  form->addRow(cmds);
  // The order of these names and of the labels below has to match TransformField: index k names
  // the box here and selects the float there. Swapping two entries would make a box edit another
  // component than its label says.
  const char* const names[9] = {"FloatSpinEditGLTFSceneTX", "FloatSpinEditGLTFSceneTY", "FloatSpinEditGLTFSceneTZ",
                                "FloatSpinEditGLTFSceneRX", "FloatSpinEditGLTFSceneRY", "FloatSpinEditGLTFSceneRZ",
                                "FloatSpinEditGLTFSceneSX", "FloatSpinEditGLTFSceneSY", "FloatSpinEditGLTFSceneSZ"};
  const char* const labels[9] = {"TX", "TY", "TZ", "RX (Pitch)", "RY (Yaw)", "RZ (Roll)", "SX", "SY", "SZ"};
  for (int k = 0; k < 9; ++k) {
    FloatSpinEditTransform[std::size_t(k)] = FloatSpin(names[k], general);
    form->addRow(QString::fromLatin1(labels[k]), FloatSpinEditTransform[std::size_t(k)]);
  }
  FloatSpinEditGLTFSceneTimeOffset = FloatSpin("FloatSpinEditGLTFSceneTimeOffset", general);
  form->addRow(QStringLiteral("Time Offset"), FloatSpinEditGLTFSceneTimeOffset);
  sPageControlGLTFScene->addTab(general, QStringLiteral("General properties"));
  // Hidden until a scene is selected; Selected() and UpdateGLTFSceneList() switch its visibility
  // from then on.
  PanelGLTFScenes->hide();

  // Rebuilding the list or setting its row in code emits this signal too. The methods that do so
  // set loading_ and call ListBoxGLTFScenesClick() themselves once the list and the scenes agree
  // again.
  connect(ListBoxGLTFScenes, &QListWidget::currentRowChanged, this, [this] {
    if (!loading_) ListBoxGLTFScenesClick();
  });
  connect(ListBoxGLTFScenes, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenuGLTFScenes->popup(ListBoxGLTFScenes->mapToGlobal(p)); });
  connect(sButtonGLTFSceneNew, &QPushButton::clicked, this, [this] { sButtonGLTFSceneNewClick(); });
  connect(sButtonGLTFSceneCopy, &QPushButton::clicked, this, [this] { sButtonGLTFSceneCopyClick(); });
  connect(sButtonGLTFSceneDelete, &QPushButton::clicked, this, [this] { sButtonGLTFSceneDeleteClick(); });
  connect(SortGLTFScenes1, &QAction::triggered, this, [this] { SortGLTFScenes1Click(); });
  connect(ButtonGLTFSceneLoad, &QPushButton::clicked, this, [this] { ButtonGLTFSceneLoadClick(); });
  connect(ButtonGLTFSceneClear, &QPushButton::clicked, this, [this] { ButtonGLTFSceneClearClick(); });
  connect(ButtonGLTFSceneReassignFBO, &QPushButton::clicked, this, [this] { ButtonGLTFSceneReassignFBOClick(); });
  connect(ButtonGLTFSceneReload, &QPushButton::clicked, this, [this] { ButtonGLTFSceneReloadClick(); });

  // editingFinished also fires when the box merely loses focus, so an unchanged ID has to count as
  // no edit. With no selection i is -1, but ValueEdit then returns before it calls the lambda, so
  // the cast of i to an index is never reached. A refused number returns false, which keeps the
  // project from being marked as changed.
  connect(sSpinEditGLTFSceneID, &QSpinBox::editingFinished, this, [this] {
    const int i = Selected();
    QString refusal;
    std::uint16_t kept = 0;
    ValueEdit([this, i, &refusal, &kept](TGLTFScene& g) {
      const auto v = static_cast<std::uint16_t>(sSpinEditGLTFSceneID->value());
      if (g.ID == v) return false;
      kept = g.ID;
      refusal = QString::fromStdString(RenumberFromIDBox(Project.GLTFScenes, std::size_t(i), v, "glTF scene"));
      return refusal.isEmpty();
    });
    // Losing focus to the message can emit editingFinished a second time. With the kept ID already
    // back in the box, that second pass finds equal values and ends without another message.
    // setValue itself does not emit editingFinished.
    if (!refusal.isEmpty()) {
      // The box shows the ID the scene keeps before the message takes the focus.
      sSpinEditGLTFSceneID->setValue(kept);
      QMessageBox::warning(window_.DialogParent(), QStringLiteral("GLTF scene ID"), refusal);
      return;
    }
    if (i >= 0) SetListLine(i);
  });
  // Shared wiring for the integer fields. The pointer to member is captured by value because the
  // handler outlives this constructor call. The comparison is made as int, and the store casts to
  // the field's own type, so each box's range has to fit its field.
  auto intEdit = [this](QSpinBox* edit, auto field) {
    connect(edit, &QSpinBox::editingFinished, this, [this, edit, field] {
      ValueEdit([edit, field](TGLTFScene& g) {
        if (static_cast<int>(g.*field) == edit->value()) return false;
        g.*field = static_cast<std::remove_reference_t<decltype(g.*field)>>(edit->value());
        return true;
      });
    });
  };
  intEdit(SpinEditGLTFSceneParentID, &TGLTFScene::ParentID);
  intEdit(SpinEditGLTFSceneTimeSecondToMusicTickScale, &TGLTFScene::TimeSecondToMusicTickScale);
  intEdit(SpinEditGLTFSceneEnvMapFBOID, &TGLTFScene::EnvMapFBOID);
  intEdit(SpinEditGLTFSceneShadowMapSize, &TGLTFScene::ShadowMapSize);
  intEdit(SpinEditGLTFSceneExternalDataSSBOID, &TGLTFScene::ExternalDataSSBOID);
  for (int k = 0; k < 9; ++k) {
    QDoubleSpinBox* edit = FloatSpinEditTransform[std::size_t(k)];
    // The field is a float but the box works in double: a stored 0.1f widens to about
    // 0.1000000015, which an exact == could take for an edit. The test therefore goes through
    // SameValue, and a box that is only left again stores nothing.
    connect(edit, &QDoubleSpinBox::editingFinished, this, [this, edit, k] {
      ValueEdit([edit, k](TGLTFScene& g) {
        float* f = TransformField(g, k);
        if (SameValue(static_cast<double>(*f), edit->value())) return false;
        *f = static_cast<float>(edit->value());
        return true;
      });
    });
  }
  connect(FloatSpinEditGLTFSceneTimeOffset, &QDoubleSpinBox::editingFinished, this, [this] {
    ValueEdit([this](TGLTFScene& g) {
      const double v = FloatSpinEditGLTFSceneTimeOffset->value();
      if (SameValue(g.TimeOffset, v)) return false;
      g.TimeOffset = v;
      return true;
    });
  });
  // Does not use ValueEdit: a new name sets only Project.Modified, without flagging GPU work or
  // rebuilding the ID maps. The list line and the timeline are refreshed instead.
  connect(sEditGLTFSceneName, &QLineEdit::editingFinished, this, [this] {
    const int i = Selected();
    if (i < 0 || loading_) return;
    const std::string name = sEditGLTFSceneName->text().toStdString();
    TGLTFScene& g = Project.GLTFScenes[std::size_t(i)];
    if (name == g.Name) return;
    g.Name = name;
    Project.Modified = true;
    SetListLine(i);
    window_.RefreshSteps({TRefreshStep::Timeline});
  });
  // Unlike editingFinished, toggled is also emitted by setChecked, so without the loading_ test
  // selecting another scene could count as an edit. The stored flag is compared as zero or
  // nonzero, not with kLongTrue.
  connect(sCheckBoxGLTFSceneExternalStorage, &QCheckBox::toggled, this, [this](bool on) {
    if (loading_) return;
    {
      Lock lock(ProjectLock);
      const int i = Selected();
      if (i >= 0) {
        TGLTFScene& g = Project.GLTFScenes[std::size_t(i)];
        if ((g.ExternalStorage != 0) != on) {
          Project.Modified = Project.Changed = true;
          g.ExternalStorage = on ? kLongTrue : 0;
          g.GPUChanged = kLongTrue;
          ResetProjectRuntimeState();
        }
      }
    }
    // Runs after the block above has released its lock.
    window_.InvalidateCurveEditors();
    window_.RefreshSteps({TRefreshStep::Timeline});
  });
}

// Besides returning the row, this shows or hides the settings panel. The result is -1 for no
// selection and also for a row past the end of the vector, which happens while the list still
// shows the old rows: after one of three scenes is erased, row 2 yields -1.
int TMainPageGLTF::Selected() {
  int index = ListBoxGLTFScenes->currentRow();
  if (index >= static_cast<int>(Project.GLTFScenes.size())) index = -1;
  PanelGLTFScenes->setVisible(index >= 0);
  return index;
}

// QListWidget::item returns null for a row outside the list, so such an index changes nothing.
// When the row does exist, the index must be valid in Project.GLTFScenes too.
void TMainPageGLTF::SetListLine(int index) {
  if (QListWidgetItem* item = ListBoxGLTFScenes->item(index))
    item->setText(QString::fromStdString(ElementListLine(Project.GLTFScenes[std::size_t(index)])));
}

// Common path of the value editors. The callback runs under ProjectLock, writes the field and
// returns whether it differed; only then are the scene and the project flagged and the ID maps
// rebuilt. The mutex is recursive, so code called from here may lock it again on the same thread.
// The GPU work is only flagged here, whereas DataCommand starts it at once.
template <typename F>
void TMainPageGLTF::ValueEdit(F&& storeIfDifferent) {
  const int i = Selected();
  if (i < 0 || loading_) return;
  Lock lock(ProjectLock);
  TGLTFScene& g = Project.GLTFScenes[std::size_t(i)];
  if (!storeIfDifferent(g)) return;
  g.GPUChanged = kLongTrue;
  Project.Modified = Project.Changed = true;
  RebuildIDMaps();
}

void TMainPageGLTF::Refresh(TRefreshStep step) {
  if (step == TRefreshStep::GLTFSceneList) UpdateGLTFSceneList();
}

// Rebuilds every row from the project and keeps the current row number where it can. It keeps the
// position, not the scene, so callers that add, remove or sort select their row afterwards.
void TMainPageGLTF::UpdateGLTFSceneList() {
  int index = ListBoxGLTFScenes->currentRow();
  {
    // clear() and setCurrentRow() emit currentRowChanged; the scope keeps that handler from
    // reading a half-filled list.
    const TLoadingScope loading(loading_);
    ListBoxGLTFScenes->setUpdatesEnabled(false);
    ListBoxGLTFScenes->clear();
    for (const TGLTFScene& g : Project.GLTFScenes) ListBoxGLTFScenes->addItem(QString::fromStdString(ElementListLine(g)));
    ListBoxGLTFScenes->setUpdatesEnabled(true);
    // No former row becomes the first one, and a row past the end becomes the last: -1 with three
    // scenes gives 0, and 5 gives 2. The size is cast to int before 1 is subtracted, so an empty
    // project gives -1, which clears the selection, instead of wrapping round.
    index = std::min(std::max(index, 0), static_cast<int>(Project.GLTFScenes.size()) - 1);
    ListBoxGLTFScenes->setCurrentRow(index);
  }
  PanelGLTFScenes->setVisible(index >= 0);
  update();
  // The signal was ignored during the rebuild, so the controls are filled here explicitly.
  ListBoxGLTFScenesClick();
}

// Copies the selected scene into the controls. Without a selection they keep their old contents,
// but Selected() has hidden the panel by then.
void TMainPageGLTF::ListBoxGLTFScenesClick() {
  const int i = Selected();
  if (i < 0) return;
  const TGLTFScene& g = Project.GLTFScenes[std::size_t(i)];
  // Held to the end of the method, so the handlers that test loading_ do not write the values
  // being shown back into the project.
  const TLoadingScope loading(loading_);
  sSpinEditGLTFSceneID->setValue(g.ID);
  sEditGLTFSceneName->setText(QString::fromStdString(g.Name));
  sCheckBoxGLTFSceneExternalStorage->setChecked(g.ExternalStorage != 0);
  SpinEditGLTFSceneTimeSecondToMusicTickScale->setValue(g.TimeSecondToMusicTickScale);
  SpinEditGLTFSceneEnvMapFBOID->setValue(g.EnvMapFBOID);
  SpinEditGLTFSceneShadowMapSize->setValue(g.ShadowMapSize);
  SpinEditGLTFSceneExternalDataSSBOID->setValue(g.ExternalDataSSBOID);
  SpinEditGLTFSceneParentID->setValue(g.ParentID);
  // TransformField takes a non-const scene; this second reference serves that signature, and the
  // values are only read through it.
  TGLTFScene& mg = Project.GLTFScenes[std::size_t(i)];
  for (int k = 0; k < 9; ++k) FloatSpinEditTransform[std::size_t(k)]->setValue(*TransformField(mg, k));
  FloatSpinEditGLTFSceneTimeOffset->setValue(g.TimeOffset);
}

// The ID is found before the lock is taken and before anything changes, so running out of IDs
// leaves the project as it was and the message box does not hold ProjectLock.
void TMainPageGLTF::sButtonGLTFSceneNewClick() {
  std::uint16_t id = 0;
  try {
    id = RequireFreeID(Project.GLTFScenes, "glTF scene");
  } catch (const ENoFreeID& e) {
    QMessageBox::warning(window_.DialogParent(), QStringLiteral("New glTF scene"), QString::fromUtf8(e.what()));
    return;
  }
  Lock lock(ProjectLock);
  TGLTFScene g;
  InitNewGLTFScene(g, id);
  // Appending may move the vector's elements, so a reference to a scene taken earlier must not be
  // used after this.
  Project.GLTFScenes.push_back(std::move(g));
  Project.Modified = Project.Changed = true;
  MarkAllShadersDirty();
  UpdateGLTFSceneList();
  {
    const TLoadingScope loading(loading_);
    // The rebuild above kept the former row; the new scene was appended, so it is the last one.
    ListBoxGLTFScenes->setCurrentRow(ListBoxGLTFScenes->count() - 1);
  }
  ListBoxGLTFScenesClick();
  RebuildIDMaps();
}

// An ID is searched for only when something is selected; otherwise id stays 0 and unused, and the
// only work left is rebuilding the maps.
void TMainPageGLTF::sButtonGLTFSceneCopyClick() {
  const int i = Selected();
  std::uint16_t id = 0;
  if (i >= 0) {
    try {
      id = RequireFreeID(Project.GLTFScenes, "glTF scene");
    } catch (const ENoFreeID& e) {
      QMessageBox::warning(window_.DialogParent(), QStringLiteral("Copy glTF scene"), QString::fromUtf8(e.what()));
      return;
    }
  }
  Lock lock(ProjectLock);
  if (i >= 0) {
    // A full copy of the source, including its data and its runtime state. That state belongs to
    // the source's GPU objects and is reset below before the copy enters the project.
    TGLTFScene copy = Project.GLTFScenes[std::size_t(i)];
    // The copy never shares the source's GPU objects.
    copy.GLTFObject = nullptr;
    copy.ReservedInstance = nullptr;
    copy.Instance = nullptr;
    copy.Instances.clear();
    copy.ID = id;
    // The copied flags would describe the source. Together with GPUCreated = 0 they now say that
    // nothing exists for this copy and all of it has to be built. ExternalStorage is switched on
    // even where the source had it off.
    copy.DataModified = copy.ReloadPending = copy.GPUChanged = copy.ExternalStorage = kLongTrue;
    copy.ReassignFBOsPending = 0;
    copy.GPUCreated = 0;
    Project.GLTFScenes.push_back(std::move(copy));
    Project.Modified = Project.Changed = true;
    UpdateGLTFSceneList();
    {
      const TLoadingScope loading(loading_);
      ListBoxGLTFScenes->setCurrentRow(ListBoxGLTFScenes->count() - 1);
    }
    ListBoxGLTFScenesClick();
  }
  RebuildIDMaps();
}

// The scene is moved to the removed list before its slot is erased, so its GPU handles outlive its
// place in the project. Erasing first would lose them.
void TMainPageGLTF::sButtonGLTFSceneDeleteClick() {
  Lock lock(ProjectLock);
  const int i = Selected();
  if (i >= 0) {
    // The render engine frees the GPU objects at its next resource update.
    Project.RemovedGLTFScenes.push_back(std::move(Project.GLTFScenes[std::size_t(i)]));
    Project.GLTFScenes.erase(Project.GLTFScenes.begin() + i);
    // Selects the scene that moved into the freed place, or the new last one. Of three scenes,
    // deleting row 0 selects row 0 and deleting row 2 gives min(2, 1) = 1; deleting the only scene
    // gives min(0, -1) = -1, no selection.
    const int index = std::min(i, static_cast<int>(Project.GLTFScenes.size()) - 1);
    UpdateGLTFSceneList();
    {
      const TLoadingScope loading(loading_);
      ListBoxGLTFScenes->setCurrentRow(index);
    }
    Selected();
    ListBoxGLTFScenesClick();
    Project.Modified = Project.Changed = true;
  }
  RebuildIDMaps();
}

// Playback is stopped and the edited camera path dropped before the scenes change places under the
// lock. The selection does not follow the scene that had it: the last row is selected after the
// sort.
void TMainPageGLTF::SortGLTFScenes1Click() {
  window_.StopPlayback();
  window_.SetEditedCameraPath(nullptr);
  {
    Lock lock(ProjectLock);
    SortElementsByID(Project.GLTFScenes);
    Project.Modified = Project.Changed = true;
    UpdateGLTFSceneList();
    {
      const TLoadingScope loading(loading_);
      ListBoxGLTFScenes->setCurrentRow(ListBoxGLTFScenes->count() - 1);
    }
    ListBoxGLTFScenesClick();
    RebuildIDMaps();
  }
  using S = TRefreshStep;
  // Runs with the lock released. The GLTFSceneList step leads back to this page's Refresh, which
  // fills the list once more and keeps the row chosen above. The curve editors and the timeline
  // wait until the render state has been reset.
  window_.RefreshSteps({S::MusicSettings, S::FBOList, S::FBOSettings, S::SSBOList, S::GLTFSceneList, S::ShaderList,
                        S::SceneList, S::SceneSettings, S::CameraPathSettings, S::MonoBitmap, S::NonReplaceList});
  window_.ResetRenderState(1);
  window_.RefreshSteps({S::CurveEditors, S::Timeline});
}

// Common path of the four buttons that act on a scene's data. The change and the flags come first,
// because the GPU resources are recreated within this same call and have to see them. Without a
// selection the callback is not called.
void TMainPageGLTF::DataCommand(const std::function<void(TGLTFScene&)>& change) {
  const int i = Selected();
  if (i < 0) return;
  TGLTFScene& g = Project.GLTFScenes[std::size_t(i)];
  change(g);
  g.GPUChanged = kLongTrue;
  Project.Modified = Project.Changed = true;
  RecreateGPUResourcesInContext(window_);
  window_.ResetRenderState(1);
}

// The file is read completely before the scene is touched, so a failed read leaves the old data in
// place. The selection is checked first, so that no file is asked for without a scene to receive
// it.
void TMainPageGLTF::ButtonGLTFSceneLoadClick() {
  if (Selected() < 0) return;
  const QString file = ChooseGLTFFile ? ChooseGLTFFile() : QString();
  if (file.isEmpty()) return;
  std::vector<std::uint8_t> bytes;
  try {
    const std::filesystem::path path = file.toStdString();
    std::error_code ec;
    // This overload reports errors through ec and then returns the largest possible size. Without
    // the !ec test below, a missing file would be reported as too large; as it is, the read that
    // follows deals with it.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Refused before reading: the loader and the project's sizes are 32-bit.
    if (!ec && size > kMaxGLTFFileSize)
      throw std::runtime_error(path.string() + ": larger than 2 GiB, the most a glTF scene can hold");
    bytes = platform::ReadWholeFile(path);
    // Checked again on the bytes actually read: the size query may have failed, or the file may
    // have grown since.
    if (bytes.size() > kMaxGLTFFileSize)
      throw std::runtime_error(path.string() + ": larger than 2 GiB, the most a glTF scene can hold");
  } catch (const std::exception& e) {
    QMessageBox::warning(window_.DialogParent(), QStringLiteral("Load glTF scene"), QString::fromUtf8(e.what()));
    return;
  }
  // Capturing bytes by reference and moving from it works because DataCommand runs the callback at
  // most once and before it returns.
  DataCommand([&](TGLTFScene& g) {
    g.Data = std::move(bytes);
    g.DataModified = kLongTrue;
    g.ReloadPending = kLongTrue;
  });
}

// Empties the data and flags it as modified, but does not set ReloadPending as loading does.
void TMainPageGLTF::ButtonGLTFSceneClearClick() {
  DataCommand([](TGLTFScene& g) {
    g.Data.clear();
    g.DataModified = kLongTrue;
    g.MissingData = {};  // cleared on purpose: no longer waits for its file
  });
}

void TMainPageGLTF::ButtonGLTFSceneReassignFBOClick() {
  DataCommand([](TGLTFScene& g) { g.ReassignFBOsPending = kLongTrue; });
}

// Works from the bytes already held in Data; the file they came from is not read again here. The
// FBO reassignment is requested together with the reload.
void TMainPageGLTF::ButtonGLTFSceneReloadClick() {
  DataCommand([](TGLTFScene& g) {
    g.ReloadPending = kLongTrue;
    g.ReassignFBOsPending = kLongTrue;
  });
}

namespace {
// The registration below takes a function's address, and C++ gives no address for a constructor,
// hence this wrapper.
TMainPage* CreateGLTFPage(TMainWindowServices& window, QWidget* parent) { return new TMainPageGLTF(window, parent); }
}  // namespace

GD_MAIN_PAGE(50, "TabSheetGLTFScenes", "GLTF scenes", &CreateGLTFPage);

}  // namespace gd
