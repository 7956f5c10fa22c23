// The realm's object classes as the instance builds them: each prototype,
// constructor and singleton with its class name, its label and the own data
// properties its construction gives it. Their methods come with the built-in
// objects; until then a constructor answers calls with undefined.
#pragma once

#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/core/ZEVRAObjectError.h"
#include "script/core/ZEVRAObjectRegExp.h"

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

GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectFunctionConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectBooleanConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectDateConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectNumberConstructor)
GD_ZEVRA_REALM_FUNCTION(TZEVRAObjectStringConstructor)
#undef GD_ZEVRA_REALM_FUNCTION

// Function.prototype: callable, answering undefined (ECMA-262 5.1 §15.3.4).
class TZEVRAObjectFunctionPrototype : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectFunctionPrototype(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
};

// Object(value) and new Object(value) (ECMA-262 5.1 §15.2.1.1, §15.2.2.1):
// ToObject of a value that is neither undefined nor null, else a new object.
class TZEVRAObjectConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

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
class TZEVRAObjectRegExpPrototype : public TZEVRAObjectRegExp {
 public:
  TZEVRAObjectRegExpPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};
class TZEVRAObjectDatePrototype : public TZEVRAObject {
 public:
  TZEVRAObjectDatePrototype(TZEVRA* instance, TZEVRAObject* prototype);
  double Value;
};
class TZEVRAObjectArrayPrototype : public TZEVRAObjectArray {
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
