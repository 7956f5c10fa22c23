// LZMA streams in the classic "LZMA alone" layout (all numbers little-endian):
//   offset 0   1 byte   properties: (pb * 5 + lp) * 9 + lc (93: lc 3, lp 0, pb 2)
//   offset 1   4 bytes  dictionary size
//   offset 5   8 bytes  uncompressed size (all bits set: unknown, end marker follows)
//   offset 13  range-coded LZMA data
// Compression goes through liblzma with a known size and no end marker.
// Decompression from memory into memory uses our own decoder, which treats
// every header field as untrusted: the output grows with the data actually
// decoded, up to the stored size and kMaxDecodedSize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "base/DecodeLimits.h"

namespace gd {

class Stream;
class MemoryStream;

// Progress of a compression: action 0 carries the total number of input
// bytes, action 1 the number coded so far (after every fiftieth and at the end).
using LZMAProgress = std::function<void(std::uint8_t action, std::uint32_t value)>;

inline constexpr std::uint64_t kLZMAUnknownSize = ~std::uint64_t{0};

// Level 0..3: dictionary 32 KiB, 2 MiB, 8 MiB, 32 MiB; 32, 32, 64, 64 fast bytes.
// Writes at the destination's position and rewinds it to 0 at the end.
// False only when nothing could be written.
bool LZMACompressStream(Stream& source, Stream& destination, int level, const LZMAProgress& progress = {});

// Decompresses the whole source (from its start) into the destination. With
// no progress method and two memory streams this is
// LZMADecompressMemoryStreams; otherwise liblzma decodes. False for a
// source that cannot be rewound, a short header, invalid properties,
// corrupt or truncated data, and an output of another size than stored.
bool LZMADecompressStream(Stream& source, Stream& destination, const LZMAProgress& progress = {});
bool LZMADecompressMemoryStreams(MemoryStream& source, MemoryStream& destination,
                                 std::uint64_t maxOutput = kMaxDecodedSize);

// Decodes a whole stream held in memory (header included) into output.
// On failure output holds what was decoded before it.
bool LZMADecodeToVector(const std::uint8_t* stream, std::size_t size, std::vector<std::uint8_t>& output,
                        std::uint64_t maxOutput = kMaxDecodedSize);

// The decoder itself: lc, lp, pb and the probability model.
struct LZMAState {
  unsigned lc = 3;
  unsigned lp = 0;
  unsigned pb = 2;
  std::vector<std::uint16_t> probs;
};

// 1846 + (768 << (lc + lp)).
std::size_t LZMAGetNumProbs(const LZMAState& state);

// False for a byte above 224; else sets lc = byte mod 9, lp = (byte div 9)
// mod 5, pb = byte div 45.
bool LZMADecodeProperties(LZMAState& state, std::uint8_t properties);

// Decodes the range-coded data in input into output until outputSize bytes
// are produced or an end marker ends the data. The output buffer is the
// dictionary. On success inputUsed and outputProduced are set; on failure
// both are 0.
bool LZMADecodeBuffer(LZMAState& state, const std::uint8_t* input, std::size_t inputSize, std::size_t& inputUsed,
                      std::uint8_t* output, std::size_t outputSize, std::size_t& outputProduced);

}  // namespace gd
