// The object model: TZEVRAObject implements the internal methods of
// ECMA-262 5.1 §8.12 as virtual operations (Do… names) behind front doors
// that hash the key once, plus the fast paths by property index and key ID
// that inline caches use. Own properties live in a TZEVRAObjectPropertyContainer
// (an open-addressing hash table, the index table that
// also keeps the insertion order, array-index pages, sorted mode with its
// key tree); structures describe an object's
// keyed layout together with its prototype's, with IDs from the instance's
// TZEVRAObjectStructureIDManager. Prototype-chain walks are loops (a
// prototype that overrides an operation is still asked through its virtual
// operation), so chains of any length work.
//
// Every store of an object into an object goes through the collector's write
// barrier (StoreValue/StoreObject).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAGarbageCollector.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRAObject;
class TZEVRAObjectPropertyContainer;
class TZEVRAObjectStructure;
class TZEVRAObjectPropertyEnumerator;

// Attributes.
inline constexpr std::uint8_t kZEVRAWritable = 1;
inline constexpr std::uint8_t kZEVRAEnumerable = 2;
inline constexpr std::uint8_t kZEVRAConfigurable = 4;
// Presence bits.
inline constexpr std::uint8_t kZEVRAHasValue = 1;
inline constexpr std::uint8_t kZEVRAHasGetter = 2;
inline constexpr std::uint8_t kZEVRAHasSetter = 4;
inline constexpr std::uint8_t kZEVRAHasWritable = 8;
inline constexpr std::uint8_t kZEVRAHasEnumerable = 16;
inline constexpr std::uint8_t kZEVRAHasConfigurable = 32;
inline constexpr std::uint8_t kZEVRAIsProtoPseudo = 64;

// The fields of a descriptor over the form its value is kept in.
template <class V>
struct TZEVRADescriptorFields {
  V Value;
  TZEVRAObject* Getter = nullptr;
  TZEVRAObject* Setter = nullptr;
  std::uint8_t Attributes = 0;
  std::uint8_t Presents = 0;

  bool IsData() const { return (Presents & 9) != 0; }
  bool IsAccessor() const { return (Presents & 6) != 0; }
  bool IsGeneric() const { return (Presents & 15) == 0; }
};

struct TZEVRAObjectPropertyDescriptor : TZEVRADescriptorFields<TZEVRAValue> {};

extern const TZEVRAObjectPropertyDescriptor EmptyPropertyDescriptor;
void MakeDataDescriptor(TZEVRAObjectPropertyDescriptor& desc, const TZEVRAValue& value, std::uint8_t attributes);
void MakeAccessorDescriptor(TZEVRAObjectPropertyDescriptor& desc, TZEVRAObject* getter, TZEVRAObject* setter,
                            std::uint8_t attributes);
bool IsInconsistentPropertyDescriptor(const TZEVRAObjectPropertyDescriptor& desc);

// The host-method type: (this, argument pointers, count, result).
using TZEVRANativeFunction =
    std::function<void(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result)>;

// ---- property storage ----

// Sort key of a sorted container: in array-key mode every canonical array
// index (Kind 0, by its number) before every other key (Kind 1, by UTF-16
// code units); without array-key mode every key is of Kind 1. This is the
// order of the padded sort-key strings, kept without building them.
struct TZEVRAObjectSortKey {
  std::uint32_t Kind = 1;
  std::uint64_t Index = 0;
  TZEVRAString Name;
  bool operator<(const TZEVRAObjectSortKey& o) const {
    if (Kind != o.Kind) return Kind < o.Kind;
    if (Index != o.Index) return Index < o.Index;
    return Name < o.Name;
  }
};
struct TZEVRAObjectProperty;
using TZEVRAObjectKeyTree = std::map<TZEVRAObjectSortKey, TZEVRAObjectProperty*>;

// Work counters of a container's array-index table, read by tests of its
// growth: slots copied when a page grows or shrinks or a property moves into
// the table, page (re)allocations, and property records made.
struct TZEVRAObjectArrayTableCounters {
  std::uint64_t SlotCopies = 0;
  std::uint64_t PageAllocations = 0;
  std::uint64_t PropertyAllocations = 0;
};

