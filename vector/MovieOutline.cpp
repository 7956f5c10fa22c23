// Path emission of a graphic: fill paths flattened into polygons, strokes
// offset into outline polygons with joins and caps, optionally cut into
// dashes first. Vertices reach the renderer in 1/256 pixel.
#include <cmath>

#include "vector/MovieOutline.h"

namespace gd::vector {
namespace {
constexpr double kOutlinePi = 3.14159265358979323846;
// The recursion tests level > 16, so a curve that never gets flat enough stops at level 17, after
// at most 2^17 leaf points.
constexpr int kMaxFlattenLevel = 16;
constexpr std::int64_t kMaxArcVertices = 1024;
constexpr std::int64_t kMaxDashPieces = std::int64_t{1} << 20;

// Turns a computed vertex count into a loop bound between 0 and 1024. The range is tested before
// the cast because converting an out-of-range double to an integer is undefined; an infinite
// count, as from a division by a zero angle, also gives 1024.
std::int64_t SaturatedCount(double v) {
  if (!(v > 0)) return 0;  // NaN and negatives
  return v >= static_cast<double>(kMaxArcVertices) ? kMaxArcVertices : static_cast<std::int64_t>(v);
}

bool Finite(double a, double b) { return std::isfinite(a) && std::isfinite(b); }
}  // namespace

// tau_ is the flattening tolerance, an eighth of a pixel divided by the scale: scale 2 gives
// 0.0625 units. The flatteners compare it with unmapped path coordinates, so a larger scale yields
// finer polylines.
TMovieOutlineEmitter::TMovieOutlineEmitter(TMovieGraphic& graphic, TVexaVectorRender& renderer, double scale)
    : g_(graphic), r_(renderer), s_(scale), tau_(0.125 / scale) {}

// --- renderer hand-over (one polygon buffered; a NaN drops it) -------------

void TMovieOutlineEmitter::PolygonBegin() {
  // Hands over a polygon still open before the buffer is reused, so a MoveTo without a preceding
  // close does not lose the last fill polygon.
  PolygonEnd();
  poly_.clear();
  polyBad_ = false;
  polyOpen_ = true;
}

// Points are buffered rather than sent at once, because one coordinate that cannot be converted
// must discard the whole polygon, including the points before it.
void TMovieOutlineEmitter::PolygonPoint(double x, double y) {
  std::int32_t fx = 0, fy = 0;
  if (!ToFixed256(x, fx) || !ToFixed256(y, fy)) {
    polyBad_ = true;
    return;
  }
  poly_.emplace_back(fx, fy);
}

void TMovieOutlineEmitter::PolygonEnd() {
  // Makes a second call harmless: EmitFinish, PolygonBegin and EmitPath may all end the same
  // polygon, and only the first call sends it.
  if (!polyOpen_) return;
  polyOpen_ = false;
  if (polyBad_ || poly_.empty()) return;
  r_.MoveTo(poly_[0].first, poly_[0].second);
  for (std::size_t i = 1; i < poly_.size(); ++i) r_.LineTo(poly_[i].first, poly_[i].second);
  r_.ClosePolygon();
}

void TMovieOutlineEmitter::Map(double x, double y, double& ox, double& oy) const {
  MatrixTransformPoint(g_.Matrix, x, y, ox, oy);
}

// --- path emission --------------------------------------------------------------

void TMovieOutlineEmitter::EmitPath(bool stroke, bool outline) {
  stroke_ = stroke;
  outline_ = outline;
  // With a fixed width or a one-pixel outline, points are mapped before stroking, so the width is
  // measured in pixels and the matrix does not stretch it. Otherwise the stroke is built in
  // graphic units and its vertices are mapped afterwards.
  device_ = g_.Settings.FixedWidth || outline;
  open_ = closed_ = false;
  r_.Reset();
  for (const auto& c : g_.PaintedCommands()) {
    switch (c.Kind) {
      case mgpcMoveTo: EmitMoveTo(c.X, c.Y); break;
      case mgpcLineTo: EmitLineTo(c.X, c.Y); break;
      case mgpcQuadraticCurveTo: EmitQuadratic(c.C1X, c.C1Y, c.X, c.Y); break;
      case mgpcCubicCurveTo: EmitCubic(c.C1X, c.C1Y, c.C2X, c.C2Y, c.X, c.Y); break;
      case mgpcClose: EmitClose(); break;
      default: break;
    }
  }
  // Finishes a last sub-path that had no close command; without it an open stroke at the end would
  // never be drawn.
  EmitFinish();
  PolygonEnd();
  r_.Render();
}

void TMovieOutlineEmitter::AddLinePoint(double x, double y) {
  TMovieGraphicLinePoint p;
  if (device_) {
    Map(x, y, p.X, p.Y);
  } else {
    p.X = x;
    p.Y = y;
  }
  g_.linePoints_.push_back(p);
}

void TMovieOutlineEmitter::EmitMoveTo(double x, double y) {
  // Must run before closed_ and the start point change: it strokes the points of a previous
  // sub-path left open. After a close the list is already empty, so nothing is drawn twice.
  StrokeSubPath();
  open_ = true;
  closed_ = false;
  startX_ = curX_ = x;
  startY_ = curY_ = y;
  if (stroke_) {
    AddLinePoint(x, y);
  } else {
    PolygonBegin();
    double dx, dy;
    Map(x, y, dx, dy);
    PolygonPoint(dx, dy);
  }
}

void TMovieOutlineEmitter::EmitLineTo(double x, double y) {
  open_ = true;
  closed_ = false;
  curX_ = x;
  curY_ = y;
  if (stroke_) {
    AddLinePoint(x, y);
  } else {
    if (!polyOpen_) {  // after a close: the polygon continues from the sub-path's start
      PolygonBegin();
      double sx, sy;
      Map(startX_, startY_, sx, sy);
      PolygonPoint(sx, sy);
    }
    double dx, dy;
    Map(x, y, dx, dy);
    PolygonPoint(dx, dy);
  }
}

// The flattener emits only points inside the curve, so the end point is added here. Non-finite
// input skips flattening, since a NaN distance never passes the tolerance test and would recurse
// to the full depth; the end point is still emitted.
void TMovieOutlineEmitter::EmitQuadratic(double cx, double cy, double x, double y) {
  if (Finite(curX_, curY_) && Finite(cx, cy) && Finite(x, y)) FlattenQuadratic(curX_, curY_, cx, cy, x, y, 0);
  EmitLineTo(x, y);
}

void TMovieOutlineEmitter::EmitCubic(double c1x, double c1y, double c2x, double c2y, double x, double y) {
  if (Finite(curX_, curY_) && Finite(c1x, c1y) && Finite(c2x, c2y) && Finite(x, y))
    FlattenCubic(curX_, curY_, c1x, c1y, c2x, c2y, x, y, 0);
  EmitLineTo(x, y);
}

void TMovieOutlineEmitter::EmitClose() {
  if (!open_) return;
  // Adds the closing segment only when the current point is not already the start, so the point
  // list ends with a copy of its first point. StrokePolyline relies on that copy and removes it.
  if (!SameValue(curX_, startX_) || !SameValue(curY_, startY_)) EmitLineTo(startX_, startY_);
  // Set after the EmitLineTo above, which resets closed_, and before EmitFinish, whose stroking
  // reads it to choose between joins and caps at the ends.
  closed_ = true;
  EmitFinish();
}

void TMovieOutlineEmitter::EmitFinish() {
  if (!open_) return;
  open_ = false;
  if (stroke_) StrokeSubPath();
  PolygonEnd();
}

// Halves the curve until the midpoint of the chord lies within tau_ of the curve's midpoint, then
// emits that curve point. For (0,0), (1,2), (2,0) the distance d is 1, and each halving quarters
// it: with tau_ 0.125 it stops at level 2 (0.0625) and emits four points. The split points
// themselves are not emitted.
void TMovieOutlineEmitter::FlattenQuadratic(double x1, double y1, double x2, double y2, double x3, double y3,
                                            int level) {
  const double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2, x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
  const double x123 = (x12 + x23) / 2, y123 = (y12 + y23) / 2;
  const double d = std::fabs((x1 + x3) / 2 - x123) + std::fabs((y1 + y3) / 2 - y123);
  if (level > kMaxFlattenLevel || d < tau_) {
    EmitLineTo(x123, y123);
    return;
  }
  FlattenQuadratic(x1, y1, x12, y12, x123, y123, level + 1);
  FlattenQuadratic(x123, y123, x23, y23, x3, y3, level + 1);
}

void TMovieOutlineEmitter::FlattenCubic(double x1, double y1, double x2, double y2, double x3, double y3, double x4,
                                        double y4, int level) {
  const double x12 = (x1 + x2) / 2, y12 = (y1 + y2) / 2, x23 = (x2 + x3) / 2, y23 = (y2 + y3) / 2;
  const double x34 = (x3 + x4) / 2, y34 = (y3 + y4) / 2;
  const double x123 = (x12 + x23) / 2, y123 = (y12 + y23) / 2, x234 = (x23 + x34) / 2, y234 = (y23 + y34) / 2;
  const double x1234 = (x123 + x234) / 2, y1234 = (y123 + y234) / 2;
  // Sums how far each inner control point is from the middle of its neighbours, doubled and per
  // axis. Evenly spaced points on a line give 0, so such a curve adds just its midpoint before the
  // end point.
  const double d = std::fabs(x1 + x3 - 2 * x2) + std::fabs(y1 + y3 - 2 * y2) + std::fabs(x2 + x4 - 2 * x3) +
                   std::fabs(y2 + y4 - 2 * y3);
  if (level > kMaxFlattenLevel || d < tau_) {
    EmitLineTo(x1234, y1234);
    return;
  }
  FlattenCubic(x1, y1, x12, y12, x123, y123, x1234, y1234, level + 1);
  FlattenCubic(x1234, y1234, x234, y234, x34, y34, x4, y4, level + 1);
}

// --- stroking -------------------------------------------------------------------

void TMovieOutlineEmitter::StrokeSubPath() {
  auto& points = g_.linePoints_;
  if (points.empty()) return;
  // The one-pixel outline ignores dashes and is stroked solid.
  if (!g_.Settings.Pattern.empty() && !g_.Dashes.empty() && !outline_) {
    DashPolyline(points);
  } else {
    StrokePolyline(points, false);
  }
  // An empty list marks the sub-path as done; EmitMoveTo and EmitFinish both call this method and
  // depend on it.
  points.clear();
}

// Adds a vertex of the stroke's outline; the first one after EndOutlinePolygon opens a new
// polygon. First and last vertex are remembered before mapping, so the closing test compares them
// in the space the stroke was computed in.
void TMovieOutlineEmitter::AddOutlineVertex(double x, double y) {
  lastVX_ = x;
  lastVY_ = y;
  double dx = x, dy = y;
  if (!device_) Map(x, y, dx, dy);
  if (firstPending_) {
    firstVX_ = x;
    firstVY_ = y;
    firstPending_ = false;
    PolygonBegin();
  }
  PolygonPoint(dx, dy);
}

void TMovieOutlineEmitter::EndOutlinePolygon() {
  // Returns to the first vertex unless the outline already ends there. Setting firstPending_
  // afterwards lets the second ring of a closed stroke start its own polygon.
  if (!firstPending_ && (!SameValue(lastVX_, firstVX_) || !SameValue(lastVY_, firstVY_)))
    AddOutlineVertex(firstVX_, firstVY_);
  PolygonEnd();
  firstPending_ = true;
}

// The sign tells on which side of the line through the first two points (x, y) lies; 0 means
// collinear. Going from (0,0) to (10,0) and on to (10,10) gives -100.
double TMovieOutlineEmitter::CrossProduct(double x1, double y1, double x2, double y2, double x, double y) {
  return (x - x2) * (y2 - y1) - (y - y2) * (x2 - x1);
}

// Intersects the infinite lines a-b and c-d; r is the position along a-b and may lie outside 0 to
// 1. For parallel lines or a NaN denominator it returns false and leaves x and y untouched.
bool TMovieOutlineEmitter::LineIntersection(double ax, double ay, double bx, double by, double cx, double cy,
                                            double dx, double dy, double& x, double& y) {
  const float num = static_cast<float>((ay - cy) * (dx - cx) - (ax - cx) * (dy - cy));
  const float den = static_cast<float>((bx - ax) * (dy - cy) - (by - ay) * (dx - cx));
  if (!(std::fabs(den) >= 1e-14)) return false;
  const float r = num / den;
  x = ax + (bx - ax) * r;
  y = ay + (by - ay) * r;
  return true;
}

// Builds the outline of one polyline. It writes segment lengths into pts, so the caller's points
// must be writable. Fewer than two points draw nothing.
void TMovieOutlineEmitter::StrokePolyline(std::vector<TMovieGraphicLinePoint>& pts, bool dashPiece) {
  std::size_t n = pts.size();
  if (n < 2) return;
  bool closed;
  // In a closed sub-path the repeated end point is dropped, or the join there would see a
  // zero-length segment. A dash piece whose ends differ stays open and gets caps even when its
  // sub-path is closed.
  if (SameValue(pts[0].X, pts[n - 1].X) && SameValue(pts[0].Y, pts[n - 1].Y) && closed_) {
    --n;
    closed = true;
  } else {
    closed = closed_ && !dashPiece;
  }
  if (n < 2 && !closed) return;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = pts[i];
    const auto& b = pts[(i + 1) % n];
    const double d = std::hypot(b.X - a.X, b.Y - a.Y);
    // Coinciding points get length 1 instead of 0. Joins and caps divide by it, and as the
    // coordinate differences are 0 their offsets become 0 rather than NaN.
    pts[i].Distance = d == 0 ? 1 : d;
  }
  w_ = outline_ ? 0.5 : g_.CurrentStrokeWidth * 0.5;
  // Keeps the half width away from 0, with the sign of the stroke width, because the joins divide
  // by absW_.
  if (!(std::fabs(w_) >= 1e-15)) w_ = g_.CurrentStrokeWidth >= 0 ? 1e-15 : -1e-15;
  absW_ = std::fabs(w_);
  sign_ = w_ < 0 ? -1 : 1;
  eps_ = w_ * 0.0009765625;
  firstPending_ = true;
  // A closed line gives two rings: one offset to one side going forward, the other to the opposite
  // side going backward. Walking backward swaps the neighbours and their lengths, which flips the
  // side without changing the formulas.
  if (closed) {
    for (std::size_t i = 0; i < n; ++i)
      StrokeJoin(pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n], pts[(i + n - 1) % n].Distance, pts[i].Distance);
    EndOutlinePolygon();
    for (std::size_t i = n; i-- > 0;)
      StrokeJoin(pts[(i + 1) % n], pts[i], pts[(i + n - 1) % n], pts[i].Distance, pts[(i + n - 1) % n].Distance);
    EndOutlinePolygon();
  } else {
    // An open line gives a single polygon: start cap, joins along one side, end cap, joins back
    // along the other. The line (0,0)-(10,0) with w_ 5 and plain caps becomes the rectangle (0,5),
    // (0,-5), (10,-5), (10,5).
    StrokeCap(pts[0], pts[1], pts[0].Distance);
    for (std::size_t i = 1; i + 1 < n; ++i) StrokeJoin(pts[i - 1], pts[i], pts[i + 1], pts[i - 1].Distance, pts[i].Distance);
    StrokeCap(pts[n - 1], pts[n - 2], pts[n - 2].Distance);
    for (std::size_t i = n - 1; i-- > 1;) StrokeJoin(pts[i + 1], pts[i], pts[i - 1], pts[i].Distance, pts[i - 1].Distance);
    EndOutlinePolygon();
  }
}

