// The pages of the main window's top page control and what they may ask of
// the window.
//
// Each page is a widget class of its own file (UnitFormMain<Page>.cpp) that
// registers a factory with GD_MAIN_PAGE. TFormMain creates the registered
// pages in their order when it is built, gives each the window's services,
// and brings them up to date with Refresh(step) in the orders the project
// commands prescribe. Child widgets carry the component names as their Qt
// object names, so the editor's script face finds them by name.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

namespace gd {

struct TEnvelope;
struct TCameraPath;

// One step of the window-wide refresh. The window runs the steps in the
// order each command prescribes; every page acts on the steps it owns and
// ignores the rest.
enum class TRefreshStep {
  MusicSettings,       // tempo fields and samples per tick
  ProjectProperties,   // properties and HTTP pages
  FBOList,             // refill ListBoxFBOs
  FBOSettings,         // division factor, base size, FBO detail view
  SSBOList,            // refill ListBoxSSBOs
  GLTFSceneList,       // refill ListBoxGLTFScenes
  ShaderList,          // refill ListBoxShaders
  SceneList,           // refill ListBoxScenes
  SceneSettings,       // the selected scene's settings and envelope list
  CameraPathSettings,  // the selected scene's camera path settings
  MonoBitmap,          // the mono bitmap page
  CurveEditors,        // repaint the envelope and camera-path editors
  NonReplaceList,      // MemoNonReplaceList from the project
  Timeline,            // repaint the timeline
};

// What a page may ask of the main window. TFormMain implements it; page
// tests use a small stand-in.
class TMainWindowServices {
 public:
  virtual ~TMainWindowServices() = default;
  // The window as parent for message boxes and dialogs.
  virtual QWidget* DialogParent() = 0;
  // Stop1Click: stops playback when it runs.
  virtual void StopPlayback() = 0;
  // Releases and rebuilds the engine's render state (1 or 3 passes) when it
  // is marked dirty: Project.Changed set under ProjectLock by the edit (the
  // render engine then refreshes every track), or a window command. Stops
  // playback first.
  virtual void ResetRenderState(int passes) = 0;
  // Renders one preview frame at the current position, not playing.
  virtual void RenderPreview() = 0;
  // Runs the given refresh steps, in order, over the window and every page.
  virtual void RefreshSteps(const std::vector<TRefreshStep>& steps) = 0;
  // The whole-window refresh a sort or a load ends with.
  virtual void RefreshAll() = 0;
  // Full path of the current project file; empty for a new project.
  virtual std::string ProjectFileName() const = 0;
  // Makes the preview's GL context current for the caller's scope; false
  // when there is none (then no GL call may be made).
  virtual bool MakePreviewContextCurrent() = 0;
  virtual void RestorePreviousContext() = 0;
  // The embedded curve editors: which envelope / camera path they show
  // (null detaches), and a repaint of both.
  virtual void SetEditedEnvelope(TEnvelope* envelope) = 0;
  virtual void SetEditedCameraPath(TCameraPath* path) = 0;
  virtual void InvalidateCurveEditors() = 0;
  // Hosts for the embedded curve editors on the scenes page: the page gives
  // the window the panels (PanelSceneEnvelopeSub, PanelSceneCameraPathEditorSub)
  // once it is built; the window docks the editors into them.
  virtual void DockCurveEditors(QWidget* envelopeHost, QWidget* cameraPathHost) = 0;
};

// A page of PageControlTop.
class TMainPage : public QWidget {
 public:
  TMainPage(TMainWindowServices& window, QWidget* parent) : QWidget(parent), window_(window) {}
  virtual void Refresh(TRefreshStep step) = 0;

 protected:
  TMainWindowServices& window_;
};

// Marks a page's controls as being filled from the project for a scope (the
// flag's earlier value comes back at its end): the controls' handlers test
// the flag and store nothing meanwhile, so showing a project never edits it.
class TLoadingScope {
 public:
  explicit TLoadingScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
  ~TLoadingScope() { flag_ = was_; }
  TLoadingScope(const TLoadingScope&) = delete;
  TLoadingScope& operator=(const TLoadingScope&) = delete;

 private:
  bool& flag_;
  bool was_;
};

using TMainPageFactory = TMainPage* (*)(TMainWindowServices& window, QWidget* parent);

// Page order in PageControlTop: 10 Shaders, 20 Scenes, 30 FBOs, 40 SSBOs,
// 50 GLTF scenes, 60 Music, 70 Non-replace list, 80 Mono bitmap (hidden),
// 90 Camera, 100 Profiler, 110 Properties, 120 HTTP server.
struct TMainPageInfo {
  int order;              // position in PageControlTop
  const char* objectName; // the tab sheet's component name
  const char* caption;    // the tab's caption
  TMainPageFactory create;
};

bool RegisterMainPage(const TMainPageInfo& page);
// Sorted by order.
std::vector<TMainPageInfo> MainPages();

}  // namespace gd

#define GD_MAIN_PAGE_CONCAT2(a, b) a##b
#define GD_MAIN_PAGE_CONCAT(a, b) GD_MAIN_PAGE_CONCAT2(a, b)
#define GD_MAIN_PAGE(order, objectName, caption, factory)                \
  static const bool GD_MAIN_PAGE_CONCAT(gd_main_page_registered_, __LINE__) = \
      ::gd::RegisterMainPage({order, objectName, caption, factory})
