// Property containers, structures and the enumerator.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "script/core/ZEVRACode.h"
#include "script/core/ZEVRAInlineCache.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

namespace {

constexpr std::uint32_t kInitialBuckets = 32;
// A page of the array-index table may be created or grown only while it
// stays at least this dense (used slots × factor ≥ length), so a lone index
// far into a page stays out of the table (the key lookup still finds it).
constexpr std::size_t kPageDensityFactor = 4;
constexpr std::size_t kSmallPage = 256;

std::size_t NextPowerOfTwo(std::size_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

// Moves an enumerator level of owner's properties on from `from` (nil: the
// start) to `next`; an array's level stops at its "length" (which has no
// record) where that stands between them.
void StepLevel(TZEVRAObject* owner, TZEVRAEnumeratorLevel* level, const TZEVRAObjectProperty* from,
               TZEVRAObjectProperty* next) {
  if (owner && owner->OwnLength) static_cast<TZEVRAObjectArray*>(owner)->StepEnumerator(level, from, next);
  else level->Current = next;
}

}  // namespace

TZEVRAObjectPropertyContainer::TZEVRAObjectPropertyContainer(TZEVRA* /*instance: the owner's*/, bool sorted)
    : Items(inlineItems_), Sorted(sorted) {}

TZEVRAObjectPropertyContainer::~TZEVRAObjectPropertyContainer() {
  if (!extra_ && OwnerGone) {
    // The common end (a plain object's, in a sweep): the records and the
    // index table go, and nothing needs resetting.
    DeleteRecords();
    FreeItems();
    return;
  }
  if (extra_) {
    for (TZEVRAEnumeratorLevel* level : extra_->Enumerators) {
      level->Object = nullptr;
      level->Current = nullptr;
      level->NodeOf = nullptr;
      level->DenseNext = -1;
      level->AtLength = false;
    }
    extra_->Enumerators.clear();
  }
  Clear();
  FreeItems();
}

void TZEVRAObjectPropertyContainer::RegisterEnumerator(TZEVRAEnumeratorLevel* level) {
  X().Enumerators.push_back(level);
}

void TZEVRAObjectPropertyContainer::UnregisterEnumerator(TZEVRAEnumeratorLevel* level) {
  if (!extra_) return;
  auto& list = extra_->Enumerators;
  auto it = std::find(list.begin(), list.end(), level);
  if (it != list.end()) list.erase(it);
}

const std::vector<std::vector<TZEVRAObjectProperty*>>& TZEVRAObjectPropertyContainer::ArrayTable() const {
  static const std::vector<std::vector<TZEVRAObjectProperty*>> kNone;
  return extra_ ? extra_->ArrayItems : kNone;
}

TZEVRAObjectArrayTableCounters TZEVRAObjectPropertyContainer::Counters() const {
  TZEVRAObjectArrayTableCounters c = extra_ ? extra_->Counters : TZEVRAObjectArrayTableCounters{};
  return c;
}

namespace {

// An index-table block of the pool with room for n entries: the count in
// its first word, the entries after it (7, 15, 31 … entries fill the pool's
// 64-, 128-, 256-byte blocks).
TZEVRAObjectProperty** NewItemBlock(std::size_t n) {
  auto* raw = static_cast<char*>(ZEVRAPoolAllocate((n + 1) * sizeof(TZEVRAObjectProperty*)));
  const std::uintptr_t room = n;
  std::memcpy(raw, &room, sizeof room);
  return reinterpret_cast<TZEVRAObjectProperty**>(raw + sizeof room);
}

void FreeItemBlock(TZEVRAObjectProperty** items, std::size_t n) {
  ZEVRAPoolFree(reinterpret_cast<char*>(items) - sizeof(std::uintptr_t), (n + 1) * sizeof(TZEVRAObjectProperty*));
}

// The room an index table of room entries grows to (a block of twice the size).
std::size_t GrownItemRoom(std::int32_t room) { return std::bit_ceil(static_cast<std::size_t>(room) + 2) - 1; }

}  // namespace

// The index table outgrows its inline slots into a block of the pool.
void TZEVRAObjectPropertyContainer::ReserveItems(std::size_t n) {
  const std::int32_t room = ItemCapacity();
  if (n <= static_cast<std::size_t>(room)) return;
  TZEVRAObjectProperty** block = NewItemBlock(n);
  // (ItemCount may already count the entry this room is made for.)
  const std::size_t kept = static_cast<std::size_t>(std::min(ItemCount, room));
  std::copy(Items, Items + kept, block);
  std::fill(block + kept, block + n, nullptr);
  FreeItems();
  Items = block;
}

void TZEVRAObjectPropertyContainer::AppendItem(TZEVRAObjectProperty* p) {
  if (LiveItems == kMaxLiveItems) throw std::bad_alloc();
  if (ItemCount >= 0x7FFFFF00) Renumber();
  p->PropertyIndex = ItemCount++;
  if (const std::int32_t room = ItemCapacity(); room < ItemCount) ReserveItems(GrownItemRoom(room));
  Items[static_cast<std::size_t>(p->PropertyIndex)] = p;
  ++LiveItems;
}

void TZEVRAObjectPropertyContainer::FreeItems() {
  if (Items != inlineItems_) FreeItemBlock(Items, static_cast<std::size_t>(ItemCapacity()));
  Items = inlineItems_;
}

namespace {

// Whether the key is a canonical array index (any, up to 2^32 - 2), and which.
bool IndexKeyOf(std::u16string_view key, std::int64_t& index) {
  return !key.empty() && key[0] >= u'0' && key[0] <= u'9' && StringToArrayIndex(key, index);
}

// The index of a key that is a canonical array index of the table's range.
bool TableIndexOf(std::u16string_view key, std::int64_t& index) {
  return !key.empty() && key[0] >= u'0' && key[0] <= u'9' && StringToArrayIndex(key, index) && index <= 2147483647;
}

}  // namespace

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::Lookup(std::u16string_view key, std::uint32_t& hash) {
  if (ArrayKeys && ArrayItemsUsed() > 0) {
    std::int64_t index = 0;
    if (TableIndexOf(key, index))
      if (TZEVRAObjectProperty* p = GetByIndex(index)) return p;
  }
  if (BucketCount() == 0) {
    // A scan of the index table (at most kListOnlyLimit slots: see
    // CompactScannedItems), then of a sorted container's records without
    // an entry. (Every record keeps its key's hash: with a hash at hand,
    // only equal hashes compare the text.)
    TZEVRAObjectProperty* const* items = Items;
    const std::int32_t n = ItemCount;
    if (hash != 0) {
      for (std::int32_t i = 0; i < n; ++i)
        if (TZEVRAObjectProperty* p = items[i]; p && p->Hash == hash && p->Key == key) return p;
    } else {
      for (std::int32_t i = 0; i < n; ++i)
        if (TZEVRAObjectProperty* p = items[i]; p && p->Key == key) return p;
    }
    if (!extra_ || extra_->Unkeyed == 0) return nullptr;
    for (const auto& node : extra_->KeyTree)
      if (TZEVRAObjectProperty* p = node.second; p->PropertyIndex < 0 && p->Key == key) return p;
    return nullptr;
  }
  if (hash == 0) hash = HashString(key);
  const std::vector<TZEVRAObjectProperty*>& slots = extra_->Slots;
  const std::uint32_t mask = extra_->BucketCount - 1;
  for (std::uint32_t i = HomeSlot(hash);; i = (i + 1) & mask) {
    TZEVRAObjectProperty* p = slots[i];
    if (!p) return nullptr;
    if (p->Hash == hash && p->Key == key) return p;
  }
}

// (The table always has a free slot: Grow keeps it at most three quarters
// full, counting the record being linked.)
void TZEVRAObjectPropertyContainer::BucketLink(TZEVRAObjectProperty* p) {
  std::vector<TZEVRAObjectProperty*>& slots = extra_->Slots;
  const std::uint32_t mask = extra_->BucketCount - 1;
  std::uint32_t i = HomeSlot(p->Hash);
  while (slots[i]) i = (i + 1) & mask;
  slots[i] = p;
}

// Removes a record by moving back the records of its probe run that may
// take its slot (no tombstones: a lookup still stops at the first free
// slot, and deletes in a loop leave no debris behind).
void TZEVRAObjectPropertyContainer::BucketUnlink(TZEVRAObjectProperty* p) {
  if (BucketCount() == 0) return;
  std::vector<TZEVRAObjectProperty*>& slots = extra_->Slots;
  const std::uint32_t mask = extra_->BucketCount - 1;
  std::uint32_t hole = HomeSlot(p->Hash);
  for (; slots[hole] != p; hole = (hole + 1) & mask)
    if (!slots[hole]) return;
  for (std::uint32_t j = (hole + 1) & mask; slots[j]; j = (j + 1) & mask) {
    // The record at j may move to the hole when the hole lies on its probe
    // path: no farther from its home slot than j is.
    const std::uint32_t home = HomeSlot(slots[j]->Hash);
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      slots[hole] = slots[j];
      hole = j;
    }
  }
  slots[hole] = nullptr;
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::GetProperty(std::u16string_view key, std::uint32_t hash) {
  return Lookup(key, hash);
}

TZEVRAObjectSortKey TZEVRAObjectPropertyContainer::SortKey(const TZEVRAString& key) const {
  TZEVRAObjectSortKey k;
  std::int64_t index = 0;
  if (ArrayKeys && StringToArrayIndex(key, index)) {
    k.Kind = 0;
    k.Index = static_cast<std::uint64_t>(index);
  } else {
    k.Name = key;
  }
  return k;
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::NewProperty(std::u16string_view key, std::uint32_t hash) {
  if (hash == 0) hash = HashString(key);
  if (TZEVRAObjectProperty* p = Lookup(key, hash)) return p;
  std::int64_t arrayIndex = -1;
  const bool isIndex = IndexKeyOf(key, arrayIndex);
  return Create(key, hash, isIndex, arrayIndex);
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::NewAbsentProperty(std::u16string_view key, std::uint32_t hash) {
  std::int64_t arrayIndex = -1;
  const bool isIndex = IndexKeyOf(key, arrayIndex);
  return Create(key, hash, isIndex, arrayIndex);
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::FindIndex(std::uint32_t index) {
  if (index <= 2147483647u)
    if (TZEVRAObjectProperty* p = GetByIndex(index)) return p;
  if (OffTableIndexKeys() == 0 && ArrayKeys) return nullptr;
  const std::u16string key = ArrayIndexToString(index);
  std::uint32_t hash = 0;
  return Lookup(key, hash);
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::NewIndexProperty(std::uint32_t index) {
  const std::u16string key = ArrayIndexToString(index);
  return Create(key, HashString(key), true, index);
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::NewKeyedProperty(std::int32_t keyID) {
  const TZEVRAKeyIDManager& ids = *Owner()->Instance->KeyIDManager;
  return Create(ids.KeyOf(keyID), ids.HashOf(keyID), false, -1, keyID);
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::AppendKeyedRecords(const std::int32_t* keyIDs, std::size_t n) {
  TZEVRAObjectProperty* p = nullptr;
  // (A sorted container's lone first property is in order by itself: no
  // tree yet.)
  if ((Sorted && (ItemCount > 0 || treeBuilt_ || n > 1)) || extra_ ||
      PropertyCount() + n > static_cast<std::size_t>(kListOnlyLimit)) {
    for (std::size_t i = 0; i < n; ++i) {
      p = NewKeyedProperty(keyIDs[i]);
      p->Attributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
      p->Presents = 57;
    }
    return p;
  }
  // A container that stays within the scanned size: what Create does for
  // each key, with the counts added once (no bucket, tree, table page or
  // enumerator to tell).
  const TZEVRAKeyIDManager& ids = *Owner()->Instance->KeyIDManager;
  CompactScannedItems(n);
  if (LiveItems + n > kMaxLiveItems) throw std::bad_alloc();
  if (const std::int32_t room = ItemCapacity(); static_cast<std::size_t>(room) < ItemCount + n)
    ReserveItems(std::max<std::size_t>(GrownItemRoom(room), ItemCount + n));
  for (std::size_t i = 0; i < n; ++i) {
    p = new TZEVRAObjectProperty;
    p->Hash = ids.HashOf(keyIDs[i]);
    p->KeyID = keyIDs[i];
    p->Key = ids.KeyOf(keyIDs[i]);
    p->PropertyIndex = ItemCount++;
    p->Attributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
    p->Presents = 57;
    Items[static_cast<std::size_t>(p->PropertyIndex)] = p;
  }
  LiveItems += static_cast<std::uint32_t>(n);
  Owner()->InvalidateStructure();
  return p;
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::Create(std::u16string_view key, std::uint32_t hash, bool isIndex,
                                                            std::int64_t arrayIndex, std::int32_t keyID) {
  auto* p = new TZEVRAObjectProperty;
  p->Hash = hash;
  TZEVRA* instance = Owner() ? Owner()->Instance : nullptr;
  // Key ID: array indexes are only looked up, every other key is interned.
  // A key with an ID shares the ID's name string.
  if (keyID >= 0)
    p->KeyID = keyID;
  else if (instance && instance->KeyIDManager && instance->KeyIDsEnabled)
    p->KeyID = isIndex ? instance->KeyIDManager->Find(key, hash) : instance->KeyIDManager->Get(key, hash);
  if (p->KeyID >= 0) p->Key = instance->KeyIDManager->KeyOf(p->KeyID);
  else if (isIndex && arrayIndex >= 0 && arrayIndex < TZEVRAKeyIDManager::kIndexKeyCount && instance &&
           instance->KeyIDManager)
    p->Key = instance->KeyIDManager->IndexKey(static_cast<std::uint32_t>(arrayIndex));
  else p->Key = key;
  // Every record of an unsorted container has an index-table entry (the
  // table's order is the container's); a sorted container's order is its
  // key tree's, and only its keyed records have entries.
  const bool entry = p->KeyID >= 0 || !Sorted;
  // A second property needs the key tree (the table's page growth reads it
  // too): the lone property enters it first. So does a record without an
  // entry, which only the tree lists.
  if (Sorted && !treeBuilt_ && (PropertyCount() > 0 || !entry)) BuildKeyTree();
  if (extra_) ++extra_->Counters.PropertyAllocations;
  if (entry) {
    CompactScannedItems(1);
    AppendItem(p);
  } else {
    ++X().Unkeyed;
  }
  if (isIndex) ++X().IndexKeys;
  if (ArrayKeys && isIndex) {
    bool placed = false;
    if (arrayIndex <= 2147483647) {
      CountPageKey(static_cast<std::uint32_t>(arrayIndex), 1);
      placed = PlaceInTable(static_cast<std::uint32_t>(arrayIndex), p);
    }
    if (!placed) ++X().OffTableIndexKeys;
  }
  if (Hashed(p) && BucketCount() != 0) BucketLink(p);
  if (treeBuilt_) TreeInsert(p, isIndex, arrayIndex);
  if (extra_)
    for (TZEVRAEnumeratorLevel* level : extra_->Enumerators)
      if (!level->Current && level->DenseNext < 0 && !level->AtLength) level->Current = p;
  if (p->KeyID >= 0 && Owner()) Owner()->InvalidateStructure();
  Grow();
  return p;
}

// Enters a new property of a sorted container into the key tree: next to
// its neighbouring index in the table when there is one (an append after
// the highest index or before the first record takes its hint without a
// search), else where the key's order says.
void TZEVRAObjectPropertyContainer::TreeInsert(TZEVRAObjectProperty* p, bool isIndex, std::int64_t arrayIndex) {
  TZEVRAObjectKeyTree& keyTree = extra_->KeyTree;
  TZEVRAObjectSortKey sk;
  if (ArrayKeys && isIndex) {
    sk.Kind = 0;
    sk.Index = static_cast<std::uint64_t>(arrayIndex);
  } else {
    sk.Name = p->Key;
  }
  TZEVRAObjectKeyTree::const_iterator hint;
  TZEVRAObjectProperty* left = nullptr;
  TZEVRAObjectProperty* right = nullptr;
  if (ArrayKeys && isIndex && arrayIndex <= 2147483647) {
    if (arrayIndex > 0) left = GetByIndex(arrayIndex - 1);
    if (!left && arrayIndex < 2147483647) right = GetByIndex(arrayIndex + 1);
  }
  if (left) {
    // The common case is an append after the highest index, which only
    // named keys follow (an array's "length"): its node is found from the
    // end in a few steps.
    auto node = keyTree.cend();
    for (int steps = 0; steps < 4 && node != keyTree.cbegin(); ++steps) {
      --node;
      if (node->second == left || node->first.Kind == 0) break;
    }
    if (node == keyTree.cend() || node->second != left) node = TreeNode(left);
    hint = std::next(node);
  } else if (right) {
    hint = keyTree.begin()->second == right ? keyTree.begin() : TreeNode(right);
  } else {
    hint = keyTree.upper_bound(sk);
  }
  keyTree.emplace_hint(hint, std::move(sk), p);
}

TZEVRAObjectKeyTree::const_iterator TZEVRAObjectPropertyContainer::TreeNode(const TZEVRAObjectProperty* p) const {
  return extra_->KeyTree.find(SortKey(p->Key));
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::FirstRecord() const {
  if (treeBuilt_) return extra_->KeyTree.empty() ? nullptr : extra_->KeyTree.begin()->second;
  return EntryFrom(0);
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::NextRecord(const TZEVRAObjectProperty* p) const {
  if (treeBuilt_) {
    auto node = TreeNode(p);
    return node == extra_->KeyTree.end() || ++node == extra_->KeyTree.end() ? nullptr : node->second;
  }
  // (Renumbering keeps the table at most twice as long as its entries,
  // or 512, or the scanned size while there is no hash table.)
  return EntryFrom(p->PropertyIndex + 1);
}

void TZEVRAObjectPropertyContainer::AdvanceSorted(TZEVRAEnumeratorLevel& level) const {
  const TZEVRAObjectProperty* p = level.Current;
  TZEVRAObjectProperty* next = nullptr;
  if (!treeBuilt_) {
    next = NextRecord(p);
  } else {
    const TZEVRAObjectKeyTree& keyTree = extra_->KeyTree;
    auto node = level.NodeOf == p ? level.Node : TreeNode(p);
    if (node != keyTree.end()) ++node;
    if (node != keyTree.end()) next = node->second;
    level.Node = node;
  }
  StepLevel(Owner(), &level, p, next);
  level.NodeOf = treeBuilt_ ? next : nullptr;
}

TZEVRAObjectProperty* TZEVRAObjectPropertyContainer::PreviousRecord(const TZEVRAObjectProperty* p) const {
  if (treeBuilt_) {
    auto node = TreeNode(p);
    return node == extra_->KeyTree.end() || node == extra_->KeyTree.begin() ? nullptr : std::prev(node)->second;
  }
  for (std::int32_t i = std::min(p->PropertyIndex, ItemCount); i-- > 0;)
    if (Items[i]) return Items[i];
  return nullptr;
}

void TZEVRAObjectPropertyContainer::Grow() {
  const std::uint32_t had = BucketCount();
  std::uint32_t want = had;
  if (want == 0) {
    if (PropertyCount() <= static_cast<std::uint32_t>(kListOnlyLimit)) return;
    want = kInitialBuckets;
  }
  // Doubles when the next record would fill more than three quarters of
  // the slots (the table never shrinks, as the buckets never did).
  while (static_cast<std::uint64_t>(HashedCount() + 1) * 4 > static_cast<std::uint64_t>(want) * 3) want *= 2;
  if (want == had) return;
  X().BucketCount = want;
  extra_->Slots.assign(want, nullptr);
  ForEachRecord([&](TZEVRAObjectProperty* p) {
    if (Hashed(p)) BucketLink(p);
  });
}

void TZEVRAObjectPropertyContainer::Renumber() {
  // Indexes of removed properties are never handed out again, so churn on
  // one object would grow the table without bound: close the holes,
  // keeping the entries' order (inline caches check the key ID at an
  // index, so old pairs simply miss), and drop the structure.
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < ItemCount; ++i)
    if (TZEVRAObjectProperty* p = Items[i]) {
      p->PropertyIndex = n;
      Items[n++] = p;
    }
  std::fill(Items + n, Items + ItemCount, nullptr);
  ItemCount = n;
  LiveItems = static_cast<std::uint32_t>(n);
  // A table far longer than its entries shrinks to twice their number.
  const std::size_t want = std::max<std::size_t>(static_cast<std::size_t>(n) * 2, kInlineItems);
  if (const std::int32_t oldRoom = ItemCapacity(); Items != inlineItems_ && static_cast<std::size_t>(oldRoom) > want * 2) {
    TZEVRAObjectProperty** old = Items;
    Items = want > static_cast<std::size_t>(kInlineItems) ? NewItemBlock(want) : inlineItems_;
    std::copy(old, old + n, Items);
    std::fill(Items + n, Items + ItemCapacity(), nullptr);
    FreeItemBlock(old, static_cast<std::size_t>(oldRoom));
  }
  if (Owner()) Owner()->InvalidateStructure();
}

void TZEVRAObjectPropertyContainer::CountPageKey(std::uint32_t index, int delta) {
  const std::size_t page = index >> 16;
  if (delta < 0 && !extra_) return;
  auto& counts = X().Pages;
  if (counts.size() < page + 1) {
    if (delta < 0) return;
    counts.resize(NextPowerOfTwo(page + 1));
  }
  counts[page].Keys = static_cast<std::uint32_t>(static_cast<std::int64_t>(counts[page].Keys) + delta);
}

// Enters a new index property into the table when its page is (or becomes)
// dense enough: a page may be created or grown only while the index keys
// falling into it fill at least a quarter of its new length, so a lone
// index far into a page stays out of the table (the key lookup finds it).
// When a page grows, the page's index properties still outside the table
// move in, so an array filled backwards or a sparse array turning dense
// ends up in the table, each property moving in once.
bool TZEVRAObjectPropertyContainer::PlaceInTable(std::uint32_t index, TZEVRAObjectProperty* p) {
  const std::size_t page = index >> 16;
  const std::size_t slot = index & 65535;
  Extra& x = X();
  auto& table = x.ArrayItems;
  auto& counts = x.Pages;
  auto& keyTree = x.KeyTree;
  auto& counters = x.Counters;
  const std::size_t have = page < table.size() ? table[page].size() : 0;
  if (slot < have) {
    table[page][slot] = p;
    ++counts[page].Used;
    counts[page].High = std::max<std::uint32_t>(counts[page].High, static_cast<std::uint32_t>(slot + 1));
    ++x.ArrayItemsUsed;
    p->inArrayTable_ = 1;
    return true;
  }
  // The highest index key of the page decides the length the page needs.
  std::size_t top = slot;
  const std::size_t keys = page < counts.size() ? counts[page].Keys : 1;
  const std::size_t used = page < counts.size() ? counts[page].Used : 0;
  const bool offTableInPage = keys > used + 1;
  if (offTableInPage) {
    auto it = keyTree.lower_bound(TZEVRAObjectSortKey{0, (static_cast<std::uint64_t>(page) + 1) << 16, {}});
    if (it != keyTree.begin()) {
      --it;
      if (it->first.Kind == 0 && (it->first.Index >> 16) == page) top = std::max<std::size_t>(top, it->first.Index & 65535);
    }
  }
  std::size_t want = NextPowerOfTwo(top + 1);
  if (want > kSmallPage && keys * kPageDensityFactor < want) {
    // Too sparse with the page's far keys: perhaps dense enough up to this
    // one (the far keys stay off the table).
    want = NextPowerOfTwo(slot + 1);
    if (want > kSmallPage && (used + 1) * kPageDensityFactor < want) return false;
  }
  if (table.size() < page + 1) {
    table.resize(NextPowerOfTwo(page + 1));
    if (counts.size() < table.size()) counts.resize(table.size());
  }
  auto& pg = table[page];
  counters.SlotCopies += pg.size();
  ++counters.PageAllocations;
  pg.resize(want, nullptr);
  pg[slot] = p;
  ++counts[page].Used;
  ++x.ArrayItemsUsed;
  counts[page].High = std::max<std::uint32_t>(counts[page].High, static_cast<std::uint32_t>(slot + 1));
  p->inArrayTable_ = 1;
  if (offTableInPage) {
    const std::uint64_t low = static_cast<std::uint64_t>(page) << 16;
    for (auto it = keyTree.lower_bound(TZEVRAObjectSortKey{0, low, {}});
         it != keyTree.end() && it->first.Kind == 0 && it->first.Index < low + want; ++it) {
      TZEVRAObjectProperty* q = it->second;
      if (!Hashed(q)) continue;
      BucketUnlink(q);
      --x.OffTableIndexKeys;
      pg[it->first.Index & 65535] = q;
      counts[page].High = std::max<std::uint32_t>(counts[page].High, static_cast<std::uint32_t>((it->first.Index & 65535) + 1));
      q->inArrayTable_ = 1;
      ++counts[page].Used;
      ++x.ArrayItemsUsed;
      ++counters.SlotCopies;
    }
  }
  return true;
}

void TZEVRAObjectPropertyContainer::SetArrayItem(std::int32_t index, TZEVRAObjectProperty* p) {
  // Only removal comes here; entering goes through PlaceInTable.
  if (index < 0 || p || !extra_) return;
  auto& table = extra_->ArrayItems;
  auto& counts = extra_->Pages;
  auto& counters = extra_->Counters;
  const std::size_t page = static_cast<std::size_t>(index) >> 16;
  const std::size_t slot = static_cast<std::size_t>(index) & 65535;
  if (page >= table.size() || slot >= table[page].size()) return;
  auto& pg = table[page];
  if (!pg[slot]) return;
  pg[slot] = nullptr;
  --extra_->ArrayItemsUsed;
  --counts[page].Used;
  if (counts[page].Used == 0) {
    pg = {};
    counts[page].High = 0;
  } else if (slot + 1 == counts[page].High) {
    // The highest slot went: down to the next used one.
    std::size_t high = slot;
    while (high > 0 && !pg[high - 1]) --high;
    counts[page].High = static_cast<std::uint32_t>(high);
    if (NextPowerOfTwo(high) != pg.size()) {
      pg.resize(NextPowerOfTwo(high));
      pg.shrink_to_fit();
      counters.SlotCopies += pg.size();
      ++counters.PageAllocations;
    }
  }
  std::size_t pages = table.size();
  while (pages > 0 && table[pages - 1].empty()) --pages;
  if (pages == 0) {
    table.clear();
  } else if (NextPowerOfTwo(pages) != table.size()) {
    table.resize(NextPowerOfTwo(pages));
  }
}

void TZEVRAObjectPropertyContainer::DestroyProperty(TZEVRAObjectProperty* p) {
  if (p->KeyID >= 0 && Owner()) Owner()->InvalidateStructure();
  if (p->PropertyIndex >= 0 && p->PropertyIndex < ItemCount) {
    Items[static_cast<std::size_t>(p->PropertyIndex)] = nullptr;
    --LiveItems;
  }
  std::int64_t index = -1;
  const bool isIndex = !p->Key.empty() && p->Key[0] >= u'0' && p->Key[0] <= u'9' && StringToArrayIndex(p->Key, index);
  if (isIndex) --extra_->IndexKeys;
  if (ArrayKeys && isIndex) {
    if (index <= 2147483647) CountPageKey(static_cast<std::uint32_t>(index), -1);
    if (Hashed(p)) --extra_->OffTableIndexKeys;
  }
  if (Hashed(p)) {
    BucketUnlink(p);
  } else {
    // (A record in the table has a canonical index key below 2^31.)
    SetArrayItem(static_cast<std::int32_t>(index), nullptr);
  }
  if (treeBuilt_) {
    const auto node = TreeNode(p);
    if (node != extra_->KeyTree.end() && node->second == p) extra_->KeyTree.erase(node);
  }
  delete p;
}

void TZEVRAObjectPropertyContainer::RemoveProperty(std::u16string_view key, std::uint32_t hash) {
  TZEVRAObjectProperty* p = Lookup(key, hash);
  if (!p) return;
  // An enumeration at p goes on from the record after it (and no level
  // keeps p's node).
  if (extra_)
    for (TZEVRAEnumeratorLevel* level : extra_->Enumerators) {
      if (level->Current == p) Advance(*level);
      if (level->NodeOf == p) level->NodeOf = nullptr;
    }
  const bool entry = p->PropertyIndex >= 0;
  DestroyProperty(p);
  if (!entry) --extra_->Unkeyed;
  if (ItemCount >= kRenumberMinimum && static_cast<std::int64_t>(LiveItems) * 2 < ItemCount) Renumber();
}

void TZEVRAObjectPropertyContainer::SortKeys(bool arrayKeys) {
  if (Sorted) return;
  ArrayKeys = arrayKeys;
  std::vector<TZEVRAObjectProperty*> records;
  ForEachRecord([&](TZEVRAObjectProperty* p) { records.push_back(p); });
  for (TZEVRAObjectProperty* p : records) {
    // Distinct keys have distinct sort keys: every property enters (and
    // keeps its index-table entry).
    const TZEVRAObjectSortKey sk = SortKey(p->Key);
    X().KeyTree.emplace(sk, p);
    // Index keys made before array-key mode stay off the table.
    if (ArrayKeys && sk.Kind == 0) {
      ++X().OffTableIndexKeys;
      if (sk.Index <= 2147483647) CountPageKey(static_cast<std::uint32_t>(sk.Index), 1);
    }
  }
  if (!records.empty()) treeBuilt_ = true;
  Sorted = true;
}

void TZEVRAObjectPropertyContainer::DeleteRecords() {
  if (treeBuilt_) {
    for (const auto& node : extra_->KeyTree) delete node.second;
    return;
  }
  for (std::int32_t i = 0; i < ItemCount; ++i) delete Items[i];
}

void TZEVRAObjectPropertyContainer::Clear() {
  if (extra_)
    for (TZEVRAEnumeratorLevel* level : extra_->Enumerators) {
      level->Current = nullptr;
      level->NodeOf = nullptr;
      level->DenseNext = -1;
      level->AtLength = false;
    }
  const bool had = PropertyCount() > 0 || ItemCount > 0;
  DeleteRecords();
  if (Owner() && had) Owner()->InvalidateStructure();
  std::fill(Items, Items + ItemCapacity(), nullptr);
  ItemCount = 0;
  LiveItems = 0;
  if (extra_) {
    extra_->ArrayItemsUsed = extra_->IndexKeys = extra_->OffTableIndexKeys = 0;
    extra_->BucketCount = extra_->Unkeyed = 0;
    // Registered enumerators stay; everything else goes.
    extra_->Slots = {};
    extra_->ArrayItems = {};
    extra_->Pages = {};
    extra_->KeyTree.clear();
  }
  treeBuilt_ = false;
}

void TZEVRAObjectPropertyContainer::BuildKeyTree() {
  TZEVRAObjectKeyTree& keyTree = X().KeyTree;
  ForEachRecord([&](TZEVRAObjectProperty* p) { keyTree.emplace_hint(keyTree.end(), SortKey(p->Key), p); });
  treeBuilt_ = true;
}

// ---- structures ----

TZEVRAObjectStructureIDManager::TZEVRAObjectStructureIDManager(TZEVRA* instance) : Instance(instance) {}

TZEVRAObjectStructureIDManager::~TZEVRAObjectStructureIDManager() {
  while (First) {
    TZEVRAObjectStructure* s = First;
    First = s->ListNext;
    delete s;
  }
}

std::uint32_t TZEVRAObjectStructureIDManager::Hash(std::uint32_t p,
                                                   const std::vector<TZEVRAObjectStructureProperty>& entries) {
  std::uint32_t h = (p ^ 0x811C9DC5u) * 1664525u;
  for (const auto& e : entries) {
    h = ((e.PropertyIndex + h) ^ e.KeyID) * 16777619u;
    h = ((h - e.Attributes) ^ e.Presents) * 1664525u;
  }
  return h;
}

namespace {

// Whether a structure's chain (root first) holds exactly the first n of
// entries, every link with prototype structure ID p; compared from the end
// without building the chain's list.
bool ChainEquals(const TZEVRAObjectStructure* s, std::uint32_t p,
                 const std::vector<TZEVRAObjectStructureProperty>& entries, std::size_t n) {
  for (; s; s = s->Parent) {
    if (s->PrototypeStructureID != p) return false;
    const std::size_t own = s->Properties.size();
    if (own > n || !std::equal(s->Properties.begin(), s->Properties.end(), entries.begin() + static_cast<std::ptrdiff_t>(n - own)))
      return false;
    n -= own;
  }
  return n == 0;
}

bool ChainHasPrototype(const TZEVRAObjectStructure* s, std::uint32_t p) {
  for (; s; s = s->Parent)
    if (s->PrototypeStructureID != p) return false;
  return true;
}

std::size_t ChainLength(const TZEVRAObjectStructure* s) {
  std::size_t n = 0;
  for (; s; s = s->Parent) n += s->Properties.size();
  return n;
}

}  // namespace

TZEVRAObjectStructure* TZEVRAObjectStructureIDManager::GetStructure(
    std::uint32_t p, const std::vector<TZEVRAObjectStructureProperty>& entries, TZEVRAObjectStructure* hint) {
  const std::uint32_t h = Hash(p, entries);
  if (buckets_.empty()) buckets_.resize(65536);  // made on first use: front-end instances never need them
  Bucket& b = buckets_[h & 65535];
  for (TZEVRAObjectStructure* s = b.First; s; s = s->BucketNext) {
    if (s->PrototypeStructureID != p || s->StructureHash != h) continue;
    if (!s->Parent) {
      if (s->Properties == entries) return s;
      continue;
    }
    if (ChainEquals(s, p, entries, entries.size())) return s;
  }
  auto* s = new TZEVRAObjectStructure;
  s->PrototypeStructureID = p;
  s->StructureHash = h;
  s->StructureID = ++Counter;
  ++StructureCount;
  ++DormantCount;  // until the caller takes it
  bool shared = false;
  if (hint && hint->StructureID != 0xFFFFFFFFu && ChainHasPrototype(hint, p)) {
    const std::size_t prefix = ChainLength(hint);
    if (prefix < entries.size() && ChainEquals(hint, p, entries, prefix)) {
      s->Parent = hint;
      AddRef(hint);
      s->Properties.assign(entries.begin() + static_cast<std::ptrdiff_t>(prefix), entries.end());
      shared = true;
    }
  }
  if (!shared) s->Properties = entries;
  s->BucketPrevious = b.Last;
  if (b.Last) b.Last->BucketNext = s; else b.First = s;
  b.Last = s;
  s->ListPrevious = Last;
  if (Last) Last->ListNext = s; else First = s;
  Last = s;
  return s;
}

TZEVRAObjectStructure* TZEVRAObjectStructureIDManager::Extend(TZEVRAObjectStructure* s,
                                                              const TZEVRAObjectStructureProperty& added, bool build) {
  for (const TZEVRAObjectStructure::Transition& t : s->Transitions)
    if (t.Added == added) return t.Target;
  if (!build) return nullptr;
  // s's entries (its chain, root first), then the added one.
  std::vector<TZEVRAObjectStructureProperty>& entries = EntriesScratch;
  entries.resize(ChainLength(s));
  std::size_t end = entries.size();
  for (const TZEVRAObjectStructure* c = s; c; c = c->Parent) {
    end -= c->Properties.size();
    std::copy(c->Properties.begin(), c->Properties.end(), entries.begin() + static_cast<std::ptrdiff_t>(end));
  }
  entries.push_back(added);
  TZEVRAObjectStructure* t = GetStructure(s->PrototypeStructureID, entries, s);
  if (t != s && !t->TransitionSource && s->Transitions.size() < kMaxTransitions) {
    s->Transitions.push_back({added, t});
    t->TransitionSource = s;
  }
  return t;
}

TZEVRAObjectStructure* TZEVRAObjectStructureIDManager::Root(std::uint32_t prototypeStructureID) {
  TZEVRAObjectStructure*& root = roots_[prototypeStructureID % kRootSlots];
  if (root && root->PrototypeStructureID == prototypeStructureID) return root;
  static const std::vector<TZEVRAObjectStructureProperty> kNone;
  root = GetStructure(prototypeStructureID, kNone, nullptr);
  return root;
}

void TZEVRAObjectStructureIDManager::Unlink(TZEVRAObjectStructure* s) {
  if (TZEVRAObjectStructure* source = s->TransitionSource) {
    auto& list = source->Transitions;
    list.erase(std::find_if(list.begin(), list.end(), [s](const auto& t) { return t.Target == s; }));
  }
  for (const TZEVRAObjectStructure::Transition& t : s->Transitions) t.Target->TransitionSource = nullptr;
  if (roots_[s->PrototypeStructureID % kRootSlots] == s) roots_[s->PrototypeStructureID % kRootSlots] = nullptr;
  Bucket& b = buckets_[s->StructureHash & 65535];
  if (s->BucketPrevious) s->BucketPrevious->BucketNext = s->BucketNext; else b.First = s->BucketNext;
  if (s->BucketNext) s->BucketNext->BucketPrevious = s->BucketPrevious; else b.Last = s->BucketPrevious;
  if (s->ListPrevious) s->ListPrevious->ListNext = s->ListNext; else First = s->ListNext;
  if (s->ListNext) s->ListNext->ListPrevious = s->ListPrevious; else Last = s->ListPrevious;
  --StructureCount;
}

void TZEVRAObjectStructureIDManager::Release(TZEVRAObjectStructure* s) {
  if (!s || --s->ReferenceCount > 0) return;
  s->ReferenceCount = 0;
  ++DormantCount;
  if (DormantCount > std::max(DormantLimit, StructureCount - DormantCount)) FreeDormant();
}

void TZEVRAObjectStructureIDManager::FreeDormant() {
  // Newest first: a structure's parent is older than the structure, so a
  // parent that its last child released is met later in the same pass.
  for (TZEVRAObjectStructure* s = Last; s;) {
    TZEVRAObjectStructure* older = s->ListPrevious;
    if (s->ReferenceCount <= 0) {
      if (TZEVRAObjectStructure* parent = s->Parent)
        if (--parent->ReferenceCount <= 0) {
          parent->ReferenceCount = 0;
          ++DormantCount;
        }
      Unlink(s);
      --DormantCount;
      delete s;
    }
    s = older;
  }
}

bool TZEVRAObjectStructureIDManager::CheckLimit() {
  if (Counter < Limit) return true;
  FlushAll();
  return false;
}

void TZEVRAObjectStructureIDManager::FlushAll() {
  // The IDs start again from 1, so every inline cache forgets them.
  if (Instance)
    for (TZEVRACode* code = Instance->FirstCode; code; code = code->Next) code->ResetPolymorphicInlineCaches();
  if (Instance) ZEVRAForgetReferenceStructures(*Instance);
  if (Instance && Instance->GarbageCollector)
    Instance->GarbageCollector->ForEachObject([](TZEVRAGarbageCollectorObject* o) {
      if (auto* obj = dynamic_cast<TZEVRAObject*>(o)) {
        obj->Structure = nullptr;
        obj->StructureID = 0;
      }
    });
  while (First) {
    TZEVRAObjectStructure* s = First;
    First = s->ListNext;
    delete s;
  }
  Last = nullptr;
  roots_ = {};
  std::fill(buckets_.begin(), buckets_.end(), Bucket{});  // (empty until first use)
  StructureCount = 0;
  DormantCount = 0;
  Counter = 0;
}

// ---- enumerator ----

TZEVRAObjectPropertyEnumerator::TZEVRAObjectPropertyEnumerator(TZEVRAObject* object, bool ownOnly,
                                                               bool includeNonEnumerable)
    : Object(object), OwnOnly(ownOnly), IncludeNonEnumerable(includeNonEnumerable) {}

TZEVRAObjectPropertyEnumerator::~TZEVRAObjectPropertyEnumerator() {
  while (!levels_.empty()) Drop(levels_.size() - 1);
}

void TZEVRAObjectPropertyEnumerator::Drop(std::size_t level) {
  TZEVRAEnumeratorLevel* l = levels_[level].get();
  if (l->Object) l->Object->Properties.UnregisterEnumerator(l);
  levels_.erase(levels_.begin() + static_cast<std::ptrdiff_t>(level));
}

void TZEVRAObjectPropertyEnumerator::Reset() {
  while (!levels_.empty()) Drop(levels_.size() - 1);
  auto* str = dynamic_cast<TZEVRAObjectString*>(Object);
  stringIndexCount_ = str ? str->Value.size() : 0;
  nextStringIndex_ = 0;
  for (TZEVRAObject* o = Object; o; o = o->Prototype) {
    auto level = std::make_unique<TZEVRAEnumeratorLevel>();
    level->Object = o;
    auto* array = dynamic_cast<TZEVRAObjectArray*>(o);
    level->DenseNext = array ? array->NextDenseIndex(0) : -1;
    if (level->DenseNext < 0) StepLevel(o, level.get(), nullptr, o->Properties.FirstRecord());
    o->Properties.RegisterEnumerator(level.get());
    levels_.push_back(std::move(level));
    if (OwnOnly) break;
  }
}

bool TZEVRAObjectPropertyEnumerator::GetNext(TZEVRAString& key) {
  const auto visible = [&](const TZEVRAObjectProperty* p) {
    return IncludeNonEnumerable ||
           ((p->Presents & kZEVRAHasEnumerable) && (p->Attributes & kZEVRAEnumerable));
  };
  if (nextStringIndex_ < stringIndexCount_) {
    key = ArrayIndexToString(static_cast<std::uint32_t>(nextStringIndex_++));
    return true;
  }
  auto* str = dynamic_cast<TZEVRAObjectString*>(Object);
  TZEVRAValue scratch;
  // Whether the object has the key as an own stored property (a dense
  // element counts), and whether it is listed.
  const auto own = [&](TZEVRAObject* o, const TZEVRAString& k, bool& listed) {
    if (auto* array = dynamic_cast<TZEVRAObjectArray*>(o); array && array->HasDenseElement(k)) {
      listed = true;
      return true;
    }
    if (o->OwnLength && k == u"length") {
      listed = IncludeNonEnumerable;
      return true;
    }
    TZEVRAObjectProperty* q = o->Properties.GetProperty(k);
    if (q) listed = visible(q);
    return q != nullptr;
  };
  TZEVRAString denseKey;
  // Keys passed over (shadowed, not enumerable, or a level ended) are work:
  // one call may walk millions of records before it finds a key to give.
  // They are counted where they are passed over, as TZEVRAWorkSteps counts,
  // so that a key given at once costs nothing more; each key given goes
  // back to the caller's loop, which polls on its own.
  std::uint32_t passed = 0;
  const auto pass = [&] {
    if (++passed == TZEVRAWorkSteps::kBatch) [[unlikely]] {
      passed = 0;
      Object->Instance->Heap.PollWork(TZEVRAWorkSteps::kBatch);
    }
  };
  while (!levels_.empty()) {
    const std::size_t d = levels_.size() - 1;
    TZEVRAEnumeratorLevel* level = levels_[d].get();
    const TZEVRAString* k;
    if (level->Object && level->DenseNext >= 0) {
      // The next element of the dense store (enumerable data), then the
      // position after it.
      auto* array = static_cast<TZEVRAObjectArray*>(level->Object);
      const auto index = static_cast<std::uint32_t>(level->DenseNext);
      level->DenseNext = array->NextDenseIndex(static_cast<std::int64_t>(index) + 1);
      if (level->DenseNext < 0) array->StepEnumerator(level, nullptr, array->Properties.FirstRecord());
      denseKey = array->Instance && array->Instance->KeyIDManager && index < TZEVRAKeyIDManager::kIndexKeyCount
                     ? array->Instance->KeyIDManager->IndexKey(index)
                     : TZEVRAString(ArrayIndexToString(index));
      k = &denseKey;
      if (level->SeenKeys.count(*k)) {
        pass();
        continue;
      }
    } else if (level->AtLength && level->Object) {
      // An array's "length" (not enumerable), then the properties after it.
      level->AtLength = false;
      level->Current = static_cast<TZEVRAObjectArray*>(level->Object)->FirstListedAfterLength();
      if (!IncludeNonEnumerable) continue;
      denseKey = u"length";
      k = &denseKey;
      if (level->SeenKeys.count(*k)) {
        pass();
        continue;
      }
    } else {
      TZEVRAObjectProperty* p = level->Object ? level->Current : nullptr;
      if (!p) {
        pass();
        Drop(d);
        continue;
      }
      level->Object->Properties.Advance(*level);
      if (level->SeenKeys.count(p->Key) || !visible(p)) {
        pass();
        continue;
      }
      k = &p->Key;
    }
    // An inherited key that names one of the string's indices was listed.
    if (d > 0 && str && stringIndexCount_ > 0 && TZEVRAObjectString::CharacterAt(str->Value, *k, scratch, *str->Instance)) {
      pass();
      continue;
    }
    // Pass the key up through the nearer objects: a shadowing own property
    // decides (once) whether it is listed.
    bool listed = true;
    for (std::size_t i = d; i-- > 0;) {
      TZEVRAEnumeratorLevel* near = levels_[i].get();
      if (!near->Object) continue;
      bool nearListed = false;
      if (!own(near->Object, *k, nearListed)) continue;
      if (!near->SeenKeys.insert(*k).second || !nearListed) {
        listed = false;
        break;
      }
    }
    if (listed) {
      key = *k;
      return true;
    }
    pass();
  }
  key = TZEVRAString();
  return false;
}

}  // namespace gd::script
