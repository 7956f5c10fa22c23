// Glyph buffers with composite glyphs resolved, synthetic styles, scaling
// and the hinting glue; quadratic contours to polygon commands; text
// measure and layout.
#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <string>

#include "vector/TrueTypeFont.h"
#include "vector/TrueTypeFontByteCodeInterpreter.h"
#include "vector/UCS4.h"

namespace gd::vector {

namespace {

// Grows the array's size, not just its capacity, and never shrinks it. Elements past the used
// count therefore exist but hold stale or default values, so readers must go by the separate Count
// fields and not by size().
template <class T>
void Reserve(std::vector<T>& array, std::int64_t count) {
  if (static_cast<std::int64_t>(array.size()) < count)
    array.resize(RoundUpToPowerOfTwo(static_cast<std::uint32_t>(count)));
}

// Keeps the low 16 bits, so a value out of range wraps: 40000 becomes -25536.
inline std::int16_t To16(std::int32_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }
// Hinted points may hold any 32-bit value: sums wrap, never overflow.
inline std::int32_t WAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t WSub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

// (|a|·|b| + 0x8000) div 0x10000 with the sign of a·b.
std::int32_t Mul16(std::int32_t a, std::int32_t b) {
  // The product of two 32-bit values needs 64 bits. Working on magnitudes rounds halves away from
  // zero for both signs: a = -3 with b = 0x8000 (0.5) gives (98304 + 32768) / 65536 = 2, returned
  // as -2.
  const std::int64_t x = a, y = b;
  const std::int64_t q = ((x < 0 ? -x : x) * (y < 0 ? -y : y) + 0x8000) / 0x10000;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>((x < 0) != (y < 0) ? -q : q));
}

// Marks a glyph busy for the length of one FillGlyphBuffer.
struct BusyMark {
  // The destructor clears the mark on each way out of the scope, early returns and exceptions
  // included. Copying is deleted because the end of a copy would clear the mark while the glyph is
  // still being filled.
  explicit BusyMark(std::int32_t& busy) : busy_(busy) { busy_ = 1; }
  ~BusyMark() { busy_ = 0; }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  std::int32_t& busy_;
};

}  // namespace

// Only the counts go back to zero. The arrays keep their size so that the next glyph can reuse
// them without allocating.
void TTrueTypeFont::ResetGlyphBuffer(TTrueTypeFontGlyphBuffer& buffer) const {
  buffer.CountPoints = 0;
  buffer.CountEndPointIndices = 0;
}

void TTrueTypeFont::ResetPolygonBuffer(TTrueTypeFontPolygonBuffer& polygon) const { polygon.CountCommands = 0; }

// Appends to what the buffer already holds, so a caller that wants a single glyph calls
// ResetGlyphBuffer first. The visit counter starts again here and is shared by the whole recursion
// below this call.
void TTrueTypeFont::FillGlyphBuffer(TTrueTypeFontGlyphBuffer& buffer, std::int32_t glyph) {
  componentVisits_ = 0;
  FillGlyphBufferAt(buffer, glyph, 0);
}

