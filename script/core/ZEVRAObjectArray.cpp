#include "script/core/ZEVRAObjectArray.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

namespace {

std::uint32_t LengthHash() {
  static const std::uint32_t hash = HashString(u"length");
  return hash;
}

// A canonical array index (0 to 2^32 - 2).
bool ArrayIndexOf(std::u16string_view key, std::uint32_t& index) {
  std::int64_t i = 0;
  if (key.empty() || key[0] < u'0' || key[0] > u'9' || !StringToArrayIndex(key, i) || i < 0 || i > 0xFFFFFFFEll)
    return false;
  index = static_cast<std::uint32_t>(i);
  return true;
}

bool Reject(std::u16string_view key, bool throwError) {
  if (throwError) RaiseTypeError(u"DefineOwnProperty for \"" + std::u16string(key) + u"\" failed");
  return false;
}

}  // namespace

TZEVRAObjectArray::TZEVRAObjectArray(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObject(instance, prototype, hasPrototypeProperty) {
  SetClassName(kZEVRATextArray);
  SetObjectName(kZEVRATextArrayLower);
  DenseElements = DenseStoreEnabled;
  Properties.SortKeys(true);
  // "length" {writable} of 0 (Len, LengthWritable), marked in the structure.
  OwnLength = true;
  if (Instance && Instance->KeyIDManager) ExtendStructure(ArrayLengthEntry(*Instance));
}

TZEVRAObjectArray::~TZEVRAObjectArray() { DenseFree(); }

// ---- the dense element store ----

namespace {

bool DenseValue(const TZEVRAValue& v) { return v.ValueType <= vkObject; }

void ElementClear(TZEVRAArrayElement& e) {
  if (e.Kind == vkString) delete e.Str;
  e.Kind = vkNone;
  e.Num = 0;
}

void ElementSet(TZEVRAArrayElement& e, const TZEVRAValue& v) {
  if (v.ValueType == vkString) {
    if (e.Kind == vkString) {
      if (e.Str != &v.Str) *e.Str = v.Str;
    } else {
      e.Str = new TZEVRAString(v.Str);
    }
    e.Kind = vkString;
    return;
  }
  if (e.Kind == vkString) delete e.Str;
  e.Kind = static_cast<std::uint32_t>(v.ValueType);
  switch (v.ValueType) {
    case vkBoolean: e.Bool = v.Bool; break;
    case vkNumber: e.Num = v.Num; break;
    case vkObject: e.Obj = v.Obj; break;
    default: e.Num = 0; break;
  }
}

void ElementRead(const TZEVRAArrayElement& e, TZEVRAValue& out) {
  out.ValueType = static_cast<TZEVRAValueKind>(e.Kind);
  switch (e.Kind) {
    case vkBoolean: out.Bool = e.Bool; break;
    case vkNumber: out.Num = e.Num; break;
    case vkString: out.Str = *e.Str; break;
    case vkObject: out.Obj = e.Obj; break;
    default: break;
  }
}

// The key's array index when it is canonical and may be in the dense store.
bool DenseKey(std::u16string_view key, std::uint32_t& index) {
  return ArrayIndexOf(key, index) && index <= 2147483646u;
}

}  // namespace

namespace {
constexpr std::size_t kFirstDenseCapacity = 8;
}  // namespace

void TZEVRAArrayElementStore::resize(std::size_t n) {
  if (n > capacity_) Reallocate(std::max(n, 2 * static_cast<std::size_t>(capacity_)));
  for (std::size_t i = size_; i < n; ++i) data_[i] = TZEVRAArrayElement();
  size_ = static_cast<std::uint32_t>(n);
}

void TZEVRAArrayElementStore::Reallocate(std::size_t n) {
  // (Indices stay below 2^31: DenseRoomFor.)
  TZEVRAArrayElement* block =
      n ? static_cast<TZEVRAArrayElement*>(ZEVRAPoolAllocate(n * sizeof(TZEVRAArrayElement))) : nullptr;
  if (size_) std::memcpy(static_cast<void*>(block), data_, size_ * sizeof(TZEVRAArrayElement));
  Release();
  data_ = block;
  capacity_ = static_cast<std::uint32_t>(n);
}

void TZEVRAArrayElementStore::Release() {
  if (data_) ZEVRAPoolFree(data_, capacity_ * sizeof(TZEVRAArrayElement));
  data_ = nullptr;
}

void TZEVRAObjectArray::ReserveElements(std::uint32_t count) {
  // Exactly: a literal's or a JSON array's elements are all known, and most
  // such arrays are short and never grow (an append past them doubles).
  if (DenseElements && count > 0 && Dense.capacity() < count) Dense.reserve(count);
}

void TZEVRAObjectArray::DenseFree() {
  if (DenseHeldString)
    for (TZEVRAArrayElement& e : Dense)
      if (e.Kind == vkString) delete e.Str;
  Dense.clear();
  DenseUsed = 0;
}

bool TZEVRAObjectArray::DenseRoomFor(std::uint32_t index) const {
  // (DenseUsed counts below 2^28: a store that full, 4 GB, takes records.)
  if (index > 2147483646u || DenseUsed >= (1u << 28) - 1) return false;
  const std::uint64_t size = static_cast<std::uint64_t>(index) + 1;
  // Holes stay a bounded share: the store grows to at most four slots per
  // element (or 64), or fills an explicitly made length of up to 65536.
  return size <= Dense.size() || size <= 64 || size <= 4 * (static_cast<std::uint64_t>(DenseUsed) + 1) ||
         (index < Len && size <= 65536);
}

void TZEVRAObjectArray::DenseStore(std::uint32_t index, const TZEVRAValue& v) {
  // A first store into a store without room makes room for a few elements
  // at once (pushes would otherwise grow it through 1, 2, 4 and 8); a store
  // reserved for a literal keeps its exact size.
  if (Dense.capacity() == 0 && index < kFirstDenseCapacity) Dense.reserve(kFirstDenseCapacity);
  if (index == Dense.size()) Dense.emplace_back();
  else if (index > Dense.size()) Dense.resize(static_cast<std::size_t>(index) + 1);
  TZEVRAArrayElement& e = Dense[index];
  if (!e.Present()) ++DenseUsed;
  ElementSet(e, v);
  if (v.ValueType == vkString) DenseHeldString = true;
  if (v.ValueType == vkObject) {
    DenseHeldObject = true;
    if (Instance && Instance->GarbageCollector) Instance->GarbageCollector->WriteBarrier(v.Obj);
  }
}

void TZEVRAObjectArray::DenseRemove(std::uint32_t index) {
  if (index >= Dense.size() || !Dense[index].Present()) return;
  ElementClear(Dense[index]);
  --DenseUsed;
  while (!Dense.empty() && !Dense.back().Present()) Dense.pop_back();
  if (Dense.capacity() > 64 && Dense.size() < Dense.capacity() / 4) Dense.shrink_to_fit();
  MoveEnumerators();
}

void TZEVRAObjectArray::DenseTruncate(std::uint32_t length) {
  if (length >= Dense.size()) return;
  for (std::size_t i = length; i < Dense.size(); ++i)
    if (Dense[i].Present()) {
      ElementClear(Dense[i]);
      --DenseUsed;
    }
  Dense.resize(length);
  while (!Dense.empty() && !Dense.back().Present()) Dense.pop_back();
  if (Dense.capacity() > 64 && Dense.size() < Dense.capacity() / 4) Dense.shrink_to_fit();
  MoveEnumerators();
}

void TZEVRAObjectArray::UseElementRecords() {
  if (!DenseElements) return;
  DenseElements = false;
  TZEVRAGarbageCollector* gc = Instance ? Instance->GarbageCollector.get() : nullptr;
  bool keyed = false;
  TZEVRAValue v;
  for (std::size_t i = 0; i < Dense.size(); ++i) {
    TZEVRAArrayElement& e = Dense[i];
    if (!e.Present()) continue;
    TZEVRAObjectProperty* p = Properties.NewIndexProperty(static_cast<std::uint32_t>(i));
    ElementRead(e, v);
    StoreValue(gc, *p, v);
    p->Attributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
    p->Presents = 57;
    keyed = keyed || p->KeyID >= 0;
  }
  DenseFree();
  Dense.shrink_to_fit();
  // Enumerators listing the store go on at the record of the element they
  // list next.
  Properties.ForEachEnumerator([&](TZEVRAEnumeratorLevel* level) {
    if (level->DenseNext < 0) return;
    level->Current = Properties.FindIndex(static_cast<std::uint32_t>(level->DenseNext));
    level->DenseNext = -1;
  });
  if (keyed) InvalidateStructure();
}

bool TZEVRAObjectArray::PlainChain() const {
  for (TZEVRAObject* o = Prototype; o; o = o->Prototype)
    if (!o->HasOrdinaryAccess() || o->Properties.IndexKeys() != 0) return false;
  return true;
}

bool TZEVRAObjectArray::DefineDense(std::uint32_t index, const TZEVRAObjectPropertyDescriptor& desc) {
  if (index <= 2147483646u) {
    if (DenseAt(index)) {
      // The element stays {writable, enumerable, configurable} data when the
      // descriptor names no accessor field and only true attributes.
      const bool plain = !(desc.Presents & 6) &&
                         (!(desc.Presents & kZEVRAHasWritable) || (desc.Attributes & kZEVRAWritable)) &&
                         (!(desc.Presents & kZEVRAHasEnumerable) || (desc.Attributes & kZEVRAEnumerable)) &&
                         (!(desc.Presents & kZEVRAHasConfigurable) || (desc.Attributes & kZEVRAConfigurable));
      if (plain && (!(desc.Presents & kZEVRAHasValue) || DenseValue(desc.Value))) {
        if (desc.Presents & kZEVRAHasValue) DenseStore(index, desc.Value);
        return true;
      }
    } else {
      if (!Extensible) return false;
      // A new property takes the descriptor's attributes, absent ones false.
      if (!desc.IsAccessor() && (desc.Attributes & 7) == 7 && DenseValue(desc.Value) && DenseRoomFor(index)) {
        DenseStore(index, desc.Value);
        return true;
      }
    }
  }
  UseElementRecords();
  return false;
}

void TZEVRAObjectArray::Mark() {
  TZEVRAObject::Mark();
  TZEVRAGarbageCollector* gc = Instance ? Instance->GarbageCollector.get() : nullptr;
  if (!gc || !DenseHeldObject) return;
  for (const TZEVRAArrayElement& e : Dense)
    if (e.Kind == vkObject) gc->GrayIt(e.Obj);
}

bool TZEVRAObjectArray::GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc,
                                       std::uint32_t hash) {
  std::uint32_t index = 0;
  if (DenseElements && DenseKey(key, index)) {
    if (const TZEVRAArrayElement* e = DenseAt(index)) {
      ElementRead(*e, desc.Value);
      desc.Getter = desc.Setter = nullptr;
      desc.Attributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
      desc.Presents = 57;
      return true;
    }
  } else if (key == u"length") {
    desc.Value = TZEVRAValue::Number(static_cast<double>(Len));
    desc.Getter = desc.Setter = nullptr;
    desc.Attributes = LengthWritable ? kZEVRAWritable : 0;
    desc.Presents = 57;
    return true;
  }
  return TZEVRAObject::GetOwnProperty(key, desc, hash);
}

