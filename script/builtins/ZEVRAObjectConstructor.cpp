/*
 * Gives scripts the Object function and its reflection functions, which read prototypes,
 * descriptors and keys, create objects, and define or lock properties. Every handler except Create
 * takes its target from the first argument through RequireObject, so primitives are refused early.
 * Work over many properties runs in two stages: OwnKeys copies the keys, then each one is looked
 * up, defined or listed. The constructor registers the handlers on itself, and calling Object
 * takes the same path as constructing it.
 */
#include "script/builtins/ZEVRAObjectConstructor.h"

#include <memory>
#include <vector>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAExecution.h"

namespace gd::script {

namespace {

// The first argument as an object; TypeError "No object" for anything else
// (primitives are not wrapped).
TZEVRAObject* RequireObject(TZEVRAValuePointer* arguments, std::int32_t count) {
  // The count test comes first so that arguments[0] is read only when it exists. An object value
  // with a null pointer is refused too, so callers may dereference the result without a test.
  if (count < 1 || arguments[0]->ValueType != vkObject || !arguments[0]->Obj) RaiseTypeError(u"No object");
  return arguments[0]->Obj;
}

// A missing second argument gives an empty name. One that is passed goes through ToStr, which for
// an object can run script.
std::u16string NameArgument(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count) {
  return count < 2 ? std::u16string() : e.ToStr(*arguments[1]);
}

// Every own key of o, enumerable or not (or only the enumerable ones), in the
// enumerator's order. The walks over an object's keys count a unit of work
// per key against the host's periodic hook (the enumerator counts the
// records it passes over): an object of millions of properties is no
// escape from the time budget.
std::vector<std::u16string> OwnKeys(TZEVRAObject* o, bool includeNonEnumerable) {
  // The unique_ptr owns the enumerator and frees it on every way out. Callers get copies of the
  // keys, so they can redefine properties without disturbing a walk in progress.
  std::unique_ptr<TZEVRAObjectPropertyEnumerator> en(o->Enumerator(true, includeNonEnumerable));
  en->Reset();
  std::vector<std::u16string> keys;
  TZEVRAString key;
  while (en->GetNext(key)) keys.push_back(key.Text());
  return keys;
}

// Elements are numbered in the order of keys, and n ends as their count: keys a and b fill
// elements 0 and 1 and set length 2, while no keys give length 0. The array is protected because
// nothing else refers to it yet.
TZEVRAObjectArray* KeyArray(TZEVRA& e, const std::vector<std::u16string>& keys) {
  TZEVRAObjectArray* a = NewArray(e);
  TZEVRAProtect protect(a);
  std::uint32_t n = 0;
  for (const std::u16string& k : keys) {
    e.Heap.PollWork();
    DefineElement(a, n++, TZEVRAValue::String(k));
  }
  a->SetLength(n);
  return a;
}

// An object without a prototype, such as one made by Object.create(null), gives null.
void GetPrototypeOf(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  ValueSetObjectOrNull(result, RequireObject(arguments, count)->Prototype);
}

void GetOwnPropertyDescriptor(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                              TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  const std::u16string name = NameArgument(e, arguments, count);
  TZEVRAObjectPropertyDescriptor d;
  // A name that is not an own property is no error: the result becomes a default value and no
  // descriptor object is built.
  if (!o->GetOwnProperty(name, d)) {
    result = TZEVRAValue{};
    return;
  }
  TZEVRAValue r;
  e.FromPropertyDescriptor(d, r);
  result = std::move(r);
}

// Collects names from up to three sources in a fixed order: the characters of a String object, the
// dense elements of an array, then the stored properties. A String object holding "ab" starts with
// "0" and "1". For an array with dense elements at 0 and 3, NextDenseIndex jumps from 0 to 3 and
// then goes negative, so the gap is not listed.
void GetOwnPropertyNames(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                         TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  std::vector<std::u16string> keys;
  if (auto* s = dynamic_cast<TZEVRAObjectString*>(o))
    for (std::size_t i = 0; i < s->Value.size(); ++i) {
      e.Heap.PollWork();
      keys.push_back(ArrayIndexToString(static_cast<std::uint32_t>(i)));
    }
  // A dense array's elements first, as their records would stand (index
  // keys sort before the named ones).
  if (auto* a = dynamic_cast<TZEVRAObjectArray*>(o))
    for (std::int64_t i = a->NextDenseIndex(0); i >= 0; i = a->NextDenseIndex(i + 1)) {
      e.Heap.PollWork();
      keys.push_back(ArrayIndexToString(static_cast<std::uint32_t>(i)));
    }
  // A compact arguments object lists its records once they are made.
  if (auto* args = dynamic_cast<TZEVRAObjectArguments*>(o)) args->Materialize();
  // A null record stands for the length property, which is why p is tested before its key is read.
  ForEachStoredPropertyAndLength(o, [&](const TZEVRAObjectProperty* p) {
    e.Heap.PollWork();
    keys.push_back(p ? p->Key.Text() : u"length");
  });
  ValueSetObject(result, KeyArray(e, keys));
}

// Object.defineProperties on o with the properties of the value props.
void DefineProperties(TZEVRA& e, TZEVRAObject* o, const TZEVRAValue& propsValue) {
  TZEVRAObject* props = e.ToObj(propsValue);
  TZEVRAProtect protect(props);
  std::vector<std::u16string> keys = OwnKeys(props, false);
  // Every descriptor is read and converted before the first one is applied. A getter that throws
  // or a malformed descriptor in props therefore leaves o unchanged.
  std::vector<TZEVRAObjectPropertyDescriptor> descriptors(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    e.Heap.PollWork();
    TZEVRAValue v;
    // This is an ordinary property read, so a getter on props can run script here.
    props->Get(keys[i], v);
    e.ToPropertyDescriptor(v, descriptors[i]);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    e.Heap.PollWork();
    // A definition refused here stops the loop, and the properties defined before it stay on o.
    o->DefineOwnProperty(keys[i], descriptors[i], true);
  }
}

void Create(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 1 || !((arguments[0]->ValueType == vkObject && arguments[0]->Obj) || arguments[0]->ValueType == vkNull))
    RaiseTypeError(u"No object and not null");
  // A null argument gives an object with no prototype at all.
  auto* o = new TZEVRAObject(&e, arguments[0]->ValueType == vkObject ? arguments[0]->Obj : nullptr, false);
  e.GarbageCollector->Add(o);
  // DefineProperties can run script and allocate while only this function knows the new object, so
  // it must be protected until it is returned.
  TZEVRAProtect protect(o);
  // ECMA-262 5.1 §15.2.3.5 step 4: only Properties "present and not
  // undefined" are added, so Object.create(p, undefined) is Object.create(p).
  if (count >= 2 && arguments[1]->ValueType != vkUndefined) DefineProperties(e, o, *arguments[1]);
  ValueSetObject(result, o);
}

void DefineProperty(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  // Converting the name and the descriptor below can both run script, so the target is protected
  // before either.
  TZEVRAProtect protect(o);
  const std::u16string name = NameArgument(e, arguments, count);
  TZEVRAObjectPropertyDescriptor d;
  // With fewer than three arguments d stays as constructed, and the definition goes ahead with
  // that.
  if (count >= 3) e.ToPropertyDescriptor(*arguments[2], d);
  o->DefineOwnProperty(name, d, true);
  ValueSetObject(result, o);
}

void DefinePropertiesMethod(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                            TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  TZEVRAProtect protect(o);
  DefineProperties(e, o, Arg(arguments, count, 1));
  ValueSetObject(result, o);
}

// Shared by seal and freeze. Each own property is read back, its attribute bits are cleared, and
// it is defined again, so the object's own DefineOwnProperty applies the change. Sealing an object
// with a data property a keeps a writable but no longer configurable; freezing clears both bits.
void Lock(TZEVRAObject* o, bool freeze) {
  for (const std::u16string& key : OwnKeys(o, true)) {
    o->Instance->Heap.PollWork();
    TZEVRAObjectPropertyDescriptor d;
    if (!o->GetOwnProperty(key, d)) continue;
    d.Attributes &= static_cast<std::uint8_t>(~kZEVRAConfigurable);
    // The Presents bit marks the cleared attribute as specified, so that the definition applies it
    // instead of treating it as left out.
    d.Presents |= kZEVRAHasConfigurable;
    // Accessor properties have no writable attribute, so freezing only makes them
    // non-configurable.
    if (freeze && d.IsData()) {
      d.Attributes &= static_cast<std::uint8_t>(~kZEVRAWritable);
      d.Presents |= kZEVRAHasWritable;
    }
    o->DefineOwnProperty(key, d, true);
  }
  // This comes last, so if a definition raises midway the object stays extensible, with the
  // earlier keys already locked.
  o->Extensible = false;
}

void Seal(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  TZEVRAProtect protect(o);
  Lock(o, false);
  ValueSetObject(result, o);
}

void Freeze(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  TZEVRAProtect protect(o);
  Lock(o, true);
  ValueSetObject(result, o);
}

void PreventExtensions(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  // Existing properties keep their attributes and can still be changed or deleted as those allow;
  // only additions are barred.
  o->Extensible = false;
  ValueSetObject(result, o);
}

// Answers false at the first property that is still configurable or, for frozen, still a writable
// data property. Extensibility is tested at the end, so an object without own properties counts as
// locked exactly when it is not extensible: a new empty object gives false, and true after
// preventExtensions.
bool IsLocked(TZEVRAObject* o, bool frozen) {
  for (const std::u16string& key : OwnKeys(o, true)) {
    o->Instance->Heap.PollWork();
    TZEVRAObjectPropertyDescriptor d;
    if (!o->GetOwnProperty(key, d)) continue;
    if ((d.Presents & kZEVRAHasConfigurable) && (d.Attributes & kZEVRAConfigurable)) return false;
    if (frozen && d.IsData() && (d.Presents & kZEVRAHasWritable) && (d.Attributes & kZEVRAWritable)) return false;
  }
  return !o->Extensible;
}

void IsSealed(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  ValueSetBoolean(result, IsLocked(o, false));
}

void IsFrozen(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  ValueSetBoolean(result, IsLocked(o, true));
}

void IsExtensible(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  ValueSetBoolean(result, RequireObject(arguments, count)->Extensible);
}

void Keys(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  TZEVRAObject* o = RequireObject(arguments, count);
  TZEVRAProtect protect(o);
  // Only enumerable own keys are listed, unlike in getOwnPropertyNames.
  ValueSetObject(result, KeyArray(e, OwnKeys(o, false)));
}

}  // namespace

