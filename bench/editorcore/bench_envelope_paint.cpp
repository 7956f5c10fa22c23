// Milliseconds per paint of the envelope editor with 65535 nodes (every
// interpolation kind, curved segments sampled per column) at zoom 1 and 255,
// 1920x300, on headless EGL (paint, flush, glFinish), against QPainter
// drawing the same picture (background, grid passes, frame, the clipped
// curve anti-aliased, the visible node boxes) into a QImage. The layout and
// curve sampling alone are timed too.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "editor/core/CurveGLPainter.h"
#include "editor/core/EnvelopeEditorCore.h"
#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace {

// Paints one shared 65535-node envelope through the GL canvas and through QPainter, so that main
// can print their time ratios. Every envelope benchmark builds its own core outside the timed loop
// and points it at the shared envelope with Configure, which gives them all the same view. The GL
// route hands the core to PaintEnvelopeEditor, while the QPainter route runs Layout and then draws
// from the core's positions and curve points. main must create the GL context, the canvas and the
// project globals before the benchmarks run, since they use all three without checking.
constexpr int kWidth = 1920, kHeight = 300, kNodes = 65535;

std::unique_ptr<gd::platform::HeadlessGLContext> context;
std::unique_ptr<gd::TOpenGLCanvas> canvas;
gd::ICurveEditorHost host;
gd::TEnvelope envelope;

// Nodes lie 4 ticks apart, so the selected node 25010 is at tick 100040, 40 ticks past ScrollTick.
void Configure(gd::TEnvelopeEditorCore& core, int zoom) {
  core.Target = &envelope;
  core.ViewWidth = kWidth;
  core.ViewHeight = kHeight;
  // PaintWithQPainter takes its grid steps from ZoomInUse, so that is set together with Zoom.
  core.Zoom = core.ZoomInUse = zoom;
  core.ScrollTick = 100000;
  core.SelectedNode = 25010;
}

