/*
 * Builds the callable String object. A plain call turns its first argument into a string
 * primitive, while new converts the argument the same way, wraps the text in a fresh String object
 * and hands that to the garbage collector. The constructor also registers fromCharCode on the
 * function object itself, which builds text from numeric codes and ignores its this value.
 */
#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectString.h"

namespace gd::script {

namespace {

// String.fromCharCode(...codes): ToUint16 of each argument as one code unit.
void FromCharCode(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  // One code skips the builder. ToUint16 wraps modulo 65536, so 65601 gives "A" (65).
  if (count == 1) {
    ValueSetString(result, e.CharacterString(char16_t(e.ToUInt16(*arguments[0]))));
    return;
  }
  // (Up to a million arguments through apply: each append counts as work.)
  TZEVRATextBuilder s(&e.StringRoom);
  s.Reserve(std::size_t(count));
  for (std::int32_t i = 0; i < count; ++i) s.Append(char16_t(e.ToUInt16(*arguments[i])));
  ValueSetString(result, s.Take());
}

}  // namespace

TZEVRAObjectStringConstructor::TZEVRAObjectStringConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                             bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextString);
  RegisterBuiltin(this, u"fromCharCode", FromCharCode, 1);
}

void TZEVRAObjectStringConstructor::Call(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                         TZEVRAValue& value) {
  ValueSetString(value, count > 0 ? Instance->ToStr(*arguments[0]) : std::u16string());
}

void TZEVRAObjectStringConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                              TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  // Converted before the wrapper is allocated: a conversion that throws leaves no object behind
  // that the collector has not been told of.
  std::u16string s = count > 0 ? e.ToStr(*arguments[0]) : std::u16string();
  auto* o = new TZEVRAObjectString(&e, e.StringPrototype, std::move(s));
  o->UpdateLength();
  e.GarbageCollector->Add(o);
  ValueSetObject(value, o);
}

}  // namespace gd::script
