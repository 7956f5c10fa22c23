// See UnitFormMainScenes.h.
#include "editor/main/UnitFormMainScenes.h"
#include "editor/main/PageWidgets.h"

#include <Qsci/qscilexerjavascript.h>

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>

#include "editor/core/CameraPathScript.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/ElementPages.h"
#include "editor/core/FreeIDSearch.h"
#include "editor/main/MainWindowPageExtras.h"
#include "editor/main/UnitFormMainShaderEditors.h"
#include "project/EnvelopeEvaluation.h"
#include "project/ProjectHousekeeping.h"

namespace gd {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using namespace pagewidgets;

QCheckBox* Check(const char* name, const char* caption, QWidget* parent) {
  return Named(new QCheckBox(QString::fromLatin1(caption), parent), name);
}

// The item order is a contract with TickAlignOfItem, which works from the index alone. Indexes 0
// to 3 are the four words and indexes 4 to 20 are the seventeen row counts from 1 to 65536, so an
// entry inserted here shifts the meaning of those after it unless that function changes too.
QComboBox* AlignList(const char* name, QWidget* parent) {
  auto* c = Named(new QComboBox(parent), name);
  for (const char* i : {"Tick", "Beat", "Bar", "Pattern"}) c->addItem(QString::fromLatin1(i));
  for (int k = 0; k <= 16; ++k) {
    const long rows = 1L << k;
    c->addItem(QString::number(rows) + (rows == 1 ? QStringLiteral(" row") : QStringLiteral(" rows")));
  }
  return c;
}

// QScrollBar starts at 0 and setRange pulls the value into the range, so a bar made with a lower
// bound of 1 starts at 1. The constructor connects the signals later, so this first move reaches
// no handler.
QScrollBar* Bar(const char* name, Qt::Orientation o, int lo, int hi, QWidget* parent) {
  auto* b = Named(new QScrollBar(o, parent), name);
  b->setRange(lo, hi);
  return b;
}

}  // namespace

// Turns an AlignList index into a step in ticks, using the project's current tempo grid. With 6
// ticks per row and 4 rows per beat, "Beat" (1) gives 24 and "4 rows" (6) gives 6 << 2, also 24.
// The result is computed at the time of the call, so whoever stores it must call again when the
// grid changes.
std::int32_t TickAlignOfItem(int index) {
  const std::int64_t tpr = Project.TicksPerRow, rpb = Project.RowsPerBeat, bpb = Project.BeatsPerBar,
                     rpp = Project.RowsPerPattern;
  // "Tick" (0) and an empty selection (-1) match no branch below and keep this step of 1.
  std::int64_t v = 1;
  if (index == 1) v = tpr * rpb;
  else if (index == 2) v = tpr * rpb * bpb;
  else if (index == 3) v = tpr * rpp;
  else if (index >= 4 && index <= 20) v = tpr << (index - 4);
  // A grid too large for a tick step counts as no alignment.
  if (v < 1 || v > INT32_MAX) v = 1;
  // The narrowing cannot lose bits because the check above has limited v to 1 through INT32_MAX.
  // For example, 40000 ticks per row at "65536 rows" would be 2621440000, which is above
  // 2147483647 and therefore becomes 1.
  return static_cast<std::int32_t>(v);
}

// Overwrites the whole scene, so envelopes, strings and nodes that s held before are gone. The
// caller supplies an ID that is still free among the scenes; uniqueness is not checked here.
void InitNewScene(TScene& s, std::uint16_t id) {
  s = TScene{};
  s.ID = id;
  s.Name = "Untitled";
  s.CameraPath = TCameraPath{};
  s.CameraPath.Active = false;
  s.CameraPath.PositionQuantizationScale = 0;
  s.CameraPath.QuaternionQuantizationMode = qqm32BitFloat;
  s.CameraPath.KochanekBartelsSplineBugEmulation = false;
  // The same angle that the constructor puts into the field of view box, so the settings tab and a
  // fresh scene agree.
  s.CameraPath.FieldOfViewAngle = 45.0;
  s.ShaderID = 0;
  s.GLTFSceneID = 0;
  s.GLTFSceneScene = 0;
  s.GLTFSceneAnimation = 0;
  s.GLTFSceneAnimationLooping = true;
  s.GLTFSceneShadows = true;
  s.GLTFSceneTimeOffset = 0.0;
}

