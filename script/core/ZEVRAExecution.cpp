// Program execution, declaration binding instantiation and declared
// functions (ECMA-262 5.1 §10.4, §10.5, §13.2).
#include "script/core/ZEVRAExecution.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRACode.h"
#include "script/core/ZEVRACompilerInterface.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAContext.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObjectError.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

TZEVRAASTNodeFunctionLiteral* LiteralOf(TZEVRAASTNode* declaration) {
  return static_cast<TZEVRAASTNodeFunctionReference*>(declaration)->Literal();
}

// §10.5 steps 4, 5 and 8 for the bindings of a body in record env: the
// parameters (function code), the hoisted function declarations, then the
// variables that are not bound yet.
void InstantiateDeclarations(TZEVRA& e, TZEVRAASTNodeFunctionBody* body, TZEVRALexicalEnvironment* env,
                             TZEVRAValuePointer* arguments, std::int32_t count, bool configurable) {
  TZEVRAEnvironmentRecord* record = env->EnvironmentRecord;
  const bool strict = body->IsStrict;
  for (std::size_t i = 0; i < body->Parameters.size(); ++i) {
    const std::u16string& name = body->Parameters[i]->Name;
    if (!record->HasBinding(name)) record->CreateMutableBinding(name, false);
    record->SetMutableBinding(name, static_cast<std::int32_t>(i) < count ? *arguments[i] : UndefinedValue, strict);
  }
  for (TZEVRAASTNode* declaration : body->Functions) {
    TZEVRAASTNodeFunctionLiteral* literal = LiteralOf(declaration);
    if (!literal || !literal->Name) continue;
    TZEVRAValue fv;
    ValueSetObject(fv, e.MakeFunction(literal->Container, env));
    const std::u16string& name = literal->Name->Name;
    if (!record->HasBinding(name)) {
      record->CreateMutableBinding(name, configurable);
    } else if (env == e.GlobalLexicalEnvironment) {
      // §10.5 step 5.f (5.1): a global property in the way is redefined when
      // configurable, and must otherwise be a writable, enumerable data property.
      TZEVRAObjectPropertyDescriptor existing;
      if (e.GlobalObject->GetProperty(name, existing)) {
        if (existing.Attributes & kZEVRAConfigurable) {
          TZEVRAObjectPropertyDescriptor d;
          MakeDataDescriptor(d, UndefinedValue,
                             kZEVRAWritable | kZEVRAEnumerable | (configurable ? kZEVRAConfigurable : 0));
          e.GlobalObject->DefineOwnProperty(name, d, true);
        } else if (existing.IsAccessor() ||
                   (existing.Attributes & (kZEVRAWritable | kZEVRAEnumerable)) != (kZEVRAWritable | kZEVRAEnumerable)) {
          RaiseTypeError(u"Cannot declare the global function " + name);
        }
      }
    }
    record->SetMutableBinding(name, fv, strict);
  }
  for (TZEVRAASTNodeIdentifier* v : body->Variables) {
    if (!v || v->IsParameter || record->HasBinding(v->Name)) continue;
    record->CreateMutableBinding(v->Name, configurable);
    record->SetMutableBinding(v->Name, UndefinedValue, strict);
  }
}

// The bindings InstantiateDeclarations makes in a fresh record of body
// (code->Bindings), made once; false when key IDs are off.
bool KnownBindingsFor(TZEVRA& e, TZEVRAASTNodeFunctionBody* body, TZEVRACode* code) {
  TZEVRAKeyIDManager* ids = e.KeyIDManager.get();
  if (code->BindingsState == 0) {
    code->BindingsState = -1;
    if (!ids) return false;
    std::unordered_map<std::u16string_view, std::size_t> index;
    bool ok = true;
    const auto bind = [&](const std::u16string& name) -> TZEVRACodeBinding& {
      auto [it, added] = index.emplace(name, code->Bindings.size());
      if (added) {
        const std::int32_t id = ids->Get(name);
        ok = ok && id >= 0;
        code->Bindings.push_back({id >= 0 ? ids->KeyOf(id) : TZEVRAString(),
                                  TZEVRADeclarativeEnvironmentRecord::NameTagOf(name), id >= 0 ? ids->HashOf(id) : 0});
      }
      return code->Bindings[it->second];
    };
    for (std::size_t i = 0; i < body->Parameters.size(); ++i) {
      TZEVRACodeBinding& b = bind(body->Parameters[i]->Name);
      b.Argument = static_cast<std::int32_t>(i);
    }
    for (std::size_t j = 0; j < body->Functions.size(); ++j) {
      TZEVRAASTNodeFunctionLiteral* literal = LiteralOf(body->Functions[j]);
      if (!literal || !literal->Name) continue;
      TZEVRACodeBinding& b = bind(literal->Name->Name);
      b.Function = static_cast<std::int32_t>(j);
    }
    for (TZEVRAASTNodeIdentifier* v : body->Variables)
      if (v && !v->IsParameter) bind(v->Name);
    for (std::size_t i = 0; i < code->Variables.size(); ++i) {
      auto it = index.find(code->Variables[i].Name);
      if (it == index.end()) code->OtherSlots.push_back(static_cast<std::int32_t>(i));
      else code->Bindings[it->second].Slot = static_cast<std::int32_t>(i);
    }
    if (!ok) {
      code->Bindings.clear();
      code->OtherSlots.clear();
      return false;
    }
    code->BindingKeys = ids;
    code->BindingsState = 1;
  }
  return code->BindingsState > 0 && code->BindingKeys == ids;
}

