#include "project/ResampleImageRGBA.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace gd {

namespace {

using std::int64_t;
using std::size_t;
using std::uint32_t;
using std::uint64_t;
using std::uint8_t;

uint32_t LoadPixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void StorePixel(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// 2:1 reduction: two channels per 32-bit addition (bytes 0 and 2, bytes 1
// and 3). Each channel is floor((four samples + remainder) / 4); the
// remainder runs on to the same channel of the next destination pixel, across
// rows too, so that the image's mean is kept.
void ResampleHalf(const uint8_t* src, int32_t sw, uint8_t* dst, int32_t dw, int32_t dh) {
  const size_t srcStride = static_cast<size_t>(sw) * 4;
  uint32_t carry02 = 0, carry13 = 0;
  for (int32_t y = 0; y < dh; ++y) {
    const uint8_t* row0 = src + static_cast<size_t>(2 * y) * srcStride;
    const uint8_t* row1 = row0 + srcStride;
    uint8_t* out = dst + static_cast<size_t>(y) * dw * 4;
    for (int32_t x = 0; x < dw; ++x) {
      const uint32_t p0 = LoadPixel(row0 + 8 * static_cast<size_t>(x));
      const uint32_t p1 = LoadPixel(row0 + 8 * static_cast<size_t>(x) + 4);
      const uint32_t p2 = LoadPixel(row1 + 8 * static_cast<size_t>(x));
      const uint32_t p3 = LoadPixel(row1 + 8 * static_cast<size_t>(x) + 4);
      const uint32_t sum02 =
          (p0 & 0x00FF00FFu) + (p1 & 0x00FF00FFu) + (p2 & 0x00FF00FFu) + (p3 & 0x00FF00FFu) + carry02;
      const uint32_t sum13 = ((p0 >> 8) & 0x00FF00FFu) + ((p1 >> 8) & 0x00FF00FFu) + ((p2 >> 8) & 0x00FF00FFu) +
                             ((p3 >> 8) & 0x00FF00FFu) + carry13;
      carry02 = sum02 & 0x00030003u;
      carry13 = sum13 & 0x00030003u;
      StorePixel(out + 4 * static_cast<size_t>(x), ((sum13 & 0x03FC03FCu) << 6) | ((sum02 & 0x03FC03FCu) >> 2));
    }
  }
}

struct Setup {
  bool enlargeX = false, enlargeY = false;
  int shift = 0;
  float stepX = 0, stepY = 0;
};

Setup ComputeSetup(int32_t sw, int32_t sh, int32_t dw, int32_t dh) {
  Setup s;
  s.enlargeX = sw < dw;
  s.enlargeY = sh < dh;
  // The shift keeps the weights of one box small enough for 32-bit channel
  // sums (the sums here are 64-bit, so it only fixes the weights' precision).
  const float ratio = static_cast<float>((static_cast<double>(sw) / dw + 1.0) * (static_cast<double>(sh) / dh + 1.0));
  float f = ratio * 65536.0f * 256.0f;
  f = static_cast<float>(static_cast<double>(f) / 4294967000.0);
  if (f > 1.0f) s.shift = static_cast<int>(std::ceil(std::log(static_cast<double>(f)) / std::log(2.0)));
  s.shift = std::min(s.shift, 15);
  s.stepX = static_cast<float>(static_cast<double>(static_cast<int64_t>(sw) * 256) / dw);
  s.stepY = static_cast<float>(static_cast<double>(static_cast<int64_t>(sh) * 256) / dh);
  return s;
}

// A 24.8 source position: destination index times step in single precision, truncated.
int64_t Position(int64_t index, float step) {
  return static_cast<int64_t>(static_cast<float>(index) * step);
}

// The source pixels one destination column (or row) covers, with their weights.
struct Span {
  std::int64_t first = 0;  // first source index inside the source
  std::uint32_t count = 0;
  std::size_t weights = 0;  // offset into the weight table
};

// Box [p0, p1] in 24.8 units over `size` source pixels: every index from
// p0 >> 8 to p1 >> 8 inside the source, weighted 256, except the first
// (256 - p0's fraction) and the last (p1's fraction) when they differ.
void AddSpan(std::int64_t p0, std::int64_t p1, std::int64_t size, std::vector<Span>& spans,
             std::vector<std::uint32_t>& weights) {
  const std::int64_t i0 = p0 >> 8, i1 = p1 >> 8;
  Span span;
  span.first = std::max<std::int64_t>(i0, 0);
  span.weights = weights.size();
  for (std::int64_t i = span.first; i <= i1 && i < size; ++i) {
    std::uint32_t w = 256;
    if (i0 != i1) {
      if (i == i0) {
        w = 256 - static_cast<std::uint32_t>(p0 & 255);
      } else if (i == i1) {
        w = static_cast<std::uint32_t>(p1 & 255);
      }
    }
    weights.push_back(w);
    ++span.count;
  }
  spans.push_back(span);
}

// Box filter: the destination pixel covers [x0, x1] x [y0, y1] in 24.8 source
// units; every source pixel it touches counts with the covered fraction,
// weight (wx * wy) >> shift. Sum is the accumulator type: 32 bits where no
// box can overflow it, else 64 bits.
template <typename Sum>
void AreaPixels(const uint8_t* src, size_t srcStride, uint8_t* dst, int32_t dw, int32_t dh, int shift,
                const std::vector<Span>& columns, const std::vector<Span>& rows,
                const std::vector<std::uint32_t>& weights) {
  for (int32_t y = 0; y < dh; ++y) {
    const Span& rs = rows[static_cast<size_t>(y)];
    uint8_t* out = dst + static_cast<size_t>(y) * dw * 4;
    for (int32_t x = 0; x < dw; ++x) {
      const Span& cs = columns[static_cast<size_t>(x)];
      Sum s0 = 0, s1 = 0, s2 = 0, s3 = 0, total = 0;
      for (std::uint32_t j = 0; j < rs.count; ++j) {
        const std::uint32_t wy = weights[rs.weights + j];
        const uint8_t* p = src + static_cast<size_t>(rs.first + j) * srcStride + static_cast<size_t>(cs.first) * 4;
        const std::uint32_t* wx = &weights[cs.weights];
        for (std::uint32_t k = 0; k < cs.count; ++k, p += 4) {
          const Sum w = (wx[k] * wy) >> shift;
          s0 += w * p[0];
          s1 += w * p[1];
          s2 += w * p[2];
          s3 += w * p[3];
          total += w;
        }
      }
      uint8_t* o = out + static_cast<size_t>(x) * 4;
      if (total == 0) {
        o[0] = o[1] = o[2] = o[3] = 0;
      } else if constexpr (sizeof(Sum) == 4) {
        // Floor division by one reciprocal, corrected to the exact quotient.
        // The quotient is a weighted mean of bytes (at most 255), and
        // 255 * total fits in 32 bits, so no product below overflows.
        const double inverse = 1.0 / static_cast<double>(total);
        auto divide = [&](Sum v) {
          Sum q = static_cast<Sum>(static_cast<double>(v) * inverse);
          if (q * total > v) {
            --q;
          } else if (q < 255 && (q + 1) * total <= v) {
            ++q;
          }
          return static_cast<uint8_t>(q);
        };
        o[0] = divide(s0);
        o[1] = divide(s1);
        o[2] = divide(s2);
        o[3] = divide(s3);
      } else {
        o[0] = static_cast<uint8_t>(s0 / total);
        o[1] = static_cast<uint8_t>(s1 / total);
        o[2] = static_cast<uint8_t>(s2 / total);
        o[3] = static_cast<uint8_t>(s3 / total);
      }
    }
  }
}

void ResampleArea(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh, const Setup& s) {
  const int64_t maxX = static_cast<int64_t>(sw) * 256 - 1;
  std::vector<Span> columns, rows;
  std::vector<std::uint32_t> weights;
  columns.reserve(static_cast<size_t>(dw));
  rows.reserve(static_cast<size_t>(dh));
  for (int32_t x = 0; x < dw; ++x) {
    const int64_t x0 = Position(x, s.stepX);
    const int64_t x1 = s.enlargeX ? x0 + 256 : Position(static_cast<int64_t>(x) + 1, s.stepX);
    AddSpan(std::min(x0, maxX), std::min(x1, maxX), sw, columns, weights);
  }
  for (int32_t y = 0; y < dh; ++y) {  // row positions are not clamped; rows past the source are skipped
    const int64_t y0 = Position(y, s.stepY);
    const int64_t y1 = s.enlargeY ? y0 + 256 : Position(static_cast<int64_t>(y) + 1, s.stepY);
    AddSpan(y0, y1, sh, rows, weights);
  }
  std::uint64_t widest = 0, tallest = 0;
  for (const Span& c : columns) widest = std::max<std::uint64_t>(widest, c.count);
  for (const Span& r : rows) tallest = std::max<std::uint64_t>(tallest, r.count);
  // Every box's weights total at most (256 * widest) * (256 * tallest) >> shift
  // (in double precision: exact for any box that fits in memory).
  const bool narrow =
      std::ldexp(static_cast<double>(widest) * static_cast<double>(tallest), 16 - s.shift) * 255.0 <= 4294967295.0;
  const size_t srcStride = static_cast<size_t>(sw) * 4;
  if (narrow) {
    AreaPixels<std::uint32_t>(src, srcStride, dst, dw, dh, s.shift, columns, rows, weights);
  } else {
    AreaPixels<std::uint64_t>(src, srcStride, dst, dw, dh, s.shift, columns, rows, weights);
  }
}

// Four-tap interpolation at x * step. The position is clamped so that the
// right and lower neighbours stay inside the source; a source one pixel wide
// (or high) is sampled with full weight on that pixel.
void ResampleBilinear(const uint8_t* src, int32_t sw, int32_t sh, uint8_t* dst, int32_t dw, int32_t dh,
                      const Setup& s) {
  const int64_t maxX = std::max<int64_t>(static_cast<int64_t>(sw - 1) * 256 - 1, 0);
  const int64_t maxY = std::max<int64_t>(static_cast<int64_t>(sh - 1) * 256 - 1, 0);
  struct Column {
    size_t offset0, offset1;  // byte offsets of the left and right neighbours in a row
    uint32_t w0, w1;
  };
  std::vector<Column> columns(static_cast<size_t>(dw));
  for (int32_t x = 0; x < dw; ++x) {
    const int64_t px = std::min(Position(x, s.stepX), maxX);
    const int64_t c = px >> 8;
    const uint32_t w0 = 256 - static_cast<uint32_t>(px & 255);
    columns[static_cast<size_t>(x)] = {static_cast<size_t>(c) * 4,
                                       static_cast<size_t>(std::min<int64_t>(c + 1, sw - 1)) * 4, w0, 256 - w0};
  }
  const size_t srcStride = static_cast<size_t>(sw) * 4;
  for (int32_t y = 0; y < dh; ++y) {
    const int64_t py = std::min(Position(y, s.stepY), maxY);
    const int64_t r = py >> 8;
    const uint32_t wy0 = 256 - static_cast<uint32_t>(py & 255);
    const uint32_t wy1 = 256 - wy0;
    const uint8_t* row0 = src + static_cast<size_t>(r) * srcStride;
    const uint8_t* row1 = src + static_cast<size_t>(std::min<int64_t>(r + 1, sh - 1)) * srcStride;
    uint8_t* out = dst + static_cast<size_t>(y) * dw * 4;
    for (int32_t x = 0; x < dw; ++x) {
      const Column& col = columns[static_cast<size_t>(x)];
      const uint32_t w00 = col.w0 * wy0, w10 = col.w1 * wy0, w01 = col.w0 * wy1, w11 = col.w1 * wy1;
      const uint8_t* a = row0 + col.offset0;
      const uint8_t* b = row0 + col.offset1;
      const uint8_t* c = row1 + col.offset0;
      const uint8_t* d = row1 + col.offset1;
      uint8_t* o = out + static_cast<size_t>(x) * 4;
      for (int k = 0; k < 4; ++k) o[k] = static_cast<uint8_t>((w00 * a[k] + w10 * b[k] + w01 * c[k] + w11 * d[k]) >> 16);
    }
  }
}

}  // namespace

TResampleMethod ChooseResampleMethod(int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                                     int32_t destinationHeight) {
  if (static_cast<int64_t>(destinationWidth) * 2 == sourceWidth &&
      static_cast<int64_t>(destinationHeight) * 2 == sourceHeight) {
    return TResampleMethod::Half;
  }
  if (sourceWidth < destinationWidth && sourceHeight < destinationHeight) return TResampleMethod::Bilinear;
  return TResampleMethod::Area;
}

void ResampleImageRGBA(TResampleMethod method, const void* source, int32_t sourceWidth, int32_t sourceHeight,
                       void* destination, int32_t destinationWidth, int32_t destinationHeight) {
  if (destinationWidth < 1 || destinationHeight < 1 || destination == nullptr) return;
  auto* dst = static_cast<uint8_t*>(destination);
  if (sourceWidth < 1 || sourceHeight < 1 || source == nullptr) {
    std::memset(dst, 0, static_cast<size_t>(destinationWidth) * static_cast<size_t>(destinationHeight) * 4);
    return;
  }
  const auto* src = static_cast<const uint8_t*>(source);
  switch (method) {
    case TResampleMethod::Half:
      if (static_cast<int64_t>(destinationWidth) * 2 != sourceWidth ||
          static_cast<int64_t>(destinationHeight) * 2 != sourceHeight) {
        throw std::invalid_argument("2:1 resampling needs a destination of half the source size");
      }
      ResampleHalf(src, sourceWidth, dst, destinationWidth, destinationHeight);
      break;
    case TResampleMethod::Area:
      ResampleArea(src, sourceWidth, sourceHeight, dst, destinationWidth, destinationHeight,
                   ComputeSetup(sourceWidth, sourceHeight, destinationWidth, destinationHeight));
      break;
    case TResampleMethod::Bilinear:
      ResampleBilinear(src, sourceWidth, sourceHeight, dst, destinationWidth, destinationHeight,
                       ComputeSetup(sourceWidth, sourceHeight, destinationWidth, destinationHeight));
      break;
  }
}

void ResampleImageRGBA(const void* source, int32_t sourceWidth, int32_t sourceHeight, void* destination,
                       int32_t destinationWidth, int32_t destinationHeight) {
  ResampleImageRGBA(ChooseResampleMethod(sourceWidth, sourceHeight, destinationWidth, destinationHeight), source,
                    sourceWidth, sourceHeight, destination, destinationWidth, destinationHeight);
}

}  // namespace gd
