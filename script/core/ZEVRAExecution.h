// Declared functions (ECMA-262 5.1 §13.2): a function literal closed over
// its scope, [[Call]] with declaration binding instantiation (§10.5) and
// [[Construct]].
#pragma once

#include <string>
#include <vector>

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAASTNodeFunctionBody;
class TZEVRACode;
class TZEVRAFunctionLiteralContainer;
class TZEVRALexicalEnvironment;

class TZEVRAObjectDeclaredFunction : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectDeclaredFunction(TZEVRA* instance, TZEVRAFunctionLiteralContainer* container,
                               TZEVRALexicalEnvironment* scope);
  bool Finalize() override;
  void Mark() override;
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
  bool TryCall(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
               TZEVRAValue& value) override;
  bool TryConstruct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                    TZEVRAValue& value) override;
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  // [[Call]] and [[Construct]] as TryCall and TryConstruct; nested: entered
  // straight from a running activation's call opcode (the caller checked
  // the native stack; the floating-point mode is already the engine's).
  bool Invoke(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value,
              bool nested);
  bool InvokeConstruct(TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value, bool nested);
  TZEVRAFunctionLiteralContainer* Container;
  TZEVRALexicalEnvironment* Scope;
  // Idle environments of earlier calls, kept for reuse (at most the
  // instance's ContextCacheSize) when nothing of the body can keep its
  // environment alive: no nested functions, no arguments object, no eval.
  std::vector<TZEVRALexicalEnvironment*> CachedEnvironments;

 private:
  // What every call of the body needs to know about it, worked out once
  // per code object.
  void LearnBody(TZEVRACode* code);
  void BindArguments(TZEVRAASTNodeFunctionBody* body, TZEVRALexicalEnvironment* env, TZEVRAValuePointer* arguments,
                     std::int32_t count);
  TZEVRACode* learned_ = nullptr;
  bool reusable_ = false;
  bool makesArguments_ = false;
  // The parameter names a sloppy arguments object maps, by position: blank
  // where a later parameter has the same name.
  std::vector<std::u16string> mappedNames_;
  // Where [[Construct]] last found "prototype": the own property at this
  // index with this key ID.
  std::int32_t prototypeIndex_ = -1;
  std::int32_t prototypeKeyID_ = -1;
  // The index-table room [[Construct]] gives a new object: what the last
  // object it made ended with (at most the limit).
  static constexpr std::int32_t kConstructedRoomLimit = 64;
  std::uint32_t constructedRoom_ = 0;
};

// The arguments object of sloppy function code (ECMA-262 5.1 §10.6): the
// index properties below both the argument count and the parameter count are
// mapped to the parameters' bindings, so writes either way are seen by the
// other, until the index property is deleted.
class TZEVRAObjectArguments : public TZEVRAObject {
 public:
  TZEVRAObjectArguments(TZEVRA* instance, TZEVRALexicalEnvironment* env, std::vector<std::u16string> mappedNames);
  bool Finalize() override;
  void Mark() override;
  bool GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash = 0) override;
  bool DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
             TZEVRAObject* thisObject, std::uint32_t hash) override;
  void DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError, TZEVRAObjectPropertyDescriptor& scratch1,
             TZEVRAObjectPropertyDescriptor& scratch2, TZEVRAValue& scratchValue, std::uint32_t hash) override;
  bool DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                std::uint32_t hash) override;
  bool DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc, bool throwError,
                           TZEVRAObjectPropertyDescriptor& current, std::uint32_t hash) override;
  // The parameter the key's index is mapped to, or null.
  const std::u16string* MappedName(std::u16string_view key) const;
  TZEVRALexicalEnvironment* Env;
  std::vector<std::u16string> MappedNames;  // by index; empty = not mapped
};

}  // namespace gd::script
