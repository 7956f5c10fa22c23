// The three containers of the glTF document model: an owning object list
// whose indexed read is range-checked, value arrays, and an insertion-ordered
// map from UTF-8 strings to 64-bit integers.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/TarvoHashMaps.h"

namespace gd {

// An index outside a list.
class ERangeError : public std::out_of_range {
 public:
  ERangeError() : std::out_of_range("Out of index range") {}
};

// Owns its items; GetItem checks the index.
template <typename T>
class TScenovaObjectList {
 public:
  // Returns the new item's index.
  std::int64_t Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
  }
  T& GetItem(std::int64_t index) const {
    if (index < 0 || index >= Count()) throw ERangeError();
    return *items_[std::size_t(index)];
  }
  T& operator[](std::int64_t index) const { return GetItem(index); }
  std::int64_t Count() const { return static_cast<std::int64_t>(items_.size()); }
  // Frees the items from the last to the first.
  void Clear() {
    while (!items_.empty()) items_.pop_back();
  }
  ~TScenovaObjectList() { Clear(); }
  TScenovaObjectList() = default;
  TScenovaObjectList(const TScenovaObjectList&) = delete;
  TScenovaObjectList& operator=(const TScenovaObjectList&) = delete;

  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

template <typename T>
using TScenovaDynamicArray = std::vector<T>;

namespace scenova_detail {
struct StringInt64Traits {
  static std::uint32_t Hash(const std::string& k) { return tarvo_detail::HashBytes(k); }
  static std::int64_t Missing() { return -1; }
  static std::string EmptyKey() { return std::string(); }
};
}  // namespace scenova_detail

// UTF-8 key (case-sensitive) -> Int64; a missing key reads -1. Insertion
// order is kept (EntryAt 0..Count-1).
using TScenovaUTF8StringHashMap =
    tarvo_detail::PairHashMap<std::string, std::int64_t, scenova_detail::StringInt64Traits>;

}  // namespace gd
