/*
 * Implements script objects: reading, writing, defining and deleting properties along a prototype
 * chain, plus function and wrapper objects that override parts of this. The front doors supply a
 * hash and scratch descriptors to the Do methods, which look at the object's own records and then
 * at its prototypes. Beside the records runs a shared structure whose ID stands for the layout; ID
 * 0 means invalid, and invalidity spreads to the objects that inherit from this one. Code that
 * appends takes the valid structure and the item count first, so that AfterAppend can step to the
 * next structure instead of rebuilding.
 */
#include "script/core/ZEVRAObject.h"

#include <string>
#include <vector>

#include "script/core/ZEVRAEnvironment.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

const TZEVRAObjectPropertyDescriptor EmptyPropertyDescriptor{};

// Presents 57 is 1 (value) + 8 (writable) + 48 (enumerable and configurable): every field of a
// data property counts as given, even where its attribute is off.
void MakeDataDescriptor(TZEVRAObjectPropertyDescriptor& desc, const TZEVRAValue& value, std::uint8_t attributes) {
  ValueCopy(desc.Value, value);
  desc.Getter = desc.Setter = nullptr;
  desc.Attributes = attributes;
  desc.Presents = 57;
}

// The mask 6 drops the writable bit, which an accessor does not have. A null getter or setter
// counts as not given: with a getter alone Presents is 48 + 2 = 50.
void MakeAccessorDescriptor(TZEVRAObjectPropertyDescriptor& desc, TZEVRAObject* getter, TZEVRAObject* setter,
                            std::uint8_t attributes) {
  desc.Value = TZEVRAValue{};
  desc.Getter = getter;
  desc.Setter = setter;
  desc.Attributes = attributes & 6;
  desc.Presents = static_cast<std::uint8_t>(48 + (getter ? 2 : 0) + (setter ? 4 : 0));
}

// Bits 2 and 4 belong to accessors, bits 1 and 8 to data properties; a descriptor with some of
// both describes neither kind. Enumerable and configurable fit either and are ignored here.
bool IsInconsistentPropertyDescriptor(const TZEVRAObjectPropertyDescriptor& desc) {
  return (desc.Presents & 6) != 0 && (desc.Presents & 9) != 0;
}

// Besides undefined and null, the kinds vkReference and vkLocal are refused, so a caller has to
// resolve those to a plain value first.
void CheckObjectCoercible(const TZEVRAValue& v) {
  if (v.ValueType == vkUndefined || v.ValueType == vkNull || v.ValueType == vkReference || v.ValueType == vkLocal)
    RaiseTypeError(u"CheckObjectCoercible failed");
}

bool IsCallable(const TZEVRAValue& v) { return v.ValueType == vkObject && v.Obj && v.Obj->HasCall(); }

namespace {

std::u16string Quote(std::u16string_view head, std::u16string_view key, std::u16string_view tail) {
  std::u16string s(head);
  s += u'"';
  s += key;
  s += u'"';
  s += tail;
  return s;
}

[[noreturn]] void RaiseDeleteFailed(std::u16string_view key) { RaiseTypeError(Quote(u"Delete for ", key, u" failed")); }
[[noreturn]] void RaiseDefineFailed(std::u16string_view key) {
  RaiseTypeError(Quote(u"DefineOwnProperty for ", key, u" failed"));
}

// For null only the kind is written and v.Obj keeps what it held, so readers must look at
// ValueType first.
void SetObjectOrNull(TZEVRAValue& v, TZEVRAObject* obj) {
  if (obj) {
    v.ValueType = vkObject;
    v.Obj = obj;
  } else {
    v.ValueType = vkNull;
  }
}

// Virtual operations reached through an overriding prototype nest natively;
// the gate keeps that bounded by the native stack.
void CheckNativeDepth() {
  // The address of a local stands in for the stack pointer. The comparison fits a stack that grows
  // towards lower addresses.
  char probe;
  if (reinterpret_cast<std::uintptr_t>(&probe) < StackGuardLimit()) RaiseRecursionLimitReached();
}

}  // namespace

// ---- life cycle ----

