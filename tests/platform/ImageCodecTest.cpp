/*
 * Tests the PNG and JPEG decoders and the PNG encoder against an outside reference. A Python
 * script makes good and damaged pictures once per process, with a manifest that says which must
 * decode and to what size; the decoding tests share them through Pictures(). The encoder tests
 * make their own pixels, read them back with DecodePNG and have Pillow compare the same files.
 * Both directions are also tried with size limits and with input they must refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/ImageCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::platform;
using Bytes = std::vector<std::uint8_t>;

// Runs the script in a temporary folder and keeps its manifest. The folder lives as long as this
// object, because Read loads the files from it on demand.
struct CodecPictures {
  gd::test::TempDir dir;
  struct Entry {
    std::string name;
    bool ok = false;
    int width = 0, height = 0;
  };
  std::vector<Entry> entries;

  CodecPictures() {
    const auto run = gd::test::RunProgram({gd::test::kPython,
                                           (gd::test::DataDir() / "platform" / "make_codec_pictures.py").string(),
                                           dir.Path().string()});
    if (run.exitCode != 0) throw std::runtime_error("make_codec_pictures.py failed: " + run.err);
    std::istringstream manifest(gd::test::ReadText(dir / "manifest.txt"));
    std::string line;
    while (std::getline(manifest, line)) {
      std::istringstream fields(line);
      Entry e;
      std::string verdict;
      fields >> e.name >> verdict >> e.width >> e.height;
      // A line holds name, verdict, width and height. A verdict other than "ok" marks a damaged
      // picture, whose size is not looked at.
      e.ok = verdict == "ok";
      entries.push_back(e);
    }
  }
  Bytes Read(const std::string& name) const { return ReadWholeFile(dir / name); }
};

// Built on first use and shared by the tests. If the constructor throws, the static stays unset
// and the next call runs the script again.
const CodecPictures& Pictures() {
  static const CodecPictures pictures;
  return pictures;
}

TEST(PlatformImageCodec, DecodesLikeTheReference) {
  int decoded = 0;
  for (const auto& e : Pictures().entries) {
    if (!e.ok) continue;
    TDecodedImage image;
    std::string error;
    ASSERT_TRUE(DecodeImage(Pictures().Read(e.name), image, &error)) << e.name << ": " << error;
    EXPECT_EQ(image.Width, e.width) << e.name;
    EXPECT_EQ(image.Height, e.height) << e.name;
    // The script leaves the expected RGBA bytes beside each good picture, under its full name plus
    // ".rgba".
    EXPECT_EQ(image.Pixels, Pictures().Read(e.name + ".rgba")) << e.name;
    ++decoded;
  }
  // The fixed count catches a short or empty manifest, with which the loop would pass without
  // testing enough. It must change when the script gains or loses a good picture.
  EXPECT_EQ(decoded, 14);
}

TEST(PlatformImageCodec, RefusesDamagedPictures) {
  int refused = 0;
  for (const auto& e : Pictures().entries) {
    if (e.ok) continue;
    TDecodedImage image;
    // A marker value: a decoder that wrote the size before failing would overwrite it.
    image.Width = 77;
    std::string error;
    EXPECT_FALSE(DecodeImage(Pictures().Read(e.name), image, &error)) << e.name;
    EXPECT_FALSE(error.empty()) << e.name;
    EXPECT_EQ(image.Width, 77) << e.name;  // untouched
    ++refused;
  }
  EXPECT_EQ(refused, 11);
}

TEST(PlatformImageCodec, LimitsAreCheckedBeforeDecoding) {
  const Bytes png = Pictures().Read("rgb.png");  // 13 x 9
  const Bytes jpeg = Pictures().Read("baseline.jpg");
  TDecodedImage image;
  std::string error;
  // Each set breaks one limit for a 13 x 9 picture: width 12, height 8, then 116 pixels where 13 *
  // 9 = 117.
  for (const TImageLimits& limits : {TImageLimits{12, 100, 1000}, TImageLimits{100, 8, 1000},
                                     TImageLimits{100, 100, 116}}) {
    EXPECT_FALSE(DecodePNG(png, image, &error, limits));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_FALSE(DecodeJPEG(jpeg, image, &error, limits));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
  }
  // The limits are inclusive: a picture exactly at all three is accepted.
  EXPECT_TRUE(DecodePNG(png, image, &error, TImageLimits{13, 9, 117}));
  EXPECT_TRUE(DecodeJPEG(jpeg, image, &error, TImageLimits{13, 9, 117}));
}

TEST(PlatformImageCodec, FormatsByTheirSignatureOnly) {
  const Bytes png = Pictures().Read("rgb.png");
  const Bytes jpeg = Pictures().Read("baseline.jpg");
  EXPECT_EQ(DetectImageFormat(png), TImageFormat::PNG);
  EXPECT_EQ(DetectImageFormat(jpeg), TImageFormat::JPEG);
  // The first two bytes of a JPEG alone are too few to name the format.
  EXPECT_EQ(DetectImageFormat(Bytes{0xFF, 0xD8}), TImageFormat::Unknown);
  TDecodedImage image;
  EXPECT_FALSE(DecodeJPEG(png, image));
  EXPECT_FALSE(DecodePNG(jpeg, image));
}

// Pixels that exercise every filter type: noise, flat runs, gradients and
// every alpha value.
Bytes TestPixels(int width, int height, std::uint32_t seed) {
  // The cast comes first so that the whole product is computed as size_t, not int.
  Bytes pixels(static_cast<std::size_t>(width) * height * 4);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The noise rows take
    // the top byte, as the low bits of such a generator repeat after short periods.
    state = state * 1664525u + 1013904223u;
    const std::size_t pixel = i / 4, x = pixel % static_cast<std::size_t>(width), y = pixel / width;
    if (y % 3 == 0) {
      pixels[i] = static_cast<std::uint8_t>(state >> 24);
    } else if (y % 3 == 1) {
      // A gradient with the channels 60 apart: x = 2, y = 1, alpha gives 14 + 1 + 3 * 60 = 195.
      pixels[i] = static_cast<std::uint8_t>(x * 7 + y + i % 4 * 60);
    } else {
      // Flat colour under a changing alpha, which wraps in tall pictures: x = 4, y = 398 gives 402
      // & 255 = 146.
      pixels[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (x + y) & 255 : 200);
    }
  }
  return pixels;
}

// What we write reads back unchanged with our decoder and with Pillow.
TEST(PlatformImageCodec, EncodedPNGReadsBackExactly) {
  gd::test::TempDir dir;
  struct Size {
    int width, height;
  };
  const Size sizes[] = {{1, 1}, {13, 9}, {300, 7}, {5, 400}, {257, 130}};
  std::string list;
  for (const Size& size : sizes) {
    const Bytes pixels = TestPixels(size.width, size.height, static_cast<std::uint32_t>(size.width));
    Bytes png;
    std::string error;
    ASSERT_TRUE(EncodePNG(pixels, size.width, size.height, png, &error)) << error;
    EXPECT_EQ(DetectImageFormat(png), TImageFormat::PNG);
    TDecodedImage image;
    ASSERT_TRUE(DecodePNG(png, image, &error)) << error;
    EXPECT_EQ(image.Width, size.width);
    EXPECT_EQ(image.Height, size.height);
    EXPECT_EQ(image.Pixels, pixels) << size.width << "x" << size.height;
    // The stem names both files and also tells the Python script which size to expect.
    const std::string stem = std::to_string(size.width) + "x" + std::to_string(size.height);
    WriteWholeFile(dir / (stem + ".png"), png.data(), png.size());
    WriteWholeFile(dir / (stem + ".rgba"), pixels.data(), pixels.size());
    list += " " + stem;
  }
  const auto r = gd::test::RunProgram(
      {gd::test::kPython, "-c",
       "import sys\n"
       "from PIL import Image\n"
       "folder = sys.argv[1]\n"
       "for stem in sys.argv[2:]:\n"
       "    img = Image.open(folder + '/' + stem + '.png')\n"
       "    w, h = map(int, stem.split('x'))\n"
       "    raw = open(folder + '/' + stem + '.rgba', 'rb').read()\n"
       "    ok = img.mode == 'RGBA' and img.size == (w, h) and img.tobytes() == raw\n"
       "    print(stem, 'ok' if ok else 'differs %s %s' % (img.mode, img.size))\n",
       dir.Path().string(), "1x1", "13x9", "300x7", "5x400", "257x130"});
  // A pixel difference is only printed and leaves the exit code at 0, so the output has to be
  // compared too.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "1x1 ok\n13x9 ok\n300x7 ok\n5x400 ok\n257x130 ok\n");
}

TEST(PlatformImageCodec, EncoderRefusesBadSizes) {
  // Longer than the largest span taken below, 65 bytes, so the spans stay inside the vector.
  const Bytes pixels(128, 0x80);
  struct Case {
    int width, height;
    std::size_t bytes;
    TImageLimits limits;
  };
  const Case cases[] = {
      {0, 16, 0, {}},                // empty picture
      {4, -4, 64, {}},               // negative height
      {-4, -4, 64, {}},              // both negative: the product is positive
      {4, 4, 63, {}},                // one byte short
      {4, 4, 65, {}},                // one byte over
      {4, 4, 64, {3, 100, 1000}},    // wider than the limit
      {4, 4, 64, {100, 100, 15}},    // more pixels than the limit
      {1 << 20, 1 << 20, 64, {}},    // a size whose byte count would overflow 32 bits
  };
  for (const Case& c : cases) {
    // Starts with content, so the check for empty shows that a refusal clears the output.
    Bytes out{1, 2, 3};
    std::string error;
    EXPECT_FALSE(EncodePNG(std::span<const std::uint8_t>(pixels.data(), c.bytes), c.width, c.height, out, &error,
                           c.limits))
        << c.width << "x" << c.height;
    EXPECT_TRUE(out.empty());
    EXPECT_NE(error.find("PNG: "), std::string::npos) << error;
  }
  // 4 x 4 with 64 bytes meets each limit exactly and must pass, also with no error string to fill.
  Bytes out;
  EXPECT_TRUE(EncodePNG(std::span<const std::uint8_t>(pixels.data(), 64), 4, 4, out, nullptr, TImageLimits{4, 4, 16}));
}

}  // namespace
