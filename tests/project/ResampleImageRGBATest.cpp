#include "project/ResampleImageRGBA.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using gd::ResampleImageRGBA;
using gd::TResampleMethod;
using Pixels = std::vector<std::uint8_t>;

struct Image {
  int w = 0, h = 0;
  Pixels px;
  std::uint8_t* At(int x, int y) { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
  const std::uint8_t* At(int x, int y) const { return &px[(static_cast<std::size_t>(y) * w + x) * 4]; }
};

Image Noise(int w, int h, std::uint32_t seed) {
  Image img{w, h, Pixels(static_cast<std::size_t>(w) * h * 4)};
  for (auto& b : img.px) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return img;
}

// Gentle ramps and waves: at most about three levels per pixel.
Image Smooth(int w, int h) {
  Image img{w, h, Pixels(static_cast<std::size_t>(w) * h * 4)};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.At(x, y);
      p[0] = static_cast<std::uint8_t>(std::lround(x * 200.0 / w + y * 50.0 / h));
      p[1] = static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(x / 40.0) * std::cos(y / 30.0)));
      p[2] = static_cast<std::uint8_t>(std::lround(y * 250.0 / h));
      p[3] = static_cast<std::uint8_t>(std::lround(255 - x * 100.0 / w - y * 100.0 / h));
    }
  }
  return img;
}

Image Resample(const Image& src, int dw, int dh) {
  Image dst{dw, dh, Pixels(static_cast<std::size_t>(dw) * dh * 4, 0xCD)};
  ResampleImageRGBA(src.px.data(), src.w, src.h, dst.px.data(), dw, dh);
  return dst;
}

TEST(ProjectResampleImageRGBA, MethodChoice) {
  EXPECT_EQ(gd::ChooseResampleMethod(4, 4, 2, 2), TResampleMethod::Half);
  EXPECT_EQ(gd::ChooseResampleMethod(6, 2, 3, 1), TResampleMethod::Half);
  EXPECT_EQ(gd::ChooseResampleMethod(5, 4, 2, 2), TResampleMethod::Area);
  EXPECT_EQ(gd::ChooseResampleMethod(4, 4, 4, 4), TResampleMethod::Area);
  EXPECT_EQ(gd::ChooseResampleMethod(2, 4, 4, 4), TResampleMethod::Area);
  EXPECT_EQ(gd::ChooseResampleMethod(2, 2, 4, 4), TResampleMethod::Bilinear);
}

TEST(ProjectResampleImageRGBA, HalfCarriesRemaindersAcrossPixelsAndRows) {
  Image src{8, 4, Pixels(8 * 4 * 4, 1)};
  // Channel 0: every 2x2 block sums to 5. Channel 1 stays uniform 1.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) src.At(x, y)[0] = ((x | y) & 1) == 0 ? 2 : 1;
  const Image dst = Resample(src, 4, 2);
  const int expected[] = {1, 1, 1, 2, 1, 1, 1, 2};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(dst.px[i * 4 + 0], expected[i]) << i;
    EXPECT_EQ(dst.px[i * 4 + 1], 1) << i;
    EXPECT_EQ(dst.px[i * 4 + 3], 1) << i;
  }
}

TEST(ProjectResampleImageRGBA, AreaCases) {
  const Image src = Noise(23, 17, 3);
  EXPECT_EQ(Resample(src, 23, 17).px, src.px);  // equal sizes copy exactly

  // 3 x 1 to 1 x 1: weights 256, 256 and 255 (the box's right edge is clamped).
  Image row{3, 1, {0, 255, 7, 9, 0, 255, 7, 9, 255, 255, 7, 9}};
  EXPECT_EQ(Resample(row, 1, 1).px, (Pixels{255 * 255 / 767, 255, 7, 9}));
  row.px = {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(Resample(row, 1, 1).px[0], 255 * 256 / 767);

  // Growing only horizontally interpolates between horizontal neighbours.
  Image two{2, 1, {0, 10, 20, 30, 200, 110, 20, 130}};
  EXPECT_EQ(Resample(two, 4, 1).px, (Pixels{0, 10, 20, 30, 100, 60, 20, 80, 200, 110, 20, 130, 200, 110, 20, 130}));
}

TEST(ProjectResampleImageRGBA, BilinearCases) {
  Image src{2, 2, {0, 0, 0, 0, 255, 255, 255, 255, 0, 255, 0, 0, 255, 0, 255, 255}};
  const Image dst = Resample(src, 4, 4);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dst.At(0, 0)[k], src.At(0, 0)[k]);
  // Columns 2 and 3 both sample at the clamped position 255: weights 1 and 255.
  EXPECT_EQ(dst.At(2, 0)[0], 255 * 255 / 256);
  EXPECT_EQ(dst.At(3, 0)[0], 255 * 255 / 256);
  EXPECT_EQ(dst.At(0, 3)[1], 255 * 255 / 256);
  EXPECT_EQ(dst.At(1, 0)[0], 255 * 128 / 256);
}

