/*
 * Hosts the render engine's preview: a native OpenGL window inside a widget, whose input events
 * steer a free-fly camera. The form installs hooks on GLCore for making the context current,
 * swapping and measuring the window; GL itself starts only when the surface is first exposed under
 * the idle condition. Frames go through RenderFrame, called with a given time or through
 * RenderIdle at the timeline cursor. Key and mouse handlers change the held-key and mouse-look
 * state, which starts or stops a timer that moves Project.Camera. That camera is changed under
 * ProjectLock, and the lock is released before a frame is drawn.
 */
#include <epoxy/gl.h>

#include "editor/controls/UnitFormGL.h"

#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QScreen>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "editor/controls/BrowserLayers.h"
#include "editor/core/EditorGlobals.h"
#include "project/CommandLineOptions.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "runtime/UnitGLCore.h"
#include "project/ProjectServices.h"
#include "runtime/UnitStandalonePlayer.h"

namespace gd {

TFormGL* FormGL = nullptr;

namespace {
// Negative, so no measured window size can equal it.
constexpr std::int32_t kInvalidSize = -322420947;  // 0xECC83F2D: recompute the viewport

// Returns 0 for a key the camera does not use, which callers test for. Letters pass through
// unchanged, because Qt's codes for A to Z are their ASCII capitals; W, for example, is 87.
std::int32_t CameraKeyOf(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Left: return ckLeft;
    case Qt::Key_Right: return ckRight;
    case Qt::Key_Up: return ckUp;
    case Qt::Key_Down: return ckDown;
    case Qt::Key_PageUp: return ckPageUp;
    case Qt::Key_PageDown: return ckPageDown;
    default: return qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z ? qtKey : 0;
  }
}
}  // namespace

// ---------------------------------------------------------------- the surface

TPreviewSurface::TPreviewSurface(TFormGL* form) : form_(form) {
  setSurfaceType(QSurface::OpenGLSurface);
  QSurfaceFormat f;
  f.setVersion(4, 3);
  f.setProfile(QSurfaceFormat::CoreProfile);
  f.setDepthBufferSize(24);
  // Swapping does not wait for the display's vertical sync.
  f.setSwapInterval(0);
  // The format must be set before the native window exists; SurfaceExposed later creates the
  // context from the same request.
  setFormat(f);
}

// Qt also sends this event when the window stops being exposed, hence the test.
void TPreviewSurface::exposeEvent(QExposeEvent*) {
  if (isExposed()) form_->SurfaceExposed();
}
void TPreviewSurface::resizeEvent(QResizeEvent*) { form_->SurfaceResized(); }
void TPreviewSurface::keyPressEvent(QKeyEvent* e) { form_->KeyDown(e->key(), e->isAutoRepeat()); }
void TPreviewSurface::keyReleaseEvent(QKeyEvent* e) { form_->KeyUp(e->key(), e->isAutoRepeat()); }
// The local position serves the camera and the engine's mouse state, the global one places the
// popup menu.
void TPreviewSurface::mousePressEvent(QMouseEvent* e) {
  form_->MouseDown(e->button(), e->position(), e->globalPosition().toPoint());
}
void TPreviewSurface::mouseMoveEvent(QMouseEvent* e) { form_->MouseMove(e->position()); }
void TPreviewSurface::mouseReleaseEvent(QMouseEvent* e) { form_->MouseUp(e->position()); }

// ---------------------------------------------------------------- the form

