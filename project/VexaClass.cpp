#include "project/VexaClass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace gd {

TVexaClassList::~TVexaClassList() { Clear(); }

void TVexaClassList::SetCount(std::int32_t n) {
  if (n < 0 || n >= kMaxCount) return;
  // Round n + GrowMask + GrowExtra down to a multiple of GrowMask + 1; with
  // the default mask that is n rounded up to a multiple of 512. Odd settings
  // of the public fields never allocate fewer slots than the count.
  const std::int64_t unit = static_cast<std::int64_t>(GrowMask < 0 ? 0 : GrowMask) + 1;
  std::int64_t allocated = (static_cast<std::int64_t>(n) + (unit - 1) + GrowExtra) / unit * unit;
  if (allocated < n) allocated = n;
  if (n < count_) {
    std::fill(slots_.begin() + n, slots_.begin() + count_, nullptr);
  }
  const auto size = static_cast<std::size_t>(allocated);
  if (size != slots_.size()) {
    const bool shrinking = size < slots_.size();
    slots_.resize(size, nullptr);
    if (shrinking) slots_.shrink_to_fit();
  }
  count_ = n;
}

void TVexaClassList::Clear() {
  if (OwnsObjects) {
    ClearWithFree();
  } else {
    ClearNoFree();
  }
}

void TVexaClassList::ClearNoFree() { SetCount(0); }

void TVexaClassList::ClearWithFree() {
  // Each slot is emptied before its item is deleted, so a destructor that
  // looks at this list never sees a dangling pointer; an item whose
  // destructor throws leaves the rest of the list intact for the caller.
  for (std::int32_t i = 0; i < count_; ++i) {
    TVexaClass* item = std::exchange(slots_[static_cast<std::size_t>(i)], nullptr);
    delete item;
  }
  SetCount(0);
}

std::int32_t TVexaClassList::Add(TVexaClass* item) {
  const std::int32_t index = count_;
  if (index + 1 >= kMaxCount) return -1;
  SetCount(index + 1);
  slots_[static_cast<std::size_t>(index)] = item;
  return index;
}

std::int32_t TVexaClassList::Add(std::unique_ptr<TVexaClass> item) {
  if (!OwnsObjects) throw std::logic_error("TVexaClassList::Add: the list does not own its items");
  const std::int32_t index = Add(item.get());
  if (index >= 0) item.release();
  return index;
}

std::int32_t TVexaClassList::AddList(const TVexaClassList& other) {
  if (other.count_ == 0) return -1;
  const std::int32_t first = count_;
  const std::int32_t n = other.count_;  // other may be this list
  for (std::int32_t i = 0; i < n; ++i) Add(other.slots_[static_cast<std::size_t>(i)]);
  return first;
}

void TVexaClassList::Insert(std::int32_t index, TVexaClass* item) {
  if (index < 0 || index >= kMaxCount - 1) return;
  if (index < count_) {
    SetCount(count_ + 1);
    auto at = slots_.begin() + index;
    std::move_backward(at, slots_.begin() + count_ - 1, slots_.begin() + count_);
    *at = item;
  } else {
    if (index > count_) SetCount(index);
    Add(item);
  }
}

void TVexaClassList::Delete(std::int32_t index) {
  if (index < 0 || index >= count_) return;
  auto at = slots_.begin() + index;
  std::move(at + 1, slots_.begin() + count_, at);
  SetCount(count_ - 1);
}

std::int32_t TVexaClassList::Remove(const TVexaClass* item) {
  const std::int32_t index = IndexOf(item);
  if (index >= 0) Delete(index);
  return index;
}

std::int32_t TVexaClassList::IndexOf(const TVexaClass* item) const {
  for (std::int32_t i = 0; i < count_; ++i) {
    if (slots_[static_cast<std::size_t>(i)] == item) return i;
  }
  return -1;
}

void TVexaClassList::Exchange(std::int32_t i, std::int32_t j) {
  if (i < 0 || i >= count_ || j < 0 || j >= count_) return;
  std::swap(slots_[static_cast<std::size_t>(i)], slots_[static_cast<std::size_t>(j)]);
}

TVexaClass* TVexaClassList::GetItem(std::int32_t index) const {
  if (index < 0 || index >= count_) return nullptr;
  return slots_[static_cast<std::size_t>(index)];
}

void TVexaClassList::SetItem(std::int32_t index, TVexaClass* item) {
  if (index < 0 || index >= count_) return;
  slots_[static_cast<std::size_t>(index)] = item;
}

void RaiseInternalFatalError(const void* location) {
  char text[128];
  std::snprintf(text, sizeof text, "Internal fatal error. Please restart this sequencer software! (%p)",
                location);
  throw std::runtime_error(text);
}

bool RectsOverlap(const TEngineRect& a, const TEngineRect& b) {
  return b.Right >= a.Left && b.Bottom >= a.Top && a.Right >= b.Left && a.Bottom >= b.Top;
}

bool IntersectRects(TEngineRect& r, const TEngineRect& a, const TEngineRect& b) {
  if (!RectsOverlap(a, b)) {
    r = {};
    return false;
  }
  r = {IntMax(a.Left, b.Left), IntMax(a.Top, b.Top), IntMin(a.Right, b.Right),
       IntMin(a.Bottom, b.Bottom)};
  return true;
}

bool IntersectRectsNonEmpty(TEngineRect& r, const TEngineRect& a, const TEngineRect& b) {
  const bool empty = a.Right == a.Left || a.Bottom == a.Top || b.Right == b.Left || b.Bottom == b.Top;
  if (empty) {
    r = {};
    return false;
  }
  return IntersectRects(r, a, b);
}

std::int32_t FloorToInt(float x) {
  // A true floor: the shortcut of rounding x - 0.5 half to even would turn
  // every odd integer n into n - 1.
  if (std::isnan(x)) return 0;
  const float f = std::floor(x);
  if (f <= -2147483648.0f) return INT32_MIN;
  if (f >= 2147483648.0f) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

}  // namespace gd