// InstantiateDeclarations for an empty record of function code with known
// bindings, and their local slots. (Of two function declarations of one
// name only the last one's function is made: the other would be garbage at
// once.)
void InstantiateKnown(TZEVRA& e, TZEVRAASTNodeFunctionBody* body, TZEVRACode* code, TZEVRALexicalEnvironment* env,
                      TZEVRAValuePointer* arguments, std::int32_t count) {
  auto* record = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  TZEVRAGarbageCollector* gc = e.GarbageCollector.get();
  record->ReserveLocals(code->Variables.size());
  TZEVRADeclarativeEnvironmentRecord::Item* item =
      record->AppendKnown(code->Bindings.size(), [code](std::size_t k, TZEVRADeclarativeEnvironmentRecord::Item& i) {
        const TZEVRACodeBinding& b = code->Bindings[k];
        i.Name = b.Name;
        i.NameTag = b.NameTag;
        i.Hash = b.Hash;
      });
  for (const TZEVRACodeBinding& b : code->Bindings) {
    if (b.Slot >= 0) record->SetLocalIndex(item, b.Slot);
    if (b.Function >= 0) {
      TZEVRAValue fv;
      ValueSetObject(fv, e.MakeFunction(LiteralOf(body->Functions[static_cast<std::size_t>(b.Function)])->Container, env));
      StoreValue(gc, item->Value, fv);
    } else if (b.Argument >= 0 && b.Argument < count) {
      StoreValue(gc, item->Value, *arguments[b.Argument]);
    }
    item = item->Next;
  }
}

}  // namespace

TZEVRAObjectDeclaredFunction::TZEVRAObjectDeclaredFunction(TZEVRA* instance, TZEVRAFunctionLiteralContainer* container,
                                                           TZEVRALexicalEnvironment* scope)
    : TZEVRAObjectFunction(instance, instance->FunctionPrototype, true), Container(container), Scope(scope) {
  IsScriptFunction = true;
  SetObjectName(kZEVRAOwnName);
}

std::u16string_view TZEVRAObjectDeclaredFunction::OwnName() const {
  // The literal's own name, which the container keeps alive as long as the
  // function (none once finalized).
  const TZEVRAASTNodeFunctionLiteral* literal = Container ? Container->Literal : nullptr;
  return literal && literal->Name ? std::u16string_view(literal->Name->Name) : std::u16string_view();
}

bool TZEVRAObjectDeclaredFunction::Finalize() {
  Container = nullptr;
  Scope = nullptr;
  learned_ = nullptr;
  CachedEnvironments.clear();
  return TZEVRAObjectFunction::Finalize();
}

void TZEVRAObjectDeclaredFunction::Mark() {
  TZEVRAObjectFunction::Mark();
  if (Container) Instance->GarbageCollector->GrayIt(Container);
  if (Scope) Instance->GarbageCollector->GrayIt(Scope);
  for (TZEVRALexicalEnvironment* env : CachedEnvironments) Instance->GarbageCollector->GrayIt(env);
}

void TZEVRAObjectDeclaredFunction::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                                        TZEVRAValue& value) {
  if (!TryCall(thisArgument, arguments, count, value)) Instance->RaiseThrown();
}

void TZEVRAObjectDeclaredFunction::Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                                             std::int32_t count, TZEVRAValue& value) {
  if (!TryConstruct(thisArgument, arguments, count, value)) Instance->RaiseThrown();
}

bool TZEVRAObjectDeclaredFunction::TryCall(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                                           std::int32_t count, TZEVRAValue& value) {
  return Invoke(thisArgument, arguments, count, value, false);
}