// The box filter written out plainly (64-bit sums, one division per channel)
// against the resampler's span tables, 32-bit sums and reciprocal division:
// equal bit for bit over many size pairs.
Image PlainArea(const Image& src, int dw, int dh) {
  const bool enlargeX = src.w < dw, enlargeY = src.h < dh;
  const float ratio = static_cast<float>((static_cast<double>(src.w) / dw + 1.0) * (static_cast<double>(src.h) / dh + 1.0));
  const float f = static_cast<float>(static_cast<double>(ratio * 65536.0f * 256.0f) / 4294967000.0);
  int shift = f > 1.0f ? static_cast<int>(std::ceil(std::log(static_cast<double>(f)) / std::log(2.0))) : 0;
  shift = std::min(shift, 15);
  const float stepX = static_cast<float>(static_cast<double>(src.w * 256) / dw);
  const float stepY = static_cast<float>(static_cast<double>(src.h * 256) / dh);
  Image dst{dw, dh, Pixels(static_cast<std::size_t>(dw) * dh * 4)};
  for (int y = 0; y < dh; ++y) {
    const long long y0 = static_cast<long long>(static_cast<float>(y) * stepY);
    const long long y1 = enlargeY ? y0 + 256 : static_cast<long long>(static_cast<float>(y + 1) * stepY);
    for (int x = 0; x < dw; ++x) {
      long long x0 = static_cast<long long>(static_cast<float>(x) * stepX);
      long long x1 = enlargeX ? x0 + 256 : static_cast<long long>(static_cast<float>(x + 1) * stepX);
      x0 = std::min<long long>(x0, src.w * 256 - 1);
      x1 = std::min<long long>(x1, src.w * 256 - 1);
      unsigned long long sum[4] = {}, total = 0;
      for (long long r = y0 >> 8; r <= y1 >> 8; ++r) {
        if (r < 0 || r >= src.h) continue;
        const unsigned wy = (y0 >> 8) == (y1 >> 8) ? 256 : r == y0 >> 8 ? 256 - (y0 & 255) : r == y1 >> 8 ? (y1 & 255) : 256;
        for (long long c = x0 >> 8; c <= x1 >> 8; ++c) {
          if (c < 0 || c >= src.w) continue;
          const unsigned wx = (x0 >> 8) == (x1 >> 8) ? 256 : c == x0 >> 8 ? 256 - (x0 & 255) : c == x1 >> 8 ? (x1 & 255) : 256;
          const unsigned long long w = (wx * wy) >> shift;
          for (int k = 0; k < 4; ++k) sum[k] += w * src.At(static_cast<int>(c), static_cast<int>(r))[k];
          total += w;
        }
      }
      for (int k = 0; k < 4; ++k) dst.At(x, y)[k] = total == 0 ? 0 : static_cast<std::uint8_t>(sum[k] / total);
    }
  }
  return dst;
}

TEST(ProjectResampleImageRGBA, AreaMatchesPlainArithmetic) {
  std::uint32_t seed = 77;
  auto next = [&](int n) {
    seed = seed * 1664525u + 1013904223u;
    return 1 + static_cast<int>((seed >> 8) % static_cast<std::uint32_t>(n));
  };
  for (int i = 0; i < 300; ++i) {
    const int sw = next(90), sh = next(60), dw = next(70), dh = next(50);
    if (gd::ChooseResampleMethod(sw, sh, dw, dh) != TResampleMethod::Area) continue;
    const Image src = Noise(sw, sh, seed);
    ASSERT_EQ(Resample(src, dw, dh).px, PlainArea(src, dw, dh).px) << sw << "x" << sh << " -> " << dw << "x" << dh;
  }
  const Image big = Noise(1500, 40, 5);  // a strong horizontal reduction: shift 4
  EXPECT_EQ(Resample(big, 3, 2).px, PlainArea(big, 3, 2).px);
  // Full channels keep their value for every box size and weight shift.
  for (const int d : {1, 2, 3, 7, 13, 16, 17, 31, 64, 99}) {
    const Image white{256, 192, Pixels(256 * 192 * 4, 255)};
    EXPECT_EQ(Resample(white, d, d).px, Pixels(static_cast<std::size_t>(d) * d * 4, 255)) << d;
  }
}

