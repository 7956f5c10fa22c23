// The main window's layout, the registered pages, the docked preview and the
// timeline panel with its strip: track buttons, zoom, alignment grid, loop
// marks, go to time, black scan, transport buttons and the timeline's
// visibility.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>

#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormCameraPathEditor.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/controls/UnitTimelineDialogs.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/MainWindowCore.h"
#include "editor/main/UnitFormMain.h"
#include "editor/main/VideoExportPreview.h"
#include "project/CommandLineOptions.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectServices.h"
#include "runtime/UnitGLCore.h"

namespace gd {

namespace {

// Enter in the go-to field jumps (and is consumed).
class GoToTimeKeys : public QObject {
 public:
  // The filter becomes a child of the object it is given, here the go-to spin box it is installed
  // on, so the two are destroyed together and no one has to remove or delete it.
  GoToTimeKeys(QObject* parent, std::function<void()> go) : QObject(parent), go_(std::move(go)) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      // Qt reports the main key as Key_Return and the keypad's as Key_Enter, so both are tested.
      // Returning true keeps the press from the spin box; other keys pass through and edit the
      // field as usual.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        go_();
        return true;
      }
    }
    return false;
  }

 private:
  std::function<void()> go_;
};

// Pictures of the track and zoom buttons, drawn in the button text's
// colour: their designed captions ("➕", "➖", "🔎") need emoji fonts that a
// desktop may lack, and then add and delete both show an empty box.
enum class TStripGlyph { Plus, Minus, ZoomIn, ZoomOut };

// Draws in a 16 by 16 logical grid whatever the screen scale: at a ratio of 2 the pixmap holds 32
// by 32 pixels, yet the coordinates below stay the same. The ratio and the text colour are read
// once, so an icon made earlier does not follow a later palette or screen change.
QIcon DrawnIcon(const QWidget* button, TStripGlyph glyph) {
  const qreal ratio = button->devicePixelRatioF();
  QPixmap picture(QSize(16, 16) * ratio);
  picture.setDevicePixelRatio(ratio);
  // A new pixmap has undefined contents, so it is cleared before anything is drawn on it.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  // The round cap adds half the pen width at each end, so a stroke from 3 to 13 covers 2 to 14 and
  // still leaves a margin inside the 16 units.
  QPen pen(button->palette().color(QPalette::ButtonText), 2.0, Qt::SolidLine, Qt::RoundCap);
  p.setPen(pen);
  switch (glyph) {
    case TStripGlyph::Plus:
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      p.drawLine(QPointF(8, 3), QPointF(8, 13));
      break;
    case TStripGlyph::Minus:
      p.drawLine(QPointF(3, 8), QPointF(13, 8));
      break;
    case TStripGlyph::ZoomIn:
    case TStripGlyph::ZoomOut:
      // A lens with its handle, a plus or a minus inside.
      p.drawEllipse(QPointF(6.5, 6.5), 4.5, 4.5);
      // The lens is centred at 6.5 with radius 4.5, so its ring crosses the diagonal near 9.7;
      // starting the handle at 10 makes the two join without the handle entering the lens.
      p.drawLine(QPointF(10, 10), QPointF(14, 14));
      // The painter keeps its own copy of the pen, so the thinner width takes effect only once the
      // pen is set again.
      pen.setWidthF(1.5);
      p.setPen(pen);
      p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
      if (glyph == TStripGlyph::ZoomIn) p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
      break;
  }
  return QIcon(picture);
}

// The object name is more than a label: ConnectTimelineStrip finds the button by it to attach the
// click handler. Without a focus policy a click leaves the keyboard focus where it was, for
// example in the go-to field. A null hint means no tooltip.
QToolButton* AddButton(QWidget* parent, QLayout* layout, const char* name, const char* text, const char* hint) {
  auto* b = new QToolButton(parent);
  b->setText(QString::fromUtf8(text));
  b->setObjectName(QString::fromUtf8(name));
  if (hint != nullptr) b->setToolTip(QString::fromUtf8(hint));
  b->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(b);
  return b;
}

}  // namespace

