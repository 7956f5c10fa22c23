/*
 * Draws the profiler graph with OpenGL: initializeGL makes the canvas, paintGL hands it the view's
 * size in device pixels, and the destructor drops it while the context is current.
 */
#include "editor/main/UnitFormMainProfiler.h"

#include <QScreen>

#include "editor/core/ProfilerGraph.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace gd {

TProfilerView::TProfilerView(QWidget* parent) : QOpenGLWidget(parent) {
  QSurfaceFormat f;
  f.setVersion(4, 3);
  f.setProfile(QSurfaceFormat::CoreProfile);
  f.setAlphaBufferSize(8);
  setFormat(f);
}

TProfilerView::~TProfilerView() {
  if (canvas_) {
    makeCurrent();
    canvas_.reset();
    doneCurrent();
  }
}

void TProfilerView::initializeGL() { canvas_ = std::make_unique<TOpenGLCanvas>(); }

void TProfilerView::paintGL() {
  if (!canvas_) return;
  const qreal r = devicePixelRatio();
  const double dpi = screen() != nullptr ? screen()->logicalDotsPerInchY() : 96.0;
  // Scales 16 pixels at 96 dpi with the screen, rounding the dpi first: 144 dpi gives 24.
  const int unit = static_cast<int>(16 * static_cast<long>(dpi + 0.5) / 96);
  PaintProfilerGraph(*canvas_, GLCore.get(), static_cast<int>(width() * r), static_cast<int>(height() * r), unit,
                     SampleCount ? SampleCount() : 256, PageShown && PageShown());
}

}  // namespace gd
