// CRC-32 of ISO 3309 / ITU-T V.42 as used by ZIP (APPNOTE 4.4.7), gzip and
// PNG: reflected polynomial 0xEDB88320, state starting at 0xFFFFFFFF and
// complemented at the end. The one CRC-32 of the code base.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gd {

class Stream;

inline constexpr std::uint32_t CRC32Init() { return 0xFFFFFFFFu; }
// Feeds count bytes into a running state (not complemented).
std::uint32_t CRC32Update(std::uint32_t state, const void* data, std::size_t count);
inline constexpr std::uint32_t CRC32Final(std::uint32_t state) { return ~state; }

// Feeds the whole content of a stream; a memory stream is read in place and
// keeps its position, any other stream is read from its start.
std::uint32_t CRC32UpdateFromStream(std::uint32_t state, Stream& stream);

// The finished CRC-32 of one buffer.
inline std::uint32_t CRC32(const void* data, std::size_t count) {
  return CRC32Final(CRC32Update(CRC32Init(), data, count));
}

}  // namespace gd
