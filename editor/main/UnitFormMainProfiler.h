// The profiler page's OpenGL view.
#pragma once

#include <QOpenGLWidget>
#include <functional>
#include <memory>

namespace gd {

class TOpenGLCanvas;

class TProfilerView : public QOpenGLWidget {
 public:
  explicit TProfilerView(QWidget* parent);
  // Defined where TOpenGLCanvas is complete, as deleting canvas_ requires.
  ~TProfilerView() override;
  // Both callbacks may stay unset: paintGL then takes 256 samples and a page not shown.
  std::function<int()> SampleCount;
  std::function<bool()> PageShown;

 protected:
  void initializeGL() override;
  void paintGL() override;

 private:
  std::unique_ptr<TOpenGLCanvas> canvas_;
};

}  // namespace gd
