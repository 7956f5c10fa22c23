#include "export/VexaJPEGEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/ImageCodec.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// A bottom-up RGBA gradient with some detail, w x h.
std::vector<std::uint8_t> Gradient(std::int32_t w, std::int32_t h) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(static_cast<std::size_t>(y) * w + x) * 4];
      q[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
      q[1] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
      q[2] = static_cast<std::uint8_t>((x * 7 + y * 3) & 255);
      q[3] = 255;
    }
  }
  return p;
}

// Number of components in the SOF0 segment.
int SOFComponents(const std::vector<std::uint8_t>& jpeg, std::size_t size) {
  for (std::size_t i = 2; i + 9 < size; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 9];
  }
  return -1;
}

TEST(VexaJPEGEncoder, QuantTablesFollowTheQualityScale) {
  const auto q50 = gd::TVexaJPEGEncoder::ScaledQuantTable(0, 50);
  EXPECT_EQ(q50[0], 16);  // K.1 unchanged
  EXPECT_EQ(q50[1], 11);
  EXPECT_EQ(q50[2], 12);  // zigzag position 2 is row 1, column 0
  EXPECT_EQ(q50[63], 99);
  for (int t = 0; t < 2; ++t) {
    for (std::int32_t v : gd::TVexaJPEGEncoder::ScaledQuantTable(t, 100)) EXPECT_EQ(v, 1);
    for (std::int32_t v : gd::TVexaJPEGEncoder::ScaledQuantTable(t, 1)) EXPECT_EQ(v, 255);
  }
}

TEST(VexaJPEGEncoder, ModeChoice) {
  using E = gd::TVexaJPEGEncoder;
  EXPECT_EQ(E::ModeFor(0, 10), E::jm444);
  EXPECT_EQ(E::ModeFor(1, 99), E::jm422);
  EXPECT_EQ(E::ModeFor(2, 99), E::jm420);
  EXPECT_EQ(E::ModeFor(-1, 95), E::jm444);
  EXPECT_EQ(E::ModeFor(7, 94), E::jm422);
  EXPECT_EQ(E::ModeFor(-1, 50), E::jm422);
  EXPECT_EQ(E::ModeFor(-1, 49), E::jm420);
}

// Output that does not fit is a failure, never a cut image; sizes the frame
// header cannot hold are refused.
TEST(VexaJPEGEncoder, RefusesWhatDoesNotFit) {
  gd::TVexaJPEGEncoder encoder;
  const auto pixels = Gradient(64, 48);
  std::vector<std::uint8_t> out(64 * 48 * 8);
  const std::size_t full = encoder.Encode(pixels.data(), out.data(), 64, 48, 90, out.size(), true, 0);
  ASSERT_GT(full, 600u);
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 64, 48, 90, full, true, 0), full);
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 64, 48, 90, full - 1, true, 0), 0u);
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 64, 48, 90, 100, true, 0), 0u);
  // The size checks come before any pixel is read.
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 65536, 1, 90, out.size(), true, 0), 0u);
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 1, 65536, 90, out.size(), true, 0), 0u);
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 0, 5, 90, out.size(), true, 0), 0u);
  // The encoder is still usable after the refusals.
  EXPECT_EQ(encoder.Encode(pixels.data(), out.data(), 64, 48, 90, out.size(), true, 0), full);
}

TEST(VexaJPEGEncoder, GreyPicturesBecomeOneComponentUnlessFast) {
  std::vector<std::uint8_t> grey(40 * 24 * 4);
  for (std::size_t i = 0; i < grey.size(); i += 4) grey[i] = grey[i + 1] = grey[i + 2] = static_cast<std::uint8_t>(i / 7);
  std::vector<std::uint8_t> out(grey.size() * 8);
  gd::TVexaJPEGEncoder encoder;
  std::size_t n = encoder.Encode(grey.data(), out.data(), 40, 24, 80, out.size(), false, 2);
  EXPECT_EQ(encoder.LastMode(), gd::TVexaJPEGEncoder::jmGrey);
  EXPECT_EQ(SOFComponents(out, n), 1);
  n = encoder.Encode(grey.data(), out.data(), 40, 24, 80, out.size(), true, 2);
  EXPECT_EQ(encoder.LastMode(), gd::TVexaJPEGEncoder::jm420);
  EXPECT_EQ(SOFComponents(out, n), 3);
}