void TZEVRAObjectDeclaredFunction::LearnBody(TZEVRACode* code) {
  if (!code->CallShapeMade) {
    TZEVRAASTNodeFunctionBody* body = Container->Literal->Body;
    // §10.5 step 7: an arguments object unless a parameter or a function
    // declaration is named "arguments" (a var of that name does not count:
    // it keeps the object).
    bool argumentsDeclared = false;
    for (std::size_t i = 0; i < body->Parameters.size(); ++i)
      argumentsDeclared = argumentsDeclared || body->Parameters[i]->Name == u"arguments";
    for (TZEVRAASTNode* declaration : body->Functions) {
      TZEVRAASTNodeFunctionLiteral* literal = LiteralOf(declaration);
      argumentsDeclared = argumentsDeclared || (literal && literal->Name && literal->Name->Name == u"arguments");
    }
    code->MakesArguments = !body->NoArgumentsObject && !argumentsDeclared;
    // §10.6 step 11.c: of a repeated parameter name the last one is mapped.
    code->MappedNames.assign(body->Parameters.size(), std::u16string());
    if (code->MakesArguments && !body->IsStrict)
      for (std::size_t i = 0; i < body->Parameters.size(); ++i) {
        const std::u16string& name = body->Parameters[i]->Name;
        bool taken = false;
        for (std::size_t j = i + 1; j < body->Parameters.size() && !taken; ++j)
          taken = body->Parameters[j]->Name == name;
        if (!taken) code->MappedNames[i] = name;
      }
    // The context cache (ECMA-262 leaves this free): a body that creates no
    // closures and calls no eval cannot let its environment outlive the call
    // unless its arguments object maps parameters to it (sloppy code with
    // parameters), so the record is reused with its bindings (values reset)
    // by a later call.
    const bool unmappedArguments = body->IsStrict || body->Parameters.empty();
    code->ReusableRecord = (body->NoArgumentsObject || (code->MakesArguments && unmappedArguments)) &&
                           body->Functions.empty() && code->FunctionLiterals.empty() && !code->HasEval;
    code->CallShapeMade = true;
  }
  makesArguments_ = code->MakesArguments;
  reusable_ = code->ReusableRecord;
  strict_ = code->Body->IsStrict;
  learned_ = code;
}

const std::vector<std::u16string>& TZEVRAObjectDeclaredFunction::MappedNames() const {
  static const std::vector<std::u16string> none;
  return learned_ ? learned_->MappedNames : none;
}

bool TZEVRAObjectDeclaredFunction::Invoke(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments,
                                          std::int32_t count, TZEVRAValue& value, bool nested) {
  TZEVRA& e = *Instance;
  // The learned code (a body's code, once made, stays): its body without
  // the walk from the container through the literal, three loads that
  // missed the cache on most calls of a program whose collector sweeps
  // the cache out.
  TZEVRACode* code = learned_;
  if (!code) {
    TZEVRAASTNodeFunctionBody* body = Container->Literal->Body;
    code = body->Code ? body->Code.get() : EnsureBodyCode(e, body);
    LearnBody(code);
  }
  TZEVRAASTNodeFunctionBody* body = code->Body;
  TZEVRAContext context;
  // §10.4.3: the this binding.
  const TZEVRAValue& thisIn = thisArgument ? *thisArgument : UndefinedValue;
  if (thisIn.ValueType == vkObject)
    ValueSetObject(context.ThisBinding, thisIn.Obj);
  else if (strict_)
    context.ThisBinding = thisIn;
  else if (thisIn.ValueType == vkUndefined || thisIn.ValueType == vkNull)
    ValueSetObject(context.ThisBinding, e.GlobalObject);
  else
    e.ToObjectValue(thisIn, context.ThisBinding);
  if (code->RegisterParameters >= 0) {
    // No record of its own: the parameters go straight into registers.
    context.LexicalEnvironment = context.VariableEnvironment = Scope;
    if (nested) return code->TryExecute(context, value, true, arguments, count);
    TZEVRAValue result;
    if (!code->TryExecute(context, result, false, arguments, count)) return false;
    value = std::move(result);
    return true;
  }
  TZEVRALexicalEnvironment* env;
  bool reused = false;
  if (reusable_ && !CachedEnvironments.empty()) {
    env = CachedEnvironments.back();
    CachedEnvironments.pop_back();
    env->SetOuter(Scope);
    reused = true;
  } else {
    env = e.NewDeclarativeEnvironment(Scope, strict_, code->HasEval);
  }
  context.LexicalEnvironment = context.VariableEnvironment = env;
  auto* record = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  const bool numbered = reused && code->ParameterSlotsFor(body);
  const bool known = !reused && record->ItemCount == 0 && KnownBindingsFor(e, body, code);
  if (known) {
    InstantiateKnown(e, body, code, env, arguments, count);
  } else if (numbered) {
    // A reused record already has every binding and its slot number, all
    // values undefined: §10.5 comes down to the parameters' values, stored
    // in order (a repeated name keeps the last one).
    for (std::size_t i = 0; i < code->ParameterSlots.size(); ++i)
      record->StoreIndexValue(code->ParameterSlots[i],
                              static_cast<std::int32_t>(i) < count ? *arguments[i] : UndefinedValue);
  } else {
    InstantiateDeclarations(e, body, env, arguments, count, false);
  }
  if (makesArguments_) BindArguments(body, env, arguments, count);
  // The local slots: binding i is the code's variable i, reached by index.
  if (known) {
    for (std::int32_t i : code->OtherSlots) record->SetLocalIndex(code->Variables[static_cast<std::size_t>(i)].Name, i);
  } else if (!numbered) {
    record->ReserveLocals(code->Variables.size());
    for (std::size_t i = 0; i < code->Variables.size(); ++i)
      record->SetLocalIndex(code->Variables[i].Name, static_cast<std::int32_t>(i));
  }
  record->Changed = false;
  if (nested) {
    // The caller's own temporary takes the result.
    if (!code->TryExecute(context, value, true)) return false;
  } else {
    TZEVRAValue result;
    if (!code->TryExecute(context, result)) return false;
    value = std::move(result);
  }
  if (reusable_ && !record->Changed && CachedEnvironments.size() < e.ContextCacheSize) {
    env->SetOuter(nullptr);
    record->ResetBindings();
    CachedEnvironments.push_back(env);
    e.GarbageCollector->WriteBarrier(env);  // stored into this (maybe already scanned) function
  }
  return true;
}

