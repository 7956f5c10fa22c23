// The realm's object classes as the instance builds them: each prototype,
// constructor and singleton with its class name, its label and the own data
// properties its construction gives it. Their methods come with the built-in
// objects; until then a constructor answers calls with undefined.
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

#define GD_ZEVRA_REALM_FUNCTION(Class)                                                  \
  class Class : public TZEVRAObjectFunction {                                           \
   public:                                                                              \
    Class(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false); \
    bool HasCall() override { return true; }                                            \
  };

GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectFunctionPrototype)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectFunctionConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectBooleanConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectRegExpConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectDateConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectErrorConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectNumberConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectStringConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectArrayConstructor)
#undef GD_ZEVRA_REALM_FUNCTION

class TZEVRAObjectThrowTypeErrorFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectThrowTypeErrorFunction(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
  bool HasCall() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
};

class TZEVRAObjectPrototype : public TZEVRAObject {
 public:
  TZEVRAObjectPrototype(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
};
class TZEVRAObjectBooleanPrototype : public TZEVRAObjectBoolean {
 public:
  TZEVRAObjectBooleanPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectNumberPrototype : public TZEVRAObjectNumber {
 public:
  TZEVRAObjectNumberPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectStringPrototype : public TZEVRAObjectString {
 public:
  TZEVRAObjectStringPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectRegExpPrototype : public TZEVRAObject {
 public:
  TZEVRAObjectRegExpPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectDatePrototype : public TZEVRAObject {
 public:
  TZEVRAObjectDatePrototype(TZEVRA* instance, TZEVRAObject* prototype);
  double Value;
};
class TZEVRAObjectErrorPrototype : public TZEVRAObject {
 public:
  TZEVRAObjectErrorPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectArrayPrototype : public TZEVRAObject {
 public:
  TZEVRAObjectArrayPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectJSON : public TZEVRAObject {
 public:
  TZEVRAObjectJSON(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectMath : public TZEVRAObject {
 public:
  TZEVRAObjectMath(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectGlobal : public TZEVRAObject {
 public:
  TZEVRAObjectGlobal(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
};

}  // namespace gd::script