// Appends glyph g behind the existing points. A simple glyph is copied, styled, scaled and hinted
// in that order; a composite calls this method for each component, then transforms and shifts just
// the range that the call added.
void TTrueTypeFont::FillGlyphBufferAt(TTrueTypeFontGlyphBuffer& buffer, std::int32_t g, std::int32_t depth) {
  if (g < 0 || g >= CountGlyphs) return;
  // This reference stays in use across the recursive calls below, so loading another glyph must
  // not move the elements of Glyphs.
  TTrueTypeFontGlyph& glyph = Glyphs[static_cast<std::size_t>(g)];
  // A glyph that contains itself, directly or through its components, is still busy when it is met
  // again and adds nothing, which ends the cycle.
  if (glyph.Busy != 0) return;
  BusyMark busy(glyph.Busy);
  if (LoadGlyphData(g) != 0) return;
  const bool hint = Hinting && Interpreter && !IgnoreHinting;
  if (buffer.CountPoints == 0) {
    buffer.XMin = To16(Scale(glyph.XMin));
    buffer.YMin = To16(Scale(glyph.YMin));
    buffer.XMax = To16(Scale(glyph.XMax));
    buffer.YMax = To16(Scale(glyph.YMax));
  }
  if (glyph.CompositeSubGlyphs.empty()) {
    const std::int32_t s = buffer.CountPoints, e = buffer.CountEndPointIndices;
    const std::int32_t n = static_cast<std::int32_t>(glyph.Points.size());
    // A buffer holds at most kMaxGlyphBufferPoints points; a glyph that
    // would pass it adds nothing.
    if (static_cast<std::int64_t>(s) + n > kMaxGlyphBufferPoints) return;
    const std::int32_t contours = static_cast<std::int32_t>(glyph.EndPointIndices.size());
    // The two extra point arrays are sized only when hinting is on, so later code may index them
    // only under the same condition.
    Reserve(buffer.Points, s + n);
    if (hint) {
      Reserve(buffer.UnhintedPoints, s + n);
      Reserve(buffer.UnscaledPoints, s + n);
    }
    Reserve(buffer.EndPointIndices, e + contours);
    for (std::int32_t i = 0; i < n; ++i) {
      buffer.Points[static_cast<std::size_t>(s + i)] = glyph.Points[static_cast<std::size_t>(i)];
      if (hint) {
        buffer.UnhintedPoints[static_cast<std::size_t>(s + i)] = glyph.Points[static_cast<std::size_t>(i)];
        buffer.UnscaledPoints[static_cast<std::size_t>(s + i)] = glyph.Points[static_cast<std::size_t>(i)];
      }
    }
    // End indices are relative to the glyph and become absolute in the buffer: with s = 10, ends 3
    // and 7 are stored as 13 and 17.
    for (std::int32_t c = 0; c < contours; ++c)
      buffer.EndPointIndices[static_cast<std::size_t>(e + c)] = glyph.EndPointIndices[static_cast<std::size_t>(c)] + s;
    buffer.CountPoints = s + n;
    buffer.CountEndPointIndices = e + contours;
    // The style moves the working points only; the font-unit copy keeps
    // the designed outline.
    if (Style != 0) ApplyGlyphStyle(buffer, s, e, buffer.CountEndPointIndices - 1);
    // Scaling follows styling, so StyleStrength is measured in font units and the effect grows
    // with the text size. Only the points added by this call are scaled; earlier ones already are.
    for (std::int32_t i = s; i < s + n; ++i) {
      auto& p = buffer.Points[static_cast<std::size_t>(i)];
      p.X = Scale(p.X);
      p.Y = Scale(p.Y);
    }
    if (hint) HintGlyph(buffer, g, s, e);
    return;
  }

  // Composite: components nest at most maxp's depth (never beyond 16) and
  // one top-level glyph visits at most kMaxComponentVisits of them, so a
  // glyph graph sharing components cannot multiply the work.
  const std::int32_t depthLimit = std::clamp(MaxProfile.MaxComponentDepth, 1, kMaxComponentDepth);
  // The test comes after the simple-glyph branch, so it stops nested composites only. With a limit
  // of 1, a composite at depth 0 is resolved and its simple components at depth 1 still add their
  // points, but a composite at depth 1 adds none.
  if (depth >= depthLimit) return;
  // B and E mark where this composite starts in the buffer; they stay fixed while S and T below
  // bracket one component at a time.
  const std::int32_t B = buffer.CountPoints, E = buffer.CountEndPointIndices;
  for (const auto& component : glyph.CompositeSubGlyphs) {
    // The counter is not reset between levels, so once the limit is passed the enclosing loops
    // stop at their next component too. Points gathered so far are kept.
    if (++componentVisits_ > kMaxComponentVisits) break;
    const std::int32_t S = buffer.CountPoints;
    FillGlyphBufferAt(buffer, static_cast<std::int32_t>(component.Glyph), depth + 1);
    const std::int32_t T = buffer.CountPoints;
    // With flag 0x200 the component's bounds replace those in the buffer. The component is loaded
    // again here because the recursive call may have returned before loading it.
    if ((component.Flags & 0x200) != 0 && static_cast<std::int32_t>(component.Glyph) < CountGlyphs &&
        LoadGlyphData(static_cast<std::int32_t>(component.Glyph)) == 0) {
      const auto& source = Glyphs[component.Glyph];
      buffer.XMin = To16(Scale(source.XMin));
      buffer.YMin = To16(Scale(source.YMin));
      buffer.XMax = To16(Scale(source.XMax));
      buffer.YMax = To16(Scale(source.YMax));
    }
    const bool matrix = (component.Flags & (0x08 | 0x40 | 0x80)) != 0;
    if (matrix) {
      for (std::int32_t i = S; i < T; ++i) {
        auto& p = buffer.Points[static_cast<std::size_t>(i)];
        // Both old coordinates are read first, since each new one depends on both. The factors are
        // 16.16 fixed point, so 65536 means 1.0: XX = 0x8000 and YX = 0 turn x = 101 into 51.
        const std::int32_t x = p.X, y = p.Y;
        p.X = WAdd(Mul16(x, component.XX), Mul16(y, component.YX));
        p.Y = WAdd(Mul16(x, component.XY), Mul16(y, component.YY));
        if (hint) {
          // The unhinted and font-unit copies turn with the working points.
          auto& u = buffer.UnscaledPoints[static_cast<std::size_t>(i)];
          const std::int32_t ux = u.X, uy = u.Y;
          u.X = WAdd(Mul16(ux, component.XX), Mul16(uy, component.YX));
          u.Y = WAdd(Mul16(ux, component.XY), Mul16(uy, component.YY));
        }
      }
    }
    std::int32_t dx = 0, dy = 0;
    // Flag 0x02 says that the arguments are an x and y offset; without it they are point numbers.
    if ((component.Flags & 0x02) != 0) {
      dx = component.Argument1;
      dy = component.Argument2;
      // Unless flag 0x1000 is set, the offset is stretched by the matrix as well. Each axis uses
      // the length of its pair of factors: XX = 0x8000 and YX = 0 turn an offset of 100 into 50.
      if ((dx != 0 || dy != 0) && matrix && (component.Flags & 0x1000) == 0) {
        const float xx = static_cast<float>(component.XX) / 65536.0f, yx = static_cast<float>(component.YX) / 65536.0f;
        const float xy = static_cast<float>(component.XY) / 65536.0f, yy = static_cast<float>(component.YY) / 65536.0f;
        dx = static_cast<std::int32_t>(std::nearbyint(std::sqrt(xx * xx + yx * yx) * static_cast<float>(dx)));
        dy = static_cast<std::int32_t>(std::nearbyint(std::sqrt(xy * xy + yy * yy) * static_cast<float>(dy)));
      }
      // This must come before dx and dy are scaled, because the unscaled points take the offset in
      // font units.
      if (hint)
        for (std::int32_t i = S; i < T; ++i) {
          auto& u = buffer.UnscaledPoints[static_cast<std::size_t>(i)];
          u.X = WAdd(u.X, dx);
          u.Y = WAdd(u.Y, dy);
        }
      dx = Scale(dx);
      dy = Scale(dy);
      // Flag 0x04 snaps the scaled offset to whole pixels, 64 units each: 70 becomes 102 & ~63 =
      // 64, and 100 becomes 132 & ~63 = 128.
      if ((component.Flags & 0x04) != 0) {
        dx = WAdd(dx, 32) & ~63;
        dy = WAdd(dy, 32) & ~63;
      }
    } else {
      // Point matching: the component's point Argument2 lands on the
      // composite's point Argument1, both already scaled (and hinted); the
      // offset is in 26.6 and is neither rescaled nor rounded. Indices
      // outside the points give no offset.
      const std::int64_t parent = static_cast<std::int64_t>(B) + static_cast<std::uint32_t>(component.Argument1 & 0xFFFF);
      const std::int64_t child = static_cast<std::int64_t>(S) + static_cast<std::uint32_t>(component.Argument2 & 0xFFFF);
      // The parent point must lie in the part of this composite built before the current
      // component, and the child point inside the component. A first component has no earlier
      // points to match, so it stays where it is.
      if (component.Argument1 >= 0 && component.Argument2 >= 0 && parent < S && child < T) {
        const auto& a = buffer.Points[static_cast<std::size_t>(parent)];
        const auto& b = buffer.Points[static_cast<std::size_t>(child)];
        dx = WSub(a.X, b.X);
        dy = WSub(a.Y, b.Y);
        if (hint) {
          // Taken by value on purpose: the loop moves the child point itself, and a reference
          // would change the offset for the points after it.
          const auto ua = buffer.UnscaledPoints[static_cast<std::size_t>(parent)];
          const auto ub = buffer.UnscaledPoints[static_cast<std::size_t>(child)];
          for (std::int32_t i = S; i < T; ++i) {
            auto& u = buffer.UnscaledPoints[static_cast<std::size_t>(i)];
            u.X = WAdd(u.X, WSub(ua.X, ub.X));
            u.Y = WAdd(u.Y, WSub(ua.Y, ub.Y));
          }
        }
      }
    }
    for (std::int32_t i = S; i < T; ++i) {
      auto& p = buffer.Points[static_cast<std::size_t>(i)];
      p.X = WAdd(p.X, dx);
      p.Y = WAdd(p.Y, dy);
    }
  }
  // The composite's own program runs last, over all of its components in their final places. Each
  // component has by then been through its own HintGlyph call.
  if (hint && buffer.CountPoints > B) HintGlyph(buffer, g, B, E);
}

