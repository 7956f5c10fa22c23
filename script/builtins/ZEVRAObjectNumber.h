// The Number constructor with its five constants and Number.prototype with
// the number-formatting methods (ECMA-262 5.1 §15.7).
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

// Number(value) converts; new Number(value) wraps.
class TZEVRAObjectNumberConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectNumberConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

// Number.prototype: a Number object whose value is +0, with toString,
// toLocaleString, valueOf, toFixed, toExponential and toPrecision.
class TZEVRAObjectNumberPrototype : public TZEVRAObjectNumber {
 public:
  TZEVRAObjectNumberPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};

}  // namespace gd::script
