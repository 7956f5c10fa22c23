// The Boolean constructor and Boolean.prototype (ECMA-262 5.1 §15.6).
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

// Boolean(value) converts; new Boolean(value) wraps.
class TZEVRAObjectBooleanConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectBooleanConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

// Boolean.prototype: a Boolean object whose value is false, with toString and valueOf.
class TZEVRAObjectBooleanPrototype : public TZEVRAObjectBoolean {
 public:
  TZEVRAObjectBooleanPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};

}  // namespace gd::script