// An accessor record's functions, in a block of their own (accessors are
// rare; data records are not made larger for them).
struct TZEVRAAccessorPair {
  static void* operator new(std::size_t size) { return ZEVRAPoolAllocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { ZEVRAPoolFree(block, size); }
  TZEVRAObject* Getter = nullptr;
  TZEVRAObject* Setter = nullptr;
};

// One own property: its key, its hash, index and key ID, and its
// descriptor in the last 16 bytes (no list links: the container's index
// table or key tree gives the order). A record is data or accessor,
// never both: the value's payload word holds a number, an object or a
// string's block (its count kept here), or the accessor's pair of
// functions, and the kind byte sits beside the attributes. Read and write
// the value, getter and setter through the methods below only: they keep
// the payload's kind, the string count and the pair right.
struct TZEVRAObjectProperty {
  // From the engine's block pool (many records are made and freed per collection).
  static void* operator new(std::size_t size) { return ZEVRAPoolAllocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept { ZEVRAPoolFree(block, size); }

  TZEVRAObjectProperty() : num_(0) {}
  ~TZEVRAObjectProperty() { DropPayload(); }
  TZEVRAObjectProperty(const TZEVRAObjectProperty&) = delete;
  TZEVRAObjectProperty& operator=(const TZEVRAObjectProperty&) = delete;

  // (The hash table holds the records themselves, not links in them.
  // Sorted containers find a record's key-tree node by its sort key.)
  TZEVRAString Key;  // shared with the key ID's name when the key has an ID
  std::uint32_t Hash = 0;  // its key's: the hash table's probes start from it
  // Its index-table entry (-1: none, only an unkeyed record of a sorted
  // container).
  std::int32_t PropertyIndex = -1;
  std::int32_t KeyID = -1;
  std::uint8_t Attributes = 0;
  std::uint8_t Presents = 0;

  bool IsData() const { return (Presents & 9) != 0; }
  bool IsAccessor() const { return (Presents & 6) != 0; }
  // Whether the record sits in its container's array-index table (its key
  // is then the canonical index below 2^31 that names the slot).
  bool InArrayTable() const { return inArrayTable_ != 0; }

  // The value (undefined for an accessor).
  TZEVRAValueKind ValueKind() const { return kind_ == kAccessor ? vkUndefined : static_cast<TZEVRAValueKind>(kind_); }
  // The object the value names (nil for any other kind).
  TZEVRAObject* ObjectValue() const { return kind_ == vkObject ? obj_ : nullptr; }
  TZEVRAEnvironmentRecord* RecordValue() const { return kind_ == vkEnvironmentRecord ? envRec_ : nullptr; }
  double NumberValue() const { return kind_ == vkNumber ? num_ : 0; }
  // Copies the kind and that kind's field into v, as ValueCopy does (a
  // string shares its block).
  void LoadValue(TZEVRAValue& v) const {
    v.ValueType = ValueKind();
    if (HoldsString()) v.Str = str_;
    else if (kind_ == kAccessor) v.Num = 0;
    else std::memcpy(&v.Num, &num_, sizeof num_);
  }
  TZEVRAValue Value() const {
    TZEVRAValue v;
    LoadValue(v);
    return v;
  }
  // Sets the value (an accessor becomes a data record); no write barrier:
  // stores of objects go through StoreValue.
  void SetValue(const TZEVRAValue& v) {
    const bool str = v.ValueType == vkString || v.ValueType == vkReference;
    if (HoldsString() && str) {
      str_ = v.Str;
    } else {
      DropPayload();
      if (str) new (&str_) TZEVRAString(v.Str);
      else std::memcpy(&num_, &v.Num, sizeof num_);  // the whole payload word, whichever member it holds
    }
    kind_ = static_cast<std::uint8_t>(v.ValueType);
  }
  void SetNumber(double n) {
    DropPayload();
    num_ = n;
    kind_ = vkNumber;
  }

  // The accessor's functions (nil for a data record).
  TZEVRAObject* Getter() const { return kind_ == kAccessor ? pair_->Getter : nullptr; }
  TZEVRAObject* Setter() const { return kind_ == kAccessor ? pair_->Setter : nullptr; }
  // Makes the record an accessor with these functions (a value goes); no
  // write barrier: see StoreAccessor.
  void SetAccessor(TZEVRAObject* getter, TZEVRAObject* setter) {
    if (kind_ != kAccessor) {
      auto* pair = new TZEVRAAccessorPair;  // (before anything changes: it may throw)
      DropPayload();
      pair_ = pair;
      kind_ = kAccessor;
    }
    pair_->Getter = getter;
    pair_->Setter = setter;
  }

  // The descriptor as a TZEVRAObjectPropertyDescriptor.
  TZEVRAObjectPropertyDescriptor Descriptor() const {
    TZEVRAObjectPropertyDescriptor d;
    LoadValue(d.Value);
    d.Getter = Getter();
    d.Setter = Setter();
    d.Attributes = Attributes;
    d.Presents = Presents;
    return d;
  }

 private:
  friend class TZEVRAObjectPropertyContainer;
  // The kind byte of an accessor: the payload word is its pair.
  static constexpr std::uint8_t kAccessor = 0xFF;
  bool HoldsString() const { return kind_ == vkString || kind_ == vkReference; }
  // Frees what the payload word owns (a string's count, an accessor's
  // pair); the caller sets the new kind.
  void DropPayload() {
    if (HoldsString()) {
      str_.~TZEVRAString();
      num_ = 0;
    } else if (kind_ == kAccessor) {
      delete pair_;
      num_ = 0;
      kind_ = vkUndefined;
    }
  }

  std::uint8_t kind_ = vkUndefined;
  std::uint8_t inArrayTable_ = 0;
  union {
    double num_;
    TZEVRAObject* obj_;
    TZEVRAEnvironmentRecord* envRec_;
    TZEVRAString str_;  // vkString (and vkReference, which keeps its name only)
    TZEVRAAccessorPair* pair_;
  };
};
static_assert(sizeof(TZEVRAObjectProperty) <= 32, "a property record outgrew its pool size class");
static_assert(sizeof(TZEVRAString) == sizeof(void*), "a string value is one payload word");

// Stores into a record with the collector's write barrier: the value (an
// accessor becomes data), the accessor's functions (a value goes), or a
// whole descriptor (data when it says data or nothing, else accessor).
void StoreValue(TZEVRAGarbageCollector* gc, TZEVRAObjectProperty& p, const TZEVRAValue& v);
void StoreAccessor(TZEVRAGarbageCollector* gc, TZEVRAObjectProperty& p, TZEVRAObject* getter, TZEVRAObject* setter);
void StoreDescriptor(TZEVRAGarbageCollector* gc, TZEVRAObjectProperty& p, const TZEVRAObjectPropertyDescriptor& d);

// One level of an enumeration: the position in one object's records.
struct TZEVRAEnumeratorLevel {
  TZEVRAObject* Object = nullptr;
  // The record listed next (nil: past the end, where a record made later
  // is listed next); the container moves it on when that record goes.
  TZEVRAObjectProperty* Current = nullptr;
  // An array with a dense element store lists its elements from the store:
  // while this is not -1 it is the index of the element listed next (always
  // present; the array moves it on when that element goes) and Current is
  // unused; afterwards Current walks the stored properties as usual. This
  // is the position an element record's list would give.
  std::int64_t DenseNext = -1;
  // An array's level stands at its "length", which has no record (Current
  // unused meanwhile): the position a "length" record would give, where
  // its sorted list has it; the walk goes on at the first stored property
  // that sorts after it.
  bool AtLength = false;
  std::unordered_set<TZEVRAString> SeenKeys;
  // In a sorted container: Current's key-tree node while NodeOf is Current
  // (nil otherwise), so stepping on costs no search.
  const TZEVRAObjectProperty* NodeOf = nullptr;
  TZEVRAObjectKeyTree::const_iterator Node;
};

// Own properties of one object. The parts most objects never need (hash
// buckets, the array-index table, the sort-key tree, registered enumerators)
// live in a side block made on first use, and the first index-table entries
// sit inside the container, so a small object's properties cost no other
// allocation than their records. The order of the records is the index
// table's (every record of an unsorted container has an entry, in the
// order they were made) or, in a sorted container, the key tree's.
class TZEVRAObjectPropertyContainer {
 public:
  TZEVRAObjectPropertyContainer(TZEVRA* instance, bool sorted);
  ~TZEVRAObjectPropertyContainer();
  TZEVRAObjectPropertyContainer(const TZEVRAObjectPropertyContainer&) = delete;
  TZEVRAObjectPropertyContainer& operator=(const TZEVRAObjectPropertyContainer&) = delete;

