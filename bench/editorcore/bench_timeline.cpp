// Milliseconds per frame of the timeline painter: 64 tracks x 2000 captioned
// clips at 1920x400 drawn with the 2D canvas on headless EGL (paint, flush,
// glFinish), against QPainter replaying the same primitives into a QImage;
// plus SetPosition and a repaint per tick, as playback does.
#include <epoxy/gl.h>

#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "editor/core/ControlTrackTimeLine.h"
#include "editor/core/TimelineGLPainter.h"
#include "platform/HeadlessGL.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/UnitOpenGLCanvas.h"

namespace {

// Times one prepared timeline over a large generated project, drawn by the GL canvas or by
// QPainter. TTrackTimeLine paints through the ITimelinePainter interface, so Recorder can stand in
// for a real painter and store the calls as Primitive entries, which Replay then draws into an
// image. The benchmarks share the global timeline and canvas that main sets up. The one that moves
// the position is registered last, so in the default order the others see the position main left.
constexpr int kWidth = 1920, kHeight = 400, kTracks = 64, kClips = 2000;

// Reports the same size as the canvas frame and the QImage, so both routes cover equal areas.
struct Host : gd::ITimelineHost {
  std::int32_t ClientWidth() const override { return kWidth; }
  std::int32_t ClientHeight() const override { return kHeight; }
};

// The primitives of one paint, for the QPainter replay.
struct Primitive {
  enum Kind { kFill, kLine, kText, kXor } kind = kFill;
  // Shared by the kinds: a fill uses two opposite corners, a line its two ends and width, and text
  // only x0, y0 and size.
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0, width = 0, size = 0;
  gd::TTimelineColor colour;
  // Left, top, right, bottom, used by text only; Replay subtracts them to get width and height.
  float clip[4] = {0, 0, 0, 0};
  std::string text;
  bool on = false;
};

// Keeps the calls in the order they were made. Replay depends on it, because later primitives
// cover earlier ones and a kXor entry changes how those after it are drawn.
struct Recorder : gd::ITimelinePainter {
  std::vector<Primitive> list;
  void FillRect(float x0, float y0, float x1, float y1, const gd::TTimelineColor& c) override {
    Primitive p;
    p.kind = Primitive::kFill;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1, p.colour = c;
    list.push_back(std::move(p));
  }
  void DrawLine(float x0, float y0, float x1, float y1, float w, const gd::TTimelineColor& c) override {
    Primitive p;
    p.kind = Primitive::kLine;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1, p.width = w, p.colour = c;
    list.push_back(std::move(p));
  }
  // Stored as four lines, so Replay needs no rectangle kind and one outline adds four to the
  // primitives counter.
  void DrawRect(float x0, float y0, float x1, float y1, float w, const gd::TTimelineColor& c) override {
    DrawLine(x0, y0, x1, y0, w, c);
    DrawLine(x1, y0, x1, y1, w, c);
    DrawLine(x1, y1, x0, y1, w, c);
    DrawLine(x0, y1, x0, y0, w, c);
  }
  void DrawText(std::string_view s, float x, float y, float size, const gd::TTimelineColor& c, float a, float b, float d,
                float e) override {
    Primitive p;
    p.kind = Primitive::kText;
    // Copied into a string, because the record outlives the call and the view's characters may
    // not.
    p.text = std::string(s);
    p.x0 = x, p.y0 = y, p.size = size, p.colour = c;
    p.clip[0] = a, p.clip[1] = b, p.clip[2] = d, p.clip[3] = e;
    list.push_back(std::move(p));
  }
  void SetXor(bool on) override {
    Primitive p;
    p.kind = Primitive::kXor;
    p.on = on;
    list.push_back(std::move(p));
  }
};

QColor ToQ(const gd::TTimelineColor& c) { return QColor::fromRgbF(c.R, c.G, c.B, c.A); }

// One painter serves the whole list, so font, pen and composition mode carry over from one
// primitive to the next.
void Replay(const std::vector<Primitive>& list, QImage& image) {
  QPainter p(&image);
  QFont font(QStringLiteral("DejaVu Sans Mono"));
  for (const Primitive& prim : list) {
    switch (prim.kind) {
      case Primitive::kFill:
        p.fillRect(QRectF(prim.x0, prim.y0, prim.x1 - prim.x0, prim.y1 - prim.y0), ToQ(prim.colour));
        break;
      case Primitive::kLine:
        // Square caps extend each end by half the pen width, which closes the corners of
        // rectangles stored as four lines.
        p.setPen(QPen(ToQ(prim.colour), prim.width, Qt::SolidLine, Qt::SquareCap));
        p.drawLine(QPointF(prim.x0 + 0.5, prim.y0 + 0.5), QPointF(prim.x1 + 0.5, prim.y1 + 0.5));
        break;
      case Primitive::kText:
        // Pixel sizes are whole numbers, so the fraction is dropped: 11.5 becomes 11.
        font.setPixelSize(static_cast<int>(prim.size));
        p.setFont(font);
        p.setPen(ToQ(prim.colour));
        p.setClipRect(QRectF(prim.clip[0], prim.clip[1], prim.clip[2] - prim.clip[0], prim.clip[3] - prim.clip[1]));
        // drawText expects the baseline, so the y is moved down by 0.8 of the size as an
        // approximate ascent: y0 = 100 at size 10 draws at 108.
        p.drawText(QPointF(prim.x0, prim.y0 + prim.size * 0.8),
                   QString::fromLatin1(prim.text.data(), static_cast<int>(prim.text.size())));
        // Without this, the next fill or line would still be cut to this text's rectangle.
        p.setClipping(false);
        break;
      case Primitive::kXor:
        // Stays in force until the next kXor entry, so an entry with on false is what restores
        // normal drawing.
        p.setCompositionMode(prim.on ? QPainter::RasterOp_SourceXorDestination : QPainter::CompositionMode_SourceOver);
        break;
    }
  }
}

std::unique_ptr<gd::platform::HeadlessGLContext> context;
std::unique_ptr<gd::TOpenGLCanvas> canvas;
Host host;
std::unique_ptr<gd::TTrackTimeLine> timeline;

// Replaces the project globals with a fresh set before filling them, and must run before the
// timeline is created and painted.
void BuildProject() {
  using namespace gd;
  ProjectGlobalsDone();
  ProjectGlobalsInit();
  Project.TicksPerRow = 6;
  Project.RowsPerBeat = 4;
  Project.BeatsPerBar = 4;
  Project.RowsPerPattern = 64;
  for (int t = 0; t < kTracks; ++t) {
    auto* track = new TEngineTrack;
    track->Name = "Track " + std::to_string(t);
    // Every third track from track 0 is small, 22 of the 64, so both track heights are painted.
    track->SmallView = t % 3 == 0;
    Project.Tracks->Add(track);
    for (int c = 0; c < kClips; ++c) {
      auto* pattern = new TEnginePattern;
      pattern->Name = "Clip " + std::to_string(c);
      pattern->Duration = 18;
      Project.Patterns->Add(pattern);
      auto* order = new TEnginePatternOrder(track);
      // Clips start 24 ticks apart and last 18, leaving gaps of 6, and neighbouring tracks are
      // shifted by 0, 3, 6 or 9. Clip 5 of track 2 runs from 126 to 144.
      order->Time = c * 24 + (t % 4) * 3;
      order->Duration = 18;
      order->Pattern = pattern;
      track->Orders.Add(order);
    }
  }
  // Called once, after all 64 tracks and 128000 patterns have been added.
  RebuildIDMaps();
}

void BM_TimelineCanvas(benchmark::State& state) {
  for (auto _ : state) {
    gd::PaintTimelineFrame(*timeline, *canvas, kWidth, kHeight);
    glFinish();
  }
}
BENCHMARK(BM_TimelineCanvas)->Unit(benchmark::kMillisecond);

// The timeline's own share: the walk, clipping and primitive building.
void BM_TimelineRecordOnly(benchmark::State& state) {
  for (auto _ : state) {
    // A new recorder each time, so growing the list and copying the captions are part of the
    // measured time.
    Recorder recorder;
    timeline->PaintGL(recorder);
    benchmark::DoNotOptimize(recorder.list.data());
  }
}
BENCHMARK(BM_TimelineRecordOnly)->Unit(benchmark::kMillisecond);

void BM_TimelineQPainterReplay(benchmark::State& state) {
  Recorder recorder;
  // Recorded once before the loop, so only the QPainter drawing is timed and not the timeline's
  // walk.
  timeline->PaintGL(recorder);
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  for (auto _ : state) {
    image.fill(Qt::black);
    Replay(recorder.list, image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["primitives"] = static_cast<double>(recorder.list.size());
}
BENCHMARK(BM_TimelineQPainterReplay)->Unit(benchmark::kMillisecond);

void BM_TimelineSetPositionRepaint(benchmark::State& state) {
  double position = 0.0;
  for (auto _ : state) {
    // The fractional step leaves some repaints within the same whole tick: 0.37, 0.74, then 1.11.
    position += 0.37;
    timeline->SetPosition(position);
    gd::PaintTimelineFrame(*timeline, *canvas, kWidth, kHeight);
    glFinish();
  }
}
BENCHMARK(BM_TimelineSetPositionRepaint)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);  // QPainter's fonts need it
  context = std::make_unique<gd::platform::HeadlessGLContext>(
      gd::platform::HeadlessGLOptions{.pbufferWidth = kWidth, .pbufferHeight = kHeight});
  canvas = std::make_unique<gd::TOpenGLCanvas>();
  BuildProject();
  // Built after the project is filled, and given a global host that outlives it.
  timeline = std::make_unique<gd::TTrackTimeLine>(&host);
  timeline->SetScale(1);
  timeline->SetScroll(3000);
  timeline->SetTime(1700);
  timeline->CurrentTrack = 2;
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_TimelineCanvas", "BM_TimelineQPainterReplay");
  // Canvas and timeline are released before the project globals and the GL context they were used
  // with.
  canvas.reset();
  timeline.reset();
  gd::ProjectGlobalsDone();
  context.reset();
  return 0;
}
