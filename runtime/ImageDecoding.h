// PNG and JPEG pictures held in memory to 8-bit RGBA, top row first, for
// the glTF upload and the video textures. JPEG prefers the TurboJPEG
// library when it is installed (opened at first use) and falls back to the
// platform's JPEG reader; PNG goes through the platform's PNG reader.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ImageCodec.h"

namespace gd {

// headerOnly: width and height only, no pixels. False for anything that
// is not a complete picture of the kind.
bool DecodePNG(std::span<const std::uint8_t> data, platform::TDecodedImage& image, bool headerOnly = false);
bool DecodeJPEG(std::span<const std::uint8_t> data, platform::TDecodedImage& image, bool headerOnly = false);
// PNG first unless skipPNG, then JPEG.
bool LoadImage(std::span<const std::uint8_t> data, platform::TDecodedImage& image, bool headerOnly = false,
               bool skipPNG = false);
// Whether DecodeJPEG found the TurboJPEG library.
bool TurboJPEGAvailable();

}  // namespace gd