  TZEVRAObjectProperty* GetProperty(std::u16string_view key, std::uint32_t hash = 0);
  TZEVRAObjectProperty* NewProperty(std::u16string_view key, std::uint32_t hash = 0);
  // NewProperty of a key that the caller has just found absent (hash given),
  // without looking it up again.
  TZEVRAObjectProperty* NewAbsentProperty(std::u16string_view key, std::uint32_t hash);
  // Makes the property of a non-index key with this key ID that the caller
  // knows to be absent (empty descriptor), without looking it up.
  TZEVRAObjectProperty* NewKeyedProperty(std::int32_t keyID);
  // Appends the data records (writable, enumerable, configurable,
  // undefined) of n distinct non-index keys by key ID that the container
  // does not have, in order, as n calls of NewKeyedProperty would (the
  // last one is returned); a container that stays within the scanned-list
  // size makes them without the per-record bookkeeping.
  TZEVRAObjectProperty* AppendKeyedRecords(const std::int32_t* keyIDs, std::size_t n);
  void RemoveProperty(std::u16string_view key, std::uint32_t hash = 0);
  // Makes the index table room for n keyed properties at once (a literal
  // of known size), when it has none yet beyond the inline slots.
  void ReserveKeyed(std::size_t n) {
    if (ItemCount == 0) ReserveItems(n);
  }
  void SortKeys(bool arrayKeys);
  TZEVRAObjectProperty* GetByIndex(std::int64_t index) const {
    if (!extra_ || index < 0 || index > 2147483647) return nullptr;
    const std::size_t page = static_cast<std::size_t>(index) >> 16;
    const std::size_t slot = static_cast<std::size_t>(index) & 65535;
    const auto& table = extra_->ArrayItems;
    if (page >= table.size() || slot >= table[page].size()) return nullptr;
    return table[page][slot];
  }
  // Index-table entry (nil outside or after removal).
  TZEVRAObjectProperty* ItemAt(std::int32_t propertyIndex) const {
    return propertyIndex >= 0 && propertyIndex < ItemCount ? Items[static_cast<std::size_t>(propertyIndex)] : nullptr;
  }
  void Clear();

  // The records in the container's order (see above): the first, the one
  // after or before p (nil past the ends), the last.
  TZEVRAObjectProperty* FirstRecord() const;
  TZEVRAObjectProperty* NextRecord(const TZEVRAObjectProperty* p) const;
  TZEVRAObjectProperty* PreviousRecord(const TZEVRAObjectProperty* p) const;
  TZEVRAObjectProperty* LastRecord() const {
    if (treeBuilt_) return extra_->KeyTree.empty() ? nullptr : extra_->KeyTree.rbegin()->second;
    for (std::int32_t i = ItemCount; i-- > 0;)
      if (Items[i]) return Items[i];
    return nullptr;
  }
  // Calls f(record) for every record in that order; f must not add or
  // remove records.
  template <class F>
  void ForEachRecord(F&& f) const {
    if (treeBuilt_) {
      for (const auto& node : extra_->KeyTree) f(node.second);
      return;
    }
    // (A sorted container without its tree has at most one record, and it
    // is keyed: in the index table too.)
    TZEVRAObjectProperty* const* items = Items;
    for (std::int32_t i = 0, n = ItemCount; i < n; ++i)
      if (TZEVRAObjectProperty* p = items[i]) f(p);
  }

  // Moves the level's Current (not nil) on to the record after it.
  void Advance(TZEVRAEnumeratorLevel& level) const {
    if (Sorted) {
      AdvanceSorted(level);
      return;
    }
    // (An unsorted container is never an array's, whose "length" a walk
    // may have to stop at.)
    level.Current = EntryFrom(level.Current->PropertyIndex + 1);
  }

  void RegisterEnumerator(TZEVRAEnumeratorLevel* level);
  void UnregisterEnumerator(TZEVRAEnumeratorLevel* level);
  template <class F>
  void ForEachEnumerator(F&& f) {
    if (extra_)
      for (TZEVRAEnumeratorLevel* level : extra_->Enumerators) f(level);
  }

