/*
 * Compiles functions from text at run time and gives function objects their toString, apply, call
 * and bind. apply and call arrange the arguments and hand over to the engine's ObjectCall; bind
 * instead makes a TZEVRAObjectBindingFunction, which stores target, this value and leading
 * arguments and puts them before the caller's on each later call or construction. Since these
 * calls can run script and collect garbage, guards hold objects that only locals refer to, and the
 * bound function reports its stored references through Mark.
 */
#include "script/builtins/ZEVRAObjectFunctionConstructor.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/core/ZEVRAASTNodes.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/compiler/ZEVRADecompiler.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAExecution.h"
#include "script/builtins/ZEVRARealm.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

// The most arguments apply passes (a script value names the count).
constexpr std::uint32_t kMaxApplyArguments = 1048576;

// Checks only that this is an object; whether it can be called, or is a function at all, is left
// to each method.
void RequireFunctionThis(TZEVRAValue* thisArgument) {
  if (!thisArgument || thisArgument->ValueType != vkObject || !thisArgument->Obj) RaiseTypeError(u"Null this object");
}

void FunctionToString(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  RequireFunctionThis(thisArgument);
  TZEVRAObject* t = thisArgument->Obj;
  std::u16string text;
  // The tests run from the particular to the general. TZEVRAObjectFunction has to stay last,
  // because a bound function passes that test too and would lose its own text.
  if (auto* declared = dynamic_cast<TZEVRAObjectDeclaredFunction*>(t)) {
    TZEVRAASTNodeFunctionLiteral* literal = declared->Container ? declared->Container->Literal : nullptr;
    text = literal ? ZEVRAUTF8ToUTF16(TZEVRADecompiler().Decompile(literal)) : u"function () {\n}\n";
  } else if (dynamic_cast<TZEVRAObjectNativeFunction*>(t)) {
    text = u"function () {\n\t[native code]\n}\n";
  } else if (dynamic_cast<TZEVRAObjectThrowTypeErrorFunction*>(t)) {
    text = u"function () {\n\t[native code, ThrowTypeError]\n}\n";
  } else if (dynamic_cast<TZEVRAObjectBindingFunction*>(t)) {
    text = u"function () {\n\t[native code, Binding]\n}\n";
  } else if (dynamic_cast<TZEVRAObjectFunction*>(t)) {
    text = u"function () {\n}\n";
  } else {
    RaiseTypeError(u"Not a function object");
  }
  ValueSetString(result, text);
}

