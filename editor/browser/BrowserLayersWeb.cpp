// The preview's browser layers over Qt WebEngine (libglimmerdock-browser.so).
//
// Layers 0 and 1: QWebEngineViews that are never shown on screen
// (Qt::WA_DontShowOnScreen), with a transparent page background, sized to
// the preview's picture (the engine's output rectangle, letterbox bars
// excluded) and blended over exactly that rectangle; their pixels come
// from grab() (premultiplied ARGB32, top row first: BGRA bytes
// in memory), at most 60 times a second and only while the layer is shown
// and its view reported a repaint. Qt gives no dirty rectangles, so each
// capture is a whole frame. The frame goes to the GPU through a pixel buffer
// object, re-uploaded for the two or three frames after a change (the
// object's texture trails its buffers by one upload; while the preview is
// idle those frames are rendered one after another, so the overlay does not
// stay an upload behind the page), and is blended over the rendered frame
// with premultiplied alpha.
// A grab paints the view itself: the repaints it causes are not changes of
// the page. Counting them kept the capture busy without end, and the main
// thread, where WebEngine does its loading too, never got to finish a load.
// Layers 2 and 3: QWebEngineViews as frameless tool windows of the preview
// that follow its place on screen and cover it whole. A child widget cannot
// lie over the preview: the preview is a native window of its own, drawn
// over every non-native sibling, and a native child view gets no GL surface
// from Qt for WebEngine's drawing (the page stays blank). A window of its own
// is set up as any top-level WebEngine view.
#include <epoxy/gl.h>

#include <QDateTime>
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <array>
#include <cstring>
#include <exception>
#include <memory>

#include "editor/controls/BrowserLayers.h"
#include "editor/core/FloatToJavaScriptNumber.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitOpenGLPixelBufferObject.h"
#include "runtime/UnitOpenGLShader.h"

namespace gd {

namespace {

const char kVertexSource[] =
    "#version 430\r\n"
    "out vec2 vTexCoord;\r\n"
    "void main(){\r\n"
    "\tvTexCoord = vec2((gl_VertexID >> 1) * 2.0, 1.0 - ((gl_VertexID & 1) * 2.0));\r\n"
    "\tgl_Position = vec4(((gl_VertexID >> 1) * 4.0) - 1.0, ((gl_VertexID & 1) * 4.0) - 1.0, 0.0, 1.0);\r\n"
    "}";
const char kFragmentSource[] =
    "#version 430\r\n"
    "in vec2 vTexCoord;\r\n"
    "layout(location = 0) out vec4 oColor;\r\n"
    "uniform sampler2D uTexture;\r\n"
    "void main(){\r\n"
    "\toColor = textureLod(uTexture, vTexCoord, 0.0);\r\n"
    "}";

const QString kShowHook =
    QStringLiteral("if(window.glimmerdock && window.glimmerdock.onShow) { window.glimmerdock.onShow(); };");
const QString kHideHook =
    QStringLiteral("if(window.glimmerdock && window.glimmerdock.onHide) { window.glimmerdock.onHide(); };");

// Far beyond any screen (X coordinates are 16-bit), with room for the
// largest picture.
constexpr QPoint kOffScreenPlace(-30000, -30000);

class TLayerPage final : public QWebEnginePage {
 public:
  TLayerPage(TBrowserLayersHost& host, QObject* parent) : QWebEnginePage(parent), host_(host) {}

 protected:
  // An alert that starts with "[" is a command array; every alert is
  // acknowledged without a dialog. Confirm and prompt keep their defaults.
  void javaScriptAlert(const QUrl&, const QString& text) override {
    if (!text.startsWith(QLatin1Char('['))) return;
    try {
      host_.PageCommands(text.toUtf8().toStdString());
    } catch (const std::exception&) {
      // A page's broken JSON (or a document too deep or too large to take)
      // is its own affair: nothing is queued and the editor goes on. No
      // exception may leave a Qt virtual.
    }
  }