// Hints the points from s, and the contours from e, to the end of the buffer, so the glyph must be
// the last one in it. Points must already be scaled and UnscaledPoints still be in font units. The
// range is moved into the shared GlyphZone, the glyph's program runs there, and the result is
// copied back.
void TTrueTypeFont::HintGlyph(TTrueTypeFontGlyphBuffer& buffer, std::int32_t g, std::int32_t s, std::int32_t e) {
  const TTrueTypeFontGlyph& glyph = Glyphs[static_cast<std::size_t>(g)];
  const std::int32_t n = buffer.CountPoints - s;
  // The unhinted copy is taken afresh from the working points, so it already contains the scaling,
  // matrix and offset of a composite.
  for (std::int32_t i = 0; i < n; ++i) buffer.UnhintedPoints[static_cast<std::size_t>(s + i)] = buffer.Points[static_cast<std::size_t>(s + i)];
  auto& zone = GlyphZone;
  // Four phantom points follow the outline and carry the glyph's horizontal and vertical metrics
  // for the program to use.
  const std::size_t total = static_cast<std::size_t>(n) + 4;
  zone.CurrentPoints.resize(total);
  zone.UnhintedPoints.resize(total);
  zone.UnscaledPoints.resize(total);
  for (std::int32_t i = 0; i < n; ++i) {
    // Bits 6 and 7 of the flag byte serve as touch marks while hinting.
    auto copy = [](TTrueTypeFontGlyphPoint p) {
      p.Flags &= 0x3F;
      return p;
    };
    zone.CurrentPoints[static_cast<std::size_t>(i)] = copy(buffer.Points[static_cast<std::size_t>(s + i)]);
    zone.UnhintedPoints[static_cast<std::size_t>(i)] = copy(buffer.UnhintedPoints[static_cast<std::size_t>(s + i)]);
    zone.UnscaledPoints[static_cast<std::size_t>(i)] = copy(buffer.UnscaledPoints[static_cast<std::size_t>(s + i)]);
  }
  // The origin is found by stepping back from the box by the side bearing: XMin = 50, a bearing of
  // 40 and an advance of 600 put the horizontal phantoms at 10 and 610. The vertical pair works
  // the same way from YMax downwards.
  const std::int32_t left = glyph.XMin - glyph.LeftSideBearing, top = glyph.YMax + glyph.TopSideBearing;
  const TTrueTypeFontGlyphPoint phantoms[4] = {
      {left, 0, 0}, {left + glyph.AdvanceWidth, 0, 0}, {0, top, 0}, {0, top - glyph.AdvanceHeight, 0}};
  for (int k = 0; k < 4; ++k) {
    const std::size_t at = static_cast<std::size_t>(n) + static_cast<std::size_t>(k);
    zone.UnscaledPoints[at] = phantoms[k];
    zone.UnhintedPoints[at] = {Scale(phantoms[k].X), Scale(phantoms[k].Y), 0};
    // The program starts from phantom points on the pixel grid, as hinted
    // advances are whole pixels; side bearings are hinted against them.
    zone.CurrentPoints[at] = {(zone.UnhintedPoints[at].X + 32) & ~63, (zone.UnhintedPoints[at].Y + 32) & ~63, 0};
  }
  zone.EndPointIndices.assign(buffer.EndPointIndices.begin() + e, buffer.EndPointIndices.begin() + buffer.CountEndPointIndices);
  // The zone starts at index 0, so the offset that was added for the buffer is taken off again.
  for (auto& end : zone.EndPointIndices) end -= s;
  const bool hasProgram = glyph.Instructions.Length > 0;
  // Interpreter is used without a null check, so callers come here only when their hint flag,
  // which includes that check, is true. A glyph without a program keeps its coordinates.
  if (hasProgram) Interpreter->Run(Bytes(glyph.Instructions), &zone);
  // Only the n outline points go back. The phantom points, moved or not, stay behind in the zone.
  for (std::int32_t i = 0; i < n; ++i) {
    const std::size_t at = static_cast<std::size_t>(s + i);
    buffer.Points[at] = zone.CurrentPoints[static_cast<std::size_t>(i)];
    buffer.UnhintedPoints[at] = zone.UnhintedPoints[static_cast<std::size_t>(i)];
    buffer.UnscaledPoints[at] = zone.UnscaledPoints[static_cast<std::size_t>(i)];
  }
}