bool TZEVRAObjectArray::DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
                              TZEVRAObject* thisObject, std::uint32_t hash) {
  std::uint32_t index = 0;
  if (DenseElements && DenseKey(key, index)) {
    if (const TZEVRAArrayElement* e = DenseAt(index)) {
      ElementRead(*e, value);
      return true;
    }
  } else if (key == u"length") {
    value = TZEVRAValue::Number(static_cast<double>(Len));
    return true;
  }
  return TZEVRAObject::DoGet(key, value, scratch, thisObject, hash);
}

bool TZEVRAObjectArray::DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                                 std::uint32_t hash) {
  std::uint32_t index = 0;
  if (DenseElements && DenseKey(key, index)) {
    DenseRemove(index);
    return true;
  }
  return TZEVRAObject::DoDelete(key, throwError, scratch, hash);
}

std::int64_t TZEVRAObjectArray::NextDenseIndex(std::int64_t from) const {
  if (!DenseElements || from < 0) return -1;
  for (std::size_t i = static_cast<std::size_t>(from); i < Dense.size(); ++i)
    if (Dense[i].Present()) return static_cast<std::int64_t>(i);
  return -1;
}

bool TZEVRAObjectArray::HasDenseElement(std::u16string_view key) const {
  std::uint32_t index = 0;
  return DenseElements && DenseKey(key, index) && DenseAt(index);
}

