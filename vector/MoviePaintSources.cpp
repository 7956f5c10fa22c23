// Per-pixel colours of gradient, image and pattern paints. They run on the
// rasteriser's workers and only read the graphic's state of this paint.
#include <cmath>
#include <cstdlib>

#include "vector/Movie.h"

namespace gd::vector {
namespace {

struct PaintPoint {
  double u, v;
};

// Takes a position in 1/256 pixel back through the graphic's inverse matrix and then through the
// fill's matrix, in that order; 128 is half a pixel.
PaintPoint PaintSpace(const TMovieGraphic& g, std::int32_t x, std::int32_t y) {
  double ox, oy, u, v;
  MatrixTransformPoint(g.InverseMatrix, x / 256.0, y / 256.0, ox, oy);
  MatrixTransformPoint(g.CurrentFillCache->Matrix, ox, oy, u, v);
  return {u, v};
}

// Scales only the top byte, the alpha, and leaves the colour bytes alone. A result with alpha 0
// becomes 0 altogether.
std::uint32_t WithPaintAlpha(const TMovieGraphic& g, std::uint32_t c) {
  const std::uint32_t a = Mul(c >> 24, g.PaintAlpha);
  return a == 0 ? 0 : (a << 24) | (c & 0x00FFFFFF);
}

std::uint32_t GradientLookup(const TMovieGraphic& g, std::int64_t idx) {
  switch (g.CurrentFillData->RepeatMode) {
    case mgfrReflect:
      // The masks also fold negative indexes into range. Reflect turns 300 into 211 and -1 into 0,
      // while repeat turns -1 into 255. Other modes rely on the clamp below.
      idx &= 511;
      if (idx > 255) idx = 511 - idx;
      break;
    case mgfrRepeat: idx &= 255; break;
    default: break;
  }
  idx = idx < 0 ? 0 : idx > 255 ? 255 : idx;
  // A fill turned into a gradient after the last Update has no table yet:
  // transparent, as the zeroed table painted before.
  const std::vector<std::uint32_t>& table = g.CurrentFillCache->ColorTable;
  if (table.size() != 256) return WithPaintAlpha(g, 0);
  return WithPaintAlpha(g, table[static_cast<std::size_t>(idx)]);
}

// Wraps a coordinate in 1/256 pixel into a tile of size t (t > 0).
std::int64_t Wrap(std::int64_t u, std::int64_t t, std::uint8_t mode) {
  if (mode == mgfrReflect) {
    u = (u < 0 ? -u : u) % (2 * t);
    if (u >= t) u = 2 * t - u;
  } else if (mode == mgfrRepeat) {
    u %= t;
    // The remainder keeps the sign of u, so a negative one is moved up by one tile: -1 becomes t -
    // 1.
    if (u < 0) u += t;
  }
  return u;
}

// Reads a colour at a position in 1/256 pixel, blending four neighbours by the fraction. Positions
// beyond the area give transparent, which is how an unwrapped paint ends at its edge. stride is
// separate from w because a pattern tile can be narrower than its buffer.
std::uint32_t Sample(const std::uint32_t* pixels, std::int64_t stride, std::int64_t w, std::int64_t h, std::int64_t u,
                     std::int64_t v) {
  const std::int64_t ix = u / 256, iy = v / 256;
  const std::int64_t fx = u & 255, fy = v & 255;
  if (ix < 0 || ix >= w || iy < 0 || iy >= h) return 0;
  auto pixel = [&](std::int64_t a, std::int64_t b) { return pixels[b * stride + a]; };
  const std::uint32_t p00 = pixel(ix, iy);
  if (fx == 0 && fy == 0) return p00;
  // Neighbours past the right or bottom edge are replaced by p00, so no read leaves the area.
  const std::uint32_t p10 = ix + 1 < w ? pixel(ix + 1, iy) : p00;
  const std::uint32_t p01 = iy + 1 < h ? pixel(ix, iy + 1) : p00;
  const std::uint32_t p11 = ix + 1 < w && iy + 1 < h ? pixel(ix + 1, iy + 1) : p00;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    auto ch = [shift](std::uint32_t p) { return static_cast<std::int64_t>((p >> shift) & 255); };
    // Blends along x on both rows, then along y. Channels 100 and 200 with fx 128 give 150.
    const std::int64_t top = ch(p00) + ((ch(p10) - ch(p00)) * fx) / 256;
    const std::int64_t bottom = ch(p01) + ((ch(p11) - ch(p01)) * fx) / 256;
    const std::int64_t c = top + ((bottom - top) * fy) / 256;
    out |= static_cast<std::uint32_t>(c & 255) << shift;
  }
  return out;
}

}  // namespace

std::uint32_t LinearGradientPaintSource(void* data, std::int32_t x, std::int32_t y) noexcept {
  const auto& g = *static_cast<const TMovieGraphic*>(data);
  double r = g.CurrentFillData->Radius;
  if (SameValue(r, 0)) r = 1;
  const PaintPoint p = PaintSpace(g, x, y);
  // Maps 0 to Radius onto the 256 table entries: radius 128 and u 64 give entry 128. Values
  // outside are left to the repeat mode, and saturation keeps huge ones convertible.
  return GradientLookup(g, SaturateDoubleToInt64(std::trunc((256 / r) * p.u + 0.5)));
}

