// The Math object (ECMA-262 5.1 §15.8): eight read-only constants and
// eighteen functions. The special cases of §15.8.2 are decided here; the
// remaining arguments go to the C library's double functions (this library
// is built without contracted floating-point operations, so results equal
// the C library's own).
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectMath : public TZEVRAObject {
 public:
  TZEVRAObjectMath(TZEVRA* instance, TZEVRAObject* prototype);
};

}  // namespace gd::script