// p0 is the end to cap and p1 its neighbour inside the line, so both ends use the same code.
// Vertices run from p0 - (dx1, -dy1) to p0 + (dx1, -dy1), the order StrokePolyline continues from.
void TMovieOutlineEmitter::StrokeCap(const TMovieGraphicLinePoint& p0, const TMovieGraphicLinePoint& p1, double len) {
  const double dx1 = w_ * (p1.Y - p0.Y) / len, dy1 = w_ * (p1.X - p0.X) / len;
  switch (g_.Settings.CapMode) {
    case mglcSquare: {
      // Turns the side offset by a quarter to point away from the line, moving both corners out by
      // half the width: end (0,0) of a line to (10,0) with w_ 5 gets corners (-5,5) and (-5,-5).
      const double dx2 = sign_ * dy1, dy2 = sign_ * dx1;
      AddOutlineVertex(p0.X - dx1 - dx2, p0.Y + dy1 - dy2);
      AddOutlineVertex(p0.X + dx1 - dx2, p0.Y - dy1 - dy2);
      break;
    }
    case mglcRound: {
      // Picks the arc step from the radius so that the error stays near an eighth of a pixel. With
      // absW_ 5 and scale 1 the step is about 0.443 and pi / 0.443 gives m = 7, so the half circle
      // is divided into 8 equal steps.
      double delta = 2 * std::acos(absW_ / (absW_ + 0.125 / s_));
      const std::int64_t m = SaturatedCount(kOutlinePi / delta);
      delta = kOutlinePi / static_cast<double>(m + 1);
      AddOutlineVertex(p0.X - dx1, p0.Y + dy1);
      // The points below are scaled by the signed w_. For a negative width the start angle is
      // therefore taken from the negated offset, and the sweep runs the other way.
      double a = sign_ > 0 ? std::atan2(dy1, -dx1) : std::atan2(-dy1, dx1);
      for (std::int64_t k = 0; k < m; ++k) {
        a += sign_ > 0 ? delta : -delta;
        AddOutlineVertex(p0.X + std::cos(a) * w_, p0.Y + std::sin(a) * w_);
      }
      AddOutlineVertex(p0.X + dx1, p0.Y - dy1);
      break;
    }
    default:
      AddOutlineVertex(p0.X - dx1, p0.Y + dy1);
      AddOutlineVertex(p0.X + dx1, p0.Y - dy1);
      break;
  }
}

