// Environment records and lexical environments (ECMA-262 5.1 §10.2).
// Declarative records keep bindings in their own table (creation order,
// last-found shortcut) and can number them so compiled code reaches a
// binding through Values[i] without hashing; object records forward to the
// binding object's properties (the global scope, with statements). Every
// store of a value into a binding goes through the collector's write barrier.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "script/core/ZEVRAGarbageCollector.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRAObject;
struct TZEVRAObjectPropertyDescriptor;

class TZEVRAEnvironmentRecord : public TZEVRAGarbageCollectorObject {
 public:
  explicit TZEVRAEnvironmentRecord(TZEVRA* instance);

  virtual bool HasBindingEx(std::u16string_view name, TZEVRAObjectPropertyDescriptor& scratch, std::uint32_t hash);
  bool HasBinding(std::u16string_view name, std::uint32_t hash = 0);
  virtual bool CreateMutableBinding(std::u16string_view name, bool deletable, std::uint32_t hash = 0);
  virtual bool SetMutableBindingEx(std::u16string_view name, const TZEVRAValue& value, bool strict, std::uint32_t hash);
  virtual void GetBindingValueEx(std::u16string_view name, bool strict, TZEVRAValue& value, std::uint32_t hash);
  bool SetMutableBinding(std::u16string_view name, const TZEVRAValue& value, bool strict, std::uint32_t hash = 0) {
    return SetMutableBindingEx(name, value, strict, hash);
  }
  void GetBindingValue(std::u16string_view name, bool strict, TZEVRAValue& value, std::uint32_t hash = 0) {
    GetBindingValueEx(name, strict, value, hash);
  }
  virtual bool DeleteBindingEx(std::u16string_view name, std::uint32_t hash);
  bool DeleteBinding(std::u16string_view name, std::uint32_t hash = 0) { return DeleteBindingEx(name, hash); }
  virtual void RefreshImplicitThisValue();
  virtual bool CreateImmutableBinding(std::u16string_view name, std::uint32_t hash = 0);
  virtual bool InitializeImmutableBinding(std::u16string_view name, const TZEVRAValue& value, std::uint32_t hash = 0);
  virtual bool SetBindingIndex(std::u16string_view name, std::int32_t index, std::uint32_t hash = 0);
  virtual bool SetIndexValue(std::int32_t index, std::int32_t keyID, const TZEVRAValue& value, bool strict);
  virtual void GetIndexValue(std::int32_t index, std::int32_t keyID, bool strict, TZEVRAValue& value);
  virtual bool DeleteIndex(std::int32_t index, std::int32_t keyID);
  bool SetMutableBindingArrayIndex(std::uint32_t index, const TZEVRAValue& value, bool strict);
  void GetBindingValueArrayIndex(std::uint32_t index, bool strict, TZEVRAValue& value);
  bool DeleteBindingArrayIndex(std::uint32_t index);

  bool IsStrict = false;
  bool EvalReferenced = true;
  TZEVRAValue ImplicitThisValue;
  bool IsObjectRecord = false;

 protected:
  TZEVRAGarbageCollector* gc() const;
};

class TZEVRADeclarativeEnvironmentRecord : public TZEVRAEnvironmentRecord {
 public:
  struct Item {
    // From the engine's block pool: a call's bindings are made by the
    // thousand and freed together by a sweep.
    static void* operator new(std::size_t size) { return ZEVRAPoolAllocate(size); }
    static void operator delete(void* block, std::size_t size) noexcept { ZEVRAPoolFree(block, size); }

    Item* Previous = nullptr;
    Item* Next = nullptr;
    bool Mutable = false;
    bool Initialized = false;
    bool Deletable = false;
    bool InBlock = false;  // placed by AppendKnown in the record's block
    // HashString of the name (beside the flags: no room of its own).
    std::uint32_t Hash = 0;
    TZEVRAString Name;  // the key ID's shared name when key IDs are on
    std::uint64_t NameTag = 0;  // NameTagOf(Name): the list scan compares it first
    TZEVRAValue Value;
    std::int32_t Index = -1;
    // The name's key ID once SetBindingIndex numbered the binding (inline
    // caches check it), else -1.
    std::int32_t IndexKeyID = -1;
  };