TZEVRAObject::TZEVRAObject(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAGarbageCollectorObject(instance), Properties(instance, false) {
  // Comes before TakeStructure below, because SetPrototype ends by invalidating the structure.
  if (prototype) SetPrototype(prototype);
  // Under a prototype whose structure is known the object starts with the
  // empty layout's structure, so that its additions can follow the
  // transitions of earlier objects instead of rebuilding.
  TZEVRAObjectStructureIDManager* mgr = instance ? instance->ObjectStructureIDManager.get() : nullptr;
  // 0xFFFFFFFF stands for "no prototype", which is a known state. It has to differ from 0, the
  // mark of a prototype whose structure is invalid and under which no root can be chosen yet.
  const std::uint32_t proto = prototype ? prototype->StructureID : 0xFFFFFFFFu;
  if (mgr && proto != 0 && instance->KeyIDsEnabled && mgr->Counter < mgr->Limit) TakeStructure(mgr->Root(proto));
  if (hasPrototypeProperty && prototype) {
    TZEVRAValue v;
    v.ValueType = vkObject;
    v.Obj = prototype;
    // The property names the same object as the internal prototype link. Attributes 0 make it
    // neither writable, enumerable nor configurable.
    OverwriteData(u"prototype", v, 0);
  }
}

TZEVRAObject::~TZEVRAObject() {
  // The container's destructor frees the records; without an owner it
  // leaves this object's structure alone (the users are told below).
  Properties.OwnerGone = true;
  // Takes this object out of its prototype's user list while both still exist; otherwise the list
  // would keep a pointer to freed memory.
  if (Prototype) Prototype->UnlinkUser(this);
  Prototype = nullptr;
  // Each turn unlinks the first user, so the loop ends when the list is empty. The user's
  // Prototype is cleared directly, since SetPrototype would unlink it a second time. Its structure
  // was built on this object's ID and is invalidated with the link.
  while (TZEVRAObject* u = Properties.FirstUser()) {
    UnlinkUser(u);
    u->Prototype = nullptr;
    u->InvalidateStructure();
  }
  // Gives back the reference taken by TakeStructure or RebuildStructure, provided the instance
  // still has its manager.
  if (Structure && Instance && Instance->ObjectStructureIDManager) Instance->ObjectStructureIDManager->Release(Structure);
  Structure = nullptr;
}

bool TZEVRAObject::Finalize() {
  // Nothing to drop ahead of the destructor: it frees the properties (whose
  // values own nothing collected) and keeps the prototype link consistent in
  // whatever order a sweep frees an object and its prototype (the first to
  // go unlinks the user, or clears the users' prototype). So the sweep may
  // free it at once.
  return true;
}

// Property values are stored through here so that the collector hears of an object the record now
// names. Calling SetValue directly would leave out the write barrier. It changes neither
// attributes nor structure.
void StoreValue(TZEVRAGarbageCollector* gc, TZEVRAObjectProperty& p, const TZEVRAValue& v) {
  p.SetValue(v);
  if (gc) gc->WriteBarrierValue(v);
}

void StoreAccessor(TZEVRAGarbageCollector* gc, TZEVRAObjectProperty& p, TZEVRAObject* getter, TZEVRAObject* setter) {
  p.SetAccessor(getter, setter);
  if (gc) {
    gc->WriteBarrier(getter);
    gc->WriteBarrier(setter);
  }
}

// A descriptor with neither data nor accessor bits is stored as data. The structure is not
// touched: the caller must compare the old attributes and Presents, and invalidate if they differ,
// before calling this, because they are overwritten here.
void StoreDescriptor(TZEVRAGarbageCollector* gc, TZEVRAObjectProperty& p, const TZEVRAObjectPropertyDescriptor& d) {
  if ((d.Presents & 9) || !(d.Presents & 6)) StoreValue(gc, p, d.Value);
  else StoreAccessor(gc, p, d.Getter, d.Setter);
  p.Attributes = d.Attributes;
  p.Presents = d.Presents;
}

namespace {
// A record names an object, an environment record or a getter and setter pair; the first that
// applies is grayed.
void MarkRecord(TZEVRAGarbageCollector* gc, const TZEVRAObjectProperty* p) {
  if (TZEVRAObject* o = p->ObjectValue()) gc->GrayIt(o);
  else if (TZEVRAEnvironmentRecord* r = p->RecordValue()) gc->GrayIt(r);
  else {
    gc->GrayIt(p->Getter());
    gc->GrayIt(p->Setter());
  }
}
}  // namespace

// Hands the collector what this object refers to: its prototype and whatever its records name. The
// structure is not among them, since its lifetime runs on the manager's reference counts.
void TZEVRAObject::Mark() {
  TZEVRAGarbageCollector* gc = Instance ? Instance->GarbageCollector.get() : nullptr;
  if (!gc) return;
  gc->GrayIt(Prototype);
  const TZEVRAObjectPropertyContainer& c = Properties;
  if (c.LiveItems == c.PropertyCount()) {
    // Every record is in the index table (every unsorted container, and a
    // sorted one whose keys all have IDs): their loads are issued together,
    // then the values and the objects they name are read, instead of one
    // cache miss after another down a list (which made marking most of a
    // large heap's cost). Both lines of a named object are fetched: the
    // last one grayed is marked next, and its prototype and index table are
    // in the second (full marking of Splay's scattered heap 7 % faster than
    // with the first line alone).
    TZEVRAObjectProperty* const* items = c.Items;
    const std::int32_t n = c.ItemCount;
    for (std::int32_t i = 0; i < n; ++i)
      if (const TZEVRAObjectProperty* p = items[i]) __builtin_prefetch(&p->Attributes);
    for (std::int32_t i = 0; i < n; ++i)
      if (const TZEVRAObjectProperty* p = items[i]; p && p->ObjectValue()) {
        __builtin_prefetch(p->ObjectValue());
        __builtin_prefetch(reinterpret_cast<const char*>(p->ObjectValue()) + 64);
      }
    for (std::int32_t i = 0; i < n; ++i)
      if (const TZEVRAObjectProperty* p = items[i]) MarkRecord(gc, p);
    return;
  }
  // Some live records are outside the index table here, so a walk over Items alone would miss them
  // and what they refer to.
  c.ForEachRecord([gc](const TZEVRAObjectProperty* p) { MarkRecord(gc, p); });
}

bool TZEVRAObject::IsJS() const { return Instance && (Instance->Compatibility & kZEVRACompatJS) != 0; }

// ---- prototype users (intrusive list) ----

void TZEVRAObject::LinkUser(TZEVRAObject* user) {
  // The new user goes to the head of the list, which takes constant time however many users there
  // are. It must not be in a list already, because its links are overwritten.
  user->userPrevious_ = nullptr;
  TZEVRAObject* first = Properties.FirstUser();
  user->userNext_ = first;
  if (first) first->userPrevious_ = user;
  Properties.SetFirstUser(user);
}

void TZEVRAObject::UnlinkUser(TZEVRAObject* user) {
  // The user must be in this object's list. One without a predecessor is taken for the head, so
  // calling this for an unlinked object would replace the head by null and lose the whole list.
  if (user->userPrevious_) user->userPrevious_->userNext_ = user->userNext_; else Properties.SetFirstUser(user->userNext_);
  if (user->userNext_) user->userNext_->userPrevious_ = user->userPrevious_;
  user->userPrevious_ = user->userNext_ = nullptr;
}

// Links this object under a new prototype, or under none for null. A cycle raises before anything
// has changed, so a failed call leaves the old chain intact. Extensible is not consulted.
void TZEVRAObject::SetPrototype(TZEVRAObject* prototype) {
  if (prototype) {
    // This object can only occur in the new chain when something inherits
    // from it (or it is the new prototype itself).
    if (prototype == this) RaiseTypeError(u"Recursive prototype chain not allowed");
    if (Properties.FirstUser())
      for (TZEVRAObject* o = prototype; o; o = o->Prototype)
        if (o == this) RaiseTypeError(u"Recursive prototype chain not allowed");
  }
  if (Prototype == prototype) {
    InvalidateStructure();
    return;
  }
  // Unlinking comes before the store, while Prototype still leads to the old list. The new
  // prototype gets this object as a user only after the link is stored, so list and link agree
  // again before the structure is invalidated.
  if (Prototype) Prototype->UnlinkUser(this);
  StoreObject(Instance ? Instance->GarbageCollector.get() : nullptr, Prototype, prototype);
  if (prototype) {
    prototype->OnPrototypeUse();
    prototype->LinkUser(this);
  }
  InvalidateStructure();
}

// Assignment to "__proto__": undefined and null clear the prototype, an object becomes it, and
// another value such as the number 5 is ignored or raises, depending on throwError. The chain is
// checked here as well because SetPrototype raises on a cycle regardless of throwError.
void TZEVRAObject::PutPrototype(const TZEVRAValue& v, bool throwError) {
  if (v.ValueType == vkUndefined || v.ValueType == vkNull) {
    SetPrototype(nullptr);
  } else if (v.ValueType == vkObject && v.Obj) {
    for (TZEVRAObject* o = v.Obj; o; o = o->Prototype)
      if (o == this) {
        if (throwError)
          RaiseTypeError(u"Put for \"__proto__\" failed, because the prototype chain would be recursive");
        return;
      }
    SetPrototype(v.Obj);
  } else if (throwError) {
    RaiseTypeError(u"Put for \"__proto__\" failed, because the prototype would be invalid");
  }
}

// ---- structures ----

void TZEVRAObject::InvalidateUsers() {
  // The users below this object form a tree (an object has one prototype):
  // it is walked down through the user lists and back up through the
  // prototype links, so that nothing is allocated. (A prototype with a
  // million users goes at teardown, maybe after memory ran out, and
  // InvalidateStructure runs in destructors.) A user whose structure is
  // already invalid has invalid users too: its subtree is skipped.
  auto valid = [](TZEVRAObject* u) {
    while (u && u->StructureID == 0) u = u->userNext_;
    return u;
  };
  // If this object has users A and B, and A has a user C, the order is A, C, then back up through
  // A to B. This object's own StructureID is not changed.
  TZEVRAObject* o = valid(Properties.FirstUser());
  while (o) {
    // Cleared before going down, so that valid() no longer picks this object on a later pass.
    o->StructureID = 0;
    if (TZEVRAObject* below = valid(o->Properties.FirstUser())) {
      o = below;
      continue;
    }
    // Next: the first valid sibling of o or of the nearest prototype
    // between o and this object that has one.
    for (;;) {
      if (TZEVRAObject* next = valid(o->userNext_)) {
        o = next;
        break;
      }
      // The climb passes through objects that are already cleared, because their later siblings
      // may still be valid. Reaching this object means the whole tree is done.
      o = o->Prototype;
      if (o == this) {
        o = nullptr;
        break;
      }
    }
  }
}

// Builds the structure from scratch out of the prototype's ID and the records. A prototype must
// have a valid ID by now, which UpdateStructure arranges. Without a manager, or with key IDs off,
// the object ends with ID 0 and no structure.
void TZEVRAObject::RebuildStructure() {
  TZEVRAObjectStructureIDManager* mgr = Instance ? Instance->ObjectStructureIDManager.get() : nullptr;
  TZEVRAObjectStructure* old = Structure;
  Structure = nullptr;
  StructureID = 0;
  if (!mgr) return;
  if (Instance->KeyIDsEnabled) {
    // This vector is shared by all objects of the manager, so nothing may start another rebuild
    // between filling it and GetStructure.
    std::vector<TZEVRAObjectStructureProperty>& entries = mgr->EntriesScratch;
    entries.clear();
    // An object with OwnLength keeps its length outside Properties, so the walk below would not
    // report it and the layout needs this entry added by hand.
    if (OwnLength) entries.push_back(ArrayLengthEntry(*Instance));
    Properties.ForEachRecord([&](const TZEVRAObjectProperty* p) {
      if (p->KeyID >= 0)
        entries.push_back({static_cast<std::uint32_t>(p->PropertyIndex), static_cast<std::uint32_t>(p->KeyID),
                           p->Attributes, p->Presents});
    });
    const std::uint32_t proto = Prototype ? Prototype->StructureID : 0xFFFFFFFFu;
    TZEVRAObjectStructure* s = mgr->GetStructure(proto, entries, old);
    // The new reference is taken before the old one is released at the end. GetStructure receives
    // old and may give the same structure back, which an earlier release could have freed.
    mgr->AddRef(s);
    Structure = s;
    StructureID = s->StructureID;
  }
  if (old) mgr->Release(old);
}

// The index 0xFFFFFFFF is above any non-negative record index, which keeps this entry apart from
// properties stored in the table.
TZEVRAObjectStructureProperty ArrayLengthEntry(const TZEVRA& e) {
  return {0xFFFFFFFFu, static_cast<std::uint32_t>(e.KeyIDManager ? e.KeyIDManager->LengthKeyID : -1), 0, 0};
}

// Makes the ID valid by rebuilding from the top down, since each structure includes its
// prototype's ID. With this object and its prototype P invalid and P's prototype valid, P is
// rebuilt first, then this object. When the direct prototype is valid or absent, one rebuild is
// enough and no chain is collected.
void TZEVRAObject::UpdateStructure() {
  if (StructureID != 0) return;
  if (!Prototype || Prototype->StructureID != 0) {
    RebuildStructure();
    return;
  }
  std::vector<TZEVRAObject*> chain;
  for (TZEVRAObject* o = this; o && o->StructureID == 0; o = o->Prototype) chain.push_back(o);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->RebuildStructure();
}

void TZEVRAObject::TakeStructure(TZEVRAObjectStructure* s) {
  TZEVRAObjectStructureIDManager* mgr = Instance->ObjectStructureIDManager.get();
  // Referenced before the old structure is released, in case both are the same one.
  mgr->AddRef(s);
  TZEVRAObjectStructure* old = Structure;
  Structure = s;
  StructureID = s->StructureID;
  if (old) mgr->Release(old);
}

// p was just made (its descriptor set) by an append to an object whose
// structure `before` was valid until then (nil: it was not): when p went to
// the end of the container's order at the next index, the object's layout is before's
// with p's entry added, and a known (or, with build, a newly made)
// transition gives its structure at once. (The append invalidated the
// object and its users; the users rebuild later as before.)
void TZEVRAObject::AfterAppend(TZEVRAObjectStructure* before, std::int32_t itemsBefore, TZEVRAObjectProperty* p,
                               bool build) {
  // With 3 items before the append, p must have index 3 and be the last record. If it landed
  // elsewhere, the layout is not before's plus one entry, and the structure is left invalid for a
  // later rebuild. The same goes for a key without an ID, which structures do not describe.
  if (!before || Structure != before || p->KeyID < 0 || p->PropertyIndex != itemsBefore ||
      Properties.LastRecord() != p)
    return;
  TZEVRAObjectStructureIDManager* mgr = Instance->ObjectStructureIDManager.get();
  // The limit matters only with build set, because following a known transition makes no new
  // structure.
  if (!mgr || !Instance->KeyIDsEnabled || (build && mgr->Counter >= mgr->Limit)) return;
  const TZEVRAObjectStructureProperty added{static_cast<std::uint32_t>(p->PropertyIndex),
                                            static_cast<std::uint32_t>(p->KeyID), p->Attributes,
                                            p->Presents};
  // When no transition is found the object stays invalid, which is correct but costs a rebuild at
  // the next use.
  if (TZEVRAObjectStructure* next = mgr->Extend(before, added, build)) TakeStructure(next);
}

// Moves the structure on by one entry that the caller has added to the layout. Where no step is
// possible it is invalidated, so the old ID never outlives the old layout.
void TZEVRAObject::ExtendStructure(const TZEVRAObjectStructureProperty& entry) {
  TZEVRAObjectStructure* before = ValidStructure();
  TZEVRAObjectStructureIDManager* mgr = Instance->ObjectStructureIDManager.get();
  if (!before || !mgr || !Instance->KeyIDsEnabled || mgr->Counter >= mgr->Limit) {
    InvalidateStructure();
    return;
  }
  // The result is used without a null check; the limit has to be tested above for that reason.
  TakeStructure(mgr->Extend(before, entry, true));
}

// Appends a property by key ID without a lookup, a test of Extensible or a search of the
// prototypes, so the caller must have settled all three. Presents stays as AppendKeyedRecords set
// it. The attributes have to be written before AfterAppend, which copies them into the structure
// entry.
TZEVRAObjectProperty* TZEVRAObject::AppendKeyedData(std::int32_t keyID, const TZEVRAValue& v, std::uint8_t attributes,
                                                    bool build) {
  TZEVRAObjectStructure* before = ValidStructure();
  const std::int32_t items = Properties.ItemCount;
  TZEVRAObjectProperty* p = Properties.AppendKeyedRecords(&keyID, 1);
  StoreValue(Instance->GarbageCollector.get(), *p, v);
  p->Attributes = attributes;
  AfterAppend(before, items, p, build);
  return p;
}

bool TZEVRAObject::ValidateStructure() {
  UpdateStructure();
  if (!Instance || !Instance->ObjectStructureIDManager) return false;
  return Instance->ObjectStructureIDManager->CheckLimit();
}

// ---- reading ----

void TZEVRAObject::ReadProperty(TZEVRAObjectProperty* p, TZEVRAObject* thisObject, TZEVRAValue& value) {
  // The data bits are tested first, and a record with neither kind of bit reads as undefined.
  // thisObject is the object the read began at, so a getter found on a prototype still runs for
  // the original receiver.
  if (p->Presents & 9) {
    p->LoadValue(value);
  } else if (p->Presents & 6) {
    const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();  // the getter may change the property
    CallGetter(thisObject, value, copy);
  } else {
    value = TZEVRAValue{};
  }
}

// A stored record wins over the special "__proto__", which is answered from the prototype link
// only when no such record exists.
bool TZEVRAObject::GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash) {
  TZEVRAObjectProperty* p = Properties.GetProperty(key, hash);
  if (!p) {
    if (IsJS() && key == u"__proto__") {
      SetObjectOrNull(desc.Value, Prototype);
      desc.Getter = desc.Setter = nullptr;
      desc.Attributes = 1;
      // 121 is the 57 of a data property plus 64, the pseudo flag. Put, delete and define test
      // that flag to act on the prototype link, as there is no record behind this answer.
      // Attributes 1 make it writable but neither enumerable nor configurable.
      desc.Presents = 121;
      return true;
    }
    desc.Presents = 0;
    return false;
  }
  if (p->Presents & 9) {
    p->LoadValue(desc.Value);
    desc.Getter = desc.Setter = nullptr;
    desc.Attributes = p->Attributes;
    desc.Presents = 57;
    return true;
  }
  if (p->Presents & 6) {
    desc.Value = TZEVRAValue{};
    desc.Getter = p->Getter();
    desc.Setter = p->Setter();
    desc.Attributes = p->Attributes & 6;
    // 54 is 48 + 2 + 4: both accessor fields count as present even when one pointer is null. That
    // is why CallGetter and CallSetter test the pointer as well as the bit.
    desc.Presents = 54;
    return true;
  }
  return false;
}

