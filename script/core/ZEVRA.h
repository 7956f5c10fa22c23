// One engine instance: its services (collector list, garbage collector,
// key-ID and structure-ID managers, regular-expression cache, random
// generator), its realm (every built-in prototype and constructor, the global
// object and the global environment), the hooks and limits a host sets, the
// guarded call gate and the conversions of ECMA-262 5.1 §9 that need the
// realm. The front end uses the instance without a realm (the default
// constructor); TZEVRA::Create builds the realm as well.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "script/core/ZEVRAGarbageCollector.h"
#include "script/support/ZEVRAHeap.h"
#include "script/support/ZEVRAValue.h"
#include "script/support/ZEVRARandom.h"
#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRARegExpSettings.h"

namespace gd::script {

class TZEVRAASTNodeProgram;
class TZEVRAFunctionLiteralContainer;
class TZEVRACode;
class TZEVRACodeContext;
class TZEVRAEvalCache;
class TZEVRAASTNodeFunctionBody;
struct TZEVRAContext;
class TZEVRAObject;
class TZEVRALexicalEnvironment;
class TZEVRAKeyIDManager;
class TZEVRAObjectStructureIDManager;
struct TZEVRAObjectPropertyDescriptor;

// Compatibility bits (the script-level switch's words).
inline constexpr std::uint32_t kZEVRACompatUTF8Unsafe = 2;  // "utf8_unsafe"
inline constexpr std::uint32_t kZEVRACompatSGMLComments = 4;  // "sgmlcom"
inline constexpr std::uint32_t kZEVRACompatZEVRA = 8;  // "zevra"
inline constexpr std::uint32_t kZEVRACompatJS = 16;  // "js"

using TZEVRAValuePointer = TZEVRAValue*;

class TZEVRA {
 public:
  // Services only (no realm): what the front end needs.
  TZEVRA();
  // Services and the realm, built in the fixed order of the realm set-up.
  static std::unique_ptr<TZEVRA> Create(std::uint32_t compatibility);
  ~TZEVRA();
  TZEVRA(const TZEVRA&) = delete;
  TZEVRA& operator=(const TZEVRA&) = delete;

