// An open-addressing set of indices into a vector of records, keyed by the
// first N bytes of each record: the de-duplication of triangle corners and
// packed vertices.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace gd::obj_detail {

template <std::size_t N, typename Record>
class ByteKeyIndex {
 public:
  explicit ByteKeyIndex(const std::vector<Record>& records, std::size_t expected = 16) : records_(records) {
    std::size_t size = 16;
    while (size < expected * 2) size *= 2;
    cells_.assign(size, -1);
  }

  // The index of a record whose first N bytes equal `r`'s, or -1; in the
  // latter case the caller appends `r` and calls Insert with its index.
  std::int32_t Find(const Record& r, std::size_t& cell) const {
    const std::size_t mask = cells_.size() - 1;
    cell = Hash(r) & mask;
    for (;;) {
      const std::int32_t e = cells_[cell];
      if (e < 0 || std::memcmp(&records_[std::size_t(e)], &r, N) == 0) return e;
      cell = (cell + 1) & mask;
    }
  }

  void Insert(std::size_t cell, std::int32_t index) {
    cells_[cell] = index;
    if (++count_ * 2 > cells_.size()) Grow();
  }

 private:
  static std::uint64_t Hash(const Record& r) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&r);
    std::uint64_t h = 0x9E3779B97F4A7C15ull;
    std::size_t i = 0;
    for (; i + 8 <= N; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
      h ^= h >> 31;
    }
    for (; i < N; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    return h ^ (h >> 29);
  }

  void Grow() {
    std::vector<std::int32_t> old = std::move(cells_);
    cells_.assign(old.size() * 2, -1);
    const std::size_t mask = cells_.size() - 1;
    for (std::int32_t e : old) {
      if (e < 0) continue;
      std::size_t cell = Hash(records_[std::size_t(e)]) & mask;
      while (cells_[cell] >= 0) cell = (cell + 1) & mask;
      cells_[cell] = e;
    }
  }

  const std::vector<Record>& records_;
  std::vector<std::int32_t> cells_;
  std::size_t count_ = 0;
};

}  // namespace gd::obj_detail