// Draws an arc around (x, y) from offset (dx1, dy1) to (dx2, dy2). Both end vertices are taken
// straight from the offsets, so they match the neighbouring edges exactly; only the points between
// them use sine and cosine.
void TMovieOutlineEmitter::StrokeArc(double x, double y, double dx1, double dy1, double dx2, double dy2) {
  double a1 = std::atan2(sign_ * dy1, sign_ * dx1), a2 = std::atan2(sign_ * dy2, sign_ * dx2);
  const double delta = std::acos(absW_ / (absW_ + 0.125 / s_));
  AddOutlineVertex(x + dx1, y + dy1);
  if (sign_ > 0) {
    // A full turn is added when needed so that the sweep is not negative. From -90 to 0 degrees
    // with w_ 5 and scale 1 the count is 1.57 / 0.443, so m = 3 and the steps are 22.5 degrees.
    if (a1 > a2) a2 += 2 * kOutlinePi;
    const std::int64_t m = SaturatedCount((a2 - a1) / (2 * delta));
    const double step = (a2 - a1) / static_cast<double>(m + 1);
    for (std::int64_t k = 0; k < m; ++k) {
      a1 += step;
      AddOutlineVertex(x + std::cos(a1) * w_, y + std::sin(a1) * w_);
    }
  } else {
    if (a1 < a2) a2 -= 2 * kOutlinePi;
    const std::int64_t m = SaturatedCount((a1 - a2) / (2 * delta));
    const double step = (a1 - a2) / static_cast<double>(m + 1);
    for (std::int64_t k = 0; k < m; ++k) {
      a1 -= step;
      AddOutlineVertex(x + std::cos(a1) * w_, y + std::sin(a1) * w_);
    }
  }
  AddOutlineVertex(x + dx2, y + dy2);
}