  std::unique_ptr<TZEVRACollector> Collector;
  std::unique_ptr<TZEVRAGarbageCollector> GarbageCollector;
  std::unique_ptr<TZEVRAKeyIDManager> KeyIDManager;
  std::unique_ptr<TZEVRAObjectStructureIDManager> ObjectStructureIDManager;
  TZEVRARegExpSettings RegExpSettings;
  std::unique_ptr<TZEVRARegExpCache> RegExpCache;
  bool KeyIDsEnabled = true;
  std::set<TZEVRAASTNodeProgram*> LivePrograms;
  // Every code object of the instance (their inline caches are reset when
  // structure IDs run out) and the cache of compiled eval texts.
  TZEVRACode* FirstCode = nullptr;
  TZEVRACode* LastCode = nullptr;
  std::unique_ptr<TZEVRAEvalCache> EvalCache;
  bool IsStrict = false;
  std::uint32_t Compatibility = 0;
  std::int32_t RecursionLimit = -1;
  std::uint64_t HookTag = 0;
  std::function<void(TZEVRA&, std::uint64_t)> OnFunctionCall;
  bool FunctionCallHookEnabled = false;
  bool LineNumbers = true;
  bool CodeTracing = false;
  std::function<void(TZEVRA&, const std::string&, bool)> OnDebugOutput;
  std::int32_t CurrentLineNumber = 0;
  // The column (1-based, in code points) of a compile error, set with
  // CurrentLineNumber by the lexer and parser when they raise; 0 otherwise.
  std::int32_t CurrentColumnNumber = 0;
  std::unique_ptr<TZEVRARandomGenerator> RandomGenerator;
  std::uint32_t CodeContextCacheSize = 16;
  std::uint32_t ContextCacheSize = 16;
  // Polled by running code (trace points and backward jumps); false stops
  // the run without an exception.
  std::function<bool(TZEVRA&)> OnPeriodic;
  // The trace hook: called with the running context, the running code's
  // body, the code position and a kind (1 at TRACE, 2 before and 3 after a
  // traced call or construct, 4 at throw, 5 at debugger); false ends the
  // running code without an exception.
  std::function<bool(TZEVRA&, TZEVRAContext&, TZEVRAASTNodeFunctionBody*, std::uint32_t, std::int32_t)> OnTrace;
  // The interpreter contexts now running (innermost last); the collector
  // marks their registers, blocks and environments.
  std::vector<TZEVRACodeContext*> LiveCodeContexts;
  // The native stack limit of the thread running script code (see
  // StackGuardLimit), read once per outer entry for the direct calls.
  std::uintptr_t ScriptStackLimit = 0;
  // The exception that script code carries out of a call by returning
  // false (TryObjectCall, TZEVRAObject::TryCall) instead of C++ unwinding:
  // a script's thrown value (ThrownIsValue) or a C++ exception caught from
  // an opcode or a native function. The interpreter's handlers take it
  // over; RaiseThrown turns it back into the C++ exception for a caller
  // outside the interpreter. The collector marks ThrownValue.
  bool ThrownIsValue = false;
  TZEVRAValue ThrownValue;
  std::exception_ptr ThrownException;
  // The pending exception ends the script: out of memory (a std::bad_alloc,
  // of the system or of the heap limit) or EZEVRAInterrupted (the periodic
  // hook stopped a long copy). The interpreter's handlers pass it through
  // no catch or finally clause.
  bool ThrownEndsScript = false;
  [[noreturn]] void RaiseThrown();
  // What the instance holds of the engine's heap (ZEVRAHeap.h): a host that
  // wants a budget sets Heap.SetLimit(bytes) before a run, and a block
  // that would pass it raises EZEVRAOutOfMemory, which ends the script.
  // The instance charges it while it builds its realm, compiles, runs and
  // is torn down.
  TZEVRAHeapAccount Heap;
  // Where the pending or last uncaught exception went through script code:
  // the code and the position (of the instruction that raised it, or of the
  // call it came out of) in each activation it left, innermost first (at
  // most kMaxThrowSites). A throw statement starts the list anew, a catch
  // clause that takes the exception empties it, and a host reads it after
  // an exception left Execute: js-run finds the code among its files' and
  // asks it for the line (TZEVRACode::LineAt). A code may be freed since, so
  // only a host that holds it may read it.
  struct TZEVRAThrowSite {
    const TZEVRACode* Code;
    std::int32_t Position;
  };
  static constexpr std::size_t kMaxThrowSites = 64;
  std::vector<TZEVRAThrowSite> ThrowSites;
  // Collector pacing of running code: a step once 64 objects were added
  // since the last one (at every trigger point when GCStress is set).
  bool GCStress = false;
  std::int64_t ObjectCountAtLastTrigger = 0;
  // Concatenations of two strings that code repeats with the very same
  // operands ('key ' + id + ' in leaf node' in a loop or a recursion whose
  // id stays) give the block made the last time: strings are immutable
  // values, so a shared block is invisible to scripts, and the equal copies
  // no longer cost memory and collector work (a tree of half a million
  // leaves held 32 equal copies of each leaf's text). A few recent results
  // of at most kConcatMemoUnits units, so the memo holds next to nothing.
  struct TZEVRAConcatMemo {
    TZEVRAString Left, Right, Result;
  };
  static constexpr std::size_t kConcatMemoUnits = 256;
  std::array<TZEVRAConcatMemo, 8> ConcatMemo;  // four sets of two, the last made first
  // The append buffers of the strings that + makes, so that room nobody
  // appends to goes back (trimmed as Append goes and at the end of each
  // collection cycle).
  TZEVRAStringRoom StringRoom;
  // The string of one code unit (charAt, string indexing,
  // String.fromCharCode): below 256 made once per instance and shared.
  TZEVRAString CharacterString(char16_t c) {
    if (c >= kSharedCharacterStrings) return TZEVRAString(std::u16string_view(&c, 1));
    TZEVRAString& s = characterStrings_[c];
    if (s.empty()) s = TZEVRAString(std::u16string_view(&c, 1));
    return s;
  }