  // The object whose Properties this is (every container is one), from
  // the container's place in it: no word of its own. Nil once the object's
  // destructor runs (the container then leaves the object's structure
  // alone).
  TZEVRAObject* Owner() const;
  // The head of the owner's list of prototype users (see TZEVRAObject): in
  // the side block, as most objects are nobody's prototype.
  TZEVRAObject* FirstUser() const { return extra_ ? extra_->FirstUser : nullptr; }
  void SetFirstUser(TZEVRAObject* user) {
    if (user || extra_) X().FirstUser = user;
  }
  // Index table by property index: the inline slots until it outgrows them.
  // An entry for every record of an unsorted container, for the keyed
  // records of a sorted one (inline caches find keyed records by index
  // and key ID).
  TZEVRAObjectProperty** Items;
  // The table's room: the inline slots, or the count in the word in front
  // of a block's slots (a word of the container for every object would
  // have made a plain object 144 bytes instead of 128).
  std::int32_t ItemCapacity() const {
    if (Items == inlineItems_) return kInlineItems;
    std::uintptr_t room;
    std::memcpy(&room, reinterpret_cast<const char*>(Items) - sizeof room, sizeof room);
    return static_cast<std::int32_t>(room);
  }
  std::int32_t ItemCount = 0;
  // Non-nil index-table entries (at most kMaxLiveItems), and the flags,
  // in one word.
  std::uint32_t LiveItems : 28 = 0;
  // Hash buckets: 0 while the index table is short enough to scan (buckets
  // live in the side block, and so does their count).
  std::uint32_t BucketCount() const { return extra_ ? extra_->BucketCount : 0; }
  // Records: those with an index-table entry and those without (in a
  // sorted container, the records without a key ID: index keys, or any key
  // once key IDs run out), which the side block counts.
  std::uint32_t PropertyCount() const {
    return static_cast<std::uint32_t>(LiveItems) + (extra_ ? extra_->Unkeyed : 0);
  }
  // Non-nil array-index slots; properties whose key is a canonical array
  // index (in any mode), and in array-key mode those of them outside the
  // array-index table (a property in the table is found through it and is
  // not in a hash bucket). Kept in the side block: most objects have no
  // index keys.
  std::int32_t ArrayItemsUsed() const { return extra_ ? extra_->ArrayItemsUsed : 0; }
  std::int32_t IndexKeys() const { return extra_ ? extra_->IndexKeys : 0; }
  std::int32_t OffTableIndexKeys() const { return extra_ ? extra_->OffTableIndexKeys : 0; }
  bool Sorted : 1 = false;
  bool ArrayKeys : 1 = false;
  // Set by the owner's destructor (see Owner).
  bool OwnerGone : 1 = false;

 private:
  // Whether the key tree holds every property. A sorted container makes it
  // when its second property comes, or a first one without an index-table
  // entry (a lone property is in order by itself: an array that keeps its
  // elements in the dense store has only "length", and needs neither the
  // tree nor the side block). Beside the flags above: no padded word of
  // its own.
  bool treeBuilt_ : 1 = false;

 public:
  // The array-index table's pages (empty when none).
  const std::vector<std::vector<TZEVRAObjectProperty*>>& ArrayTable() const;
  // Work counters of the array-index table (zero when none).
  TZEVRAObjectArrayTableCounters Counters() const;
  // In array-key mode: the property with this index, found through the
  // table or (off the table) by key; nil when absent.
  TZEVRAObjectProperty* FindIndex(std::uint32_t index);
  // In array-key mode, for an index that FindIndex answered nil for: makes
  // the property (empty descriptor) without looking the key up again.
  TZEVRAObjectProperty* NewIndexProperty(std::uint32_t index);

  // Test hook: renumber when the index table is at least this long and more
  // than half empty (or when it nears 2^31 entries).
  static constexpr std::int32_t kRenumberMinimum = 512;
  static constexpr std::int32_t kInlineItems = 2;
  // Live index-table entries at most (2^28 - 1: 8 GiB of records in one
  // object); a property past them raises std::bad_alloc.
  static constexpr std::uint32_t kMaxLiveItems = (1u << 28) - 1;
  // Up to this many records a container scans its index table instead of
  // hashing.
  static constexpr std::int32_t kListOnlyLimit = 8;

 private:
  // Per page of the array-index table: non-nil slots, 1 + the highest
  // non-nil slot (0: none), and the index keys (in the table or not)
  // falling into the page.
  struct PageCounts {
    std::uint32_t Used = 0, High = 0, Keys = 0;
  };
  struct Extra {
    // The hash table (BucketCount slots): open addressing with linear
    // probes from HomeSlot, nil for a free slot.
    std::vector<TZEVRAObjectProperty*> Slots;
    std::vector<std::vector<TZEVRAObjectProperty*>> ArrayItems;
    std::vector<PageCounts> Pages;
    TZEVRAObjectKeyTree KeyTree;
    std::vector<TZEVRAEnumeratorLevel*> Enumerators;
    // Records made counts those made while the side block exists (a sorted
    // container makes it with its second record).
    TZEVRAObjectArrayTableCounters Counters;
    TZEVRAObject* FirstUser = nullptr;
    // (Counts of records: far below 2^31.)
    std::int32_t ArrayItemsUsed = 0;
    std::int32_t IndexKeys = 0;
    std::int32_t OffTableIndexKeys = 0;
    std::uint32_t BucketCount = 0;
    std::uint32_t Unkeyed = 0;  // records without an index-table entry
  };
  Extra& X() {
    if (!extra_) extra_ = std::make_unique<Extra>();
    return *extra_;
  }
  TZEVRAObjectProperty* Lookup(std::u16string_view key, std::uint32_t& hash);
  TZEVRAObjectProperty* Create(std::u16string_view key, std::uint32_t hash, bool isIndex, std::int64_t arrayIndex,
                               std::int32_t keyID = -1);
  // The first live index-table entry at or after i (nil: none).
  TZEVRAObjectProperty* EntryFrom(std::int32_t i) const {
    for (; i < ItemCount; ++i)
      if (Items[i]) return Items[i];
    return nullptr;
  }
  void TreeInsert(TZEVRAObjectProperty* p, bool isIndex, std::int64_t arrayIndex);
  // Gives p the next index-table entry.
  void AppendItem(TZEVRAObjectProperty* p);
  // Before n appends to a container that scans its index table (no hash
  // table yet): closes the holes its removals left once the table is past
  // the scanned size, so a scan never reads more than that many slots.
  void CompactScannedItems(std::size_t n) {
    if (ItemCount + static_cast<std::int64_t>(n) > kListOnlyLimit + 1 && static_cast<std::int32_t>(LiveItems) < ItemCount &&
        BucketCount() == 0)
      Renumber();
  }
  // Deletes every record (the table and tree entries are left to the caller).
  void DeleteRecords();
  bool PlaceInTable(std::uint32_t index, TZEVRAObjectProperty* p);
  void CountPageKey(std::uint32_t index, int delta);
  static bool Hashed(const TZEVRAObjectProperty* p) { return !p->InArrayTable(); }
  void ReserveItems(std::size_t n);
  void FreeItems();
  void BucketLink(TZEVRAObjectProperty* p);
  void BucketUnlink(TZEVRAObjectProperty* p);
  void Grow();
  void DestroyProperty(TZEVRAObjectProperty* p);
  void SetArrayItem(std::int32_t index, TZEVRAObjectProperty* p);
  void Renumber();
  TZEVRAObjectSortKey SortKey(const TZEVRAString& key) const;
  // The key-tree node of a property of a sorted container with its tree built.
  TZEVRAObjectKeyTree::const_iterator TreeNode(const TZEVRAObjectProperty* p) const;
  void AdvanceSorted(TZEVRAEnumeratorLevel& level) const;
  // Enters the properties (at most one: the tree is made at the second) into
  // the key tree.
  void BuildKeyTree();
  // Records in hash buckets (or to be, once hashing): those outside the
  // array-index table.
  std::uint32_t HashedCount() const { return PropertyCount() - static_cast<std::uint32_t>(ArrayItemsUsed()); }
  std::unique_ptr<Extra> extra_;
  // The first slot a hash probes while hashing (BucketCount, a power of
  // two, is not 0): the hash's high bits after a multiplication, as the
  // key hash's low bits alone follow the keys' last characters.
  std::uint32_t HomeSlot(std::uint32_t hash) const {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(hash * 0x9E3779B1u) * extra_->BucketCount) >> 32);
  }
  TZEVRAObjectProperty* inlineItems_[kInlineItems] = {};
};