 private:
  TBrowserLayersHost& host_;
};

struct TLayer {
  QWebEngineView* View = nullptr;
  bool Shown = false;
  // Off-screen layers only.
  QImage Pixels;  // ARGB32_Premultiplied
  std::int32_t Width = -1, Height = -1;
  std::unique_ptr<TOpenGLPixelBufferObject> Buffer;
  std::int32_t Countdown = 2;
  bool Repainted = false;
  bool Loaded = false;  // the last load ended successfully
};

class TWebBrowserLayers final : public QObject, public TBrowserLayers {
 public:
  explicit TWebBrowserLayers(TBrowserLayersHost& host) : host_(host) {
    QWidget* parent = host_.LayerParent();
    // The last picture the engine drew, until the next frame tells.
    pictureSize_ = GLCore && GLCore->OutputWidth > 0 && GLCore->OutputHeight > 0
                       ? ScaledToWidget(GLCore->OutputWidth, GLCore->OutputHeight)
                       : parent->size();
    for (int i = 0; i < 4; ++i) {
      TLayer& layer = layers_[std::size_t(i)];
      const bool offScreen = i < 2;
      layer.View = new QWebEngineView(offScreen ? nullptr : parent);
      // Helpers of the preview, not windows the editor's life depends on.
      layer.View->setAttribute(Qt::WA_QuitOnClose, false);
      layer.View->setObjectName(QStringLiteral("BrowserLayer%1").arg(i));
      auto* page = new TLayerPage(host_, layer.View);
      layer.View->setPage(page);
      if (offScreen) {
        // WebEngine maps a native window for the view all the same (X calls
        // it viewable): without these it lay at 0,0 over the editor and took
        // its clicks. Transparent for input, never focused, no entry of the
        // window manager, and placed beyond every screen, it can do neither;
        // the page still draws and grab() still reads it.
        layer.View->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                   Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
        layer.View->setAttribute(Qt::WA_ShowWithoutActivating);
        layer.View->move(kOffScreenPlace);
        layer.View->setAttribute(Qt::WA_DontShowOnScreen);
        layer.View->setAttribute(Qt::WA_TranslucentBackground);
        page->setBackgroundColor(Qt::transparent);
        layer.View->resize(pictureSize_);
        layer.View->show();
      } else {
        layer.View->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        layer.View->setAttribute(Qt::WA_ShowWithoutActivating);
        layer.View->hide();
      }
      connect(layer.View, &QWebEngineView::loadStarted, this, [this, i] { layers_[std::size_t(i)].Loaded = false; });
      connect(layer.View, &QWebEngineView::loadFinished, this, [this, i](bool ok) {
        layers_[std::size_t(i)].Loaded = ok;
        LoadEnd(i);
      });
      layer.View->installEventFilter(this);
      layer.View->setUrl(QUrl(QStringLiteral("about:blank")));
    }
    capture_.setInterval(16);
    connect(&capture_, &QTimer::timeout, this, [this] {
      Capture();
      FollowPreview();
    });
    capture_.start();
  }

  ~TWebBrowserLayers() override {
    capture_.stop();
    for (TLayer& layer : layers_) delete layer.View;
  }

  void ShowLayer(std::int32_t index, const std::u16string& url, bool waitForLoadEnd) override {
    if (index == -1) {
      for (TLayer& layer : layers_)
        if (layer.Shown) layer.View->page()->runJavaScript(kHideHook);
      pending_ = -1;
      for (TLayer& layer : layers_) layer.Shown = false;
      PreviewToFront();
      return;
    }
    if (index < 0 || index > 3) return;
    for (int i = 0; i < 4; ++i)
      if (i != index && layers_[std::size_t(i)].Shown) layers_[std::size_t(i)].View->page()->runJavaScript(kHideHook);
    TLayer& layer = layers_[std::size_t(index)];
    pending_ = index;
    if (!url.empty()) layer.View->setUrl(QUrl(QString::fromStdU16String(url)));
    for (int i = 0; i < 4; ++i) layers_[std::size_t(i)].Shown = i == index;
    if (url.empty() || !waitForLoadEnd) {
      if (index < 2) PreviewToFront();
      else WindowToFront(index);
    }
    layer.View->page()->runJavaScript(kShowHook);
    if (index < 2) layer.Repainted = true;
  }

