// Pictures written by the vector and font commands.
#pragma once

#include <cstdint>
#include <string>

namespace gd::tool {

// ARGB pixels (one 32-bit word each, rows top-down) as an RGBA PNG file,
// replaced atomically.
void WriteARGBAsPNG(const std::string& path, const std::uint32_t* argb, std::int32_t w, std::int32_t h);

}  // namespace gd::tool