// Builds the widgets first and connects their signals afterwards, so the initial values set during
// construction trigger no handler. The handlers read the selection afresh on each call and keep no
// scene pointer, because the scene array can move in memory between two signals.
TMainPageScenes::TMainPageScenes(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
  auto* top = new QHBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  const TElementListColumn column = AddElementListColumn(
      this, top, {"ButtonSceneNew", "ButtonSceneDelete", "ButtonSceneCopy", "ListBoxScenes", "PopupMenuScenes", "SortScenes1"});
  ButtonSceneNew = column.New;
  ButtonSceneDelete = column.Delete;
  ButtonSceneCopy = column.Copy;
  ListBoxScenes = column.List;
  PopupMenuScenes = column.Popup;
  SortScenes1 = column.Sort;

  PanelScene = Named(new QWidget(this), "PanelScene");
  top->addWidget(PanelScene, 1);
  auto* pl = new QVBoxLayout(PanelScene);
  pl->setContentsMargins(0, 0, 0, 0);
  auto* head = new QHBoxLayout();
  // Moves an already created widget into a titled group box. The widget is first made as a child
  // of PanelScene and changes parent here, so its lifetime then follows the group box.
  auto group = [&](const char* caption, QWidget* w) {
    auto* g = new QGroupBox(QString::fromLatin1(caption), PanelScene);
    auto* gl = new QHBoxLayout(g);
    w->setParent(g);
    gl->addWidget(w);
    return g;
  };
  JvSpinEditSceneID = Spin("JvSpinEditSceneID", 0, 65535, PanelScene);
  JvEditSceneName = Named(new QLineEdit(PanelScene), "JvEditSceneName");
  JvSpinEditSceneShaderID = Spin("JvSpinEditSceneShaderID", 0, 65535, PanelScene);
  head->addWidget(group("Scene ID", JvSpinEditSceneID));
  head->addWidget(group("Name", JvEditSceneName), 1);
  head->addWidget(group("Shader ID", JvSpinEditSceneShaderID));
  pl->addLayout(head);
  PageControlScene = Named(new QTabWidget(PanelScene), "PageControlScene");
  pl->addWidget(PageControlScene, 1);

  // ------------------------------------------------ "Envelopes"
  auto* envTab = Named(new QWidget(), "TabSheetSceneEnvelopes");
  auto* evl = new QVBoxLayout(envTab);
  auto* erow = new QHBoxLayout();
  ComboBoxSceneEnvelopes = Named(new QComboBox(envTab), "ComboBoxSceneEnvelopes");
  ButtonSceneEnvelopeNew = Named(new QPushButton(QStringLiteral("New"), envTab), "ButtonSceneEnvelopeNew");
  ButtonSceneEnvelopeDelete = Named(new QPushButton(QStringLiteral("Delete"), envTab), "ButtonSceneEnvelopeDelete");
  ButtonSceneEnvelopeCopy = Named(new QPushButton(QStringLiteral("Copy"), envTab), "ButtonSceneEnvelopeCopy");
  erow->addWidget(ComboBoxSceneEnvelopes, 1);
  erow->addWidget(ButtonSceneEnvelopeNew);
  erow->addWidget(ButtonSceneEnvelopeDelete);
  erow->addWidget(ButtonSceneEnvelopeCopy);
  evl->addLayout(erow);
  PanelSceneEnvelopeEx = Named(new QWidget(envTab), "PanelSceneEnvelopeEx");
  auto* exl = new QHBoxLayout(PanelSceneEnvelopeEx);
  exl->setContentsMargins(0, 0, 0, 0);
  JvSpinEditSceneEnvelopeID = Spin("JvSpinEditSceneEnvelopeID", 0, 65535, PanelSceneEnvelopeEx);
  JvEditSceneEnvelopeName = Named(new QLineEdit(PanelSceneEnvelopeEx), "JvEditSceneEnvelopeName");
  auto* gEnvID = new QGroupBox(QStringLiteral("Envelope ID"), PanelSceneEnvelopeEx);
  (new QHBoxLayout(gEnvID))->addWidget(JvSpinEditSceneEnvelopeID);
  auto* gEnvName = new QGroupBox(QStringLiteral("Name"), PanelSceneEnvelopeEx);
  (new QHBoxLayout(gEnvName))->addWidget(JvEditSceneEnvelopeName);
  exl->addWidget(gEnvID);
  exl->addWidget(gEnvName, 1);
  ScrollbarSceneEnvelopeZoom = Bar("ScrollbarSceneEnvelopeZoom", Qt::Horizontal, 1, 255, PanelSceneEnvelopeEx);
  ScrollbarSceneEnvelopeZoom->setMinimumWidth(80);
  exl->addWidget(ScrollbarSceneEnvelopeZoom);
  CheckBoxSceneEnvelopeDump = Check("CheckBoxSceneEnvelopeDump", "Dump", PanelSceneEnvelopeEx);
  CheckBoxSceneEnvelopeRaw = Check("CheckBoxSceneEnvelopeRaw", "Raw", PanelSceneEnvelopeEx);
  CheckBoxEnvNoNewNodes = Check("CheckBoxEnvNoNewNodes", "NoNewNodes", PanelSceneEnvelopeEx);
  CheckBoxEnvScroll = Check("CheckBoxEnvScroll", "Scroll", PanelSceneEnvelopeEx);
  CheckBoxEnvScroll->setChecked(true);
  CheckBoxEnvUpdate = Check("CheckBoxEnvUpdate", "Update", PanelSceneEnvelopeEx);
  ComboBoxAlign = AlignList("ComboBoxAlign", PanelSceneEnvelopeEx);
  ComboBoxAlign2 = Named(new QComboBox(PanelSceneEnvelopeEx), "ComboBoxAlign2");
  // These entries must stay consecutive powers of two starting at 1, because the change handler
  // computes the value as 1 << index and does not read the text.
  for (const char* i : {"1", "2", "4", "8", "16", "32", "64", "128"}) ComboBoxAlign2->addItem(QString::fromLatin1(i));
  for (QWidget* w : std::initializer_list<QWidget*>{CheckBoxSceneEnvelopeDump, CheckBoxSceneEnvelopeRaw,
                                                    CheckBoxEnvNoNewNodes, CheckBoxEnvScroll, CheckBoxEnvUpdate,
                                                    ComboBoxAlign, ComboBoxAlign2})
    exl->addWidget(w);
  evl->addWidget(PanelSceneEnvelopeEx);
  PanelSceneEnvelope = Named(new QWidget(envTab), "PanelSceneEnvelope");
  auto* penl = new QHBoxLayout(PanelSceneEnvelope);
  penl->setContentsMargins(0, 0, 0, 0);
  // Both bound bars run from 0 to 255 to cover one byte, but they hold the mirrored value 255 -
  // bound. A vertical scroll bar has its minimum at the top, so mirroring makes the upper end
  // stand for the larger bound.
  ScrollBarSceneEnvelopeNegValue = Bar("ScrollBarSceneEnvelopeNegValue", Qt::Vertical, 0, 255, PanelSceneEnvelope);
  PanelSceneEnvelopeSub = Named(new QWidget(PanelSceneEnvelope), "PanelSceneEnvelopeSub");
  // The layout is left empty on purpose: DockCurveEditors receives this panel at the end of the
  // constructor as the place for the envelope editor. The camera path tab prepares its panel in
  // the same way.
  new QVBoxLayout(PanelSceneEnvelopeSub);
  PanelSceneEnvelopeSub->layout()->setContentsMargins(0, 0, 0, 0);
  ScrollBarSceneEnvelopePosValue = Bar("ScrollBarSceneEnvelopePosValue", Qt::Vertical, 0, 255, PanelSceneEnvelope);
  penl->addWidget(ScrollBarSceneEnvelopeNegValue);
  penl->addWidget(PanelSceneEnvelopeSub, 1);
  penl->addWidget(ScrollBarSceneEnvelopePosValue);
  evl->addWidget(PanelSceneEnvelope, 1);
  // The tab page was created without a parent; addTab hands it to the tab widget, which owns it
  // from here on. The other tabs follow the same pattern.
  PageControlScene->addTab(envTab, QStringLiteral("Envelopes"));

  // ------------------------------------------------ "Camera path"
  auto* camTab = Named(new QWidget(), "TabSheetSceneCameraPath");
  auto* cvl = new QVBoxLayout(camTab);
  auto* crow = new QHBoxLayout();
  ScrollbarSceneCameraPathZoom = Bar("ScrollbarSceneCameraPathZoom", Qt::Horizontal, 1, 255, camTab);
  ScrollbarSceneCameraPathZoom->setMinimumWidth(80);
  CheckBoxSceneCameraPathDump = Check("CheckBoxSceneCameraPathDump", "Dump", camTab);
  CheckBoxSceneCameraPathRaw = Check("CheckBoxSceneCameraPathRaw", "Raw", camTab);
  CheckBoxCameraNoNewNodes = Check("CheckBoxCameraNoNewNodes", "NoNewNodes", camTab);
  ComboBoxCameraPathAlign = AlignList("ComboBoxCameraPathAlign", camTab);
  ComboBoxCameraPathData = Named(new QComboBox(camTab), "ComboBoxCameraPathData");
  for (const char* i : {"Ease in", "Ease out", "Tension", "Continuity", "Bias"})
    ComboBoxCameraPathData->addItem(QString::fromLatin1(i));
  CheckBoxCameraPathScroll = Check("CheckBoxCameraPathScroll", "Scroll", camTab);
  CheckBoxCameraPathScroll->setChecked(true);
  CheckBoxCameraPathUpdate = Check("CheckBoxCameraPathUpdate", "Update", camTab);
  CheckBoxCameraPathActive = Check("CheckBoxCameraPathActive", "Active", camTab);
  for (QWidget* w : std::initializer_list<QWidget*>{ScrollbarSceneCameraPathZoom, CheckBoxSceneCameraPathDump,
                                                    CheckBoxSceneCameraPathRaw, CheckBoxCameraNoNewNodes,
                                                    ComboBoxCameraPathAlign, ComboBoxCameraPathData,
                                                    CheckBoxCameraPathScroll, CheckBoxCameraPathUpdate,
                                                    CheckBoxCameraPathActive})
    crow->addWidget(w);
  cvl->addLayout(crow);
  PanelSceneCameraPathEditorSub = Named(new QWidget(camTab), "PanelSceneCameraPathEditorSub");
  new QVBoxLayout(PanelSceneCameraPathEditorSub);
  PanelSceneCameraPathEditorSub->layout()->setContentsMargins(0, 0, 0, 0);
  cvl->addWidget(PanelSceneCameraPathEditorSub, 1);
  PageControlScene->addTab(camTab, QStringLiteral("Camera path"));

  // ------------------------------------------------ "Camera path script"
  auto* scrTab = Named(new QWidget(), "TabSheetSceneCameraPathScript");
  auto* svl = new QVBoxLayout(scrTab);
  SynMemoCameraPathScript = Named(new QsciScintilla(scrTab), "SynMemoCameraPathScript");
  SetUpCodeEditor(SynMemoCameraPathScript, new QsciLexerJavaScript(SynMemoCameraPathScript));
  // Makes Qt emit customContextMenuRequested in place of the editor's own menu, so that the
  // handler connected below can open the script menu.
  SynMemoCameraPathScript->setContextMenuPolicy(Qt::CustomContextMenu);
  PopupMenuCameraPathScriptEditor = Named(new QMenu(this), "PopupMenuCameraPathScriptEditor");
  DoIt1 = Named(PopupMenuCameraPathScriptEditor->addAction(QStringLiteral("Do &it")), "DoIt1");
  DoIt1->setShortcut(QKeySequence(Qt::Key_F2));
  // Limits F2 to the widgets that carry the action and their children. That is why the action is
  // also added to the script editor and not just to the popup menu: the key then works while the
  // editor has the focus, with the menu closed.
  DoIt1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  SynMemoCameraPathScript->addAction(DoIt1);
  svl->addWidget(SynMemoCameraPathScript, 1);
  auto* hiddenPanel = Named(new QWidget(scrTab), "sPanelCameraPathScriptButtons");
  sButtonCameraPathScript = Named(new QPushButton(QStringLiteral("Do it"), hiddenPanel), "sButtonCameraPathScript");
  hiddenPanel->hide();
  sPanelCameraPathScriptErrors = Named(new QGroupBox(QStringLiteral("Errors"), scrTab), "sPanelCameraPathScriptErrors");
  sMemoCameraPathScriptErrors = Named(new QPlainTextEdit(sPanelCameraPathScriptErrors), "sMemoCameraPathScriptErrors");
  sMemoCameraPathScriptErrors->setReadOnly(true);
  sMemoCameraPathScriptErrors->setLineWrapMode(QPlainTextEdit::NoWrap);
  (new QVBoxLayout(sPanelCameraPathScriptErrors))->addWidget(sMemoCameraPathScriptErrors);
  // The error panel takes up room only after a failed run; sButtonCameraPathScriptClick shows and
  // hides it.
  sPanelCameraPathScriptErrors->hide();
  svl->addWidget(sPanelCameraPathScriptErrors);
  PageControlScene->addTab(scrTab, QStringLiteral("Camera path script"));

  // ------------------------------------------------ "Camera path settings"
  auto* setTab = Named(new QWidget(), "TabSheetSceneCameraPathSettings");
  auto* sf = new QFormLayout(setTab);
  ComboBoxSceneCameraPathOrientationQuantizationMode =
      Named(new QComboBox(setTab), "ComboBoxSceneCameraPathOrientationQuantizationMode");
  // The entry position is stored directly as QuaternionQuantizationMode, so the order of these
  // texts must match the numeric values of that setting.
  for (const char* i : {"8 bit integer per component", "9 bit integer per component", "16 bit integer per component",
                        "32 bit float per component"})
    ComboBoxSceneCameraPathOrientationQuantizationMode->addItem(QString::fromLatin1(i));
  ComboBoxSceneCameraPathOrientationQuantizationMode->setCurrentIndex(3);
  // The upper limit reappears as the clamp in LoadSceneTabs; change both together.
  SpinEditSceneCameraPathPositionQuantizationScale =
      Spin("SpinEditSceneCameraPathPositionQuantizationScale", 0, 1073741823, setTab);
  CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation = Check(
      "CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation", "Kochanek-Bartels-Spline bug emulation", setTab);
  FloatSpinEditSceneCameraFOV = FloatSpin("FloatSpinEditSceneCameraFOV", setTab, 1.0, 180.0);
  FloatSpinEditSceneCameraFOV->setValue(45.0);
  sf->addRow(QStringLiteral("Orientation quantization"), ComboBoxSceneCameraPathOrientationQuantizationMode);
  sf->addRow(QStringLiteral("Position quantization scale"), SpinEditSceneCameraPathPositionQuantizationScale);
  sf->addRow(CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation);
  sf->addRow(QStringLiteral("Field of view angle"), FloatSpinEditSceneCameraFOV);
  PageControlScene->addTab(setTab, QStringLiteral("Camera path settings"));

  // ------------------------------------------------ "GLTF Scene"
  auto* gTab = Named(new QWidget(), "TabSheetSceneGLTFScene");
  auto* gf = new QFormLayout(gTab);
  JvSpinEditSceneGLTFSceneID = Spin("JvSpinEditSceneGLTFSceneID", 0, 65535, gTab);
  SpinEditSceneGLTFSceneScene = Spin("SpinEditSceneGLTFSceneScene", -1, 16777216, gTab);
  SpinEditSceneGLTFSceneAnimation = Spin("SpinEditSceneGLTFSceneAnimation", -1, 16777216, gTab);
  EditSceneGLTFSceneCameraNode = Named(new QLineEdit(gTab), "EditSceneGLTFSceneCameraNode");
  CheckBoxGLTFSceneAnimationLooping = Check("CheckBoxGLTFSceneAnimationLooping", "Animation looping", gTab);
  CheckBoxGLTFSceneShadows = Check("CheckBoxGLTFSceneShadows", "Shadows", gTab);
  FloatSpinEditSceneGLTFSceneTimeOffset =
      FloatSpin("FloatSpinEditSceneGLTFSceneTimeOffset", gTab);
  gf->addRow(QStringLiteral("GLTF scene ID"), JvSpinEditSceneGLTFSceneID);
  gf->addRow(QStringLiteral("Scene"), SpinEditSceneGLTFSceneScene);
  gf->addRow(QStringLiteral("Animation"), SpinEditSceneGLTFSceneAnimation);
  gf->addRow(QStringLiteral("Camera node"), EditSceneGLTFSceneCameraNode);
  gf->addRow(CheckBoxGLTFSceneAnimationLooping);
  gf->addRow(CheckBoxGLTFSceneShadows);
  gf->addRow(QStringLiteral("Time Offset"), FloatSpinEditSceneGLTFSceneTimeOffset);
  PageControlScene->addTab(gTab, QStringLiteral("GLTF Scene"));

  // ------------------------------------------------ wiring
  connect(ListBoxScenes, &QListWidget::currentRowChanged, this, [this] {
    // Code that moves the selection does so with loading_ set and then calls ListBoxScenesClick
    // itself. Without this test the scene would be loaded twice, the first time possibly while the
    // list is only half filled.
    if (!loading_) ListBoxScenesClick();
  });
  connect(ListBoxScenes, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopupMenuScenes->popup(ListBoxScenes->mapToGlobal(p)); });
  connect(ButtonSceneNew, &QPushButton::clicked, this, [this] { ButtonSceneNewClick(); });
  connect(ButtonSceneDelete, &QPushButton::clicked, this, [this] { ButtonSceneDeleteClick(); });
  connect(ButtonSceneCopy, &QPushButton::clicked, this, [this] { ButtonSceneCopyClick(); });
  connect(SortScenes1, &QAction::triggered, this, [this] { SortScenes1Click(); });

  connect(JvSpinEditSceneID, &QSpinBox::editingFinished, this, [this] {
    const int i = SelectedScene();
    if (i >= 0 && !loading_) {
      const auto value = static_cast<std::uint16_t>(JvSpinEditSceneID->value());
      // editingFinished also fires when the field merely loses the focus, so the comparison keeps
      // a plain visit to the field from marking the project as modified.
      if (value != Project.Scenes[std::size_t(i)].ID) {
        {
          Lock lock(ProjectLock);
          Project.Scenes[std::size_t(i)].ID = value;
          Project.Modified = Project.Changed = true;
          // The ID lookup maps still reflect the old number at this point, so they are rebuilt
          // under the same lock that covers the change. Another thread that takes ProjectLock thus
          // sees the new ID and the new maps together.
          RebuildIDMaps();
          MarkSceneShader(i);
        }
        Project.Modified = Project.Changed = true;
        // Rewrites just this one row's text, which leaves the selection alone and avoids the full
        // reload that UpdateSceneList would cause.
        SetSceneListLine(i);
      }
    }
    window_.RefreshSteps({TRefreshStep::Timeline});
  });
  connect(JvEditSceneName, &QLineEdit::editingFinished, this, [this] {
    const int i = SelectedScene();
    if (i >= 0 && !loading_) {
      const std::string name = JvEditSceneName->text().toStdString();
      if (name != Project.Scenes[std::size_t(i)].Name) {
        Project.Scenes[std::size_t(i)].Name = name;
        Project.Modified = true;
        SetSceneListLine(i);
      }
    }
    window_.RefreshSteps({TRefreshStep::Timeline});
  });
  connect(JvSpinEditSceneShaderID, &QSpinBox::editingFinished, this, [this] {
    const int i = SelectedScene();
    if (i < 0 || loading_) return;
    const auto value = static_cast<std::uint16_t>(JvSpinEditSceneShaderID->value());
    // Same filter as for the scene ID: without a real change, neither the flags nor the ID maps
    // are touched.
    if (value == Project.Scenes[std::size_t(i)].ShaderID) return;
    {
      Lock lock(ProjectLock);
      Project.Scenes[std::size_t(i)].ShaderID = value;
      Project.Modified = Project.Changed = true;
      RebuildIDMaps();
    }
    Project.Modified = Project.Changed = true;
  });

  // Envelopes.
  connect(ComboBoxSceneEnvelopes, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) ComboBoxSceneEnvelopesChange();
  });
  connect(ButtonSceneEnvelopeNew, &QPushButton::clicked, this, [this] { ButtonSceneEnvelopeNewClick(); });
  connect(ButtonSceneEnvelopeDelete, &QPushButton::clicked, this, [this] { ButtonSceneEnvelopeDeleteClick(); });
  connect(ButtonSceneEnvelopeCopy, &QPushButton::clicked, this, [this] { ButtonSceneEnvelopeCopyClick(); });
  connect(JvSpinEditSceneEnvelopeID, &QSpinBox::editingFinished, this, [this] {
    const int s = SelectedScene(), e = SelectedEnvelope();
    // Both indexes are needed because an envelope is reached through its scene. Either one is -1
    // when nothing is selected, and indexing with it would read outside the arrays.
    if (s < 0 || e < 0 || loading_) return;
    const auto value = static_cast<std::uint16_t>(JvSpinEditSceneEnvelopeID->value());
    if (value == Project.Scenes[std::size_t(s)].Envelopes[std::size_t(e)].ID) return;
    {
      Lock lock(ProjectLock);
      Project.Scenes[std::size_t(s)].Envelopes[std::size_t(e)].ID = value;
      Project.Modified = Project.Changed = true;
      MarkSceneShader(s);
      RebuildIDMaps();
    }
    Project.Modified = Project.Changed = true;
    // The combo box shows a line built from the record, so it has to be rewritten after the record
    // has changed, not before.
    SetEnvelopeComboLine(e);
  });
  connect(JvEditSceneEnvelopeName, &QLineEdit::editingFinished, this, [this] {
    const int s = SelectedScene(), e = SelectedEnvelope();
    if (s < 0 || e < 0 || loading_) return;
    TEnvelope& env = Project.Scenes[std::size_t(s)].Envelopes[std::size_t(e)];
    const std::string name = JvEditSceneEnvelopeName->text().toStdString();
    if (name == env.Name) return;
    env.Name = name;
    Project.Modified = Project.Changed = true;
    SetEnvelopeComboLine(e);
  });
  connect(ScrollBarSceneEnvelopeNegValue, &QScrollBar::valueChanged, this, [this] { EnvelopeBoundChanged(true); });
  connect(ScrollBarSceneEnvelopePosValue, &QScrollBar::valueChanged, this, [this] { EnvelopeBoundChanged(false); });
  connect(ScrollbarSceneEnvelopeZoom, &QScrollBar::valueChanged, this, [this] {
    PushEnvelopeView();
    window_.InvalidateCurveEditors();
  });
  connect(CheckBoxSceneEnvelopeDump, &QCheckBox::toggled, this, [this] { window_.InvalidateCurveEditors(); });
  connect(CheckBoxSceneEnvelopeRaw, &QCheckBox::toggled, this, [this] { window_.InvalidateCurveEditors(); });
  connect(ComboBoxAlign, &QComboBox::currentIndexChanged, this, [this] { ComboBoxAlignChange(); });
  connect(ComboBoxAlign2, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index 3 gives 1 << 3 = 8, matching the entry "8". An empty selection (-1) must not reach the
    // shift, so it falls back to 1.
    EnvelopeValueAlign = index >= 0 ? 1 << index : 1;
    PushEnvelopeView();
  });

  // Camera path view.
  connect(ScrollbarSceneCameraPathZoom, &QScrollBar::valueChanged, this, [this] {
    PushCameraPathView();
    window_.InvalidateCurveEditors();
  });
  connect(CheckBoxSceneCameraPathDump, &QCheckBox::toggled, this, [this] { window_.InvalidateCurveEditors(); });
  connect(CheckBoxSceneCameraPathRaw, &QCheckBox::toggled, this, [this] { window_.InvalidateCurveEditors(); });
  connect(ComboBoxCameraPathAlign, &QComboBox::currentIndexChanged, this, [this] { ComboBoxCameraPathAlignChange(); });
  connect(ComboBoxCameraPathData, &QComboBox::currentIndexChanged, this, [this] {
    PushCameraPathView();
    window_.InvalidateCurveEditors();
  });
  connect(CheckBoxCameraPathActive, &QCheckBox::toggled, this, [this](bool on) {
    const int i = SelectedScene();
    if (i < 0 || loading_) return;
    Lock lock(ProjectLock);
    TCameraPath& path = Project.Scenes[std::size_t(i)].CameraPath;
    // UpdateSceneCameraPath also sets this box from the record. That call is stopped by loading_,
    // and a toggle that matches the stored state ends here without marking the project.
    if (path.Active == on) return;
    path.Active = on;
    Project.Modified = true;
  });

  // Camera path settings.
  connect(ComboBoxSceneCameraPathOrientationQuantizationMode, &QComboBox::currentIndexChanged, this, [this](int index) {
    const int i = SelectedScene();
    // A negative index means that no entry is selected, which LoadSceneTabs uses to show a stored
    // mode the list does not know. Returning here keeps such a mode in the record as it is.
    if (i < 0 || loading_ || index < 0) return;
    TCameraPath& path = Project.Scenes[std::size_t(i)].CameraPath;
    if (path.QuaternionQuantizationMode == index) return;
    path.QuaternionQuantizationMode = static_cast<std::uint8_t>(index);
    Project.Modified = true;
  });
  connect(SpinEditSceneCameraPathPositionQuantizationScale, &QSpinBox::editingFinished, this, [this] {
    const int i = SelectedScene();
    if (i < 0 || loading_) return;
    TCameraPath& path = Project.Scenes[std::size_t(i)].CameraPath;
    // The cast to unsigned keeps the value because the box starts at 0 and so cannot deliver a
    // negative number.
    const auto v = static_cast<std::uint32_t>(SpinEditSceneCameraPathPositionQuantizationScale->value());
    if (path.PositionQuantizationScale == v) return;
    path.PositionQuantizationScale = v;
    Project.Modified = true;
  });
  connect(CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation, &QCheckBox::toggled, this, [this](bool on) {
    const int i = SelectedScene();
    if (i < 0 || loading_) return;
    Lock lock(ProjectLock);
    TCameraPath& path = Project.Scenes[std::size_t(i)].CameraPath;
    if (path.KochanekBartelsSplineBugEmulation == on) return;
    path.KochanekBartelsSplineBugEmulation = on;
    Project.Modified = true;
  });
  connect(FloatSpinEditSceneCameraFOV, &QDoubleSpinBox::editingFinished, this, [this] {
    const int i = SelectedScene();
    if (i < 0 || loading_) return;
    TCameraPath& path = Project.Scenes[std::size_t(i)].CameraPath;
    const double v = FloatSpinEditSceneCameraFOV->value();
    if (path.FieldOfViewAngle == v) return;
    path.FieldOfViewAngle = v;
    Project.Modified = true;
  });
  connect(SynMemoCameraPathScript, &QsciScintilla::textChanged, this, [this] {
    const int i = SelectedScene();
    // textChanged also fires when LoadSceneTabs replaces the text, and loading_ tells that apart
    // from typing. Typed text goes to the record on each change, which is why a script run can
    // take path.Script and needs no separate step to store the editor's text first.
    if (i < 0 || loading_) return;
    std::string text = SynMemoCameraPathScript->text().toStdString();
    TCameraPath& path = Project.Scenes[std::size_t(i)].CameraPath;
    if (text == path.Script) return;
    path.Script = std::move(text);
    Project.Modified = true;
  });
  connect(SynMemoCameraPathScript, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    PopupMenuCameraPathScriptEditor->popup(SynMemoCameraPathScript->mapToGlobal(p));
  });
  connect(DoIt1, &QAction::triggered, this, [this] { sButtonCameraPathScriptClick(); });
  connect(sButtonCameraPathScript, &QPushButton::clicked, this, [this] { sButtonCameraPathScriptClick(); });

  // The scene's glTF link.
  connect(JvSpinEditSceneGLTFSceneID, &QSpinBox::editingFinished, this, [this] {
    // The callback compares, stores and reports whether it stored anything; GLTFLinkEdit supplies
    // the selection, the lock and the follow-up. Returning true without a change would mark the
    // project and render for nothing.
    GLTFLinkEdit(true, [this](TScene& s) {
      const auto v = static_cast<std::uint16_t>(JvSpinEditSceneGLTFSceneID->value());
      if (s.GLTFSceneID == v) return false;
      s.GLTFSceneID = v;
      return true;
    });
  });
  connect(SpinEditSceneGLTFSceneScene, &QSpinBox::editingFinished, this, [this] {
    GLTFLinkEdit(true, [this](TScene& s) {
      const std::int32_t v = SpinEditSceneGLTFSceneScene->value();
      if (s.GLTFSceneScene == v) return false;
      s.GLTFSceneScene = v;
      return true;
    });
  });
  connect(SpinEditSceneGLTFSceneAnimation, &QSpinBox::editingFinished, this, [this] {
    GLTFLinkEdit(true, [this](TScene& s) {
      const std::int32_t v = SpinEditSceneGLTFSceneAnimation->value();
      if (s.GLTFSceneAnimation == v) return false;
      s.GLTFSceneAnimation = v;
      return true;
    });
  });
  connect(CheckBoxGLTFSceneAnimationLooping, &QCheckBox::toggled, this, [this](bool on) {
    // The new state is captured by value and the callback runs before GLTFLinkEdit returns, so
    // nothing here outlives the signal.
    GLTFLinkEdit(true, [on](TScene& s) {
      if (s.GLTFSceneAnimationLooping == on) return false;
      s.GLTFSceneAnimationLooping = on;
      return true;
    });
  });
  connect(CheckBoxGLTFSceneShadows, &QCheckBox::toggled, this, [this](bool on) {
    GLTFLinkEdit(true, [on](TScene& s) {
      if (s.GLTFSceneShadows == on) return false;
      s.GLTFSceneShadows = on;
      return true;
    });
  });
  connect(EditSceneGLTFSceneCameraNode, &QLineEdit::editingFinished, this, [this] {
    // The false skips the render that the other glTF fields request. The project flags and ID maps
    // are still updated when the text differs.
    GLTFLinkEdit(false, [this](TScene& s) {
      const std::string v = EditSceneGLTFSceneCameraNode->text().toStdString();
      if (s.GLTFSceneCameraNode == v) return false;
      s.GLTFSceneCameraNode = v;
      return true;
    });
  });
  connect(FloatSpinEditSceneGLTFSceneTimeOffset, &QDoubleSpinBox::editingFinished, this, [this] {
    GLTFLinkEdit(false, [this](TScene& s) {
      const double v = FloatSpinEditSceneGLTFSceneTimeOffset->value();
      if (SameValue(s.GLTFSceneTimeOffset, v)) return false;
      s.GLTFSceneTimeOffset = v;
      return true;
    });
  });

  // The editors are docked before the first views are pushed to them. The two calls that follow
  // derive the starting tick steps from the combo boxes, since no change signal has been delivered
  // for the initial entries.
  window_.DockCurveEditors(PanelSceneEnvelopeSub, PanelSceneCameraPathEditorSub);
  ComboBoxAlignChange();
  ComboBoxCameraPathAlignChange();
  PanelScene->hide();
}

