/*
 * Keeps the variable bindings of a scope and resolves names or numeric slots to values, either in
 * a record's own items or through the properties of a bound object. In the declarative record an
 * item can be reached through the linked list, through a hash table once there are enough items,
 * and through two parallel index arrays, so adding and removing must keep these in step. Items
 * keep their address for life, because the index array Values holds pointers straight into them.
 * Lexical environments chain records outward, and the Mark methods gray what a record or
 * environment refers to so that the collector keeps it.
 */
#include "script/core/ZEVRAEnvironment.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

namespace {

// Builds error texts: the head "CreateMutableBinding for ", the name x and the tail " failed" give
// CreateMutableBinding for "x" failed. The name goes in unescaped.
std::u16string Quoted(std::u16string_view head, std::u16string_view name, std::u16string_view tail) {
  std::u16string s(head);
  s += u'"';
  s += name;
  s += u'"';
  s += tail;
  return s;
}

// Widening char by char is enough because std::to_string yields only ASCII digits and a minus
// sign, so -1 becomes "-1".
std::u16string Decimal(std::int32_t i) {
  const std::string d = std::to_string(i);
  return std::u16string(d.begin(), d.end());
}

// The value every cleared index slot points at; stores skip it, so only
// handing it out resets it.
thread_local TZEVRAValue sharedUndefined;
// Earlier callers hold the same address, so the reset shows through every slot that already points
// here. The object is per thread, and StoreIndexValue recognises a cleared slot by comparing
// addresses, which works on the thread that filled the slot.
TZEVRAValue& SharedUndefined() {
  sharedUndefined = TZEVRAValue{};
  return sharedUndefined;
}

}  // namespace

// ---- base record ----

TZEVRAEnvironmentRecord::TZEVRAEnvironmentRecord(TZEVRA* instance)
    : TZEVRAGarbageCollectorObject(instance), IsStrict(instance && instance->IsStrict) {}

// Null for a record without an instance; the marking code here tests for that before graying.
TZEVRAGarbageCollector* TZEVRAEnvironmentRecord::gc() const {
  return Instance ? Instance->GarbageCollector.get() : nullptr;
}

// The base versions of the binding operations raise an internal error, each with its own code, so
// a call that reaches a record kind without its own implementation can be told apart by that code.
bool TZEVRAEnvironmentRecord::HasBindingEx(std::u16string_view, TZEVRAObjectPropertyDescriptor&, std::uint32_t) {
  RaiseInternalError(u"201003160116-0000");
}
// For callers that need only the answer: the descriptor that HasBindingEx may fill is thrown away.
bool TZEVRAEnvironmentRecord::HasBinding(std::u16string_view name, std::uint32_t hash) {
  TZEVRAObjectPropertyDescriptor scratch;
  return HasBindingEx(name, scratch, hash);
}
bool TZEVRAEnvironmentRecord::CreateMutableBinding(std::u16string_view, bool, std::uint32_t) {
  RaiseInternalError(u"201003160116-0001");
}
bool TZEVRAEnvironmentRecord::SetMutableBindingEx(std::u16string_view, const TZEVRAValue&, bool, std::uint32_t) {
  RaiseInternalError(u"201003160116-0002");
}
void TZEVRAEnvironmentRecord::GetBindingValueEx(std::u16string_view, bool, TZEVRAValue&, std::uint32_t) {
  RaiseInternalError(u"201003160116-0003");
}
bool TZEVRAEnvironmentRecord::DeleteBindingEx(std::u16string_view, std::uint32_t) {
  RaiseInternalError(u"201003160116-0004");
}
void TZEVRAEnvironmentRecord::RefreshImplicitThisValue() { RaiseInternalError(u"201003160116-0005"); }
bool TZEVRAEnvironmentRecord::CreateImmutableBinding(std::u16string_view, std::uint32_t) {
  RaiseInternalError(u"201003160116-0006");
}
bool TZEVRAEnvironmentRecord::InitializeImmutableBinding(std::u16string_view, const TZEVRAValue&, std::uint32_t) {
  RaiseInternalError(u"201003160116-0007");
}
bool TZEVRAEnvironmentRecord::SetBindingIndex(std::u16string_view, std::int32_t, std::uint32_t) {
  RaiseInternalError(u"201003160116-0008");
}
bool TZEVRAEnvironmentRecord::SetIndexValue(std::int32_t, std::int32_t, const TZEVRAValue&, bool) {
  RaiseInternalError(u"201003160116-0009");
}
void TZEVRAEnvironmentRecord::GetIndexValue(std::int32_t, std::int32_t, bool, TZEVRAValue&) {
  RaiseInternalError(u"201003160116-0010");
}
bool TZEVRAEnvironmentRecord::DeleteIndex(std::int32_t, std::int32_t) { RaiseInternalError(u"201003160116-0011"); }

