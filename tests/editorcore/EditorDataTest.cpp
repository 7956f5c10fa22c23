// FBO graphics and mono bitmaps: the tool faces against Pillow, and in
// process the refusals that must leave the records as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "editor/core/FBOGraphics.h"
#include "editor/core/MonoBitmap.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

std::string Tool() { return (test::BinDir() / "glimmerdock-tool").string(); }
std::string Script(const char* name) { return (test::SourceDir() / "tests/editorcore/scripts" / name).string(); }

TEST(FBOGraphics, ToolMatchesPillowBottomUp) {
  test::TempDir dir;
  const test::RunResult r =
      test::RunProgram({test::kPython, Script("fbo_graphics_oracle.py"), Tool(),
                        (test::SourceDir() / "examples/glimmer/glimmer.vlq").string(), dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TEST(MonoBitmap, ToolMatchesPillowThresholds) {
  test::TempDir dir;
  const test::RunResult r =
      test::RunProgram({test::kPython, Script("mono_bitmap_oracle.py"), Tool(), dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

TFBOPicture Picture(const char* name, std::int32_t w, std::int32_t h) {
  TFBOPicture p{name, {}};
  p.Image.Width = w;
  p.Image.Height = h;
  p.Image.Pixels.assign(std::size_t(std::max(w, 0)) * std::size_t(std::max(h, 0)) * 4, 7);
  return p;
}

TEST(FBOGraphics, RefusedPicturesLeaveTheFBOUnchanged) {
  TFBO fbo;
  fbo.Width = 5;
  fbo.Height = 6;
  fbo.Data = {1, 2, 3};
  fbo.VideoFrames.resize(2);
  const TFBO before = fbo;
  struct Case {
    std::vector<TFBOPicture> layers;
    const char* needle;
  };
  const Case cases[] = {
      {{Picture("a.png", 4, 4), Picture("wide.png", 8, 4)}, "wide.png"},  // would overrun W x H x N x 4
      {{Picture("a.png", 4, 4), Picture("short.png", 4, 2)}, "short.png"},
      {{Picture("huge.png", 16385, 1)}, "huge.png"},
      {{}, "No readable picture"},
  };
  for (const Case& c : cases) {
    try {
      LoadFBOPictures(fbo, c.layers);
      ADD_FAILURE() << c.needle;
    } catch (const EFBOGraphicsError& e) {
      EXPECT_NE(std::string(e.what()).find(c.needle), std::string::npos) << e.what();
    }
    EXPECT_EQ(fbo.Data, before.Data);
    EXPECT_EQ(fbo.Width, 5);
    EXPECT_EQ(fbo.VideoFrames.size(), 2u);
  }
  LoadFBOPictures(fbo, {Picture("a.png", 16384, 1)});
  EXPECT_EQ(fbo.Width, 16384);
  EXPECT_TRUE(fbo.VideoFrames.empty());
}

// No cut of a picture file reads as a picture: each is refused with a
// reason (a GIF's picture is whole without the file's trailer byte).
TEST(FBOGraphics, PicturesCutShortAreRefused) {
  test::TempDir dir;
  const test::RunResult made = test::RunProgram(
      {test::kPython, (test::SourceDir() / "tests/editor/scripts/element_pages_fixtures.py").string(),
       dir.Path().string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  for (const char* name :
       {"whole.bmp", "bgrx.bmp", "semi.tif", "tiled16.tif", "semi.ico", "semi.cur", "whole.gif", "l1.jpg"}) {
    SCOPED_TRACE(name);
    const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(dir.Path() / name);
    const auto read = [&](std::span<const std::uint8_t> part, platform::TDecodedImage& image, std::string& error) {
      return DecodePicture(name, part, image, error);
    };
    platform::TDecodedImage image;
    std::string error;
    ASSERT_TRUE(read(bytes, image, error)) << error;
    // Every length short of the last byte (JPEG in steps: each cut is a decode).
    const std::size_t step = std::string_view(name).ends_with(".jpg") ? 7 : 1;
    for (std::size_t n = 0; n + 1 < bytes.size(); n += step) {
      error.clear();
      ASSERT_FALSE(read(std::span(bytes).first(n), image, error)) << n << " of " << bytes.size();
      EXPECT_FALSE(error.empty()) << n;
      EXPECT_TRUE(image.Pixels.empty()) << n;
    }
  }
}

// Every TIFF layout the reader takes lands straight, as ImageMagick reads
// it: tiles, planes, 16 bits in either byte order, associated alpha
// divided back out; what it cannot read straight is refused by name.
TEST(PictureFileReader, TIFFLayoutsReadAsImageMagickReadsThem) {
  test::TempDir dir;
  const test::RunResult made = test::RunProgram({test::kPython, Script("tiff_layouts.py"), dir.Path().string()});
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  std::ifstream list(dir / "cases.txt");
  std::string line;
  int cases = 0;
  while (std::getline(list, line)) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    SCOPED_TRACE(line);
    platform::TDecodedImage image;
    std::string error;
    if (name == "refuse") {
      words >> name;
      std::string needle;
      std::getline(words >> std::ws, needle);
      const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(dir / (name + ".tif"));
      EXPECT_FALSE(DecodePicture(name + ".tif", bytes, image, error));
      EXPECT_NE(error.find(needle), std::string::npos) << error;
      EXPECT_TRUE(image.Pixels.empty());
      continue;
    }
    int tolerance = 0;
    words >> tolerance;
    ++cases;
    const std::vector<std::uint8_t> bytes = platform::ReadWholeFile(dir / (name + ".tif"));
    const std::vector<std::uint8_t> want = platform::ReadWholeFile(dir / (name + ".expected"));
    ASSERT_TRUE(DecodePicture(name + ".tif", bytes, image, error)) << error;
    ASSERT_EQ(image.Pixels.size(), want.size());
    int worst = 0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const int d = std::abs(int(image.Pixels[i]) - int(want[i]));
      if (d > worst) worst = d, where = i;
    }
    EXPECT_LE(worst, tolerance) << "pixel " << where / 4 << " channel " << where % 4 << ": "
                                << int(image.Pixels[where]) << " for " << int(want[where]);
  }
  EXPECT_GE(cases, 16);
}

TEST(MonoBitmap, SlicesStartAtTheFirstUsableOne) {
  test::TempDir dir;
  for (const char* name : {"mb0.bmp", "mb1.bmp", "mb2.bmp"}) std::ofstream(dir / name) << "x";
  // mb0 has no pixels: the buffer comes from mb1, and mb0 adds no bits.
  auto reader = [](const std::filesystem::path& file, platform::TDecodedImage& im, std::string&) {
    im = {};
    if (file.filename() == "mb0.bmp") return true;
    im.Width = 3;
    im.Height = 1;
    const std::uint8_t v = file.filename() == "mb1.bmp" ? 200 : 0;
    im.Pixels = {v, 0, 0, 255, 0, 0, 0, 255, v, v, v, 255};
    return true;
  };
  const TMonoBitmap m = LoadMono3DBitmap(dir.Path(), reader);
  EXPECT_EQ(m.Width, 3);
  EXPECT_EQ(m.Height, 1);
  EXPECT_EQ(m.Depth, 3);
  EXPECT_EQ(m.Bits, (std::vector<std::uint8_t>{0b101, 0}));  // (3 x 1 x 3 + 7) / 8 bytes
  auto failing = [](const std::filesystem::path&, platform::TDecodedImage&, std::string& error) {
    error = "damaged";
    return false;
  };
  EXPECT_THROW(LoadMono3DBitmap(dir.Path(), failing), EMonoBitmapError);
  EXPECT_THROW(LoadMono3DBitmap("", reader), EMonoBitmapError);  // a project without a folder
  EXPECT_TRUE(Mono3DFolder("").empty());  // never the root folder
  EXPECT_EQ(Mono3DFolder("/a/b/p.vlq"), std::filesystem::path("/a/b"));
  EXPECT_TRUE(MonoBitmapFromPicture({}).Bits.empty());
}

TEST(MonoBitmap, DamagedBitmapsAreRefused) {
  // A 2 x 2 24-bit bitmap, then cut or bent headers.
  std::vector<std::uint8_t> bmp(54 + 16, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, 2);
  put32(22, 2);
  bmp[26] = 1;
  bmp[28] = 24;
  platform::TDecodedImage im;
  ASSERT_TRUE(DecodeBMP(bmp, im));
  EXPECT_EQ(im.Pixels.size(), 16u);
  struct Bend {
    std::size_t at;
    std::uint32_t value;
  };
  for (const Bend b : {Bend{22, 0x7FFFFFFF}, Bend{18, 0x80000000}, Bend{10, 60}, Bend{28, 2}, Bend{30, 1},
                       Bend{14, 0x7FFFFFF0}}) {
    std::vector<std::uint8_t> bad = bmp;
    for (int i = 0; i < 4; ++i) bad[b.at + std::size_t(i)] = std::uint8_t(b.value >> (8 * i));
    if (b.at == 28) bad[29] = 0, bad[30] = bmp[30];
    std::string error;
    EXPECT_FALSE(DecodeBMP(bad, im, &error)) << b.at;
  }
  EXPECT_FALSE(DecodeBMP(std::span(bmp).first(60), im));
}

// Run-length coded bitmaps: a delta skips pixels (right, then rows up) and
// an early end of bitmap leaves the rest; both keep palette index 0.
TEST(MonoBitmap, RunLengthDeltasSkipPixels) {
  const std::uint8_t runs[] = {2, 1, 0, 2, 1, 1, 1, 2, 0, 1};  // 1 1 | delta (1, 1) | 2 | end
  std::vector<std::uint8_t> bmp(54 + 3 * 4, 0);
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(10, 54 + 12);
  put32(14, 40);
  put32(18, 4);  // 4 x 3
  put32(22, 3);
  bmp[26] = 1;
  bmp[28] = 8;
  bmp[30] = 1;  // BI_RLE8
  put32(46, 3);
  for (std::uint8_t i = 0; i < 3; ++i) bmp[54 + 4 * i + 2] = std::uint8_t(10 + 10 * i);  // red = 10, 20, 30
  bmp.insert(bmp.end(), std::begin(runs), std::end(runs));
  platform::TDecodedImage im;
  std::string error;
  ASSERT_TRUE(DecodeBMP(bmp, im, &error)) << error;
  std::string reds;  // top row first
  for (std::size_t i = 0; i < im.Pixels.size(); i += 4) reds += char('0' + im.Pixels[i] / 10);
  EXPECT_EQ(reds, "1111" "1113" "2211");
  // Without its end the last run is not enough.
  EXPECT_FALSE(DecodeBMP(std::span(bmp).first(bmp.size() - 2), im, &error));
}

}  // namespace
}  // namespace gd