bool TZEVRAObject::DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
                         TZEVRAObject* thisObject, std::uint32_t hash) {
  if (!thisObject) thisObject = this;
  // A hash of 0 means "not computed yet". It is worked out once and serves the whole chain.
  if (hash == 0) hash = HashString(key);
  const bool js = IsJS();
  for (TZEVRAObject* o = this; o; o = o->Prototype) {
    // A prototype with its own access rules, or with a length kept outside its records, has to
    // answer through its own DoGet, which then covers the rest of the chain. The test leaves out
    // this object itself: overrides call this method for their own object and would otherwise
    // recurse forever.
    if (o != this && (!o->OrdinaryAccess || (o->OwnLength && key == u"length"))) {
      CheckNativeDepth();
      return o->DoGet(key, value, scratch, thisObject, hash);
    }
    if (TZEVRAObjectProperty* p = o->Properties.GetProperty(key, hash)) {
      o->ReadProperty(p, thisObject, value);
      return true;
    }
    // Answered at the first object that has no stored "__proto__", so the walk goes no further up
    // for this key.
    if (js && key == u"__proto__") {
      SetObjectOrNull(value, o->Prototype);
      return true;
    }
  }
  value = TZEVRAValue{};
  return false;
}

// Reads by position instead of by hash. The same index is tried at each level and counts only if
// the record there carries keyID, so a property of that key at another index is not found. The
// caller must therefore hold an index that fits the object owning the property.
bool TZEVRAObject::GetIndex(std::int32_t propertyIndex, std::int32_t keyID, TZEVRAValue& value,
                            TZEVRAObject* thisObject) {
  if (!thisObject) thisObject = this;
  const bool proto = IsJS() && Instance->KeyIDManager && keyID == Instance->KeyIDManager->ProtoKeyID;
  for (TZEVRAObject* o = this; o; o = o->Prototype) {
    if (o != this && !o->OrdinaryAccess) {
      CheckNativeDepth();
      return o->GetIndex(propertyIndex, keyID, value, thisObject);
    }
    TZEVRAObjectProperty* p = o->Properties.ItemAt(propertyIndex);
    if (p && p->KeyID == keyID) {
      o->ReadProperty(p, thisObject, value);
      return true;
    }
    if (proto) {
      SetObjectOrNull(value, o->Prototype);
      return true;
    }
  }
  value = TZEVRAValue{};
  return false;
}