// ---------------------------------------------------------------- helpers

int TMainPageScenes::SelectedScene() {
  // Returns the selected scene's index or -1, and as a side effect shows or hides the scene panel
  // to match. Calling it is therefore also how handlers keep the panel in step with the selection.
  int index = ListBoxScenes->currentRow();
  // The list can briefly have more rows than the project has scenes, for example after an erase
  // and before the refill. Treating such a row as no selection keeps callers from indexing past
  // the end.
  if (index >= static_cast<int>(Project.Scenes.size())) index = -1;
  PanelScene->setVisible(index >= 0);
  return index;
}

// Returns the selected envelope's index within the selected scene, or -1. It reads the list row
// directly and leaves the panel's visibility alone, unlike SelectedScene. An empty combo box
// yields -1, which passes the size comparison and is returned unchanged.
int TMainPageScenes::SelectedEnvelope() {
  const int s = ListBoxScenes->currentRow();
  if (s < 0 || s >= static_cast<int>(Project.Scenes.size())) return -1;
  const int e = ComboBoxSceneEnvelopes->currentIndex();
  return e < static_cast<int>(Project.Scenes[std::size_t(s)].Envelopes.size()) ? e : -1;
}

// The curve editors are given addresses of an envelope and a camera path inside Project.Scenes.
// Adding, erasing or sorting elements can move or destroy those objects, so this has to run before
// such a change; the Update methods attach the editors again afterwards.
void TMainPageScenes::DetachEditors() {
  window_.SetEditedEnvelope(nullptr);
  window_.SetEditedCameraPath(nullptr);
}