TFormGL::TFormGL(QWidget* mainWindow, bool free) : QWidget(free ? nullptr : mainWindow), free_(free) {
  FormGL = this;
  setObjectName(QStringLiteral("FormGL"));
  setWindowTitle(QStringLiteral("Preview"));
  if (free) setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
  surface_ = new TPreviewSurface(this);
  // The container takes ownership of the surface, so the form keeps only a plain pointer to it.
  container_ = QWidget::createWindowContainer(surface_, this);
  container_->setFocusPolicy(Qt::StrongFocus);
  container_->setMinimumSize(16, 9);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(container_);

  CreateGLCore();
  GLCore->EditorPresent = true;
  GLCore->ObjectIndex = CommandLineObjectIndex;
  // Fails until SurfaceExposed has created the context. The three hooks capture this form, so the
  // destructor clears them before it frees the engine.
  GLCore->MakeCurrent = [this] { return context_ && context_->makeCurrent(surface_); };
  GLCore->SwapBuffers = [this] {
    if (!context_) return;
    // Read before the swap, since the back buffer's contents are undefined afterwards.
    if (capture_ != nullptr) *capture_ = ReadFramebuffer();
    context_->swapBuffers(surface_);
  };
  GLCore->QueryWindowSize = [this](std::int32_t& w, std::int32_t& h) {
    // Qt sizes are logical while the engine needs device pixels: 640x360 at a ratio of 1.5 becomes
    // 960x540.
    const qreal r = surface_->devicePixelRatio();
    w = static_cast<std::int32_t>(std::lround(surface_->width() * r));
    h = static_cast<std::int32_t>(std::lround(surface_->height() * r));
  };
  GLCore->EditorPlaying = [] { return Playing != 0; };
  GLCore->LastWindowWidth = GLCore->LastWindowHeight = kInvalidSize;
  // The first pair is the pointer position. The second pair is negative while no button is held,
  // so the preview starts as not pressed.
  GLCore->Mouse = {0.0f, 0.0f, -1024.0f, -1024.0f};
  FrameNumber = 0;
  // Both clocks start at the present, so the first interval does not count from zero.
  lastCameraTime_ = lastRingAdvance_ = clock_.GetTime();

  // About 100 steps a second; cameraTick measures the real elapsed time, so a late tick does not
  // slow the movement.
  cameraTimer_.setInterval(10);
  connect(&cameraTimer_, &QTimer::timeout, this, [this] { cameraTick(); });

  popup_ = new QMenu(this);
  QMenu* sizes = popup_->addMenu(QStringLiteral("&Size"));
  const std::pair<const char*, QSize> items[] = {
      {"&320x180", {320, 180}}, {"&640x360", {640, 360}}, {"800x450", {800, 450}}, {"880x495", {880, 495}},
      {"896x504", {896, 504}},  {"905x509", {905, 509}},  {"912x513", {912, 513}}, {"928x522", {928, 522}},
      {"&1280x720", {1280, 720}}, {"&1920x1080", {1920, 1080}}};
  for (const auto& [caption, size] : items) {
    // The size is copied into the lambda because the action fires long after the items array is
    // gone.
    sizes->addAction(QString::fromUtf8(caption), this, [this, s = size] { SetClientSize(s.width(), s.height()); });
  }
  popup_->addAction(QStringLiteral("&Fullscreen"))->setVisible(false);

  // A command-line size wins for both kinds of preview. Without one, a docked preview keeps the
  // size its layout gives it.
  if (CommandLinePreviewWidth > 0 && CommandLinePreviewHeight > 0) {
    SetClientSize(CommandLinePreviewWidth, CommandLinePreviewHeight);
  } else if (free) {
    SetClientSize(640, 360);
  }
  if (CommandLineFullscreen && free) {
    // A monitor that is neither the main window's nor the primary one.
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* chosen = nullptr;
    for (QScreen* s : screens) {
      if (s != QGuiApplication::primaryScreen() && (mainWindow == nullptr || s != mainWindow->screen())) {
        chosen = s;
        break;
      }
    }
    if (chosen == nullptr) {
      // With no spare monitor the flag is cleared, so showEvent treats the preview as an ordinary
      // window.
      CommandLineFullscreen = false;
    } else {
      setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
      QRect r = chosen->geometry();
      // Only the size is replaced; the window keeps the chosen monitor's top left corner.
      if (CommandLinePreviewWidth > 0 && CommandLinePreviewHeight > 0) {
        r.setSize({CommandLinePreviewWidth, CommandLinePreviewHeight});
      }
      setGeometry(r);
    }
  }
}

// Returns without changing anything when the context cannot be made current, so a later call can
// still do the work. On success the context stays current, and the destructor lets go of it.
void TFormGL::ReleaseEngineResources() {
  if (!GLCore || !context_ || !context_->makeCurrent(surface_)) return;
  // Keeps a later expose event from starting GL again, as glReady_ alone would allow once it is
  // false.
  engineReleased_ = true;
  if (layers_) layers_->ReleaseGL();
  if (glReady_) {
    GLCore->FreeBuiltinResources();
    GLCore->ReleaseGPUResources();
    glReady_ = false;
  }
}

