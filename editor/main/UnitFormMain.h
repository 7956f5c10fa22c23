// The editor's main window: the pages of PageControlTop (each registered
// with GD_MAIN_PAGE, reaching the window through TMainWindowServices), the
// timeline panel below them, the docked preview, the transport with its
// ticking thread and audio output, and the project commands of the File
// menu. Child widgets carry their component names as Qt object names.
//
// Sources: UnitFormMain.cpp (life cycle, start chain, services, refresh),
// UnitFormMainTransport.cpp (play, stop, render tick, music timing),
// UnitFormMainFile.cpp (New, Open, Save, Save As, combine, music, close
// query), UnitFormMainSettings.cpp (the window's own pages, preview sizes,
// UI visible, Reset audio, Calculator), UnitFormMainTimeline.cpp (the
// timeline panel and its strip), UnitFormMainExport.cpp (the exports).
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editor/main/MainWindowPageExtras.h"
#include "editor/main/MainWindowPages.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QScrollBar;
class QSplitter;
class QTabWidget;
class QToolButton;
class QPushButton;

namespace gd {

class TCameraPathForm;
class TEnvelopeForm;
class TFormGL;
class TOutputAudio;
class TPlayerThread;
class TTimelinePanel;
class TTimelineProjectHooks;
class TTrackTimeLine;
class TFormRemappedIDs;
class THTTPObjectQueueItem;
class THTTPRequestHandler;
class TRemoteCommandQueue;
class TTCPHTTPServerThread;

class TFormMain : public QMainWindow, public TMainWindowServices, public TMainWindowPageExtras {
  Q_OBJECT

 public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;

  // ---------------------------------------------------------------- services
  QWidget* DialogParent() override { return this; }
  void StopPlayback() override { Stop1Click(); }
  void ResetRenderState(int passes) override;
  void RenderPreview() override;
  void RefreshSteps(const std::vector<TRefreshStep>& steps) override;
  void RefreshAll() override;
  std::string ProjectFileName() const override { return projectFileName_; }
  bool MakePreviewContextCurrent() override;
  void RestorePreviousContext() override;
  void SetEditedEnvelope(TEnvelope* envelope) override;
  void SetEditedCameraPath(TCameraPath* path) override;
  void InvalidateCurveEditors() override;
  void DockCurveEditors(QWidget* envelopeHost, QWidget* cameraPathHost) override;
  // What the shaders, scenes and glTF pages ask beyond the services.
  void RenderF11() override { RenderF111Click(); }
  void RecreateGPUResourcesInContext() override { RecreateGPUResourcesWithContext(); }
  void SetEnvelopeEditorView(int zoom, int tickAlign, int valueAlign) override;
  void SetCameraPathEditorView(int zoom, int tickAlign, int channel) override;
  void CameraPathEditorUpdatePreview() override;

  // ---------------------------------------------------------------- life cycle
  // Shows the window (FormShow runs on the first show) and arms the start
  // chain; the command-line actions run at its end.
  void StartUp();
  // Set when a command-line action failed: the process exit code.
  int StartUpExitCode() const { return startUpExitCode_; }

  // ---------------------------------------------------------------- transport
  void Play1Click();
  void Playat1Click();
  void Stop1Click();
  void PlayPause1Click();
  void RenderF111Click();
  void RenderTick();
  void UpdateMusicTiming();
  TOutputAudio* Audio() const { return audio_.get(); }
  void ResetAudio();  // MenuItemResetAudioClick

  // ---------------------------------------------------------------- project commands
  void New1Click();
  void Open1Click();
  // Opens a project file; false (with the message shown) when it failed.
  bool OpenProject(const std::string& fileName);
  void Save1Click();
  void SaveAs1Click();
  void Openandcombine1Click();
  void Openmusictrack1Click();
  void About1Click();
  bool FormCloseQuery();
  // Ends the edit in progress in the window as the focus leaving its box
  // would (a spin box or line edit takes or refuses its text and its page
  // stores it), then gives the box the focus back. Every command that
  // saves, exports, closes, opens or replaces the project runs it first, so
  // the project it reads is what the boxes show.
  void EndEditInProgress();

  // File menu: the exports (UnitFormMainExport.cpp).
  void ExportAsAVIVideo1Click();
  void ExportEXE1Click();
  void Export1Click();  // export as C source code
  // The command line's "exportvideo": the file is written beside the target
  // and renamed when complete; false on failure (no file left).
  bool ExportVideoToFile(const std::string& target, std::int32_t codec);

  // ---------------------------------------------------------------- remote control
  // (UnitFormMainRemote.cpp) Starts the server on the project's host and
  // port; false with the reason in message (true: "Listening on H:P").
  bool StartHTTPServer(std::string& message);
  void StopHTTPServer();
  // The bound port of the running server, -1 when none runs.
  std::int32_t HTTPServerPort() const;
  // Queues a JSON command array from any thread (200 or 500); a syntax
  // error throws ETarvoJSONSyntaxError.
  int ProcessJSONCommands(std::string_view json);
  // Carries out every queued command (main thread).
  void ProcessHTTPObjectQueue();

  // ---------------------------------------------------------------- views
  void SetPreviewHeight(int height);  // the "&Preview size" items
  void PanelMainResize();
  void SetUIVisible(bool visible);