// Sets Dirty on the shaders whose ID equals the scene's ShaderID. The search does not stop at the
// first match, so shaders that share an ID are all marked, and a ShaderID without a match marks
// none. An index out of range is ignored.
void TMainPageScenes::MarkSceneShader(int sceneIndex) {
  if (sceneIndex < 0 || sceneIndex >= static_cast<int>(Project.Scenes.size())) return;
  const std::uint16_t id = Project.Scenes[std::size_t(sceneIndex)].ShaderID;
  for (TShader& shader : Project.Shaders)
    if (shader.ID == id) shader.Dirty = true;
}

void TMainPageScenes::SetSceneListLine(int index) {
  // QListWidget::item returns null for a row it does not have, and the scene is looked up only
  // after that test. The index must also be valid in Project.Scenes, which is not checked here.
  if (QListWidgetItem* item = ListBoxScenes->item(index))
    item->setText(QString::fromStdString(ElementListLine(Project.Scenes[std::size_t(index)])));
}

// Needs a selected scene and a valid envelope index, since neither is checked; the callers have
// tested both. loading_ is set so that rewriting and reselecting the entry does not start
// ComboBoxSceneEnvelopesChange.
void TMainPageScenes::SetEnvelopeComboLine(int index) {
  const int s = ListBoxScenes->currentRow();
  const TLoadingScope loading(loading_);
  ComboBoxSceneEnvelopes->setItemText(
      index, QString::fromStdString(ElementListLine(Project.Scenes[std::size_t(s)].Envelopes[std::size_t(index)])));
  ComboBoxSceneEnvelopes->setCurrentIndex(index);
}

