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

void LimitedLengths(const std::uint32_t* freq, unsigned n, unsigned limit, std::uint8_t* lengths) {
  std::array<std::uint16_t, 288> sym{};
  unsigned m = 0;
  for (unsigned s = 0; s < n; ++s) {
    lengths[s] = 0;
    if (freq[s] != 0) sym[m++] = static_cast<std::uint16_t>(s);
  }
  if (m < 2) {
    const unsigned used = m == 1 ? sym[0] : 0;
    lengths[used] = 1;
    lengths[used == 0 ? 1 : 0] = 1;
    return;
  }
  std::sort(sym.begin(), sym.begin() + m, [freq](std::uint16_t a, std::uint16_t b) {
    return freq[a] != freq[b] ? freq[a] < freq[b] : a < b;
  });
  // Two-queue Huffman construction over the sorted leaves: nodes 0..m-1 are
  // the leaves, m.. the inner nodes in the order they are made.
  std::array<std::uint32_t, 2 * 288> weight{};
  std::array<std::uint16_t, 2 * 288> parent{};
  for (unsigned i = 0; i < m; ++i) weight[i] = freq[sym[i]];
  unsigned nextLeaf = 0;
  unsigned nextInner = m;
  unsigned made = m;
  auto take = [&]() -> unsigned {
    if (nextLeaf < m && (nextInner >= made || weight[nextLeaf] <= weight[nextInner])) return nextLeaf++;
    return nextInner++;
  };
  while (made < 2 * m - 1) {
    const unsigned a = take();
    const unsigned b = take();
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<std::uint16_t>(made);
    ++made;
  }
  std::array<std::uint8_t, 2 * 288> depth{};
  depth[2 * m - 2] = 0;
  for (unsigned i = 2 * m - 2; i-- > 0;) depth[i] = static_cast<std::uint8_t>(depth[parent[i]] + 1);

  // Leaves deeper than the limit move up to it; then the Kraft sum (in units
  // of 2^-limit) is brought back to exactly 2^limit: too large, a leaf moves
  // one level down from the deepest level above the limit; too small, a leaf
  // moves up from the deepest level whose move does not overshoot.
  std::array<std::uint32_t, 16> count{};
  for (unsigned i = 0; i < m; ++i) ++count[std::min<unsigned>(depth[i], limit)];
  const std::uint64_t full = std::uint64_t{1} << limit;
  std::uint64_t kraft = 0;
  for (unsigned d = 1; d <= limit; ++d) kraft += std::uint64_t{count[d]} << (limit - d);
  while (kraft > full) {
    unsigned d = limit - 1;
    while (count[d] == 0) --d;
    --count[d];
    ++count[d + 1];
    kraft -= std::uint64_t{1} << (limit - d - 1);
  }
  while (kraft < full) {
    unsigned d = limit;
    while (count[d] == 0 || (std::uint64_t{1} << (limit - d)) > full - kraft) --d;
    --count[d];
    ++count[d - 1];
    kraft += std::uint64_t{1} << (limit - d);
  }
  // The rarest symbols get the longest codes.
  unsigned i = 0;
  for (unsigned d = limit; d >= 1; --d) {
    for (std::uint32_t k = 0; k < count[d]; ++k) lengths[sym[i++]] = static_cast<std::uint8_t>(d);
  }
}

void EncoderCodes(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes) {
  std::array<unsigned, 17> count{};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  std::array<unsigned, 17> next{};
  unsigned code = 0;
  for (unsigned bits = 1; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (unsigned s = 0; s < n; ++s) {
    if (lengths[s] != 0) codes[s] = static_cast<std::uint16_t>(Reverse(next[lengths[s]]++, lengths[s]));
  }
}


}  // namespace gd::huffman