// The last number of each registration is the function's declared argument count. It does not
// guarantee that many arguments, so the handlers test count themselves.
TZEVRAObjectConstructor::TZEVRAObjectConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextFunctionLower);
  RegisterBuiltin(this, u"getPrototypeOf", GetPrototypeOf, 1);
  RegisterBuiltin(this, u"getOwnPropertyDescriptor", GetOwnPropertyDescriptor, 2);
  RegisterBuiltin(this, u"getOwnPropertyNames", GetOwnPropertyNames, 1);
  RegisterBuiltin(this, u"create", Create, 2);
  RegisterBuiltin(this, u"defineProperty", DefineProperty, 3);
  RegisterBuiltin(this, u"defineProperties", DefinePropertiesMethod, 2);
  RegisterBuiltin(this, u"seal", Seal, 1);
  RegisterBuiltin(this, u"freeze", Freeze, 1);
  RegisterBuiltin(this, u"preventExtensions", PreventExtensions, 1);
  RegisterBuiltin(this, u"isSealed", IsSealed, 1);
  RegisterBuiltin(this, u"isFrozen", IsFrozen, 1);
  RegisterBuiltin(this, u"isExtensible", IsExtensible, 1);
  RegisterBuiltin(this, u"keys", Keys, 1);
}

void TZEVRAObjectConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                        TZEVRAValue& value) {
  // The range test depends on the order of the value type constants: whatever lies from vkBoolean
  // to vkObject is converted to an object, and the rest, like a missing argument, gives a new
  // empty one. Reordering the constants would change which values are converted.
  if (count > 0 && arguments[0]->ValueType >= vkBoolean && arguments[0]->ValueType <= vkObject)
    Instance->ToObjectValue(*arguments[0], value);
  else
    ValueSetObject(value, Instance->NewObject());
}

void TZEVRAObjectConstructor::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                   TZEVRAValue& value) {
  // The this value is passed on but Construct ignores it, so Object(x) and new Object(x) give the
  // same kind of result.
  Construct(thisArgument, arguments, count, value);
}

}  // namespace gd::script