// ---- structures ----

struct TZEVRAObjectStructureProperty {
  std::uint32_t PropertyIndex = 0;
  std::uint32_t KeyID = 0;
  std::uint8_t Attributes = 0;
  std::uint8_t Presents = 0;
  bool operator==(const TZEVRAObjectStructureProperty&) const = default;
};

// The entry that marks an array's own "length" in its structure, before
// the stored properties' entries: it names no index-table slot and stays the
// same whatever the length's value or writability, as inline caches never
// remember an array's "length" (it only keeps arrays and other objects of
// one prototype and layout apart).
TZEVRAObjectStructureProperty ArrayLengthEntry(const TZEVRA& e);

class TZEVRAObjectStructure {
 public:
  TZEVRAObjectStructure* BucketPrevious = nullptr;
  TZEVRAObjectStructure* BucketNext = nullptr;
  TZEVRAObjectStructure* ListPrevious = nullptr;
  TZEVRAObjectStructure* ListNext = nullptr;
  TZEVRAObjectStructure* Parent = nullptr;
  std::uint32_t StructureID = 0xFFFFFFFFu;
  std::uint32_t StructureHash = 0;
  std::uint32_t PrototypeStructureID = 0;
  std::vector<TZEVRAObjectStructureProperty> Properties;
  std::int32_t ReferenceCount = 0;
  // Known one-property extensions of this layout: the structure an object
  // of this layout takes when it appends the entry Added. Targets are not
  // held: a target that is freed leaves its source's list (TransitionSource).
  struct Transition {
    TZEVRAObjectStructureProperty Added;
    TZEVRAObjectStructure* Target = nullptr;
  };
  std::vector<Transition> Transitions;
  TZEVRAObjectStructure* TransitionSource = nullptr;
};

class TZEVRAObjectStructureIDManager {
 public:
  explicit TZEVRAObjectStructureIDManager(TZEVRA* instance);
  ~TZEVRAObjectStructureIDManager();

  TZEVRAObjectStructure* GetStructure(std::uint32_t prototypeStructureID,
                                      const std::vector<TZEVRAObjectStructureProperty>& entries,
                                      TZEVRAObjectStructure* hint);
  // The structure of s's layout with the entry added appended: from s's
  // transitions, else (when build is set) found or made like GetStructure
  // and remembered as a transition of s; nil when not known and not built.
  // A built structure may take a new ID: the caller checks the limit.
  TZEVRAObjectStructure* Extend(TZEVRAObjectStructure* s, const TZEVRAObjectStructureProperty& added, bool build);
  // The structure with no properties under a prototype structure ID, as
  // GetStructure gives it (kept at hand: every new object asks for it).
  TZEVRAObjectStructure* Root(std::uint32_t prototypeStructureID);
  // False (after FlushAll) when the counter reached the limit.
  bool CheckLimit();
  void FlushAll();
  void AddRef(TZEVRAObjectStructure* s) {
    if (s->ReferenceCount++ == 0) --DormantCount;
  }
  // A structure nothing holds any more stays findable (dormant), so that
  // objects of the same layout made later get the same ID again and the
  // inline caches that know it keep hitting; dormant structures are freed
  // together once they outnumber the live ones (and 4096).
  void Release(TZEVRAObjectStructure* s);
  static std::uint32_t Hash(std::uint32_t prototypeStructureID, const std::vector<TZEVRAObjectStructureProperty>& entries);

  TZEVRA* Instance;
  TZEVRAObjectStructure* First = nullptr;
  TZEVRAObjectStructure* Last = nullptr;
  std::uint32_t Counter = 0;
  std::int64_t StructureCount = 0;
  std::int64_t DormantCount = 0;  // structures with ReferenceCount 0
  // Test hook: the dormant count above which they are freed (at least the
  // live count).
  std::int64_t DormantLimit = 4096;
  // Reused by structure rebuilds for the entries of one object.
  std::vector<TZEVRAObjectStructureProperty> EntriesScratch;
  // Test hook: the ID count that flushes every structure (1,073,741,824).
  std::uint32_t Limit = 0x40000000u;