  // The realm (nil without one).
  TZEVRAObject* ObjectPrototype = nullptr;
  TZEVRAObject* ObjectConstructor = nullptr;
  TZEVRAObject* FunctionPrototype = nullptr;
  TZEVRAObject* FunctionConstructor = nullptr;
  TZEVRAObject* BooleanPrototype = nullptr;
  TZEVRAObject* BooleanConstructor = nullptr;
  TZEVRAObject* RegExpPrototype = nullptr;
  TZEVRAObject* RegExpConstructor = nullptr;
  TZEVRAObject* DatePrototype = nullptr;
  TZEVRAObject* DateConstructor = nullptr;
  TZEVRAObject* ErrorPrototype = nullptr;
  TZEVRAObject* EvalErrorPrototype = nullptr;
  TZEVRAObject* RangeErrorPrototype = nullptr;
  TZEVRAObject* ReferenceErrorPrototype = nullptr;
  TZEVRAObject* SyntaxErrorPrototype = nullptr;
  TZEVRAObject* TypeErrorPrototype = nullptr;
  TZEVRAObject* URIErrorPrototype = nullptr;
  TZEVRAObject* ErrorConstructor = nullptr;
  TZEVRAObject* EvalErrorConstructor = nullptr;
  TZEVRAObject* RangeErrorConstructor = nullptr;
  TZEVRAObject* ReferenceErrorConstructor = nullptr;
  TZEVRAObject* SyntaxErrorConstructor = nullptr;
  TZEVRAObject* TypeErrorConstructor = nullptr;
  TZEVRAObject* URIErrorConstructor = nullptr;
  TZEVRAObject* NumberConstructor = nullptr;
  TZEVRAObject* NumberPrototype = nullptr;
  TZEVRAObject* StringPrototype = nullptr;
  TZEVRAObject* StringConstructor = nullptr;
  TZEVRAObject* ArrayPrototype = nullptr;
  TZEVRAObject* ArrayConstructor = nullptr;
  TZEVRAObject* JSONObject = nullptr;
  TZEVRAObject* MathObject = nullptr;
  TZEVRAObject* EmptyObject = nullptr;
  TZEVRAObject* ThrowTypeErrorFunction = nullptr;
  TZEVRAObject* GlobalObject = nullptr;
  TZEVRAObject* EvalFunction = nullptr;
  TZEVRALexicalEnvironment* GlobalLexicalEnvironment = nullptr;
  TZEVRAValue NumberHint;
  TZEVRAValue StringHint;

  // Every object the realm set-up made, in creation order (the realm dump).
  std::vector<TZEVRAObject*> RealmObjects;
  // Called with a name when script code reaches a built-in whose behaviour
  // is not built yet (a registered native without a method, the call of a
  // realm constructor without its own [[Call]] or [[Construct]]); the
  // conformance runner tells tests that wait for the library apart with it.
  std::function<void(TZEVRA&, std::u16string_view)> OnMissingBuiltIn;

  // ---- guarded call gate ----
  void ObjectCall(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                  std::int32_t countArguments, TZEVRAValue& result);
  void ObjectConstruct(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                       std::int32_t countArguments, TZEVRAValue& result);
  // ObjectCall or ObjectConstruct that reports an exception of the callee by
  // returning false with the exception pending (ThrownValue or
  // ThrownException); errors of the gate itself are still raised.
  bool TryObjectCall(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                     std::int32_t countArguments, TZEVRAValue& result, bool construct);
  bool ObjectInstanceOf(const TZEVRAValue& value, TZEVRAObject* obj);

  // ---- conversions and comparisons (ECMA-262 5.1 §9, §11.8.5, §11.9) ----
  void ToPrimitive(const TZEVRAValue& v, const TZEVRAValue& hint, TZEVRAValue& result);
  void ToPrimitiveNoHint(const TZEVRAValue& v, TZEVRAValue& result) { ToPrimitive(v, UndefinedValue, result); }
  bool ToBool(const TZEVRAValue& v);
  double ToNum(const TZEVRAValue& v);
  double ToIntegerNum(const TZEVRAValue& v);
  std::int64_t ToInt(const TZEVRAValue& v);
  std::int32_t ToInt32(const TZEVRAValue& v);
  std::uint32_t ToUInt32(const TZEVRAValue& v);
  std::uint16_t ToUInt16(const TZEVRAValue& v);
  std::u16string ToStr(const TZEVRAValue& v);
  TZEVRAObject* ToObj(const TZEVRAValue& v);
  void ToObjectValue(const TZEVRAValue& v, TZEVRAValue& result);
  bool EqualityExpressionEquals(const TZEVRAValue& x, const TZEVRAValue& y);
  bool StrictEquals(const TZEVRAValue& x, const TZEVRAValue& y) const;
  bool SameValue(const TZEVRAValue& x, const TZEVRAValue& y) const;
  static bool SameObject(const TZEVRAObject* a, const TZEVRAObject* b) { return a == b; }
  void LessThan(const TZEVRAValue& x, const TZEVRAValue& y, TZEVRAValue& result);
  int CompareValues(const TZEVRAValue& x, const TZEVRAValue& y);

