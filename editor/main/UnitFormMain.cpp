// The main window's life cycle: creation, the first show, the start chain
// with the command-line actions, closing and teardown; the services the
// pages use and the window-wide refresh.
#include "editor/main/UnitFormMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <mutex>

#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormCameraPathEditor.h"
#include "editor/controls/UnitFormEnvelopeEditor.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/HTTPRequestHandler.h"
#include "editor/core/RemoteCommands.h"
#include "editor/core/ServerCore.h"
#include "editor/main/EditorScript.h"
#include "editor/main/UnitFormMainTransport.h"
#include "editor/main/UnitFormWait.h"
#include "editor/main/VideoExportPreview.h"
#include "project/CommandLineOptions.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "runtime/Audio.h"
#include "runtime/UnitGLCore.h"

namespace gd {

TFormMain* FormMain = nullptr;

namespace {

// From the process's start time (clock ticks after boot, /proc/self/stat
// field 22) to now on the boot-time clock.
double MillisecondsSinceProcessStart() {
  std::FILE* f = std::fopen("/proc/self/stat", "r");
  if (f == nullptr) return -1.0;
  char buffer[1024] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
  std::fclose(f);
  buffer[n] = 0;
  const char* p = std::strrchr(buffer, ')');  // the command name may hold spaces
  if (p == nullptr) return -1.0;
  unsigned long long start = 0;
  int field = 2;
  for (const char* c = p + 1; *c != 0; ++c) {
    if (*c == ' ') {
      ++field;
      if (field == 22) {
        start = std::strtoull(c + 1, nullptr, 10);
        break;
      }
    }
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return (static_cast<double>(now.tv_sec) + now.tv_nsec * 1e-9 - static_cast<double>(start) / ticks) * 1000.0;
}

}  // namespace

TFormMain::TFormMain(QWidget* parent) : QMainWindow(parent) {
  FormMain = this;
  setObjectName(QStringLiteral("FormMain"));
  setWindowTitle(QStringLiteral(".glimmerdock"));
  FormCreate();
}

TFormMain::~TFormMain() {
  // A control that has the focus reports losing it when the window goes (a
  // spin box ends its edit), by then into pages of a half-destroyed window:
  // the focus leaves first, with that control's signals held.
  if (QWidget* focus = QApplication::focusWidget(); focus != nullptr && isAncestorOf(focus)) {
    const QSignalBlocker blocker(focus);
    focus->clearFocus();
  }
  FormClose();
  FormDestroy();
  if (FormMain == this) FormMain = nullptr;
}

void TFormMain::FormCreate() {
  // Number text with "." whatever the desktop's locale.
  QLocale::setDefault(QLocale::c());
  Closing = false;
  Playing = 0;
  VideoExportActive = false;
  SoundActive.store(-1);

  CreateMenus();
  SetUpPreviewAndTimeline();  // pages, preview and timeline panel
  PageControl()->setCurrentIndex(0);

  playerThread_ = std::make_unique<TPlayerThread>(this);
  if (qEnvironmentVariableIsSet("GLIMMERDOCK_STARTUP_TRACE") && GLCore) {
    // One line at the first frame the preview drew of the project (the one
    // named by "openproject", when given): milliseconds since the process
    // started.
    GLCore->OnAfterRender = [this] {
      static bool reported = false;
      if (reported) return;
      if (!CommandLineOpenProjectFileName.empty() && projectFileName_ != CommandLineOpenProjectFileName) return;
      reported = true;
      std::fprintf(stderr, "glimmerdock: first preview frame %.1f ms after start\n", MillisecondsSinceProcessStart());
      std::fflush(stderr);
    };
  }

  auto* bar = statusBar();
  StatusPanel0 = new QLabel(bar);
  StatusPanel0->setObjectName(QStringLiteral("StatusPanel0"));
  StatusPanel0->setAlignment(Qt::AlignCenter);
  StatusPanel0->setMinimumWidth(50);
  StatusPanel1 = new QLabel(bar);
  StatusPanel1->setObjectName(QStringLiteral("StatusPanel1"));
  bar->addWidget(StatusPanel0);
  bar->addWidget(StatusPanel1, 1);
  CreateRemoteControl();
  SetProjectFileName({});

  // The audio output: created suspended, started by the first show. SDL's
  // audio back end would otherwise take over SIGINT and SIGTERM (turning
  // them into events nobody reads), and the editor would not end on them.
  if (!qEnvironmentVariableIsSet("SDL_NO_SIGNAL_HANDLERS")) qputenv("SDL_NO_SIGNAL_HANDLERS", "1");
  audio_ = std::make_unique<TOutputAudio>(44100, 2, 16, 4096, EditorAudioFillCallback, nullptr);

  // The fresh project's settings.
  {
    std::lock_guard lock(ProjectLock);
    TProject& p = Project;
    p.ProjectType = 0;
    p.BPM = kNewProjectBPM;
    p.TicksPerRow = kNewProjectTicksPerRow;
    p.RowsPerBeat = kNewProjectRowsPerBeat;
    p.BeatsPerBar = kNewProjectBeatsPerBar;
    p.RowsPerPattern = kNewProjectRowsPerPattern;
    p.InaccurateBPM = true;
    p.EmbedRawAudio = false;
    SetDefaultServerAndPresentSettings(p);
  }
  renderStateDirty_ = true;

  TimerStart.setSingleShot(true);
  TimerStart.setInterval(10);
  connect(&TimerStart, &QTimer::timeout, this, [this] { TimerStartTimer(); });
  StartTimer.setSingleShot(true);
  connect(&StartTimer, &QTimer::timeout, this, [this] { StartTimerTimer(); });
  resize(1280, 800);
  if (const QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  // Sees our dialogs and the progress window go (TakeBackFocus).
  qApp->installEventFilter(this);
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TFormMain::FormShow() {
  if (preview_ != nullptr) preview_->show();
  RefreshSteps({TRefreshStep::NonReplaceList, TRefreshStep::FBOList, TRefreshStep::SSBOList,
                TRefreshStep::GLTFSceneList, TRefreshStep::ShaderList, TRefreshStep::SceneList,
                TRefreshStep::SceneSettings, TRefreshStep::CameraPathSettings, TRefreshStep::FBOSettings,
                TRefreshStep::MusicSettings, TRefreshStep::ProjectProperties});
  renderStateDirty_ = true;
  ResetRenderState(3);
  if (preview_ != nullptr) preview_->RenderFrame(0.0, false);
  if (audio_ && !audio_->Started()) audio_->Start();
  PanelMainResize();
  TimerStart.start();
}

void TFormMain::StartUp() { show(); }

void TFormMain::TimerStartTimer() {
  TimerStart.stop();
  setWindowState(windowState() | Qt::WindowMaximized);
  // The command line's browser layers (any scheme, local files included),
  // each loaded and shown in turn; the command-line actions follow a second
  // later when any was given, else at once.
  bool layers = false;
  for (std::size_t i = 0; i < ChromiumLayerURLs.size(); ++i) {
    if (ChromiumLayerURLs[i].empty() || preview_ == nullptr) continue;
    preview_->CreateBrowserLayers();
    preview_->ShowLayer(std::int32_t(i), QString::fromStdString(ChromiumLayerURLs[i]).toStdU16String(), true);
    QApplication::processEvents();
    layers = true;
  }
  if (layers) {
    QApplication::processEvents();
    QApplication::processEvents();
  }
  StartTimer.setInterval(layers ? 1000 : 10);
  StartTimer.start();
}

void TFormMain::ApplyCommandLinePreviewSize() {
  if (CommandLinePreviewWidth <= 0 || CommandLinePreviewHeight <= 0) return;
  if (sPanelPreview != nullptr && sPanelPreview->isVisible()) {
    PanelMainResize();
  } else if (preview_ != nullptr) {
    preview_->SetClientSize(CommandLinePreviewWidth, CommandLinePreviewHeight);
  }
  QApplication::processEvents();
}

void TFormMain::StartTimerTimer() {
  StartTimer.stop();
  ApplyCommandLinePreviewSize();
  if (CommandLineOpenProject) {
    CommandLineOpenProject = 0;
    if (!OpenProject(CommandLineOpenProjectFileName) && CommandLineExportVideo) {
      // An export of a project that did not open would export the wrong one.
      std::fprintf(stderr, "glimmerdock: %s: the project did not open; no video exported\n",
                   CommandLineOpenProjectFileName.c_str());
      startUpExitCode_ = 1;
      CommandLineExportVideo = 0;
      QApplication::exit(1);
      return;
    }
  }
  if (CommandLinePreviewWidth > 0 && CommandLinePreviewHeight > 0) {
    ApplyCommandLinePreviewSize();
    QApplication::processEvents();
    QApplication::processEvents();
  }
  if (CommandLineExportVideo && preview_ != nullptr) {
    CommandLineExportVideo = 0;
    for (int i = 0; i < 10; ++i) QApplication::processEvents();
    const bool ok = ExportVideoToFile(CommandLineExportVideoFileName, CommandLineExportVideoCodec);
    startUpExitCode_ = ok ? 0 : 1;
    QApplication::exit(startUpExitCode_);
    return;
  }
  CommandLinePreviewWidth = 0;
  CommandLinePreviewHeight = 0;
  if (TEditorScript* script = TEditorScript::Instance()) script->Begin();
}

void TFormMain::closeEvent(QCloseEvent* event) {
  // The window's close button, Alt+F4 and "E&xit" all come here: a value
  // still being typed is a change the close query must know of.
  if (!closed_) EndEditInProgress();
  if (!closed_ && !FormCloseQuery()) {
    event->ignore();
    return;
  }
  FormClose();
  event->accept();
  // The editor ends with its main window, whatever other top-level windows
  // are still up: Qt's quit on the last closed window also waits for the
  // browser layers' off-screen views and for dialogs that pages opened.
  QCoreApplication::quit();
}

void TFormMain::FormClose() {
  if (closed_) return;
  closed_ = true;
  StopHTTPServer();
  if (Playing != 0) {
    Stop1Click();
    QThread::msleep(50);
  }
  if (!Closing) {
    __atomic_store_n(&Closing, true, __ATOMIC_RELEASE);
    if (playerThread_) playerThread_->ReleaseTick();
    audio_.reset();
  }
  playerThread_.reset();
}

void TFormMain::EndEditInProgress() {
  QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || !isAncestorOf(focus)) return;
  // A shortcut or a menu command leaves the focus where it is, so the box
  // never hears that its edit ended: it is told so the way leaving it tells
  // it. Its own rules apply unchanged (a text it refuses goes back to the
  // value it held) and its page stores what it took.
  const QPointer<QWidget> box(focus);
  focus->clearFocus();
  if (!box.isNull() && box->isVisible() && box->isEnabled() && QApplication::focusWidget() == nullptr)
    box->setFocus(Qt::OtherFocusReason);
}

std::function<void()> TFormMain::EndingEdit(std::function<void()> command) {
  return [this, command = std::move(command)] {
    EndEditInProgress();
    command();
  };
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && watched->isWidgetType()) {
    const auto* w = static_cast<QWidget*>(watched);
    // Only a window that held the keyboard hands it back: one that goes
    // while the user works in another program takes nothing from there.
    if (w != this && w->isWindow() && w->windowHandle() != nullptr &&
        QGuiApplication::focusWindow() == w->windowHandle() && w->parentWidget() != nullptr &&
        w->parentWidget()->window() == this) {
      // Checked once the hide has been handled: a dialog that closes may be
      // followed at once by the next one (the video export's codec choice
      // after its file dialog), which takes the focus itself.
      QTimer::singleShot(0, this, [this] { TakeBackFocus(); });
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TFormMain::TakeBackFocus() {
  if (closed_ || !isVisible() || isMinimized() || QApplication::activeModalWidget() != nullptr) return;
  // Without a window manager nobody hands the keyboard back when a window
  // that had it goes: X gives it to the root window and key presses reach
  // no window of ours (Ctrl+S after an export did nothing). A window that
  // still holds it is left alone.
  const QWidget* active = QApplication::activeWindow();
  if (active != nullptr && active->isVisible()) return;
  activateWindow();
}

void TFormMain::FormDestroy() {
  qApp->removeEventFilter(this);
  DestroyRemoteControl();
  audio_.reset();
  playerThread_.reset();
  VideoExportPreview() = TVideoExportPreview{};
  SetEditorProjectHooks(nullptr);
  delete projectHooks_;
  projectHooks_ = nullptr;
  // The engine's GPU objects and glTF documents go while the preview's
  // context still works: a docked preview is destroyed with the window's
  // children, when its surface may be gone.
  if (preview_ != nullptr) preview_->ReleaseEngineResources();
  // A preview of its own goes with the editor; a docked one is a child.
  if (preview_ != nullptr && preview_->parent() == nullptr) delete preview_;
  preview_ = nullptr;
}

// ---------------------------------------------------------------- services

void TFormMain::RenderPreview() {
  if (preview_ != nullptr && Playing == 0) preview_->RenderIdle();
}

bool TFormMain::MakePreviewContextCurrent() { return preview_ != nullptr && preview_->MakeContextCurrent(); }

void TFormMain::RestorePreviousContext() {
  if (preview_ != nullptr) preview_->RestorePreviousContext();
}

void TFormMain::SetEditedEnvelope(TEnvelope* envelope) {
  editedEnvelope_ = envelope;
  if (EnvelopeForm != nullptr) EnvelopeForm->SetEnvelope(envelope);
}

void TFormMain::SetEditedCameraPath(TCameraPath* path) {
  editedCameraPath_ = path;
  if (CameraPathForm != nullptr) CameraPathForm->SetCameraPath(path);
}

void TFormMain::InvalidateCurveEditors() {
  if (EnvelopeForm != nullptr) EnvelopeForm->InvalidateView();
  if (CameraPathForm != nullptr) CameraPathForm->InvalidateView();
}

void TFormMain::DockCurveEditors(QWidget* envelopeHost, QWidget* cameraPathHost) {
  // The check boxes around the views belong to the page that holds the
  // hosts; they are found there by name and read whenever the editor asks.
  auto checkBoxOf = [](QWidget* host, const char* name) -> std::function<bool()> {
    QWidget* top = host;
    while (top->parentWidget() != nullptr) top = top->parentWidget();
    QPointer<QCheckBox> box = top->findChild<QCheckBox*>(QString::fromUtf8(name));
    if (box.isNull()) return {};
    return [box] { return !box.isNull() && box->isChecked(); };
  };
  auto place = [](QWidget* host, QWidget* form) {
    auto* layout = host->layout() != nullptr ? host->layout() : new QVBoxLayout(host);
    layout->addWidget(form);
  };
  auto repaintOn = [](QWidget* host, const char* name, auto* form) {
    QWidget* top = host;
    while (top->parentWidget() != nullptr) top = top->parentWidget();
    if (QCheckBox* box = top->findChild<QCheckBox*>(QString::fromUtf8(name)))
      QObject::connect(box, &QCheckBox::toggled, form, [form] { form->InvalidateView(); });
  };
  if (envelopeHost != nullptr && EnvelopeForm == nullptr) {
    EnvelopeForm = new TEnvelopeForm(envelopeHost);
    EnvelopeForm->setObjectName(QStringLiteral("EnvelopeForm"));
    EnvelopeForm->View()->setObjectName(QStringLiteral("EnvelopeFormView"));
    place(envelopeHost, EnvelopeForm);
    EnvelopeForm->DumpChecked = checkBoxOf(envelopeHost, "CheckBoxSceneEnvelopeDump");
    EnvelopeForm->RawChecked = checkBoxOf(envelopeHost, "CheckBoxSceneEnvelopeRaw");
    EnvelopeForm->NoNewNodesChecked = checkBoxOf(envelopeHost, "CheckBoxEnvNoNewNodes");
    EnvelopeForm->ScrollChecked = checkBoxOf(envelopeHost, "CheckBoxEnvScroll");
    EnvelopeForm->UpdateChecked = checkBoxOf(envelopeHost, "CheckBoxEnvUpdate");
    repaintOn(envelopeHost, "CheckBoxSceneEnvelopeDump", EnvelopeForm);
    repaintOn(envelopeHost, "CheckBoxSceneEnvelopeRaw", EnvelopeForm);
    EnvelopeForm->SetEnvelope(editedEnvelope_);
  }
  if (cameraPathHost != nullptr && CameraPathForm == nullptr) {
    CameraPathForm = new TCameraPathForm(cameraPathHost);
    CameraPathForm->setObjectName(QStringLiteral("CameraPathForm"));
    CameraPathForm->View()->setObjectName(QStringLiteral("CameraPathFormView"));
    place(cameraPathHost, CameraPathForm);
    CameraPathForm->DumpChecked = checkBoxOf(cameraPathHost, "CheckBoxSceneCameraPathDump");
    CameraPathForm->RawChecked = checkBoxOf(cameraPathHost, "CheckBoxSceneCameraPathRaw");
    CameraPathForm->NoNewNodesChecked = checkBoxOf(cameraPathHost, "CheckBoxCameraNoNewNodes");
    CameraPathForm->ScrollChecked = checkBoxOf(cameraPathHost, "CheckBoxCameraPathScroll");
    CameraPathForm->UpdateChecked = checkBoxOf(cameraPathHost, "CheckBoxCameraPathUpdate");
    repaintOn(cameraPathHost, "CheckBoxSceneCameraPathDump", CameraPathForm);
    repaintOn(cameraPathHost, "CheckBoxSceneCameraPathRaw", CameraPathForm);
    // The timeline exists only after the pages; it is looked up per seek.
    CameraPathForm->SetTimelinePosition = [this](double rows) {
      if (TTrackTimeLine* timeline = Timeline()) timeline->SetPosition(rows);
    };
    CameraPathForm->SetCameraPath(editedCameraPath_);
  }
}

void TFormMain::SetEnvelopeEditorView(int zoom, int tickAlign, int valueAlign) {
  if (EnvelopeForm == nullptr) return;
  auto& core = EnvelopeForm->Editor();
  core.Zoom = zoom;
  core.TickAlign = tickAlign;
  core.ValueAlign = valueAlign;
  EnvelopeForm->InvalidateView();
}

void TFormMain::SetCameraPathEditorView(int zoom, int tickAlign, int channel) {
  if (CameraPathForm == nullptr) return;
  auto& core = CameraPathForm->Editor();
  core.Zoom = zoom;
  core.TickAlign = tickAlign;
  core.Channel = channel;
  CameraPathForm->InvalidateView();
}

void TFormMain::CameraPathEditorUpdatePreview() {
  if (CameraPathForm != nullptr) CameraPathForm->UpdatePreview();
}

void TFormMain::RefreshSteps(const std::vector<TRefreshStep>& steps) {
  for (TRefreshStep step : steps) {
    RefreshOwn(step);
    for (TMainPage* page : pages_) page->Refresh(step);
  }
}

void TFormMain::RefreshAll() {
  // The camera-path editor lets go of its path while the pages refill (a
  // sort or a load may have moved the scenes) and takes the selected
  // scene's path again afterwards.
  if (CameraPathForm != nullptr) CameraPathForm->SetCameraPath(nullptr);
  editedCameraPath_ = nullptr;
  RefreshSteps({TRefreshStep::MusicSettings, TRefreshStep::ProjectProperties, TRefreshStep::FBOList,
                TRefreshStep::FBOSettings, TRefreshStep::SSBOList, TRefreshStep::GLTFSceneList,
                TRefreshStep::ShaderList, TRefreshStep::SceneList, TRefreshStep::SceneSettings,
                TRefreshStep::CameraPathSettings, TRefreshStep::MonoBitmap, TRefreshStep::CurveEditors,
                TRefreshStep::NonReplaceList, TRefreshStep::Timeline});
  if (CameraPathForm != nullptr) {
    CameraPathForm->SetCameraPath(editedCameraPath_);
    CameraPathForm->InvalidateView();
  }
}

void TFormMain::RefreshOwn(TRefreshStep step) {
  switch (step) {
    case TRefreshStep::MusicSettings: UpdateMusicTiming(); break;
    case TRefreshStep::CurveEditors: InvalidateCurveEditors(); break;
    case TRefreshStep::Timeline:
      if (TTrackTimeLine* t = Timeline()) {
        t->Resize();
        t->UpdateButtons();
      }
      if (timelinePanel_ != nullptr) timelinePanel_->View->update();
      break;
    default: break;  // the pages' steps
  }
}

TTrackTimeLine* TFormMain::Timeline() const { return timelinePanel_ != nullptr ? timelinePanel_->View->Timeline() : nullptr; }

QString TFormMain::StatusText(int panel) const {
  const QLabel* label = panel == 0 ? StatusPanel0 : StatusPanel1;
  return label != nullptr ? label->text() : QString();
}

void TFormMain::SetStatus(int panel, const QString& text) {
  QLabel* label = panel == 0 ? StatusPanel0 : StatusPanel1;
  if (label != nullptr && label->text() != text) label->setText(text);
}

void TFormMain::SetProjectFileName(const std::string& name, bool showInStatus) {
  projectFileName_ = name;
  if (httpHandler_) httpHandler_->SetProjectFileName(name);
  if (showInStatus) SetStatus(1, QString::fromStdString(name));
}

std::int32_t TFormMain::LoopStartTick() const { return Project.Mark1Tick; }
std::int32_t TFormMain::LoopEndTick() const { return Project.Mark2Tick; }

void TFormMain::ShowError(const QString& title, const QString& text) {
  std::fprintf(stderr, "glimmerdock: %s\n", text.toUtf8().constData());
  // The failed command has ended: its progress window must not stay up
  // behind (or, staying on top, over) the message.
  if (FormWait != nullptr) FormWait->hide();
  if (TEditorScript* script = TEditorScript::Instance()) {
    script->RecordMessage(text);
    return;
  }
  QMessageBox::critical(this, title, text);
}

bool TFormMain::Confirm(const QString& question) {
  // No is the default: Enter, pressed before the question was read, must
  // not drop the user's work.
  QMessageBox box(QMessageBox::Question, QApplication::applicationName(), question,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::No);
  if (TEditorScript* script = TEditorScript::Instance()) {
    const std::string answer = script->TakeButtonAnswer(question);
    if (answer == "Enter") return TEditorScript::ExecPressingEnter(box) == QMessageBox::Yes;
    return answer != "No";
  }
  return box.exec() != QMessageBox::No;
}

}  // namespace gd
