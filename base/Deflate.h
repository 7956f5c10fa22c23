// Deflate (RFC 1951) in one call, optionally wrapped as a zlib stream
// (RFC 1950: two header bytes before, the Adler-32 of the data after).
//
// The compressor (levels 1 and up) finds matches in one pass over a 32 KiB
// window and writes blocks of about 16384 symbols, each with fixed Huffman
// codes, its own dynamic codes or stored, whichever is shortest. Level 0
// writes stored blocks only. Level parameters:
//   level | candidates searched | literal-run skipping | positions hashed   | matching
//     1   |        1            |  after 128 misses    | first of each step | greedy
//     2   |      128            |  after 128 misses    | first of each step | greedy
//     3   |      128            |  none                | every position     | greedy
//     4   |    32768            |  none                | every position     | greedy
//   5-255 |     4096            |  none                | every position     | lazy
// Skipping emits ever longer literal runs while no match turns up, so data
// that does not compress costs little time; every match ends it. Lazy
// matching holds a match back by one byte and takes the next position's
// match instead when that is longer.
// The decompressor accepts stored, fixed and dynamic blocks in any mix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/DecodeLimits.h"

namespace gd {

// RFC 1950, 8.2; pass the previous result to continue over more data.
std::uint32_t Adler32(const void* data, std::size_t count, std::uint32_t adler = 1);

// Compresses input into output (replaced). True exactly when the output is
// not empty: an empty input gives false and an empty output at every level.
bool DoDeflate(const void* input, std::size_t size, std::vector<std::uint8_t>& output, int level,
               bool zlibWrapper);

// Decompresses a whole raw Deflate or zlib stream into output (replaced).
// False for malformed, truncated or over-long data (zlib form: also a bad
// header or Adler-32); the output is then empty. The output never exceeds
// maxOutput; sizeHint, when known, sizes the first allocation (it is
// clamped and the buffer grows past it if the data is longer).
bool DoInflate(const void* input, std::size_t size, std::vector<std::uint8_t>& output, bool zlibWrapper,
               std::uint64_t maxOutput = kMaxDecodedSize, std::size_t sizeHint = 0);

}  // namespace gd