bool TZEVRAObject::GetArrayIndex(std::uint32_t index, TZEVRAValue& value, TZEVRAObject* thisObject) {
  return Get(ArrayIndexToString(index), value, thisObject);
}

// Fills desc from the nearest object that has the key. After a miss Presents is 0, and callers may
// test that instead of the result.
bool TZEVRAObject::GetProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash) {
  if (hash == 0) hash = HashString(key);
  for (TZEVRAObject* o = this; o; o = o->Prototype)
    if (o->GetOwnProperty(key, desc, hash)) return true;
  desc.Presents = 0;
  return false;
}

void TZEVRAObject::CallGetter(TZEVRAObject* thisObject, TZEVRAValue& value, const TZEVRAObjectPropertyDescriptor& desc) {
  // A missing getter reads as undefined and raises nothing. The call gets no arguments and has the
  // receiver as its this value.
  if ((desc.Presents & kZEVRAHasGetter) && desc.Getter) {
    TZEVRAValue self;
    self.ValueType = vkObject;
    self.Obj = thisObject;
    Instance->ObjectCall(desc.Getter, &self, nullptr, 0, value);
  } else {
    value = TZEVRAValue{};
  }
}

// ---- writing ----

void TZEVRAObject::CallSetter(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc,
                              const TZEVRAValue& v, bool throwError) {
  if ((desc.Presents & kZEVRAHasSetter) && desc.Setter) {
    TZEVRAValue self;
    self.ValueType = vkObject;
    self.Obj = this;
    // The callee receives a pointer to a modifiable value, so it gets a copy and v stays as the
    // caller passed it. The setter's result is discarded.
    TZEVRAValue arg = v;
    TZEVRAValuePointer args[1] = {&arg};
    TZEVRAValue result;
    Instance->ObjectCall(desc.Setter, &self, args, 1, result);
  } else if (throwError) {
    RaiseNoSetter(key);
  }
}

void TZEVRAObject::StoreNewData(std::u16string_view key, std::uint32_t hash, const TZEVRAValue& v, bool build,
                                bool absent) {
  // Structure and item count are read before the record is made, because the append invalidates
  // the one and moves the other.
  TZEVRAObjectStructure* before = ValidStructure();
  const std::int32_t items = Properties.ItemCount;
  // absent is the caller's promise that the key has no record yet. NewProperty is used where that
  // has not been established.
  TZEVRAObjectProperty* p = absent ? Properties.NewAbsentProperty(key, hash) : Properties.NewProperty(key, hash);
  // Compared before the fields are overwritten below. Only a key with an ID appears in the
  // structure, so a change to another record needs no invalidation.
  const bool changed = p->Attributes != 7 || p->Presents != 57;
  StoreValue(Instance ? Instance->GarbageCollector.get() : nullptr, *p, v);
  p->Attributes = 7;
  p->Presents = 57;
  if (changed && p->KeyID >= 0) InvalidateStructure();
  // Runs last because it builds the structure entry from the record's final attributes and
  // Presents.
  AfterAppend(before, items, p, build);
}

// The quick path for a literal's members, with no prototype search, since a literal defines its
// members whatever is inherited. False means that nothing was done and the caller must define the
// property in full. For {"a":1,"a":2} the first member is appended and the second returns false,
// because "a" exists by then.
bool TZEVRAObject::AppendLiteralData(std::u16string_view key, const TZEVRAValue& v) {
  if (!Extensible || !OrdinaryAccess || !Instance) return false;
  const std::uint32_t hash = HashString(key);
  if (Properties.GetProperty(key, hash) || (IsJS() && key == u"__proto__")) return false;
  StoreNewData(key, hash, v, true, true);
  return true;
}