// Joins two offset edges at their intersection if it lies within absW_ * mlimit of v1; otherwise
// mode decides the replacement. For (0,0), (10,0), (10,10) with w_ 5 the edges meet at (15,-5),
// 7.07 from v1, which a limit of 4 (distance 20) accepts.
void TMovieOutlineEmitter::StrokeMiter(const TMovieGraphicLinePoint& v0, const TMovieGraphicLinePoint& v1,
                                       const TMovieGraphicLinePoint& v2, double dx1, double dy1, double dx2,
                                       double dy2, std::uint8_t mode, double mlimit, double dbevel) {
  const double lim = absW_ * mlimit;
  bool exceeded = true, failed = true;
  double xi = v1.X, yi = v1.Y, di = 1;
  if (LineIntersection(v0.X + dx1, v0.Y - dy1, v1.X + dx1, v1.Y - dy1, v1.X + dx2, v1.Y - dy2, v2.X + dx2, v2.Y - dy2,
                       xi, yi)) {
    di = std::hypot(xi - v1.X, yi - v1.Y);
    if (di <= lim) {
      AddOutlineVertex(xi, yi);
      exceeded = false;
    }
    failed = false;
  } else {
    const double x2 = v1.X + dx1, y2 = v1.Y - dy1;
    // The edges are parallel. If the offset point lies on the same side of both segments, the line
    // goes straight on and one vertex is enough; if not, it doubles back and the limit counts as
    // exceeded.
    if ((CrossProduct(v0.X, v0.Y, v1.X, v1.Y, x2, y2) < 0) == (CrossProduct(v1.X, v1.Y, v2.X, v2.Y, x2, y2) < 0)) {
      AddOutlineVertex(x2, y2);
      exceeded = false;
    }
  }
  if (!exceeded) return;
  if (mode == mgljMiterRevert) {
    AddOutlineVertex(v1.X + dx1, v1.Y - dy1);
    AddOutlineVertex(v1.X + dx2, v1.Y - dy2);
  } else if (mode == mgljMiterRound) {
    StrokeArc(v1.X, v1.Y, dx1, -dy1, dx2, -dy2);
  } else if (failed) {
    // The line turns back on itself and has no intersection, so both edges are extended past v1 by
    // mlimit half widths and joined there.
    const double m = mlimit * sign_;
    AddOutlineVertex(v1.X + dx1 + dy1 * m, v1.Y - dy1 + dx1 * m);
    AddOutlineVertex(v1.X + dx2 - dy2 * m, v1.Y - dy2 - dx2 * m);
  } else {
    // Cuts the tip flat at distance lim from v1 by moving both offset points part of the way to
    // the intersection. In the example above with a limit of 1, lim is 5, dbevel 3.54 and di 7.07,
    // so r is 0.41 and the cut runs from (12.07,-5) to (15,-2.07).
    const double r = (lim - dbevel) / (di - dbevel);
    const double ax = v1.X + dx1, ay = v1.Y - dy1, bx = v1.X + dx2, by = v1.Y - dy2;
    AddOutlineVertex(ax + (xi - ax) * r, ay + (yi - ay) * r);
    AddOutlineVertex(bx + (xi - bx) * r, by + (yi - by) * r);
  }
}

