// Declared functions (ECMA-262 5.1 §13.2): a function literal closed over
// its scope, [[Call]] with declaration binding instantiation (§10.5) and
// [[Construct]].
#pragma once

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAFunctionLiteralContainer;
class TZEVRALexicalEnvironment;

class TZEVRAObjectDeclaredFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectDeclaredFunction(TZEVRA* instance, TZEVRAFunctionLiteralContainer* container,
                               TZEVRALexicalEnvironment* scope);
  void Finalize() override;
  void Mark() override;
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  TZEVRAFunctionLiteralContainer* Container;
  TZEVRALexicalEnvironment* Scope;
};

}  // namespace gd::script