// Sends zoom and both alignments as one set, so a handler that changes one of them only updates
// its own value and calls this. Where the window offers no page extras the call does nothing.
void TMainPageScenes::PushEnvelopeView() {
  if (TMainWindowPageExtras* extras = PageExtras(window_))
    extras->SetEnvelopeEditorView(ScrollbarSceneEnvelopeZoom->value(), EnvelopeTickAlign, EnvelopeValueAlign);
}

void TMainPageScenes::PushCameraPathView() {
  if (TMainWindowPageExtras* extras = PageExtras(window_))
    extras->SetCameraPathEditorView(ScrollbarSceneCameraPathZoom->value(), CameraPathTickAlign,
                                    std::max(0, ComboBoxCameraPathData->currentIndex()));
}

void TMainPageScenes::ComboBoxAlignChange() {
  // Stores the computed tick step, not the chosen entry, so the value goes stale when the tempo
  // grid changes. Refresh calls this method for MusicSettings to compute it again.
  EnvelopeTickAlign = TickAlignOfItem(ComboBoxAlign->currentIndex());
  PushEnvelopeView();
}

void TMainPageScenes::ComboBoxCameraPathAlignChange() {
  CameraPathTickAlign = TickAlignOfItem(ComboBoxCameraPathAlign->currentIndex());
  PushCameraPathView();
}

