// The curve editors' paint. See CurveGLPainter.h.
#include "editor/core/CurveGLPainter.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "project/EnvelopeEvaluation.h"

namespace gd {
namespace {

// 0x00BBGGRR, red in the low byte.
TdkVector4 Colour(std::uint32_t bgr) {
  return {static_cast<float>(bgr & 0xFF) / 255.0f, static_cast<float>((bgr >> 8) & 0xFF) / 255.0f,
          static_cast<float>((bgr >> 16) & 0xFF) / 255.0f, 1.0f};
}

// A polyline in pieces the canvas batch always holds (its tessellation makes
// several vertices per point); pieces share their end points.
void DrawLongPolyline(TOpenGLCanvas& canvas, const std::vector<TdkVector2>& points, float width,
                      const TdkVector4& colour) {
  constexpr std::size_t kPiece = 2048;
  if (points.size() == 1) {
    canvas.DrawPolyline(points.data(), 1, width, colour);
    return;
  }
  for (std::size_t start = 0; start + 1 < points.size(); start += kPiece) {
    const std::size_t n = std::min(kPiece + 1, points.size() - start);
    canvas.DrawPolyline(points.data() + start, static_cast<std::int32_t>(n), width, colour);
  }
}

// Keeps the part of a polyline (left to right) that can reach the screen:
// from the last point left of it to the first point right of it.
std::vector<TdkVector2> ClipPolyline(std::vector<TdkVector2> points, float width) {
  std::size_t first = 0;
  while (first + 1 < points.size() && points[first + 1].x < 0.0f) ++first;
  std::size_t end = first;
  while (end < points.size() && (end == first || points[end - 1].x <= width)) ++end;
  return std::vector<TdkVector2>(points.begin() + static_cast<std::ptrdiff_t>(first),
                                 points.begin() + static_cast<std::ptrdiff_t>(end));
}

template <typename T, typename CurveFn, typename DumpFn>
void PaintCurveEditor(TCurveEditorCore<T>& core, TOpenGLCanvas& canvas, const TCurvePaintOptions& o, double playTick,
                      CurveFn&& curvePoints, DumpFn&& dumpText) {
  canvas.BeginDraw();
  if (core.Target == nullptr) return;
  core.Layout();  // ZoomInUse := Zoom and the node positions
  const float w = canvas.Width, h = canvas.Height;
  const std::int64_t vh = core.ViewHeight;
  canvas.FillRect(0, 0, w, h, Colour(0x403010));

  // Grid: four passes, later ones over earlier ones.
  const std::int64_t tpr = std::max<std::int64_t>(o.TicksPerRow >= 0 ? o.TicksPerRow : Project.TicksPerRow, 0);
  const std::int64_t rpb = o.RowsPerBeat >= 0 ? o.RowsPerBeat : Project.RowsPerBeat;
  const std::int64_t bpb = o.BeatsPerBar >= 0 ? o.BeatsPerBar : Project.BeatsPerBar;
  const std::int64_t z = core.ZoomInUse;
  const std::int64_t rowTicks = tpr == 0 ? 1 : tpr;
  const std::pair<std::int64_t, std::uint32_t> passes[] = {
      {z, 0x504020}, {z * rowTicks, 0x61513B}, {z * rpb * rowTicks, 0x746047}, {z * rpb * bpb * rowTicks, 0x897355}};
  const std::int64_t x0 = core.OriginX();
  for (const auto& [step, colour] : passes) {
    if (step <= 0) continue;  // a zero step would never advance
    std::int64_t x = x0;
    if (x < 0) x += (-x + step - 1) / step * step;  // the first visible line
    for (; x <= w; x += step) {
      canvas.DrawLine(static_cast<float>(x), 10.0f, static_cast<float>(x), static_cast<float>(vh - 10), 1.0f,
                      Colour(colour));
    }
  }
  // Frame.
  const TdkVector4 frame = Colour(0x917A64);
  canvas.DrawLine(0, 10, static_cast<float>(core.ViewWidth), 10, 1.0f, frame);
  canvas.DrawLine(0, static_cast<float>(vh - 10), static_cast<float>(core.ViewWidth), static_cast<float>(vh - 10),
                  1.0f, frame);
  canvas.DrawLine(static_cast<float>(x0), 10, static_cast<float>(x0), static_cast<float>(vh - 10), 1.0f, frame);
  // Play line.
  if (playTick >= 0.0) {
    const float px = static_cast<float>(std::nearbyint(static_cast<double>(z) * playTick + static_cast<double>(x0)));
    canvas.DrawLine(px, 10, px, static_cast<float>(vh - 10), 1.0f, Colour(0x2480DB));
  }
  const std::int32_t count = static_cast<std::int32_t>(core.NodePositions.size());
  // Marked range.
  if (0 <= core.MarkStart && core.MarkStart <= core.MarkEnd && core.MarkEnd < count) {
    const float a = static_cast<float>(core.NodePositions[static_cast<std::size_t>(core.MarkStart)].X);
    const float b = static_cast<float>(core.NodePositions[static_cast<std::size_t>(core.MarkEnd)].X);
    canvas.DrawLine(a, 5, b, 5, 2.0f, Colour(0xD2F3F7));
    canvas.DrawLine(a, static_cast<float>(vh - 5), b, static_cast<float>(vh - 5), 2.0f, Colour(0xD2F3F7));
  }
  // Curve.
  const std::vector<TdkVector2> points = ClipPolyline(curvePoints(), static_cast<float>(core.ViewWidth));
  if (!points.empty()) DrawLongPolyline(canvas, points, 1.5f, Colour(0xF7F3D2));
  // Dump texts, then boxes.
  const float half = static_cast<float>(core.NodeHalfSize);
  if (o.Dump) {
    const float size = static_cast<float>(o.TextSize);
    for (std::int32_t i = 0; i < count; ++i) {
      const TCurvePoint p = core.NodePositions[static_cast<std::size_t>(i)];
      if (p.X < -1000 || p.X > core.ViewWidth + 1000) continue;  // far off screen: nothing to see
      const auto& node = core.NodeRef(i);
      const std::string texts[3] = {dumpText(node), "X:" + std::to_string(node.Tick),
                                    "Y:" + std::to_string(T::Field(node, core.Channel))};
      const float th[3] = {TOpenGLCanvas::TextHeight(texts[0], size), TOpenGLCanvas::TextHeight(texts[1], size), 0};
      const float ys[3] = {p.Y - (half + 2 * th[0]), p.Y - (half + th[1]), p.Y + half};
      for (int k = 0; k < 3; ++k) {
        const float tw = TOpenGLCanvas::TextWidth(texts[k], size);
        canvas.DrawText(texts[k], static_cast<float>(p.X) - tw / 2, ys[k], size, Colour(0xF7F3D2));
      }
    }
  }
  if (!o.Raw) {
    for (std::int32_t i = 0; i < count; ++i) {
      const TCurvePoint p = core.NodePositions[static_cast<std::size_t>(i)];
      if (p.X + half < -4 || p.X - half > w + 4) continue;  // off screen
      const float x = static_cast<float>(p.X), y = static_cast<float>(p.Y);
      canvas.FillRect(x - half, y - half, x + half, y + half, Colour(0x584738));
      if (i == core.SelectedNode) {
        canvas.DrawRect(x - half, y - half, x + half, y + half, 3.0f, Colour(0xF7F3D2));
      } else {
        canvas.DrawRect(x - half, y - half, x + half, y + half, 1.0f, Colour(0xD7CCB9));
      }
    }
  }
  canvas.Flush();
}

}  // namespace

namespace {
// EvaluateEnvelope for the painter's columns. The evaluation finds its
// segment by walking the nodes from the first, so a column near the end of a
// long envelope would cost a walk over all of them. On sorted nodes (the
// editor keeps them so) the segment end it finds is the first of nodes
// 0 .. n-2 with a tick at or after x, which a binary search finds too; the
// evaluation then runs on the four nodes around that end (its whole reach),
// so the value is the same. Unsorted nodes (a damaged file) take the walk.
class TColumnEvaluator {
 public:
  TColumnEvaluator(const TEnvelope* envelope, std::int32_t count) : envelope_(envelope), count_(count) {
    const auto& nodes = envelope->Nodes;
    sorted_ = std::is_sorted(nodes.begin(), nodes.begin() + count,
                             [](const TEnvelopeNode& a, const TEnvelopeNode& b) { return a.Tick < b.Tick; });
    window_.NegValue = envelope->NegValue;
    window_.PosValue = envelope->PosValue;
  }
  double operator()(double x) {
    if (!sorted_ || count_ < 5) return EvaluateEnvelope(envelope_, x);
    const auto& nodes = envelope_->Nodes;
    const auto last = nodes.begin() + (count_ - 1);
    const std::int32_t e = static_cast<std::int32_t>(
        std::lower_bound(nodes.begin(), last, x,
                         [](const TEnvelopeNode& n, double v) { return static_cast<double>(n.Tick) < v; }) -
        nodes.begin());
    const std::int32_t lo = std::max(e - 2, 0), hi = std::min(e + 2, count_);
    window_.Nodes.assign(nodes.begin() + lo, nodes.begin() + hi);
    window_.NodeCount = hi - lo;
    return EvaluateEnvelope(&window_, x);
  }