// Works on contours c0 to c1, whose first point is p0. Styles 2 to 5 move each point along the
// bisector of its corner, 4 and 5 to the opposite side from 2 and 3; the odd styles 1, 3 and 5
// then slant the result.
void TTrueTypeFont::ApplyGlyphStyle(TTrueTypeFontGlyphBuffer& buffer, std::int32_t p0, std::int32_t c0,
                                    std::int32_t c1) const {
  auto& pts = buffer.Points;
  // Orientation from the signed area (64-bit: a large outline's sum passes
  // 32 bits).
  std::int64_t area = 0;
  {
    std::int32_t start = p0;
    for (std::int32_t c = c0; c <= c1; ++c) {
      const std::int32_t end = buffer.EndPointIndices[static_cast<std::size_t>(c)];
      for (std::int32_t i = start; i <= end; ++i) {
        const auto& a = pts[static_cast<std::size_t>(i)];
        const auto& b = pts[static_cast<std::size_t>(i == end ? start : i + 1)];
        // Each edge adds a cross product, giving twice the signed area. The square (0,0), (0,10),
        // (10,10), (10,0) runs clockwise and sums to -200, so d below becomes 1.
        area += static_cast<std::int64_t>(a.X) * b.Y - static_cast<std::int64_t>(b.X) * a.Y;
      }
      start = end + 1;
    }
  }
  // One sign serves the whole glyph. An inner contour that winds the other way is thus pushed into
  // its hole while the outer one is pushed outwards, so bold thickens the stroke from both sides.
  const double d = area < 0 ? 1.0 : -1.0;
  constexpr double kHalfPi = 1.5707963267948966, kDegrees = 57.29577951308232, kRadians = 0.017453292519943295;
  std::vector<TTrueTypeFontGlyphPoint> before;
  std::int32_t start = p0;
  for (std::int32_t c = c0; c <= c1; ++c) {
    const std::int32_t end = buffer.EndPointIndices[static_cast<std::size_t>(c)];
    const std::int32_t count = end - start + 1;
    if (count >= 2) {
      if (Style >= 2 && Style <= 5) {
        // Offsets are worked out from a copy, because a point's predecessor has already been moved
        // in pts when its turn comes.
        before.assign(pts.begin() + start, pts.begin() + end + 1);
        const bool bold = Style >= 4;
        for (std::int32_t i = 0; i < count; ++i) {
          const auto& p = before[static_cast<std::size_t>(i)];
          const auto& q = before[static_cast<std::size_t>((i + count - 1) % count)];
          const auto& r = before[static_cast<std::size_t>((i + 1) % count)];
          const float a1 = static_cast<float>(std::atan2(static_cast<double>(p.Y) - q.Y, static_cast<double>(p.X) - q.X));
          const float a2 = static_cast<float>(std::atan2(static_cast<double>(r.Y) - p.Y, static_cast<double>(r.X) - p.X));
          // Half the turn between the arriving and the leaving edge. The angles need no wrapping:
          // if the difference is off by a full turn, h is off by half a turn, so the cosine and
          // the direction both change sign and the offset comes out the same.
          const float h = (a2 - a1) * 0.5f;
          const float cs = std::cos(h);
          float ox = 0, oy = 0;
          // Dividing by the cosine keeps both edges at the same distance, but grows without limit
          // at sharp corners; below 0.25 the corner gets no offset. For a right-angle corner and a
          // strength of 20, l is 10 / 0.707 cut to 14, which moves the point by 9 on each axis.
          if (std::fabs(cs) > 0.25f) {
            const float l = std::trunc(static_cast<float>(StyleStrength >> 1) / cs);
            const double theta = (static_cast<double>(h) + a1 + (bold ? d : -d) * kHalfPi) * kDegrees;
            const float t = static_cast<float>(theta * kRadians);
            ox = std::trunc(l * std::cos(t));
            oy = std::trunc(l * std::sin(t));
          }
          auto& out = pts[static_cast<std::size_t>(start + i)];
          // StyleStrength is added to both axes at each point, skipped corners included, so the
          // contour also shifts right and up as a whole.
          out.X = p.X + StyleStrength + static_cast<std::int32_t>(ox);
          out.Y = p.Y + StyleStrength + static_cast<std::int32_t>(oy);
        }
      }
      if (Style == 1 || Style == 3 || Style == 5)
        for (std::int32_t i = start; i <= end; ++i) {
          auto& p = pts[static_cast<std::size_t>(i)];
          // Shifts x by three eighths of the height, leaving the baseline in place: a point at x =
          // 0, y = 100 moves to x = 37. The y value used is the one already moved by the offset
          // step.
          p.X = static_cast<std::int32_t>(std::trunc(static_cast<float>(p.X) + 0.375f * static_cast<float>(p.Y)));
        }
    }
    start = end + 1;
  }
}

