// Lookup tables for prefix codes whose bits arrive least significant bit
// first but whose codes are read most significant bit first: Deflate's
// Huffman codes (RFC 1951, 3.1.1 and 3.2.2) and, with the input bits
// inverted, the Shannon-Fano codes of ZIP's Implode method (APPNOTE 5.3);
// and, for the encoder, code lengths from symbol counts and the codes to
// write. Internal to the compression code of base/.
#pragma once

#include <cstdint>
#include <vector>

namespace gd::huffman {

// A table entry, 32 bits:
//   bits 0-4   code length in bits (for a link: the sub-table's index bits)
//   bits 8-11  number of extra bits that follow the code
//   bit  12    invalid code (not part of an incomplete code, or a reserved symbol)
//   bit  13    link to a sub-table
//   bit  14    end of block
//   bit  15    literal
//   bits 16-31 value: literal byte, base value, or the sub-table's start index
inline constexpr std::uint32_t kInvalid = 1u << 12;
inline constexpr std::uint32_t kLink = 1u << 13;
inline constexpr std::uint32_t kEndOfBlock = 1u << 14;
inline constexpr std::uint32_t kLiteral = 1u << 15;

constexpr std::uint32_t Symbol(std::uint32_t value, std::uint32_t extraBits, std::uint32_t flags) {
  return (value << 16) | (extraBits << 8) | flags;
}
inline constexpr std::uint32_t kInvalidSymbol = kInvalid;

inline unsigned CodeLength(std::uint32_t e) { return e & 31u; }
inline unsigned ExtraBits(std::uint32_t e) { return (e >> 8) & 15u; }
inline unsigned Value(std::uint32_t e) { return e >> 16; }

enum class Completeness { Complete, Incomplete, OverSubscribed };

// Code lengths up to this many bits are accepted.
inline constexpr unsigned kMaxCodeLength = 16;

struct Table {
  std::vector<std::uint32_t> entries;
  unsigned rootBits = 0;
  Completeness completeness = Completeness::Complete;
  unsigned usedCodes = 0;  // symbols with a non-zero length
  unsigned maxLength = 0;

  // Looks up the entry for the next code in bits (input order, LSB first).
  std::uint32_t Lookup(std::uint64_t bits) const {
    std::uint32_t e = entries[bits & ((1u << rootBits) - 1)];
    if (e & kLink) {
      e = entries[Value(e) + ((bits >> rootBits) & ((1u << CodeLength(e)) - 1))];
    }
    return e;
  }
};

// Builds the canonical code of lengths[0..count) (0 = symbol unused) with a
// first-level table of rootBits bits. symbols[i] is the entry template of
// symbol i (value, extra bits, flags). Entries no code reaches are invalid.
// Returns false for an over-subscribed set or a length above kMaxCodeLength;
// an incomplete set is built and reported through completeness.
bool Build(Table& table, const std::uint8_t* lengths, unsigned count, const std::uint32_t* symbols,
           unsigned rootBits);

// Huffman code lengths of at most `limit` bits (1 to 15) for the n symbols
// (at most 288) with their counts; unused symbols get 0. The code is always
// complete (Kraft sum exactly 1), which every Deflate reader accepts: at
// least two symbols get a code, symbols 0 and 1 standing in when fewer are
// used. Where the limit binds, the longest codes are shared out again from
// the rarest symbols up.
void LimitedLengths(const std::uint32_t* counts, unsigned n, unsigned limit, std::uint8_t* lengths);

// The canonical codes of RFC 1951, 3.2.2 for the lengths, bit-reversed for
// a writer that fills bytes from the least significant bit.
void EncoderCodes(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes);

}  // namespace gd::huffman