  explicit TZEVRADeclarativeEnvironmentRecord(TZEVRA* instance);
  ~TZEVRADeclarativeEnvironmentRecord() override;
  bool Finalize() override;
  void Mark() override;

  bool HasBindingEx(std::u16string_view name, TZEVRAObjectPropertyDescriptor& scratch, std::uint32_t hash) override;
  bool CreateMutableBinding(std::u16string_view name, bool deletable, std::uint32_t hash = 0) override;
  bool SetMutableBindingEx(std::u16string_view name, const TZEVRAValue& value, bool strict, std::uint32_t hash) override;
  void GetBindingValueEx(std::u16string_view name, bool strict, TZEVRAValue& value, std::uint32_t hash) override;
  bool DeleteBindingEx(std::u16string_view name, std::uint32_t hash) override;
  void RefreshImplicitThisValue() override;
  bool CreateImmutableBinding(std::u16string_view name, std::uint32_t hash = 0) override;
  bool InitializeImmutableBinding(std::u16string_view name, const TZEVRAValue& value, std::uint32_t hash = 0) override;
  bool SetBindingIndex(std::u16string_view name, std::int32_t index, std::uint32_t hash = 0) override;
  bool SetIndexValue(std::int32_t index, std::int32_t keyID, const TZEVRAValue& value, bool strict) override;
  void GetIndexValue(std::int32_t index, std::int32_t keyID, bool strict, TZEVRAValue& value) override;
  bool DeleteIndex(std::int32_t index, std::int32_t keyID) override;
  // Values back to undefined (immutable ones uninitialized); bindings and
  // indexes stay.
  void ResetBindings();
  // The store helper for Values[i] (the interpreter's writes by index).
  void StoreIndexValue(std::int32_t index, const TZEVRAValue& value);
  // Numbers the binding of name for compiled code's direct access through
  // Values[index] (the local slots of function code); nothing for an
  // unknown name.
  void SetLocalIndex(std::u16string_view name, std::int32_t index);
  // The same for a binding already in hand.
  void SetLocalIndex(Item* item, std::int32_t index);
  // Appends n mutable, initialized, undeletable bindings (values undefined)
  // of names the record does not hold, without looking them up, in one
  // block freed with the record: the bindings of a fresh (empty) record of
  // a function body, known in advance. name(k, item) gives item k its Name
  // (the key ID's shared name), NameTag and Hash (HashString of the name).
  // Answers the first of them (nil for none); the others follow it in the
  // list.
  template <class F>
  Item* AppendKnown(std::size_t n, F&& name) {
    if (n == 0) return nullptr;
    auto* block = static_cast<char*>(ZEVRAPoolAllocate(kBlockHeader + n * sizeof(Item)));
    *reinterpret_cast<std::size_t*>(block) = n;
    Item* first = nullptr;
    for (std::size_t k = 0; k < n; ++k) {
      Item* i = ::new (static_cast<void*>(block + kBlockHeader + k * sizeof(Item))) Item;
      i->InBlock = i->Mutable = i->Initialized = true;
      name(k, *i);
      Link(i);
      if (!first) first = i;
    }
    return first;
  }
  // Length and first and last code unit in one word: names that differ in
  // them are told apart without reading their text.
  static std::uint64_t NameTagOf(std::u16string_view name) {
    return name.empty() ? 0 : (std::uint64_t{name.size()} << 32) | (std::uint64_t{name.front()} << 16) | name.back();
  }
  // Room for n numbered bindings at once (a function's locals, before
  // SetLocalIndex numbers them).
  void ReserveLocals(std::size_t n) {
    IndexItems.reserve(n);
    Values.reserve(n);
  }
  // The binding index of a name (-1 for a binding without one), -2 when the
  // record has no binding of that name.
  std::int32_t BindingIndex(std::u16string_view name) {
    const Item* i = Find(name);
    return i ? i->Index : -2;
  }

