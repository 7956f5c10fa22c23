// An ECMAScript execution context (ECMA-262 5.1 §10.3): the lexical and
// variable environments, the this binding, and the interpreter context that
// runs its code.
#pragma once

#include "script/support/ZEVRAValue.h"

namespace gd::script {

class TZEVRALexicalEnvironment;
class TZEVRACodeContext;

struct TZEVRAContext {
  TZEVRALexicalEnvironment* LexicalEnvironment = nullptr;
  TZEVRALexicalEnvironment* VariableEnvironment = nullptr;
  TZEVRAValue ThisBinding;
  TZEVRACodeContext* CodeContext = nullptr;
};

}  // namespace gd::script
