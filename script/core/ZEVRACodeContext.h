// The interpreter: one activation of a TZEVRACode. It owns the register
// file, the block stack (for-in enumerations, with scopes, try-catch,
// catch scopes, try-finally and running finally code) and the completion
// value, and runs the dispatch loop. Exceptions unwind the block stack of
// the activation; finally code runs on the way with ECMAScript 5 semantics
// (a return, break, continue or throw inside finally code replaces the
// pending exception).
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRA;
class TZEVRACode;
class TZEVRALexicalEnvironment;
class TZEVRAObjectPropertyEnumerator;
struct TZEVRAContext;

enum TZEVRABlockType : std::uint8_t {
  btEnumeration = 0,
  btWith = 1,
  btTryCatch = 2,
  btCatchScope = 3,
  btTryFinally = 4,
  btFinallyRunning = 5,
};

struct TZEVRACodeContextBlock {
  TZEVRABlockType BlockType = btEnumeration;
  std::unique_ptr<TZEVRAObjectPropertyEnumerator> Enumerator;
  TZEVRAObjectPropertyEnumerator* PreviousEnumerator = nullptr;
  std::uint32_t ReturnAddress = 0;
  std::uint32_t Handler = 0;
  std::u16string CatchName;
  TZEVRALexicalEnvironment* Environment = nullptr;
  bool FinallyFromUnwind = false;
  // The exception finally code holds while it runs: the thrown value in
  // CaughtValue (PendingIsValue) or a C++ exception.
  bool PendingIsValue = false;
  std::exception_ptr PendingException;
  // Where that exception was thrown (TZEVRA::ThrowSites), kept from what
  // the finally code throws and catches.
  std::vector<TZEVRA::TZEVRAThrowSite> PendingSites;
  TZEVRAValue CaughtValue;
  TZEVRAObject* EnumeratedObject = nullptr;
  void Clear();
};

class TZEVRAGarbageCollector;
class TZEVRAObject;

// Grays everything the running contexts hold (the collector's live-context
// phase, repeated right before the sweep).
void MarkLiveCodeContexts(TZEVRA& instance, TZEVRAGarbageCollector& gc);

// True when typed opcodes check their operands' kinds before reading the
// payload (builds other than Release; a mismatch aborts like an assertion).
bool ZEVRATypedOperandChecks();

class TZEVRACodeContext {
 public:
  TZEVRACodeContext(TZEVRA* instance, TZEVRACode* code);
  ~TZEVRACodeContext();
  TZEVRACodeContext(const TZEVRACodeContext&) = delete;
  TZEVRACodeContext& operator=(const TZEVRACodeContext&) = delete;

  // Runs the code from position 0 for the context; result is the
  // completion value (the return value of a function). An exception that
  // no handler of the code takes leaves by returning false, pending in the
  // instance (TZEVRA::ThrownValue / ThrownException): a script's throw and
  // a script callee's exception reach their handlers without C++
  // unwinding; C++ exceptions of opcodes and native functions are caught
  // here and travel the same way.
  // nested: see TZEVRACode::TryExecute. The context goes back to its
  // code's idle list (or is deleted) when Execute returns.
  bool Execute(TZEVRAContext& context, TZEVRAValue& result, bool nested = false,
               TZEVRAValue* const* arguments = nullptr, std::int32_t count = 0);

  TZEVRA* Instance;
  TZEVRACode* Code;
  TZEVRAContext* Context = nullptr;
  std::vector<TZEVRAValue> Registers;
  std::uint32_t PC = 0;
  std::vector<TZEVRACodeContextBlock> Blocks;
  std::int32_t BlockCount = 0;
  std::vector<TZEVRAValue*> Arguments;
  TZEVRAObjectPropertyEnumerator* CurrentEnumerator = nullptr;
  bool Running = false;
  // The code is strict mode code (ECMA-262 5.1 §10.1.1).
  const bool Strict;
  TZEVRAValue Result;

 private:
  void Run();
  bool DirectCall(TZEVRAObject* callee, bool traced);
  bool Unwind();
  // The exception being handled becomes the pending one (endsScript: out of
  // memory or a stop of a long copy, TZEVRA::ThrownEndsScript), then
  // Unwind.
  bool Pend(bool endsScript);
  void PopBlock();
  TZEVRAValue ExceptionValue(std::exception_ptr exception);
  // Set by Run when an exception leaves the code.
  bool Escaping = false;
  std::uint32_t backwardJumps_ = 0;
  friend void MarkLiveCodeContexts(TZEVRA& instance, TZEVRAGarbageCollector& gc);
};

}  // namespace gd::script
