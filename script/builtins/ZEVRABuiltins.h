// Helpers shared by the built-in objects: argument access, the registration
// of built-in methods as native functions, new arrays, the this-object
// prologue, element access by index and the limits every built-in keeps
// (string length, native nesting).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"

namespace gd::script {

// A built-in method: the instance, this value, argument pointers, count, result.
using TZEVRABuiltinMethod = void (*)(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                                     std::int32_t count, TZEVRAValue& result);

// Registers a built-in method with the attributes writable and configurable.
TZEVRAObject* RegisterBuiltin(TZEVRAObject* owner, std::u16string_view name, TZEVRABuiltinMethod method,
                              std::int32_t length);

// The i-th argument, undefined when absent.
inline const TZEVRAValue& Arg(TZEVRAValuePointer* arguments, std::int32_t count, std::int32_t i) {
  return i < count ? *arguments[i] : UndefinedValue;
}

// The longest string a built-in makes (2^30 - 1 code units).
inline constexpr std::size_t kZEVRAMaxStringLength = TZEVRATextBuilder::kMaxLength;
// RangeError "String too long" when a string of this many units may not be
// made; EZEVRAOutOfMemory when it would not fit under the heap limit.
void CheckStringLength(std::size_t length);
// s.find(t, from) and s.rfind(t, from) in windows of the text, each counted
// as work for the host's periodic hook (a search through hundreds of
// megabytes is stopped on time).
std::size_t FindPolled(TZEVRA& e, std::u16string_view s, std::u16string_view t, std::size_t from);
std::size_t FindLastPolled(TZEVRA& e, std::u16string_view s, std::u16string_view t, std::size_t from);

// Raises "Recursion limit reached" when the native stack runs low (walkers
// that recurse per nesting level of script data call it on entry).
void CheckNativeDepth();

// A new empty array with the realm's Array prototype, registered with the collector.
TZEVRAObjectArray* NewArray(TZEVRA& e);

// ToObject of the this value; TypeError "Null this object" when there is none.
TZEVRAObject* ThisObject(TZEVRA& e, TZEVRAValue* thisArgument);

// The hash of "length", computed once.
std::uint32_t LengthKeyHash();

// ToUint32 of o's "length".
std::uint32_t LengthOf(TZEVRA& e, TZEVRAObject* o);

// Element access by index through the object's index operations: Get
// answers whether the element was found on o or its chain.
inline bool GetElement(TZEVRAObject* o, std::uint32_t index, TZEVRAValue& value) {
  value = TZEVRAValue{};
  return o->GetArrayIndex(index, value, nullptr);
}
inline void PutElement(TZEVRAObject* o, std::uint32_t index, const TZEVRAValue& value) {
  o->PutArrayIndex(index, value, true);
}
inline void DeleteElement(TZEVRAObject* o, std::uint32_t index) { o->DeleteArrayIndex(index, true); }
// Defines a writable, enumerable, configurable element on a new result array.
void DefineElement(TZEVRAObject* a, std::uint32_t index, const TZEVRAValue& value);

// Keeps the objects of the values added alive until it goes out of scope
// (values held only in native storage, such as a getter's fresh result).
class TZEVRAProtectedValues {
 public:
  TZEVRAProtectedValues() = default;
  TZEVRAProtectedValues(const TZEVRAProtectedValues&) = delete;
  TZEVRAProtectedValues& operator=(const TZEVRAProtectedValues&) = delete;
  ~TZEVRAProtectedValues() {
    for (std::size_t i = 0; i < count_ && i < kInline; ++i) inline_[i]->DecRef();
    for (TZEVRAObject* o : more_) o->DecRef();
  }
  void Add(const TZEVRAValue& v) {
    if (v.ValueType == vkObject && v.Obj) {
      v.Obj->IncRef();
      if (count_ < kInline) inline_[count_] = v.Obj;
      else more_.push_back(v.Obj);
      ++count_;
    }
  }

 private:
  // The first few in place: most users keep one or two values (an array
  // method's element, a pair being swapped), and a heap block each time
  // cost a malloc and free per popped element.
  static constexpr std::size_t kInline = 4;
  TZEVRAObject* inline_[kInline];
  std::size_t count_ = 0;
  std::vector<TZEVRAObject*> more_;
};

inline TZEVRAValue ObjectValueOf(TZEVRAObject* o) {
  TZEVRAValue v;
  ValueSetObject(v, o);
  return v;
}

}  // namespace gd::script
