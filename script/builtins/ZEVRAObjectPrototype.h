// Object.prototype (ECMA-262 5.1 §15.2.4): toString, toLocaleString, valueOf,
// hasOwnProperty, isPrototypeOf and propertyIsEnumerable.
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectPrototype : public TZEVRAObject {
 public:
  TZEVRAObjectPrototype(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  // The instance calls it once Function.prototype exists.
  void RegisterMethods();
  // Object.prototype.toString: "[object Undefined]", "[object Null]", else
  // "[object " + the class name of ToObject(this) + "]".
  static void NativeToString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                             TZEVRAValue& result);
};

}  // namespace gd::script