// Appends the outline as move, line and quadratic curve commands. Coordinates are multiplied by 4,
// from 1/64 to 1/256 pixel, and y is flipped to run down from the font's top: with top = 1000, y =
// 640 becomes 1440.
void TTrueTypeFont::FillPolygonBuffer(TTrueTypeFontPolygonBuffer& polygon, const TTrueTypeFontGlyphBuffer& buffer) const {
  const std::int32_t top = Scale(YMax);
  auto& out = polygon.Commands;
  std::int64_t count = polygon.CountCommands;
  auto emit = [&](std::uint8_t type, TTrueTypeFontPolygonPoint a, TTrueTypeFontPolygonPoint b) {
    // The array may be reallocated here, so the reference to the new command is taken only
    // afterwards.
    Reserve(out, count + 1);
    auto& c = out[static_cast<std::size_t>(count++)];
    c.CommandType = type;
    c.Points[0] = a;
    c.Points[1] = b;
  };
  auto at = [&](std::int32_t i) {
    const auto& p = buffer.Points[static_cast<std::size_t>(i)];
    return TTrueTypeFontPolygonPoint{static_cast<std::int32_t>(4u * static_cast<std::uint32_t>(p.X)),
                                     static_cast<std::int32_t>(4u * static_cast<std::uint32_t>(WSub(top, p.Y)))};
  };
  auto mid = [](TTrueTypeFontPolygonPoint a, TTrueTypeFontPolygonPoint b) {
    return TTrueTypeFontPolygonPoint{static_cast<std::int32_t>((static_cast<std::int64_t>(a.X) + b.X + 1) >> 1),
                                     static_cast<std::int32_t>((static_cast<std::int64_t>(a.Y) + b.Y + 1) >> 1)};
  };
  auto onCurve = [&](std::int32_t i) { return (buffer.Points[static_cast<std::size_t>(i)].Flags & 1) != 0; };
  std::int32_t first = 0;
  for (std::int32_t c = 0; c < buffer.CountEndPointIndices; ++c) {
    // An end index beyond the points is cut to the last one. A contour left with no points is
    // skipped and first stays where it was.
    const std::int32_t last = std::min(buffer.EndPointIndices[static_cast<std::size_t>(c)], buffer.CountPoints - 1);
    if (last < first) continue;
    const TTrueTypeFontPolygonPoint f = at(first), l = at(last);
    const bool fOn = onCurve(first);
    // A contour may begin with a control point. It then starts at its last point if that is on the
    // curve, otherwise halfway between the last and the first.
    const TTrueTypeFontPolygonPoint s = fOn ? f : onCurve(last) ? l : mid(f, l);
    emit(pctMoveTo, s, {});
    bool previousOn = fOn;
    TTrueTypeFontPolygonPoint pending = f;
    for (std::int32_t i = first + 1; i <= last; ++i) {
      const TTrueTypeFontPolygonPoint p = at(i);
      const bool on = onCurve(i);
      // For points on, off, off, on this gives a move to the first, a curve by the second to the
      // midpoint of the second and third, and a curve by the third to the fourth. A control point
      // only waits in pending until its end point is known.
      if (previousOn) {
        if (on) emit(pctLineTo, p, {});
        else pending = p;
      } else if (on) {
        emit(pctCurveTo, pending, p);
      } else {
        emit(pctCurveTo, pending, mid(pending, p));
        pending = p;
      }
      previousOn = on;
    }
    // Closes the contour at its starting point. When the first point is off the curve and the last
    // is on it, the contour started at that last point, so it is closed already.
    if (fOn) {
      if (previousOn) emit(pctLineTo, f, {});
      else emit(pctCurveTo, pending, f);
    } else if (!previousOn) {
      emit(pctCurveTo, pending, s);
    }
    first = last + 1;
  }
  // One close command ends the whole glyph, not each contour, and is written even for an empty
  // glyph.
  emit(pctClose, {}, {});
  polygon.CountCommands = static_cast<std::int32_t>(count);
}