  void LayerGoToURL(std::int32_t index, const std::u16string& url) override {
    if (index < 0 || index > 3 || url.empty()) return;
    layers_[std::size_t(index)].View->setUrl(QUrl(QString::fromStdU16String(url)));
  }

  void AfterRender(double ticks, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) override {
    const QTime now = QTime::currentTime();
    const double day = now.msecsSinceStartOfDay() / 86400000.0;
    const QString frame = QStringLiteral("if(window.glimmerdock && window.glimmerdock.onFrame) { "
                                         "window.glimmerdock.onFrame(%1, %2); };")
                              .arg(QString::fromStdString(FloatToJavaScriptNumber(day)),
                                   QString::fromStdString(FloatToJavaScriptNumber(ticks)));
    for (TLayer& layer : layers_)
      if (layer.Shown) layer.View->page()->runJavaScript(frame);
    FitPictureSize(ScaledToWidget(width, height));
    for (int i = 0; i < 2; ++i) Composite(layers_[std::size_t(i)], x, y, width, height);
  }

  void ReleaseGL() override {
    program_.reset();
    for (TLayer& layer : layers_) layer.Buffer.reset();
  }

  TBrowserLayerState LayerState(std::int32_t index) const override {
    TBrowserLayerState state;
    if (index < 0 || index > 3) return state;
    const TLayer& layer = layers_[std::size_t(index)];
    state.URL = layer.View->url().toString().toStdString();
    state.Title = layer.View->title().toStdString();
    state.Loaded = layer.Loaded;
    state.Shown = layer.Shown;
    state.OnScreen = index >= 2 && layer.View->isVisible();
    return state;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (grabbing_) return false;
    for (int i = 0; i < 2; ++i) {
      if (watched == layers_[std::size_t(i)].View &&
          (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint ||
           event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        layers_[std::size_t(i)].Repainted = true;
        // The page is drawn by a child of the view: watch it too.
        if (event->type() == QEvent::ChildAdded)
          if (auto* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
            child->installEventFilter(this);
      }
      if (watched->parent() == layers_[std::size_t(i)].View &&
          (event->type() == QEvent::UpdateRequest || event->type() == QEvent::Paint))
        layers_[std::size_t(i)].Repainted = true;
    }
    return false;
  }

 private:
  void PreviewToFront() {
    front_ = -1;
    FollowPreview();
    host_.RenderIdleFrame();
  }

  void WindowToFront(int index) {
    front_ = index;
    FollowPreview();
    layers_[std::size_t(index)].View->raise();
  }

  // The windowed layer in front covers the preview where it is now on
  // screen (the main window or a splitter may have moved it) and only while
  // the preview itself is shown.
  void FollowPreview() {
    QWidget* preview = host_.LayerParent();
    const bool previewShown = preview->isVisible() && !preview->window()->isMinimized();
    const QRect area(preview->mapToGlobal(QPoint(0, 0)), preview->size());
    for (int i = 2; i < 4; ++i) {
      QWebEngineView* view = layers_[std::size_t(i)].View;
      if (i == front_ && previewShown) {
        if (view->geometry() != area) view->setGeometry(area);
        if (!view->isVisible()) {
          view->show();
          view->raise();
        }
      } else if (view->isVisible()) {
        view->hide();
      }
    }
  }

  // A picture of width x height device pixels in the preview's widget units.
  QSize ScaledToWidget(std::int32_t width, std::int32_t height) const {
    const qreal ratio = host_.LayerParent()->devicePixelRatioF();
    return QSize(qRound(width / ratio), qRound(height / ratio));
  }

  // The off-screen pages take the picture's size. Not inside the frame: a
  // view's resize runs WebEngine's widget code (which draws with GL
  // contexts of its own) while the preview's context is current and the
  // engine holds the project lock.
  void FitPictureSize(QSize size) {
    if (size == pictureSize_ || size.isEmpty()) return;
    pictureSize_ = size;
    QTimer::singleShot(0, this, [this] {
      for (int i = 0; i < 2; ++i) layers_[std::size_t(i)].View->resize(pictureSize_);
    });
  }

  void LoadEnd(int index) {
    if (index < 2) layers_[std::size_t(index)].Repainted = true;
    if (index != pending_) return;
    for (int i = 0; i < 4; ++i) layers_[std::size_t(i)].Shown = i == index;
    if (index < 2) PreviewToFront();
    else WindowToFront(index);
  }

  // A shown off-screen layer whose view repainted is captured whole.
  void Capture() {
    for (int i = 0; i < 2; ++i) {
      TLayer& layer = layers_[std::size_t(i)];
      if (!layer.Shown || !layer.Repainted) continue;
      layer.Repainted = false;
      grabbing_ = true;
      QImage image = layer.View->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
      grabbing_ = false;
      if (image.isNull()) continue;
      if (image.width() == layer.Width && image.height() == layer.Height && image == layer.Pixels) continue;
      layer.Width = image.width();
      layer.Height = image.height();
      layer.Pixels = std::move(image);
      if (layer.Countdown != 3) layer.Countdown = 2;
      host_.RenderIdleFrame();
    }
  }

  void Composite(TLayer& layer, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    if (layer.Width <= 0 || layer.Height <= 0 || layer.Pixels.isNull()) return;
    if (!layer.Buffer || layer.Buffer->Width != layer.Width || layer.Buffer->Height != layer.Height) {
      layer.Buffer.reset();
      layer.Buffer = std::make_unique<TOpenGLPixelBufferObject>(layer.Width, layer.Height, GL_RGBA, GL_BGRA,
                                                                GL_UNSIGNED_INT_8_8_8_8_REV, 4);
      layer.Countdown = 3;
      if (!layer.Buffer->Created) {
        layer.Buffer.reset();
        return;
      }
    }
    if (layer.Countdown > 0) {
      --layer.Countdown;
      // Rows of the image are packed: bytesPerLine is width x 4 for ARGB32.
      layer.Buffer->Upload(layer.Pixels.constBits());
      // The rest of the countdown, while nothing else renders.
      if (layer.Countdown > 0 && layer.Shown && !followUpPosted_) {
        followUpPosted_ = true;
        QTimer::singleShot(0, this, [this] {
          followUpPosted_ = false;
          host_.RenderIdleFrame();
        });
      }
    }
    if (!layer.Shown) return;
    if (!program_) {
      program_ = std::make_unique<TOpenGLShader>(kVertexSource, kFragmentSource);
      textureLocation_ = glGetUniformLocation(GLuint(program_->ProgramHandle), "uTexture");
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(x, y, width, height);
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, layer.Buffer->Texture);
    glUseProgram(GLuint(program_->ProgramHandle));
    glUniform1i(textureLocation_, 0);
    glBindVertexArray(GLCore ? GLCore->EmptyVertexArray : 0);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  TBrowserLayersHost& host_;
  std::array<TLayer, 4> layers_;
  int pending_ = -1;
  int front_ = -1;  // the windowed layer over the preview, -1 none
  QSize pictureSize_;
  bool grabbing_ = false;
  bool followUpPosted_ = false;
  QTimer capture_;
  std::unique_ptr<TOpenGLShader> program_;
  GLint textureLocation_ = -1;
};

}  // namespace

}  // namespace gd

extern "C" __attribute__((visibility("default"))) gd::TBrowserLayers* GlimmerdockCreateBrowserLayers(
    gd::TBrowserLayersHost* host) {
  if (host == nullptr || host->LayerParent() == nullptr) return nullptr;
  return new gd::TWebBrowserLayers(*host);
}
