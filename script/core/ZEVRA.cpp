/*
 * Holds the engine instance's own work: it sets up and tears down the helpers it owns, passes
 * function calls and constructions through one gate, converts values between types, and makes
 * property descriptors and environments. TryObjectCall is the centre of the gate; it reports a
 * thrown error by returning false, with the error parked in the instance, and ObjectCall and
 * ObjectConstruct turn that into a C++ exception. The conversions may call back into script
 * through DefaultValue or valueOf, so they can raise or change state. Objects made here belong to
 * the garbage collector, and code that goes on allocating must protect them until something
 * reachable holds them.
 */
#include "script/core/ZEVRA.h"

#include <cmath>

#include "script/core/ZEVRACode.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/core/ZEVRAObjectError.h"
#include "script/core/ZEVRAObjectRegExp.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRANumberHelpers.h"

namespace gd::script {

// The heap hooks take a plain context pointer to this instance, so it must stay at one address for
// as long as the heap can call them.
TZEVRA::TZEVRA()
    : Collector(std::make_unique<TZEVRACollector>()),
      GarbageCollector(std::make_unique<TZEVRAGarbageCollector>(this)),
      RegExpCache(std::make_unique<TZEVRARegExpCache>(RegExpSettings)) {
  // Long copies ask the periodic hook between their pieces.
  Heap.Interrupt = [](void* instance) {
    // Without a periodic hook the answer is true, so a long copy carries on; otherwise the hook's
    // own answer is passed back.
    TZEVRA& e = *static_cast<TZEVRA*>(instance);
    return !e.OnPeriodic || e.OnPeriodic(e);
  };
  Heap.InterruptContext = this;
  Heap.RequestCollect = [](void* instance) {
    TZEVRA& e = *static_cast<TZEVRA*>(instance);
    // The collector pointer is empty once the destructor has started to reset it, and a request
    // that arrives then is dropped.
    if (e.GarbageCollector) e.GarbageCollector->RequestForBytes(e.Heap.Held);
  };
  Heap.RequestCollectContext = this;
  KeyIDManager = std::make_unique<TZEVRAKeyIDManager>(this);
  ObjectStructureIDManager = std::make_unique<TZEVRAObjectStructureIDManager>(this);
  EvalCache = std::make_unique<TZEVRAEvalCache>(this);
}

// The instance is configured before the realm is built, and the heap scope covers only that
// building, so its allocations are charged to this instance's account.
std::unique_ptr<TZEVRA> TZEVRA::Create(std::uint32_t compatibility) {
  auto instance = std::make_unique<TZEVRA>();
  instance->Compatibility = compatibility;
  instance->RandomGenerator = std::make_unique<TZEVRARandomGenerator>();
  {
    TZEVRAHeapScope heap(&instance->Heap);
    instance->BuildRealm();  // a failure frees what was built with the instance
  }
  return instance;
}

// The order of the steps matters: the cache goes before the collector it hands literals to, and
// the helper objects go only after the collector has finalized what may still use them.
TZEVRA::~TZEVRA() {
  // The blocks go back to this instance's account (not to one of another
  // instance running on this thread), and nothing is refused on the way out.
  TZEVRAHeapScope heap(&Heap);
  Heap.SetLimit(TZEVRAHeapAccount::kNoLimit);
  // Cached eval programs go while the collector can still take their
  // function literals.
  EvalCache.reset();
  // This has to come before the collector is reset, because it reads the environment and its
  // record, and the reset frees every collected object.
  if (GlobalLexicalEnvironment && GlobalLexicalEnvironment->EnvironmentRecord &&
      GlobalLexicalEnvironment->EnvironmentRecord->IsObjectRecord)
    static_cast<TZEVRAObjectEnvironmentRecord*>(GlobalLexicalEnvironment->EnvironmentRecord)->BindingObject = nullptr;
  GarbageCollector.reset();  // finalizes and frees every collected object
  LivePrograms.clear();
  RegExpCache.reset();
  Collector.reset();
  RandomGenerator.reset();
  ObjectStructureIDManager.reset();
  KeyIDManager.reset();
  // Code that outlives the instance (held by a tree the host frees later)
  // no longer unlinks itself.
  for (TZEVRACode* c = FirstCode; c; c = c->Next) c->Listed = false;
  FirstCode = LastCode = nullptr;
  for (TZEVRAConcatMemo& m : ConcatMemo) m = TZEVRAConcatMemo{};
  for (TZEVRAString& s : characterStrings_) s.clear();
}

// The result is registered with the collector but not protected. A caller that allocates again
// before storing it must hold a TZEVRAProtect, as FromPropertyDescriptor does.
TZEVRAObject* TZEVRA::NewObject() {
  auto* o = new TZEVRAObject(this, ObjectPrototype, false);
  GarbageCollector->Add(o);
  return o;
}

// ---- call gate ----

namespace {

// Every call also consults the native stack, so unlimited recursion ends in
// an error instead of a crash.
void CheckCallStack() {
  // The address of a local variable stands in for the current stack position. The stack grows
  // downwards, so an address below the limit means too little room is left.
  char probe;
  if (reinterpret_cast<std::uintptr_t>(&probe) < StackGuardLimit()) RaiseRecursionLimitReached();
}

}  // namespace

// A false return means the callee threw and left the error in the Thrown fields; RaiseThrown takes
// it from there and does not return.
void TZEVRA::ObjectCall(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                        std::int32_t countArguments, TZEVRAValue& result) {
  if (!TryObjectCall(obj, thisArgument, arguments, countArguments, result, false)) RaiseThrown();
}

void TZEVRA::ObjectConstruct(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                             std::int32_t countArguments, TZEVRAValue& result) {
  if (!TryObjectCall(obj, thisArgument, arguments, countArguments, result, true)) RaiseThrown();
}

// Moves the parked error out and clears its fields before raising, since nothing after the raise
// would run and a later failure must not find the old error. When ThrownIsValue is false,
// ThrownException must be set, because rethrowing a null exception pointer is undefined.
void TZEVRA::RaiseThrown() {
  if (ThrownIsValue) {
    TZEVRAValue v = std::move(ThrownValue);
    ThrownValue = TZEVRAValue{};
    ThrownIsValue = false;
    RaiseThrow(v);
  }
  std::exception_ptr exception = std::move(ThrownException);
  ThrownException = nullptr;
  ThrownEndsScript = false;  // (a handler that catches it sets it again)
  std::rethrow_exception(exception);
}

// The common path goes straight to the object. Only an enabled call hook or a recursion limit of
// zero or more takes the slower guarded path; a negative limit means none is set. Misuse, such as
// a null object or one that cannot be called, is raised here as an exception and not reported by
// returning false.
bool TZEVRA::TryObjectCall(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                           std::int32_t countArguments, TZEVRAValue& result, bool construct) {
  CheckCallStack();
  if (FunctionCallHookEnabled || RecursionLimit >= 0)
    return ObjectCallGuarded(obj, thisArgument, arguments, countArguments, result, construct);
  if (!obj) RaiseTypeError(u"Null object");
  TZEVRAValue undefinedThis;
  if (construct) {
    if (!obj->HasConstruct()) RaiseTypeError(u"No constructable");
    return obj->TryConstruct(thisArgument ? thisArgument : &undefinedThis, arguments, countArguments, result);
  }
  if (!obj->HasCall()) RaiseTypeError(u"No callable");
  return obj->TryCall(thisArgument ? thisArgument : &undefinedThis, arguments, countArguments, result);
}

// RecursionLimit counts the nested calls still allowed. With a limit of 2, the first call lowers
// it to 1, a call inside that to 0, and a third level raises. Each level puts back the limit and
// hook tag it found, also when an exception passes through.
bool TZEVRA::ObjectCallGuarded(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                               std::int32_t countArguments, TZEVRAValue& result, bool construct) {
  if (!obj) RaiseTypeError(u"Null object");
  const std::int32_t savedLimit = RecursionLimit;
  const std::uint64_t savedTag = HookTag;
  if (RecursionLimit == 0) RaiseRecursionLimitReached();
  struct Restore {
    TZEVRA& e;
    std::int32_t limit;
    std::uint64_t tag;
    ~Restore() {
      e.RecursionLimit = limit;
      e.HookTag = tag;
    }
  } restore{*this, savedLimit, savedTag};
  // A negative limit stays as it is, for calls that came here only because of the hook.
  if (RecursionLimit > 0) --RecursionLimit;
  if (FunctionCallHookEnabled && OnFunctionCall && obj->IsFunction()) {
    HookTag = obj->GetHookTag();
    // The hook hears only of a change of tag: a function with the same tag as its caller is not
    // reported, and neither is the return to the caller's tag.
    if (HookTag != savedTag) OnFunctionCall(*this, HookTag);
  }
  TZEVRAValue undefinedThis;
  if (!thisArgument) thisArgument = &undefinedThis;
  if (construct) {
    if (!obj->HasConstruct()) RaiseTypeError(u"No constructable");
    return obj->TryConstruct(thisArgument, arguments, countArguments, result);
  }
  if (!obj->HasCall()) RaiseTypeError(u"No callable");
  return obj->TryCall(thisArgument, arguments, countArguments, result);
}

// An object with its own HasInstance decides for itself. The fallback, in JS compatibility mode
// only, compares the "prototype" property with each object on the value's prototype chain,
// starting above the value, so an object is not an instance merely by being that prototype. A
// "prototype" that is no object gives false, not an error.
bool TZEVRA::ObjectInstanceOf(const TZEVRAValue& value, TZEVRAObject* obj) {
  if (!obj) RaiseTypeError(u"Null object");
  if (obj->HasHasInstance()) return obj->HasInstance(value);
  if (!(Compatibility & kZEVRACompatJS)) RaiseTypeError(u"No hasInstance");
  if (value.ValueType != vkObject || !value.Obj) return false;
  TZEVRAValue p;
  obj->Get(u"prototype", p);
  if (p.ValueType != vkObject || !p.Obj) return false;
  for (TZEVRAObject* o = value.Obj->Prototype; o; o = o->Prototype)
    if (o == p.Obj) return true;
  return false;
}

// ---- conversions ----

void TZEVRA::ToPrimitive(const TZEVRAValue& v, const TZEVRAValue& hint, TZEVRAValue& result) {
  if (v.ValueType == vkObject) {
    if (!v.Obj) RaiseTypeError(u"Bad object");
    TZEVRAObject* obj = v.Obj;
    // A separate variable keeps result unchanged if DefaultValue raises, and lets v and result be
    // the same variable.
    TZEVRAValue out;
    obj->DefaultValue(hint, out);
    result = std::move(out);
    return;
  }
  if (&v != &result) ValueCopy(result, v);
}

bool TZEVRA::ToBool(const TZEVRAValue& v) {
  // In JS compatibility mode a Boolean object is judged by calling its valueOf, where ECMAScript
  // would count any object as true. Without a callable valueOf it is true.
  if (v.ValueType == vkObject && v.Obj && (Compatibility & kZEVRACompatJS) && dynamic_cast<TZEVRAObjectBoolean*>(v.Obj)) {
    TZEVRAValue f;
    v.Obj->Get(u"valueOf", f);
    if (f.ValueType == vkObject && f.Obj && f.Obj->HasCall()) {
      TZEVRAValue self = v, r;
      ObjectCall(f.Obj, &self, nullptr, 0, r);
      return r.Bool != 0;  // the call's result is taken as it is
    }
    return true;
  }
  return gd::script::ToBoolean(v);
}

// An object is first reduced to a primitive with the number hint, which may run script. The
// integer conversions below all start from this, so each converts its operand just once.
double TZEVRA::ToNum(const TZEVRAValue& v) {
  if (v.ValueType == vkObject) {
    TZEVRAValue p;
    ToPrimitive(v, NumberHint, p);
    return gd::script::ToNumber(p);
  }
  return gd::script::ToNumber(v);
}

double TZEVRA::ToIntegerNum(const TZEVRAValue& v) { return NumberToInteger(ToNum(v)); }
std::int64_t TZEVRA::ToInt(const TZEVRAValue& v) { return NumberToInt64Checked(ToIntegerNum(v)); }
std::int32_t TZEVRA::ToInt32(const TZEVRAValue& v) { return DoubleToInt32(ToNum(v)); }
std::uint32_t TZEVRA::ToUInt32(const TZEVRAValue& v) { return DoubleToUInt32(ToNum(v)); }
std::uint16_t TZEVRA::ToUInt16(const TZEVRAValue& v) { return NumberToUInt16(ToNum(v)); }

std::u16string TZEVRA::ToStr(const TZEVRAValue& v) {
  if (v.ValueType == vkObject) {
    TZEVRAValue p;
    ToPrimitive(v, StringHint, p);
    return gd::script::ToString(p);
  }
  return gd::script::ToString(v);
}

void TZEVRA::ToObjectValue(const TZEVRAValue& v, TZEVRAValue& result) {
  TZEVRAObject* o = nullptr;
  switch (v.ValueType) {
    case vkUndefined: RaiseTypeError(u"ToObjectValue undefined");
    case vkNull: RaiseTypeError(u"ToObjectValue null");
    case vkBoolean: o = new TZEVRAObjectBoolean(this, BooleanPrototype, v.Bool != 0); break;
    case vkNumber: o = new TZEVRAObjectNumber(this, NumberPrototype, v.Num); break;
    // The string object is finished here rather than after the switch, because UpdateLength runs
    // after the object joins the collector and so needs it protected.
    case vkString: {
      auto* s = new TZEVRAObjectString(this, StringPrototype, v.Str.Text());
      GarbageCollector->Add(s);
      TZEVRAProtect protect(s);
      s->UpdateLength();
      result.ValueType = vkObject;
      result.Obj = s;
      return;
    }
    // An object is passed on as it is, without a new wrapper.
    case vkObject: result.ValueType = vkObject; result.Obj = v.Obj; return;
    default: RaiseTypeError(u"Bad to object conversation");
  }
  GarbageCollector->Add(o);
  result.ValueType = vkObject;
  result.Obj = o;
}

TZEVRAObject* TZEVRA::ToObj(const TZEVRAValue& v) {
  TZEVRAValue r;
  ToObjectValue(v, r);
  return r.Obj;
}

bool TZEVRA::StrictEquals(const TZEVRAValue& x, const TZEVRAValue& y) const { return gd::script::StrictEquals(x, y); }
bool TZEVRA::SameValue(const TZEVRAValue& x, const TZEVRAValue& y) const { return gd::script::SameValue(x, y); }

// Converts one operand per round until the plain comparison can decide. For an object whose
// primitive is "5" compared with true, true becomes 1, the object becomes "5", and the number and
// string then go to the plain comparison. The bound of 8 rounds ends the loop with false should
// conversions keep yielding objects.
bool TZEVRA::EqualityExpressionEquals(const TZEVRAValue& x0, const TZEVRAValue& y0) {
  TZEVRAValue x = x0, y = y0;
  for (int round = 0; round < 8; ++round) {
    if (x.ValueType == y.ValueType || x.ValueType > vkObject || y.ValueType > vkObject)
      return gd::script::EqualityExpressionEquals(x, y);
    if (x.ValueType == vkBoolean) {
      x = TZEVRAValue::Number(x.Bool ? 1 : 0);
      continue;
    }
    if (y.ValueType == vkBoolean) {
      y = TZEVRAValue::Number(y.Bool ? 1 : 0);
      continue;
    }
    if ((x.ValueType == vkNumber || x.ValueType == vkString) && y.ValueType == vkObject) {
      TZEVRAValue p;
      ToPrimitiveNoHint(y, p);
      y = std::move(p);
      continue;
    }
    if (x.ValueType == vkObject && (y.ValueType == vkNumber || y.ValueType == vkString)) {
      TZEVRAValue p;
      ToPrimitiveNoHint(x, p);
      x = std::move(p);
      continue;
    }
    return gd::script::EqualityExpressionEquals(x, y);
  }
  return false;
}

// Converts x before y, an order script can observe. Two strings compare as text, so "10" is less
// than "9", while 10 and "9" compare as numbers and give false. If either number is NaN the result
// is undefined, which callers must tell apart from false.
void TZEVRA::LessThan(const TZEVRAValue& x, const TZEVRAValue& y, TZEVRAValue& result) {
  TZEVRAValue px, py;
  ToPrimitive(x, NumberHint, px);
  ToPrimitive(y, NumberHint, py);
  if (px.ValueType == vkString && py.ValueType == vkString) {
    result = TZEVRAValue::Boolean(px.Str < py.Str);
    return;
  }
  const double nx = gd::script::ToNumber(px), ny = gd::script::ToNumber(py);
  if (std::isnan(nx) || std::isnan(ny)) result = TZEVRAValue{};
  else result = TZEVRAValue::Boolean(nx < ny);
}

// Gives 0 for loosely equal values, -1 for less and 1 for everything else. Unordered pairs also
// give 1: NaN against 1 and 1 against NaN both do, so swapping operands need not flip the sign.
int TZEVRA::CompareValues(const TZEVRAValue& x, const TZEVRAValue& y) {
  if (EqualityExpressionEquals(x, y)) return 0;
  if (x.ValueType == vkNumber && y.ValueType == vkNumber) return x.Num < y.Num ? -1 : 1;
  TZEVRAValue r;
  LessThan(x, y, r);
  return r.ValueType == vkBoolean && r.Bool ? -1 : 1;
}

// ---- descriptors ----

void TZEVRA::FromPropertyDescriptor(const TZEVRAObjectPropertyDescriptor& desc, TZEVRAValue& result) {
  // An empty descriptor stands for a missing property and becomes undefined.
  if (desc.Presents == 0) {
    result = TZEVRAValue{};
    return;
  }
  if (!(desc.Presents & 15)) RaiseInternalError(u"201003121938-0001");
  TZEVRAObject* o = NewObject();
  // Until it is returned, the new object is held only by this local, and adding properties may
  // allocate.
  TZEVRAProtect protect(o);
  const auto obj = [](TZEVRAObject* f) {
    TZEVRAValue v;
    // A null getter or setter becomes undefined, the default of a fresh value.
    if (f) {
      v.ValueType = vkObject;
      v.Obj = f;
    }
    return v;
  };
  // Either of these two bits selects the data form, which writes both value and writable even when
  // only one was present; otherwise only the accessors present are written.
  if (desc.Presents & 9) {
    o->OverwriteData(u"value", desc.Value, 7);
    o->OverwriteData(u"writable", TZEVRAValue::Boolean(desc.Attributes & kZEVRAWritable), 7);
  } else {
    if (desc.Presents & kZEVRAHasGetter) o->OverwriteData(u"get", obj(desc.Getter), 7);
    if (desc.Presents & kZEVRAHasSetter) o->OverwriteData(u"set", obj(desc.Setter), 7);
  }
  o->OverwriteData(u"enumerable", TZEVRAValue::Boolean(desc.Attributes & kZEVRAEnumerable), 7);
  o->OverwriteData(u"configurable", TZEVRAValue::Boolean(desc.Attributes & kZEVRAConfigurable), 7);
  result.ValueType = vkObject;
  result.Obj = o;
}

// Records presence apart from the setting: writable: false sets the "has" bit but not the
// attribute, while a missing writable sets neither. The fields are read in a fixed order that
// getters on the object can observe.
void TZEVRA::ToPropertyDescriptor(const TZEVRAValue& v, TZEVRAObjectPropertyDescriptor& desc) {
  if (v.ValueType != vkObject || !v.Obj) RaiseTypeError(u"ToPropertyDescriptor failed");
  TZEVRAObject* o = v.Obj;
  TZEVRAProtect protect(o);
  desc = EmptyPropertyDescriptor;
  TZEVRAValue x;
  if (o->Get(u"enumerable", x)) {
    desc.Presents |= kZEVRAHasEnumerable;
    if (ToBool(x)) desc.Attributes |= kZEVRAEnumerable;
  }
  if (o->Get(u"configurable", x)) {
    desc.Presents |= kZEVRAHasConfigurable;
    if (ToBool(x)) desc.Attributes |= kZEVRAConfigurable;
  }
  if (o->Get(u"value", desc.Value)) desc.Presents |= kZEVRAHasValue;
  if (o->Get(u"writable", x)) {
    desc.Presents |= kZEVRAHasWritable;
    if (ToBool(x)) desc.Attributes |= kZEVRAWritable;
  }
  if (o->Get(u"get", x)) {
    // An explicit undefined is accepted and leaves Getter as the empty descriptor had it, yet
    // still counts as present; any other value that cannot be called raises.
    if (IsCallable(x)) desc.Getter = x.Obj;
    else if (x.ValueType != vkUndefined) RaiseTypeError(u"ToPropertyDescriptor failed");
    desc.Presents |= kZEVRAHasGetter;
  }
  if (o->Get(u"set", x)) {
    if (IsCallable(x)) desc.Setter = x.Obj;
    else if (x.ValueType != vkUndefined) RaiseTypeError(u"ToPropertyDescriptor failed");
    desc.Presents |= kZEVRAHasSetter;
  }
  // Checked last, since conflicting fields show only once all have been read.
  if (IsInconsistentPropertyDescriptor(desc)) RaiseTypeError(u"ToPropertyDescriptor failed");
}

// ---- environments ----

TZEVRALexicalEnvironment* TZEVRA::NewDeclarativeEnvironment(TZEVRALexicalEnvironment* outer, bool isStrict,
                                                           bool hasEval) {
  auto* env = new TZEVRALexicalEnvironment(this);
  // Nothing else refers to the environment while its record is being made. The protection ends on
  // return, so the caller must then store or protect the result.
  TZEVRAProtect protectEnv(env);
  GarbageCollector->Add(env);
  auto* record = new TZEVRADeclarativeEnvironmentRecord(this);
  GarbageCollector->Add(record);
  record->IsStrict = isStrict;
  record->EvalReferenced = hasEval;
  record->RefreshImplicitThisValue();
  env->SetRecord(record);
  env->SetOuter(outer);
  return env;
}

TZEVRALexicalEnvironment* TZEVRA::NewObjectEnvironment(TZEVRAObject* bindingObject, TZEVRALexicalEnvironment* outer,
                                                      bool isStrict, bool hasEval) {
  auto* env = new TZEVRALexicalEnvironment(this);
  TZEVRAProtect protectEnv(env);
  GarbageCollector->Add(env);
  auto* record = new TZEVRAObjectEnvironmentRecord(this);
  GarbageCollector->Add(record);
  record->IsStrict = isStrict;
  record->EvalReferenced = hasEval;
  // The binding object is set before the implicit this value is refreshed, so the refresh sees a
  // filled record.
  record->SetBindingObject(bindingObject);
  record->RefreshImplicitThisValue();
  env->SetRecord(record);
  env->SetOuter(outer);
  return env;
}

}  // namespace gd::script