 private:
  struct Bucket {
    TZEVRAObjectStructure* First = nullptr;
    TZEVRAObjectStructure* Last = nullptr;
  };
  void Unlink(TZEVRAObjectStructure* s);
  void FreeDormant();
  std::vector<Bucket> buckets_;
  // Transitions a structure may record (more distinct additions than this
  // from one layout are rebuilt the usual way).
  static constexpr std::size_t kMaxTransitions = 32;
  // The roots Root gave last, by prototype structure ID modulo the slot
  // count (not held: a freed root leaves its slot). Objects of a few kinds
  // made in turn (literals, arrays, one constructor's) each find theirs.
  static constexpr std::uint32_t kRootSlots = 16;
  std::array<TZEVRAObjectStructure*, kRootSlots> roots_{};
};

// ---- enumeration ----

// for-in order: the farthest prototype's keys first, then each nearer
// object's, each in its container's order; a key shadowed by an own property is
// listed once, at the prototype's place, and only when the own property is
// enumerable. Iterative over any chain length.
class TZEVRAObjectPropertyEnumerator {
 public:
  TZEVRAObjectPropertyEnumerator(TZEVRAObject* object, bool ownOnly, bool includeNonEnumerable);
  ~TZEVRAObjectPropertyEnumerator();
  TZEVRAObjectPropertyEnumerator(const TZEVRAObjectPropertyEnumerator&) = delete;
  TZEVRAObjectPropertyEnumerator& operator=(const TZEVRAObjectPropertyEnumerator&) = delete;

  void Reset();
  bool GetNext(TZEVRAString& key);

  TZEVRAObject* Object;
  bool OwnOnly;
  bool IncludeNonEnumerable;

 private:
  void Drop(std::size_t level);
  std::vector<std::unique_ptr<TZEVRAEnumeratorLevel>> levels_;
  // A string wrapper's index keys, listed before its stored properties.
  std::size_t stringIndexCount_ = 0;
  std::size_t nextStringIndex_ = 0;
};

// ---- objects ----

// The fixed texts of objects' class names and listing names (ClassName,
// ObjectName), by one-byte index.
enum TZEVRAObjectText : std::uint8_t {
  kZEVRATextEmpty,
  kZEVRATextObject,
  kZEVRATextObjectLower,
  kZEVRATextFunction,
  kZEVRATextFunctionLower,
  kZEVRATextArray,
  kZEVRATextArrayLower,
  kZEVRATextArguments,
  kZEVRATextError,
  kZEVRATextRegExp,
  kZEVRATextDate,
  kZEVRATextBoolean,
  kZEVRATextNumber,
  kZEVRATextString,
  kZEVRATextMath,
  kZEVRATextJSON,
  kZEVRATextThrowTypeError,
  kZEVRATextGlobal,
  kZEVRATextPrototype,
  kZEVRATextBinding,
  kZEVRATextNative,
  kZEVRAOwnName,  // ObjectName only: the object's OwnName
};
inline constexpr std::u16string_view kZEVRAObjectTexts[] = {
    u"",          u"Object", u"object",  u"Function", u"function",       u"Array",  u"array",    u"Arguments",
    u"Error",     u"RegExp", u"Date",    u"Boolean",  u"Number",         u"String", u"Math",
    u"JSON",      u"ThrowTypeError",     u"global",   u"prototype",      u"Binding", u"native",
};
static_assert(std::size(kZEVRAObjectTexts) == kZEVRAOwnName);

class TZEVRAObject : public TZEVRAGarbageCollectorObject {
 public:
  TZEVRAObject(TZEVRA* instance, TZEVRAObject* prototype = nullptr, bool hasPrototypeProperty = false);
  ~TZEVRAObject() override;

  bool Finalize() override;
  void Mark() override;

