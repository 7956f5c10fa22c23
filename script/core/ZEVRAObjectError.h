// Error objects (ECMA-262 5.1 §15.11): error instances, the Error constructor
// and the six native-error constructors (one class), and Error.prototype and
// the native-error prototypes (one class).
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

// An error instance: class "Error", an own "length" of 1 (no attributes).
class TZEVRAObjectError : public TZEVRAObject {
 public:
  TZEVRAObjectError(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
};

// Error.prototype and each native-error prototype: "name" "Error" and
// "message" "" (writable, configurable) and the native toString.
class TZEVRAObjectErrorPrototype : public TZEVRAObjectError {
 public:
  TZEVRAObjectErrorPrototype(TZEVRA* instance, TZEVRAObject* prototype);
  // Error.prototype.toString (ECMA-262 5.1 §15.11.4.4).
  static void NativeToString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValue& result);
};

// Error and the native-error constructors: calling one constructs
// (§15.11.1, §15.11.7.1). The new object's prototype is the constructor's own
// "prototype"; "message" is ToString of the first argument unless that is
// missing or undefined, when it is "" (writable, configurable).
class TZEVRAObjectErrorConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectErrorConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
};

}  // namespace gd::script