// The order matters: GPU objects go while the context works, the hooks are cleared before the
// engine is freed, and layers_ is reset only after ReleaseEngineResources has used it.
TFormGL::~TFormGL() {
  cameraTimer_.stop();
  if (GLCore) {
    ReleaseEngineResources();
    GLCore->MakeCurrent = nullptr;
    GLCore->SwapBuffers = nullptr;
    GLCore->QueryWindowSize = nullptr;
    FreeGLCore();
    SetGLObjectReleaseHooks({});
  }
  if (context_) context_->doneCurrent();
  layers_.reset();  // its windows, before the widget's children go
  if (FormGL == this) FormGL = nullptr;
}

void TFormGL::SetClientSize(int width, int height) {
  if (free_) {
    resize(width, height);
  } else {
    // A docked preview cannot resize itself, so it raises its minimum and the layout makes room.
    // The maximum stays open, so it can still grow beyond the chosen size.
    container_->setMinimumSize(width, height);
    container_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
}

void TFormGL::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A free window returns to 640x360 at each show event unless the command line set a size or
  // fullscreen applies.
  if (!(CommandLinePreviewWidth > 0 && CommandLinePreviewHeight > 0) && !CommandLineFullscreen && free_) {
    SetClientSize(640, 360);
  }
}

void TFormGL::closeEvent(QCloseEvent* event) {
  // The preview lives as long as the editor: closing is refused until the
  // editor quits.
  if (Closing) event->accept();
  else event->ignore();
}

// The cursor's frame is drawn only when nothing else decides the time: during playback or a video
// export an idle frame would show the wrong moment.
bool TFormGL::idleCondition() const {
  return isVisible() && static_cast<bool>(CursorTicks) && Playing == 0 && !VideoExportActive;
}

void TFormGL::RenderIdle() {
  if (idleCondition()) RenderFrame(CursorTicks(), false);
}

// The first exposure under the idle condition starts GL; if playback or an export is running, the
// start waits for a later expose event. The closing RenderIdle draws nothing while GL is not
// ready.
void TFormGL::SurfaceExposed() {
  if (!glReady_ && !engineReleased_ && idleCondition()) {
    if (!context_) {
      context_ = std::make_unique<QOpenGLContext>();
      context_->setFormat(surface_->requestedFormat());
      if (!context_->create()) {
        std::fprintf(stderr, "glimmerdock: the preview's OpenGL 4.3 context could not be created\n");
        context_.reset();
        return;
      }
    }
    if (!context_->makeCurrent(surface_)) return;
    try {
      GLCore->InitializeGL();
      GLCore->CreateBuiltinResources();
      // Set before the project is prepared: an exception from there is printed and the preview
      // still counts as ready, while one from the two calls above leaves this false, so the next
      // exposure tries again.
      glReady_ = true;
      {
        std::lock_guard<std::recursive_mutex> lock(ProjectLock);
        Project.ShaderUpdatePending = true;
      }
      // Resources, shaders and the precalculation pass, as a player does;
      // then the tick rate of the project's tempo.
      PrepareLoadedProject();
      {
        std::lock_guard<std::recursive_mutex> lock(ProjectLock);
        UpdateSamplesPerTick();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "glimmerdock: preview: %s\n", e.what());
    }
    // RenderFrame makes the context current for itself.
    context_->doneCurrent();
  }
  RenderIdle();
}

void TFormGL::SurfaceResized() {
  if (GLCore) GLCore->LastWindowWidth = GLCore->LastWindowHeight = kInvalidSize;
  RenderIdle();
}

// Pair each successful call with RestorePreviousContext. Calls do not nest, because there is one
// saved pair and a second call overwrites it.
bool TFormGL::MakeContextCurrent() {
  if (!glReady_ || !context_ || surface_ == nullptr) return false;
  previousContext_ = QOpenGLContext::currentContext();
  previousSurface_ = previousContext_ != nullptr ? previousContext_->surface() : nullptr;
  return context_->makeCurrent(surface_);
}

void TFormGL::RestorePreviousContext() {
  if (previousContext_ != nullptr && previousSurface_ != nullptr) {
    previousContext_->makeCurrent(previousSurface_);
  } else if (context_) {
    // Nothing was current before, so nothing may stay current now.
    context_->doneCurrent();
  }
  previousContext_ = nullptr;
  previousSurface_ = nullptr;
}