// Works in unscaled font units. The pen w starts at minus the first glyph's left bearing, and the
// result is the larger of the final pen position and the widest reach of a glyph box.
std::int32_t TTrueTypeFont::GetTextWidth(std::string_view text) {
  // 64-bit sums: a long text passes 32 bits of font units.
  std::int64_t w = 0, extent = 0;
  std::int32_t previous = -1, position = 1;
  while (position <= static_cast<std::int32_t>(text.size())) {
    const std::int32_t code = UTF8DecodeCharAt(text, position);
    const std::int32_t g = GetGlyphIndex(static_cast<std::uint32_t>(code), 0);
    if (g >= 0 && g < CountGlyphs) {
      if (previous >= 0 && previous < CountGlyphs) w += GetKerning(previous, g, true);
      if (previous < 0) w -= GetGlyphLeftSideBearing(g);
      if (LoadGlyphData(g) == 0) {
        const auto& glyph = Glyphs[static_cast<std::size_t>(g)];
        extent = std::max<std::int64_t>(extent, glyph.XMax + w - glyph.XMin);
      }
      w += GetGlyphAdvanceWidth(g) + static_cast<std::int64_t>(LetterSpacingX);
    }
    // Indices out of range are remembered too, so no kerning is applied across them.
    previous = g;
  }
  // An empty text leaves w at zero and so yields the width of the font's own box.
  if (w == 0) w = XMax - XMin;
  return Clamp32(std::max(w, extent));
}

