/*
 * Turns a vector shape with a style and a timeline into drawing for one moment of a movie. Update
 * prepares what does not depend on the tick: gradient tables, dashes, the outline that a shape
 * class writes into Commands, and the finished shape of each morph. Paint then evaluates the
 * animated values, stores them in members and has an outline emitter draw first the fill and then
 * the stroke. Paths are neither measured nor drawn before Update has run. MorphAt overwrites
 * CurrentCommands, so UpdateBounds and Paint each call it for their own tick.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include "vector/Movie.h"
#include "vector/MovieOutline.h"

namespace gd::vector {

// PaintStyle installs one of these as the renderer's PaintSource and sets PaintSourceData to the
// graphic, which is why the graphic travels as an untyped pointer.
std::uint32_t LinearGradientPaintSource(void* graphic, std::int32_t x, std::int32_t y) noexcept;
std::uint32_t RadialGradientPaintSource(void* graphic, std::int32_t x, std::int32_t y) noexcept;
std::uint32_t ImagePaintSource(void* graphic, std::int32_t x, std::int32_t y) noexcept;
std::uint32_t PatternPaintSource(void* graphic, std::int32_t x, std::int32_t y) noexcept;

namespace {

constexpr double kGraphicPi = 3.14159265358979323846;

std::uint32_t GradientColorAt(const std::vector<TMovieGraphicFillGradientItem>& stops, float x) {
  if (stops.empty()) return 0;
  if (x <= stops.front().Offset) return stops.front().Color;
  if (x >= stops.back().Offset) return stops.back().Color;
  std::size_t k = 1;
  while (k < stops.size() && !(x <= stops[k].Offset)) ++k;
  // Reached when no comparison succeeded, as with NaN offsets; without it the next line would read
  // past the end.
  if (k >= stops.size()) return stops.back().Color;
  if (stops[k - 1].Offset == stops[k].Offset) return stops[k].Color;
  const float f = (x - stops[k - 1].Offset) / (stops[k].Offset - stops[k - 1].Offset);
  std::uint32_t out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const float a = static_cast<float>((stops[k].Color >> shift) & 255);
    const float b = static_cast<float>((stops[k - 1].Color >> shift) & 255);
    // Channels are blended separately with straight alpha and then truncated, so halfway between 0
    // and 255 is 127.
    const float v = a * f + b * (1 - f);
    const std::int32_t c = Clamp(SaturateDoubleToInt32(std::trunc(v)), 0, 255);
    out |= static_cast<std::uint32_t>(c) << shift;
  }
  return out;
}

void BuildColorTable(TMovieGraphicFillData& fill, TMovieGraphicFillCache& cache) {
  // Sorts the stops inside the settings themselves, because GradientColorAt needs them in order.
  // The sort is stable so that stops sharing an offset keep their listed order, which decides the
  // colours on either side of a hard edge.
  std::stable_sort(fill.Gradient.begin(), fill.Gradient.end(),
                   [](const auto& a, const auto& b) { return a.Offset < b.Offset; });
  if (fill.Mode != mgfmLinearGradient && fill.Mode != mgfmRadialGradient) {
    cache.ColorTable.clear();
    cache.ColorTable.shrink_to_fit();
    return;
  }
  cache.ColorTable.resize(256);
  // Dividing by 255 and not 256 places entry 0 at offset 0 and entry 255 at offset 1, so both ends
  // of the gradient are in the table.
  for (int i = 0; i < 256; ++i)
    cache.ColorTable[static_cast<std::size_t>(i)] = GradientColorAt(fill.Gradient, static_cast<float>(i / 255.0));
}

// One property of the style at a tick: own value, then every qualifying
// move item in timeline order (see TMovieGraphic's getters).
template <class V, class Active, class Value, class Interpolate>
V PropertyAt(const TMovieObjectTimeLine& timeline, V own, std::int64_t tick, double fraction, Active active,
             Value value, Interpolate interpolate) {
  // Only items that change this property take part, so the neighbours p0 to p3 are the nearest
  // items that set it, even if moves of other properties lie between them.
  std::vector<std::size_t> q;
  for (std::size_t i = 0; i < timeline.size(); ++i)
    if (timeline[i].Action == mtaMove && active(timeline[i])) q.push_back(i);
  V cur = own;
  for (std::size_t k = 0; k < q.size(); ++k) {
    const auto& item = timeline[q[k]];
    // A finished item leaves its value for later ones, and an item that has not started changes
    // nothing. With an own width of 1 and a linear item to 5 over ticks 0 to 100, tick 50 gives 3
    // and tick 100 onwards gives 5.
    if (item.EndTick <= tick) {
      cur = value(item);
    } else if (tick >= item.StartTick) {
      const V p2 = value(item);
      const V p3 = k + 1 < q.size() ? value(timeline[q[k + 1]]) : p2;
      // The start value is the full target of the previous item, not the value reached so far, so
      // an item overlapping its predecessor jumps to that target. The first item starts from the
      // own value.
      const V p1 = k >= 1 ? value(timeline[q[k - 1]]) : cur;
      const V p0 = k >= 2 ? value(timeline[q[k - 2]]) : p1;
      // This branch has StartTick <= tick < EndTick, so the divisor is at least 1. The fraction
      // places frames between ticks: tick 150 with fraction 0.5 in an item from 100 to 200 gives
      // 0.505.
      const double t = (static_cast<double>(tick - item.StartTick) + fraction) /
                       static_cast<double>(item.EndTick - item.StartTick);
      cur = interpolate(InterpolationFunction(item.InterpolationMode), t, p0, p1, p2, p3, cur);
    }
  }
  return cur;
}

auto DoubleInterp = [](TInterpolationFunction f, double t, double p0, double p1, double p2, double p3, double) {
  return f(t, p0, p1, p2, p3);
};

std::uint32_t ColorInterp(TInterpolationFunction f, double t, std::uint32_t p0, std::uint32_t p1, std::uint32_t p2,
                          std::uint32_t p3, std::uint32_t) {
  std::uint32_t out = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    auto ch = [shift](std::uint32_t c) { return static_cast<double>((c >> shift) & 255); };
    const double v = f(t, ch(p0), ch(p1), ch(p2), ch(p3));
    // The cubic and Hermite curves can overshoot, so each channel is clamped before it is shifted
    // into place; otherwise it would spill into its neighbour.
    out |= static_cast<std::uint32_t>(Clamp(SaturateDoubleToInt32(std::trunc(v)), 0, 255)) << shift;
  }
  return out;
}

TMovieTransform TransformInterp(TInterpolationFunction f, double t, const TMovieTransform& p0,
                                const TMovieTransform& p1, const TMovieTransform& p2, const TMovieTransform& p3,
                                const TMovieTransform& cur) {
  TMovieTransform out = cur;  // the base matrix keeps the value so far
  // Indexes 6 to 12 are translation, scale, rotation and skew. The six base matrix numbers
  // therefore do not glide: they switch to the item's own when the item has ended and PropertyAt
  // takes its whole value.
  for (int k = 6; k < 13; ++k) out[k] = f(t, p0[k], p1[k], p2[k], p3[k]);
  return out;
}

}  // namespace

// Stands in for the graphic's own fill in outline mode. Paint points CurrentFillData at it, so it
// has to outlive any single paint.
const TMovieGraphicFillData TMovieGraphic::OutlineFill = [] {
  TMovieGraphicFillData fill;
  fill.Mode = mgfmColor;
  return fill;
}();
const TMovieGraphicFillCache TMovieGraphic::OutlineFillCache{};

TMovieGraphic::TMovieGraphic(TMovie* movie, TMovieObject* parent) : TMovieObject(movie, parent) {}

TMovieGraphic::~TMovieGraphic() = default;

// The pattern object is created on first use and owned by the cache, so graphics without a pattern
// fill never allocate one. Callers set MovieClip before each use because the fill's Pattern
// pointer may have been linked again since.
TMovieGraphicPattern& TMovieGraphic::PatternOf(TMovieGraphicFillCache& cache) {
  if (!cache.Pattern) cache.Pattern = std::make_unique<TMovieGraphicPattern>(Movie, this);
  return *cache.Pattern;
}

// Settings.Pattern has two notations, told apart by the first character. A digit starts a list of
// lengths such as "5,3". Anything else is a picture of the line, in which each run of equal
// characters is one entry, PatternStepSize long per character, and blanks are gaps.
void TMovieGraphic::BuildDashes() {
  Dashes.clear();
  const std::string& text = Settings.Pattern;
  if (text.empty()) return;
  if (text[0] >= '0' && text[0] <= '9') {
    // Numbers separated by blanks or commas; fractions as SVG writes them
    // are read as decimals. Entries that are not positive are dropped.
    static const TCharSet kSeparators = MakeCharSet(",", true);
    std::string rest = text;
    while (!rest.empty()) {
      const std::string token = NextToken(rest, kSeparators, true);
      if (token.empty()) continue;
      const double v = TextToFloat(token);
      // The negated comparison also rejects NaN, and SameValue rejects lengths too small to
      // advance along a line.
      if (!(v > 0) || SameValue(v, 0) || !std::isfinite(v)) continue;
      // Visibility follows the number of entries kept, not the position in the text, so a dropped
      // entry does not break the alternation: "5,0,3" is 5 on and 3 off.
      Dashes.push_back({v, Dashes.size() % 2 == 0});
      if (Dashes.size() > 4096) break;
    }
  } else {
    for (std::size_t i = 0; i < text.size();) {
      std::size_t j = i;
      while (j < text.size() && text[j] == text[i]) ++j;
      const double length = static_cast<double>(j - i) * Settings.PatternStepSize;
      // With a step of 2, "--- " becomes a dash of 6 and a gap of 2. Neighbouring runs of
      // different non-blank characters are separate entries, both visible.
      if (length > 0 && std::isfinite(length)) Dashes.push_back({length, text[i] != ' '});
      i = j;
    }
  }
  // A pattern without a visible dash or without a gap draws solid.
  const bool anyVisible = std::any_of(Dashes.begin(), Dashes.end(), [](const auto& d) { return d.Visible; });
  if (!anyVisible) {
    Dashes.clear();
    return;
  }
  // An odd list would put its last dash directly against the first on repeat, so it is appended
  // once more with the visibility flipped. "5,3,2" becomes 5 on, 3 off, 2 on, 5 off, 3 on, 2 off,
  // and a single 5 becomes 5 on, 5 off. The count is taken first because the list grows inside the
  // loop.
  if (Dashes.size() % 2 == 1) {
    const std::size_t count = Dashes.size();
    for (std::size_t i = 0; i < count; ++i) Dashes.push_back({Dashes[i].Length, !Dashes.back().Visible});
  }
}

// The order matters: BuildOutline fills Commands, and the morph targets below are built from
// Commands.
void TMovieGraphic::Update() {
  TMovieObject::Update();
  BuildColorTable(Settings.Fill, FillCache);
  BuildColorTable(Settings.StrokeFill, StrokeFillCache);
  BuildDashes();
  BuildOutline();
  morphed_ = std::any_of(TimeLine.begin(), TimeLine.end(), [](const auto& item) { return item.Action == mtaMorph; });
  if (morphed_) {
    CurrentCommands = Commands;
  } else {
    CurrentCommands.clear();
    CurrentCommands.shrink_to_fit();
  }
  // CurrentCommands serves as a running shape here. Each morph replaces only the commands it marks
  // as used, and the result is stored as the shape the graphic has when that morph ends. Commands
  // that a morph leaves out thus keep the state of the earlier morphs.
  for (auto& item : TimeLine) {
    if (item.Action != mtaMorph) continue;
    const std::size_t n = std::min(Commands.size(), item.MorphCommands.size());
    for (std::size_t j = 0; j < n; ++j)
      if (item.MorphCommands[j].Used) CurrentCommands[j] = item.MorphCommands[j];
    // One entry per command of the graphic, so that neighbour lookups at
    // any command index stay inside the list.
    item.MorphTargetCommands = CurrentCommands;
  }
  for (const auto& pair : {std::make_pair(&Settings.StrokeFill, &StrokeFillCache), std::make_pair(&Settings.Fill, &FillCache)}) {
    if (pair.first->Mode != mgfmPattern) continue;
    TMovieGraphicPattern& pattern = PatternOf(*pair.second);
    pattern.MovieClip = pair.first->Pattern;
    pattern.Update();
  }
  // Set last, so that painting and measuring skip the path until the preparation has finished
  // once.
  updated_ = true;
}

void TMovieGraphic::Rewind() {
  TMovieObject::Rewind();
  for (const auto& pair : {std::make_pair(&Settings.StrokeFill, &StrokeFillCache), std::make_pair(&Settings.Fill, &FillCache)}) {
    if (pair.first->Mode != mgfmPattern) continue;
    TMovieGraphicPattern& pattern = PatternOf(*pair.second);
    pattern.MovieClip = pair.first->Pattern;
    pattern.Rewind();
  }
}

void TMovieGraphic::Seek(std::int64_t tick) {
  TMovieObject::Seek(tick);
  for (const auto& pair : {std::make_pair(&Settings.StrokeFill, &StrokeFillCache), std::make_pair(&Settings.Fill, &FillCache)}) {
    if (pair.first->Mode != mgfmPattern) continue;
    TMovieGraphicPattern& pattern = PatternOf(*pair.second);
    pattern.MovieClip = pair.first->Pattern;
    pattern.Seek(tick);
  }
}

std::uint32_t TMovieGraphic::GetStrokeColorAt(std::int64_t tick, double fraction) const {
  return PropertyAt<std::uint32_t>(
      TimeLine, Settings.StrokeFill.Color, tick, fraction, [](const auto& i) { return i.LineColorActive; },
      [](const auto& i) { return i.LineColor; }, ColorInterp);
}
std::uint32_t TMovieGraphic::GetFillColorAt(std::int64_t tick, double fraction) const {
  return PropertyAt<std::uint32_t>(
      TimeLine, Settings.Fill.Color, tick, fraction, [](const auto& i) { return i.FillColorActive; },
      [](const auto& i) { return i.FillColor; }, ColorInterp);
}
// The transform is interpolated by its parts and turned into a matrix afterwards. A move from 0 to
// 90 degrees therefore passes through a true 45 degree rotation, where blending matrix entries
// would shrink the fill on the way.
TMovieMatrix TMovieGraphic::GetStrokeMatrixAt(std::int64_t tick, double fraction) const {
  return TransformToMatrix(PropertyAt<TMovieTransform>(
                               TimeLine, Settings.StrokeFill.Matrix, tick, fraction,
                               [](const auto& i) { return i.LineFillMatrixActive; },
                               [](const auto& i) { return i.LineFillMatrix; }, TransformInterp),
                           0, 0);
}
TMovieMatrix TMovieGraphic::GetFillMatrixAt(std::int64_t tick, double fraction) const {
  return TransformToMatrix(PropertyAt<TMovieTransform>(
                               TimeLine, Settings.Fill.Matrix, tick, fraction,
                               [](const auto& i) { return i.FillMatrixActive; },
                               [](const auto& i) { return i.FillMatrix; }, TransformInterp),
                           0, 0);
}
// Relies on the timeline naming scheme in which a field and its flag differ by the suffix Active;
// a new animated number needs both members.
#define GD_DOUBLE_GETTER(NAME, OWN, FIELD)                                                                       \
  double TMovieGraphic::NAME(std::int64_t tick, double fraction) const {                                          \
    return PropertyAt<double>(                                                                                    \
        TimeLine, OWN, tick, fraction, [](const auto& i) { return i.FIELD##Active; },                             \
        [](const auto& i) { return i.FIELD; }, DoubleInterp);                                                     \
  }
GD_DOUBLE_GETTER(GetStrokeWidthAt, Settings.Width, LineWidth)
GD_DOUBLE_GETTER(GetStrokeInnerMiterLimitAt, Settings.InnerMiterLimit, LineInnerMiterLimit)
GD_DOUBLE_GETTER(GetStrokeMiterLimitAt, Settings.MiterLimit, LineMiterLimit)
GD_DOUBLE_GETTER(GetStrokePatternStepSizeAt, Settings.PatternStepSize, LineStrokePatternStepSize)
GD_DOUBLE_GETTER(GetStrokePatternStartAt, Settings.PatternStart, LineStrokePatternStart)
#undef GD_DOUBLE_GETTER

void TMovieGraphic::MorphAt(std::int64_t tick, double fraction) {
  // Rebuilds the shape from Commands on each call and carries nothing over from the last one, so
  // ticks may be asked for in any order, backwards included.
  std::vector<std::size_t> morphs;
  for (std::size_t i = 0; i < TimeLine.size(); ++i)
    if (TimeLine[i].Action == mtaMorph) morphs.push_back(i);
  morphed_ = !morphs.empty();
  if (!morphed_) {
    CurrentCommands.clear();
    return;
  }
  CurrentCommands = Commands;
  const std::size_t n = Commands.size();
  for (std::size_t k = 0; k < morphs.size(); ++k) {
    const auto& item = TimeLine[morphs[k]];
    // Commands are paired by index, and a morph list may be shorter or longer than the outline;
    // the surplus on either side is ignored.
    const std::size_t m = std::min(n, item.MorphCommands.size());
    if (item.EndTick <= tick) {
      for (std::size_t j = 0; j < m; ++j)
        if (item.MorphCommands[j].Used) CurrentCommands[j] = item.MorphCommands[j];
    } else if (tick >= item.StartTick) {
      // A copy is required because the loop below writes into CurrentCommands while p0 or p1 may
      // still refer to the shape before this morph.
      const TMovieGraphicPathCommands before = CurrentCommands;
      auto targets = [&](std::size_t index) -> const TMovieGraphicPathCommands& {
        const auto& list = TimeLine[morphs[index]].MorphTargetCommands;
        // A target list shorter than the outline, as after a change without a new Update, is
        // replaced by the shape so far, which keeps indexing by j inside the list.
        return list.size() >= n ? list : before;
      };
      const TMovieGraphicPathCommands& p2 = item.MorphCommands;
      const TMovieGraphicPathCommands& p3 = k + 1 < morphs.size() && targets(k + 1).size() >= n
                                                ? targets(k + 1) : p2;
      const TMovieGraphicPathCommands& p1 = k >= 1 ? targets(k - 1) : before;
      const TMovieGraphicPathCommands& p0 = k >= 2 ? targets(k - 2) : p1;
      const double t = (static_cast<double>(tick - item.StartTick) + fraction) /
                       static_cast<double>(item.EndTick - item.StartTick);
      const auto f = InterpolationFunction(item.InterpolationMode);
      for (std::size_t j = 0; j < m; ++j) {
        // Only the coordinates glide. The command keeps its present kind until the morph ends,
        // when the whole command is replaced.
        if (!p2[j].Used) continue;
        auto& c = CurrentCommands[j];
        auto get3 = [&](const TMovieGraphicPathCommands& list) -> const TMovieGraphicPathCommand& {
          return j < list.size() ? list[j] : p2[j];
        };
        const auto &a = get3(p0), &b = get3(p1), &d = get3(p3);
        c.X = f(t, a.X, b.X, p2[j].X, d.X);
        c.Y = f(t, a.Y, b.Y, p2[j].Y, d.Y);
        c.C1X = f(t, a.C1X, b.C1X, p2[j].C1X, d.C1X);
        c.C1Y = f(t, a.C1Y, b.C1Y, p2[j].C1Y, d.C1Y);
        c.C2X = f(t, a.C2X, b.C2X, p2[j].C2X, d.C2X);
        c.C2Y = f(t, a.C2Y, b.C2Y, p2[j].C2Y, d.C2Y);
      }
    }
  }
}

void TMovieGraphic::UpdateBounds(std::int64_t tick, const TMovieMatrix& matrix) {
  TMovieObject::UpdateBounds(tick, matrix);
  if (!updated_) return;
  // Bounds are taken at the whole tick, so movement within a tick is not covered.
  MorphAt(tick, 0);
  const TMovieGraphicPathCommands& commands = PaintedCommands();
  // Leaves before Bounds is reset, so a path that does not match the outline keeps the bounds from
  // the base class.
  if (commands.size() != Commands.size()) return;
  Bounds = TMovieBounds{};
  const bool stroked = Settings.StrokeFill.Mode != mgfmNone;
  const double half = Settings.Width / 2;
  // Each point is measured after the matrix. With a stroke it is also measured moved by half the
  // width along the diagonal, both ways: a width of 4 adds (x - 2, y - 2) and (x + 2, y + 2).
  auto widen = [&](double x, double y) {
    for (double ox : {0.0, -half, half}) {
      for (double oy : {0.0, -half, half}) {
        if (!stroked && (ox != 0 || oy != 0)) continue;
        if (stroked && ox != oy) continue;  // o in both x and y
        double dx, dy;
        MatrixTransformPoint(matrix, x + ox, y + oy, dx, dy);
        Bounds.MinX = Min(Bounds.MinX, dx);
        Bounds.MinY = Min(Bounds.MinY, dy);
        Bounds.MaxX = Max(Bounds.MaxX, dx);
        Bounds.MaxY = Max(Bounds.MaxY, dy);
      }
    }
  };
  for (const auto& c : commands) {
    switch (c.Kind) {
      case mgpcMoveTo:
      case mgpcLineTo: widen(c.X, c.Y); break;
      case mgpcQuadraticCurveTo:
        // A Bezier curve stays within the hull of its control points, so measuring those covers
        // the curve without solving for its extremes. The box can be larger than the visible
        // curve.
        widen(c.C1X, c.C1Y);
        widen(c.X, c.Y);
        break;
      case mgpcCubicCurveTo:
        widen(c.C1X, c.C1Y);
        widen(c.C2X, c.C2Y);
        widen(c.X, c.Y);
        break;
      default: break;
    }
  }
}

void TMovieGraphic::Paint(TVexaVectorRender& renderer, std::int64_t tick, double fraction, std::uint8_t parentAlpha,
                          const TMovieMatrix& parentMatrix, const TMoviePaintTargets& targets, bool outline) {
  const bool outlineMode = outline || Outline;
  // Comes first because Matrix and CurrentAlpha, which are used below, are not set in this method.
  TMovieObject::Paint(renderer, tick, fraction, parentAlpha, parentMatrix, targets, outlineMode);
  // Inside a movie's walk a top-level paint draws at most kMaxGraphicPaints
  // graphics (a graphic painted on its own is not counted).
  if (Movie != nullptr && Movie->TopLevelDepth > 0 && Movie->PaintBudget-- <= 0) return;
  // An ID handed in through the targets wins and covers everything painted beneath it. Otherwise
  // the graphic records itself only if no owner is set or its parent is that owner; deeper
  // graphics record nothing. The choice also affects drawing, because PaintStyle uses a paint
  // source only without an ID buffer.
  if (targets.ID != nullptr) {
    renderer.IDBuffer = targets.IDBuffer;
    renderer.ID = targets.ID;
  } else if (renderer.IDOwner == nullptr || Parent == static_cast<TMovieObject*>(renderer.IDOwner)) {
    renderer.IDBuffer = targets.IDBuffer;
    renderer.ID = this;
  } else {
    renderer.IDBuffer = nullptr;
    renderer.ID = nullptr;
  }
  TVexaVectorRender* pixels = PixelTargetOf(renderer);
  const std::size_t count =
      pixels ? static_cast<std::size_t>(pixels->Width()) * static_cast<std::size_t>(pixels->Height()) : 0;
  // Patterns are painted before this graphic puts its own colour, rules and paint source on the
  // renderer, so what the nested paint leaves there is overwritten.
  for (const auto& pair : {std::make_pair(&Settings.StrokeFill, &StrokeFillCache), std::make_pair(&Settings.Fill, &FillCache)}) {
    if (pair.first->Mode != mgfmPattern) continue;
    TMovieGraphicPattern& pattern = PatternOf(*pair.second);
    pattern.MovieClip = pair.first->Pattern;
    pattern.Paint(renderer, tick, fraction, parentAlpha, parentMatrix, targets, outlineMode);
  }
  // The floor keeps the emitter's scale above zero even when the matrix collapses the shape to a
  // line or a point.
  const double scale = Max(0.125, MatrixScale(Matrix));
  StrokeFillCache.FocusMatrix = TransformToMatrix(Settings.StrokeFill.GradientFocusMatrix, 0, 0);
  FillCache.FocusMatrix = TransformToMatrix(Settings.Fill.GradientFocusMatrix, 0, 0);
  StrokeFillCache.Matrix = GetStrokeMatrixAt(tick, fraction);
  FillCache.Matrix = GetFillMatrixAt(tick, fraction);
  // The values for this moment go into members because the emitter is given only the graphic, the
  // renderer and the scale.
  CurrentStrokeWidth = GetStrokeWidthAt(tick, fraction);
  CurrentInnerMiterLimit = GetStrokeInnerMiterLimitAt(tick, fraction);
  CurrentMiterLimit = GetStrokeMiterLimitAt(tick, fraction);
  CurrentPatternStepSize = GetStrokePatternStepSizeAt(tick, fraction);
  CurrentPatternStart = GetStrokePatternStartAt(tick, fraction);
  if (!updated_ || (morphed_ && Commands.size() != CurrentCommands.size())) return;
  // The point lists are scratch space of one paint: borrow the capacity the
  // graphics painted before left behind instead of growing fresh lists per
  // graphic (a drawing of thousands of shapes otherwise spends much of its
  // time in the allocator). Nested paints borrow whatever is left.
  struct Scratch {
    std::vector<TMovieGraphicLinePoint>& lines;
    std::vector<TMovieGraphicLinePoint>& dashes;
    static std::vector<TMovieGraphicLinePoint>& Spare(int i) {
      static thread_local std::vector<TMovieGraphicLinePoint> spare[2];
      return spare[i];
    }
    // Swapping exchanges only the storage, so no points are copied. The spare pair is per thread,
    // and the destructor hands the grown lists back on any exit, exceptions included.
    Scratch(std::vector<TMovieGraphicLinePoint>& l, std::vector<TMovieGraphicLinePoint>& d) : lines(l), dashes(d) {
      lines.swap(Spare(0));
      dashes.swap(Spare(1));
    }
    ~Scratch() {
      lines.swap(Spare(0));
      dashes.swap(Spare(1));
    }
  } scratch{linePoints_, dashPoints_};
  // The borrowed list may still hold points of another graphic; clearing drops them and keeps the
  // capacity.
  linePoints_.clear();
  MorphAt(tick, fraction);
  std::uint32_t* saved = renderer.Buffer;
  // At full opacity the detour would gain nothing, so the group picture is used only when the
  // object is translucent and there are pixels to draw on.
  const bool group = Settings.OffImage && CurrentAlpha != 255 && saved != nullptr && count > 0;
  std::optional<TMovieOffScreen> offScreen;
  if (group) {
    // Drawn alone on a clear picture, then laid over the target at the
    // object's opacity (the target's own pixels are not blended again).
    offScreen.emplace(*pixels, count);
    renderer.Buffer = offScreen->Data();
    PaintAlpha = 255;
  } else {
    PaintAlpha = CurrentAlpha;
  }
  // Has to be declared after offScreen: locals are destroyed in reverse order, so the renderer
  // gets its own buffer back before the temporary picture that Buffer pointed to is freed.
  struct Restore {
    TVexaVectorRender& r;
    std::uint32_t* buffer;
    ~Restore() {
      r.Buffer = buffer;
      r.PaintSource = nullptr;
      r.PaintSourceData = nullptr;
    }
  } restore{renderer, saved};
  TMovieOutlineEmitter emitter(*this, renderer, scale);
  if (outlineMode) {
    CurrentFillData = &OutlineFill;
    CurrentFillCache = &OutlineFillCache;
    if (OutlineFill.Mode != mgfmNone) {
      renderer.PaintSourceData = this;
      // With OffImage the colour keeps its full alpha because the opacity is applied once, when
      // the group picture is laid over the target. Applying it here too would count it twice.
      renderer.SetColor(Settings.OffImage ? OutlineFill.Color
                                          : ((static_cast<std::uint32_t>(Mul(OutlineFill.Color >> 24, CurrentAlpha)) << 24) |
                                             (OutlineFill.Color & 0xFFFFFF)));
      renderer.SetFillRule(OutlineFill.FillRule);
      renderer.SetClipRule(OutlineFill.ClipRule);
      emitter.EmitPath(true, true);
    }
  } else {
    PaintStyle(renderer, Settings.Fill, FillCache, false, false, tick, fraction, scale);
    CurrentFillData = &Settings.Fill;
    CurrentFillCache = &FillCache;
    if (Settings.Fill.Mode != mgfmNone) emitter.EmitPath(false, false);
    // Cleared between the passes so that a stroke in plain colour is not drawn with the gradient
    // or image of the fill. The stroke comes second and therefore lies on top.
    renderer.PaintSource = nullptr;
    renderer.PaintSourceData = nullptr;
    PaintStyle(renderer, Settings.StrokeFill, StrokeFillCache, true, false, tick, fraction, scale);
    CurrentFillData = &Settings.StrokeFill;
    CurrentFillCache = &StrokeFillCache;
    if (Settings.StrokeFill.Mode != mgfmNone) emitter.EmitPath(true, false);
    renderer.PaintSource = nullptr;
    renderer.PaintSourceData = nullptr;
  }
  // Must run while offScreen still exists, and writes to the saved buffer because renderer.Buffer
  // still points at the group picture.
  if (group) offScreen->LayOver(saved, CurrentAlpha);
}

// Prepares the renderer for one pass, fill or stroke, and draws nothing itself. It reads
// CurrentAlpha and the animated colour, so it belongs after the base class paint.
void TMovieGraphic::PaintStyle(TVexaVectorRender& renderer, const TMovieGraphicFillData& fill,
                               TMovieGraphicFillCache& cache, bool stroke, bool, std::int64_t tick, double fraction,
                               double) {
  CurrentFillData = &fill;
  CurrentFillCache = &cache;
  renderer.PaintSourceData = this;
  if (fill.Mode == mgfmNone) return;
  std::uint32_t color = stroke ? GetStrokeColorAt(tick, fraction) : GetFillColorAt(tick, fraction);
  if (!Settings.OffImage) color = (static_cast<std::uint32_t>(Mul(color >> 24, CurrentAlpha)) << 24) | (color & 0xFFFFFF);
  renderer.SetColor(color);
  renderer.PaintSource = nullptr;
  // With an ID buffer attached, images, patterns and gradients are drawn as the flat colour set
  // above.
  if (renderer.IDBuffer == nullptr) {
    switch (fill.Mode) {
      case mgfmImage: renderer.PaintSource = ImagePaintSource; break;
      case mgfmPattern:
        PatternOf(cache).MovieClip = fill.Pattern;
        renderer.PaintSource = PatternPaintSource;
        break;
      case mgfmRadialGradient: renderer.PaintSource = RadialGradientPaintSource; break;
      case mgfmLinearGradient: renderer.PaintSource = LinearGradientPaintSource; break;
      default: break;
    }
  }
  renderer.SetFillRule(fill.FillRule);
  renderer.SetClipRule(fill.ClipRule);
}

// Turns the stored ids into plain pointers to images and clips looked up in the movie. They have
// to be looked up again when the ids change, since the paint code reads only the pointers.
void TMovieGraphic::LinkReferences() {
  if (Movie == nullptr) return;
  for (auto* fill : {&Settings.Fill, &Settings.StrokeFill}) {
    fill->Image = Movie->FindImage(fill->ImageID);
    fill->Pattern = Movie->FindClip(fill->PatternID);
  }
}

// --- shapes --------------------------------------------------------------------

namespace {
TMovieGraphicPathCommand Command(std::uint8_t kind, double x = 0, double y = 0) {
  TMovieGraphicPathCommand c;
  c.Kind = kind;
  c.X = x;
  c.Y = y;
  return c;
}
}  // namespace

void TMovieLine::BuildOutline() {
  // The path ends with a line end and not a close, so it stays open and no edge runs back to the
  // start.
  Commands = {Command(mgpcMoveTo, StartX, StartY), Command(mgpcLineTo, EndX, EndY), Command(mgpcLineEnd)};
}

void TMovieRect::BuildOutline() {
  Commands.clear();
  if (std::fabs(RoundX) >= 1e-10 || std::fabs(RoundY) >= 1e-10) {
    const double rx = RoundX, ry = RoundY;
    auto arcTo = [&](double x, double y) {
      // The arc starts where the previous command ended, so the list must not be empty. The
      // coordinates are passed by value, which matters because AddArc appends to the same list and
      // may move its storage.
      const auto& last = Commands.back();
      AddArc(Commands, last.X, last.Y, rx, ry, 0, false, true, x, y);
    };
    // Runs along the top edge, then right, bottom and left. For a 100 wide rectangle at 0, 0 with
    // radii of 10, the top edge goes from 10 to 90 and the first arc from (90, 0) to (100, 10).
    // The last arc ends at the starting point.
    Commands.push_back(Command(mgpcMoveTo, X + rx, Y));
    Commands.push_back(Command(mgpcLineTo, X + Width - rx, Y));
    arcTo(X + Width, Y + ry);
    Commands.push_back(Command(mgpcLineTo, X + Width, Y + Height - ry));
    arcTo(X + Width - rx, Y + Height);
    Commands.push_back(Command(mgpcLineTo, X + rx, Y + Height));
    arcTo(X, Y + Height - ry);
    Commands.push_back(Command(mgpcLineTo, X, Y + ry));
    arcTo(X + rx, Y);
    Commands.push_back(Command(mgpcClose));
  } else {
    // The sharp form has six commands and the rounded form more. Morphs pair commands by index, so
    // a morph list fits only the form it was made for.
    Commands = {Command(mgpcMoveTo, X, Y), Command(mgpcLineTo, X + Width, Y), Command(mgpcLineTo, X + Width, Y + Height),
                Command(mgpcLineTo, X, Y + Height), Command(mgpcLineTo, X, Y), Command(mgpcClose)};
  }
}

void TMovieEllipse::BuildOutline() {
  Commands.clear();
  // k is the control point distance at which one cubic follows a quarter circle closely: for a
  // radius of 100 the handles are about 55.23 long.
  const double k = 0.5522847498, cx = CenterX, cy = CenterY, rx = RadiusX, ry = RadiusY;
  // A radius close to zero, or NaN, leaves Commands empty, so nothing is drawn.
  if (!(std::fabs(rx) > 1e-5 && std::fabs(ry) > 1e-5)) return;
  auto cubic = [&](double c1x, double c1y, double c2x, double c2y, double x, double y) {
    TMovieGraphicPathCommand c = Command(mgpcCubicCurveTo, x, y);
    c.C1X = c1x;
    c.C1Y = c1y;
    c.C2X = c2x;
    c.C2Y = c2y;
    Commands.push_back(c);
  };
  Commands.push_back(Command(mgpcMoveTo, cx + rx, cy));
  // The quarters run from the right over the smaller y to the left and back, so the path turns the
  // opposite way to TMovieRect's.
  cubic(cx + rx, cy - k * ry, cx + k * rx, cy - ry, cx, cy - ry);
  cubic(cx - k * rx, cy - ry, cx - rx, cy - k * ry, cx - rx, cy);
  cubic(cx - rx, cy + k * ry, cx - k * rx, cy + ry, cx, cy + ry);
  cubic(cx + k * rx, cy + ry, cx + rx, cy + k * ry, cx + rx, cy);
  Commands.push_back(Command(mgpcClose));
}

// Appends an elliptical arc from (x0, y0) to (x, y) as cubic curves, with SVG's meaning of the
// flags. The work is done on a unit circle: the ends are mapped there, centre and angles are
// found, and the pieces are mapped back. A radius near zero appends nothing, so the caller's next
// command continues from the old point.
void AddArc(TMovieGraphicPathCommands& commands, double x0, double y0, double rx, double ry, double rotation,
            bool largeArc, bool sweep, double x, double y) {
  if (!(std::fabs(rx) >= 1e-14) || !(std::fabs(ry) >= 1e-14)) return;
  const double phi = rotation * kGraphicPi / 180;
  const double cs = std::cos(phi), sn = std::sin(phi);
  const double x1 = cs * (x0 - x) / 2 + sn * (y0 - y) / 2;
  const double y1 = cs * (y0 - y) / 2 - sn * (x0 - x) / 2;
  const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // The radii are too small to span the two ends, so both grow by the same factor until they just
  // do. With radii of 5 and ends 20 apart, lambda is 4 and the radii become 10.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  auto toUnit = [&](double px, double py, double& u, double& v) {
    u = (cs * px + sn * py) / rx;
    v = (cs * py - sn * px) / ry;
  };
  double u0, v0, u1, v1;
  toUnit(x0, y0, u0, v0);
  toUnit(x, y, u1, v1);
  const double d2 = (u1 - u0) * (u1 - u0) + (v1 - v0) * (v1 - v0);
  double f2 = 1 / d2 - 0.25;
  // When the ends lie on a diameter, rounding can push this slightly below zero, and the root
  // would then be NaN.
  if (f2 < 0 || std::isnan(f2)) f2 = 0;
  double f = std::sqrt(f2);
  // Two circles pass through both ends. The sign picks the side of the chord on which the centre
  // lies, and the flags together decide it.
  if (largeArc == sweep) f = -f;
  const double uc = (u0 + u1) / 2 - f * (v1 - v0), vc = (v0 + v1) / 2 + f * (u1 - u0);
  const double t0 = std::atan2(v0 - vc, u0 - uc), t1 = std::atan2(v1 - vc, u1 - uc);
  double delta = t1 - t0;
  // The angle difference may point the wrong way round; one full turn more or less gives the
  // direction that sweep asks for.
  if (delta < 0 && sweep) {
    delta += 2 * kGraphicPi;
  } else if (delta > 0 && !sweep) {
    delta -= 2 * kGraphicPi;
  }
  // Each piece covers about a quarter turn at most. The added 0.001 keeps an exact quarter from
  // being split in two by rounding, and a full turn needs four pieces.
  const double segments = std::ceil(std::fabs(delta) / (kGraphicPi / 2 + 0.001));
  const std::int64_t n = segments > 0 && segments < 16 ? static_cast<std::int64_t>(segments) : 0;  // NaN: 0
  // Ends that coincide give an infinite f and then NaN angles, so they arrive here and become a
  // line of no length.
  if (n == 0) {
    commands.push_back(Command(mgpcLineTo, x, y));
    return;
  }
  const double a00 = cs * rx, a01 = -sn * ry, a10 = sn * rx, a11 = cs * ry;
  for (std::int64_t i = 0; i < n; ++i) {
    const double ta = t0 + static_cast<double>(i) * delta / static_cast<double>(n);
    const double tb = t0 + static_cast<double>(i + 1) * delta / static_cast<double>(n);
    const double h = (tb - ta) / 2;
    // Equals 4/3 * tan(h / 2), with h half the angle of the piece. For a quarter turn h is 45
    // degrees and t about 0.5523, the same handle length as in TMovieEllipse. Its sign follows h,
    // so arcs in the other direction need no extra case.
    const double t = 2.6666666666666665 * std::sin(h / 2) * std::sin(h / 2) / std::sin(h);
    const double p1x = uc + std::cos(ta) - t * std::sin(ta), p1y = vc + std::sin(ta) + t * std::cos(ta);
    const double p3x = uc + std::cos(tb), p3y = vc + std::sin(tb);
    const double p2x = p3x + t * std::sin(tb), p2y = p3y - t * std::cos(tb);
    // The matrix a00 to a11 scales and rotates without a translation, because toUnit did not
    // subtract the centre either.
    TMovieGraphicPathCommand c = Command(mgpcCubicCurveTo, a00 * p3x + a01 * p3y, a10 * p3x + a11 * p3y);
    c.C1X = a00 * p1x + a01 * p1y;
    c.C1Y = a10 * p1x + a11 * p1y;
    c.C2X = a00 * p2x + a01 * p2y;
    c.C2Y = a10 * p2x + a11 * p2y;
    commands.push_back(c);
  }
}

}  // namespace gd::vector