bool TZEVRAObjectDeclaredFunction::HasInstance(const TZEVRAValue& value) {
  if (value.ValueType != vkObject || !value.Obj) return false;
  // "prototype" from where [[Construct]] or an earlier instanceof found it.
  TZEVRAObjectProperty* p = Properties.ItemAt(prototypeIndex_);
  if (!p || p->KeyID != prototypeKeyID_ || !(p->Presents & 9)) {
    const bool found = TZEVRAObjectFunction::HasInstance(value);
    static const std::uint32_t prototypeHash = HashString(u"prototype");
    p = Properties.GetProperty(u"prototype", prototypeHash);
    if (p && p->KeyID >= 0 && (p->Presents & 9)) {
      prototypeIndex_ = p->PropertyIndex;
      prototypeKeyID_ = p->KeyID;
    }
    return found;
  }
  TZEVRAObject* const o = p->ObjectValue();
  if (!o) RaiseTypeError(u"Prototype not object");
  for (TZEVRAObject* v = value.Obj->Prototype; v; v = v->Prototype)
    if (v == o) return true;
  return false;
}

// §10.6: an "arguments" object with the values and the count; in sloppy
// code its indices below the parameter count are mapped to the parameters
// (the last parameter of a repeated name wins, step 11.c).
void TZEVRAObjectDeclaredFunction::BindArguments(TZEVRAASTNodeFunctionBody* body, TZEVRALexicalEnvironment* env,
                                                 TZEVRAValuePointer* arguments, std::int32_t count) {
  TZEVRA& e = *Instance;
  auto* record = static_cast<TZEVRADeclarativeEnvironmentRecord*>(env->EnvironmentRecord);
  auto* args = new TZEVRAObjectArguments(&e, this, body->IsStrict, arguments, count);
  e.GarbageCollector->Add(args);
  TZEVRAProtect protect(args);
  const std::size_t mapped = std::min(body->Parameters.size(), static_cast<std::size_t>(std::max(count, 0)));
  if (!body->IsStrict && mapped > 0) args->Map(env, mapped);
  TZEVRAValue av;
  ValueSetObject(av, args);
  if (body->IsStrict) {
    // (A reused record has the binding, uninitialized again.)
    if (!record->HasBinding(u"arguments")) record->CreateImmutableBinding(u"arguments");
    record->InitializeImmutableBinding(u"arguments", av);
  } else {
    if (!record->HasBinding(u"arguments")) record->CreateMutableBinding(u"arguments", false);
    record->SetMutableBinding(u"arguments", av, false);
  }
}

TZEVRAObjectArguments::TZEVRAObjectArguments(TZEVRA* instance, TZEVRAObjectDeclaredFunction* function, bool strict,
                                             TZEVRAValuePointer* arguments, std::int32_t count)
    : TZEVRAObject(instance, instance->ObjectPrototype, false),
      Strict(strict),
      Count(static_cast<std::uint32_t>(std::max(count, 0))),
      Function(function) {
  OrdinaryAccess = false;
  SetClassName(kZEVRATextArguments);
  Values.reserve(Count);
  for (std::uint32_t i = 0; i < Count; ++i) Values.push_back(*arguments[i]);
}

void TZEVRAObjectArguments::Map(TZEVRALexicalEnvironment* env, std::size_t n) {
  const std::vector<std::u16string>& names = Function->MappedNames();
  n = std::min({n, names.size(), static_cast<std::size_t>(Count)});
  mapped_.assign(n, 0);
  mappedLive_ = 0;
  for (std::size_t i = 0; i < n; ++i)
    if (!names[i].empty()) {
      mapped_[i] = 1;
      ++mappedLive_;
    }
  if (mappedLive_ > 0) Env = env;
}

bool TZEVRAObjectArguments::Finalize() {
  Env = nullptr;
  Function = nullptr;
  return TZEVRAObject::Finalize();
}

void TZEVRAObjectArguments::Mark() {
  TZEVRAObject::Mark();
  TZEVRAGarbageCollector* gc = Instance ? Instance->GarbageCollector.get() : nullptr;
  if (!gc) return;
  if (Env) gc->GrayIt(Env);
  if (Function) gc->GrayIt(Function);
  for (const TZEVRAValue& v : Values) {
    if (v.ValueType == vkObject) gc->GrayIt(v.Obj);
    else if (v.ValueType >= vkReference) gc->GrayValue(v);
  }
}

const std::u16string* TZEVRAObjectArguments::MappedIndex(std::uint32_t i) const {
  if (!Env || !Function || i >= mapped_.size() || !mapped_[i]) return nullptr;
  return &Function->MappedNames()[i];
}