std::uint32_t RadialGradientPaintSource(void* data, std::int32_t x, std::int32_t y) noexcept {
  const auto& g = *static_cast<const TMovieGraphic*>(data);
  const auto& fill = *g.CurrentFillData;
  double r = fill.Radius;
  if (SameValue(r, 0)) r = 1;
  const PaintPoint p = PaintSpace(g, x, y);
  double fx, fy;
  MatrixTransformPoint(g.CurrentFillCache->FocusMatrix, fill.FocusX, fill.FocusY, fx, fy);
  double d;
  if (SameValue(fx, 0) && SameValue(fy, 0)) {
    d = std::sqrt(p.u * p.u + p.v * p.v);
  } else {
    double den = r * r - (fy * fy + fx * fx);
    // A focus exactly on the circle would divide by zero, so it is moved one unit towards the
    // centre on each non-zero axis: with r 10, (10,0) becomes (9,0) and den 19.
    if (den == 0) {
      fx += fx > 0 ? -1 : fx < 0 ? 1 : 0;
      fy += fy > 0 ? -1 : fy < 0 ? 1 : 0;
      den = r * r - (fy * fy + fx * fx);
    }
    const double dx = p.u - fx, dy = p.v - fy;
    const double e = dx * fy - dy * fx;
    // Measures along the ray from the focus through the point, scaled so that the focus gives 0
    // and the circle gives r. With r 10, focus (5,0) and point (10,0) this is (50 + 25) * 10 / 75
    // = 10.
    d = (std::sqrt(std::fabs(r * r * (dy * dy + dx * dx) - e * e)) + (dy * fy + dx * fx)) * (r / den);
  }
  return GradientLookup(g, SaturateDoubleToInt64(std::trunc((256 / r) * d + 0.5)));
}

std::uint32_t ImagePaintSource(void* data, std::int32_t x, std::int32_t y) noexcept {
  const auto& g = *static_cast<const TMovieGraphic*>(data);
  const TMovieImage* img = g.CurrentFillData->Image;
  if (img == nullptr || img->Pixels.empty() || img->Width < 1 || img->Height < 1) return 0;
  const std::int64_t w = img->Width, h = img->Height;
  const PaintPoint p = PaintSpace(g, x, y);
  // Converts to 1/256 image pixel with rounding: 1.5 becomes 384, which Sample splits into pixel 1
  // and fraction 128.
  std::int64_t u = SaturateDoubleToInt32(std::trunc(p.u * 256 + 0.5));
  std::int64_t v = SaturateDoubleToInt32(std::trunc(p.v * 256 + 0.5));
  u = Wrap(u, w * 256, g.CurrentFillData->RepeatMode);
  v = Wrap(v, h * 256, g.CurrentFillData->RepeatMode);
  return WithPaintAlpha(g, Sample(img->Pixels.data(), w, w, h, u, v));
}

std::uint32_t PatternPaintSource(void* data, std::int32_t x, std::int32_t y) noexcept {
  const auto& g = *static_cast<const TMovieGraphic*>(data);
  const TMovieGraphicPattern* pat = g.CurrentFillCache->Pattern.get();
  if (pat == nullptr || pat->MovieClip == nullptr || pat->PixelBuffer.empty() || pat->BufferWidth < 1 ||
      pat->BufferHeight < 1)
    return 0;
  // The tile size comes from the clip, not the buffer, so a fractional width repeats at its exact
  // distance. Sizes below one pixel are raised to 256, which keeps the remainder in Wrap from
  // dividing by zero.
  std::int64_t tw = SaturateDoubleToInt32(std::trunc(pat->MovieClip->Width * 256 + 0.5));
  std::int64_t th = SaturateDoubleToInt32(std::trunc(pat->MovieClip->Height * 256 + 0.5));
  if (std::llabs(tw) < 256) tw = 256;
  if (std::llabs(th) < 256) th = 256;
  const PaintPoint p = PaintSpace(g, x, y);
  std::int64_t u = SaturateDoubleToInt32(std::trunc(p.u * 256 + 0.5));
  std::int64_t v = SaturateDoubleToInt32(std::trunc(p.v * 256 + 0.5));
  const std::uint8_t mode = g.CurrentFillData->RepeatMode;
  // Wrap needs a positive size. A negative one skips it and makes lw or lh negative too, so Sample
  // returns transparent.
  if (tw > 0 && th > 0) {
    u = Wrap(u, tw, mode);
    v = Wrap(v, th, mode);
  }
  // Limits reads to whole pixels that both the tile and the buffer contain; a tile 10.5 wide
  // samples 10 columns and is transparent in the remaining half.
  const std::int64_t lw = std::min<std::int64_t>(tw / 256, pat->BufferWidth);
  const std::int64_t lh = std::min<std::int64_t>(th / 256, pat->BufferHeight);
  return WithPaintAlpha(g, Sample(pat->PixelBuffer.data(), pat->BufferWidth, lw, lh, u, v));
}

}  // namespace gd::vector