  // What the script face and the tests read.
  TTrackTimeLine* Timeline() const;
  QTabWidget* PageControl() const { return pageControl_; }
  const std::vector<TMainPage*>& Pages() const { return pages_; }
  // The page on the selected tab (each tab holds its page in a scroll area).
  QWidget* CurrentPage() const;
  QString StatusText(int panel) const;
  std::int64_t PlayOffsetTicks() const { return playOffsetTicks_; }
  std::int32_t LoopStartTick() const;
  std::int32_t LoopEndTick() const;
  bool RenderStateDirty() const { return renderStateDirty_; }
  // Marks the render state for the next ResetRenderState.
  void SetRenderStateDirty() { renderStateDirty_ = true; }
  // Shows an error in a message box; the script face records the text.
  void ShowError(const QString& title, const QString& text);
  // "Sure to ...?" with Yes and No; true for anything but No.
  bool Confirm(const QString& question);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormClose();
  void FormDestroy();
  void TimerStartTimer();
  void StartTimerTimer();
  void ApplyCommandLinePreviewSize();
  void CreateMenus();
  void CreateExportMenu(QMenu* file);
  void CreateOwnPages();
  void CreatePages();
  void SetUpPreviewAndTimeline();
  void CreateTimelineStrip(QWidget* parent);
  void ConnectTimelineStrip();
  void RefreshOwn(TRefreshStep step);
  void PageRefreshAfterLoad(bool combine);
  void RenderAfterLoad();
  bool WriteProject(const std::string& fileName);
  void SetProjectFileName(const std::string& name, bool showInStatus = true);
  void SetStatus(int panel, const QString& text);
  // False when the preview has no context to make current.
  bool RecreateGPUResourcesWithContext();
  // The shaders page's Recompile actions into the menu bar.
  void AddPageMenuItems();
  void FinishGPU();
  void BlackScan();
  void GoToTime();
  void ShowRemappedIDs();
  void StorePlayingStopped();
  // A command's handler that ends the edit in progress first.
  std::function<void()> EndingEdit(std::function<void()> command);
  // After a window of ours (a dialog, the progress window) went away with
  // the focus: the main window takes it back.
  void TakeBackFocus();
  void CreateRemoteControl();
  void DestroyRemoteControl();
  void CarryOutRemoteCommand(const THTTPObjectQueueItem& item);
  void InvalidateTimeline();
  std::string AskOpenFileName(const QString& title, const QString& filter);
  // A save dialog that adds `suffix` (without its dot) to a name typed
  // without one before it asks about replacing an existing file.
  std::string AskSaveFileName(const QString& title, const QString& filter, const QString& suffix,
                              const QString& folder = {});
  // The export commands' save dialogs start in the project's folder.
  QString ExportStartFolder() const;
  // An export's message on success, with the shader check's warnings.
  void ShowExportOutcome(const QString& title, QString text, const std::vector<std::string>& warnings);

 public:
  // ---------------------------------------------------------------- components
  QTabWidget* pageControl_ = nullptr;  // PageControlTop
  QWidget* PanelMain = nullptr;
  QSplitter* PanelTop = nullptr;       // pages | preview
  QWidget* sPanelPreview = nullptr;
  QWidget* PanelTimelineMaster = nullptr;
  QSplitter* MainSplitter = nullptr;   // top | timeline
  QLabel* StatusPanel0 = nullptr;      // the play time
  QLabel* StatusPanel1 = nullptr;      // the project file name
  QMenu* MenuPreviewSize = nullptr;
  QAction* MenuItemUIVisibility = nullptr;
  QAction* CalculatorAction = nullptr;
  // The timeline strip (PanelTop1).
  QComboBox* ComboBoxTimeLineAlign = nullptr;
  QCheckBox* CheckBoxLoop = nullptr;
  QCheckBox* CheckBoxTimeLineVisible = nullptr;
  QDoubleSpinBox* FloatSpinEditGoToTime = nullptr;
  QToolButton* ButtonBlackScan = nullptr;
  // The window's own settings pages (UnitFormMainSettings.cpp).
  QCheckBox* CheckBoxSoundActive = nullptr;
  QDoubleSpinBox* sDecimalSpinEditCameraMovementSpeed = nullptr;
  QDoubleSpinBox* sDecimalSpinEditCameraRotationSpeed = nullptr;
  QScrollBar* ScrollBarProfiler = nullptr;
  QWidget* OpenGLControlProfiler = nullptr;
  QWidget* TabSheetProfiler = nullptr;
  // The embedded curve editors, docked into the scenes page's hosts.
  TEnvelopeForm* EnvelopeForm = nullptr;
  TCameraPathForm* CameraPathForm = nullptr;

 private:
  std::vector<TMainPage*> pages_;
  TTimelinePanel* timelinePanel_ = nullptr;
  TTimelineProjectHooks* projectHooks_ = nullptr;
  TFormGL* preview_ = nullptr;
  TFormRemappedIDs* remappedIDs_ = nullptr;
  std::unique_ptr<TOutputAudio> audio_;
  std::unique_ptr<TPlayerThread> playerThread_;
  std::string projectFileName_;
  std::int64_t playOffsetTicks_ = 0;
  std::int64_t lastShownSecond_ = -1;
  bool renderStateDirty_ = false;
  bool shown_ = false;
  bool closed_ = false;
  bool blackScanRunning_ = false;
  bool blackScanAbort_ = false;
  int startUpExitCode_ = 0;
  QTimer TimerStart;
  QTimer StartTimer;
  QTimer TimerHTTPObjectQueue;
  std::unique_ptr<TRemoteCommandQueue> httpQueue_;
  std::unique_ptr<THTTPRequestHandler> httpHandler_;
  std::unique_ptr<TTCPHTTPServerThread> httpServer_;
  TEnvelope* editedEnvelope_ = nullptr;
  TCameraPath* editedCameraPath_ = nullptr;
};

// The one main window; null in the player and before the editor starts.
extern TFormMain* FormMain;
// Sound output on (-1) or silenced (0); the profiler page shown (-1).
extern std::atomic<std::int32_t> SoundActive;
extern std::atomic<std::int32_t> ProfilerVisible;

}  // namespace gd