void TMovieOutlineEmitter::StrokeJoin(const TMovieGraphicLinePoint& v0, const TMovieGraphicLinePoint& v1,
                                      const TMovieGraphicLinePoint& v2, double len1, double len2) {
  const double dx1 = w_ * (v1.Y - v0.Y) / len1, dy1 = w_ * (v1.X - v0.X) / len1;
  const double dx2 = w_ * (v2.Y - v1.Y) / len2, dy2 = w_ * (v2.X - v1.X) / len2;
  const double cp = CrossProduct(v0.X, v0.Y, v1.X, v1.Y, v2.X, v2.Y);
  const auto& st = g_.Settings;
  // True where the offset side is the inside of the bend. Collinear points have cp 0 and take the
  // outer path below.
  if (cp != 0 && (cp > 0) == (w_ > 0)) {
    // Multiplied by absW_ in StrokeMiter this allows at least the shorter segment's length:
    // lengths 10 and 20 with absW_ 5 give 2, thus a distance of 10, unless the configured limit is
    // larger.
    const double limit = Max(Min(len1, len2) / absW_, g_.CurrentInnerMiterLimit);
    switch (st.InnerJoinMode) {
      case mgijBevel:
        AddOutlineVertex(v1.X + dx1, v1.Y - dy1);
        AddOutlineVertex(v1.X + dx2, v1.Y - dy2);
        break;
      case mgijMiter: StrokeMiter(v0, v1, v2, dx1, dy1, dx2, dy2, mgljMiterRevert, limit, 0); break;
      case mgijJag:
      case mgijRound: {
        // q is the squared gap between the two offset points. While it is shorter than both
        // segments the inner miter is used; on shorter segments the outline passes through v1
        // instead.
        const double q = (dx1 - dx2) * (dx1 - dx2) + (dy1 - dy2) * (dy1 - dy2);
        if (q < len1 * len1 && q < len2 * len2) {
          StrokeMiter(v0, v1, v2, dx1, dy1, dx2, dy2, mgljMiterRevert, limit, 0);
        } else if (st.InnerJoinMode == mgijJag) {
          AddOutlineVertex(v1.X + dx1, v1.Y - dy1);
          AddOutlineVertex(v1.X, v1.Y);
          AddOutlineVertex(v1.X + dx2, v1.Y - dy2);
        } else {
          AddOutlineVertex(v1.X + dx1, v1.Y - dy1);
          AddOutlineVertex(v1.X, v1.Y);
          StrokeArc(v1.X, v1.Y, dx2, -dy2, dx1, -dy1);
          AddOutlineVertex(v1.X, v1.Y);
          AddOutlineVertex(v1.X + dx2, v1.Y - dy2);
        }
        break;
      }
      default: break;
    }
    return;
  }
  const double dx = (dx1 + dx2) / 2, dy = (dy1 + dy2) / 2;
  const double dbevel = std::sqrt(dx * dx + dy * dy);
  // When the direction hardly changes, the middle of the two offset points is almost a half width
  // from v1. One vertex then replaces the bevel or arc, which keeps finely flattened curves from
  // doubling their vertices.
  if ((st.JoinMode == mgljBevel || st.JoinMode == mgljRound) && (absW_ - dbevel) * s_ < eps_) {
    double x, y;
    if (LineIntersection(v0.X + dx1, v0.Y - dy1, v1.X + dx1, v1.Y - dy1, v1.X + dx2, v1.Y - dy2, v2.X + dx2,
                         v2.Y - dy2, x, y)) {
      AddOutlineVertex(x, y);
    } else {
      AddOutlineVertex(v1.X + dx1, v1.Y - dy1);
    }
    return;
  }
  switch (st.JoinMode) {
    case mgljBevel:
      AddOutlineVertex(v1.X + dx1, v1.Y - dy1);
      AddOutlineVertex(v1.X + dx2, v1.Y - dy2);
      break;
    case mgljMiter:
    case mgljMiterRevert:
    case mgljMiterRound:
      StrokeMiter(v0, v1, v2, dx1, dy1, dx2, dy2, st.JoinMode, g_.CurrentMiterLimit, dbevel);
      break;
    case mgljRound: StrokeArc(v1.X, v1.Y, dx1, -dy1, dx2, -dy2); break;
    default: break;
  }
}

