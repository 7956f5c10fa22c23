// The realm's one ThrowTypeError function (ECMA-262 5.1 §13.2.3): getter
// and setter of the poison accessors ("caller"/"arguments" of strict and
// bound functions, "caller"/"callee" of strict arguments objects).
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectThrowTypeErrorFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectThrowTypeErrorFunction(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
  bool HasCall() override { return true; }
  // Always TypeError "ThrowTypeError".
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
};

}  // namespace gd::script
