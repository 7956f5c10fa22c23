/*
 * Provides the pixel arithmetic and the common base of the vector renderer: picture storage, gamma
 * table, closed shapes and the blending of horizontal spans. BlendSpan clips a span, turns
 * coverage into alpha through the gamma table, takes its colour from Color or PaintSource, applies
 * an optional mask and hands each pixel to Blend. The picture needs a size and a buffer before
 * anything is drawn. Products of two 8-bit fractions come from one shared table.
 */
#include "vector/VectorRender.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace gd::vector {
namespace {

using MulTable = std::array<std::array<std::uint8_t, 256>, 256>;

// Entry [i][j] is i * j / 255 rounded, so 128 and 128 give 64. Multiplying by 255 returns the
// other factor unchanged, which keeps full coverage and opaque colours exact.
MulTable BuildMulTable() {
  MulTable t{};
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      if (i == 255) {
        t[i][j] = static_cast<std::uint8_t>(j);
      } else if (j == 255) {
        t[i][j] = static_cast<std::uint8_t>(i);
      } else if (i == 0 || j == 0) {
        t[i][j] = 0;
      } else {
        t[i][j] = static_cast<std::uint8_t>(std::nearbyint(j * (i / 255.0)));
      }
    }
  }
  t[0][0] = 0;
  t[255][255] = 255;
  return t;
}

const MulTable kRenderMulTable = BuildMulTable();

// Binary powers for integral exponents (exact for 1 and 2), exp/ln otherwise.
double Power(double x, double e) {
  // The exponent's bits are consumed from the lowest: for 5, result takes x, base is squared twice
  // to x^4, and result becomes x^5. An exponent of 0 gives 1. The logarithm used for other
  // exponents needs a positive x.
  if (e == std::trunc(e) && std::fabs(e) < 2147483647.0) {
    auto n = static_cast<std::int64_t>(std::fabs(e));
    double base = x, result = 1.0;
    while (n > 0) {
      while ((n & 1) == 0) {
        n >>= 1;
        base *= base;
      }
      --n;
      result *= base;
    }
    return e < 0 ? 1.0 / result : result;
  }
  return std::exp(e * std::log(x));
}

// Red and blue move together in one packed product, green in another. The
// packed quotient is taken by an arithmetic shift (rounding down): rounding
// it toward zero would let a negative red difference borrow from blue and
// turn an opaque blue over white into black.
// Source s at alpha a over d, straight alpha both. Over an opaque
// destination this is a blend of the colours; over a translucent one the
// destination's colour counts by its own alpha, so edges drawn on a
// transparent picture keep their colour instead of darkening towards black.
inline std::uint32_t BlendTranslucent(std::uint32_t s, std::uint32_t d, std::int64_t a) {
  const std::int64_t da = d >> 24;
  if (da == 0) return static_cast<std::uint32_t>(a << 24) | (s & 0xFFFFFF);
  const std::int64_t keep = da * (255 - a);
  // This is 255 times the resulting alpha. It cannot be zero, as Blend comes here only with a
  // nonzero a. With both alphas 128 it is 32640 + 16256 = 48896, so the result has alpha 192 and
  // the source supplies about two thirds of the colour.
  const std::int64_t total = a * 255 + keep;
  std::uint32_t out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const std::int64_t c = (((s >> shift) & 255) * a * 255 + ((d >> shift) & 255) * keep + total / 2) / total;
    out |= static_cast<std::uint32_t>(c) << shift;
  }
  return out | static_cast<std::uint32_t>((total + 127) / 255) << 24;
}

