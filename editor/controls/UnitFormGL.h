// The preview: a QWindow with its own OpenGL 4.3 context inside a widget
// container, so that framebuffer 0 is the window's and the render engine
// swaps as it does in the player. Docked into the main window or, with
// "fullscreen"/"multiwindow", a window of its own titled "Preview".
#pragma once

#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/Velmar.h"
#include "editor/core/FreeFlyCamera.h"
#include "editor/core/PreviewCore.h"

class QImage;
class QOpenGLContext;
class QSurface;
class QMenu;

namespace gd {

class TFormGL;
class TBrowserLayers;
class TBrowserLayersHost;

class TPreviewSurface : public QWindow {
 public:
  explicit TPreviewSurface(TFormGL* form);

 protected:
  void exposeEvent(QExposeEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  TFormGL* form_;
};

class TFormGL : public QWidget {
 public:
  // free: a window of its own; otherwise the caller docks the widget.
  TFormGL(QWidget* mainWindow, bool free);
  ~TFormGL() override;
  // Frees what the engine made on the GPU (and the glTF documents it holds
  // in memory) while this window's context can still be made current; the
  // editor calls it before its windows go. Later calls do nothing.
  void ReleaseEngineResources();

  // One frame at a music time (ticks); silently nothing until the first
  // paint initialised GL, while hidden or without a current context.
  void RenderFrame(double time, bool playing);
  // The frame at the timeline cursor under the idle condition.
  void RenderIdle();
  void RecompileShaders();
  void RecreateGPUResources();
  void SetClientSize(int width, int height);
  // Renders the frame at the timeline cursor and returns it as read back
  // from the window's framebuffer before the swap (null when nothing was
  // rendered: no GL yet, hidden, no context).
  QImage GrabFramebuffer();

  // Wiring to the rest of the editor (empty: not there yet).
  std::function<double()> CursorTicks;             // ticks per row x the timeline cursor
  std::function<TCameraPath*()> ShownCameraPath;   // the camera-path editor's path
  std::function<std::int32_t()> CameraKeyStep;     // its key step
  std::function<std::uint8_t()> CameraKeyInterpolation;
  std::function<double()> RotationSpeed = [] { return 1.0; };
  std::function<double()> MovementSpeed = [] { return 5.0; };
  std::function<void()> ProfilerChanged;           // the main window's profiler view
  std::function<void(std::string_view)> PageCommands;  // a browser page's command array
  ICurveFollower* EnvelopeEditor = nullptr;
  ICurveFollower* CameraPathEditor = nullptr;

  // Surface events.
  void SurfaceExposed();
  void SurfaceResized();
  void KeyDown(int key, bool autoRepeat);
  void KeyUp(int key, bool autoRepeat);
  void MouseDown(Qt::MouseButton button, QPointF pos, QPoint global);
  void MouseMove(QPointF pos);
  void MouseUp(QPointF pos);

  // Makes the preview's context current, remembering the context and surface
  // that were current before (for work outside RenderFrame, such as reading
  // frames back); false without a window or context.
  bool MakeContextCurrent();
  void RestorePreviousContext();

  // Browser layers (BrowserLayers.h): created once, when the module and
  // Qt WebEngine are there; false otherwise (a later call tries again).
  bool CreateBrowserLayers();
  void ShowLayer(std::int32_t layer, const std::u16string& url, bool waitForLoadEnd);
  void LayerGoToURL(std::int32_t layer, const std::u16string& url);
  bool BrowserLayersCreated() const { return layers_ != nullptr; }
  const TBrowserLayers* BrowserLayers() const { return layers_.get(); }

  bool GLReady() const { return glReady_; }
  TPreviewSurface* Surface() const { return surface_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  bool idleCondition() const;
  // Framebuffer 0's back buffer, top row first; the context is current.
  QImage ReadFramebuffer() const;
  void updateCameraActive();
  void cameraTick();
  void recordKey();
  void storeMouse(QPointF pos);

  TPreviewSurface* surface_ = nullptr;
  QWidget* container_ = nullptr;
  std::unique_ptr<QOpenGLContext> context_;
  QMenu* popup_ = nullptr;
  QTimer cameraTimer_;
  TVelmarHighResolutionTimer clock_;
  std::int64_t lastCameraTime_ = 0;
  std::int64_t lastRingAdvance_ = 0;
  TFreeFlyKeys keys_;
  bool mouseDown_ = false;
  bool mouseLook_ = false;
  QPoint anchor_;
  bool glReady_ = false;
  bool engineReleased_ = false;  // the engine let go of the GPU; no new start
  bool free_ = false;
  QOpenGLContext* previousContext_ = nullptr;
  QSurface* previousSurface_ = nullptr;
  QImage* capture_ = nullptr;  // set by GrabFramebuffer for the next swap
  std::unique_ptr<TBrowserLayersHost> layerHost_;
  std::unique_ptr<TBrowserLayers> layers_;
  std::function<void()> previousAfterRender_;
  double lastFrameTicks_ = 0.0;
};

// The one preview; null before the editor created it.
extern TFormGL* FormGL;

}  // namespace gd