 private:
  const TEnvelope* envelope_;
  std::int32_t count_;
  bool sorted_ = false;
  TEnvelope window_;
};
}  // namespace

double EnvelopeColumnValue(const TEnvelope& envelope, double tick) {
  const std::int32_t count =
      static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(std::max(envelope.NodeCount, 0)),
                                                      envelope.Nodes.size()));
  if (count == 0) return EvaluateEnvelope(&envelope, tick);
  return TColumnEvaluator(&envelope, count)(tick);
}

std::vector<TdkVector2> EnvelopeCurvePoints(const TEnvelopeEditorCore& core) {
  std::vector<TdkVector2> points;
  const std::int32_t count = static_cast<std::int32_t>(core.NodePositions.size());
  std::optional<TColumnEvaluator> evaluate;
  if (count > 0) evaluate.emplace(core.Target, count);
  const double vh20 = static_cast<double>(core.ViewHeight) - 20.0;
  float px = 0, py = 0;
  const auto add = [&](float x, float y) {
    points.push_back({x, y});
    px = x;
    py = y;
  };
  for (std::int32_t i = 0; i < count; ++i) {
    const TCurvePoint p = core.NodePositions[static_cast<std::size_t>(i)];
    const auto& node = core.NodeRef(i);
    const float xi = static_cast<float>(p.X), yi = static_cast<float>(p.Y);
    if (i == 0) {
      add(xi, yi);
      continue;
    }
    switch (node.Interpolation) {
      case 0:
        add(xi, py);
        add(xi, yi);
        break;
      case 1:
        add(xi, yi);
        break;
      default: {
        if (xi < px) break;
        // Only the visible columns are sampled: a long segment at a high
        // zoom would otherwise give billions of points.
        const std::int64_t from = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(px)), 0);
        const std::int64_t to = std::min<std::int64_t>(p.X, core.ViewWidth);
        const float lo = static_cast<float>(core.NodeRef(i - 1).Tick), hi = static_cast<float>(node.Tick);
        for (std::int64_t x = from; x <= to; ++x) {
          const double tick = (static_cast<double>(core.ScrollTick) * core.Zoom + static_cast<double>(x) - 10.0) *
                              (1.0 / std::max(core.ZoomInUse, 1));
          const float t = std::clamp(static_cast<float>(tick), std::min(lo, hi), std::max(lo, hi));
          const double v = (*evaluate)(t);
          add(static_cast<float>(x), static_cast<float>(static_cast<std::int64_t>(vh20 * (1.0 - v) + 10.0)));
        }
        if (to < p.X) add(xi, yi);  // the segment goes on off screen: end at its node
        break;
      }
    }
  }
  return points;
}

void PaintEnvelopeEditor(TEnvelopeEditorCore& core, TOpenGLCanvas& canvas, const TCurvePaintOptions& options) {
  const double play = core.Target != nullptr ? core.Target->LastEvaluatedTick : -1.0;
  PaintCurveEditor(
      core, canvas, options, play, [&] { return EnvelopeCurvePoints(core); },
      [](const TEnvelopeNode& n) { return EnvelopeDumpValueText(n.Value); });
}

void PaintCameraPathEditor(TCameraPathEditorCore& core, TOpenGLCanvas& canvas, const TCurvePaintOptions& options) {
  const double play = core.Target != nullptr ? core.Target->LastEvaluatedTick : -1.0;
  PaintCurveEditor(
      core, canvas, options, play,
      [&] {
        std::vector<TdkVector2> points;
        points.reserve(core.NodePositions.size());
        for (const TCurvePoint& p : core.NodePositions) points.push_back({static_cast<float>(p.X), static_cast<float>(p.Y)});
        return points;
      },
      [&](const TCameraPathNode& n) {
        return CameraPathDumpValueText(TCameraPathCurveTraits::Field(n, core.Channel),
                                       TCameraPathCurveTraits::Signed(core.Channel));
      });
}

}  // namespace gd