void TFormGL::RenderFrame(double time, bool playing) {
  // Making the context current comes last, so a frame refused for another reason leaves the
  // caller's context alone.
  if (!glReady_ || Closing || !GLCore || surface_->width() <= 0 || surface_->height() <= 0 || !isVisible() ||
      !surface_->isExposed() || !context_ || !context_->makeCurrent(surface_)) {
    return;
  }
  // Stored before Render because the browser layers' after-render hook reads it during that call.
  lastFrameTicks_ = time;
  GLCore->Render(time, playing);
  context_->doneCurrent();
  // The curve editors follow only after the preview's context is released, using the tick the
  // curve was last evaluated at.
  if (GLCore->EditedEnvelope != nullptr) FollowCurve(EnvelopeEditor, GLCore->EditedEnvelope->LastEvaluatedTick);
  if (GLCore->EditedCameraPath != nullptr) FollowCurve(CameraPathEditor, GLCore->EditedCameraPath->LastEvaluatedTick);
  if (Playing != 0) {
    AdvanceProfilerRing(*GLCore, clock_.GetTime(), lastRingAdvance_, clock_.MillisecondInterval());
    if (ProfilerChanged) ProfilerChanged();
  }
}

// The picture is filled by the SwapBuffers hook, which runs inside Render and finds capture_ set.
// The pointer refers to a local, so it must be cleared before returning.
QImage TFormGL::GrabFramebuffer() {
  QImage picture;
  capture_ = &picture;
  RenderFrame(CursorTicks ? CursorTicks() : 0.0, Playing != 0);
  capture_ = nullptr;
  return picture;
}

QImage TFormGL::ReadFramebuffer() const {
  const qreal r = surface_->devicePixelRatio();
  const int w = static_cast<int>(std::lround(surface_->width() * r));
  const int h = static_cast<int>(std::lround(surface_->height() * r));
  if (w <= 0 || h <= 0) return {};
  // Four bytes a pixel, so rows need no padding and match the pack settings below: a width of 640
  // gives 2560 bytes a row.
  QImage picture(w, h, QImage::Format_RGBX8888);
  if (picture.isNull()) return {};
  // The engine's read and pack state comes back as it was.
  GLint readFramebuffer = 0, packBuffer = 0, alignment = 4, rowLength = 0, readBuffer = GL_BACK;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer);
  glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  // The read buffer belongs to the bound framebuffer, so it is queried only after framebuffer 0 is
  // bound.
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glReadBuffer(GL_BACK);
  // With a pack buffer bound, glReadPixels would take the image pointer as an offset into that
  // buffer.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
  // Restored while framebuffer 0 is still bound, as it is that framebuffer's setting.
  glReadBuffer(static_cast<GLenum>(readBuffer));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer));
  glPixelStorei(GL_PACK_ALIGNMENT, alignment);
  glPixelStorei(GL_PACK_ROW_LENGTH, rowLength);
  return picture.mirrored();  // GL's first row is the bottom one
}

void TFormGL::RecompileShaders() {
  if (GLCore) GLCore->UpdateShaders();
}

void TFormGL::RecreateGPUResources() {
  if (GLCore) GLCore->UpdateResources();
}

// ---------------------------------------------------------------- camera

void TFormGL::updateCameraActive() {
  const bool active = mouseLook_ || keys_.Any();
  if (active && !cameraTimer_.isActive()) {
    // Restarting the clock here keeps the first step from covering the whole pause since the
    // camera last moved.
    lastCameraTime_ = clock_.GetTime();
    cameraTimer_.start();
  } else if (!active) {
    cameraTimer_.stop();
  }
}

void TFormGL::cameraTick() {
  const std::int64_t now = clock_.GetTime();
  // Clock counts divided by counts per second give seconds; the absolute value keeps the step
  // positive if the clock runs backwards.
  const double dt = std::fabs(static_cast<double>(now - lastCameraTime_)) / static_cast<double>(clock_.Frequency());
  lastCameraTime_ = now;
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    FreeFlyStep(Project.Camera, keys_, dt, RotationSpeed(), MovementSpeed());
  }
  if (mouseLook_ || keys_.Any()) RenderIdle();
}

void TFormGL::recordKey() {
  if (!CursorTicks || !ShownCameraPath) return;
  const double ticks = CursorTicks();
  // The time is cut to a whole tick, so 47.9 records at 47. Without the editor's hooks the step is
  // 1 and the interpolation 0.
  RecordCameraKey(static_cast<std::int64_t>(std::trunc(ticks)), Project.Camera, ShownCameraPath(),
                  CameraKeyStep ? CameraKeyStep() : 1, CameraKeyInterpolation ? CameraKeyInterpolation() : 0);
}

