/*
 * Supplies the methods that script objects inherit from the root of the prototype chain. Setup
 * takes two steps: the constructor names the object, and RegisterMethods adds the native functions
 * later. Receivers are converted with ToObj, and the methods that go on to look up a property
 * guard the converted object with TZEVRAProtect.
 */
#include "script/builtins/ZEVRAObjectPrototype.h"

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"

namespace gd::script {

namespace {

// ES5 §15.2.4.3; the arguments are handed on to "toString" as received.
void ToLocaleString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t countArguments,
                    TZEVRAValue& result) {
  TZEVRAValue self = *thisArgument;
  TZEVRAObject* o = e.ToObj(self);
  // Reading "toString" can run a getter and the call below runs script code, so o stays protected
  // to the end of the method.
  TZEVRAProtect protect(o);
  TZEVRAValue f;
  o->Get(u"toString", f);
  if (!IsCallable(f)) RaiseTypeError(u"Null this object");
  // The answer goes to a local first, so result is written only after the call has come back
  // without an exception.
  TZEVRAValue r;
  e.ObjectCall(f.Obj, &self, arguments, countArguments, r);
  result = std::move(r);
}

void PrototypeValueOf(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetObject(result, e.ToObj(*thisArgument));
}

void ToSource(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetString(result, u"/* Unimplemented */");
}

// hasOwnProperty and propertyIsEnumerable without any argument answer false
// without converting anything (an explicit undefined names "undefined").
void HasOwnProperty(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                    TZEVRAValue& result) {
  if (count < 1) {
    ValueSetBoolean(result, false);
    return;
  }
  const std::u16string key = e.ToStr(Arg(arguments, count, 0));
  TZEVRAObject* o = e.ToObj(*thisArgument);
  TZEVRAProtect protect(o);
  TZEVRAObjectPropertyDescriptor d;
  // Only the object itself is asked: for {a: 1}, "a" answers true and the inherited "toString"
  // false.
  ValueSetBoolean(result, o->GetOwnProperty(key, d));
}

void IsPrototypeOf(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                   TZEVRAValue& result) {
  const TZEVRAValue& v = Arg(arguments, count, 0);
  if (v.ValueType != vkObject || !v.Obj) {
    ValueSetBoolean(result, false);
    return;
  }
  TZEVRAObject* target = v.Obj;
  TZEVRAObject* o = e.ToObj(*thisArgument);
  bool found = false;
  // The walk begins at the target's prototype, so an object is not its own prototype. If a
  // inherits from b and b from c, c.isPrototypeOf(a) misses at b and matches at c; a null
  // prototype ends the loop with false.
  for (TZEVRAObject* p = target->Prototype; p; p = p->Prototype)
    if (p == o) {
      found = true;
      break;
    }
  ValueSetBoolean(result, found);
}

void PropertyIsEnumerable(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                          TZEVRAValue& result) {
  if (count < 1) {
    ValueSetBoolean(result, false);
    return;
  }
  const std::u16string key = e.ToStr(Arg(arguments, count, 0));
  TZEVRAObject* o = e.ToObj(*thisArgument);
  TZEVRAProtect protect(o);
  TZEVRAObjectPropertyDescriptor d;
  // The attributes are read only once GetOwnProperty has found the property and filled d. An
  // inherited property answers false even if it is enumerable.
  ValueSetBoolean(result, o->GetOwnProperty(key, d) && (d.Attributes & kZEVRAEnumerable));
}

}  // namespace

TZEVRAObjectPrototype::TZEVRAObjectPrototype(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObject(instance, prototype, hasPrototypeProperty) {
  SetClassName(kZEVRATextObject);
  SetObjectName(kZEVRATextPrototype);
  // The name is read back through ObjectName, so SetObjectName has to come first.
  if (Instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(ObjectName()), 0);
}

void TZEVRAObjectPrototype::RegisterMethods() {
  RegisterBuiltin(this, u"toString", NativeToString, 0);
  RegisterBuiltin(this, u"toLocaleString", ToLocaleString, 0);
  RegisterBuiltin(this, u"toSource", ToSource, 0);
  RegisterBuiltin(this, u"valueOf", PrototypeValueOf, 0);
  RegisterBuiltin(this, u"hasOwnProperty", HasOwnProperty, 1);
  // Both report length 0 (ES5 §15.2.4.6/7 say 1): kept as the engine has
  // always answered.
  RegisterBuiltin(this, u"isPrototypeOf", IsPrototypeOf, 0);
  RegisterBuiltin(this, u"propertyIsEnumerable", PropertyIsEnumerable, 0);
}

void TZEVRAObjectPrototype::NativeToString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t,
                                           TZEVRAValue& result) {
  // Undefined and null are answered before ToObj, since ToObject has no object for them.
  if (thisArgument->ValueType == vkUndefined) {
    ValueSetString(result, u"[object Undefined]");
    return;
  }
  if (thisArgument->ValueType == vkNull) {
    ValueSetString(result, u"[object Null]");
    return;
  }
  TZEVRAObject* o = e.ToObj(*thisArgument);
  // An empty class name counts as "Object", so the text never reads "[object ]".
  const std::u16string_view name = o->ClassName().empty() ? std::u16string_view(u"Object") : o->ClassName();
  std::u16string text = u"[object ";
  text += name;
  text += u']';
  ValueSetString(result, text);
}

}  // namespace gd::script