const std::u16string* TZEVRAObjectArguments::MappedName(std::u16string_view key) const {
  if (!Env || key.empty() || key[0] < u'0' || key[0] > u'9') return nullptr;
  std::int64_t index = 0;
  if (!StringToArrayIndex(key, index) || index < 0 || static_cast<std::uint64_t>(index) >= mapped_.size())
    return nullptr;
  return MappedIndex(static_cast<std::uint32_t>(index));
}

void TZEVRAObjectArguments::Unmap(const std::u16string* name) {
  const std::size_t slot = static_cast<std::size_t>(name - Function->MappedNames().data());
  if (slot < mapped_.size() && mapped_[slot]) {
    mapped_[slot] = 0;
    if (--mappedLive_ == 0) Env = nullptr;
  }
}

void TZEVRAObjectArguments::ReadCompact(std::uint32_t i, TZEVRAValue& value) const {
  if (const std::u16string* name = MappedIndex(i))
    Env->EnvironmentRecord->GetBindingValue(*name, false, value);
  else
    ValueCopy(value, Values[i]);
}

void TZEVRAObjectArguments::WriteCompact(std::uint32_t i, const TZEVRAValue& v) {
  StoreValue(Instance->GarbageCollector.get(), Values[i], v);
  if (const std::u16string* name = MappedIndex(i)) Env->EnvironmentRecord->SetMutableBinding(*name, v, false);
}

TZEVRAObjectArguments::CompactKey TZEVRAObjectArguments::Classify(std::u16string_view key,
                                                                  std::uint32_t& index) const {
  if (key.empty()) return CompactKey::Absent;
  if (key[0] >= u'0' && key[0] <= u'9') {
    std::int64_t i = 0;
    if (!StringToArrayIndex(key, i) || i < 0 || static_cast<std::uint64_t>(i) >= Count) return CompactKey::Absent;
    index = static_cast<std::uint32_t>(i);
    return CompactKey::Index;
  }
  if (key == u"length") return CompactKey::Length;
  if (key == u"callee") return Strict ? CompactKey::OtherOwn : CompactKey::Callee;
  if (Strict && key == u"caller") return CompactKey::OtherOwn;
  return CompactKey::Absent;
}

void TZEVRAObjectArguments::Materialize() {
  if (!Compact) return;
  TZEVRA& e = *Instance;
  // Values stays (and is marked) until every value is in its record.
  Compact = false;
  constexpr std::uint8_t kIndexAttributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
  for (std::uint32_t i = 0; i < Count; ++i) {
    TZEVRAValue v;
    ReadCompact(i, v);
    // The instance's shared decimal keys for the usual small counts.
    if (i < TZEVRAKeyIDManager::kIndexKeyCount)
      OverwriteData(e.KeyIDManager->IndexKey(i).View(), v, kIndexAttributes);
    else
      OverwriteData(ArrayIndexToString(i), v, kIndexAttributes);
  }
  OverwriteData(u"length", TZEVRAValue::Number(Count), kZEVRAWritable | kZEVRAConfigurable);
  // §10.6 steps 13 and 14: "callee" in sloppy code; in strict code
  // "caller" and "callee" are accessors that raise TypeError.
  if (Strict) {
    OverwriteAccessor(u"caller", e.ThrowTypeErrorFunction, e.ThrowTypeErrorFunction, 0);
    OverwriteAccessor(u"callee", e.ThrowTypeErrorFunction, e.ThrowTypeErrorFunction, 0);
  } else {
    TZEVRAValue callee;
    ValueSetObject(callee, Function);
    OverwriteData(u"callee", callee, kZEVRAWritable | kZEVRAConfigurable);
  }
  decltype(Values)().swap(Values);
}

bool TZEVRAObjectArguments::GetOwnProperty(std::u16string_view key, TZEVRAObjectPropertyDescriptor& desc,
                                           std::uint32_t hash) {
  if (Compact) {
    std::uint32_t index = 0;
    const CompactKey kind = Classify(key, index);
    if (kind == CompactKey::Absent) return TZEVRAObject::GetOwnProperty(key, desc, hash);
    if (kind == CompactKey::OtherOwn) {
      Materialize();
    } else {
      desc.Getter = desc.Setter = nullptr;
      desc.Presents = 57;
      if (kind == CompactKey::Index) {
        ReadCompact(index, desc.Value);
        desc.Attributes = kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable;
      } else {
        if (kind == CompactKey::Length)
          desc.Value = TZEVRAValue::Number(Count);
        else
          ValueSetObject(desc.Value, Function);
        desc.Attributes = kZEVRAWritable | kZEVRAConfigurable;
      }
      return true;
    }
  }
  if (!TZEVRAObject::GetOwnProperty(key, desc, hash)) return false;
  if (const std::u16string* name = MappedName(key)) Env->EnvironmentRecord->GetBindingValue(*name, false, desc.Value);
  return true;
}