  virtual bool GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash = 0);
  virtual bool DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
                     TZEVRAObject* thisObject, std::uint32_t hash);
  virtual bool GetIndex(std::int32_t propertyIndex, std::int32_t keyID, TZEVRAValue& value, TZEVRAObject* thisObject);
  virtual bool GetArrayIndex(std::uint32_t index, TZEVRAValue& value, TZEVRAObject* thisObject);
  virtual void DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError,
                     TZEVRAObjectPropertyDescriptor& scratch1, TZEVRAObjectPropertyDescriptor& scratch2,
                     TZEVRAValue& scratchValue, std::uint32_t hash);
  virtual void PutIndex(std::int32_t propertyIndex, std::int32_t keyID, const TZEVRAValue& v, bool throwError);
  virtual void PutArrayIndex(std::uint32_t index, const TZEVRAValue& v, bool throwError);
  virtual bool DoHasProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& scratch, std::uint32_t hash);
  virtual bool DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                        std::uint32_t hash);
  virtual bool DeleteIndex(std::int32_t propertyIndex, std::int32_t keyID, bool throwError);
  virtual bool DeleteArrayIndex(std::uint32_t index, bool throwError);
  virtual bool DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc, bool throwError,
                                   TZEVRAObjectPropertyDescriptor& current, std::uint32_t hash);
  virtual void DefaultValue(const TZEVRAValue& hint, TZEVRAValue& value);
  virtual TZEVRAObjectPropertyEnumerator* Enumerator(bool ownOnly, bool includeNonEnumerable);
  virtual void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value);
  virtual void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value);
  // Call and Construct for the call gate: an exception of script code comes
  // back as false with the exception pending in the instance (see
  // TZEVRA::RaiseThrown) instead of unwinding; other objects raise as
  // Call and Construct do.
  // Every callable but a declared function runs native code, which may
  // hold views of strings while it calls back into script code: no string
  // moves while it runs (TZEVRAStringRoom::Holds).
  virtual bool TryCall(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                       TZEVRAValue& value) {
    TZEVRAStringRoomHold hold(Instance->StringRoom);
    Call(thisArgument, arguments, count, value);
    return true;
  }
  virtual bool TryConstruct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                            TZEVRAValue& value) {
    TZEVRAStringRoomHold hold(Instance->StringRoom);
    Construct(thisArgument, arguments, count, value);
    return true;
  }
  virtual bool HasInstance(const TZEVRAValue& value);
  virtual std::uint64_t GetHookTag() { return 0; }
  virtual bool HasCall() { return false; }
  virtual bool HasConstruct() { return false; }
  virtual bool HasHasInstance() { return false; }
  virtual bool IsFunction() { return false; }

  // Front doors: hash once, supply the scratch records.
  bool Get(std::u16string_view key, TZEVRAValue& value, TZEVRAObject* thisObject = nullptr, std::uint32_t hash = 0);
  void Put(std::u16string_view key, const TZEVRAValue& value, bool throwError, std::uint32_t hash = 0);
  bool HasProperty(std::u16string_view key, std::uint32_t hash = 0);
  bool Delete(std::u16string_view key, bool throwError, std::uint32_t hash = 0);
  bool DefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc, bool throwError,
                         std::uint32_t hash = 0);

  bool GetProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash = 0);
  void CallGetter(TZEVRAObject* thisObject, TZEVRAValue& value, const TZEVRAObjectPropertyDescriptor& desc);
  bool CanPut(std::u16string_view key, TZEVRAObjectPropertyDescriptor& inherited, TZEVRAObjectPropertyDescriptor& own);
  void PutGeneric(std::u16string_view key, const TZEVRAValue& v, bool throwError, std::uint32_t hash);
  bool OverwriteData(std::u16string_view key, const TZEVRAValue& value, std::uint8_t attributes);
  bool OverwriteAccessor(std::u16string_view key, TZEVRAObject* getter, TZEVRAObject* setter, std::uint8_t attributes);
  TZEVRAObject* RegisterNativeFunction(std::u16string_view name, TZEVRANativeFunction method, std::int32_t length,
                                       std::uint8_t attributes, bool hasPrototypeProperty = false);
  void SetPrototype(TZEVRAObject* prototype);
  void PutPrototype(const TZEVRAValue& v, bool throwError);
  // (Inline: every append invalidates, and most objects have no users.)
  void InvalidateStructure() {
    if (StructureID == 0) return;
    StructureID = 0;
    if (Properties.FirstUser()) InvalidateUsers();
  }
  void UpdateStructure();
  bool ValidateStructure();
  // A put through a site whose cache knows that no object on this object's
  // chain has the key (its structure ID still the one the site saw, every
  // object on the chain ordinary, this object extensible): appends the
  // writable, enumerable, configurable data property without looking the
  // chain up, taking the structure one step on from the current one.
  void AddCachedData(std::int32_t keyID, const TZEVRAValue& v) { AppendKeyedData(keyID, v, 7, true); }
  // An object literal's data property (ECMA-262 5.1 §11.1.5: writable,
  // enumerable, configurable) under a name the object does not have yet,
  // stored like a put's new property; the structure transition is made when
  // not known yet (a literal's names are bounded by the code). False, with
  // nothing done, when the name is present, is "__proto__" in the "js"
  // dialect or the object is not an ordinary extensible one: the caller
  // defines it the general way.
  bool AppendLiteralData(std::u16string_view key, const TZEVRAValue& v);
  // An object literal of n distinct keyed data names (NEWOBJECTKEYS): a new
  // ordinary object without properties gets their records (undefined,
  // filled in by the literal's value stores) and the structure the n
  // appends would have given it, following the transitions from its empty
  // layout once. Does nothing while key IDs are not given out (the value
  // stores then take the general path).
  void AppendLiteralKeys(const std::int32_t* keyIDs, std::size_t n);
  // The objects whose prototype this object is.
  template <class F>
  void ForEachPrototypeUser(F&& f) const {
    for (TZEVRAObject* u = Properties.FirstUser(); u; u = u->userNext_) f(u);
  }

  // False for classes that answer some keys other than through their stored
  // properties (inline caches only remember ordinary objects' properties).
  bool HasOrdinaryAccess() const { return OrdinaryAccess; }

  // [[Class]] (ECMA-262 5.1 §8.6.2) and the name host listings show: fixed
  // texts kept as one byte each, or (kZEVRAOwnName) the function's own name.
  std::u16string_view ClassName() const { return kZEVRAObjectTexts[classText_]; }
  std::u16string_view ObjectName() const {
    return objectText_ == kZEVRAOwnName ? OwnName() : kZEVRAObjectTexts[objectText_];
  }
  void SetClassName(TZEVRAObjectText text) { classText_ = text; }
  void SetObjectName(TZEVRAObjectText text) { objectText_ = text; }
  TZEVRAObjectPropertyContainer Properties;
  TZEVRAObject* Prototype = nullptr;
  TZEVRAObjectStructure* Structure = nullptr;

 private:
  // This object's links in its prototype's user list (whose head is the
  // prototype's Properties.FirstUser()).
  TZEVRAObject* userPrevious_ = nullptr;
  TZEVRAObject* userNext_ = nullptr;

 public:
  // (The flags, the name bytes and the structure ID share the last word:
  // the flags are bits of one byte.)
  bool Extensible : 1 = true;

 protected:
  // Cleared by classes that override DoGet/GetIndex/DoPut so that chain
  // walks ask them through the virtual operation.
  bool OrdinaryAccess : 1 = true;

 public:
  // Set by script functions (TZEVRAObjectDeclaredFunction): the
  // interpreter's call opcodes enter those directly.
  bool IsScriptFunction : 1 = false;
  // Set by arrays, which answer "length" from their own fields (no stored
  // property): chain walks ask them for that key through the virtual
  // operations, their structures carry a mark for it, and inline caches
  // never remember "length" past one.
  bool OwnLength : 1 = false;

 private:
  TZEVRAObjectText classText_ = kZEVRATextObject;
  TZEVRAObjectText objectText_ = kZEVRATextObjectLower;

 public:
  // (The structure's hash is read from the structure itself.)
  std::uint32_t StructureID = 0;

 protected:
  bool IsJS() const;
  // Appends the data property of a key ID that the object does not have
  // (the caller knows), without looking the key up, and takes the
  // structure one step on when that transition is known (or built, with
  // build). As OverwriteData would for an absent key.
  TZEVRAObjectProperty* AppendKeyedData(std::int32_t keyID, const TZEVRAValue& v, std::uint8_t attributes, bool build);
  // Takes the structure one step on by an entry no stored property backs
  // (ArrayLengthEntry), building the transition when it is missing; an
  // object without a valid structure stays to be rebuilt.
  void ExtendStructure(const TZEVRAObjectStructureProperty& entry);
  // Called when another object takes this one as its prototype.
  virtual void OnPrototypeUse() {}
  // The name ObjectName shows under kZEVRAOwnName (functions keep one).
  virtual std::u16string_view OwnName() const { return {}; }

 private:
  friend class TZEVRAObjectStructureIDManager;
  void ReadProperty(TZEVRAObjectProperty* p, TZEVRAObject* thisObject, TZEVRAValue& value);
  void CallSetter(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc, const TZEVRAValue& v,
                  bool throwError);
  // absent: the caller has just found the key absent (hash given).
  void StoreNewData(std::u16string_view key, std::uint32_t hash, const TZEVRAValue& v, bool build = false,
                    bool absent = false);
  void RebuildStructure();
  void TakeStructure(TZEVRAObjectStructure* s);
  // The structure held before an append when it was valid (nil otherwise).
  TZEVRAObjectStructure* ValidStructure() const { return StructureID != 0 ? Structure : nullptr; }
  void AfterAppend(TZEVRAObjectStructure* before, std::int32_t itemsBefore, TZEVRAObjectProperty* p, bool build);
  // Invalidates the structures of every object inheriting from this one.
  void InvalidateUsers();
  void LinkUser(TZEVRAObject* user);
  void UnlinkUser(TZEVRAObject* user);
};