// Builds one tab for each registered page and appends the page to pages_ in the same pass, so a
// tab's index is also the page's index in pages_. CurrentPage depends on this, so adding, removing
// or reordering tabs has to change pages_ in step.
void TFormMain::CreatePages() {
  for (const TMainPageInfo& info : MainPages()) {
    // A page scrolls inside its tab rather than widening the window: the
    // docked preview keeps the size asked for beside the widest page.
    auto* scroll = new QScrollArea(pageControl_);
    scroll->setObjectName(QString::fromUtf8(info.objectName) + QStringLiteral("Scroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    TMainPage* page = info.create(*this, scroll);
    page->setObjectName(QString::fromUtf8(info.objectName));
    // The scroll area takes ownership of the page here, so pages_ holds plain pointers that must
    // not be deleted through it.
    scroll->setWidget(page);
    const int index = pageControl_->addTab(scroll, QString::fromUtf8(info.caption));
    // The mono bitmap page exists but is never shown.
    if (info.order == 80) pageControl_->setTabVisible(index, false);
    pages_.push_back(page);
  }
  AddPageMenuItems();
}

// The tab widget's own current widget is the scroll area, so the page is looked up by index
// instead. The result is null before the tabs exist, when no tab is current (index -1), or while a
// tab has been added but its page is not yet in pages_.
QWidget* TFormMain::CurrentPage() const {
  const int index = pageControl_ != nullptr ? pageControl_->currentIndex() : -1;
  return index >= 0 && static_cast<std::size_t>(index) < pages_.size() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

// Builds the window from the outside in, and the order matters: the pages are created while
// timelinePanel_ and preview_ are not yet set here, the strip is laid out before the panel below
// it, and its signals are connected only once the panel's timeline exists. The preview comes last
// because its callbacks capture that timeline.
void TFormMain::SetUpPreviewAndTimeline() {
  CreateTimelineDialogs(this);

  PanelMain = new QWidget(this);
  PanelMain->setObjectName(QStringLiteral("PanelMain"));
  auto* mainLayout = new QVBoxLayout(PanelMain);
  mainLayout->setContentsMargins(0, 0, 0, 0);
  MainSplitter = new QSplitter(Qt::Vertical, PanelMain);
  MainSplitter->setObjectName(QStringLiteral("sSplitter2"));
  mainLayout->addWidget(MainSplitter);

  PanelTop = new QSplitter(Qt::Horizontal, MainSplitter);
  PanelTop->setObjectName(QStringLiteral("PanelTop"));
  pageControl_ = new QTabWidget(PanelTop);
  pageControl_->setObjectName(QStringLiteral("PageControlTop"));
  PanelTop->addWidget(pageControl_);
  CreatePages();

  PanelTimelineMaster = new QWidget(MainSplitter);
  PanelTimelineMaster->setObjectName(QStringLiteral("PanelTimelineMaster"));
  auto* masterLayout = new QVBoxLayout(PanelTimelineMaster);
  masterLayout->setContentsMargins(0, 0, 0, 0);
  masterLayout->setSpacing(0);
  // The strip adds itself to its parent's layout, so masterLayout must already be installed, and
  // calling this before the panel is added puts the strip on top.
  CreateTimelineStrip(PanelTimelineMaster);
  timelinePanel_ = new TTimelinePanel(PanelTimelineMaster);
  timelinePanel_->setObjectName(QStringLiteral("PanelHolder"));
  timelinePanel_->View->setObjectName(QStringLiteral("OpenGLControlTimeline"));
  timelinePanel_->ScrollBarTime->setObjectName(QStringLiteral("ScrollBarTime"));
  timelinePanel_->ScrollBarTrack->setObjectName(QStringLiteral("ScrollBarTrack"));
  timelinePanel_->ButtonUndo->setObjectName(QStringLiteral("ButtonUndo"));
  timelinePanel_->ButtonCut->setObjectName(QStringLiteral("ButtonCut"));
  timelinePanel_->ButtonCopy->setObjectName(QStringLiteral("ButtonCopy"));
  timelinePanel_->ButtonPaste->setObjectName(QStringLiteral("ButtonPaste"));
  timelinePanel_->ButtonMarkAll->setObjectName(QStringLiteral("ButtonMarkAll"));
  // The stretch of 1 gives the panel all spare height, while the strip keeps its natural height.
  masterLayout->addWidget(timelinePanel_, 1);
  MainSplitter->addWidget(PanelTop);
  MainSplitter->addWidget(PanelTimelineMaster);
  setCentralWidget(PanelMain);

  TTrackTimeLine* timeline = timelinePanel_->View->Timeline();
  projectHooks_ = new TTimelineProjectHooks(timeline);
  // Clears the references to scene data held by the window and by the two forms, so that none of
  // them keeps pointing at scenes that are being dropped. Either form may not exist, hence the
  // tests.
  projectHooks_->DropScenes = [this] {
    SetEditedEnvelope(nullptr);
    SetEditedCameraPath(nullptr);
    if (EnvelopeForm != nullptr) EnvelopeForm->DropSceneReferences();
    if (CameraPathForm != nullptr) CameraPathForm->DropSceneReferences();
  };
  SetEditorProjectHooks(projectHooks_);
  timelinePanel_->View->PlayAt = [this] { Playat1Click(); };
  ConnectTimelineStrip();

  const bool free = CommandLineFullscreen || CommandLineMultiWindow;
  preview_ = new TFormGL(this, free);
  // The timeline's Time counts rows and the preview works in ticks: at 6 ticks per row, row 8
  // becomes tick 48. The value is read at each call, so it follows the cursor.
  preview_->CursorTicks = [timeline] { return timeline->TicksPerRowValue() * timeline->Time; };
  preview_->ShownCameraPath = [this] { return editedCameraPath_; };
  // The speed is read from the control whenever it is asked for, so a change applies at once; 5.0
  // stands in while the control does not exist, as 1.0 does for the rotation below.
  preview_->MovementSpeed = [this] {
    return sDecimalSpinEditCameraMovementSpeed != nullptr ? sDecimalSpinEditCameraMovementSpeed->value() : 5.0;
  };
  preview_->RotationSpeed = [this] {
    return sDecimalSpinEditCameraRotationSpeed != nullptr ? sDecimalSpinEditCameraRotationSpeed->value() : 1.0;
  };
  preview_->ProfilerChanged = [this] {
    if (OpenGLControlProfiler != nullptr) OpenGLControlProfiler->update();
  };
  if (GLCore) {
    GLCore->ProfilerShown = [this] { return TabSheetProfiler != nullptr && CurrentPage() == TabSheetProfiler; };
  }
  if (free) {
    // Qt quits when the last window with this attribute closes. Without it, a separate preview
    // that is still open does not keep the program running after the main window has gone.
    preview_->setAttribute(Qt::WA_QuitOnClose, false);
  } else {
    sPanelPreview = new QWidget(PanelTop);
    sPanelPreview->setObjectName(QStringLiteral("sPanelPreview"));
    auto* layout = new QVBoxLayout(sPanelPreview);
    layout->setContentsMargins(0, 0, 0, 0);
    preview_->setParent(sPanelPreview);
    layout->addWidget(preview_);
    PanelTop->addWidget(sPanelPreview);
    // Extra width goes to the pages at index 0; the preview at index 1 keeps its width when the
    // window grows.
    PanelTop->setStretchFactor(0, 1);
    PanelTop->setStretchFactor(1, 0);
  }
  MenuPreviewSize->menuAction()->setVisible(!free);
  // The video export renders through the preview and reads its frames back
  // with the preview's context current.
  TVideoExportPreview& exportPreview = VideoExportPreview();
  TFormGL* preview = preview_;
  exportPreview.RenderFrame = [preview](double ticks) { preview->RenderFrame(ticks, true); };
  exportPreview.MakeCurrent = [preview] { return preview->MakeContextCurrent(); };
  exportPreview.RestoreContext = [preview] { preview->RestorePreviousContext(); };
  exportPreview.SetTimelinePosition = [timeline](double rows) { timeline->SetPosition(rows); };
  exportPreview.StopPlayback = [this] { Stop1Click(); };
}

// Only lays out the controls. The signals are attached later by ConnectTimelineStrip, because
// timelinePanel_ does not exist yet when this runs; initial values can therefore be set here
// without triggering a handler.
void TFormMain::CreateTimelineStrip(QWidget* parent) {
  auto* strip = new QWidget(parent);
  strip->setObjectName(QStringLiteral("PanelTop1"));
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(2, 2, 2, 2);
  parent->layout()->addWidget(strip);

  auto* left = new QWidget(strip);
  left->setObjectName(QStringLiteral("PanelLeft"));
  auto* leftRow = new QHBoxLayout(left);
  leftRow->setContentsMargins(0, 0, 0, 0);
  // The designed captions stay the buttons' texts (read by accessibility
  // tools); these buttons show drawn pictures instead.
  const auto drawn = [&](const char* name, const char* text, const char* hint, TStripGlyph glyph) {
    QToolButton* b = AddButton(left, leftRow, name, text, hint);
    b->setIcon(DrawnIcon(b, glyph));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  };
  drawn("ToolButtonAddNewTrack", "➕", "Add new track", TStripGlyph::Plus);
  drawn("ToolButtonDeleteTrack", "➖", "Delete track", TStripGlyph::Minus);
  AddButton(left, leftRow, "ToolButtonMoveDown", "▼", "Move track to down");
  AddButton(left, leftRow, "ToolButtonMoveUp", "▲", "Move track to up");
  drawn("ToolButtonZoomIn", "🔎 (+)", "Zoom in", TStripGlyph::ZoomIn);
  drawn("ToolButtonZoomOut", "🔍 (-)", "Zoom out", TStripGlyph::ZoomOut);
  AddButton(left, leftRow, "ToolButtonDeletePatternOrder", "⮽", "Delete pattern order item (Del)");
  AddButton(left, leftRow, "ToolButtonDeletePattern", "⮾", "Delete pattern (Shift+Del)");
  row->addWidget(left);

  auto* align = new QWidget(strip);
  align->setObjectName(QStringLiteral("PanelAlign"));
  auto* alignRow = new QHBoxLayout(align);
  alignRow->setContentsMargins(0, 0, 0, 0);
  auto* label = new QLabel(QStringLiteral("Align to"), align);
  label->setObjectName(QStringLiteral("LabelAlignTo"));
  alignRow->addWidget(label);
  ComboBoxTimeLineAlign = new QComboBox(align);
  ComboBoxTimeLineAlign->setObjectName(QStringLiteral("ComboBoxTimeLineAlign"));
  for (const std::string& item : AlignItems()) ComboBoxTimeLineAlign->addItem(QString::fromStdString(item));
  // Adding the first item makes it current by itself. Going back to -1 lets ConnectTimelineStrip
  // select item 0 as a real change, which then runs the handler.
  ComboBoxTimeLineAlign->setCurrentIndex(-1);
  alignRow->addWidget(ComboBoxTimeLineAlign);
  AddButton(align, alignRow, "ButtonAlignAll", "Align all", nullptr);
  row->addWidget(align);

  auto* loop = new QWidget(strip);
  loop->setObjectName(QStringLiteral("PanelLoop"));
  auto* loopRow = new QHBoxLayout(loop);
  loopRow->setContentsMargins(0, 0, 0, 0);
  CheckBoxLoop = new QCheckBox(QStringLiteral("Loop from"), loop);
  CheckBoxLoop->setObjectName(QStringLiteral("CheckBoxLoop"));
  loopRow->addWidget(CheckBoxLoop);
  AddButton(loop, loopRow, "ButtonHere1", "here", nullptr);
  auto* to = new QLabel(QStringLiteral("to"), loop);
  to->setObjectName(QStringLiteral("Label7"));
  loopRow->addWidget(to);
  AddButton(loop, loopRow, "ButtonHere2", "here", nullptr);
  row->addWidget(loop);

  auto* frame = new QWidget(strip);
  frame->setObjectName(QStringLiteral("PanelFrameControl"));
  auto* frameRow = new QHBoxLayout(frame);
  frameRow->setContentsMargins(0, 0, 0, 0);
  auto* goLabel = new QLabel(QStringLiteral("Go to time"), frame);
  goLabel->setObjectName(QStringLiteral("LabelGoToTime"));
  frameRow->addWidget(goLabel);
  FloatSpinEditGoToTime = new QDoubleSpinBox(frame);
  FloatSpinEditGoToTime->setObjectName(QStringLiteral("FloatSpinEditGoToTime"));
  // The decimals are set before the range and step because the spin box rounds both to its
  // precision. Four places also hold BlackScan's steps of 0.001.
  FloatSpinEditGoToTime->setDecimals(4);
  FloatSpinEditGoToTime->setSingleStep(0.001);
  FloatSpinEditGoToTime->setRange(0.0, 16777216.0);
  frameRow->addWidget(FloatSpinEditGoToTime);
  AddButton(frame, frameRow, "ButtonGoToTime", "➤", nullptr);
  ButtonBlackScan = AddButton(frame, frameRow, "ButtonBlackScan", "🔍", nullptr);
  row->addWidget(frame);

  auto* player = new QWidget(strip);
  player->setObjectName(QStringLiteral("PanelPlayerControls"));
  auto* playerRow = new QHBoxLayout(player);
  playerRow->setContentsMargins(0, 0, 0, 0);
  AddButton(player, playerRow, "ButtonPlay", "▶", "Play (F5)");
  AddButton(player, playerRow, "ButtonPlayPause", "⏯", "Play/Pause (F6)");
  AddButton(player, playerRow, "ButtonPlayAt", "⏵|", "Play at (F7)");
  AddButton(player, playerRow, "ButtonStop", "■", "Stop (F8)");
  row->addWidget(player);

  auto* viewMode = new QComboBox(strip);
  viewMode->setObjectName(QStringLiteral("ComboBoxViewMode"));
  viewMode->addItem(QStringLiteral("Normal"));
  row->addWidget(viewMode);
  CheckBoxTimeLineVisible = new QCheckBox(QStringLiteral("Timeline Visible"), strip);
  CheckBoxTimeLineVisible->setObjectName(QStringLiteral("CheckBoxTimeLineVisible"));
  CheckBoxTimeLineVisible->setChecked(true);
  row->addWidget(CheckBoxTimeLineVisible);
  row->addStretch();
}

void TFormMain::ConnectTimelineStrip() {
  TTrackTimeLine* t = timelinePanel_->View->Timeline();
  TTimelineView* view = timelinePanel_->View;
  // A name that matches no button is skipped silently, so a button renamed in CreateTimelineStrip
  // without its entry here simply stops responding.
  auto on = [this](const char* name, auto handler) {
    if (auto* b = findChild<QToolButton*>(QString::fromUtf8(name))) connect(b, &QToolButton::clicked, this, handler);
  };
  on("ToolButtonAddNewTrack", [t] { t->AddNewTrack(); });
  on("ToolButtonDeleteTrack", [t] { t->DeleteTrack(); });
  on("ToolButtonMoveUp", [t] { t->MoveTrackUp(); });
  on("ToolButtonMoveDown", [t] { t->MoveTrackDown(); });
  on("ToolButtonDeletePatternOrder", [t] { t->DeleteSelectedPatternOrders(); });
  on("ToolButtonDeletePattern", [t] { t->DeleteSelectedPatterns(); });
  on("ButtonAlignAll", [t] { t->AlignAll(); });
  on("ToolButtonZoomIn", [t, view] {
    t->SetScale(t->Scale + 1);
    view->update();
  });
  on("ToolButtonZoomOut", [t, view] {
    // Keeps the scale from dropping below 1 through this button: 2 goes to 1, and at 1 a click
    // changes nothing.
    if (t->Scale >= 2) t->SetScale(t->Scale - 1);
    view->update();
  });
  on("ButtonHere1", [this, t, view] {
    // The mark is stored in the project as a tick computed from the cursor's row. RenderTick reads
    // both marks at every tick, so moving one during playback takes effect immediately.
    Project.Mark1Tick = LoopMarkTick(Project.TicksPerRow, t->Time);
    view->update();
  });
  on("ButtonHere2", [this, t, view] {
    Project.Mark2Tick = LoopMarkTick(Project.TicksPerRow, t->Time);
    view->update();
  });
  on("ButtonGoToTime", [this] { GoToTime(); });
  on("ButtonBlackScan", [this] { BlackScan(); });
  on("ButtonPlay", [this] { Play1Click(); });
  on("ButtonPlayPause", [this] { PlayPause1Click(); });
  on("ButtonPlayAt", [this] { Playat1Click(); });
  on("ButtonStop", [this] { Stop1Click(); });
  FloatSpinEditGoToTime->installEventFilter(new GoToTimeKeys(FloatSpinEditGoToTime, [this] { GoToTime(); }));
  // This flag belongs to the timeline; RenderTick decides on the jump from the check box itself,
  // so the two agree only as long as the flag is changed through the box.
  connect(CheckBoxLoop, &QCheckBox::toggled, this, [t, view](bool on) {
    t->LoopEnabled = on;
    view->update();
  });
  connect(CheckBoxTimeLineVisible, &QCheckBox::toggled, this, [this](bool on) { timelinePanel_->setVisible(on); });
  connect(ComboBoxTimeLineAlign, &QComboBox::currentIndexChanged, this, [t](int index) {
    t->AlignMode = index;
    // The step is worked out from the project's timing at the moment of the selection. The result
    // is 64-bit and is capped at INT32_MAX before narrowing, so a huge step cannot wrap to a
    // negative one.
    t->AlignStepField = static_cast<std::int32_t>(std::min<std::int64_t>(
        AlignStepForItem(index, Project.TicksPerRow, Project.RowsPerBeat, Project.BeatsPerBar, Project.RowsPerPattern),
        INT32_MAX));
  });
  // Moves from -1 to 0 now that the handler is connected, which gives AlignMode and AlignStepField
  // their first values.
  ComboBoxTimeLineAlign->setCurrentIndex(0);
}

void TFormMain::InvalidateTimeline() {
  if (timelinePanel_ != nullptr) timelinePanel_->View->update();
}

// Playback is stopped first, because a running tick would move the cursor back to the audio
// position. The entered seconds become ticks and then rows: with 6 ticks per row, tick 48 puts the
// cursor at row 8. The frame is drawn from the unrounded ticks.
void TFormMain::GoToTime() {
  Stop1Click();
  const double ticks = SecondsToTicks(FloatSpinEditGoToTime->value(), SamplesPerTick);
  TTrackTimeLine* t = Timeline();
  // A project without a row length falls back to 6, which keeps the division below from dividing
  // by zero.
  const std::int32_t tpr = Project.TicksPerRow != 0 ? Project.TicksPerRow : 6;
  t->SetPosition(ticks / tpr);
  timelinePanel_->View->update();
  if (preview_ != nullptr) preview_->RenderFrame(ticks, true);
}

void TFormMain::BlackScan() {
  if (blackScanRunning_) {
    blackScanAbort_ = true;
    return;
  }
  blackScanAbort_ = false;
  blackScanRunning_ = true;
  Stop1Click();
  const double a = FloatSpinEditGoToTime->value();
  const std::int32_t tpr = Project.TicksPerRow != 0 ? Project.TicksPerRow : 6;
  for (double b = a; b < a + 1.0; b += 0.001) {
    // Tested before each frame because the events handled at the end of the previous one may have
    // closed the window or asked for the abort.
    if (QCoreApplication::closingDown() || blackScanAbort_ || Closing) break;
    FloatSpinEditGoToTime->setValue(b);
    const double ticks = SecondsToTicks(b, SamplesPerTick);
    Timeline()->SetPosition(ticks / tpr);
    timelinePanel_->View->update();
    if (preview_ != nullptr) preview_->RenderFrame(ticks, true);
    QApplication::processEvents();
  }
  // Only the field goes back to the start time; the cursor and the preview stay at the last
  // scanned position, which shows where an aborted scan ended.
  FloatSpinEditGoToTime->setValue(a);
  blackScanRunning_ = false;
  blackScanAbort_ = false;
}

}  // namespace gd