void TZEVRAObjectArray::MoveEnumerators() {
  Properties.ForEachEnumerator([&](TZEVRAEnumeratorLevel* level) {
    if (level->DenseNext < 0 || NextDenseIndex(level->DenseNext) == level->DenseNext) return;
    // A record list would go on from the removed record to its successor:
    // the next element, else the first stored property.
    level->DenseNext = NextDenseIndex(level->DenseNext + 1);
    if (level->DenseNext < 0) StepEnumerator(level, nullptr, Properties.FirstRecord());
  });
}

// ---- length and [[DefineOwnProperty]] ----

void TZEVRAObjectArray::SetLength(std::uint32_t length) {
  if (length < Dense.size()) UseElementRecords();
  Len = length;
  LengthWritable = true;
}

bool TZEVRAObjectArray::LengthListedBefore(const TZEVRAObjectProperty* p) const {
  // The container's order: index keys first, then the others by code units.
  std::int64_t index = 0;
  return !p || (!StringToArrayIndex(p->Key, index) && std::u16string_view(u"length") < p->Key.View());
}

TZEVRAObjectProperty* TZEVRAObjectArray::FirstListedAfterLength() const {
  TZEVRAObjectProperty* first = nullptr;
  for (TZEVRAObjectProperty* p = Properties.LastRecord(); p && LengthListedBefore(p); p = Properties.PreviousRecord(p))
    first = p;
  return first;
}