// ECMA-262 5.1 §15.3.4.3. The list's elements are read in index order
// through the element operations (a compact arguments object or a dense
// array answers from its store without building keys); a compact arguments
// object without mapped indices hands its values over at once.
void FunctionApply(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                   TZEVRAValue& result) {
  RequireFunctionThis(thisArgument);
  TZEVRAObject* f = thisArgument->Obj;
  if (!f->HasCall()) RaiseTypeError(u"No callable");
  TZEVRAValue self = Arg(arguments, count, 0);
  // Room for the usual short lists without an allocation.
  constexpr std::size_t kInline = 8;
  // Up to eight arguments live in these arrays; from nine on, list and store move to the vectors.
  TZEVRAValue inlineValues[kInline];
  TZEVRAValuePointer inlinePointers[kInline];
  std::vector<TZEVRAValue> values;
  std::vector<TZEVRAValuePointer> pointers;
  TZEVRAValuePointer* list = inlinePointers;
  std::uint32_t n = 0;
  TZEVRAProtectedValues keep;
  // A primitive list passes its wrapper's elements (kept as the engine
  // always did; the 5.1 text raises TypeError).
  TZEVRAObject* o = nullptr;
  TZEVRAValue wrapper;
  // With the list missing, undefined or null, o stays null and the function is called with no
  // arguments.
  if (count >= 2 && arguments[1]->ValueType == vkObject) {
    o = arguments[1]->Obj;
  } else if (count >= 2 && arguments[1]->ValueType != vkUndefined && arguments[1]->ValueType != vkNull) {
    e.ToObjectValue(*arguments[1], wrapper);
    o = wrapper.Obj;
  }
  TZEVRAProtect protect(o);
  if (o) {
    // The exact class is asked for, not a cast that derived classes would pass: only for this
    // class is its own store read directly, and everything else goes through the element
    // operations.
    auto* args = typeid(*o) == typeid(TZEVRAObjectArguments) ? static_cast<TZEVRAObjectArguments*>(o) : nullptr;
    const TZEVRAValue* plain = args ? args->PlainValues() : nullptr;
    n = plain ? args->Count : LengthOf(e, o);
    // A claimed length is no allocation size: refuse what no call can take.
    if (n > kMaxApplyArguments) RaiseRangeError(u"Too many arguments");
    TZEVRAValue* store = inlineValues;
    if (n > kInline) {
      // Sized once, before addresses are taken: list holds pointers into values, and a later
      // growth would leave them dangling.
      values.resize(n);
      pointers.resize(n);
      store = values.data();
      list = pointers.data();
    }
    if (plain) {
      // (Nothing runs while they are copied.) A script function takes
      // copies of its arguments before any script runs, so the values need
      // no protection of their own; a host function might see the object
      // change under it. The copy counts as work in one go: it is a plain
      // copy of at most kMaxApplyArguments values, and apply of an arguments
      // object is the common constructor idiom, worth no count per value.
      e.Heap.PollWork(n);
      for (std::uint32_t i = 0; i < n; ++i) {
        store[i] = plain[i];
        if (!f->IsScriptFunction) keep.Add(store[i]);
        list[i] = &store[i];
      }
    } else {
      // A sparse array-like of a million indices, applied in a loop, takes
      // seconds between two of the interpreter's polls: each index counts.
      for (std::uint32_t i = 0; i < n; ++i) {
        e.Heap.PollWork();
        GetElement(o, i, store[i]);
        // Reading an element can run a getter, which may drop the object's own reference to values
        // read earlier, so each is held until the call is over.
        keep.Add(store[i]);
        list[i] = &store[i];
      }
    }
  }
  TZEVRAValue r;
  // The cast cannot overflow, because n was limited to kMaxApplyArguments above.
  e.ObjectCall(f, &self, n ? list : nullptr, static_cast<std::int32_t>(n), r);
  result = std::move(r);
}

void FunctionCall(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                  TZEVRAValue& result) {
  RequireFunctionThis(thisArgument);
  TZEVRAObject* f = thisArgument->Obj;
  if (!f->HasCall()) RaiseTypeError(u"No callable");
  TZEVRAValue self = Arg(arguments, count, 0);
  TZEVRAValue r;
  // Skips the this value: f.call(o, 1, 2) arrives with count 3 and passes on two arguments. With
  // none left, a null list and 0 are passed.
  e.ObjectCall(f, &self, count > 1 ? arguments + 1 : nullptr, count > 1 ? count - 1 : 0, r);
  result = std::move(r);
}

