// Growable lists of the script engine: TZEVRAPointerList (untyped pointers)
// and TZEVRAStringList (UTF-16 strings). Storage follows the count in steps
// of 256 slots (capacity = the smallest multiple of 256 above the count);
// slots past the count are null or empty. Out-of-range reads give null or
// the empty string, out-of-range writes and deletes are ignored, inserting
// past the end pads with null/empty items. Counts beyond kMaxCount are
// ignored by SetCount/SetCapacity, and SetCapacity never drops below the
// count; Add and Insert on a full list raise
// EZEVRAError instead of writing past the block. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gd::script {

namespace zevra_detail {
[[noreturn]] void RaiseListFull();

template <typename T>
class GrowableList {
 public:
  static constexpr std::int32_t kMaxCount = 0x0FFFFFFD;

  GrowableList() = default;
  GrowableList(const GrowableList&) = delete;
  GrowableList& operator=(const GrowableList&) = delete;

  void Clear() {
    items_.reset();
    count_ = 0;
    capacity_ = 0;
  }
  // Never below the count: the items stay inside the block.
  void SetCapacity(std::int32_t n) {
    if (n < 0 || n > kMaxCount) return;
    n = std::max(n, count_);
    const std::int32_t capacity = (n + 256) & ~255;
    if (capacity == capacity_) return;
    auto block = std::make_unique<T[]>(std::size_t(capacity));  // value-initialised: null / empty
    std::move(items_.get(), items_.get() + count_, block.get());
    items_ = std::move(block);
    capacity_ = capacity;
  }
  void SetCount(std::int32_t n) {
    if (n < 0 || n > kMaxCount) return;
    if (n < count_) {
      for (std::int32_t i = n; i < count_; ++i) items_[std::size_t(i)] = T();
      count_ = n;
    }
    SetCapacity(n);
    count_ = n;
  }
  std::int32_t Add(T item) {
    if (count_ >= kMaxCount) RaiseListFull();
    const std::int32_t index = count_;
    SetCount(count_ + 1);
    items_[std::size_t(index)] = std::move(item);
    return index;
  }
  void Insert(std::int32_t index, T item) {
    if (index < 0) return;
    if (index >= count_) {
      if (index >= kMaxCount) RaiseListFull();
      SetCount(index);
      Add(std::move(item));
      return;
    }
    if (count_ >= kMaxCount) RaiseListFull();
    SetCount(count_ + 1);
    std::move_backward(items_.get() + index, items_.get() + count_ - 1, items_.get() + count_);
    items_[std::size_t(index)] = std::move(item);
  }
  const T& GetItem(std::int32_t index) const {
    static const T kNone{};
    return index >= 0 && index < count_ ? items_[std::size_t(index)] : kNone;
  }
  void SetItem(std::int32_t index, T item) {
    if (index >= 0 && index < count_) items_[std::size_t(index)] = std::move(item);
  }
  void Delete(std::int32_t index) {
    if (index < 0 || index >= count_) return;
    std::move(items_.get() + index + 1, items_.get() + count_, items_.get() + index);
    items_[std::size_t(count_ - 1)] = T();
    --count_;
  }
  std::int32_t IndexOf(const T& item) const {
    for (std::int32_t i = 0; i < count_; ++i)
      if (items_[std::size_t(i)] == item) return i;
    return -1;
  }

  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return capacity_; }
  // The item array; every index below Count() holds an item.
  const T* Items() const { return items_.get(); }

 private:
  std::unique_ptr<T[]> items_;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
};
}  // namespace zevra_detail

// Plain growable integer arrays (the code generator's patch lists).
using TZEVRAIntegers = std::vector<std::int32_t>;

class TZEVRAPointerList : public zevra_detail::GrowableList<void*> {};
class TZEVRAStringList : public zevra_detail::GrowableList<std::u16string> {};

}  // namespace gd::script