// The array index variants fall back to the name path by turning the index into its string, so
// index 7 addresses the binding named "7".
bool TZEVRAEnvironmentRecord::SetMutableBindingArrayIndex(std::uint32_t index, const TZEVRAValue& value, bool strict) {
  return SetMutableBinding(ArrayIndexToString(index), value, strict);
}
void TZEVRAEnvironmentRecord::GetBindingValueArrayIndex(std::uint32_t index, bool strict, TZEVRAValue& value) {
  GetBindingValue(ArrayIndexToString(index), strict, value);
}
bool TZEVRAEnvironmentRecord::DeleteBindingArrayIndex(std::uint32_t index) {
  return DeleteBinding(ArrayIndexToString(index));
}

// ---- declarative record ----

TZEVRADeclarativeEnvironmentRecord::TZEVRADeclarativeEnvironmentRecord(TZEVRA* instance)
    : TZEVRAEnvironmentRecord(instance) {}

TZEVRADeclarativeEnvironmentRecord::~TZEVRADeclarativeEnvironmentRecord() { FreeAll(); }

// Leaves an empty record that can be filled again. The destructor may run it after Finalize has:
// the second pass finds First null and frees nothing.
void TZEVRADeclarativeEnvironmentRecord::FreeAll() {
  // AppendKnown's items come first in the list (it fills an empty record)
  // and are never removed on their own (they are undeletable): the first
  // of them starts their block.
  char* block = nullptr;
  for (Item* i = First; i;) {
    // Next is read first because the item is gone after either branch.
    Item* next = i->Next;
    if (i->InBlock) {
      // The first item sits directly behind the header, so stepping back by the header's size
      // gives the start of the allocation.
      if (!block) block = reinterpret_cast<char*>(i) - kBlockHeader;
      // Only the destructor runs here; the memory belongs to the block and is released in one
      // piece after the loop.
      i->~Item();
    } else {
      delete i;
    }
    i = next;
  }
  // The header starts with the number of items the block was allocated for. A count of 3 releases
  // the header plus three items' worth of bytes.
  if (block) ZEVRAPoolFree(block, kBlockHeader + *reinterpret_cast<std::size_t*>(block) * sizeof(Item));
  First = Last = LastFound = nullptr;
  table_.clear();
  ItemCount = 0;
  // Both index arrays point into the items just freed, so they must be emptied together with the
  // list.
  IndexItems.clear();
  Values.clear();
  Changed = Indexed = false;
}

bool TZEVRADeclarativeEnvironmentRecord::Finalize() {
  FreeAll();
  return true;  // the bindings' values own no collected object
}

// Walks the list rather than the index arrays, so bindings without an index are grayed too.
void TZEVRADeclarativeEnvironmentRecord::Mark() {
  if (TZEVRAGarbageCollector* g = gc())
    for (Item* i = First; i; i = i->Next) g->GrayValue(i->Value);
}

// Looks at the last hit first, then scans the list while there is no table, and otherwise probes
// the table. The hash is computed here from the name; the hash arguments of this record's methods
// are not used for the search. Every hit becomes LastFound, so a check followed by a read of the
// same name costs one comparison.
TZEVRADeclarativeEnvironmentRecord::Item* TZEVRADeclarativeEnvironmentRecord::Find(std::u16string_view name) {
  if (LastFound && LastFound->Name == name) return LastFound;
  if (table_.empty()) {
    // The tag is a cheap first filter; equal tags do not settle the match, so the names are still
    // compared.
    const std::uint64_t tag = NameTagOf(name);
    for (Item* i = First; i; i = i->Next)
      if (i->NameTag == tag && i->Name == name) return LastFound = i;
    return nullptr;
  }
  const std::uint32_t hash = HashString(name);
  const std::size_t mask = table_.size() - 1;
  // Linear probing: with 64 slots the mask is 63, and slot 63 is followed by slot 0. The loop ends
  // at an empty slot, so the table must never be full.
  for (std::size_t at = hash & mask; Item* i = table_[at]; at = (at + 1) & mask)
    if (i->Hash == hash && i->Name == name) return LastFound = i;
  return nullptr;
}