  Item* LastFound = nullptr;
  Item* First = nullptr;
  Item* Last = nullptr;
  std::uint32_t ItemCount = 0;
  // (From the block pool: a call's record is made and freed with them.)
  std::vector<Item*, TZEVRAPoolAllocator<Item*>> IndexItems;
  std::vector<TZEVRAValue*, TZEVRAPoolAllocator<TZEVRAValue*>> Values;
  bool Changed = false;
  bool Indexed = false;

 private:
  Item* Find(std::u16string_view name);
  // Appends a binding of a name the record does not hold (its callers have
  // just looked it up).
  Item* Add(std::u16string_view name);
  Item* Append(const TZEVRAString& name, std::uint64_t tag, std::uint32_t hash);
  // Puts a new item at the end of the list (and in the table).
  void Link(Item* i);
  // Before AppendKnown's items: their count.
  static constexpr std::size_t kBlockHeader = 16;
  void ClearIndexSlot(Item* item);
  void RemoveItem(Item* item);
  void FreeAll();
  // Names → items once the record holds more than kLinearItems bindings
  // (a function's few bindings are found by a scan of the list): open
  // addressing with linear probing by the items' Hash, in pool memory, at
  // most half full (a node-based map took a malloc per binding, a fifth of
  // a closure-heavy program's time with its frees). Empty = not in use.
  static constexpr std::uint32_t kLinearItems = 8;
  void TableInsert(Item* item);
  void TableRebuild(std::size_t size);
  void TableErase(Item* item);
  std::vector<Item*, TZEVRAPoolAllocator<Item*>> table_;
};

class TZEVRAObjectEnvironmentRecord : public TZEVRAEnvironmentRecord {
 public:
  explicit TZEVRAObjectEnvironmentRecord(TZEVRA* instance);
  bool Finalize() override;
  void Mark() override;

  bool HasBindingEx(std::u16string_view name, TZEVRAObjectPropertyDescriptor& scratch, std::uint32_t hash) override;
  bool CreateMutableBinding(std::u16string_view name, bool deletable, std::uint32_t hash = 0) override;
  bool SetMutableBindingEx(std::u16string_view name, const TZEVRAValue& value, bool strict, std::uint32_t hash) override;
  void GetBindingValueEx(std::u16string_view name, bool strict, TZEVRAValue& value, std::uint32_t hash) override;
  bool DeleteBindingEx(std::u16string_view name, std::uint32_t hash) override;
  void RefreshImplicitThisValue() override;
  bool SetIndexValue(std::int32_t index, std::int32_t keyID, const TZEVRAValue& value, bool strict) override;
  void GetIndexValue(std::int32_t index, std::int32_t keyID, bool strict, TZEVRAValue& value) override;
  bool DeleteIndex(std::int32_t index, std::int32_t keyID) override;

  void SetBindingObject(TZEVRAObject* obj);
  TZEVRAObject* BindingObject = nullptr;
  bool ProvideThis = false;
};

class TZEVRALexicalEnvironment : public TZEVRAGarbageCollectorObject {
 public:
  explicit TZEVRALexicalEnvironment(TZEVRA* instance) : TZEVRAGarbageCollectorObject(instance) {}
  bool Finalize() override;
  void Mark() override;
  void SetOuter(TZEVRALexicalEnvironment* outer);
  void SetRecord(TZEVRAEnvironmentRecord* record);

  TZEVRALexicalEnvironment* Outer = nullptr;
  TZEVRAEnvironmentRecord* EnvironmentRecord = nullptr;
};

// The this value of a call through a reference (ES5 §11.2.3 step 6): the
// base's value, or a record base's implicit this value.
void ReferenceBaseThisValue(const TZEVRAReferenceBaseValue& base, TZEVRAValue& thisValue);

}  // namespace gd::script