// A text is one horizontal line: its height is the tallest advance height
// of its glyphs, with vertical kerning and spacing moving the pen between
// them (the pen never steps down by whole advance heights, which would lay
// the line out as a staircase).
std::int32_t TTrueTypeFont::GetTextHeight(std::string_view text) {
  std::int64_t y = 0, extent = 0;
  std::int32_t previous = -1, position = 1;
  while (position <= static_cast<std::int32_t>(text.size())) {
    const std::int32_t code = UTF8DecodeCharAt(text, position);
    const std::int32_t g = GetGlyphIndex(static_cast<std::uint32_t>(code), 0);
    if (g >= 0 && g < CountGlyphs) {
      if (previous >= 0 && previous < CountGlyphs) y += GetKerning(previous, g, false);
      // Measured before the spacing is added, so spacing after the last glyph does not count
      // towards the height.
      extent = std::max<std::int64_t>(extent, y + GetGlyphAdvanceHeight(g));
      y += LetterSpacingY;
    }
    previous = g;
  }
  if (extent == 0) extent = YMax - YMin;
  return Clamp32(extent);
}

// Appends the text to polygon. The pen is kept in unscaled font units and scaled afresh for each
// glyph, so rounding errors do not add up along the line. The scratch buffers are members, so
// polygon must not be layoutPolygon_ itself.
void TTrueTypeFont::FillTextPolygonBuffer(TTrueTypeFontPolygonBuffer& polygon, std::string_view text, std::int32_t penX,
                                          std::int32_t penY, std::int64_t maxCommands) {
  // CountCommands is a 32-bit value, so the limit may not exceed what it can hold.
  maxCommands = std::min<std::int64_t>(maxCommands, INT32_MAX);
  std::int64_t count = polygon.CountCommands, x = penX, y = penY;
  std::int32_t previous = -1, position = 1;
  while (position <= static_cast<std::int32_t>(text.size())) {
    const std::int32_t code = UTF8DecodeCharAt(text, position);
    const std::int32_t g = GetGlyphIndex(static_cast<std::uint32_t>(code), 0);
    if (g >= 0 && g < CountGlyphs) {
      if (previous >= 0 && previous < CountGlyphs) {
        x += GetKerning(previous, g, true);
        y += GetKerning(previous, g, false);
      }
      if (previous < 0) {
        x -= GetGlyphLeftSideBearing(g);
        y -= GetGlyphTopSideBearing(g);
      }
      ResetGlyphBuffer(layoutGlyphs_);
      FillGlyphBuffer(layoutGlyphs_, g);
      ResetPolygonBuffer(layoutPolygon_);
      FillPolygonBuffer(layoutPolygon_, layoutGlyphs_);
      const std::int32_t ox = static_cast<std::int32_t>(4u * static_cast<std::uint32_t>(Scale(Clamp32(x))));
      const std::int32_t oy = static_cast<std::int32_t>(4u * static_cast<std::uint32_t>(Scale(Clamp32(y))));
      // Tested before this glyph is copied. As polygon.CountCommands is written only after the
      // loop, an exception leaves the caller's count as it was.
      if (count + layoutPolygon_.CountCommands > maxCommands)
        throw ETrueTypeFontLimit("text outline of more than " + std::to_string(maxCommands) + " commands");
      Reserve(polygon.Commands, count + layoutPolygon_.CountCommands);
      for (std::int32_t i = 0; i < layoutPolygon_.CountCommands; ++i) {
        TTrueTypeFontPolygonCommand c = layoutPolygon_.Commands[static_cast<std::size_t>(i)];
        for (auto& p : c.Points) {
          p.X = WAdd(p.X, ox);
          p.Y = WAdd(p.Y, oy);
        }
        polygon.Commands[static_cast<std::size_t>(count++)] = c;
      }
      x += GetGlyphAdvanceWidth(g) + static_cast<std::int64_t>(LetterSpacingX);
      y += LetterSpacingY;  // one horizontal line: no step by the advance height
    }
    previous = g;
  }
  polygon.CountCommands = static_cast<std::int32_t>(count);
}

}  // namespace gd::vector