void TZEVRAObjectArray::StepEnumerator(TZEVRAEnumeratorLevel* level, const TZEVRAObjectProperty* from,
                                       TZEVRAObjectProperty* next) const {
  level->Current = next;
  level->AtLength = (!from || !LengthListedBefore(from)) && LengthListedBefore(next);
}

bool TZEVRAObjectArray::DefineLength(const TZEVRAObjectPropertyDescriptor& desc, bool throwError) {
  // Neither configurable nor enumerable, never an accessor; a read-only
  // length keeps its value and stays read-only.
  if (((desc.Presents & kZEVRAHasConfigurable) && (desc.Attributes & kZEVRAConfigurable)) ||
      ((desc.Presents & kZEVRAHasEnumerable) && (desc.Attributes & kZEVRAEnumerable)) || desc.IsAccessor())
    return Reject(u"length", throwError);
  const bool hasValue = (desc.Presents & kZEVRAHasValue) != 0;
  if (!LengthWritable && (((desc.Presents & kZEVRAHasWritable) && (desc.Attributes & kZEVRAWritable)) ||
                          (hasValue && desc.Value.Num != static_cast<double>(Len))))
    return Reject(u"length", throwError);
  if (hasValue) Len = static_cast<std::uint32_t>(desc.Value.Num);
  if (desc.Presents & kZEVRAHasWritable) LengthWritable = (desc.Attributes & kZEVRAWritable) != 0;
  return true;
}