inline std::uint32_t Blend(std::uint32_t s, std::uint32_t d, std::int64_t a) {
  // With a = 0 the packed path below returns d unchanged, whatever its alpha.
  if ((d >> 24) != 255 && a != 0) return BlendTranslucent(s, d, a);
  const std::int64_t drb = d & 0xFF00FF;
  std::int64_t rb = ((static_cast<std::int64_t>(s & 0xFF00FF) - drb) * a + 0x800080) >> 8;
  rb = (rb + drb) & 0xFF00FF;
  const std::int64_t dg = d & 0xFF00;
  std::int64_t gg = ((static_cast<std::int64_t>(s & 0xFF00) - dg) * a + 0x8000) >> 8;
  gg = (gg + dg) & 0xFF00FF00;
  const std::int64_t da = d >> 24;
  // Adding 255 before the shift makes the last term exactly a when da is 255, so an opaque
  // destination stays opaque.
  const std::int64_t alpha = a + da - ((a * da + 255) >> 8);
  return static_cast<std::uint32_t>(rb | gg | (alpha << 24));
}

// The top byte of the result is zero. Blend takes alpha as a separate argument and ignores the one
// in its source colour.
inline std::uint32_t Modulate(std::uint32_t s, std::uint32_t m) {
  const auto& t = kRenderMulTable;
  return (static_cast<std::uint32_t>(t[(s >> 16) & 0xFF][(m >> 16) & 0xFF]) << 16) |
         (static_cast<std::uint32_t>(t[(s >> 8) & 0xFF][(m >> 8) & 0xFF]) << 8) | t[s & 0xFF][m & 0xFF];
}

}  // namespace

const std::array<std::array<std::uint8_t, 256>, 256>& RenderMulTable = kRenderMulTable;

std::uint8_t MulFraction(std::uint8_t i, std::uint8_t j) { return kRenderMulTable[i][j]; }

std::int32_t SaturateToInt32(double v) {
  // NaN fails each comparison below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<std::int32_t>(v);
}

std::int64_t SaturateToInt64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this limit rounds up to 2^63, so the test also catches the first value that does
  // not fit.
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

bool ToFixed256(double v, std::int32_t& out) {
  // On NaN the caller's out keeps its old value. Otherwise 1.5 gives 384, and values too large are
  // held at the 32-bit limits.
  if (std::isnan(v)) return false;
  out = SaturateToInt32(std::nearbyint(v * 256.0));
  return true;
}

// --- base -------------------------------------------------------------------

TVexaVectorRender::TVexaVectorRender(bool externalBuffer) : externalBuffer_(externalBuffer) {
  // SetGamma returns early when the value is unchanged, so gamma_ must start at something other
  // than 1.0 for the table to be filled here.
  SetGamma(1.0);
}

void TVexaVectorRender::SetGamma(double gamma) {
  if (gamma == gamma_) return;
  gamma_ = gamma;
  // Coverage 0 maps to 0 at each gamma. Starting the loop at 1 also keeps zero away from the
  // logarithm in Power.
  gammaTable_[0] = 0;
  constexpr double c = 0.00392156862745098;
  for (int i = 1; i < 256; ++i) {
    if (gamma < 1e-8) {
      gammaTable_[i] = 255;
    } else {
      const double v = Power(i * c, gamma) * 255.0;
      gammaTable_[i] = static_cast<std::uint8_t>(std::clamp(SaturateToInt32(v), 0, 255));
    }
  }
}

void TVexaVectorRender::Clear(std::uint32_t color) {
  if (Buffer == nullptr) return;
  const std::size_t n = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  // When all four bytes are equal, as in 0 or 0x80808080, a byte fill gives the same picture.
  if ((color & 0xFF) * 0x01010101u == color) {
    std::memset(Buffer, static_cast<int>(color & 0xFF), n * 4);
  } else {
    std::fill(Buffer, Buffer + n, color);
  }
}

void TVexaVectorRender::SetSize(std::int32_t width, std::int32_t height) {
  // An unchanged size keeps the buffer and its pixels. The check below keeps the byte count, four
  // per pixel, within ptrdiff_t.
  if (width == width_ && height == height_) return;
  if (width < 0 || height < 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
          static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max() / 4)) {
    throw std::length_error("Invalid picture size");
  }
  if (!externalBuffer_) {
    // The old picture is freed first, so the two never take memory together, and Buffer is nulled
    // so that a failed allocation leaves no dangling pointer. The new pixels are uninitialised
    // until Clear or drawing sets them. An external buffer must be supplied by its owner to match
    // the new size.
    owned_.reset();
    Buffer = nullptr;
    owned_.reset(new std::uint32_t[static_cast<std::size_t>(width) * static_cast<std::size_t>(height)]);
    Buffer = owned_.get();
  }
  width_ = width;
  height_ = height;
}

