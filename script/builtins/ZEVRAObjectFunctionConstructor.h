// The Function constructor (ECMA-262 5.1 §15.3.1, §15.3.2), Function.prototype
// with toString, apply, call and bind (§15.3.4), and the functions bind makes
// (§15.3.4.5).
#pragma once

#include <vector>

#include "script/core/ZEVRAObject.h"

namespace gd::script {

// Function(…) and new Function(…) alike: the last argument is the body, the
// others the parameter names; compiled as sloppy code unless the body says
// "use strict", closed over the global environment.
class TZEVRAObjectFunctionConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectFunctionConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

// Function.prototype: callable, answering undefined; "length" 0.
class TZEVRAObjectFunctionPrototype : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectFunctionPrototype(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  // toString (1), apply (2), call (1), bind (1); the instance calls it once
  // the object is the realm's Function prototype.
  void RegisterMethods();
};

// A bound function: calls and constructions go to the target with the bound
// this value and the bound arguments before the caller's.
class TZEVRAObjectBindingFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectBindingFunction(TZEVRA* instance, TZEVRAObject* prototype);
  bool Finalize() override;
  void Mark() override;
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
  bool HasInstance(const TZEVRAValue& value) override;
  bool HasCall() override { return TargetFunction && TargetFunction->HasCall(); }
  bool HasConstruct() override { return TargetFunction && TargetFunction->HasConstruct(); }
  bool HasHasInstance() override { return TargetFunction && TargetFunction->HasHasInstance(); }
  TZEVRAObject* TargetFunction = nullptr;
  TZEVRAValue BoundThis;
  std::vector<TZEVRAValue> BoundArguments;

 private:
  std::vector<TZEVRAValuePointer> Combined(TZEVRAValuePointer* arguments, std::int32_t count);
};

}  // namespace gd::script