// ECMA-262 5.1 §15.4.5.1.
bool TZEVRAObjectArray::DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc,
                                            bool throwError, TZEVRAObjectPropertyDescriptor& current,
                                            std::uint32_t hash) {
  const std::uint32_t oldLen = Len;
  const bool lengthWritable = LengthWritable;
  if (key == u"length") {
    if (!(desc.Presents & kZEVRAHasValue)) return DefineLength(desc, throwError);
    TZEVRAObjectPropertyDescriptor newLenDesc = desc;
    const std::uint32_t newLen = Instance->ToUInt32(desc.Value);
    const double number = Instance->ToNum(desc.Value);
    if (static_cast<double>(newLen) != number) RaiseRangeError(u"DefineOwnProperty for \"length\" failed");
    newLenDesc.Value = TZEVRAValue::Number(static_cast<double>(newLen));
    if (newLen >= oldLen) return DefineLength(newLenDesc, throwError);
    if (!lengthWritable) return Reject(key, throwError);
    bool newWritable = true;
    if ((newLenDesc.Presents & kZEVRAHasWritable) && !(newLenDesc.Attributes & kZEVRAWritable)) {
      newWritable = false;
      newLenDesc.Attributes |= kZEVRAWritable;
    }
    if (!DefineLength(newLenDesc, throwError)) return false;
    // Dense elements are all configurable: every one from newLen up goes.
    if (DenseElements) DenseTruncate(newLen);
    // Step 3.l deletes oldLen - 1 down to newLen; only the indices that exist
    // can refuse, so those are deleted from the highest down (the time is
    // bounded by the elements, not by the length: [].length = 4294967295
    // followed by length = 0 is quick).
    // The list is sorted (index keys ascending, then the other keys), so
    // the walk goes backwards and stops at the first index below newLen.
    // Each record passed and element deleted counts as work against the
    // host's periodic hook (millions of elements go one by one).
    TZEVRAHeapAccount& work = Instance->Heap;
    std::vector<std::uint32_t> indices;
    for (TZEVRAObjectProperty* p = Properties.LastRecord(); p; p = Properties.PreviousRecord(p)) {
      work.PollWork();
      std::uint32_t i = 0;
      if (!ArrayIndexOf(p->Key, i)) continue;
      if (i < newLen) break;
      indices.push_back(i);
    }
    std::sort(indices.begin(), indices.end(), std::greater<>());
    for (const std::uint32_t i : indices) {
      work.PollWork();
      if (!Delete(ArrayIndexToString(i), false)) {
        Len = i + 1;
        if (!newWritable) LengthWritable = false;
        return Reject(key, throwError);
      }
    }
    if (!newWritable) LengthWritable = false;
    return true;
  }
  std::uint32_t index = 0;
  if (ArrayIndexOf(key, index)) {
    if (index >= oldLen && !lengthWritable) return Reject(key, throwError);
    const bool dense = DenseElements && DefineDense(index, desc);
    if (!dense && !TZEVRAObject::DoDefineOwnProperty(key, desc, false, current, hash)) return Reject(key, throwError);
    if (index >= oldLen) Len = index + 1;
    return true;
  }
  return TZEVRAObject::DoDefineOwnProperty(key, desc, throwError, current, hash);
}

