#include "base/HuffmanTable.h"

#include <algorithm>
#include <array>

namespace gd::huffman {

namespace {

unsigned Reverse(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1u);
    code >>= 1;
  }
  return r;
}

}  // namespace

bool Build(Table& table, const std::uint8_t* lengths, unsigned count, const std::uint32_t* symbols,
           unsigned rootBits) {
  std::array<unsigned, kMaxCodeLength + 1> counts{};
  unsigned maxLength = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] > kMaxCodeLength) return false;
    ++counts[lengths[i]];
    maxLength = std::max<unsigned>(maxLength, lengths[i]);
  }
  counts[0] = 0;

  // Kraft's inequality, counted in units of the longest code (RFC 1951 3.2.2
  // codes are canonical, so a valid set never exceeds 2^maxLength codes).
  long left = 1;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = left * 2 - static_cast<long>(counts[len]);
    if (left < 0) return false;
  }
  table.completeness = left == 0 ? Completeness::Complete : Completeness::Incomplete;
  unsigned used = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) used += counts[len];
  table.usedCodes = used;
  table.maxLength = maxLength;
  table.rootBits = rootBits;

  // First canonical code of each length.
  std::array<unsigned, kMaxCodeLength + 2> next{};
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    code = (code + counts[len - 1]) << 1;
    next[len] = code;
  }

  // Pass 1: the longest code behind each first-level slot decides the size
  // of that slot's sub-table.
  const unsigned rootSize = 1u << rootBits;
  std::vector<std::uint8_t> subLength(rootSize, 0);
  {
    auto probe = next;
    for (unsigned s = 0; s < count; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      const unsigned rev = Reverse(probe[len]++, len);
      if (len > rootBits) {
        auto& sl = subLength[rev & (rootSize - 1)];
        sl = static_cast<std::uint8_t>(std::max<unsigned>(sl, len - rootBits));
      }
    }
  }
  std::size_t total = rootSize;
  std::vector<std::uint32_t> subStart(rootSize, 0);
  for (unsigned p = 0; p < rootSize; ++p) {
    if (subLength[p] == 0) continue;
    subStart[p] = static_cast<std::uint32_t>(total);
    total += std::size_t{1} << subLength[p];
  }
  if (total > 0xFFFF) return false;  // start indices must fit an entry's value field
  table.entries.assign(total, kInvalidSymbol);
  for (unsigned p = 0; p < rootSize; ++p) {
    if (subLength[p] != 0) table.entries[p] = (subStart[p] << 16) | kLink | subLength[p];
  }

  // Pass 2: every code fills the slots whose low bits equal its reversed code.
  for (unsigned s = 0; s < count; ++s) {
    const unsigned len = lengths[s];
    if (len == 0) continue;
    const unsigned rev = Reverse(next[len]++, len);
    const std::uint32_t entry = (symbols[s] & ~31u) | len;
    if (len <= rootBits) {
      for (unsigned i = rev; i < rootSize; i += 1u << len) table.entries[i] = entry;
    } else {
      const unsigned p = rev & (rootSize - 1);
      const unsigned subBits = subLength[p];
      const unsigned high = rev >> rootBits;
      const unsigned step = 1u << (len - rootBits);
      for (unsigned i = high; i < (1u << subBits); i += step) table.entries[subStart[p] + i] = entry;
    }
  }
  return true;
}

}  // namespace gd::huffman
