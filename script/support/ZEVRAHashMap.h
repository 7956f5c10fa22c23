// The script engine's one string hash and the string-keyed map built on it.
//
// HashString is part of the engine's compiled-code format: the code generator
// stores name hashes that the interpreter recomputes, and property containers,
// environment records, the eval cache and the regular-expression cache all
// hash keys with it. It is the low half of 64-bit FNV-1a over UTF-16 code
// units (offset basis 0xCBF29CE484222325, prime 0x100000001B3, both taken
// modulo 2^32), never 0, so callers pass 0 for "not computed yet".
//
// TZEVRAHashMap: UTF-16 key -> 64-bit value, items in insertion order,
// separate chaining with move-to-front on lookup and a last-found shortcut;
// the bucket table starts at 256 and doubles (one step per NewKey) when the
// non-empty buckets average five items, up to 65,536 buckets. Items are never
// removed singly. TZEVRAIntegerList: growable int32 list whose storage
// follows the count in steps of 256 slots. Neither is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gd::script {

std::uint32_t HashString(std::u16string_view s);

struct TZEVRAHashMapItem {
  TZEVRAHashMapItem* Previous = nullptr;
  TZEVRAHashMapItem* Next = nullptr;
  TZEVRAHashMapItem* HashPrevious = nullptr;
  TZEVRAHashMapItem* HashNext = nullptr;
  std::uint32_t BucketIndex = 0;
  // The key's hash as placed (HashString of the key, or the caller's equal
  // value); compared before the key so that chain walks rarely touch keys.
  std::uint32_t Hash = 0;
  std::u16string Key;
  std::int64_t Value = 0;
};

class TZEVRAHashMap {
 public:
  static constexpr std::uint32_t kInitialBuckets = 256;
  static constexpr std::uint32_t kMaxBuckets = 65536;

  TZEVRAHashMap();
  ~TZEVRAHashMap();
  TZEVRAHashMap(const TZEVRAHashMap&) = delete;
  TZEVRAHashMap& operator=(const TZEVRAHashMap&) = delete;

  // The item with Key or nullptr. hash 0 = compute it. A found item moves to
  // the front of its bucket chain and becomes the last-found item.
  TZEVRAHashMapItem* GetKey(std::u16string_view key, std::uint32_t hash = 0);
  // The item with Key, created with value 0 when absent; forceNew skips the
  // search (callers use it right after GetKey failed). Never nullptr.
  TZEVRAHashMapItem* NewKey(std::u16string_view key, bool forceNew = false, std::uint32_t hash = 0);
  void Clear();

  TZEVRAHashMapItem* First() const { return first_; }
  TZEVRAHashMapItem* Last() const { return last_; }
  std::uint32_t BucketCount() const { return bucketCount_; }
  std::uint32_t ItemCount() const { return itemCount_; }
  std::uint32_t UsedBucketCount() const { return usedBuckets_; }
  const TZEVRAHashMapItem* LastFound() const { return lastFound_; }
  // Head of a bucket's chain (for tests and diagnostics).
  const TZEVRAHashMapItem* BucketFirst(std::uint32_t bucket) const { return buckets_[bucket].First; }

 private:
  struct Bucket {
    TZEVRAHashMapItem* First = nullptr;
    TZEVRAHashMapItem* Last = nullptr;
  };

  void AppendToBucket(TZEVRAHashMapItem* item, std::uint32_t bucket);
  void GrowAndRehash();
  void FreeItems();

  TZEVRAHashMapItem* lastFound_ = nullptr;
  TZEVRAHashMapItem* first_ = nullptr;
  TZEVRAHashMapItem* last_ = nullptr;
  std::vector<Bucket> buckets_;
  std::uint32_t bucketCount_ = kInitialBuckets;
  std::uint32_t bucketMask_ = kInitialBuckets - 1;
  std::uint32_t itemCount_ = 0;
  std::uint32_t usedBuckets_ = 0;
};

// A list of 32-bit integers. Requests beyond kMaxCount are ignored, and a
// capacity below the count is taken as the count; except
// that Add and Insert on a full list raise EZEVRAError (they cannot grow).
class TZEVRAIntegerList {
 public:
  static constexpr std::int32_t kMaxCount = 0x1FFFFFFD;

  TZEVRAIntegerList() = default;
  TZEVRAIntegerList(const TZEVRAIntegerList&) = delete;
  TZEVRAIntegerList& operator=(const TZEVRAIntegerList&) = delete;

  void Clear();
  void SetCapacity(std::int32_t n);
  void SetCount(std::int32_t n);
  std::int32_t Add(std::int32_t value);
  void Insert(std::int32_t index, std::int32_t value);
  std::int32_t GetItem(std::int32_t index) const;
  // Writes a slot inside the list; ignored outside.
  void SetItem(std::int32_t index, std::int32_t value);

  std::int32_t Count() const { return count_; }
  std::int32_t Capacity() const { return capacity_; }
  const std::int32_t* Items() const { return items_.get(); }

 private:
  std::unique_ptr<std::int32_t[]> items_;
  std::int32_t count_ = 0;
  std::int32_t capacity_ = 0;
};

}  // namespace gd::script
