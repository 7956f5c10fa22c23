/*
 * A function object whose Call raises a TypeError whatever this value and arguments it is given;
 * it leaves the result value unwritten, so callers must expect the error instead of an answer.
 */
#include "script/builtins/ZEVRAObjectThrowTypeErrorFunction.h"

#include "script/support/ZEVRAErrors.h"

namespace gd::script {

TZEVRAObjectThrowTypeErrorFunction::TZEVRAObjectThrowTypeErrorFunction(TZEVRA* instance, TZEVRAObject* prototype,
                                                                       bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextThrowTypeError);
}

void TZEVRAObjectThrowTypeErrorFunction::Call(TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue&) {
  RaiseTypeError(u"ThrowTypeError");
}

}  // namespace gd::script
