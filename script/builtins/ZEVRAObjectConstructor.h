// The Object constructor (ECMA-262 5.1 §15.2.1 to §15.2.3): Object(value) and
// new Object(value) alike, and its thirteen static functions.
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

}  // namespace gd::script
