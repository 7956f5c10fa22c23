#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "platform/ImageCodec.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::platform;
using Bytes = std::vector<std::uint8_t>;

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
      e.ok = verdict == "ok";
      entries.push_back(e);
    }
  }
  Bytes Read(const std::string& name) const { return ReadWholeFile(dir / name); }
};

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
    EXPECT_EQ(image.Pixels, Pictures().Read(e.name + ".rgba")) << e.name;
    ++decoded;
  }
  EXPECT_EQ(decoded, 14);
}

TEST(PlatformImageCodec, RefusesDamagedPictures) {
  int refused = 0;
  for (const auto& e : Pictures().entries) {
    if (e.ok) continue;
    TDecodedImage image;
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
  for (const TImageLimits& limits : {TImageLimits{12, 100, 1000}, TImageLimits{100, 8, 1000},
                                     TImageLimits{100, 100, 116}}) {
    EXPECT_FALSE(DecodePNG(png, image, &error, limits));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_FALSE(DecodeJPEG(jpeg, image, &error, limits));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
  }
  EXPECT_TRUE(DecodePNG(png, image, &error, TImageLimits{13, 9, 117}));
  EXPECT_TRUE(DecodeJPEG(jpeg, image, &error, TImageLimits{13, 9, 117}));
}

TEST(PlatformImageCodec, FormatsByTheirSignatureOnly) {
  const Bytes png = Pictures().Read("rgb.png");
  const Bytes jpeg = Pictures().Read("baseline.jpg");
  EXPECT_EQ(DetectImageFormat(png), TImageFormat::PNG);
  EXPECT_EQ(DetectImageFormat(jpeg), TImageFormat::JPEG);
  EXPECT_EQ(DetectImageFormat(Bytes{0xFF, 0xD8}), TImageFormat::Unknown);
  TDecodedImage image;
  EXPECT_FALSE(DecodeJPEG(png, image));
  EXPECT_FALSE(DecodePNG(jpeg, image));
}

}  // namespace
