/*
 * Turns a byte string into a 32-bit hash and uses it to find the key's cell in a table of slot
 * numbers. The keys and values sit apart from the cells, in slots filled in insertion order, so a
 * larger table is built by adding the old entries again. Add and Get both search through FindCell,
 * which can stop only because Add grows the table before it fills up.
 */
#include "shadersource/TRELMORawByteStringHashMap.h"

#include <bit>
#include <cstring>

namespace gd {

namespace {

// Builds the word byte by byte, so the hash does not depend on the machine's byte order and p
// needs no alignment.
std::uint32_t LoadLE32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Full 64-bit product of a 32-bit value and a constant, folded into h1/h2:
// the low half goes to `lowInto`, the high half to `highInto`.
void Mix(std::uint32_t value, std::uint32_t factor, std::uint32_t& lowInto, std::uint32_t& highInto) {
  const std::uint64_t product = static_cast<std::uint64_t>(value) * factor;
  lowInto ^= static_cast<std::uint32_t>(product);
  highInto ^= static_cast<std::uint32_t>(product >> 32);
}

constexpr std::uint32_t kFactorA = 0x5052ACDB;
constexpr std::uint32_t kFactorB = 0x57559429;

}  // namespace

std::uint32_t HashRawByteString(std::string_view key) {
  const auto* p = reinterpret_cast<const unsigned char*>(key.data());
  std::size_t n = key.size();
  // The length seeds both halves because a word of zero bytes mixes in nothing.
  std::uint32_t h1 = static_cast<std::uint32_t>(n);
  std::uint32_t h2 = static_cast<std::uint32_t>(n) + 0x5052ACDC;
  while (n >= 8) {
    Mix(LoadLE32(p), kFactorA, h1, h2);
    Mix(LoadLE32(p + 4), kFactorB, h2, h1);
    p += 8;
    n -= 8;
  }
  if (n >= 4) {
    Mix(LoadLE32(p), kFactorA, h1, h2);
    p += 4;
    n -= 4;
  }
  if (n > 0) {
    std::uint32_t v = 0;
    if (n >= 2) {
      v = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
      p += 2;
      n -= 2;
    }
    // A single last byte lands in bits 16..23, like the third of three: "a" gives 0x610000, and so
    // do two zero bytes followed by "a". The length seed tells those keys apart.
    if (n > 0) v |= static_cast<std::uint32_t>(p[0]) << 16;
    Mix(v, kFactorB, h2, h1);
  }
  const std::uint64_t m = ((static_cast<std::uint64_t>(h2) + kFactorA) ^ h1) * kFactorA;
  h1 ^= static_cast<std::uint32_t>(m);
  h2 ^= static_cast<std::uint32_t>(m >> 32);
  const std::uint32_t h = h1 ^ h2;
  return h == 0 ? 0xFFFFFFFFu : h;
}

TTRELMORawByteStringHashMap::TTRELMORawByteStringHashMap() { Grow(); }

void TTRELMORawByteStringHashMap::Clear() {
  count_ = 0;
  logSize_ = 0;
  size_ = 0;
  entities_.clear();
  entityToCellIndex_.clear();
  cellToEntityIndex_.clear();
  Grow();
}

std::int32_t TTRELMORawByteStringHashMap::FindCell(std::string_view key) const {
  const std::uint32_t h = HashRawByteString(key);
  const std::uint32_t mask = (2u << logSize_) - 1;
  // The top logSize_ bits choose the start, so it lies in the lower half: cells 0..3 of 8 when
  // logSize_ is 2. A shift by 32 would be undefined, hence the case for 0.
  std::uint32_t cell = logSize_ == 0 ? 0 : h >> (32 - logSize_);
  const std::uint32_t step = ((h << 1) | 1) & mask;
  for (;;) {
    const std::int32_t entity = cellToEntityIndex_[cell];
    // This is also the cell where Add places a new key. Without an empty cell, the search for a
    // missing key would never end.
    if (entity == kEmpty) return static_cast<std::int32_t>(cell);
    if (entity >= 0 && entities_[entity].Key == key) return static_cast<std::int32_t>(cell);
    cell = (cell + step) & mask;
  }
}

void TTRELMORawByteStringHashMap::Grow() {
  // With 2 entries in 4 cells, bit_width(2) is 2, which gives 8 cells. An empty map gets 4.
  const std::int32_t newLogSize = std::max<std::int32_t>(1, std::bit_width(static_cast<std::uint32_t>(count_)));
  std::vector<Entity> oldEntities = std::move(entities_);
  std::vector<std::int32_t> oldEntityToCell = std::move(entityToCellIndex_);
  logSize_ = newLogSize;
  // Add counts the entries again below. The new size already has room for them, so Add does not
  // grow the table from inside this loop.
  count_ = 0;
  size_ = 0;
  const std::size_t cells = std::size_t{2} << logSize_;
  entities_.assign(cells, Entity{});
  entityToCellIndex_.assign(cells, kEmpty);
  cellToEntityIndex_.assign(cells, kEmpty);
  for (std::size_t i = 0; i < oldEntities.size(); ++i) {
    if (oldEntityToCell[i] >= 0) Add(oldEntities[i].Key, oldEntities[i].Value);
  }
}

void TTRELMORawByteStringHashMap::Add(std::string_view key, std::int64_t value) {
  while (count_ >= (1 << logSize_)) Grow();
  // The search must follow the growth, which reassigns the cells. Overwriting a key can therefore
  // enlarge the table too.
  const std::int32_t cell = FindCell(key);
  const std::int32_t entity = cellToEntityIndex_[cell];
  if (entity >= 0) {
    entities_[entity].Value = value;
    return;
  }
  const std::int32_t slot = size_;
  if (static_cast<std::size_t>(slot) >= entities_.size()) return;  // cannot happen: load stays <= 1/2
  ++size_;
  cellToEntityIndex_[cell] = slot;
  entityToCellIndex_[slot] = cell;
  ++count_;
  entities_[slot].Key.assign(key);
  entities_[slot].Value = value;
}

std::int64_t TTRELMORawByteStringHashMap::Get(std::string_view key) const {
  const std::int32_t entity = cellToEntityIndex_[FindCell(key)];
  if (entity >= 0) return entities_[entity].Value;
  return Parent ? Parent->Get(key) : 0;
}

}  // namespace gd