// Sizes below 1 and sources one pixel wide or high: no read outside the
// source (the sanitizer watches the exact-size buffers), no division by zero.
TEST(ProjectResampleImageRGBA, DegenerateSizes) {
  const struct {
    int sw, sh, dw, dh;
  } cases[] = {{1, 1, 5, 4}, {1, 3, 6, 7}, {4, 1, 9, 3}, {1, 1, 1, 1}, {1, 1, 2, 2}, {3, 5, 1, 1}, {1, 7, 1, 3},
               {7, 1, 2, 1}, {2, 1, 1, 1}, {1, 2, 9, 1}};
  for (const auto& c : cases) {
    const Image src = Noise(c.sw, c.sh, 9);
    const Image dst = Resample(src, c.dw, c.dh);
    if (c.sw == 1 && c.sh == 1) {
      for (int i = 0; i < c.dw * c.dh; ++i)
        for (int k = 0; k < 4; ++k) ASSERT_EQ(dst.px[i * 4 + k], src.px[k]) << c.dw << "x" << c.dh;
    }
    if (c.sw == 1) {  // a single column: every destination column equals the first
      for (int y = 0; y < c.dh; ++y)
        for (int x = 1; x < c.dw; ++x)
          for (int k = 0; k < 4; ++k) ASSERT_EQ(dst.At(x, y)[k], dst.At(0, y)[k]);
    }
  }
  Pixels out(16, 0xAB);
  ResampleImageRGBA(nullptr, 0, 0, out.data(), 2, 2);
  EXPECT_EQ(out, Pixels(16, 0));
  out.assign(16, 0xAB);
  const Pixels one(4, 9);
  ResampleImageRGBA(one.data(), 1, -3, out.data(), 2, 2);
  EXPECT_EQ(out, Pixels(16, 0));
  out.assign(16, 0xAB);
  ResampleImageRGBA(one.data(), 1, 1, out.data(), 0, 4);
  ResampleImageRGBA(one.data(), 1, 1, out.data(), 4, -1);
  EXPECT_EQ(out, Pixels(16, 0xAB));
  EXPECT_THROW(ResampleImageRGBA(TResampleMethod::Half, one.data(), 1, 1, out.data(), 1, 1), std::invalid_argument);
}

// Strong reductions: 4096 x 4096 to 16 x 16 (weights shifted by 9) and to
// 1 x 1, where the shift stops at 15 and 32-bit channel sums would overflow.
TEST(ProjectResampleImageRGBA, StrongReductionsAverageTheirBoxes) {
  constexpr int kN = 4096;
  Image src{kN, kN, Pixels(static_cast<std::size_t>(kN) * kN * 4)};
  for (int y = 0; y < kN; ++y) {
    for (int x = 0; x < kN; ++x) {
      std::uint8_t* p = src.At(x, y);
      p[0] = static_cast<std::uint8_t>((x / 256) * 16 + (y / 256));  // constant per 256 x 256 block
      p[1] = static_cast<std::uint8_t>((x + y) & 1 ? 250 : 0);         // checkerboard: average 125
      p[2] = 255;
      p[3] = 200;
    }
  }
  const Image small = Resample(src, 16, 16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(small.At(x, y)[0], x * 16 + y);
      EXPECT_NEAR(small.At(x, y)[1], 125, 1);
      EXPECT_EQ(small.At(x, y)[2], 255);
      EXPECT_EQ(small.At(x, y)[3], 200);
    }
  }
  const Image one = Resample(src, 1, 1);
  EXPECT_NEAR(one.px[0], 127, 1);  // mean of 0..255
  EXPECT_NEAR(one.px[1], 125, 1);
  EXPECT_EQ(one.px[2], 255);
  EXPECT_EQ(one.px[3], 200);
}