bool TZEVRAObjectArguments::DoGet(std::u16string_view key, TZEVRAValue& value, TZEVRAObjectPropertyDescriptor& scratch,
                                  TZEVRAObject* thisObject, std::uint32_t hash) {
  if (Compact) {
    std::uint32_t index = 0;
    switch (Classify(key, index)) {
      case CompactKey::Index: ReadCompact(index, value); return true;
      case CompactKey::Length: value = TZEVRAValue::Number(Count); return true;
      case CompactKey::Callee: ValueSetObject(value, Function); return true;
      case CompactKey::OtherOwn: Materialize(); break;
      case CompactKey::Absent: return TZEVRAObject::DoGet(key, value, scratch, thisObject, hash);
    }
  }
  if (const std::u16string* name = MappedName(key)) {
    Env->EnvironmentRecord->GetBindingValue(*name, false, value);
    return true;
  }
  return TZEVRAObject::DoGet(key, value, scratch, thisObject, hash);
}

bool TZEVRAObjectArguments::GetArrayIndex(std::uint32_t index, TZEVRAValue& value, TZEVRAObject* thisObject) {
  if (Compact && index < Count) {
    ReadCompact(index, value);
    return true;
  }
  return TZEVRAObject::GetArrayIndex(index, value, thisObject);
}

void TZEVRAObjectArguments::DoPut(std::u16string_view key, const TZEVRAValue& v, bool throwError,
                                  TZEVRAObjectPropertyDescriptor& scratch1, TZEVRAObjectPropertyDescriptor& scratch2,
                                  TZEVRAValue& scratchValue, std::uint32_t hash) {
  if (Compact) {
    // A present index is a writable data property: the put stores its value
    // (§8.12.5 step 3), and through the mapping the parameter's.
    std::uint32_t index = 0;
    if (Classify(key, index) == CompactKey::Index) {
      WriteCompact(index, v);
      return;
    }
    Materialize();
  }
  TZEVRAObject::DoPut(key, v, throwError, scratch1, scratch2, scratchValue, hash);
  if (const std::u16string* name = MappedName(key)) Env->EnvironmentRecord->SetMutableBinding(*name, v, false);
}

void TZEVRAObjectArguments::PutArrayIndex(std::uint32_t index, const TZEVRAValue& v, bool throwError) {
  if (Compact && index < Count) {
    WriteCompact(index, v);
    return;
  }
  TZEVRAObject::PutArrayIndex(index, v, throwError);
}

bool TZEVRAObjectArguments::DoDelete(std::u16string_view key, bool throwError, TZEVRAObjectPropertyDescriptor& scratch,
                                     std::uint32_t hash) {
  if (Compact) {
    std::uint32_t index = 0;
    if (Classify(key, index) != CompactKey::Absent) Materialize();
  }
  const std::u16string* name = MappedName(key);
  const bool deleted = TZEVRAObject::DoDelete(key, throwError, scratch, hash);
  if (deleted && name) Unmap(name);
  return deleted;
}

bool TZEVRAObjectArguments::DoDefineOwnProperty(std::u16string_view key, const TZEVRAObjectPropertyDescriptor& desc,
                                                bool throwError, TZEVRAObjectPropertyDescriptor& current,
                                                std::uint32_t hash) {
  Materialize();
  const std::u16string* name = MappedName(key);
  if (!name) return TZEVRAObject::DoDefineOwnProperty(key, desc, throwError, current, hash);
  // The stored value may be stale while the link holds: bring it up to date
  // first, so that a definition ending the link keeps the parameter's value.
  TZEVRAValue live;
  Env->EnvironmentRecord->GetBindingValue(*name, false, live);
  if (TZEVRAObjectProperty* p = Properties.GetProperty(key, hash); p && (p->Presents & kZEVRAHasValue))
    StoreValue(Instance->GarbageCollector.get(), *p, live);
  if (!TZEVRAObject::DoDefineOwnProperty(key, desc, throwError, current, hash)) return false;
  // §10.6 [[DefineOwnProperty]] step 5.
  if (desc.IsAccessor()) {
    Unmap(name);
    return true;
  }
  if (desc.Presents & kZEVRAHasValue) Env->EnvironmentRecord->SetMutableBinding(*name, desc.Value, false);
  if ((desc.Presents & kZEVRAHasWritable) && !(desc.Attributes & kZEVRAWritable)) Unmap(name);
  return true;
}

TZEVRAObjectPropertyEnumerator* TZEVRAObjectArguments::Enumerator(bool ownOnly, bool includeNonEnumerable) {
  Materialize();
  return TZEVRAObject::Enumerator(ownOnly, includeNonEnumerable);
}

bool TZEVRAObjectDeclaredFunction::TryConstruct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                                TZEVRAValue& value) {
  return InvokeConstruct(arguments, count, value, false);
}