void TVexaVectorRender::Rectangle(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
  MoveTo(x0, y0);
  LineTo(x1, y0);
  LineTo(x1, y1);
  LineTo(x0, y1);
  LineTo(x0, y0);
}

void TVexaVectorRender::Quad(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, std::int32_t x2,
                             std::int32_t y2, std::int32_t x3, std::int32_t y3) {
  MoveTo(x0, y0);
  LineTo(x1, y1);
  LineTo(x2, y2);
  LineTo(x3, y3);
  LineTo(x0, y0);
}

// Clips in x only: y must be a valid row, and coverage must lie in 0 to 255, as only its low byte
// is used.
void TVexaVectorRender::BlendSpan(std::int32_t y, std::int32_t x, std::int32_t length,
                                  std::int32_t coverage) const noexcept {
  if (static_cast<std::int64_t>(x) + length <= 0 || x >= width_) return;
  std::int64_t len = length;
  // A span at x = -3 of length 10 becomes one at 0 of length 7.
  if (x < 0) {
    len += x;
    x = 0;
  }
  if (x + len - 1 >= width_) len = width_ - x;
  if (len <= 0 || Buffer == nullptr) return;
  const std::size_t base = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x);
  const auto n = static_cast<std::size_t>(len);
  // IDs are written before the coverage test, so a span with zero coverage still marks its pixels.
  if (IDBuffer != nullptr && ID != nullptr) std::fill(IDBuffer + base, IDBuffer + base + n, ID);
  if (coverage == 0) return;
  const std::uint32_t g = gammaTable_[static_cast<std::uint32_t>(coverage) & 255];
  std::uint32_t* d = Buffer + base;
  const auto& t = kRenderMulTable;
  if (MaskBuffer == nullptr) {
    if (PaintSource == nullptr) {
      const std::uint32_t a = g == 255 ? (Color >> 24) : t[Color >> 24][g];
      if (a == 0) return;
      if (a == 255) {
        std::fill(d, d + n, Color);
        return;
      }
      for (std::size_t k = 0; k < n; ++k) d[k] = Blend(Color, d[k], a);
    } else {
      for (std::size_t k = 0; k < n; ++k) {
        // The source is asked by picture position in 1/256 pixel, after clipping, so a pattern
        // does not shift when a span is cut at the left edge.
        const std::uint32_t s = PaintSource(PaintSourceData, static_cast<std::int32_t>((x + static_cast<std::int64_t>(k)) * 256), static_cast<std::int32_t>(std::int64_t{y} * 256));
        const std::uint32_t a = g == 255 ? (s >> 24) : t[g][s >> 24];
        d[k] = Blend(s, d[k], a);
      }
    }
    return;
  }
  // The mask is indexed like the picture and must have the same width and height. Its colour
  // channels tint the source, and its alpha scales the source's alpha.
  const std::uint32_t* m = MaskBuffer + base;
  if (PaintSource == nullptr) {
    const std::uint32_t a = g == 255 ? (Color >> 24) : t[Color >> 24][g];
    if (a == 0) return;
    for (std::size_t k = 0; k < n; ++k) d[k] = Blend(Modulate(Color, m[k]), d[k], t[a][m[k] >> 24]);
  } else {
    for (std::size_t k = 0; k < n; ++k) {
      const std::uint32_t s = PaintSource(PaintSourceData, static_cast<std::int32_t>((x + static_cast<std::int64_t>(k)) * 256), static_cast<std::int32_t>(std::int64_t{y} * 256));
      const std::uint32_t a = g == 255 ? (s >> 24) : t[g][s >> 24];
      d[k] = Blend(Modulate(s, m[k]), d[k], t[a][m[k] >> 24]);
    }
  }
}

}  // namespace gd::vector