// --- dashes -----------------------------------------------------------------------

void TMovieOutlineEmitter::DashPolyline(const std::vector<TMovieGraphicLinePoint>& pts) {
  const auto& dashes = g_.Dashes;
  // A walk that would cut more than kMaxDashPieces pieces strokes the
  // sub-path solid instead.
  double total = 0, length = 0;
  for (const auto& d : dashes) total += d.Length;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) length += std::hypot(pts[i + 1].X - pts[i].X, pts[i + 1].Y - pts[i].Y);
  const double pieces = (length / total + 1) * static_cast<double>(dashes.size()) + static_cast<double>(pts.size());
  if (!(total > 0) || !(pieces < static_cast<double>(kMaxDashPieces))) {
    // StrokePolyline writes lengths into its argument, and pts is const here.
    std::vector<TMovieGraphicLinePoint> copy(pts);
    StrokePolyline(copy, false);
    return;
  }
  auto& dp = g_.dashPoints_;
  dp.clear();
  bool inDash = false;
  std::size_t index = 0;
  double remaining = dashes[0].Length;
  auto advance = [&] {
    if (remaining <= 0) {
      index = (index + 1) % dashes.size();
      remaining = dashes[index].Length;
    }
  };
  double skip = g_.CurrentPatternStart;
  if (skip > 0 && total > 0) skip = std::fmod(skip, total);  // whole turns of the pattern change nothing
  // Consumes the start offset before drawing. With dashes 10 and 5 and a start of 37, fmod leaves
  // 7, so the first dash has 3 left.
  for (double step; skip > 0 && (step = Min(remaining, skip)) != 0;) {
    skip -= step;
    remaining -= step;
    advance();
  }
  auto addDash = [&](double x, double y) { dp.push_back({x, y, 0}); };
  double lastQX = 0, lastQY = 0, lastLen = 0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
    const double ddx = pts[i + 1].X - pts[i].X, ddy = pts[i + 1].Y - pts[i].Y;
    const double len = std::hypot(ddx, ddy);
    double left = len;
    lastLen = len;
    for (double step; left > 0 && (step = Min(remaining, left)) != 0;) {
      // A point is added where a step begins, so a dash running over a corner picks the corner up
      // as the first point of the next segment. On a line of 20 with a dash of 10 and a gap of 5,
      // the first piece is 0 to 10 and a second begins at 15.
      const double qx = pts[i].X + ddx * (len - left) / len, qy = pts[i].Y + ddy * (len - left) / len;
      if (dashes[index].Visible) {
        inDash = true;
        addDash(qx, qy);
      } else if (inDash) {
        inDash = false;
        addDash(qx, qy);
        StrokePolyline(dp, true);
        dp.clear();
      }
      left -= step;
      remaining -= step;
      advance();
    }
    lastQX = pts[i].X + ddx * (len - left) / (len == 0 ? 1 : len);
    lastQY = pts[i].Y + ddy * (len - left) / (len == 0 ? 1 : len);
  }
  // A dash still running at the end has no gap to finish it, so the last position reached is added
  // and the piece stroked here; in the example above that is 15 to 20.
  if (inDash && lastLen > 1e-18) {
    addDash(lastQX, lastQY);
    StrokePolyline(dp, true);
  }
  dp.clear();
}

}  // namespace gd::vector
