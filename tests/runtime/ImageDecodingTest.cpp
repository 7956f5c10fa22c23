#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/ImageDecoding.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

std::vector<std::uint8_t> Bytes(const std::filesystem::path& file) {
  const std::string text = test::ReadText(file);
  return {text.begin(), text.end()};
}

// Pillow writes the pictures and decodes them as the reference.
TEST(ImageDecoding, AgreesWithPillow) {
  test::TempDir dir;
  const auto run = test::RunProgram(
      {test::kPython, "-c",
       "from PIL import Image\n"
       "import sys\n"
       "d = sys.argv[1]\n"
       "im = Image.new('RGBA', (17, 9))\n"
       "for y in range(9):\n"
       "    for x in range(17): im.putpixel((x, y), (x * 15, y * 28, 255 - x * 7, 40 + y * 20))\n"
       "im.save(d + '/a.png')\n"
       "im.convert('RGB').save(d + '/a.jpg', quality=95)\n"
       "open(d + '/png.raw', 'wb').write(Image.open(d + '/a.png').convert('RGBA').tobytes())\n"
       "open(d + '/jpg.raw', 'wb').write(Image.open(d + '/a.jpg').convert('RGBA').tobytes())\n",
       dir.Path().string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  platform::TDecodedImage image;
  ASSERT_TRUE(LoadImage(Bytes(dir / "a.png"), image));
  EXPECT_EQ(image.Width, 17);
  EXPECT_EQ(image.Height, 9);
  EXPECT_EQ(image.Pixels, Bytes(dir / "png.raw"));
  const auto jpeg = Bytes(dir / "a.jpg");
  ASSERT_TRUE(LoadImage(jpeg, image));
  const auto reference = Bytes(dir / "jpg.raw");
  ASSERT_EQ(image.Pixels.size(), reference.size());
  // The fast DCT and chroma upsampling may differ from Pillow's: a bound
  // on single samples and a tighter one on the mean.
  long total = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const int difference = std::abs(image.Pixels[i] - reference[i]);
    ASSERT_LE(difference, 24) << i;
    total += difference;
  }
  EXPECT_LE(static_cast<double>(total) / static_cast<double>(reference.size()), 3.0);
  EXPECT_TRUE(LoadImage(jpeg, image, false, true));  // skipping PNG still finds the JPEG
  EXPECT_FALSE(gd::DecodePNG(jpeg, image));
  ASSERT_TRUE(gd::DecodeJPEG(jpeg, image, true));
  EXPECT_EQ(image.Width, 17);
  EXPECT_TRUE(image.Pixels.empty());
  // Damaged and foreign data.
  const std::vector<std::uint8_t> half(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  platform::TDecodedImage damaged;
  (void)gd::DecodeJPEG(half, damaged);  // may decode partially with TurboJPEG, must not crash
  EXPECT_FALSE(LoadImage(std::vector<std::uint8_t>{0xFF, 0xD8}, image));
  EXPECT_FALSE(LoadImage(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, image));
}

}  // namespace
}  // namespace gd
