// Pictures written by the commands: vector and font rasters, GL read-backs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ImageCodec.h"

namespace gd::tool {

// ARGB pixels (one 32-bit word each, rows top-down) as an RGBA PNG file,
// replaced atomically.
void WriteARGBAsPNG(const std::string& path, const std::uint32_t* argb, std::int32_t w, std::int32_t h);
// The same for pixels the caller no longer needs: converted in place, so a
// large picture is not held twice while it is encoded.
void WriteARGBAsPNG(const std::string& path, std::vector<std::uint32_t>&& argb, std::int32_t w, std::int32_t h);

// RGBA pixels read back from a GL framebuffer (rows bottom-up) as an opaque
// PNG file, replaced atomically: the screen ignores the framebuffer's alpha.
// Throws with the encoder's reason when the picture cannot be written.
void WriteFramebufferAsPNG(const std::string& path, std::vector<std::uint8_t>& pixels, std::int32_t w, std::int32_t h,
                           const platform::TImageLimits& limits = {});

}  // namespace gd::tool
