#include "script/builtins/ZEVRABuiltins.h"

#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRAHashMap.h"

namespace gd::script {

TZEVRAObject* RegisterBuiltin(TZEVRAObject* owner, std::u16string_view name, TZEVRABuiltinMethod method,
                              std::int32_t length) {
  TZEVRA* e = owner->Instance;
  return owner->RegisterNativeFunction(
      name,
      [e, method](TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
        method(*e, thisArgument, arguments, count, result);
      },
      length, kZEVRAWritable | kZEVRAConfigurable);
}

void CheckStringLength(std::size_t length) {
  if (length > kZEVRAMaxStringLength) RaiseRangeError(u"String too long");
  // The text being built lives outside the engine's heap until it becomes
  // a string: it must fit in what the heap limit leaves.
  ZEVRACheckHeapRoom(std::uint64_t(length) * sizeof(char16_t));
}

void CheckNativeDepth() {
  char probe;
  if (reinterpret_cast<std::uintptr_t>(&probe) < StackGuardLimit()) RaiseRecursionLimitReached();
}

TZEVRAObjectArray* NewArray(TZEVRA& e) {
  auto* a = new TZEVRAObjectArray(&e, e.ArrayPrototype, false);
  e.GarbageCollector->Add(a);
  return a;
}

TZEVRAObject* ThisObject(TZEVRA& e, TZEVRAValue* thisArgument) {
  TZEVRAValue o;
  e.ToObjectValue(thisArgument ? *thisArgument : UndefinedValue, o);
  if (o.ValueType != vkObject || !o.Obj) RaiseTypeError(u"Null this object");
  return o.Obj;
}

std::uint32_t LengthKeyHash() {
  static const std::uint32_t hash = HashString(u"length");
  return hash;
}

std::uint32_t LengthOf(TZEVRA& e, TZEVRAObject* o) {
  TZEVRAValue v;
  o->Get(u"length", v, nullptr, LengthKeyHash());
  return e.ToUInt32(v);
}

void DefineElement(TZEVRAObject* a, std::uint32_t index, const TZEVRAValue& value) {
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, value, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  a->DefineOwnProperty(ArrayIndexToString(index), d, false);
}

}  // namespace gd::script