// Expects a free slot and an item that is not in the table yet; neither is checked.
void TZEVRADeclarativeEnvironmentRecord::TableInsert(Item* item) {
  const std::size_t mask = table_.size() - 1;
  std::size_t at = item->Hash & mask;
  while (table_[at]) at = (at + 1) & mask;
  table_[at] = item;
}

// The size must be a power of two, since the probing code masks the hash instead of dividing.
// Slots are filled afresh from the list, so the new item must be linked before this runs.
void TZEVRADeclarativeEnvironmentRecord::TableRebuild(std::size_t size) {
  table_.assign(size, nullptr);
  for (Item* i = First; i; i = i->Next) TableInsert(i);
}

// The item must be in the table, because the search for its slot has no other end.
void TZEVRADeclarativeEnvironmentRecord::TableErase(Item* item) {
  // Backward-shift deletion: the entries after the hole that probed past it
  // move up, so lookups need no tombstones.
  const std::size_t mask = table_.size() - 1;
  std::size_t hole = item->Hash & mask;
  while (table_[hole] != item) hole = (hole + 1) & mask;
  // Goes on to the end of the run of occupied slots. With the hole at 10, an entry at 12 whose
  // home is 11 stays, while one whose home is 10 moves into the hole. Across the wrap, with the
  // hole at 63, an entry at 1 with home 0 stays and one with home 63 moves.
  for (std::size_t at = (hole + 1) & mask; Item* i = table_[at]; at = (at + 1) & mask) {
    const std::size_t home = i->Hash & mask;
    // i stays when its home lies cyclically in (hole, at].
    if (hole < at ? (home > hole && home <= at) : (home > hole || home <= at)) continue;
    table_[hole] = i;
    // The moved entry leaves a new hole behind, and later entries are judged against that one.
    hole = at;
  }
  table_[hole] = nullptr;
}

// Prefers the string and hash kept by the key-ID table when the name is interned there. Either way
// the hash must equal HashString(name), since Find compares against that. Duplicates are not
// checked; callers use Find first.
TZEVRADeclarativeEnvironmentRecord::Item* TZEVRADeclarativeEnvironmentRecord::Add(std::u16string_view name) {
  TZEVRAKeyIDManager* ids = Instance ? Instance->KeyIDManager.get() : nullptr;
  const std::int32_t id = ids ? ids->Get(name) : -1;
  // (The key ID keeps the hash of its interning.)
  if (id >= 0) return Append(ids->KeyOf(id), NameTagOf(name), ids->HashOf(id));
  return Append(TZEVRAString(name), NameTagOf(name), HashString(name));
}

// Makes an individually allocated item, which is later released with delete, unlike the items of
// the block. Mutability and the other flags are left to the caller.
TZEVRADeclarativeEnvironmentRecord::Item* TZEVRADeclarativeEnvironmentRecord::Append(const TZEVRAString& name,
                                                                                    std::uint64_t tag,
                                                                                    std::uint32_t hash) {
  auto* i = new Item;
  i->Name = name;
  i->NameTag = tag;
  i->Hash = hash;
  Link(i);
  return i;
}

// Appends to the list and, past kLinearItems, enters the item in the table. Once a table exists it
// stays in use until FreeAll, even if the count falls again.
void TZEVRADeclarativeEnvironmentRecord::Link(Item* i) {
  i->Previous = Last;
  if (Last) Last->Next = i; else First = i;
  Last = i;
  ++ItemCount;
  if (!table_.empty() || ItemCount > kLinearItems) {
    // Growing at half full keeps probe runs short and leaves empty slots to end them. With 64
    // slots, the 33rd item gives 66 > 64 and the table is rebuilt with 128. The rebuild already
    // inserts the new item, hence the else.
    if (ItemCount * 2 > table_.size()) TableRebuild(std::max<std::size_t>(64, table_.size() * 2));
    else TableInsert(i);
  }
  LastFound = i;
  Changed = true;
}