// Makes n records in one go for a literal whose keys are known. The entries are numbered from 0,
// so the object must still be empty, and values are not set here. With key IDs off nothing is
// appended.
void TZEVRAObject::AppendLiteralKeys(const std::int32_t* keyIDs, std::size_t n) {
  if (!Instance->KeyIDsEnabled || !Instance->KeyIDManager) return;
  // Taken before the append. If it is null the loop below is skipped and the structure is
  // invalidated.
  TZEVRAObjectStructure* s = ValidStructure();
  Properties.AppendKeyedRecords(keyIDs, n);
  // The structure as n appends by AfterAppend would have taken it, step by
  // step along the transitions (built where missing, as for any literal).
  TZEVRAObjectStructureIDManager* mgr = Instance->ObjectStructureIDManager.get();
  for (std::size_t i = 0; s && i < n; ++i) {
    if (!mgr || mgr->Counter >= mgr->Limit) s = nullptr;
    else
      s = mgr->Extend(s,
                      {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(keyIDs[i]),
                       kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable, 57},
                      true);
  }
  // Intermediate structures serve just as steps: the object takes a reference to the last one
  // alone.
  if (s) TakeStructure(s);
  else InvalidateStructure();
}

void TZEVRAObject::DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError,
                         TZEVRAObjectPropertyDescriptor& scratch1, TZEVRAObjectPropertyDescriptor& /*scratch2*/,
                         TZEVRAValue& /*scratchValue*/, std::uint32_t hash) {
  // The order decides the result: an own record first, then the special "__proto__", then an
  // inherited property that may intercept or forbid the write, and last a new own property.
  if (hash == 0) hash = HashString(key);
  if (TZEVRAObjectProperty* p = Properties.GetProperty(key, hash)) {
    if (p->Presents & 9) {
      if (p->Attributes & kZEVRAWritable) StoreValue(Instance ? Instance->GarbageCollector.get() : nullptr, *p, v);
      else if (throwError) RaisePutFailed(key);
    } else {
      // Copied because the setter may change or delete this very property while it runs.
      const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();
      CallSetter(key, copy, v, throwError);
    }
    return;
  }
  if (IsJS() && key == u"__proto__") {
    PutPrototype(v, throwError);
    return;
  }
  // Scratch1 receives the inherited property. An accessor takes over the write, with this object
  // as receiver.
  if (Prototype && Prototype->GetProperty(key, scratch1, hash)) {
    if (scratch1.Presents & 6) {
      CallSetter(key, scratch1, v, throwError);
      return;
    }
    // An inherited read-only property blocks the write even though this object has no property of
    // that name. An inherited writable one is left alone and gets shadowed by a new own property.
    if (!(Extensible && (scratch1.Presents & kZEVRAHasWritable) && (scratch1.Attributes & kZEVRAWritable))) {
      if (throwError) RaisePutFailed(key);
      return;
    }
  }
  // build is false, so a put follows a known transition but makes no new structure. absent is true
  // because the lookup at the top found no record.
  if (Extensible) StoreNewData(key, hash, v, false, true);
  else if (throwError) RaisePutFailed(key);
}

void TZEVRAObject::PutIndex(std::int32_t propertyIndex, std::int32_t keyID, const TZEVRAValue& v, bool throwError) {
  // The index alone proves nothing: the record there must carry keyID, or the write goes on as if
  // the object had no such property.
  if (TZEVRAObjectProperty* p = Properties.ItemAt(propertyIndex); p && p->KeyID == keyID) {
    if (p->Presents & 9) {
      if (p->Attributes & kZEVRAWritable) StoreValue(Instance->GarbageCollector.get(), *p, v);
      else if (throwError) RaisePutFailed(p->Key);
    } else {
      const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();
      // The key is copied along with the descriptor, as p may be gone once the setter has run and
      // the error message needs the name.
      const TZEVRAString key = p->Key;
      CallSetter(key, copy, v, throwError);
    }
    return;
  }
  TZEVRAKeyIDManager* ids = Instance->KeyIDManager.get();
  if (IsJS() && ids && keyID == ids->ProtoKeyID) {
    PutPrototype(v, throwError);
    return;
  }
  for (TZEVRAObject* o = Prototype; o; o = o->Prototype) {
    TZEVRAObjectProperty* p = o->Properties.ItemAt(propertyIndex);
    // The mask 15 covers the value, getter, setter and writable bits. A record with none of them
    // is passed over, and the search goes on above it.
    if (!p || p->KeyID != keyID || (p->Presents & 15) == 0) continue;
    if (p->Presents & 6) {
      const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();
      const TZEVRAString key = p->Key;
      CallSetter(key, copy, v, throwError);
      return;
    }
    if (!(Extensible && (p->Presents & kZEVRAHasWritable) && (p->Attributes & kZEVRAWritable))) {
      if (throwError) RaisePutFailed(p->Key);
      return;
    }
    // The nearest match decides; properties further up are shadowed and have no say.
    break;
  }
  if (Extensible) {
    const TZEVRAString key = ids ? ids->KeyOf(keyID) : TZEVRAString();
    StoreNewData(key, 0, v);
  } else if (throwError) {
    RaiseTypeError(u"Put failed");
  }
}

void TZEVRAObject::PutArrayIndex(std::uint32_t index, const TZEVRAValue& v, bool throwError) {
  Put(ArrayIndexToString(index), v, throwError);
}

// Tells whether a put may go ahead and leaves what it found in the two descriptors. An own data
// property needs to be writable and an accessor needs a setter, both regardless of Extensible. For
// an inherited data property, or none at all, the object must also be extensible because a new
// property will be made.
bool TZEVRAObject::CanPut(std::u16string_view key, TZEVRAObjectPropertyDescriptor& inherited,
                          TZEVRAObjectPropertyDescriptor& own) {
  inherited.Presents = 0;
  if (GetOwnProperty(key, own)) {
    if (own.Presents & 6) return (own.Presents & kZEVRAHasSetter) && own.Setter;
    return (own.Presents & kZEVRAHasWritable) && (own.Attributes & kZEVRAWritable);
  }
  if (!Prototype || !Prototype->GetProperty(key, inherited)) return Extensible;
  if (inherited.Presents & 6) return (inherited.Presents & kZEVRAHasSetter) && inherited.Setter;
  return Extensible && (inherited.Presents & kZEVRAHasWritable) && (inherited.Attributes & kZEVRAWritable);
}

// Puts through descriptors: CanPut decides and fills own and inherited, and the branches below
// choose between a define, a setter and the prototype link.
void TZEVRAObject::PutGeneric(std::u16string_view key, const TZEVRAValue& v, bool throwError, std::uint32_t hash) {
  TZEVRAObjectPropertyDescriptor inherited, own, scratch;
  // Cleared up front because the branches below read own.Presents, which has to be 0 when no own
  // property is found.
  own.Presents = 0;
  if (!CanPut(key, inherited, own)) {
    if (throwError) RaisePutFailed(key);
    return;
  }
  if (own.Presents & kZEVRAIsProtoPseudo) {
    PutPrototype(v, throwError);
    return;
  }
  TZEVRAObjectPropertyDescriptor desc;
  ValueCopy(desc.Value, v);
  if (own.Presents & 9) {
    // With just the value bit present, the define changes the value and keeps the existing
    // attributes.
    desc.Presents = 1;
    DoDefineOwnProperty(key, desc, throwError, scratch, hash);
    return;
  }
  // An own accessor (CanPut leaves the inherited record empty then) runs its
  // setter, as ES5 §8.12.5 step 5 says for any accessor [[GetProperty]] finds.
  if (own.Presents & 6) {
    CallSetter(key, own, v, throwError);
    return;
  }
  // Nothing inherited, or a writable data property: either way a new own property is made with all
  // three attributes on.
  if (!(inherited.Presents & 6)) {
    desc.Attributes = 7;
    desc.Presents = 57;
    DoDefineOwnProperty(key, desc, throwError, scratch, hash);
    return;
  }
  if ((inherited.Presents & kZEVRAHasSetter) && inherited.Setter) {
    CallSetter(key, inherited, v, throwError);
    return;
  }
  if (throwError) RaiseNoSetter(key);
}