// Pillow as the oracle, each channel resampled as its own 8-bit band (Pillow
// would premultiply an RGBA picture's alpha; this resampler treats the four
// channels alike).
//  - "box": Image.resize(BOX). For whole-number ratios both compute the box
//    average: within 1 (this resampler floors, Pillow rounds). For other
//    ratios Pillow weights a source pixel by whether its centre lies in the
//    box, this resampler by the covered area: within 2 on smooth pictures of
//    ratios of 2 or more.
//  - "bilinear": Pillow's bilinear filter (Image.transform, AFFINE) sampled
//    at this resampler's positions x * W / OUT_W (no half-pixel offset), the
//    edge pixels repeated: within 2 on any picture (Pillow rounds, this
//    resampler truncates: 1; positions are 24.8 fixed point here, an error
//    below 1/256 of a pixel: 1 more between neighbours 255 apart).
TEST(ProjectResampleImageRGBA, AgreesWithPillow) {
  struct Case {
    const char* kind;
    Image src;
    int dw, dh;
    int tolerance;
  };
  std::vector<Case> cases = {
      {"box", Noise(64, 48, 1), 16, 12, 1},  {"box", Noise(60, 45, 2), 20, 15, 1},
      {"box", Noise(50, 40, 3), 10, 5, 1},   {"box", Noise(64, 48, 4), 32, 24, 1},  // 2:1 method
      {"box", Noise(90, 28, 5), 30, 14, 1},  {"box", Smooth(100, 80), 37, 29, 2},
      {"box", Smooth(97, 61), 45, 20, 2},    {"box", Smooth(300, 200), 7, 9, 2},
      {"bilinear", Noise(13, 9, 6), 40, 31, 2}, {"bilinear", Noise(2, 2, 7), 7, 5, 2},
      {"bilinear", Noise(30, 20, 8), 64, 47, 2}, {"bilinear", Noise(5, 3, 9), 100, 90, 2},
  };
  gd::test::TempDir dir;
  std::ofstream jobs(dir / "jobs.txt");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    gd::test::WriteText(dir / ("in" + std::to_string(i)), std::string(c.src.px.begin(), c.src.px.end()));
    jobs << c.kind << ' ' << c.src.w << ' ' << c.src.h << ' ' << c.dw << ' ' << c.dh << '\n';
  }
  jobs.close();
  const auto r = gd::test::RunProgram(
      {gd::test::kPython, "-c",
       "import sys, os, numpy as np\n"
       "from PIL import Image\n"
       "d = sys.argv[1]\n"
       "for i, line in enumerate(open(os.path.join(d, 'jobs.txt'))):\n"
       "    kind, w, h, dw, dh = line.split(); w, h, dw, dh = int(w), int(h), int(dw), int(dh)\n"
       "    a = np.fromfile(os.path.join(d, 'in%d' % i), dtype=np.uint8).reshape(h, w, 4)\n"
       "    if kind == 'bilinear':\n"
       "        a = np.pad(a, ((0, 2), (0, 2), (0, 0)), mode='edge')\n"
       "        sx, sy = w / dw, h / dh\n"
       "        m = (sx, 0, 0.5 - 0.5 * sx, 0, sy, 0.5 - 0.5 * sy)\n"
       "        f = lambda b: b.transform((dw, dh), Image.AFFINE, m, resample=Image.BILINEAR)\n"
       "    else:\n"
       "        f = lambda b: b.resize((dw, dh), Image.BOX)\n"
       "    bands = [np.asarray(f(Image.fromarray(np.ascontiguousarray(a[:, :, k])))) for k in range(4)]\n"
       "    np.stack(bands, axis=2).astype(np.uint8).tofile(os.path.join(d, 'out%d' % i))\n",
       dir.Path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const std::string expected = gd::test::ReadText(dir / ("out" + std::to_string(i)));
    const Image ours = Resample(c.src, c.dw, c.dh);
    ASSERT_EQ(expected.size(), ours.px.size());
    int worst = 0;
    for (std::size_t k = 0; k < expected.size(); ++k) {
      worst = std::max(worst, std::abs(static_cast<int>(ours.px[k]) - static_cast<std::uint8_t>(expected[k])));
    }
    EXPECT_LE(worst, c.tolerance) << c.kind << " " << c.src.w << "x" << c.src.h << " -> " << c.dw << "x" << c.dh;
  }
}

}  // namespace
