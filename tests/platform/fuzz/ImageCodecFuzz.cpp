// libFuzzer target: the PNG and JPEG decoders on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ImageCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::platform::TDecodedImage image;
  // Small limits keep each run fast; the size checks are what is under test.
  const gd::platform::TImageLimits limits{512, 512, 1u << 16};
  const std::span<const std::uint8_t> bytes(data, size);
  if (gd::platform::DecodeImage(bytes, image, nullptr, limits)) {
    if (image.Pixels.size() != static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height) * 4) {
      __builtin_trap();
    }
  }
  gd::platform::DecodePNG(bytes, image, nullptr, limits);
  gd::platform::DecodeJPEG(bytes, image, nullptr, limits);
  return 0;
}
