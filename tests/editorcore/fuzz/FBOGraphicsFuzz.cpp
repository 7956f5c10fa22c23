// libFuzzer target: picture bytes through the bitmap, icon, GIF and TIFF
// readers, a bitmap through the FBO layer packing, and the same bytes as a
// ".vid" container into an FBO.
#include <cstddef>
#include <cstdint>

#include "base/ReadError.h"
#include "editor/core/FBOGraphics.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  gd::TFBOPicture picture{"fuzz.bmp", {}};
  gd::TFBO fbo;
  const gd::platform::TImageLimits limits{1024, 1024, 1 << 18};
  if (gd::DecodeBMP(bytes, picture.Image, nullptr, limits)) {
    const std::vector<gd::TFBOPicture> layers{picture, picture};
    gd::LoadFBOPictures(fbo, layers);
  }
  gd::DecodeICO(bytes, picture.Image, nullptr, limits);
  gd::DecodeTIFF(bytes, picture.Image, nullptr, limits);
  gd::DecodeGIF(bytes, picture.Image, nullptr, limits);
  try {
    gd::LoadFBOVideo(fbo, gd::TFBOData(data, data + size));
  } catch (const gd::EReadError&) {
  } catch (const gd::EFBOGraphicsError&) {  // not a video container
  }
  return 0;
}