void TFormGL::KeyDown(int key, bool autoRepeat) {
  // A held space bar records one key: its repeats fall through to CameraKeyOf, which returns 0 for
  // it.
  if (key == Qt::Key_Space && !autoRepeat) {
    recordKey();
  } else if (key == Qt::Key_Backspace) {
    {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      FreeFlyLevel(Project.Camera);
    }
    RenderIdle();
  } else if (const std::int32_t k = CameraKeyOf(key); k != 0) {
    keys_.Set(k, true);
  }
  updateCameraActive();
}

void TFormGL::KeyUp(int key, bool autoRepeat) {
  // Qt can report a held key as repeated releases and presses; acting on those releases would make
  // the movement stutter.
  if (autoRepeat) return;
  if (const std::int32_t k = CameraKeyOf(key); k != 0) keys_.Set(k, false);
  updateCameraActive();
}

void TFormGL::storeMouse(QPointF pos) {
  if (!GLCore) return;
  GLCore->Mouse[0] = static_cast<float>(pos.x());
  // The engine counts y from the bottom: in a surface 360 high, a pointer at 100 is stored as 260.
  GLCore->Mouse[1] = static_cast<float>(surface_->height() - pos.y());
}

void TFormGL::MouseDown(Qt::MouseButton button, QPointF pos, QPoint global) {
  storeMouse(pos);
  mouseDown_ = true;
  if (GLCore) {
    // The sign of this pair tells whether a button is held, so the magnitude is taken first; a
    // position outside the surface may itself be negative.
    GLCore->Mouse[2] = std::fabs(GLCore->Mouse[0]);
    GLCore->Mouse[3] = std::fabs(GLCore->Mouse[1]);
  }
  if (button == Qt::RightButton && mouseLook_) {
    mouseLook_ = false;
  } else if (button == Qt::RightButton) {
    // The menu takes over the mouse, so this press must not count as held.
    mouseDown_ = false;
    popup_->popup(global);  // opening the popup ends mouse-look
  } else {
    mouseLook_ = button == Qt::LeftButton;
    if (mouseLook_) {
      const QPoint centre(surface_->width() / 2, surface_->height() / 2);
      QCursor::setPos(surface_->mapToGlobal(centre));
      // The anchor matches the moved cursor, so the move event caused by setPos turns nothing.
      anchor_ = centre;
    } else {
      anchor_ = pos.toPoint();
    }
    container_->setFocus();
  }
  updateCameraActive();
}

void TFormGL::MouseMove(QPointF pos) {
  storeMouse(pos);
  if (GLCore) {
    const float x = std::fabs(GLCore->Mouse[0]), y = std::fabs(GLCore->Mouse[1]);
    // Adding 1 keeps the value negative at the edge, where plain negation of 0 would lose the
    // sign: 0 gives -1 and 10 gives -11.
    GLCore->Mouse[2] = mouseDown_ ? x : -(x + 1.0f);
    GLCore->Mouse[3] = mouseDown_ ? y : -(y + 1.0f);
  }
  if (mouseLook_) {
    const QPoint c = pos.toPoint();
    if (c != anchor_) {
      {
        std::lock_guard<std::recursive_mutex> lock(ProjectLock);
        FreeFlyMouseLook(Project.Camera, anchor_.x(), anchor_.y(), c.x(), c.y());
      }
      anchor_ = c;
      // Near the edge the cursor jumps back to the centre so that turning can go on without limit.
      // The anchor jumps with it, after the movement so far has been applied.
      if (FreeFlyNearEdge(c.x(), c.y(), surface_->width(), surface_->height())) {
        anchor_ = QPoint(surface_->width() / 2, surface_->height() / 2);
        QCursor::setPos(surface_->mapToGlobal(anchor_));
      }
    }
  }
  updateCameraActive();
}

// The release of any button ends both the press and mouse-look. The frame is drawn last, so it
// sees the released state.
void TFormGL::MouseUp(QPointF pos) {
  storeMouse(pos);
  mouseLook_ = false;
  mouseDown_ = false;
  if (GLCore) {
    GLCore->Mouse[2] = -std::fabs(GLCore->Mouse[0]);
    GLCore->Mouse[3] = -std::fabs(GLCore->Mouse[1]);
  }
  updateCameraActive();
  RenderIdle();
}

}  // namespace gd
