// Decoders for the data of one ZIP entry, from the archive's stream straight
// into a destination stream through a 32 KiB window, feeding every byte
// written into the entry's CRC-32. Methods of the ZIP application note
// (APPNOTE.TXT section 5): 0 stored, 1 Shrink, 2-5 Reduce (factors 1-4),
// 6 Implode, 8 Deflate (RFC 1951).
//
// Every decoder reads at most compressedSize bytes from the source, writes
// at most uncompressedSize bytes, and turns malformed data into a result
// code; memory use does not depend on the entry's size.
#pragma once

#include <cstdint>

namespace gd {

class Stream;

enum ZIPDecodeResult : int {
  kZIPDecodeOk = 0,
  kZIPDecodeShortWrite = -2,   // the destination took fewer bytes than offered
  kZIPDecodeInputEnded = -3,   // the compressed data ended before the entry did
  kZIPDecodeBadData = -4,      // a bad code, table, escape or length check, or too much output
  kZIPDecodeUnsupported = -6,  // the method is not handled (or needs sizes that are unknown)
};

// Sizes that the caller does not know are passed as this value; only Shrink
// and Deflate can decode without an uncompressed size.
inline constexpr std::int64_t kZIPUnknownSize = INT64_MAX;

struct ZIPDecodeOutcome {
  int result = kZIPDecodeOk;
  std::uint64_t produced = 0;  // bytes written to the destination
};

// source is positioned at the entry's data. crc is a running CRC-32 state
// (CRC32Init/CRC32Update).
ZIPDecodeOutcome ZIPDecodeEntry(Stream& source, Stream& destination, std::uint16_t flags, std::uint16_t method,
                                std::int64_t compressedSize, std::int64_t uncompressedSize, std::uint32_t& crc);

// True when the decoder returns kZIPDecodeOk.
bool ExtractEntryData(Stream& source, Stream& destination, std::uint16_t flags, std::uint16_t method,
                      std::int64_t compressedSize, std::int64_t uncompressedSize, std::uint32_t& crc);

}  // namespace gd