  // ---- descriptor conversions (ECMA-262 5.1 §8.10.4, §8.10.5) ----
  void FromPropertyDescriptor(const TZEVRAObjectPropertyDescriptor& desc, TZEVRAValue& result);
  void ToPropertyDescriptor(const TZEVRAValue& v, TZEVRAObjectPropertyDescriptor& desc);

  // ---- environments ----
  TZEVRALexicalEnvironment* NewDeclarativeEnvironment(TZEVRALexicalEnvironment* outer, bool isStrict, bool hasEval);
  TZEVRALexicalEnvironment* NewObjectEnvironment(TZEVRAObject* bindingObject, TZEVRALexicalEnvironment* outer,
                                                 bool isStrict, bool hasEval);

  // ---- execution (ECMA-262 5.1 §10.4.1, §13.2) ----
  // Runs a compiled program as global code; result is its completion value.
  // Out of memory (of the system or of Heap's limit) ends the program with
  // EZEVRAOutOfMemory; the instance stays usable. A stop the periodic hook
  // asks for during a long copy ends it as the hook's other stops do,
  // without an exception.
  void Execute(TZEVRAASTNodeProgram* program, TZEVRAValue& result);
  // Runs a host's own work on the instance's values outside Execute (the
  // text of an uncaught thrown value for its message, whose getters and
  // toString are script code) within the budgets of a run: the instance's
  // heap account is current, so its limit holds, and the system's out of
  // memory comes out as EZEVRAOutOfMemory; a stop of the periodic hook
  // comes out as EZEVRAInterrupted (unlike Execute, which swallows it, the
  // host here has no result to go on with).
  void HostConvert(const std::function<void()>& work);
  // HostConvert for the text of an uncaught thrown value: reads its "name"
  // and "message" (both undefined for a value that is no object) and hands
  // them to work, which makes the host's text; the value is kept alive
  // meanwhile (a collection may run in its getters).
  void HostConvertThrown(const TZEVRAValue& thrown,
                         const std::function<void(const TZEVRAValue& name, const TZEVRAValue& message)>& work);
  // A host's compile or run that no script code is running under starts
  // with the heap's room made fresh: a collection when the heap is more
  // than half full, and the refusal of the last run that ran out of memory
  // forgotten (the host may be about to run code that frees what it held).
  // Call with the heap account current.
  void BeginHostWork();
  // The eval function (ECMA-262 5.1 §15.1.2.1, §10.4.2): a direct call runs
  // the text in the caller's context, an indirect one (context nil or
  // direct false) as global code.
  void Eval(TZEVRAContext* context, const TZEVRAValue& thisValue, TZEVRAValuePointer* arguments,
            std::int32_t count, bool direct, TZEVRAValue& result);
  // Reads a JSON text straight into a value (ZEVRAJSONReader.h).
  void JSONEval(std::u16string_view text, TZEVRAValue& result);
  // A function object for a function literal closed over scope.
  TZEVRAObject* MakeFunction(TZEVRAFunctionLiteralContainer* container, TZEVRALexicalEnvironment* scope);
  // An error object of the realm's kind for the name ("TypeError", …;
  // others give an Error whose "name" is set).
  TZEVRAObject* MakeErrorObject(std::u16string_view name, std::u16string_view message);

  // A new plain object with ObjectPrototype, registered with the collector.
  TZEVRAObject* NewObject();

 private:
  void BuildRealm();
  void ExecuteProgram(TZEVRAASTNodeProgram* program, TZEVRAValue& result);
  bool ObjectCallGuarded(TZEVRAObject* obj, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                         std::int32_t countArguments, TZEVRAValue& result, bool construct);
  static constexpr char16_t kSharedCharacterStrings = 256;
  TZEVRAString characterStrings_[kSharedCharacterStrings];
};

}  // namespace gd::script
