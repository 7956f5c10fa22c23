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
  // §15.3.5.3, with "prototype" read where [[Construct]] or an earlier
  // instanceof found it (the same cache).
  bool HasInstance(const TZEVRAValue& value) override;
  // [[Call]] and [[Construct]] as TryCall and TryConstruct; nested: entered
  // straight from a running activation's call opcode (the caller checked
  // the native stack; the floating-point mode is already the engine's).
  bool Invoke(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value,
              bool nested);
  bool InvokeConstruct(TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value, bool nested);
  // The parameter names a sloppy arguments object maps, by position.
  const std::vector<std::u16string>& MappedNames() const;
  TZEVRAFunctionLiteralContainer* Container;
  TZEVRALexicalEnvironment* Scope;
  // Idle environments of earlier calls, kept for reuse (at most the
  // instance's ContextCacheSize) when nothing of the body can keep its
  // environment alive: no nested functions, no arguments object, no eval.
  std::vector<TZEVRALexicalEnvironment*> CachedEnvironments;

 private:
  // What every call of the body needs to know about it, worked out once
  // per code object (kept in the code: the closures of one literal share it).
  void LearnBody(TZEVRACode* code);
  void BindArguments(TZEVRAASTNodeFunctionBody* body, TZEVRALexicalEnvironment* env, TZEVRAValuePointer* arguments,
                     std::int32_t count);
  TZEVRACode* learned_ = nullptr;
  bool reusable_ = false;
  bool makesArguments_ = false;
  bool strict_ = false;  // the body's
  // Where [[Construct]] last found "prototype": the own property at this
  // index with this key ID.
  std::int32_t prototypeIndex_ = -1;
  std::int32_t prototypeKeyID_ = -1;
  // The index-table room [[Construct]] gives a new object: what the last
  // object it made ended with (at most the limit).
  static constexpr std::int32_t kConstructedRoomLimit = 64;
  std::uint32_t constructedRoom_ = 0;

 protected:
  std::u16string_view OwnName() const override;
};

// The arguments object (ECMA-262 5.1 §10.6). It starts compact: the
// values of the index properties in Values, "length" (the count) and
// "callee" (sloppy code) or the "caller"/"callee" accessors (strict code)
// answered without property records, the container empty. Reads, writes of
// the present indices and the array-like reads of apply are served from
// there; anything else (a new key, a delete, a definition, a key listing,
// sealing, becoming a prototype) first stores every property as an ordinary
// record in §10.6's order (Materialize), for good, and the object then works
// on its records. In sloppy code the index properties below both the
// argument count and the parameter count are mapped to the parameters'
// bindings in either form, so writes either way are seen by the other, until
// the index property is deleted or redefined as an accessor or read-only.
class TZEVRAObjectArguments : public TZEVRAObject {
 public:
  TZEVRAObjectArguments(TZEVRA* instance, TZEVRAObjectDeclaredFunction* function, bool strict,
                        TZEVRAValuePointer* arguments, std::int32_t count);
  // Maps the first n indices (n at most the count) to the parameters of
  // Function that the call bound in env.
  void Map(TZEVRALexicalEnvironment* env, std::size_t n);
  bool Finalize() override;
  void Mark() override;
  bool GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc, std::uint32_t hash = 0) override;
  bool DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
             TZEVRAObject* thisObject, std::uint32_t hash) override;
  bool GetArrayIndex(std::uint32_t index, TZEVRAValue& value, TZEVRAObject* thisObject) override;
  void DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError, TZEVRAObjectPropertyDescriptor& scratch1,
             TZEVRAObjectPropertyDescriptor& scratch2, TZEVRAValue& scratchValue, std::uint32_t hash) override;
  void PutArrayIndex(std::uint32_t index, const TZEVRAValue& v, bool throwError) override;
  bool DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                std::uint32_t hash) override;
  bool DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc, bool throwError,
                           TZEVRAObjectPropertyDescriptor& current, std::uint32_t hash) override;
  TZEVRAObjectPropertyEnumerator* Enumerator(bool ownOnly, bool includeNonEnumerable) override;
  // Stores the compact properties as records (nothing once done).
  void Materialize();
  // While compact and no index is mapped: the values of the index
  // properties, in order (nil otherwise).
  const TZEVRAValue* PlainValues() const { return Compact && mappedLive_ == 0 ? Values.data() : nullptr; }

  bool Compact = true;
  bool Strict;
  std::uint32_t Count;
  // While compact: index i's value (a mapped index's may be stale: its
  // parameter's binding holds the value).
  std::vector<TZEVRAValue, TZEVRAPoolAllocator<TZEVRAValue>> Values;
  // Its parameter names for the mapping; "callee" while compact in sloppy
  // code.
  TZEVRAObjectDeclaredFunction* Function;
  TZEVRALexicalEnvironment* Env = nullptr;

 protected:
  void OnPrototypeUse() override { Materialize(); }

 private:
  // The parameter index i is mapped to, or null.
  const std::u16string* MappedIndex(std::uint32_t i) const;
  // The parameter the key's index is mapped to, or null.
  const std::u16string* MappedName(std::u16string_view key) const;
  void Unmap(const std::u16string* name);
  // Index i's value while compact.
  void ReadCompact(std::uint32_t i, TZEVRAValue& value) const;
  void WriteCompact(std::uint32_t i, const TZEVRAValue& v);
  // What a key names while compact: an index below the count (index set),
  // "length", "callee" of sloppy code, another own property (strict
  // "caller"/"callee"), or nothing own.
  enum class CompactKey { Index, Length, Callee, OtherOwn, Absent };
  CompactKey Classify(std::u16string_view key, std::uint32_t& index) const;
  // Per index below the mapped count: still mapped.
  std::vector<std::uint8_t> mapped_;
  std::size_t mappedLive_ = 0;
};

}  // namespace gd::script