// Serves both bound bars, with negative choosing the bar and the field. The repaint at the end
// runs even when nothing was stored, including while an envelope is being loaded.
void TMainPageScenes::EnvelopeBoundChanged(bool negative) {
  const int s = SelectedScene(), e = SelectedEnvelope();
  if (s >= 0 && e >= 0 && !loading_) {
    TEnvelope& env = Project.Scenes[std::size_t(s)].Envelopes[std::size_t(e)];
    QScrollBar* bar = negative ? ScrollBarSceneEnvelopeNegValue : ScrollBarSceneEnvelopePosValue;
    // Undoes the mirroring applied when the envelope was loaded: a bar at 55 stores 200, and a bar
    // at the top (0) stores 255. The bar's range of 0 to 255 keeps the result within a byte.
    const auto v = static_cast<std::uint8_t>(255 - bar->value());
    std::uint8_t& field = negative ? env.NegValue : env.PosValue;
    if (field != v) {
      field = v;
      // An edit of the stored envelope: unsaved until the project is saved.
      Project.Modified = true;
    }
  }
  window_.InvalidateCurveEditors();
}

// Shared path for edits of the scene's glTF fields: check the selection, let the callback compare
// and store under the lock, then update flags and maps. The constructor uses it ahead of this
// definition, which works because the template is instantiated in this same source file.
template <typename F>
void TMainPageScenes::GLTFLinkEdit(bool render, F&& storeIfDifferent) {
  const int i = SelectedScene();
  if (i < 0 || loading_) return;
  {
    Lock lock(ProjectLock);
    // A callback that returns false ends the edit here, before the flags, the maps and the render;
    // the lock is released by its destructor.
    if (!storeIfDifferent(Project.Scenes[std::size_t(i)])) return;
    Project.Modified = Project.Changed = true;
    RebuildIDMaps();
  }
  // Placed after the inner block, so this function's hold on ProjectLock has ended before the
  // render is requested.
  if (render) {
    Project.Modified = Project.Changed = true;
    RenderF11(window_);
  }
}

// ---------------------------------------------------------------- refills

void TMainPageScenes::Refresh(TRefreshStep step) {
  // Maps the window's refresh requests to the matching refill. Steps that do not concern scenes
  // fall through to the default and do nothing.
  switch (step) {
    case TRefreshStep::SceneList: UpdateSceneList(); break;
    case TRefreshStep::SceneSettings: UpdateSceneEnvelopeList(); break;
    case TRefreshStep::CameraPathSettings: UpdateSceneCameraPath(); break;
    // The envelope editor's tick alignment follows the tempo grid.
    case TRefreshStep::MusicSettings: ComboBoxAlignChange(); break;
    default: break;
  }
}

// Refills the list from the project, keeps the selected position where possible and then reloads
// the page for it. It is called after a change to Project.Scenes, so the row it remembers is a
// position and may now belong to a different scene.
void TMainPageScenes::UpdateSceneList() {
  DetachEditors();
  int index = ListBoxScenes->currentRow();
  {
    const TLoadingScope loading(loading_);
    // Stops the list from repainting for each row while it is emptied and filled.
    ListBoxScenes->setUpdatesEnabled(false);
    ListBoxScenes->clear();
    for (const TScene& s : Project.Scenes) ListBoxScenes->addItem(QString::fromStdString(ElementListLine(s)));
    ListBoxScenes->setUpdatesEnabled(true);
    const int count = static_cast<int>(Project.Scenes.size());
    // Keeps the old row within the new list: row 4 of a list that now has 3 scenes becomes 2. With
    // no previous selection the first row is taken, and with no scenes the result is -1, which
    // clears the selection.
    index = std::min(std::max(index, 0), count - 1);
    ListBoxScenes->setCurrentRow(index);
  }
  PanelScene->setVisible(index >= 0);
  update();
  // The selection signals were suppressed during the refill, so the newly selected scene is loaded
  // by this direct call.
  ListBoxScenesClick();
}

void TMainPageScenes::UpdateSceneEnvelopeList() {
  // This also detaches the camera path, although only envelopes are refilled. The click handlers
  // therefore call UpdateSceneCameraPath after this method; in the opposite order the camera
  // editor would be left without a path.
  DetachEditors();
  const int s = SelectedScene();
  int index = -1;
  {
    const TLoadingScope loading(loading_);
    if (s < 0) {
      ComboBoxSceneEnvelopes->clear();
      PanelSceneEnvelope->hide();
      PanelSceneEnvelopeEx->hide();
      return;
    }
    // The position is read before clear() resets it. It carries over between scenes: with the
    // sixth envelope (index 5) selected, changing to a scene with two envelopes selects index 1,
    // and a scene without envelopes gives -1.
    index = ComboBoxSceneEnvelopes->currentIndex();
    ComboBoxSceneEnvelopes->clear();
    const TEnvelopes& envs = Project.Scenes[std::size_t(s)].Envelopes;
    for (const TEnvelope& e : envs) ComboBoxSceneEnvelopes->addItem(QString::fromStdString(ElementListLine(e)));
    index = std::min(std::max(index, 0), static_cast<int>(envs.size()) - 1);
    ComboBoxSceneEnvelopes->setCurrentIndex(index);
  }
  PanelSceneEnvelope->setVisible(index >= 0);
  PanelSceneEnvelopeEx->setVisible(index >= 0);
  // Loads the chosen envelope and attaches it to the curve editor, which the silent refill above
  // did not do.
  ComboBoxSceneEnvelopesChange();
  update();
}

void TMainPageScenes::UpdateSceneCameraPath() {
  const int s = SelectedScene();
  if (s < 0) {
    window_.SetEditedCameraPath(nullptr);
    return;
  }
  TCameraPath& path = Project.Scenes[std::size_t(s)].CameraPath;
  // The editor receives the address of the path inside the scene array, so it is valid only until
  // the scenes are next added to, erased or sorted.
  window_.SetEditedCameraPath(&path);
  if (CheckBoxCameraPathActive->isChecked() != path.Active) {
    const TLoadingScope loading(loading_);
    CheckBoxCameraPathActive->setChecked(path.Active);
  }
  window_.InvalidateCurveEditors();
  update();
}