void FunctionBind(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                  TZEVRAValue& result) {
  RequireFunctionThis(thisArgument);
  TZEVRAObject* target = thisArgument->Obj;
  if (!target->HasCall()) RaiseTypeError(u"Bad arg");
  auto* f = new TZEVRAObjectBindingFunction(&e, e.FunctionPrototype);
  e.GarbageCollector->Add(f);
  // Reading the target's length below can run a getter, at a time when only this local refers to
  // f.
  TZEVRAProtect protect(f);
  StoreObject(e.GarbageCollector.get(), f->TargetFunction, target);
  f->BoundThis = Arg(arguments, count, 0);
  // The values are copied, so the bound function does not depend on the caller's argument list
  // after bind returns.
  for (std::int32_t i = 1; i < count; ++i) f->BoundArguments.push_back(*arguments[i]);
  double length = 0;
  if (dynamic_cast<TZEVRAObjectFunction*>(target)) {
    TZEVRAValue l;
    target->Get(u"length", l, nullptr, LengthKeyHash());
    // Bound arguments use up parameters: a length of 3 with one bound argument gives 2, and more
    // bound than declared gives 0. A callable target that is no TZEVRAObjectFunction keeps 0.
    length = std::max(0.0, e.ToIntegerNum(l) - static_cast<double>(f->BoundArguments.size()));
  }
  f->OverwriteData(u"length", TZEVRAValue::Number(length), 0);
  f->Extensible = true;
  // The same throwing function serves as getter and setter, so both reading and writing these two
  // properties raise.
  f->OverwriteAccessor(u"caller", e.ThrowTypeErrorFunction, e.ThrowTypeErrorFunction, 0);
  f->OverwriteAccessor(u"arguments", e.ThrowTypeErrorFunction, e.ThrowTypeErrorFunction, 0);
  ValueSetObject(result, f);
}

}  // namespace

TZEVRAObjectFunctionConstructor::TZEVRAObjectFunctionConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                                 bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextFunction);
}

void TZEVRAObjectFunctionConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                                TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  std::u16string parameters, body;
  // All arguments but the last are parameter text, joined by commas: Function("a", "b", "return
  // a") compiles with parameters "a,b" and body "return a". They are converted left to right, the
  // body last.
  for (std::int32_t i = 0; i + 1 < count; ++i) {
    if (i > 0) parameters += u',';
    parameters += e.ToStr(*arguments[i]);
  }
  if (count > 0) body = e.ToStr(*arguments[count - 1]);
  // The destructor puts the strict flag back on every way out, including an error raised by the
  // compiler.
  struct RestoreStrict {
    TZEVRA& e;
    bool strict;
    ~RestoreStrict() { e.IsStrict = strict; }
  } restore{e, e.IsStrict};
  // Cleared so that strict code calling this does not make the new text strict; the test for
  // "eval" below reads the flag as the compilation left it.
  e.IsStrict = false;
  auto tree = TZEVRACompiler(e).Compile(UTF16ToUTF8(body), UTF16ToUTF8(parameters), true, false);
  TZEVRAFunctionLiteralContainer* container = nullptr;
  if (tree && tree->NodeType == nkFunctionExpression)
    container = static_cast<TZEVRAASTNodeFunctionReference*>(tree.get())->Container;
  if (!container || !container->Literal) {
    value = TZEVRAValue{};
    return;
  }
  // Held while the code generator and MakeFunction run.
  TZEVRAProtect keep(container);
  TZEVRAASTNodeFunctionLiteral* literal = container->Literal;
  if (literal->Name && e.IsStrict && literal->Name->Name == u"eval") RaiseSyntaxError(u"\"eval\" not allowed here");
  // The code generator's early errors hold for the whole text.
  GenerateTreeCode(e, tree.get());
  // The function closes over the global environment, so it cannot see the locals of the code that
  // called the constructor. It is made last, so an early error leaves no function behind.
  ValueSetObject(value, e.MakeFunction(container, e.GlobalLexicalEnvironment));
}

// Calling without new does the same work; Construct ignores the this value it is given.
void TZEVRAObjectFunctionConstructor::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                           TZEVRAValue& value) {
  Construct(thisArgument, arguments, count, value);
}

TZEVRAObjectFunctionPrototype::TZEVRAObjectFunctionPrototype(TZEVRA* instance, TZEVRAObject* prototype,
                                                             bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextPrototype);
  OverwriteData(u"length", TZEVRAValue::Number(0), 0);
  if (Instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(ObjectName()), 0);
}