// ---- has, delete, define ----

bool TZEVRAObject::DoHasProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& scratch, std::uint32_t hash) {
  return GetProperty(key, scratch, hash);
}

// Deleting a property that does not exist succeeds. Inherited properties are not looked at, so one
// may show through afterwards. Deleting the special "__proto__" clears the prototype link, since
// it has no record to remove.
bool TZEVRAObject::DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                            std::uint32_t hash) {
  if (!GetOwnProperty(key, scratch, hash)) return true;
  if (scratch.Presents & kZEVRAIsProtoPseudo) {
    SetPrototype(nullptr);
    return true;
  }
  if ((scratch.Presents & kZEVRAHasConfigurable) && (scratch.Attributes & kZEVRAConfigurable)) {
    Properties.RemoveProperty(key, hash);
    return true;
  }
  if (throwError) RaiseDeleteFailed(key);
  return false;
}

bool TZEVRAObject::DeleteIndex(std::int32_t propertyIndex, std::int32_t keyID, bool throwError) {
  TZEVRAObjectPropertyDescriptor scratch;
  TZEVRAObjectProperty* p = Properties.ItemAt(propertyIndex);
  if (p && p->KeyID == keyID) {
    // Copied because removing the record would free the key that the deletion is still using.
    const TZEVRAString key = p->Key;
    return DoDelete(key, throwError, scratch, 0);
  }
  // Another property, or none, is at that index, so the key is taken from the ID and looked up in
  // the usual way.
  const TZEVRAString key = Instance->KeyIDManager ? Instance->KeyIDManager->KeyOf(keyID) : TZEVRAString();
  return DoDelete(key, throwError, scratch, 0);
}

bool TZEVRAObject::DeleteArrayIndex(std::uint32_t index, bool throwError) {
  return Delete(ArrayIndexToString(index), throwError);
}

// Defines or changes an own property by the ECMA-262 5.1 rules. An absent key is added if the
// object is extensible. For an existing one the change is checked against current, merged into it
// and then stored, so a rejected change leaves the record as it was. The caller's current
// descriptor serves as working space.
bool TZEVRAObject::DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc,
                                       bool throwError, TZEVRAObjectPropertyDescriptor& current, std::uint32_t hash) {
  TZEVRAGarbageCollector* gc = Instance ? Instance->GarbageCollector.get() : nullptr;
  const auto reject = [&]() {
    if (throwError) RaiseDefineFailed(key);
    return false;
  };
  if (hash == 0) hash = HashString(key);
  if (!GetOwnProperty(key, current, hash)) {
    if (!Extensible) return reject();
    TZEVRAObjectStructure* before = ValidStructure();
    const std::int32_t items = Properties.ItemCount;
    TZEVRAObjectProperty* p = Properties.NewProperty(key, hash);
    // A descriptor that names neither data nor accessor fields makes a data property.
    if (!desc.IsAccessor()) {
      StoreValue(gc, *p, desc.Value);
      p->Attributes = desc.Attributes;
      p->Presents = 57;
    } else {
      StoreAccessor(gc, *p, desc.Getter, desc.Setter);
      p->Attributes = desc.Attributes & 6;
      p->Presents = 54;
    }
    if (p->KeyID >= 0) InvalidateStructure();
    AfterAppend(before, items, p, false);
    return true;
  }
  // A descriptor without fields asks for no change to a property that exists.
  if (desc.Presents == 0) return true;
  if (current.Presents & kZEVRAIsProtoPseudo) {
    // A given value sets the prototype instead of creating a record.
    if ((desc.Presents & 9) && !(desc.Presents & 6) && (desc.Presents & kZEVRAHasValue)) PutPrototype(desc.Value, throwError);
    else reject();
    return true;
  }
  // Every field present in desc equal to current's: nothing to do.
  {
    // Checked ahead of the restrictions, so that repeating a definition succeeds even on a
    // property that is locked.
    bool same = true;
    if ((desc.Presents & kZEVRAHasValue) && !((current.Presents & kZEVRAHasValue) && Instance->SameValue(desc.Value, current.Value))) same = false;
    if ((desc.Presents & kZEVRAHasGetter) && !((current.Presents & kZEVRAHasGetter) && desc.Getter == current.Getter)) same = false;
    if ((desc.Presents & kZEVRAHasSetter) && !((current.Presents & kZEVRAHasSetter) && desc.Setter == current.Setter)) same = false;
    const std::pair<std::uint8_t, std::uint8_t> bits[] = {{kZEVRAHasWritable, kZEVRAWritable},
                                                          {kZEVRAHasEnumerable, kZEVRAEnumerable},
                                                          {kZEVRAHasConfigurable, kZEVRAConfigurable}};
    for (auto [present, attr] : bits)
      if ((desc.Presents & present) &&
          !((current.Presents & present) && (desc.Attributes & attr) == (current.Attributes & attr)))
        same = false;
    if (same) return true;
  }
  const bool configurable = (current.Presents & kZEVRAHasConfigurable) && (current.Attributes & kZEVRAConfigurable);
  if (!configurable) {
    // A property that is not configurable cannot be made configurable again, nor can its
    // enumerable attribute be flipped.
    if ((desc.Presents & kZEVRAHasConfigurable) && (desc.Attributes & kZEVRAConfigurable)) return reject();
    if ((desc.Presents & kZEVRAHasEnumerable) &&
        (desc.Attributes & kZEVRAEnumerable) != (current.Attributes & kZEVRAEnumerable))
      return reject();
  }
  if (!desc.IsGeneric()) {
    const bool currentData = current.IsData();
    // Data becomes accessor or the reverse. The fields of the old kind are cleared, while
    // enumerable and configurable carry over.
    if (currentData != desc.IsData()) {
      if (!configurable) return reject();
      const bool wasAccessor = current.IsAccessor();
      current.Value = TZEVRAValue{};
      current.Getter = current.Setter = nullptr;
      current.Attributes &= 6;
      // An accessor's 54 becomes 48 + 1 = 49, with undefined as the value; a descriptor giving
      // value and writable then brings it to 57. Data's 57 becomes 48, and a getter alone brings
      // that to 50.
      current.Presents = static_cast<std::uint8_t>((current.Presents & 48) | (wasAccessor ? 1 : 0));
    } else if (currentData && !configurable) {
      // Collects whether the definition would turn writable on or alter the value. Either is
      // refused once the property is read-only and not configurable. Turning writable off is still
      // allowed.
      bool change = (desc.Presents & kZEVRAHasWritable) && (desc.Attributes & kZEVRAWritable);
      if (desc.Presents & kZEVRAHasValue) {
        if (current.Presents & kZEVRAHasValue) change = change || !Instance->SameValue(desc.Value, current.Value);
        else change = change || desc.Value.ValueType != vkUndefined;
      }
      if (change && !(current.Attributes & kZEVRAWritable)) return reject();
    } else if (!currentData && !configurable) {
      // The functions of an accessor that is not configurable are fixed: naming the same one again
      // passes, a different one is refused.
      if ((desc.Presents & kZEVRAHasSetter) && !((current.Presents & kZEVRAHasSetter) && current.Setter == desc.Setter))
        return reject();
      if ((desc.Presents & kZEVRAHasGetter) && !((current.Presents & kZEVRAHasGetter) && current.Getter == desc.Getter))
        return reject();
    }
  }
  // Merge.
  if (desc.Presents & kZEVRAHasValue) ValueCopy(current.Value, desc.Value);
  if (desc.Presents & kZEVRAHasGetter) current.Getter = desc.Getter;
  if (desc.Presents & kZEVRAHasSetter) current.Setter = desc.Setter;
  const std::pair<std::uint8_t, std::uint8_t> bits[] = {{kZEVRAHasWritable, kZEVRAWritable},
                                                        {kZEVRAHasEnumerable, kZEVRAEnumerable},
                                                        {kZEVRAHasConfigurable, kZEVRAConfigurable}};
  // Attributes that desc does not mention keep their bit. With attributes 7 and a descriptor that
  // gives writable as off, (7 & ~1) | 0 leaves 6.
  for (auto [present, attr] : bits)
    if (desc.Presents & present) current.Attributes = static_cast<std::uint8_t>((current.Attributes & ~attr) | (desc.Attributes & attr));
  // The mask 63 keeps the pseudo flag 64 out of a stored record.
  current.Presents |= desc.Presents & 63;
  TZEVRAObjectProperty* p = Properties.NewProperty(key, hash);
  // Compared before StoreDescriptor overwrites the record. A new value alone leaves the layout,
  // and with it the structure, as it is.
  if (p->KeyID >= 0 && (p->Attributes != current.Attributes || p->Presents != current.Presents)) InvalidateStructure();
  StoreDescriptor(gc, *p, current);
  return true;
}

