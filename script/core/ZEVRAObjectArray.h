// Array objects (ECMA-262 5.1 §15.4): the array with its "length" rule
// (§15.4.5.1 [[DefineOwnProperty]]) and the Array constructor (§15.4.1,
// §15.4.2) with Array.isArray (§15.4.3.2).
#pragma once

#include <cstdint>

#include "script/core/ZEVRAObject.h"

namespace gd::script {

// An array: class "Array", elements are ordinary own properties in the
// container's sorted array-key mode, "length" an own data property
// {writable} that [[DefineOwnProperty]] keeps above every index: defining
// an index at or above it grows it (or is rejected when it is read-only),
// lowering it deletes the indices from the end down and stops at the first
// one that cannot be deleted. Len caches ToUint32 of "length".
class TZEVRAObjectArray : public TZEVRAObject {
 public:
  TZEVRAObjectArray(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);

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

  // Sets Len and "length" {writable} without the [[DefineOwnProperty]] rule
  // (for arrays just made and filled).
  void SetLength(std::uint32_t length);
  // ToUint32 of the own "length", also stored in Len.
  std::uint32_t GetLength();

  std::uint32_t Len = 0;

 private:
  // Makes the element index (absent so far) as a plain data element and
  // raises the length past it; false (nothing done) when the array is not
  // extensible, the element may exist off the table, or the length would
  // have to grow while it is read-only.
  bool AddElement(std::uint32_t index, const TZEVRAValue& v);
};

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