// Must run with loading_ set, as ListBoxScenesClick does, because several of these setters raise
// change signals whose handlers would otherwise treat them as user edits. The "Active" box is
// missing here since UpdateSceneCameraPath sets it.
void TMainPageScenes::LoadSceneTabs(const TScene& s) {
  JvSpinEditSceneID->setValue(s.ID);
  JvEditSceneName->setText(QString::fromStdString(s.Name));
  JvSpinEditSceneShaderID->setValue(s.ShaderID);
  JvSpinEditSceneGLTFSceneID->setValue(s.GLTFSceneID);
  SpinEditSceneGLTFSceneScene->setValue(s.GLTFSceneScene);
  SpinEditSceneGLTFSceneAnimation->setValue(s.GLTFSceneAnimation);
  EditSceneGLTFSceneCameraNode->setText(QString::fromStdString(s.GLTFSceneCameraNode));
  CheckBoxGLTFSceneAnimationLooping->setChecked(s.GLTFSceneAnimationLooping);
  CheckBoxGLTFSceneShadows->setChecked(s.GLTFSceneShadows);
  FloatSpinEditSceneGLTFSceneTimeOffset->setValue(s.GLTFSceneTimeOffset);
  const TCameraPath& path = s.CameraPath;
  const QString script = QString::fromStdString(path.Script);
  // Skips replacing identical text, so reloading the same scene leaves the caret and the undo
  // history in the script editor alone.
  if (SynMemoCameraPathScript->text() != script) SynMemoCameraPathScript->setText(script);
  // A stored mode above 3 has no entry and is shown as an empty selection. The change handler
  // ignores negative indexes, so displaying such a scene does not alter its mode.
  ComboBoxSceneCameraPathOrientationQuantizationMode->setCurrentIndex(
      path.QuaternionQuantizationMode <= 3 ? path.QuaternionQuantizationMode : -1);
  // The stored value is an unsigned 32 bit number, so it is limited before the cast: 4000000000
  // would turn negative as an int, but is displayed as 1073741823.
  SpinEditSceneCameraPathPositionQuantizationScale->setValue(
      static_cast<int>(std::min<std::uint32_t>(path.PositionQuantizationScale, 1073741823u)));
  CheckBoxSceneCameraPathKochanekBartelsSplineBugEmulation->setChecked(path.KochanekBartelsSplineBugEmulation);
  FloatSpinEditSceneCameraFOV->setValue(path.FieldOfViewAngle);
}

// Loads the selected scene into the page. The camera path comes last because
// UpdateSceneEnvelopeList detaches both editors and only restores the envelope. With no selection
// both updates still run, emptying the envelope tab and leaving the editors detached.
void TMainPageScenes::ListBoxScenesClick() {
  DetachEditors();
  const int i = SelectedScene();
  if (i >= 0) {
    const TLoadingScope loading(loading_);
    LoadSceneTabs(Project.Scenes[std::size_t(i)]);
  }
  UpdateSceneEnvelopeList();
  UpdateSceneCameraPath();
}

// Detaches the editor first and attaches it again only after the fields have been loaded. With no
// valid envelope it stays detached and the envelope panels are hidden.
void TMainPageScenes::ComboBoxSceneEnvelopesChange() {
  window_.SetEditedEnvelope(nullptr);
  const int s = SelectedScene(), e = SelectedEnvelope();
  if (s >= 0 && e >= 0) {
    TEnvelope& env = Project.Scenes[std::size_t(s)].Envelopes[std::size_t(e)];
    {
      const TLoadingScope loading(loading_);
      JvSpinEditSceneEnvelopeID->setValue(env.ID);
      JvEditSceneEnvelopeName->setText(QString::fromStdString(env.Name));
      // Mirrored as in EnvelopeBoundChanged, so a bound of 200 puts the bar at 55.
      ScrollBarSceneEnvelopeNegValue->setValue(255 - env.NegValue);
      ScrollBarSceneEnvelopePosValue->setValue(255 - env.PosValue);
    }
    window_.SetEditedEnvelope(&env);
  }
  PanelSceneEnvelope->setVisible(s >= 0 && e >= 0);
  PanelSceneEnvelopeEx->setVisible(s >= 0 && e >= 0);
  window_.InvalidateCurveEditors();
}

// ---------------------------------------------------------------- scenes

void TMainPageScenes::ButtonSceneNewClick() {
  std::uint16_t id = 0;
  try {
    // The ID is found before the lock is taken, so that the message box for a full ID range does
    // not keep other threads waiting on ProjectLock while it is open.
    id = RequireFreeID(Project.Scenes, "scene");
  } catch (const ENoFreeID& e) {
    QMessageBox::warning(window_.DialogParent(), QStringLiteral("New scene"), QString::fromUtf8(e.what()));
    return;
  }
  {
    Lock lock(ProjectLock);
    // push_back may move the scenes to new memory, so the editors must let go of their pointers
    // before it.
    DetachEditors();
    TScene scene;
    InitNewScene(scene, id);
    Project.Scenes.push_back(std::move(scene));
    Project.Modified = Project.Changed = true;
    UpdateSceneList();
    UpdateSceneEnvelopeList();
    UpdateSceneCameraPath();
    window_.RefreshSteps({TRefreshStep::FBOSettings, TRefreshStep::MusicSettings});
    {
      const TLoadingScope loading(loading_);
      // UpdateSceneList kept the previous row, so the new scene at the end is selected here,
      // silently, and then loaded by ListBoxScenesClick.
      ListBoxScenes->setCurrentRow(ListBoxScenes->count() - 1);
    }
    ListBoxScenesClick();
    RebuildIDMaps();
    // A new scene has ShaderID 0, so this marks the shaders with ID 0, if there are some.
    MarkSceneShader(static_cast<int>(Project.Scenes.size()) - 1);
  }
  window_.ResetRenderState(1);
  window_.RefreshSteps({TRefreshStep::Timeline});
}

void TMainPageScenes::ButtonSceneDeleteClick() {
  {
    Lock lock(ProjectLock);
    DetachEditors();
    const int i = SelectedScene();
    if (i >= 0) {
      // Has to come before the erase: afterwards the index belongs to the next scene, or to none,
      // and the deleted scene's ShaderID can no longer be read.
      MarkSceneShader(i);
      Project.Scenes.erase(Project.Scenes.begin() + i);
      // The scene that moves up into the gap becomes the selection. Deleting the last of three (i
      // = 2) selects index 1, and deleting the only scene gives -1. The value is fixed before the
      // refill, which chooses a row of its own.
      const int index = std::min(i, static_cast<int>(Project.Scenes.size()) - 1);
      UpdateSceneList();
      UpdateSceneEnvelopeList();
      UpdateSceneCameraPath();
      {
        const TLoadingScope loading(loading_);
        ListBoxScenes->setCurrentRow(index);
      }
      ListBoxScenesClick();
      Project.Modified = Project.Changed = true;
    }
    RebuildIDMaps();
  }
  window_.RefreshSteps({TRefreshStep::Timeline});
  window_.ResetRenderState(1);
}

void TMainPageScenes::ButtonSceneCopyClick() {
  const int i = SelectedScene();
  std::uint16_t id = 0;
  // Without a selection no ID is requested and no copy is made, yet the rest of the handler still
  // rebuilds the maps and refreshes the window.
  if (i >= 0) {
    try {
      id = RequireFreeID(Project.Scenes, "scene");
    } catch (const ENoFreeID& e) {
      QMessageBox::warning(window_.DialogParent(), QStringLiteral("Copy scene"), QString::fromUtf8(e.what()));
      return;
    }
  }
  {
    Lock lock(ProjectLock);
    if (i >= 0) {
      DetachEditors();
      // A deep copy: node arrays, envelopes and strings are values.
      TScene copy = Project.Scenes[std::size_t(i)];
      // The ID is the one field that is replaced. The copy keeps its name, links and ShaderID, so
      // marking its shader further down marks the same shaders the source scene uses.
      copy.ID = id;
      // Puts the nodes of the copy in order before it joins the project; the source scene keeps
      // its nodes as they are.
      SortCameraPathNodes(&copy.CameraPath, nullptr);
      for (TEnvelope& env : copy.Envelopes) SortEnvelopeNodes(&env, nullptr);
      Project.Scenes.push_back(std::move(copy));
      Project.Modified = Project.Changed = true;
      UpdateSceneList();
      UpdateSceneEnvelopeList();
      UpdateSceneCameraPath();
      {
        const TLoadingScope loading(loading_);
        ListBoxScenes->setCurrentRow(ListBoxScenes->count() - 1);
      }
      ListBoxScenesClick();
      MarkSceneShader(static_cast<int>(Project.Scenes.size()) - 1);
    }
    RebuildIDMaps();
  }
  window_.RefreshSteps({TRefreshStep::Timeline});
  window_.ResetRenderState(1);
}