// Detaches an item from its slot. Values gets the shared undefined instead of null, so the slot
// can still be read through its pointer, and the two arrays are bounds-checked separately because
// their lengths can differ.
void TZEVRADeclarativeEnvironmentRecord::ClearIndexSlot(Item* item) {
  if (item->Index < 0) return;
  const auto i = static_cast<std::size_t>(item->Index);
  if (i < IndexItems.size()) IndexItems[i] = nullptr;
  if (i < Values.size()) Values[i] = &SharedUndefined();
  item->Index = -1;
}

// Takes the item out of every structure that points at it before deleting it. It must have been
// allocated on its own, not in the block.
void TZEVRADeclarativeEnvironmentRecord::RemoveItem(Item* item) {
  Changed = true;
  // A neighbour takes over as the last hit, or null when this was the only item; otherwise Find
  // would read a deleted item.
  if (LastFound == item) LastFound = item->Next ? item->Next : item->Previous;
  if (item->Previous) item->Previous->Next = item->Next; else First = item->Next;
  if (item->Next) item->Next->Previous = item->Previous; else Last = item->Previous;
  // Erasing needs the item's hash and address, so it has to come before the delete.
  if (!table_.empty()) TableErase(item);
  ClearIndexSlot(item);
  --ItemCount;
  delete item;
}

bool TZEVRADeclarativeEnvironmentRecord::HasBindingEx(std::u16string_view name, TZEVRAObjectPropertyDescriptor&,
                                                      std::uint32_t) {
  return Find(name) != nullptr;
}

bool TZEVRADeclarativeEnvironmentRecord::CreateMutableBinding(std::u16string_view name, bool deletable, std::uint32_t) {
  // Raising leaves the method, so a duplicate name never reaches Add.
  if (Find(name)) RaiseTypeError(Quoted(u"CreateMutableBinding for ", name, u" failed"));
  Item* i = Add(name);
  i->Mutable = true;
  i->Deletable = deletable;
  return true;
}

bool TZEVRADeclarativeEnvironmentRecord::SetMutableBindingEx(std::u16string_view name, const TZEVRAValue& value,
                                                             bool strict, std::uint32_t) {
  Item* i = Find(name);
  if (i && i->Mutable) {
    StoreValue(gc(), i->Value, value);
    i->Initialized = true;
    return true;
  }
  // An immutable binding swallows the write in non-strict code and reports success. In strict code
  // it raises, and a missing name raises in both modes.
  if (i && !strict) return true;
  RaiseTypeError(Quoted(u"SetMutableBinding for ", name, u" failed"));
}

void TZEVRADeclarativeEnvironmentRecord::GetBindingValueEx(std::u16string_view name, bool strict, TZEVRAValue& value,
                                                           std::uint32_t) {
  Item* i = Find(name);
  if (!i) RaiseTypeError(Quoted(u"GetBindingValue for ", name, u" failed"));
  // A mutable binding can be read at once. An immutable one that has no value yet raises in strict
  // code and reads as undefined otherwise.
  if (i->Mutable || i->Initialized) ValueCopy(value, i->Value);
  else if (strict) RaiseReferenceError(Quoted(u"Uninitialized immutable binding ", name, u""));
  else value = TZEVRAValue{};
}

bool TZEVRADeclarativeEnvironmentRecord::DeleteBindingEx(std::u16string_view name, std::uint32_t) {
  Item* i = Find(name);
  // Deleting a name that is not bound counts as success; false is kept for a binding that exists
  // but must stay.
  if (!i) return true;
  if (!(i->Mutable && i->Deletable)) return false;
  RemoveItem(i);
  return true;
}

void TZEVRADeclarativeEnvironmentRecord::RefreshImplicitThisValue() { ImplicitThisValue = TZEVRAValue{}; }

// First of two steps: the binding has no usable value until InitializeImmutableBinding gives it
// one.
bool TZEVRADeclarativeEnvironmentRecord::CreateImmutableBinding(std::u16string_view name, std::uint32_t) {
  if (Find(name)) RaiseTypeError(Quoted(u"CreateImmutableBinding for ", name, u" failed"));
  Add(name);
  return true;
}

