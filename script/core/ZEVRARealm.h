// The realm's object classes as the instance builds them: each prototype,
// constructor and singleton with its class name, its label and the own data
// properties its construction gives it. Their methods come with the built-in
// objects; until then a constructor answers calls with undefined.
#pragma once

#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/core/ZEVRAObjectError.h"
#include "script/core/ZEVRAObjectRegExp.h"
#include "script/builtins/ZEVRAObjectBoolean.h"
#include "script/builtins/ZEVRAObjectConstructor.h"
#include "script/builtins/ZEVRAObjectFunctionConstructor.h"
#include "script/builtins/ZEVRAObjectGlobal.h"
#include "script/builtins/ZEVRAObjectJSON.h"
#include "script/builtins/ZEVRAObjectMath.h"
#include "script/builtins/ZEVRAObjectNumber.h"
#include "script/builtins/ZEVRAObjectPrototype.h"
#include "script/builtins/ZEVRAObjectArrayPrototype.h"
#include "script/builtins/ZEVRAObjectRegExpPrototype.h"
#include "script/builtins/ZEVRAObjectString.h"

namespace gd::script {

// A realm constructor whose [[Call]] and [[Construct]] come with the built-in
// library: until then a call answers undefined and a construction raises
// TypeError "Object has no construct", and both tell the instance's
// OnMissingBuiltIn hook.
#define GD_ZEVRA_REALM_FUNCTION(Class)                                                              \
  class Class : public TZEVRAObjectFunction {                                                       \
   public:                                                                                          \
    Class(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);             \
    bool HasCall() override { return true; }                                                        \
    bool HasConstruct() override { return true; }                                                   \
    void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,          \
              TZEVRAValue& value) override;                                                         \
    void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,     \
                   TZEVRAValue& value) override;                                                    \
  };

GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectDateConstructor)
#undef GD_ZEVRA_REALM_FUNCTION

class TZEVRAObjectThrowTypeErrorFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectThrowTypeErrorFunction(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
  bool HasCall() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
};

class TZEVRAObjectDatePrototype : public TZEVRAObject {
 public:
  TZEVRAObjectDatePrototype(TZEVRA* instance, TZEVRAObject* prototype);
  double Value;
};

}  // namespace gd::script