bool TZEVRAObjectDeclaredFunction::InvokeConstruct(TZEVRAValuePointer* arguments, std::int32_t count,
                                                   TZEVRAValue& value, bool nested) {
  TZEVRA& e = *Instance;
  // §13.2.2 steps 5-7: the "prototype" property (an own data property that
  // cannot be deleted or made an accessor), read from where it was found:
  // the record at that index with that key ID is the own "prototype" (a
  // container holds one record per key), whatever else the function's
  // layout did meanwhile; its structure need not be known.
  TZEVRAObject* protoObject = e.ObjectPrototype;
  TZEVRAObjectProperty* p = Properties.ItemAt(prototypeIndex_);
  if (p && p->KeyID == prototypeKeyID_ && (p->Presents & 9)) {
    if (TZEVRAObject* o = p->ObjectValue()) protoObject = o;
  } else {
    TZEVRAValue proto;
    static const std::uint32_t prototypeHash = HashString(u"prototype");
    Get(u"prototype", proto, this, prototypeHash);
    if (proto.ValueType == vkObject) protoObject = proto.Obj;
    p = Properties.GetProperty(u"prototype", prototypeHash);
    if (p && p->KeyID >= 0 && (p->Presents & 9)) {
      prototypeIndex_ = p->PropertyIndex;
      prototypeKeyID_ = p->KeyID;
    }
  }
  auto* obj = new TZEVRAObject(&e, protoObject, false);
  e.GarbageCollector->Add(obj);
  // Room for as many keyed properties as the last object this constructor
  // made ended with, so that its stores do not grow the index table.
  obj->Properties.ReserveKeyed(constructedRoom_);
  TZEVRAValue thisValue;
  ValueSetObject(thisValue, obj);
  TZEVRAValue result;
  if (!Invoke(&thisValue, arguments, count, result, nested)) return false;
  if (result.ValueType == vkObject) {
    value = std::move(result);
  } else {
    constructedRoom_ = static_cast<std::uint32_t>(std::min(obj->Properties.ItemCount, kConstructedRoomLimit));
    value = std::move(thisValue);
  }
  return true;
}

TZEVRAObject* TZEVRA::MakeFunction(TZEVRAFunctionLiteralContainer* container, TZEVRALexicalEnvironment* scope) {
  auto* f = new TZEVRAObjectDeclaredFunction(this, container, scope);
  GarbageCollector->Add(f);
  TZEVRAASTNodeFunctionLiteral* literal = container->Literal;
  TZEVRAASTNodeFunctionBody* body = literal->Body;
  const bool js = (Compatibility & kZEVRACompatJS) != 0;
  if (js) f->OverwriteData(u"name", TZEVRAValue::String(f->ObjectName()), 0);
  f->OverwriteData(u"length", TZEVRAValue::Number(static_cast<double>(body->Parameters.size())), 0);
  TZEVRAObject* proto = NewObject();
  TZEVRAValue fv;
  ValueSetObject(fv, f);
  proto->OverwriteData(u"constructor", fv, kZEVRAWritable | kZEVRAConfigurable);
  TZEVRAValue pv;
  ValueSetObject(pv, proto);
  f->OverwriteData(u"prototype", pv, kZEVRAWritable);
  // §13.2 step 19: strict functions refuse "caller" and "arguments".
  if (body->IsStrict) {
    f->OverwriteAccessor(u"caller", ThrowTypeErrorFunction, ThrowTypeErrorFunction, 0);
    f->OverwriteAccessor(u"arguments", ThrowTypeErrorFunction, ThrowTypeErrorFunction, 0);
  } else if (js) {
    f->OverwriteData(u"arguments", TZEVRAValue::Null(), 0);
  }
  return f;
}

TZEVRAObject* TZEVRA::MakeErrorObject(std::u16string_view name, std::u16string_view message) {
  const std::pair<std::u16string_view, TZEVRAObject*> kinds[] = {
      {u"EvalError", EvalErrorPrototype}, {u"RangeError", RangeErrorPrototype},
      {u"ReferenceError", ReferenceErrorPrototype}, {u"SyntaxError", SyntaxErrorPrototype},
      {u"TypeError", TypeErrorPrototype}, {u"URIError", URIErrorPrototype}};
  TZEVRAObject* proto = ErrorPrototype;
  bool known = name == u"Error";
  for (const auto& [n, p] : kinds)
    if (n == name) {
      proto = p;
      known = true;
    }
  auto* o = new TZEVRAObjectError(this, proto, false);
  GarbageCollector->Add(o);
  o->OverwriteData(u"message", TZEVRAValue::String(message), kZEVRAWritable | kZEVRAConfigurable);
  if (!known && !name.empty()) o->Put(u"name", TZEVRAValue::String(name), true);
  return o;
}

void TZEVRA::HostConvertThrown(const TZEVRAValue& thrown,
                               const std::function<void(const TZEVRAValue&, const TZEVRAValue&)>& work) {
  TZEVRAProtect keep(thrown.ValueType == vkObject ? thrown.Obj : nullptr);
  HostConvert([&] {
    TZEVRAValue name, message;
    if (thrown.ValueType == vkObject && thrown.Obj) {
      thrown.Obj->Get(u"name", name);
      thrown.Obj->Get(u"message", message);
    }
    work(name, message);
  });
}

void TZEVRA::BeginHostWork() {
  // Work that begins with the heap more than half full (the last run ran
  // out of memory, or left garbage the collector has not reached) first
  // frees what it can, so that its room is not the garbage's.
  if (!LiveCodeContexts.empty()) return;
  if (Heap.Held > Heap.GetLimit() / 2) GarbageCollector->CollectUnreachable();
  Heap.Exhausted = false;
  Heap.CheckAt = 0;
  ZEVRAHeapSync();
}