// [[Put]]: a writable own element below the length takes the value at once;
// "length", new elements and everything else go through the generic [[Put]]
// (ECMA-262 5.1 §8.12.5, which reaches the array's [[DefineOwnProperty]]),
// so the prototype chain is consulted for a missing element as §8.12.4 asks.
void TZEVRAObjectArray::DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError,
                              TZEVRAObjectPropertyDescriptor& scratch1, TZEVRAObjectPropertyDescriptor& scratch2,
                              TZEVRAValue& scratchValue, std::uint32_t hash) {
  std::uint32_t index = 0;
  const bool isIndex = ArrayIndexOf(key, index);
  if (!isIndex && key != u"length") {
    TZEVRAObject::DoPut(key, v, throwError, scratch1, scratch2, scratchValue, hash);
    return;
  }
  if (!isIndex) {
    // Storing the length it already has into a writable "length" changes
    // nothing (an array literal ends with such a store).
    if (v.ValueType == vkNumber && v.Num == static_cast<double>(Len) && LengthWritable) return;
  }
  if (isIndex && index < Len && DenseElements) {
    if (DenseAt(index) && DenseValue(v)) {
      DenseStore(index, v);
      return;
    }
  } else if (isIndex && index < Len) {
    if (TZEVRAObjectProperty* p = Properties.GetProperty(key, hash)) {
      if ((p->Presents & 9) && (p->Attributes & kZEVRAWritable)) {
        StoreValue(Instance->GarbageCollector.get(), *p, v);
        return;
      }
    }
  }
  PutGeneric(key, v, throwError, hash);
}

void TZEVRAObjectArray::PutIndex(std::int32_t propertyIndex, std::int32_t keyID, const TZEVRAValue& v,
                                 bool throwError) {
  TZEVRAKeyIDManager* ids = Instance->KeyIDManager.get();
  TZEVRAObjectProperty* p = Properties.ItemAt(propertyIndex);
  if (ids && keyID >= 0 && keyID != ids->LengthKeyID && p && p->KeyID == keyID) {
    TZEVRAObject::PutIndex(propertyIndex, keyID, v, throwError);
    return;
  }
  const TZEVRAString key = ids ? ids->KeyOf(keyID) : TZEVRAString();
  Put(key, v, throwError);
}

bool TZEVRAObjectArray::AddElement(std::uint32_t index, const TZEVRAValue& v) {
  if (!Extensible || index > 2147483646u) return false;
  if (DenseElements) {
    if (DenseAt(index)) return false;
    if (!DenseValue(v) || !DenseRoomFor(index)) UseElementRecords();
  }
  if (!DenseElements && (Properties.OffTableIndexKeys() != 0 || Properties.GetByIndex(index))) return false;
  const bool grows = index >= Len;
  if (grows && !LengthWritable) return false;
  if (DenseElements) {
    DenseStore(index, v);
  } else {
    TZEVRAObjectProperty* p = Properties.NewIndexProperty(index);
    StoreValue(Instance->GarbageCollector.get(), *p, v);
    p->Attributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
    p->Presents = 57;
    if (p->KeyID >= 0) InvalidateStructure();
  }
  if (grows) Len = index + 1;
  return true;
}

bool TZEVRAObjectArray::GetArrayIndex(std::uint32_t index, TZEVRAValue& value, TZEVRAObject* thisObject) {
  if (DenseElements) {
    if (const TZEVRAArrayElement* e = DenseAt(index)) {
      ElementRead(*e, value);
      return true;
    }
    // A hole: only an object on the chain with index keys can answer.
    if (PlainChain()) {
      value.ValueType = vkUndefined;
      return false;
    }
    return TZEVRAObject::GetArrayIndex(index, value, thisObject);
  }
  TZEVRAObjectProperty* p = Properties.GetByIndex(index);
  if (!p) return TZEVRAObject::GetArrayIndex(index, value, thisObject);
  if (p->Presents & 9) {
    p->LoadValue(value);
  } else if (p->Presents & 6) {
    const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();  // the getter may change the element
    CallGetter(thisObject ? thisObject : this, value, copy);
  } else {
    value = TZEVRAValue{};
  }
  return true;
}

