/*
 * Turns values into script booleans and reads them back. A plain call yields a primitive, while
 * construction puts the converted value in a new heap object. The prototype's two methods accept
 * either form through one shared helper, which raises a TypeError for every other this value.
 */
#include "script/builtins/ZEVRAObjectBoolean.h"

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"

namespace gd::script {

namespace {

// A primitive answers directly and a Boolean object through its Value. A null Obj also ends in the
// TypeError, since dynamic_cast of null gives null. No return follows the raise, so it must not
// come back.
bool ThisBoolean(TZEVRAValue* thisArgument) {
  if (thisArgument->ValueType == vkBoolean) return thisArgument->Bool != 0;
  if (thisArgument->ValueType == vkObject)
    if (auto* b = dynamic_cast<TZEVRAObjectBoolean*>(thisArgument->Obj)) return b->Value;
  RaiseTypeError(u"Not a boolean object");
}

void BooleanToString(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetString(result, ThisBoolean(thisArgument) ? u"true" : u"false");
}

void BooleanValueOf(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetBoolean(result, ThisBoolean(thisArgument));
}

}  // namespace

TZEVRAObjectBooleanConstructor::TZEVRAObjectBooleanConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                               bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextBoolean);
}

void TZEVRAObjectBooleanConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                               TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  // Testing count first keeps arguments[0] unread when nothing was passed, so new Boolean() wraps
  // false.
  const bool b = count > 0 && e.ToBool(*arguments[0]);
  auto* o = new TZEVRAObjectBoolean(&e, e.BooleanPrototype, b);
  // The collector is given the object before the result refers to it.
  e.GarbageCollector->Add(o);
  ValueSetObject(value, o);
}

void TZEVRAObjectBooleanConstructor::Call(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                          TZEVRAValue& value) {
  ValueSetBoolean(value, count > 0 && Instance->ToBool(*arguments[0]));
}

TZEVRAObjectBooleanPrototype::TZEVRAObjectBooleanPrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectBoolean(instance, prototype, false) {
  SetClassName(kZEVRATextBoolean);
  SetObjectName(kZEVRATextBoolean);
  // The name property is set here only when the instance has the kZEVRACompatJS bit.
  if (instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(u"Boolean"), 0);
  RegisterBuiltin(this, u"toString", BooleanToString, 0);
  RegisterBuiltin(this, u"valueOf", BooleanValueOf, 0);
}

}  // namespace gd::script
