// The realm's object classes as the instance builds them: each prototype,
// constructor and singleton with its class name, its label and the own data
// properties its construction gives it. Their methods come with the built-in
// objects.
#pragma once

#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/core/ZEVRAObjectError.h"
#include "script/core/ZEVRAObjectRegExp.h"
#include "script/builtins/ZEVRAObjectBoolean.h"
#include "script/builtins/ZEVRAObjectConstructor.h"
#include "script/builtins/ZEVRAObjectDate.h"
#include "script/builtins/ZEVRAObjectFunctionConstructor.h"
#include "script/builtins/ZEVRAObjectGlobal.h"
#include "script/builtins/ZEVRAObjectJSON.h"
#include "script/builtins/ZEVRAObjectMath.h"
#include "script/builtins/ZEVRAObjectNumber.h"
#include "script/builtins/ZEVRAObjectPrototype.h"
#include "script/builtins/ZEVRAObjectArrayPrototype.h"
#include "script/builtins/ZEVRAObjectRegExpPrototype.h"
#include "script/builtins/ZEVRAObjectString.h"
#include "script/builtins/ZEVRAObjectThrowTypeErrorFunction.h"

namespace gd::script {


}  // namespace gd::script