// Every object pays these bytes (in 16-byte pool size classes): a plain
// object is 128 bytes, two cache lines in the pool's chunks.
static_assert(sizeof(TZEVRAObject) <= 128, "a plain object outgrew its pool size class");

inline TZEVRAObject* TZEVRAObjectPropertyContainer::Owner() const {
  if (OwnerGone) return nullptr;
  // (offsetof of a class with virtual functions is conditionally supported;
  // GCC and Clang give the member's fixed offset, which is all this needs.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  constexpr std::size_t offset = offsetof(TZEVRAObject, Properties);
#pragma GCC diagnostic pop
  return reinterpret_cast<TZEVRAObject*>(reinterpret_cast<std::uintptr_t>(this) - offset);
}

// Raises TypeError "CheckObjectCoercible failed" for undefined and null.
void CheckObjectCoercible(const TZEVRAValue& v);
bool IsCallable(const TZEVRAValue& v);

// ---- function objects ----

class TZEVRAObjectFunction : public TZEVRAObject {
 public:
  TZEVRAObjectFunction(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
  bool HasInstance(const TZEVRAValue& value) override;
  std::uint64_t GetHookTag() override { return HookTag; }
  bool HasHasInstance() override { return true; }
  bool IsFunction() override { return true; }
  std::uint64_t HookTag = 0;
};

class TZEVRAObjectNativeFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectNativeFunction(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
  bool DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
             TZEVRAObject* thisObject, std::uint32_t hash) override;
  bool GetIndex(std::int32_t propertyIndex, std::int32_t keyID, TZEVRAValue& value, TZEVRAObject* thisObject) override;
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  bool HasCall() override { return true; }
  TZEVRANativeFunction Method;
  TZEVRAString NameText;  // the text ObjectName shows under kZEVRAOwnName

 protected:
  std::u16string_view OwnName() const override { return NameText.View(); }
};

// Wrapper objects that ToObject makes; their methods belong to the built-ins.
class TZEVRAObjectBoolean : public TZEVRAObject {
 public:
  TZEVRAObjectBoolean(TZEVRA* instance, TZEVRAObject* prototype, bool value);
  bool Value;
};
class TZEVRAObjectNumber : public TZEVRAObject {
 public:
  TZEVRAObjectNumber(TZEVRA* instance, TZEVRAObject* prototype, double value);
  double Value;
};
class TZEVRAObjectString : public TZEVRAObject {
 public:
  TZEVRAObjectString(TZEVRA* instance, TZEVRAObject* prototype, std::u16string value);
  void UpdateLength();
  // The index properties of ECMA-262 5.1 §15.5.5.2: one enumerable, read-only,
  // permanent property per code unit, answered from Value without storing them.
  bool GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash = 0) override;
  bool DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
             TZEVRAObject* thisObject, std::uint32_t hash) override;
  void DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError, TZEVRAObjectPropertyDescriptor& scratch1,
             TZEVRAObjectPropertyDescriptor& scratch2, TZEVRAValue& scratchValue, std::uint32_t hash) override;
  // The code unit at the index `key` names, if it is a canonical index below the length.
  // The character of an array-index key as a string value (shared through
  // the instance's one-character strings when e is given).
  static bool CharacterAt(std::u16string_view value, std::u16string_view key, TZEVRAValue& out, TZEVRA& e);
  std::u16string Value;
};

}  // namespace gd::script
