// Array objects (ECMA-262 5.1 §15.4): the array with its "length" rule
// (§15.4.5.1 [[DefineOwnProperty]]) and the Array constructor (§15.4.1,
// §15.4.2) with Array.isArray (§15.4.3.2).
#pragma once

#include <cstdint>
#include <vector>

#include "script/core/ZEVRAObject.h"

namespace gd::script {

// One element of an array's dense store: a language value (undefined, null,
// boolean, number, string or object) in 16 bytes, a string in its own
// allocation; Kind vkNone marks a hole.
struct TZEVRAArrayElement {
  std::uint32_t Kind = vkNone;
  union {
    double Num;
    std::int32_t Bool;
    TZEVRAObject* Obj;
    TZEVRAString* Str;
  };
  TZEVRAArrayElement() : Num(0) {}
  bool Present() const { return Kind != vkNone; }
};

// An array's dense store: the elements in one block of the engine's pool,
// with a 32-bit size and capacity (16 bytes in the array instead of a
// vector's 24, and no allocator header per block). The elements are plain
// words (a string element's block is freed by the array): blocks grow by
// copying. Appends double the capacity (amortised constant time); reserve
// and resize past it take what they are asked for when that is more.
class TZEVRAArrayElementStore {
 public:
  TZEVRAArrayElementStore() = default;
  ~TZEVRAArrayElementStore() { Release(); }
  TZEVRAArrayElementStore(const TZEVRAArrayElementStore&) = delete;
  TZEVRAArrayElementStore& operator=(const TZEVRAArrayElementStore&) = delete;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  TZEVRAArrayElement& operator[](std::size_t i) { return data_[i]; }
  const TZEVRAArrayElement& operator[](std::size_t i) const { return data_[i]; }
  TZEVRAArrayElement& back() { return data_[size_ - 1]; }
  const TZEVRAArrayElement& back() const { return data_[size_ - 1]; }
  TZEVRAArrayElement* begin() { return data_; }
  TZEVRAArrayElement* end() { return data_ + size_; }
  const TZEVRAArrayElement* begin() const { return data_; }
  const TZEVRAArrayElement* end() const { return data_ + size_; }

  void reserve(std::size_t n) {
    if (n > capacity_) Reallocate(n);
  }
  // A hole at the end.
  void emplace_back() {
    if (size_ == capacity_) Reallocate(capacity_ ? 2 * static_cast<std::size_t>(capacity_) : 1);
    data_[size_++] = TZEVRAArrayElement();
  }
  void pop_back() { --size_; }
  // Holes fill a longer store.
  void resize(std::size_t n);
  void clear() { size_ = 0; }
  void shrink_to_fit() {
    if (size_ < capacity_) Reallocate(size_);
  }

 private:
  void Reallocate(std::size_t n);
  void Release();
  TZEVRAArrayElement* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

// An array: class "Array", elements are ordinary own properties in the
// container's sorted array-key mode, "length" an own data property
// {writable} that [[DefineOwnProperty]] keeps above every index: defining
// an index at or above it grows it (or is rejected when it is read-only),
// lowering it deletes the indices from the end down and stops at the first
// one that cannot be deleted.
//
// "length" has no property record: its value is always a uint32 number,
// kept in Len, and of its attributes only writable can change
// (LengthWritable; never enumerable nor configurable, ECMA-262 5.1
// §15.4.5.2). Every operation on the key answers from these fields, and key
// listings put it where a record would stand in the sorted container (after
// the index keys, among the other keys by code units: LengthListedBefore).
//
// Dense element store: while every element is a plain data property
// {writable, enumerable, configurable} and the indices are dense enough, the
// elements are kept as values in Dense (index i at Dense[i], holes marked)
// instead of property records, and the container holds only "length" and
// the named keys. Every operation answers for them exactly as for records.
// The store turns into ordinary records (UseElementRecords, for good) the
// moment something needs them: a definition with other attributes or an
// accessor, a far sparse index, a length set below the elements, sealing or
// freezing, JSON, or the array becoming another object's prototype (chain
// walks read stored properties). Enumerations (for-in, key listings) read
// the store directly: an enumerator level keeps the index it lists next,
// which the array moves on when that element goes, as a record list would.
class TZEVRAObjectArray : public TZEVRAObject {
 public:
  TZEVRAObjectArray(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  ~TZEVRAObjectArray() override;

  void Mark() override;
  bool GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash = 0) override;
  bool DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
             TZEVRAObject* thisObject, std::uint32_t hash) override;
  bool DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                std::uint32_t hash) override;