// Odd sizes pad the MCU band by repeating the last sample and row; libjpeg
// reads them back at their size and close to the source (bottom-up input,
// top-down picture; a flipped or shifted picture would score far below).
TEST(VexaJPEGEncoder, OddSizesDecodeInPlace) {
  const std::int32_t w = 1001, h = 37;
  const auto pixels = Gradient(w, h);
  std::vector<std::uint8_t> out(pixels.size() * 8);
  gd::TVexaJPEGEncoder encoder;
  for (std::int32_t sub : {0, 1, 2}) {
    for (bool fast : {true, false}) {
      const std::size_t n = encoder.Encode(pixels.data(), out.data(), w, h, 95, out.size(), fast, sub);
      ASSERT_GT(n, 0u);
      gd::platform::TDecodedImage image;
      std::string error;
      ASSERT_TRUE(gd::platform::DecodeJPEG({out.data(), n}, image, &error)) << error;
      ASSERT_EQ(image.Width, w);
      ASSERT_EQ(image.Height, h);
      double se = 0;
      for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
          for (int c = 0; c < 3; ++c) {
            const double d = image.Pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c] -
                             pixels[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4 + c];
            se += d * d;
          }
        }
      }
      const double psnr = 10 * std::log10(255.0 * 255.0 / (se / (3.0 * w * h)));
      EXPECT_GT(psnr, sub == 0 ? 40.0 : 24.0) << "subsampling " << sub << " fast " << fast;
    }
  }
}

// The largest coefficients 8-bit samples give (checkerboards and stripes of 0
// and 255) stay inside the 32-bit transform and the baseline categories: at
// quality 100 the picture comes back nearly unchanged (UBSan watches the
// arithmetic).
TEST(VexaJPEGEncoder, ExtremeBlocksStayInRange) {
  const std::int32_t w = 64, h = 16;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
  for (std::int32_t y = 0; y < h; ++y) {
    for (std::int32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      const bool on = x < 16 ? ((x + y) & 1) != 0 : x < 32 ? (x & 1) != 0 : x < 48 ? (y & 1) != 0 : x >= 56;
      p[0] = on ? 255 : 0;
      p[1] = x < 32 ? p[0] : static_cast<std::uint8_t>(255 - p[0]);
      p[2] = on ? 0 : 255;
      p[3] = 255;
    }
  }
  std::vector<std::uint8_t> out(pixels.size() * 8);
  gd::TVexaJPEGEncoder encoder;
  for (bool fast : {true, false}) {
    const std::size_t n = encoder.Encode(pixels.data(), out.data(), w, h, 100, out.size(), fast, 0);
    ASSERT_GT(n, 0u);
    gd::platform::TDecodedImage image;
    ASSERT_TRUE(gd::platform::DecodeJPEG({out.data(), n}, image));
    double worst = 0;
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        for (int c = 0; c < 3; ++c) {
          worst = std::max(worst, std::abs(double(image.Pixels[(static_cast<std::size_t>(y) * w + x) * 4 + c]) -
                                               pixels[(static_cast<std::size_t>(h - 1 - y) * w + x) * 4 + c]));
        }
      }
    }
    EXPECT_LE(worst, 12.0) << "fast " << fast;
  }
}

// PSNR against cjpeg, tables against Pillow, djpeg -strict, optimised
// tables, chroma means (tests/data/export/jpeg_oracle.py), on synthetic
// pictures and a frame of the example demo.
TEST(VexaJPEGEncoder, AgreesWithLibjpegTools) {
  for (const char* program : {"cjpeg", "djpeg"}) {
    if (!gd::test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  }
  gd::test::TempDir dir;
  const std::string tool = fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string();
  gd::test::ScopedEnv preload("LD_PRELOAD", gd::test::MesaDriverPreload());
  const auto frame = dir / "glimmer.png";
  const auto r = gd::test::RunProgram({tool, "render", (gd::test::SourceDir() / "examples/glimmer/glimmer.vlq").string(),
                                       "--seconds", "6.5", "--size", "320x180", frame.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  gd::test::ScopedEnv noPreload("LD_PRELOAD", "");
  const auto o = gd::test::RunProgram({gd::test::kPython, (gd::test::DataDir() / "export/jpeg_oracle.py").string(),
                                       tool, dir.Path().string(), frame.string()});
  EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
}

}  // namespace