void TMainPageScenes::SortScenes1Click() {
  // Playback is stopped and the editors are detached before the scenes change places, since
  // sorting moves them between slots and a kept pointer would then refer to a different scene.
  window_.StopPlayback();
  window_.SetEditedCameraPath(nullptr);
  {
    Lock lock(ProjectLock);
    DetachEditors();
    SortElementsByID(Project.Scenes);
    Project.Modified = Project.Changed = true;
    UpdateSceneList();
    {
      const TLoadingScope loading(loading_);
      // The selection moves to the last row after sorting and does not follow the scene that was
      // selected before.
      ListBoxScenes->setCurrentRow(ListBoxScenes->count() - 1);
    }
    ListBoxScenesClick();
    RebuildIDMaps();
  }
  using S = TRefreshStep;
  // Asks for a refill of pages beyond this one as well. CameraPathSettings is listed after
  // SceneSettings because the envelope refill on this page detaches the camera path and the later
  // step attaches it again.
  window_.RefreshSteps({S::MusicSettings, S::FBOList, S::FBOSettings, S::SSBOList, S::GLTFSceneList, S::ShaderList,
                        S::SceneList, S::SceneSettings, S::CameraPathSettings, S::MonoBitmap, S::NonReplaceList});
  window_.ResetRenderState(1);
  window_.RefreshSteps({S::CurveEditors, S::Timeline});
}

// ---------------------------------------------------------------- envelopes

void TMainPageScenes::ButtonSceneEnvelopeNewClick() {
  const int s = SelectedScene();
  if (s < 0) return;
  std::uint16_t id = 0;
  try {
    // The search covers this scene's envelopes only, so the same envelope ID may occur in
    // different scenes.
    id = RequireFreeID(Project.Scenes[std::size_t(s)].Envelopes, "envelope");
  } catch (const ENoFreeID& e) {
    QMessageBox::warning(window_.DialogParent(), QStringLiteral("New envelope"), QString::fromUtf8(e.what()));
    return;
  }
  Lock lock(ProjectLock);
  // Only the envelope array is about to grow. The camera path object stays where it is, although
  // UpdateSceneEnvelopeList detaches it too and the call after that restores it.
  window_.SetEditedEnvelope(nullptr);
  TEnvelope env;
  env.ID = id;
  env.Name = "Untitled";
  // A new envelope starts with one node. NodeCount is kept apart from the array, so the two have
  // to be set together.
  env.Nodes.assign(1, TEnvelopeNode{0, 0, eiLinear});
  env.NodeCount = 1;
  TEnvelopes& envs = Project.Scenes[std::size_t(s)].Envelopes;
  envs.push_back(std::move(env));
  Project.Modified = Project.Changed = true;
  UpdateSceneEnvelopeList();
  UpdateSceneCameraPath();
  {
    const TLoadingScope loading(loading_);
    // The refill kept the earlier position; the new envelope is at the end and is selected
    // explicitly. envs is still valid here because it refers to the array itself, not to one of
    // its elements.
    ComboBoxSceneEnvelopes->setCurrentIndex(static_cast<int>(envs.size()) - 1);
  }
  ComboBoxSceneEnvelopesChange();
  MarkSceneShader(s);
  RebuildIDMaps();
}

void TMainPageScenes::ButtonSceneEnvelopeDeleteClick() {
  Lock lock(ProjectLock);
  const int s = SelectedScene(), e = SelectedEnvelope();
  if (s >= 0 && e >= 0) {
    window_.SetEditedEnvelope(nullptr);
    MarkSceneShader(s);
    TEnvelopes& envs = Project.Scenes[std::size_t(s)].Envelopes;
    envs.erase(envs.begin() + e);
    // The following envelope takes over the selection. Of four envelopes, deleting index 1 keeps 1
    // selected and deleting index 3 selects 2; deleting the only one gives -1, and the panels are
    // then hidden.
    const int index = std::min(e, static_cast<int>(envs.size()) - 1);
    UpdateSceneEnvelopeList();
    UpdateSceneCameraPath();
    {
      const TLoadingScope loading(loading_);
      ComboBoxSceneEnvelopes->setCurrentIndex(index);
    }
    ComboBoxSceneEnvelopesChange();
    Project.Modified = Project.Changed = true;
    MarkSceneShader(s);
  }
  RebuildIDMaps();
}

void TMainPageScenes::ButtonSceneEnvelopeCopyClick() {
  const int s = SelectedScene(), e = SelectedEnvelope();
  std::uint16_t id = 0;
  if (s >= 0 && e >= 0) {
    try {
      id = RequireFreeID(Project.Scenes[std::size_t(s)].Envelopes, "envelope");
    } catch (const ENoFreeID& ex) {
      QMessageBox::warning(window_.DialogParent(), QStringLiteral("Copy envelope"), QString::fromUtf8(ex.what()));
      return;
    }
  }
  Lock lock(ProjectLock);
  if (s >= 0 && e >= 0) {
    window_.SetEditedEnvelope(nullptr);
    TEnvelopes& envs = Project.Scenes[std::size_t(s)].Envelopes;
    // This reference points into the array that is about to grow, so src may be read only up to
    // the push_back, which can move the elements.
    const TEnvelope& src = envs[std::size_t(e)];
    // The copy is assembled field by field, unlike the scene copy, which takes the whole object. A
    // field later added to TEnvelope has to be copied here as well, or duplicated envelopes will
    // carry its default.
    TEnvelope env;
    env.ID = id;
    env.Name = src.Name;
    env.NegValue = src.NegValue;
    env.PosValue = src.PosValue;
    env.Nodes = src.Nodes;
    env.NodeCount = src.NodeCount;
    envs.push_back(std::move(env));
    Project.Modified = Project.Changed = true;
    UpdateSceneEnvelopeList();
    UpdateSceneCameraPath();
    {
      const TLoadingScope loading(loading_);
      ComboBoxSceneEnvelopes->setCurrentIndex(static_cast<int>(envs.size()) - 1);
    }
    ComboBoxSceneEnvelopesChange();
    MarkSceneShader(s);
  }
  RebuildIDMaps();
}

// ---------------------------------------------------------------- script

void TMainPageScenes::sButtonCameraPathScriptClick() {
  const int s = SelectedScene();
  if (s < 0) return;
  // Clears the messages of the previous run first, so that after a successful run the error panel
  // stays hidden.
  sPanelCameraPathScriptErrors->hide();
  sMemoCameraPathScriptErrors->clear();
  TCameraPathScriptResult run;
  {
    // The key frames change under the project lock, so the HTTP threads that
    // read the project never see a half-grown node array.
    Lock lock(ProjectLock);
    TCameraPath& path = Project.Scenes[std::size_t(s)].CameraPath;
    // Runs the script stored in the record, which the text change handler keeps up to date. The
    // path object stays at its address while its nodes change, so the curve editor needs a repaint
    // but no new pointer.
    run = RunCameraPathScript(path, path.Script);
    if (run.Modified) Project.Modified = true;
  }
  // Errors and changes are handled separately: a run that reports both marks the project and still
  // shows its message. The text is displayed after the lock has been released.
  if (!run.Error.empty()) {
    sPanelCameraPathScriptErrors->show();
    sMemoCameraPathScriptErrors->setPlainText(QString::fromStdString(run.Error));
  }
  // The preview is requested only while nothing is playing; the curve editors are repainted in
  // either case.
  if (Playing == 0) window_.RenderPreview();
  window_.InvalidateCurveEditors();
  if (TMainWindowPageExtras* extras = PageExtras(window_)) extras->CameraPathEditorUpdatePreview();
}

namespace {
// The parent passed on here owns the page under Qt's rules, so the returned pointer must not be
// deleted separately while the parent exists.
TMainPage* CreateScenesPage(TMainWindowServices& window, QWidget* parent) {
  return new TMainPageScenes(window, parent);
}
}  // namespace

// The factory is in an unnamed namespace and cannot be named from other source files, so handing
// its address to this macro is what makes it reachable from outside.
GD_MAIN_PAGE(20, "TabSheetScenes", "Scenes", &CreateScenesPage);

}  // namespace gd