bool TZEVRADeclarativeEnvironmentRecord::InitializeImmutableBinding(std::u16string_view name, const TZEVRAValue& value,
                                                                    std::uint32_t) {
  Item* i = Find(name);
  // Initialising works exactly once, and only on an immutable binding; a missing name, a mutable
  // binding or a second call raises.
  if (!i || i->Mutable || i->Initialized) RaiseTypeError(Quoted(u"InitializeImmutableBinding for ", name, u" failed"));
  StoreValue(gc(), i->Value, value);
  i->Initialized = true;
  return true;
}

// Ties an existing name to a numeric slot, so that later access needs no search. Returns false for
// an unknown name or a negative index.
bool TZEVRADeclarativeEnvironmentRecord::SetBindingIndex(std::u16string_view name, std::int32_t index, std::uint32_t hash) {
  Item* i = Find(name);
  if (!i || index < 0) return false;
  i->Index = index;
  const auto n = static_cast<std::size_t>(index);
  if (IndexItems.size() <= n) IndexItems.resize(n + 1, nullptr);
  IndexItems[n] = i;
  i->IndexKeyID = Instance && Instance->KeyIDManager ? Instance->KeyIDManager->Get(i->Name, hash) : -1;
  // Values grows with 256 slots of slack, so index 0 makes it 256 long while IndexItems becomes 1
  // long. The extra slots point at the shared undefined, and stores to them are ignored.
  if (Values.size() <= n) Values.resize(n + 256, &SharedUndefined());
  Values[n] = &i->Value;
  return true;
}

bool TZEVRADeclarativeEnvironmentRecord::SetIndexValue(std::int32_t index, std::int32_t, const TZEVRAValue& value,
                                                       bool) {
  Item* i = index >= 0 && static_cast<std::size_t>(index) < IndexItems.size() ? IndexItems[static_cast<std::size_t>(index)]
                                                                               : nullptr;
  // An index out of range, an empty slot and an immutable binding all raise here, whatever the
  // strictness.
  if (!i || !i->Mutable) RaiseTypeError(u"SetIndexValue for \"" + Decimal(index) + u"\" failed");
  StoreValue(gc(), i->Value, value);
  i->Initialized = true;
  return true;
}

// The quick store goes through Values without looking at the item. Mutability is therefore not
// checked and Initialized stays as it was, which is harmless for mutable bindings because their
// reads do not ask for it. A slot that is out of range or cleared drops the value silently.
void TZEVRADeclarativeEnvironmentRecord::StoreIndexValue(std::int32_t index, const TZEVRAValue& value) {
  if (index < 0 || static_cast<std::size_t>(index) >= Values.size()) return;
  TZEVRAValue* slot = Values[static_cast<std::size_t>(index)];
  if (slot == &sharedUndefined) return;
  // Undefined, null, a boolean or a number: kind and payload, and nothing
  // for the collector's barrier (StoreValue's outcome, without the call).
  if (value.ValueType <= vkNumber) {
    // The rest of the slot is not written, so text from an earlier string value can remain.
    // ResetBindings therefore tests the strings themselves and not the kind.
    slot->ValueType = value.ValueType;
    std::memcpy(&slot->Num, &value.Num, sizeof slot->Num);
    return;
  }
  StoreValue(gc(), *slot, value);
}

void TZEVRADeclarativeEnvironmentRecord::SetLocalIndex(std::u16string_view name, std::int32_t index) {
  if (Item* i = Find(name)) SetLocalIndex(i, index);
}

// Does the work of SetBindingIndex for an item already at hand, but looks up no key ID and sets
// Indexed.
void TZEVRADeclarativeEnvironmentRecord::SetLocalIndex(Item* i, std::int32_t index) {
  if (index < 0) return;
  i->Index = index;
  const auto n = static_cast<std::size_t>(index);
  // A function's locals are numbered 0, 1, 2, …: room for a few at once
  // instead of a reallocation per local.
  if (IndexItems.size() <= n) {
    // Index 0 reserves 8 entries and index 8 reserves 18, while the size itself grows only to the
    // index plus one.
    if (IndexItems.capacity() <= n) IndexItems.reserve(std::max<std::size_t>(8, 2 * (n + 1)));
    IndexItems.resize(n + 1, nullptr);
  }
  if (Values.size() <= n) {
    if (Values.capacity() <= n) Values.reserve(std::max<std::size_t>(8, 2 * (n + 1)));
    Values.resize(n + 1, &SharedUndefined());
  }
  IndexItems[n] = i;
  Values[n] = &i->Value;
  Indexed = true;
}