  bool DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc, bool throwError,
                           TZEVRAObjectPropertyDescriptor& current, std::uint32_t hash) override;
  void DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError, TZEVRAObjectPropertyDescriptor& scratch1,
             TZEVRAObjectPropertyDescriptor& scratch2, TZEVRAValue& scratchValue, std::uint32_t hash) override;
  void PutIndex(std::int32_t propertyIndex, std::int32_t keyID, const TZEVRAValue& v, bool throwError) override;
  // Access by numeric index through the container's array-index table; a
  // new element at the end (or anywhere) is made there without building its
  // key when nothing on the prototype chain can intercept the store.
  bool GetArrayIndex(std::uint32_t index, TZEVRAValue& value, TZEVRAObject* thisObject) override;
  void PutArrayIndex(std::uint32_t index, const TZEVRAValue& v, bool throwError) override;
  bool DeleteArrayIndex(std::uint32_t index, bool throwError) override;
  // An array literal's element: [[DefineOwnProperty]] of the index with
  // {value, writable, enumerable, configurable} and Throw false.
  void DefineElement(std::uint32_t index, const TZEVRAValue& v);

  // Room for exactly count elements in the dense store (an array literal's
  // or a JSON array's, made before its elements).
  void ReserveElements(std::uint32_t count);
  // Sets "length" to a writable length without the [[DefineOwnProperty]]
  // rule (for arrays just made and filled).
  void SetLength(std::uint32_t length);
  // The value of "length" (Len).
  std::uint32_t GetLength() const { return Len; }
  // Whether "length" stands before the stored property p in the listing
  // of own keys (p nil: the end of the list).
  bool LengthListedBefore(const TZEVRAObjectProperty* p) const;
  // The first stored property listed after "length" (nil: none).
  TZEVRAObjectProperty* FirstListedAfterLength() const;
  // Moves an enumerator level of this array on from the stored property
  // `from` (nil: the start of the list) to `next`, stopping at "length"
  // first when it stands between them.
  void StepEnumerator(TZEVRAEnumeratorLevel* level, const TZEVRAObjectProperty* from,
                      TZEVRAObjectProperty* next) const;

  // The value of "length".
  std::uint32_t Len = 0;
  // (Beside Len, in one word: the dense store's element count, below 2^28,
  // whether the store is in use, see below, whether "length" is writable,
  // and whether an object or a string was ever stored in the dense store.)
  std::uint32_t DenseUsed : 28 = 0;
  bool DenseElements : 1 = true;
  bool LengthWritable : 1 = true;
  // Marking skips the elements of a store that never held an object, and
  // freeing the store those of one that never held a string (an array of
  // numbers): a large heap's arrays of numbers cost their element blocks'
  // cache misses every cycle and at their end otherwise.
  bool DenseHeldObject : 1 = false;
  bool DenseHeldString : 1 = false;

  // The dense store (see above): DenseElements while it is in use; Dense
  // never reaches past Len nor ends in a hole; DenseUsed counts its
  // elements.
  TZEVRAArrayElementStore Dense;
  // Moves the elements into ordinary property records and stops using the
  // dense store.
  void UseElementRecords();
  // The first present dense element at or after index from, or -1 (also
  // when the store is not in use).
  std::int64_t NextDenseIndex(std::int64_t from) const;
  // Whether key names a present dense element.
  bool HasDenseElement(std::u16string_view key) const;
  // Test hook: new arrays start with their elements in records.
  static inline bool DenseStoreEnabled = true;

 protected:
  void OnPrototypeUse() override { UseElementRecords(); }

 private:
  // The dense element at index, if present.
  const TZEVRAArrayElement* DenseAt(std::uint32_t index) const {
    return index < Dense.size() && Dense[index].Present() ? &Dense[index] : nullptr;
  }
  // Whether a new element at index may join the dense store.
  bool DenseRoomFor(std::uint32_t index) const;
  // Stores v (a language value) at a present or new dense index.
  void DenseStore(std::uint32_t index, const TZEVRAValue& v);
  void DenseRemove(std::uint32_t index);
  void DenseTruncate(std::uint32_t length);
  void DenseFree();
  // After elements went: enumerators whose next element went move on to
  // the next present one (or to the stored properties).
  void MoveEnumerators();
  // A [[DefineOwnProperty]] of an index in the dense store: true when done
  // there; otherwise the elements are in records now, or the array is not
  // extensible and the index absent (the ordinary definition rejects).
  bool DefineDense(std::uint32_t index, const TZEVRAObjectPropertyDescriptor& desc);
  // No object on the prototype chain can answer for an index.
  bool PlainChain() const;

  // [[DefineOwnProperty]] of "length" with a descriptor whose value, if
  // any, is already the new length (ECMA-262 5.1 §8.12.9 for a data
  // property that is not configurable).
  bool DefineLength(const TZEVRAObjectPropertyDescriptor& desc, bool throwError);
  // Makes the element index (absent so far) as a plain data element and
  // raises the length past it; false (nothing done) when the array is not
  // extensible, the element may exist off the table, or the length would
  // have to grow while it is read-only.
  bool AddElement(std::uint32_t index, const TZEVRAValue& v);
};

static_assert(sizeof(TZEVRAObjectArray) <= 160, "an array outgrew its pool size class");

// Calls f(p) for every stored property p of o in the container's order
// and, when o is an array, f(nullptr) once where its "length" stands among
// them; f must not add or remove properties.
template <class F>
void ForEachStoredPropertyAndLength(TZEVRAObject* o, F&& f) {
  auto* array = dynamic_cast<TZEVRAObjectArray*>(o);
  o->Properties.ForEachRecord([&](TZEVRAObjectProperty* p) {
    if (array && array->LengthListedBefore(p)) {
      f(static_cast<TZEVRAObjectProperty*>(nullptr));
      array = nullptr;
    }
    f(p);
  });
  if (array) f(static_cast<TZEVRAObjectProperty*>(nullptr));
}

// Array(…) and new Array(…) alike: one number argument is the length
// (RangeError "Bad array length" unless it is a uint32), any other arguments
// are the elements.
class TZEVRAObjectArrayConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectArrayConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
};

}  // namespace gd::script