// ---- front doors ----

bool TZEVRAObject::Get(std::u16string_view key, TZEVRAValue& value, TZEVRAObject* thisObject, std::uint32_t hash) {
  // Scratch space is made here once per call, so the recursion along a prototype chain can share
  // it. The same holds for the other front doors below.
  TZEVRAObjectPropertyDescriptor scratch;
  return DoGet(key, value, scratch, thisObject ? thisObject : this, hash ? hash : HashString(key));
}

void TZEVRAObject::Put(std::u16string_view key, const TZEVRAValue& value, bool throwError, std::uint32_t hash) {
  TZEVRAObjectPropertyDescriptor s1, s2;
  TZEVRAValue sv;
  DoPut(key, value, throwError, s1, s2, sv, hash ? hash : HashString(key));
}

bool TZEVRAObject::HasProperty(std::u16string_view key, std::uint32_t hash) {
  TZEVRAObjectPropertyDescriptor scratch;
  return DoHasProperty(key, scratch, hash ? hash : HashString(key));
}

bool TZEVRAObject::Delete(std::u16string_view key, bool throwError, std::uint32_t hash) {
  TZEVRAObjectPropertyDescriptor scratch;
  return DoDelete(key, throwError, scratch, hash ? hash : HashString(key));
}

bool TZEVRAObject::DefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc,
                                     bool throwError, std::uint32_t hash) {
  TZEVRAObjectPropertyDescriptor current;
  return DoDefineOwnProperty(key, desc, throwError, current, hash ? hash : HashString(key));
}

// ---- unconditional writes ----

bool TZEVRAObject::OverwriteData(std::u16string_view key, const TZEVRAValue& value, std::uint8_t attributes) {
  // Creates or replaces the property without asking whether the object is extensible or the old
  // property writable. Structure and count are read first for AfterAppend, as in StoreNewData.
  TZEVRAObjectStructure* before = ValidStructure();
  const std::int32_t items = Properties.ItemCount;
  TZEVRAObjectProperty* p = Properties.NewProperty(key);
  if (p->KeyID >= 0 && (p->Attributes != attributes || p->Presents != 57)) InvalidateStructure();
  StoreValue(Instance ? Instance->GarbageCollector.get() : nullptr, *p, value);
  p->Attributes = attributes;
  p->Presents = 57;
  // AfterAppend needs the instance's structure manager, whereas the rest of this method also works
  // without an instance.
  if (Instance) AfterAppend(before, items, p, false);
  return true;
}

bool TZEVRAObject::OverwriteAccessor(std::u16string_view key, TZEVRAObject* getter, TZEVRAObject* setter,
                                     std::uint8_t attributes) {
  TZEVRAGarbageCollector* gc = Instance ? Instance->GarbageCollector.get() : nullptr;
  TZEVRAObjectProperty* p = Properties.NewProperty(key);
  if (p->KeyID >= 0 && ((attributes & 6) != p->Attributes || (p->Presents & 9) || (p->Getter() && !(p->Presents & 2)) ||
                        (p->Setter() && !(p->Presents & 4))))
    InvalidateStructure();
  StoreAccessor(gc, *p, getter, setter);
  p->Attributes = attributes & 6;
  p->Presents = static_cast<std::uint8_t>(48 + (getter ? 2 : 0) + (setter ? 4 : 0));
  return true;
}

TZEVRAObject* TZEVRAObject::RegisterNativeFunction(std::u16string_view name, TZEVRANativeFunction method,
                                                   std::int32_t length, std::uint8_t attributes,
                                                   bool hasPrototypeProperty) {
  auto* f = new TZEVRAObjectNativeFunction(Instance, Instance->FunctionPrototype, hasPrototypeProperty);
  f->Method = std::move(method);
  f->NameText = name;
  f->SetObjectName(kZEVRAOwnName);
  Instance->GarbageCollector->Add(f);
  // Until OverwriteData stores it in this object nothing else refers to f, and a collection in
  // between could free it. The protection lasts to the end of the method.
  TZEVRAProtect protect(f);
  TZEVRAValue fv;
  fv.ValueType = vkObject;
  fv.Obj = f;
  OverwriteData(name, fv, attributes);
  if (IsJS()) f->OverwriteData(u"name", TZEVRAValue::String(name), 0);
  f->OverwriteData(u"length", TZEVRAValue::Number(length), 0);
  return f;
}

// ---- [[DefaultValue]] and the rest ----

void TZEVRAObject::DefaultValue(const TZEVRAValue& hint, TZEVRAValue& value) {
  // Picks which conversion method is tried first: toString for a string hint and for the String or
  // Date constructor given as the hint, valueOf otherwise.
  bool stringOrder = hint.ValueType == vkString;
  if (hint.ValueType == vkObject && hint.Obj &&
      (hint.Obj == Instance->StringConstructor || hint.Obj == Instance->DateConstructor))
    stringOrder = true;
  const char16_t* names[2] = {u"valueOf", u"toString"};
  if (stringOrder) std::swap(names[0], names[1]);
  // The calls below run script that may drop the last reference to this object while it is still
  // in use.
  TZEVRAProtect protect(this);
  for (const char16_t* name : names) {
    TZEVRAValue f;
    Get(name, f, this);
    if (f.ValueType == vkObject && f.Obj && f.Obj->HasCall()) {
      TZEVRAValue self;
      self.ValueType = vkObject;
      self.Obj = this;
      Instance->ObjectCall(f.Obj, &self, nullptr, 0, value);
      // A primitive result ends the search. An object is not acceptable as a default value, so the
      // other method is tried next.
      if (value.ValueType != vkObject) return;
    }
  }
  // Neither method gave a primitive. In this dialect a text is built from the object's address in
  // decimal, for instance "[object 4096]"; otherwise an error is raised.
  if (IsJS()) {
    const std::string digits = std::to_string(reinterpret_cast<std::uintptr_t>(this));
    value = TZEVRAValue::String(u"[object " + std::u16string(digits.begin(), digits.end()) + u"]");
    return;
  }
  RaiseTypeError(u"Bad default value");
}