void TZEVRADeclarativeEnvironmentRecord::GetIndexValue(std::int32_t index, std::int32_t, bool strict,
                                                       TZEVRAValue& value) {
  Item* i = index >= 0 && static_cast<std::size_t>(index) < IndexItems.size() ? IndexItems[static_cast<std::size_t>(index)]
                                                                               : nullptr;
  // Unlike an uninitialised binding, an empty slot raises in non-strict code too.
  if (!i) RaiseTypeError(u"GetIndexValue for \"" + Decimal(index) + u"\" failed");
  if (i->Mutable || i->Initialized) ValueCopy(value, i->Value);
  else if (strict) RaiseReferenceError(Quoted(u"Uninitialized immutable binding ", i->Name, u""));
  else value = TZEVRAValue{};
}

bool TZEVRADeclarativeEnvironmentRecord::DeleteIndex(std::int32_t index, std::int32_t) {
  Item* i = index >= 0 && static_cast<std::size_t>(index) < IndexItems.size() ? IndexItems[static_cast<std::size_t>(index)]
                                                                               : nullptr;
  // An index without a binding counts as deleted, as a missing name does in DeleteBindingEx.
  if (!i) return true;
  if (!(i->Mutable && i->Deletable)) return false;
  RemoveItem(i);
  return true;
}

// Returns the values to their starting state while items, table and indices stay, so a record can
// be used again without being rebuilt.
void TZEVRADeclarativeEnvironmentRecord::ResetBindings() {
  for (Item* i = First; i; i = i->Next) {
    // A value without strings only changes its kind.
    if (i->Value.Str.empty() && i->Value.Base.Str.empty()) i->Value.ValueType = vkUndefined;
    else i->Value = TZEVRAValue{};
    // Mutable bindings count as initialised with undefined; immutable ones go back to
    // uninitialised and can be given a value once more.
    i->Initialized = i->Mutable;
  }
  // Adding or removing an item sets this, so from here on it tells whether the set of bindings has
  // changed since the reset.
  Changed = false;
}

// ---- object record ----

TZEVRAObjectEnvironmentRecord::TZEVRAObjectEnvironmentRecord(TZEVRA* instance) : TZEVRAEnvironmentRecord(instance) {
  IsObjectRecord = true;
}

// Goes through StoreObject with the collector instead of a plain assignment, so the collector
// learns of the new reference.
void TZEVRAObjectEnvironmentRecord::SetBindingObject(TZEVRAObject* obj) { StoreObject(gc(), BindingObject, obj); }

bool TZEVRAObjectEnvironmentRecord::Finalize() {
  // The record does not own the object, so the reference is dropped and nothing is freed.
  BindingObject = nullptr;
  return true;
}

void TZEVRAObjectEnvironmentRecord::Mark() {
  if (TZEVRAGarbageCollector* g = gc()) g->GrayIt(BindingObject);
}

bool TZEVRAObjectEnvironmentRecord::HasBindingEx(std::u16string_view name, TZEVRAObjectPropertyDescriptor& scratch,
                                                 std::uint32_t hash) {
  // A hash of 0 means the caller has none, and it is computed here.
  return BindingObject->DoHasProperty(name, scratch, hash ? hash : HashString(name));
}

bool TZEVRAObjectEnvironmentRecord::CreateMutableBinding(std::u16string_view name, bool deletable, std::uint32_t hash) {
  if (BindingObject->HasProperty(name, hash)) RaiseTypeError(Quoted(u"CreateMutableBinding for ", name, u" failed"));
  TZEVRAObjectPropertyDescriptor desc;
  // 7 and 3 differ only in the bit of value 4, which is thus the one that carries deletability.
  MakeDataDescriptor(desc, UndefinedValue, deletable ? 7 : 3);
  return BindingObject->DefineOwnProperty(name, desc, true, hash);
}