void TZEVRA::Execute(TZEVRAASTNodeProgram* program, TZEVRAValue& result) {
  TZEVRAHeapScope heap(&Heap);
  BeginHostWork();
  try {
    ExecuteProgram(program, result);
  } catch (const EZEVRAOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    // The system's own failure reaches the host as the engine's error.
    throw EZEVRAOutOfMemory();
  } catch (const EZEVRAInterrupted&) {
    // The periodic hook's stop: no error (the host knows why it stopped).
    result = TZEVRAValue{};
  }
}

void TZEVRA::HostConvert(const std::function<void()>& work) {
  TZEVRAHeapScope heap(&Heap);
  try {
    work();
  } catch (const EZEVRAOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw EZEVRAOutOfMemory();
  }
}

void TZEVRA::ExecuteProgram(TZEVRAASTNodeProgram* program, TZEVRAValue& result) {
  TZEVRAASTNodeFunctionBody* body = program->Body;
  LivePrograms.insert(program);
  struct Unlive {
    TZEVRA* e;
    TZEVRAASTNodeProgram* p;
    ~Unlive() { e->LivePrograms.erase(p); }
  } unlive{this, program};
  TZEVRACode* code = EnsureBodyCode(*this, body);
  // Every body's code before the text runs: the code generator's early
  // errors (ECMA-262 5.1 §16) hold for the whole text, called or not.
  GenerateTreeCode(*this, program);
  TZEVRAContext context;
  context.LexicalEnvironment = context.VariableEnvironment = GlobalLexicalEnvironment;
  ValueSetObject(context.ThisBinding, GlobalObject);
  InstantiateDeclarations(*this, body, GlobalLexicalEnvironment, nullptr, 0, false);
  code->Execute(context, result);
}

void TZEVRA::Eval(TZEVRAContext* context, const TZEVRAValue& thisValue, TZEVRAValuePointer* arguments,
                  std::int32_t count, bool direct, TZEVRAValue& result) {
  if (count < 1 || arguments[0]->ValueType != vkString) {
    result = count < 1 ? TZEVRAValue{} : *arguments[0];
    return;
  }
  direct = direct && context;
  const bool callerStrict = direct && IsStrict;
  const bool savedStrict = IsStrict;
  struct RestoreStrict {
    TZEVRA* e;
    bool strict;
    ~RestoreStrict() { e->IsStrict = strict; }
  } restoreStrict{this, savedStrict};
  IsStrict = callerStrict;
  // Short texts come from the eval cache; the item is held while its program
  // runs, so a nested eval that replaces its slot cannot free it.
  const std::u16string text = arguments[0]->Str.Text();
  std::shared_ptr<TZEVRAEvalCacheItem> item;
  TZEVRAASTNodePtr<TZEVRAASTNode> tree;
  TZEVRAASTNodeProgram* program;
  if (EvalCache && EvalCache->SlotCount > 0 && text.size() <= EvalCache->MaxSourceLength) {
    item = EvalCache->Get(text, callerStrict);
    program = item->Program;
  } else {
    tree = CompileProgram(*this, UTF16ToUTF8(text), false);
    if (!tree || tree->NodeType != nkProgram) RaiseError(u"No program");
    program = static_cast<TZEVRAASTNodeProgram*>(tree.get());
    if (callerStrict) program->Body->IsStrict = true;
  }
  TZEVRAASTNodeFunctionBody* body = program->Body;
  const bool wasLive = LivePrograms.count(program) != 0;
  LivePrograms.insert(program);
  struct Unlive {
    TZEVRA* e;
    TZEVRAASTNodeProgram* p;
    bool keep;
    ~Unlive() {
      if (!keep) e->LivePrograms.erase(p);
    }
  } unlive{this, program, wasLive || item != nullptr};
  TZEVRACode* code = EnsureBodyCode(*this, body, true);
  // Every body's code before the text runs: the code generator's early
  // errors (ECMA-262 5.1 §16) hold for the whole text, called or not.
  GenerateTreeCode(*this, program);
  TZEVRAContext evalContext;
  if (direct) {
    evalContext.LexicalEnvironment = context->LexicalEnvironment;
    evalContext.VariableEnvironment = context->VariableEnvironment;
    evalContext.ThisBinding = context->ThisBinding;
  } else {
    evalContext.LexicalEnvironment = evalContext.VariableEnvironment = GlobalLexicalEnvironment;
    ValueSetObject(evalContext.ThisBinding, GlobalObject);
  }
  (void)thisValue;
  if (body->IsStrict) {
    // Strict eval code keeps its declarations in a record of its own.
    TZEVRALexicalEnvironment* env = NewDeclarativeEnvironment(evalContext.LexicalEnvironment, true, true);
    evalContext.LexicalEnvironment = evalContext.VariableEnvironment = env;
  }
  InstantiateDeclarations(*this, body, evalContext.VariableEnvironment, nullptr, 0, true);
  TZEVRAValue value;
  code->Execute(evalContext, value);
  result = std::move(value);
}

}  // namespace gd::script