void TZEVRAObjectArray::PutArrayIndex(std::uint32_t index, const TZEVRAValue& v, bool throwError) {
  if (DenseElements) {
    if (DenseAt(index)) {
      if (DenseValue(v)) {
        DenseStore(index, v);
        return;
      }
    } else if (PlainChain() && AddElement(index, v)) {
      return;
    }
    Put(ArrayIndexToString(index), v, throwError);
    return;
  }
  if (TZEVRAObjectProperty* p = Properties.GetByIndex(index)) {
    if (p->Presents & 9) {
      if (p->Attributes & kZEVRAWritable) StoreValue(Instance->GarbageCollector.get(), *p, v);
      else if (throwError) RaisePutFailed(p->Key);
      return;
    }
    if (p->Presents & 6) {
      const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();
      const TZEVRAString key = p->Key;
      if ((copy.Presents & kZEVRAHasSetter) && copy.Setter) {
        TZEVRAValue self, arg = v, result;
        ValueSetObject(self, this);
        TZEVRAValuePointer args[1] = {&arg};
        Instance->ObjectCall(copy.Setter, &self, args, 1, result);
      } else if (throwError) {
        RaiseNoSetter(key);
      }
      return;
    }
  } else {
    // A new element: ES5 §8.12.5 asks the prototype chain first, which can
    // only answer for this key when an object on it has index keys.
    bool plain = true;
    for (TZEVRAObject* o = Prototype; o && plain; o = o->Prototype)
      plain = o->HasOrdinaryAccess() && o->Properties.IndexKeys() == 0;
    if (plain && AddElement(index, v)) return;
  }
  Put(ArrayIndexToString(index), v, throwError);
}

bool TZEVRAObjectArray::DeleteArrayIndex(std::uint32_t index, bool throwError) {
  if (DenseElements && index <= 2147483646u) {
    DenseRemove(index);
    return true;
  }
  if (TZEVRAObjectProperty* p = Properties.GetByIndex(index)) {
    const TZEVRAString key = p->Key;
    return Delete(key, throwError);
  }
  return TZEVRAObject::DeleteArrayIndex(index, throwError);
}

void TZEVRAObjectArray::DefineElement(std::uint32_t index, const TZEVRAValue& v) {
  if (AddElement(index, v)) return;
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, v, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  DefineOwnProperty(ArrayIndexToString(index), d, false);
}

TZEVRAObjectArrayConstructor::TZEVRAObjectArrayConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                           bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextArray);
  RegisterNativeFunction(
      u"isArray",
      [](TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
        ValueSetBoolean(result, count > 0 && arguments[0]->ValueType == vkObject && arguments[0]->Obj &&
                                    arguments[0]->Obj->ClassName() == u"Array");
      },
      1, kZEVRAWritable | kZEVRAConfigurable);
}

void TZEVRAObjectArrayConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                             TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  auto* a = new TZEVRAObjectArray(&e, e.ArrayPrototype, false);
  e.GarbageCollector->Add(a);
  TZEVRAProtect protect(a);
  if (count == 1 && arguments[0]->ValueType == vkNumber) {
    const double n = arguments[0]->Num;
    if (!std::isfinite(n) || static_cast<double>(e.ToUInt32(*arguments[0])) != n) RaiseRangeError(u"Bad array length");
    a->Put(u"length", *arguments[0], true, LengthHash());
  } else if (count > 0) {
    // (A million arguments through apply: each element counts as work.)
    for (std::int32_t k = 0; k < count; ++k) {
      e.Heap.PollWork();
      TZEVRAObjectPropertyDescriptor d;
      MakeDataDescriptor(d, *arguments[k], kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
      a->DefineOwnProperty(ArrayIndexToString(static_cast<std::uint32_t>(k)), d, true);
    }
    a->Put(u"length", TZEVRAValue::Number(count), true, LengthHash());
  }
  ValueSetObject(value, a);
}

void TZEVRAObjectArrayConstructor::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                        TZEVRAValue& value) {
  Construct(thisArgument, arguments, count, value);
}

}  // namespace gd::script
