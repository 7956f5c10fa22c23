/*
 * Builds error objects and gives scripts the means to make and print them. An instance carries
 * only its class and "length"; the constructor adds "message", while "name" and a fallback
 * "message" come from the prototype object by ordinary lookup. The prototype is itself built as an
 * error instance and then extended. Calling and constructing share one path, and toString reads
 * both properties back through Get, so values a script has overridden count.
 */
#include "script/core/ZEVRAObjectError.h"

#include "script/support/ZEVRAErrors.h"

namespace gd::script {

TZEVRAObjectError::TZEVRAObjectError(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObject(instance, prototype, hasPrototypeProperty) {
  SetClassName(kZEVRATextError);
  SetObjectName(kZEVRATextEmpty);
  OverwriteData(u"length", TZEVRAValue::Number(1), 0);
}

TZEVRAObjectErrorPrototype::TZEVRAObjectErrorPrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectError(instance, prototype, false) {
  SetObjectName(kZEVRATextError);
  OverwriteData(u"name", TZEVRAValue::String(u"Error"), kZEVRAWritable | kZEVRAConfigurable);
  OverwriteData(u"message", TZEVRAValue::String(u""), kZEVRAWritable | kZEVRAConfigurable);
  // The lambda outlives this constructor, so it captures a copy of the engine pointer.
  TZEVRA* e = instance;
  RegisterNativeFunction(
      u"toString",
      [e](TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
        NativeToString(*e, thisArgument, result);
      },
      0, kZEVRAWritable | kZEVRAConfigurable);
}

// Both properties are read before either is converted, so a script sees its getters run ahead of
// its toString methods. Name "TypeError" with message "bad" gives "TypeError: bad"; an empty part
// drops the separator too.
void TZEVRAObjectErrorPrototype::NativeToString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValue& result) {
  if (!thisArgument || thisArgument->ValueType != vkObject || !thisArgument->Obj) RaiseTypeError(u"Null this object");
  TZEVRAObject* o = thisArgument->Obj;
  TZEVRAValue name, message;
  o->Get(u"name", name);
  o->Get(u"message", message);
  const std::u16string n = name.ValueType == vkUndefined ? std::u16string(u"Error") : e.ToStr(name);
  const std::u16string m = message.ValueType == vkUndefined ? std::u16string() : e.ToStr(message);
  std::u16string text;
  if (n.empty() && m.empty()) text = u"Error";
  else if (n.empty()) text = m;
  else if (m.empty()) text = n;
  else text = n + u": " + m;
  ValueSetString(result, text);
}

TZEVRAObjectErrorConstructor::TZEVRAObjectErrorConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                           bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextError);
}

void TZEVRAObjectErrorConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                             TZEVRAValue& value) {
  // The prototype is looked up at each construction, so replacing it affects later errors only; a
  // value that is not an object leaves the new error without a prototype.
  TZEVRAValue proto;
  Get(u"prototype", proto);
  auto* o = new TZEVRAObjectError(Instance, proto.ValueType == vkObject ? proto.Obj : nullptr, false);
  Instance->GarbageCollector->Add(o);
  // Nothing else refers to o until value is set, and ToStr below can run script code and allocate.
  TZEVRAProtect protect(o);
  const bool none = count < 1 || arguments[0]->ValueType == vkUndefined;
  o->OverwriteData(u"message", TZEVRAValue::String(none ? std::u16string() : Instance->ToStr(*arguments[0])),
                   kZEVRAWritable | kZEVRAConfigurable);
  ValueSetObject(value, o);
}

void TZEVRAObjectErrorConstructor::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                        TZEVRAValue& value) {
  Construct(thisArgument, arguments, count, value);
}

}  // namespace gd::script
