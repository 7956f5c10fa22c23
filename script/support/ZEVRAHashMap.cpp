/*
 * Implements a string-keyed hash map that keeps insertion order, and a growable list of 32-bit
 * integers. Each map item hangs in two linked lists: the one from first_ to last_ serves freeing
 * and rehashing, the other chains it within its bucket. NewKey adds items and lets GrowAndRehash
 * enlarge the table; GetKey shares its lastFound_ shortcut. In the integer list, Add and Insert
 * grow through SetCount and SetCapacity, which keep slots past the count at zero.
 */
#include "script/support/ZEVRAHashMap.h"

#include <algorithm>
#include <cstring>

#include "script/support/ZEVRAErrors.h"

namespace gd::script {

std::uint32_t HashString(std::u16string_view s) {
  std::uint32_t h = 0x84222325u;
  for (char16_t u : s) h = (h ^ std::uint32_t(u)) * 435u;
  // Zero stays free because GetKey and NewKey take a hash of 0 as not yet computed.
  return h != 0 ? h : 0xFFFFFFFFu;
}

TZEVRAHashMap::TZEVRAHashMap() : buckets_(kInitialBuckets) {}

TZEVRAHashMap::~TZEVRAHashMap() { FreeItems(); }

void TZEVRAHashMap::FreeItems() {
  for (TZEVRAHashMapItem* item = first_; item != nullptr;) {
    TZEVRAHashMapItem* next = item->Next;
    delete item;
    item = next;
  }
  first_ = last_ = lastFound_ = nullptr;
}

void TZEVRAHashMap::Clear() {
  FreeItems();
  bucketCount_ = kInitialBuckets;
  bucketMask_ = kInitialBuckets - 1;
  itemCount_ = 0;
  usedBuckets_ = 0;
  buckets_.assign(kInitialBuckets, Bucket{});
}

TZEVRAHashMapItem* TZEVRAHashMap::GetKey(std::u16string_view key, std::uint32_t hash) {
  if (lastFound_ != nullptr && lastFound_->Key == key) return lastFound_;
  if (hash == 0) hash = HashString(key);
  Bucket& bucket = buckets_[hash & bucketMask_];
  TZEVRAHashMapItem* item = bucket.First;
  while (item != nullptr && (item->Hash != hash || item->Key != key)) item = item->HashNext;
  if (item == nullptr) return nullptr;
  lastFound_ = item;
  // Moves the hit to the front of its chain, so keys asked for repeatedly are found sooner.
  if (item != bucket.First) {
    // Unlink (it has a predecessor, since it is not first) and relink in front.
    item->HashPrevious->HashNext = item->HashNext;
    if (item->HashNext != nullptr)
      item->HashNext->HashPrevious = item->HashPrevious;
    else
      bucket.Last = item->HashPrevious;
    item->HashPrevious = nullptr;
    item->HashNext = bucket.First;
    bucket.First->HashPrevious = item;
    bucket.First = item;
  }
  return item;
}

void TZEVRAHashMap::AppendToBucket(TZEVRAHashMapItem* item, std::uint32_t index) {
  Bucket& bucket = buckets_[index];
  item->BucketIndex = index;
  item->HashNext = nullptr;
  item->HashPrevious = bucket.Last;
  if (bucket.Last != nullptr) {
    bucket.Last->HashNext = item;
  } else {
    bucket.First = item;
    ++usedBuckets_;
  }
  bucket.Last = item;
}

// With forceNew the search is skipped, so a key already present gets a second item. A non-zero
// hash must equal HashString(key), or an existing item is missed.
TZEVRAHashMapItem* TZEVRAHashMap::NewKey(std::u16string_view key, bool forceNew, std::uint32_t hash) {
  TZEVRAHashMapItem* item = nullptr;
  if (!forceNew) {
    if (lastFound_ != nullptr && lastFound_->Key == key) {
      item = lastFound_;
    } else {
      if (hash == 0) hash = HashString(key);
      item = buckets_[hash & bucketMask_].First;
      while (item != nullptr && (item->Hash != hash || item->Key != key)) item = item->HashNext;
    }
  }
  if (item == nullptr) {
    if (hash == 0) hash = HashString(key);
    item = new TZEVRAHashMapItem;
    item->Hash = hash;
    item->Key = key;
    ++itemCount_;
    AppendToBucket(item, hash & bucketMask_);
    item->Previous = last_;
    if (last_ != nullptr)
      last_->Next = item;
    else
      first_ = item;
    last_ = item;
    lastFound_ = item;
  }
  GrowAndRehash();
  return item;
}

void TZEVRAHashMap::GrowAndRehash() {
  // Grows once the used buckets hold five or more items on average: with 10 in use, 49 items
  // change nothing and 50 double the table.
  if (bucketCount_ >= kMaxBuckets || std::uint64_t(usedBuckets_) * 5 > itemCount_) return;
  lastFound_ = nullptr;
  bucketCount_ = std::min(bucketCount_ * 2, kMaxBuckets);
  bucketMask_ = bucketCount_ - 1;
  buckets_.assign(bucketCount_, Bucket{});
  itemCount_ = 0;
  for (TZEVRAHashMapItem* item = first_; item != nullptr; item = item->Next) {
    ++itemCount_;
    item->HashPrevious = item->HashNext = nullptr;
  }
  usedBuckets_ = 0;
  // Items are relinked, not reallocated, so pointers returned earlier stay valid.
  for (TZEVRAHashMapItem* item = first_; item != nullptr; item = item->Next) {
    item->Hash = HashString(item->Key);
    AppendToBucket(item, item->Hash & bucketMask_);
  }
}

// ---- TZEVRAIntegerList ----

void TZEVRAIntegerList::Clear() {
  items_.reset();
  count_ = 0;
  capacity_ = 0;
}

void TZEVRAIntegerList::SetCapacity(std::int32_t n) {
  if (n < 0 || n > kMaxCount) return;
  n = std::max(n, count_);  // never below the count: the items stay inside the block
  // Rounds to the next multiple of 256 strictly above n: 255 gives 256, 256 gives 512.
  const std::int32_t capacity = (n + 256) & ~255;
  if (capacity == capacity_) return;
  auto block = std::make_unique<std::int32_t[]>(std::size_t(capacity));  // zero-filled
  if (count_ > 0)
    std::memcpy(block.get(), items_.get(), sizeof(std::int32_t) * std::size_t(count_));
  items_ = std::move(block);
  capacity_ = capacity;
}

void TZEVRAIntegerList::SetCount(std::int32_t n) {
  if (n < 0 || n > kMaxCount) return;
  if (n < count_) {
    // Cleared so that growing again inside the same block shows zeros, not old values.
    for (std::int32_t i = n; i < count_; ++i) items_[std::size_t(i)] = 0;
    // Lowered before SetCapacity, which never goes below count_ and so could not shrink the block.
    count_ = n;
  }
  SetCapacity(n);
  count_ = n;
}

std::int32_t TZEVRAIntegerList::Add(std::int32_t value) {
  // Checked here because SetCount silently ignores a count above kMaxCount.
  if (count_ >= kMaxCount) RaiseError(u"List capacity exceeded");
  const std::int32_t index = count_;
  SetCount(count_ + 1);
  items_[std::size_t(index)] = value;
  return index;
}

void TZEVRAIntegerList::Insert(std::int32_t index, std::int32_t value) {
  if (index < 0) return;
  // Past the end the gap fills with zeros: index 5 in a list of 2 zeroes slots 2 to 4 and makes
  // the count 6.
  if (index >= count_) {
    if (index >= kMaxCount) RaiseError(u"List capacity exceeded");
    SetCount(index);
    Add(value);
    return;
  }
  if (count_ >= kMaxCount) RaiseError(u"List capacity exceeded");
  SetCount(count_ + 1);
  // count_ already includes the new slot: inserting at 1 into 4 items moves 5 - 1 - 1 = 3.
  std::memmove(&items_[std::size_t(index) + 1], &items_[std::size_t(index)],
               sizeof(std::int32_t) * std::size_t(count_ - 1 - index));
  items_[std::size_t(index)] = value;
}

std::int32_t TZEVRAIntegerList::GetItem(std::int32_t index) const {
  return index >= 0 && index < count_ ? items_[std::size_t(index)] : 0;
}

void TZEVRAIntegerList::SetItem(std::int32_t index, std::int32_t value) {
  if (index >= 0 && index < count_) items_[std::size_t(index)] = value;
}

}  // namespace gd::script
