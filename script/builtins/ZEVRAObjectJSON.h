// The JSON object (ECMA-262 5.1 §15.12): parse through the engine's JSON
// evaluation with the reviver walk, stringify with toJSON, a replacer
// function or property list, a gap of up to ten characters and the cycle
// test. Both walks recurse per nesting level and end in "Recursion limit
// reached" before the native stack runs out; results longer than the
// engine's string limit raise RangeError "String too long".
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectJSON : public TZEVRAObject {
 public:
  TZEVRAObjectJSON(TZEVRA* instance, TZEVRAObject* prototype);
};

}  // namespace gd::script
