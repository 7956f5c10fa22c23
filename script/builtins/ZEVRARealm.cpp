/*
 * Builds the script realm: the built-in prototypes, constructors and singletons, then the global
 * object, the global environment and the ToPrimitive hints. Objects take their prototype as a
 * constructor argument, so the order runs from the prototypes that others inherit from to the
 * objects that use them. The results go into members of the instance, and later steps read the
 * members that earlier ones filled, so a step moved forward would pass on a pointer that is not
 * set yet. Two local helpers root an object and tie a constructor to its prototype, while the six
 * native errors are made from a table.
 */
#include "script/builtins/ZEVRARealm.h"


#include "script/core/ZEVRAEnvironment.h"
#include "script/support/ZEVRAErrors.h"

namespace gd::script {

namespace {

// Wraps an object pointer as a script value. There is no null check: a null pointer would still be
// tagged vkObject, so callers pass objects that are already made.
TZEVRAValue ObjectValue(TZEVRAObject* o) {
  TZEVRAValue v;
  v.ValueType = vkObject;
  v.Obj = o;
  return v;
}

}  // namespace

// The realm set-up, in its fixed order. Every object is rooted right after it
// is made, so no collection step can reach a half-built realm.
void TZEVRA::BuildRealm() {
  TZEVRAGarbageCollector& gc = *GarbageCollector;
  // Returns its argument, so one expression can make an object, root it and store it in its
  // member. RealmObjects thus lists the objects in the order they were rooted.
  const auto root = [&](TZEVRAObject* o) {
    gc.AddRoot(o);
    RealmObjects.push_back(o);
    return o;
  };
  // Ties a pair both ways, so script code can get from the constructor to the prototype and back.
  // Both objects must exist, hence each call comes after the two root lines of its pair.
  const auto link = [](TZEVRAObject* constructor, TZEVRAObject* prototype) {
    constructor->OverwriteData(u"prototype", ObjectValue(prototype), 0);
    prototype->OverwriteData(u"constructor", ObjectValue(constructor), 5);
  };
  // 3. Function.prototype (still without prototype) and its natives.
  FunctionPrototype = root(new TZEVRAObjectFunctionPrototype(this, nullptr));
  // Runs while Function.prototype has no prototype of its own and before ObjectPrototype is set in
  // this method.
  static_cast<TZEVRAObjectFunctionPrototype*>(FunctionPrototype)->RegisterMethods();
  // 4. Object.prototype.
  ObjectPrototype = root(new TZEVRAObjectPrototype(this, nullptr));
  // Closes the gap left by the nullptr above: Object.prototype did not exist then. From here on,
  // lookups on functions that inherit from Function.prototype go on to Object.prototype.
  FunctionPrototype->SetPrototype(ObjectPrototype);
  // These methods are functions and belong under Function.prototype, which is why that object is
  // made before Object.prototype.
  static_cast<TZEVRAObjectPrototype*>(ObjectPrototype)->RegisterMethods();
  // 5. Function.
  FunctionConstructor = root(new TZEVRAObjectFunctionConstructor(this, FunctionPrototype, true));
  FunctionPrototype->OverwriteData(u"constructor", ObjectValue(FunctionConstructor), 5);
  // 6. Boolean, RegExp, Date.
  BooleanPrototype = root(new TZEVRAObjectBooleanPrototype(this, ObjectPrototype));
  BooleanConstructor = root(new TZEVRAObjectBooleanConstructor(this, FunctionPrototype));
  link(BooleanConstructor, BooleanPrototype);
  RegExpPrototype = root(new TZEVRAObjectRegExpPrototype(this, ObjectPrototype));
  RegExpConstructor = root(new TZEVRAObjectRegExpConstructor(this, FunctionPrototype));
  link(RegExpConstructor, RegExpPrototype);
  DatePrototype = root(new TZEVRAObjectDatePrototype(this, ObjectPrototype));
  DateConstructor = root(new TZEVRAObjectDateConstructor(this, FunctionPrototype));
  link(DateConstructor, DatePrototype);
  // 7. Error.
  ErrorPrototype = root(new TZEVRAObjectErrorPrototype(this, ObjectPrototype));
  ErrorConstructor = root(new TZEVRAObjectErrorConstructor(this, FunctionPrototype));
  ErrorConstructor->OverwriteData(u"prototype", ObjectValue(ErrorPrototype), 0);
  ErrorPrototype->OverwriteData(u"name", TZEVRAValue::String(u"Error"), 5);
  ErrorPrototype->OverwriteData(u"constructor", ObjectValue(ErrorConstructor), 5);
  // 8. The six native errors; rooted afterwards, prototypes first (each is
  // protected until then).
  struct NativeError {
    const char16_t* Name;
    TZEVRAObject** Prototype;
    TZEVRAObject** Constructor;
  };
  // The table holds the addresses of the members, not their values, so the loop below can fill
  // them and the two rooting loops can read them back.
  const NativeError errors[] = {
      {u"EvalError", &EvalErrorPrototype, &EvalErrorConstructor},
      {u"RangeError", &RangeErrorPrototype, &RangeErrorConstructor},
      {u"ReferenceError", &ReferenceErrorPrototype, &ReferenceErrorConstructor},
      {u"SyntaxError", &SyntaxErrorPrototype, &SyntaxErrorConstructor},
      {u"TypeError", &TypeErrorPrototype, &TypeErrorConstructor},
      {u"URIError", &URIErrorPrototype, &URIErrorConstructor},
  };
  std::vector<std::unique_ptr<TZEVRAProtect>> pending;
  for (const NativeError& e : errors) {
    // Inherits from ErrorPrototype rather than ObjectPrototype, so a TypeError is also an instance
    // of Error.
    TZEVRAObject* p = new TZEVRAObjectErrorPrototype(this, ErrorPrototype);
    gc.Add(p);
    // The guard goes into a vector that outlives the loop body. A guard local to the loop would
    // end before the rooting below, while later rounds still allocate.
    pending.push_back(std::make_unique<TZEVRAProtect>(p));
    TZEVRAObject* c = new TZEVRAObjectErrorConstructor(this, FunctionPrototype);
    gc.Add(c);
    pending.push_back(std::make_unique<TZEVRAProtect>(c));
    c->OverwriteData(u"prototype", ObjectValue(p), 0);
    p->OverwriteData(u"constructor", ObjectValue(c), 5);
    // An own name hides the "Error" that would otherwise be inherited from ErrorPrototype.
    p->OverwriteData(u"name", TZEVRAValue::String(e.Name), 5);
    p->OverwriteData(u"message", TZEVRAValue::String(u""), 5);
    p->OverwriteData(u"length", TZEVRAValue::Number(1), 5);
    c->OverwriteData(u"constructor", ObjectValue(p), 5);
    *e.Prototype = p;
    *e.Constructor = c;
  }
  for (const NativeError& e : errors) root(*e.Prototype);
  // With the prototypes rooted first, entry i of the table has its prototype at place i of this
  // group in RealmObjects and its constructor at 6 + i: TypeError, entry 4, lands at 4 and 10.
  for (const NativeError& e : errors) root(*e.Constructor);
  // Ends the protection only now that the roots hold all twelve objects.
  pending.clear();
  // 9. Number, String, Array.
  NumberPrototype = root(new TZEVRAObjectNumberPrototype(this, ObjectPrototype));
  NumberConstructor = root(new TZEVRAObjectNumberConstructor(this, FunctionPrototype));
  link(NumberConstructor, NumberPrototype);
  StringPrototype = root(new TZEVRAObjectStringPrototype(this, ObjectPrototype));
  StringConstructor = root(new TZEVRAObjectStringConstructor(this, FunctionPrototype));
  link(StringConstructor, StringPrototype);
  ArrayPrototype = root(new TZEVRAObjectArrayPrototype(this, ObjectPrototype));
  ArrayConstructor = root(new TZEVRAObjectArrayConstructor(this, FunctionPrototype));
  link(ArrayConstructor, ArrayPrototype);
  // 10. JSON, Math, the empty object.
  JSONObject = root(new TZEVRAObjectJSON(this, ObjectPrototype));
  MathObject = root(new TZEVRAObjectMath(this, ObjectPrototype));
  EmptyObject = root(new TZEVRAObject(this, ObjectPrototype, false));
  // 11. ThrowTypeError.
  ThrowTypeErrorFunction = root(new TZEVRAObjectThrowTypeErrorFunction(this, FunctionPrototype, true));
  // 12. Object.
  ObjectConstructor = root(new TZEVRAObjectConstructor(this, FunctionPrototype));
  // ObjectPrototype has been in use since step 4, but this method gives it its constructor
  // property only here.
  link(ObjectConstructor, ObjectPrototype);
  // 13. The global object.
  const bool js = (Compatibility & kZEVRACompatJS) != 0;
  // With kZEVRACompatJS set, the global object inherits from Object.prototype; without it, it has
  // no prototype.
  GlobalObject = root(new TZEVRAObjectGlobal(this, js ? ObjectPrototype : nullptr, js));
  // 14. eval.
  TZEVRAValue eval;
  GlobalObject->Get(u"eval", eval);
  // If the global object yields no object under this name, EvalFunction is null.
  EvalFunction = eval.ValueType == vkObject ? eval.Obj : nullptr;
  // In JS mode the same value is also put on Object.prototype, so objects that inherit from it
  // find eval too.
  if (js) ObjectPrototype->OverwriteData(u"eval", eval, 5);
  // 15. Global properties.
  const std::pair<const char16_t*, TZEVRAObject*> globals[] = {
      {u"Object", ObjectConstructor},       {u"Function", FunctionConstructor},
      {u"Boolean", BooleanConstructor},     {u"RegExp", RegExpConstructor},
      {u"Date", DateConstructor},           {u"Number", NumberConstructor},
      {u"String", StringConstructor},       {u"Array", ArrayConstructor},
      {u"JSON", JSONObject},                {u"Math", MathObject},
      {u"Error", ErrorConstructor},         {u"EvalError", EvalErrorConstructor},
      {u"RangeError", RangeErrorConstructor}, {u"ReferenceError", ReferenceErrorConstructor},
      {u"SyntaxError", SyntaxErrorConstructor}, {u"TypeError", TypeErrorConstructor},
      {u"URIError", URIErrorConstructor},
  };
  // This table copies the pointers themselves, so it has to be built after the last constructor is
  // stored.
  for (const auto& [name, obj] : globals) GlobalObject->OverwriteData(name, ObjectValue(obj), 5);
  // 16. The global environment.
  GlobalLexicalEnvironment = NewObjectEnvironment(GlobalObject, nullptr, false, false);
  // Rooted directly and not through the root helper, so the environment is not listed in
  // RealmObjects.
  gc.AddRoot(GlobalLexicalEnvironment);
  // 17. The ToPrimitive hints.
  NumberHint = ObjectValue(NumberConstructor);
  // Both hints refer to constructors made and rooted in step 9, so they add no root of their own.
  StringHint = ObjectValue(StringConstructor);
}

}  // namespace gd::script