TZEVRAObjectPropertyEnumerator* TZEVRAObject::Enumerator(bool ownOnly, bool includeNonEnumerable) {
  return new TZEVRAObjectPropertyEnumerator(this, ownOnly, includeNonEnumerable);
}

// The base object constructs nothing and yields undefined without raising, so code that must
// refuse such an object has to test for it first. Call below behaves the same way.
void TZEVRAObject::Construct(TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& value) {
  value = TZEVRAValue{};
}

void TZEVRAObject::Call(TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& value) { value = TZEVRAValue{}; }

bool TZEVRAObject::HasInstance(const TZEVRAValue&) { return false; }

// ---- function objects ----

TZEVRAObjectFunction::TZEVRAObjectFunction(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObject(instance, prototype, hasPrototypeProperty) {
  SetClassName(kZEVRATextFunction);
  SetObjectName(kZEVRATextFunctionLower);
  // A starting value that later code may replace, as RegisterNativeFunction does with the length
  // it is given.
  OverwriteData(u"length", TZEVRAValue::Number(1), 0);
}

// True when the object in this function's "prototype" property occurs in value's chain. The walk
// starts at value's prototype, so an object is not an instance merely by being that prototype
// itself. A primitive gives false before the property is read, and so without an error.
bool TZEVRAObjectFunction::HasInstance(const TZEVRAValue& value) {
  if (value.ValueType != vkObject || !value.Obj) return false;
  TZEVRAValue o;
  static const std::uint32_t prototypeHash = HashString(u"prototype");
  Get(u"prototype", o, this, prototypeHash);
  if (o.ValueType != vkObject || !o.Obj) RaiseTypeError(u"Prototype not object");
  for (TZEVRAObject* v = value.Obj->Prototype; v; v = v->Prototype)
    if (v == o.Obj) return true;
  return false;
}

TZEVRAObjectNativeFunction::TZEVRAObjectNativeFunction(TZEVRA* instance, TZEVRAObject* prototype,
                                                       bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextNative);
  // Makes DoGet and GetIndex of an inheriting object hand over to the overrides below when their
  // walk reaches this one, so the strict check on "caller" also applies through a chain.
  OrdinaryAccess = false;
}

bool TZEVRAObjectNativeFunction::DoGet(std::u16string_view key, TZEVRAValue& value,
                                       TZEVRAObjectPropertyDescriptor& scratch, TZEVRAObject* thisObject,
                                       std::uint32_t hash) {
  // The lookup runs before the check, so a getter may have run and value may be filled when the
  // error is raised. The check does not depend on whether the property exists.
  const bool found = TZEVRAObject::DoGet(key, value, scratch, thisObject, hash);
  if (Instance->IsStrict && key == u"caller") RaiseTypeError(u"\"caller\" not allowed here");
  return found;
}

bool TZEVRAObjectNativeFunction::GetIndex(std::int32_t propertyIndex, std::int32_t keyID, TZEVRAValue& value,
                                          TZEVRAObject* thisObject) {
  const bool found = TZEVRAObject::GetIndex(propertyIndex, keyID, value, thisObject);
  if (Instance->IsStrict && Instance->KeyIDManager && keyID == Instance->KeyIDManager->CallerKeyID)
    RaiseTypeError(u"\"caller\" not allowed here");
  return found;
}

void TZEVRAObjectNativeFunction::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                      TZEVRAValue& value) {
  if (Method) {
    Method(thisArgument, arguments, count, value);
    return;
  }
  // Without a Method the call is reported to the host hook, if one is set, and yields undefined.
  if (Instance->OnMissingBuiltIn) Instance->OnMissingBuiltIn(*Instance, ObjectName());
  value = TZEVRAValue{};
}

// ---- wrappers ----

TZEVRAObjectBoolean::TZEVRAObjectBoolean(TZEVRA* instance, TZEVRAObject* prototype, bool value)
    : TZEVRAObject(instance, prototype, false), Value(value) {
  SetClassName(kZEVRATextBoolean);
}

TZEVRAObjectNumber::TZEVRAObjectNumber(TZEVRA* instance, TZEVRAObject* prototype, double value)
    : TZEVRAObject(instance, prototype, false), Value(value) {
  SetClassName(kZEVRATextNumber);
}

TZEVRAObjectString::TZEVRAObjectString(TZEVRA* instance, TZEVRAObject* prototype, std::u16string value)
    : TZEVRAObject(instance, prototype, false), Value(std::move(value)) {
  SetClassName(kZEVRATextString);
  // The characters are not stored as records, so objects that inherit from this one must ask its
  // DoGet rather than search its property table.
  OrdinaryAccess = false;
}

// The length is a stored property and does not follow Value by itself. The constructor does not
// set it either, so this has to be called once Value is in place and after each change.
void TZEVRAObjectString::UpdateLength() {
  OverwriteData(u"length", TZEVRAValue::Number(static_cast<double>(Value.size())), 0);
}

bool TZEVRAObjectString::CharacterAt(std::u16string_view value, std::u16string_view key, TZEVRAValue& out, TZEVRA& e) {
  std::int64_t index = 0;
  // The first character rules out names such as "length" before the costlier conversion. For the
  // value "abc", key "1" gives "b", while "3" is past the end and gives false.
  if (key.empty() || key[0] < u'0' || key[0] > u'9' || !StringToArrayIndex(key, index)) return false;
  if (index < 0 || static_cast<std::uint64_t>(index) >= value.size()) return false;
  ValueSetString(out, e.CharacterString(value[static_cast<std::size_t>(index)]));
  return true;
}

bool TZEVRAObjectString::GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc,
                                        std::uint32_t hash) {
  if (TZEVRAObject::GetOwnProperty(key, desc, hash)) return true;
  if (!CharacterAt(Value, key, desc.Value, *Instance)) return false;
  desc.Getter = desc.Setter = nullptr;
  // A character is enumerable but neither writable nor configurable. All four fields are marked
  // present, so CanPut and DoDelete see real attributes that are off and refuse.
  desc.Attributes = kZEVRAEnumerable;
  desc.Presents = kZEVRAHasValue | kZEVRAHasWritable | kZEVRAHasEnumerable | kZEVRAHasConfigurable;
  return true;
}

bool TZEVRAObjectString::DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
                               TZEVRAObject* thisObject, std::uint32_t hash) {
  // Characters are tried before the stored properties. Other keys, "length" among them, take the
  // ordinary path.
  if (CharacterAt(Value, key, value, *Instance)) return true;
  return TZEVRAObject::DoGet(key, value, scratch, thisObject, hash);
}

void TZEVRAObjectString::DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError,
                               TZEVRAObjectPropertyDescriptor& scratch1, TZEVRAObjectPropertyDescriptor& scratch2,
                               TZEVRAValue& scratchValue, std::uint32_t hash) {
  // Characters cannot be assigned, so the write is dropped or raises. The character itself is not
  // needed here and goes into the scratch value.
  if (CharacterAt(Value, key, scratchValue, *Instance)) {
    if (throwError) RaisePutFailed(key);
    return;
  }
  TZEVRAObject::DoPut(key, v, throwError, scratch1, scratch2, scratchValue, hash);
}

}  // namespace gd::script