// Kept apart from the constructor, so the prototype has none of these methods until this has been
// called.
void TZEVRAObjectFunctionPrototype::RegisterMethods() {
  RegisterBuiltin(this, u"toString", FunctionToString, 1);
  RegisterBuiltin(this, u"apply", FunctionApply, 2);
  RegisterBuiltin(this, u"call", FunctionCall, 1);
  RegisterBuiltin(this, u"bind", FunctionBind, 1);
}

TZEVRAObjectBindingFunction::TZEVRAObjectBindingFunction(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectFunction(instance, prototype, false) {
  SetObjectName(kZEVRATextBinding);
}

// Clears the references before the base class finishes. The null tests on TargetFunction in Call,
// Construct and HasInstance cover an object in this state.
bool TZEVRAObjectBindingFunction::Finalize() {
  TargetFunction = nullptr;
  BoundThis = TZEVRAValue{};
  BoundArguments.clear();
  return TZEVRAObjectFunction::Finalize();
}

// Must report every collectable reference the object stores, or the collector could free a target
// or argument still in use. A new field of that kind needs a line here and one in Finalize.
void TZEVRAObjectBindingFunction::Mark() {
  TZEVRAObjectFunction::Mark();
  TZEVRAGarbageCollector* gc = Instance->GarbageCollector.get();
  if (TargetFunction) gc->GrayIt(TargetFunction);
  gc->GrayValue(BoundThis);
  for (const TZEVRAValue& v : BoundArguments) gc->GrayValue(v);
}

// Bound arguments come first: bind(o, 1, 2) called with 3 passes 1, 2, 3. The result points into
// BoundArguments and into the caller's list, so it is valid only while both stay unchanged.
std::vector<TZEVRAValuePointer> TZEVRAObjectBindingFunction::Combined(TZEVRAValuePointer* arguments,
                                                                      std::int32_t count) {
  std::vector<TZEVRAValuePointer> all;
  // A negative count would become a huge size after the cast, hence the max.
  all.reserve(BoundArguments.size() + static_cast<std::size_t>(std::max(count, 0)));
  for (TZEVRAValue& v : BoundArguments) all.push_back(&v);
  for (std::int32_t i = 0; i < count; ++i) all.push_back(arguments[i]);
  return all;
}

void TZEVRAObjectBindingFunction::Call(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                       TZEVRAValue& value) {
  // Without a callable target, Call answers with an empty value, whereas Construct and HasInstance
  // raise a TypeError.
  if (!TargetFunction || !TargetFunction->HasCall()) {
    value = TZEVRAValue{};
    return;
  }
  // The target may drop the last reference to this bound function while running, and the pointers
  // in all lead into its BoundArguments.
  TZEVRAProtect protect(this);
  std::vector<TZEVRAValuePointer> all = Combined(arguments, count);
  // A copy goes to the target, so nothing it does to its this slot can change BoundThis for later
  // calls.
  TZEVRAValue self = BoundThis, r;
  Instance->ObjectCall(TargetFunction, &self, all.data(), static_cast<std::int32_t>(all.size()), r);
  value = std::move(r);
}

void TZEVRAObjectBindingFunction::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                            TZEVRAValue& value) {
  if (!TargetFunction || !TargetFunction->HasConstruct()) RaiseTypeError(u"No hasConstruct");
  TZEVRAProtect protect(this);
  std::vector<TZEVRAValuePointer> all = Combined(arguments, count);
  TZEVRAValue self = BoundThis, r;
  Instance->ObjectConstruct(TargetFunction, &self, all.data(), static_cast<std::int32_t>(all.size()), r);
  value = std::move(r);
}

// The question goes to the target, so an instanceof test against the bound function gives the
// target's answer.
bool TZEVRAObjectBindingFunction::HasInstance(const TZEVRAValue& value) {
  if (!TargetFunction || !TargetFunction->HasHasInstance()) RaiseTypeError(u"No hasInstance");
  return TargetFunction->HasInstance(value);
}

}  // namespace gd::script