bool TZEVRAObjectEnvironmentRecord::SetMutableBindingEx(std::u16string_view name, const TZEVRAValue& value, bool strict,
                                                        std::uint32_t hash) {
  BindingObject->Put(name, value, strict, hash);
  return true;
}

void TZEVRAObjectEnvironmentRecord::GetBindingValueEx(std::u16string_view name, bool strict, TZEVRAValue& value,
                                                      std::uint32_t hash) {
  // The binding object is also passed as the base of the read. When the property is missing,
  // strict code gets a TypeError and other code gets undefined.
  if (!BindingObject->Get(name, value, BindingObject, hash)) {
    if (strict) RaiseTypeError(Quoted(u"GetBindingValue for ", name, u" failed"));
    value = TZEVRAValue{};
  }
}

bool TZEVRAObjectEnvironmentRecord::DeleteBindingEx(std::u16string_view name, std::uint32_t hash) {
  return BindingObject->Delete(name, false, hash);
}

// Supplies the object as this only when ProvideThis is set; in other cases this is undefined. The
// plain assignment adds no object that Mark would miss, since Mark grays BindingObject itself.
void TZEVRAObjectEnvironmentRecord::RefreshImplicitThisValue() {
  if (ProvideThis && BindingObject) {
    ImplicitThisValue.ValueType = vkObject;
    ImplicitThisValue.Obj = BindingObject;
  } else {
    ImplicitThisValue = TZEVRAValue{};
  }
}

bool TZEVRAObjectEnvironmentRecord::SetIndexValue(std::int32_t index, std::int32_t keyID, const TZEVRAValue& value,
                                                  bool strict) {
  // Both the index and the key ID are handed on; the object decides how to use them, and no slot
  // array is kept in this record.
  BindingObject->PutIndex(index, keyID, value, strict);
  return true;
}

void TZEVRAObjectEnvironmentRecord::GetIndexValue(std::int32_t index, std::int32_t keyID, bool strict,
                                                  TZEVRAValue& value) {
  if (!BindingObject->GetIndex(index, keyID, value, BindingObject)) {
    if (strict) RaiseTypeError(u"GetIndexValue failed");
    value = TZEVRAValue{};
  }
}

bool TZEVRAObjectEnvironmentRecord::DeleteIndex(std::int32_t index, std::int32_t keyID) {
  return BindingObject->DeleteIndex(index, keyID, false);
}

// Finds the this value for a call through a reference: an environment record supplies its implicit
// this, a null record gives undefined, and another kind of base is itself turned into the value.
void ReferenceBaseThisValue(const TZEVRAReferenceBaseValue& base, TZEVRAValue& thisValue) {
  if (base.ValueType == rbkEnvironmentRecord) {
    if (!base.EnvRec) {
      thisValue = TZEVRAValue{};
      return;
    }
    // The stored value is brought up to date just before the copy, because the binding object or
    // ProvideThis may have changed since the last call.
    base.EnvRec->RefreshImplicitThisValue();
    ValueCopy(thisValue, base.EnvRec->ImplicitThisValue);
    return;
  }
  ReferenceBaseToValue(base, thisValue);
}

// ---- lexical environment ----

bool TZEVRALexicalEnvironment::Finalize() {
  // Only the links are cut; the outer environment and the record are collected objects of their
  // own and may still be in use elsewhere.
  Outer = nullptr;
  EnvironmentRecord = nullptr;
  return true;
}

void TZEVRALexicalEnvironment::Mark() {
  if (Instance && Instance->GarbageCollector) {
    // Graying Outer keeps the whole chain alive: each environment grays the next one when its own
    // turn comes.
    Instance->GarbageCollector->GrayIt(Outer);
    Instance->GarbageCollector->GrayIt(EnvironmentRecord);
  }
}

// Tolerates an environment without an instance by passing a null collector to StoreObject, as
// SetRecord does.
void TZEVRALexicalEnvironment::SetOuter(TZEVRALexicalEnvironment* outer) {
  StoreObject(Instance ? Instance->GarbageCollector.get() : nullptr, Outer, outer);
}

void TZEVRALexicalEnvironment::SetRecord(TZEVRAEnvironmentRecord* record) {
  StoreObject(Instance ? Instance->GarbageCollector.get() : nullptr, EnvironmentRecord, record);
}

}  // namespace gd::script
