// Small insertion-ordered hash maps: signed 32-bit integer -> string and
// string (bytes, case-sensitive) -> signed 32-bit integer. Open addressing over
// a power-of-two cell array with double hashing; entries live densely in
// insertion order; the map doubles when the entry count reaches half the
// cells. Not thread-safe; read-only use from several threads is fine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

namespace tarvo_detail {

std::uint32_t HashInteger(std::int32_t key);
std::uint32_t HashBytes(std::string_view key);

template <typename K, typename V, typename Traits>
class PairHashMap {
 public:
  struct Entry {
    K Key;
    V Value;
  };

  PairHashMap() { Rehash(); }

  // Inserts the key or replaces its value; returns the entry.
  Entry& Add(K key, V value) {
    while (count_ >= (1 << logSize_)) Rehash();
    const int cell = FindCell(key);
    int e = cellToEntry_[std::size_t(cell)];
    if (e < 0) {
      e = slotsUsed_++;
      cellToEntry_[std::size_t(cell)] = e;
      entryToCell_[std::size_t(e)] = cell;
      ++count_;
    }
    Entry& entry = entries_[std::size_t(e)];
    entry.Key = std::move(key);
    entry.Value = std::move(value);
    return entry;
  }

  // The stored value, or the map's default (Traits::Missing()) for a missing key.
  V GetValue(const K& key) const {
    const int e = cellToEntry_[std::size_t(FindCell(key))];
    return e >= 0 ? entries_[std::size_t(e)].Value : Traits::Missing();
  }
  bool Contains(const K& key) const { return cellToEntry_[std::size_t(FindCell(key))] >= 0; }

  void Clear() {
    count_ = 0;
    logSize_ = 0;
    slotsUsed_ = 0;
    entries_.clear();
    entryToCell_.clear();
    cellToEntry_.clear();
    Rehash();
  }

  int Count() const { return count_; }
  int LogSize() const { return logSize_; }  // 2^(LogSize + 1) cells
  // Entries in insertion order.
  const Entry& EntryAt(int i) const { return entries_[std::size_t(i)]; }

 private:
  int FindCell(const K& key) const {
    const std::uint32_t h = Traits::Hash(key);
    const std::uint32_t mask = (std::uint32_t(2) << logSize_) - 1;
    const std::uint32_t step = ((h << 1) | 1) & mask;  // odd: visits every cell
    std::uint32_t cell = logSize_ ? h >> (32 - logSize_) : 0;
    for (;;) {
      const int e = cellToEntry_[cell];
      if (e < 0 || entries_[std::size_t(e)].Key == key) return int(cell);
      cell = (cell + step) & mask;
    }
  }

  void Rehash() {
    int k = 0;
    while (k < 31 && (count_ >> k) != 0) ++k;
    if (k < 1) k = 1;
    std::vector<Entry> oldEntries = std::move(entries_);
    std::vector<int> oldEntryToCell = std::move(entryToCell_);
    std::vector<int> oldCellToEntry = std::move(cellToEntry_);
    count_ = 0;
    slotsUsed_ = 0;
    logSize_ = k;
    const std::size_t slots = std::size_t(2) << k;
    entries_.assign(slots, Entry{K(Traits::EmptyKey()), V()});
    entryToCell_.assign(slots, -1);
    cellToEntry_.assign(slots, -1);
    for (std::size_t e = 0; e < oldEntries.size(); ++e) {
      const int cell = e < oldEntryToCell.size() ? oldEntryToCell[e] : -1;
      if (cell >= 0 && oldCellToEntry[std::size_t(cell)] >= 0)
        Add(std::move(oldEntries[e].Key), std::move(oldEntries[e].Value));
    }
  }

  int count_ = 0;
  int logSize_ = 0;
  int slotsUsed_ = 0;
  std::vector<Entry> entries_;
  std::vector<int> entryToCell_;
  std::vector<int> cellToEntry_;
};

struct IntegerStringTraits {
  static std::uint32_t Hash(std::int32_t k) { return HashInteger(k); }
  static std::string Missing() { return std::string(); }
  static std::int32_t EmptyKey() { return -1; }
};

struct StringIntegerTraits {
  static std::uint32_t Hash(const std::string& k) { return HashBytes(k); }
  static std::int32_t Missing() { return -1; }
  static std::string EmptyKey() { return std::string(); }
};

}  // namespace tarvo_detail

// Missing keys read as "".
using TTarvoIntegerStringPairHashMap =
    tarvo_detail::PairHashMap<std::int32_t, std::string, tarvo_detail::IntegerStringTraits>;
// Missing keys read as -1.
using TTarvoStringIntegerPairHashMap =
    tarvo_detail::PairHashMap<std::string, std::int32_t, tarvo_detail::StringIntegerTraits>;

}  // namespace gd