// Red is in the low byte: 0x403010 gives red 0x10, green 0x30 and blue 0x40.
QColor Q(std::uint32_t bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

// The same picture as the canvas paint, with QPainter.
void PaintWithQPainter(gd::TEnvelopeEditorCore& core, QImage& image) {
  // The node boxes below are read from NodePositions, so the layout has to come first; it also
  // counts towards the QPainter time.
  core.Layout();
  QPainter p(&image);
  p.fillRect(QRectF(0, 0, kWidth, kHeight), Q(0x403010));
  const std::int64_t z = core.ZoomInUse, tpr = gd::Project.TicksPerRow, rpb = gd::Project.RowsPerBeat,
                     bpb = gd::Project.BeatsPerBar;
  // Steps in pixels, finest first, so that coarser lines cover the finer ones they share a column
  // with. With 6 ticks a row, 4 rows a beat and 4 beats a bar, zoom 1 gives 1, 6, 24 and 96.
  const std::pair<std::int64_t, std::uint32_t> passes[] = {
      {z, 0x504020}, {z * tpr, 0x61513B}, {z * rpb * tpr, 0x746047}, {z * rpb * bpb * tpr, 0x897355}};
  const std::int64_t x0 = core.OriginX();
  for (const auto& [step, colour] : passes) {
    // A zero step would divide by zero below and never advance the loop.
    if (step <= 0) continue;
    p.setPen(QPen(Q(colour), 1.0));
    std::int64_t x = x0;
    // Jumps to the first grid line at or right of the left edge instead of walking there: x0 =
    // -100 with step 24 adds 120 and starts at 20.
    if (x < 0) x += (-x + step - 1) / step * step;
    for (; x <= kWidth; x += step) p.drawLine(QPointF(x + 0.5, 10), QPointF(x + 0.5, kHeight - 10));
  }
  p.setPen(QPen(Q(0x917A64), 1.0));
  p.drawLine(QPointF(0, 10.5), QPointF(kWidth, 10.5));
  p.drawLine(QPointF(0, kHeight - 9.5), QPointF(kWidth, kHeight - 9.5));
  std::vector<gd::TdkVector2> points = gd::EnvelopeCurvePoints(core);
  // Stops at the last point left of the view, so the segment entering from the left is kept: for x
  // = -8, -3, 5 it picks -3.
  std::size_t first = 0;
  while (first + 1 < points.size() && points[first + 1].x < 0.0f) ++first;
  // end is exclusive and takes in one point past the right edge, so the leaving segment is drawn
  // too: 1900, 1918, 1925, 1940 stops after 1925. The end == first test keeps points[end - 1] from
  // being read before a point is taken.
  std::size_t end = first;
  while (end < points.size() && (end == first || points[end - 1].x <= kWidth)) ++end;
  QPainterPath path;
  for (std::size_t i = first; i < end; ++i) {
    if (i == first) path.moveTo(points[i].x, points[i].y);
    else path.lineTo(points[i].x, points[i].y);
  }
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(Q(0xF7F3D2), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.setRenderHint(QPainter::Antialiasing, false);
  const float h = static_cast<float>(core.NodeHalfSize);
  for (std::size_t i = 0; i < core.NodePositions.size(); ++i) {
    const gd::TCurvePoint c = core.NodePositions[i];
    // The 4 pixel margin leaves room for the 3 pixel outline of a selected box that only just
    // touches the view.
    if (c.X + h < -4 || c.X - h > kWidth + 4) continue;
    const QRectF box(c.X - h, c.Y - h, 2 * h, 2 * h);
    p.fillRect(box, Q(0x584738));
    const bool selected = static_cast<std::int32_t>(i) == core.SelectedNode;
    p.setPen(QPen(Q(selected ? 0xF7F3D2 : 0xD7CCB9), selected ? 3.0 : 1.0));
    p.drawRect(box);
  }
}

void BM_EnvelopeCanvas(benchmark::State& state) {
  gd::TEnvelopeEditorCore core(host);
  Configure(core, static_cast<int>(state.range(0)));
  gd::TCurvePaintOptions options;
  for (auto _ : state) {
    glViewport(0, 0, kWidth, kHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    canvas->Width = kWidth;
    canvas->Height = kHeight;
    gd::PaintEnvelopeEditor(core, *canvas, options);
    // Waits until GL has finished, so the time covers the drawing and not just the queueing of
    // commands.
    glFinish();
  }
  // Computed after the loop, so this extra curve sampling is not timed.
  state.counters["curve_points"] = static_cast<double>(gd::EnvelopeCurvePoints(core).size());
}
// The argument is the zoom and becomes part of the name, as in BM_EnvelopeCanvas/255, which main
// uses to look up the ratio.
BENCHMARK(BM_EnvelopeCanvas)->Arg(1)->Arg(255)->Unit(benchmark::kMillisecond);

// The GL path's fixed cost on this machine: a clear and an empty batch.
void BM_CanvasEmptyFrame(benchmark::State& state) {
  for (auto _ : state) {
    glViewport(0, 0, kWidth, kHeight);
    glClear(GL_COLOR_BUFFER_BIT);
    canvas->BeginDraw();
    canvas->FillRect(0, 0, kWidth, kHeight, {0.0f, 0.0f, 0.0f, 1.0f});
    canvas->Flush();
    glFinish();
  }
}
BENCHMARK(BM_CanvasEmptyFrame)->Unit(benchmark::kMillisecond);

// Our CPU share: the layout of 65535 nodes and the curve's points.
void BM_EnvelopeLayoutAndCurve(benchmark::State& state) {
  gd::TEnvelopeEditorCore core(host);
  Configure(core, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    core.Layout();
    benchmark::DoNotOptimize(gd::EnvelopeCurvePoints(core).data());
  }
}
BENCHMARK(BM_EnvelopeLayoutAndCurve)->Arg(1)->Arg(255)->Unit(benchmark::kMillisecond);

void BM_EnvelopeQPainter(benchmark::State& state) {
  gd::TEnvelopeEditorCore core(host);
  Configure(core, static_cast<int>(state.range(0)));
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    image.fill(Qt::black);
    PaintWithQPainter(core, image);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_EnvelopeQPainter)->Arg(1)->Arg(255)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  // Has to be set before QGuiApplication is constructed, which picks its platform plugin then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  context = std::make_unique<gd::platform::HeadlessGLContext>(
      gd::platform::HeadlessGLOptions{.pbufferWidth = kWidth, .pbufferHeight = kHeight});
  canvas = std::make_unique<gd::TOpenGLCanvas>();
  gd::ProjectGlobalsInit();
  gd::Project.TicksPerRow = 6;
  gd::Project.RowsPerBeat = 4;
  gd::Project.BeatsPerBar = 4;
  envelope.NodeCount = kNodes;
  envelope.Nodes.resize(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    // Since 37 is odd, the values run through all 256 bytes before repeating, while the last field
    // cycles through 0 to 5. Node 10 gets tick 40, value 370 & 255 = 114 and kind 4.
    envelope.Nodes[static_cast<std::size_t>(i)] = {i * 4, static_cast<std::uint8_t>((i * 37) & 255),
                                                   static_cast<std::uint8_t>(i % 6)};
  }
  envelope.LastEvaluatedTick = 100100;
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_EnvelopeCanvas/1", "BM_EnvelopeQPainter/1");
  reporter.PrintRatio("BM_EnvelopeCanvas/255", "BM_EnvelopeQPainter/255");
  // The canvas goes while its context still exists. Left to static destruction, both would outlive
  // app, which is local to main.
  canvas.reset();
  gd::ProjectGlobalsDone();
  context.reset();
  return 0;
}
