// The dispatch loop and the opcode handlers (ECMA-262 5.1 §8.7 references,
// §11 operators, §12 statements' run-time parts).
#include "script/core/ZEVRACodeContext.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <typeinfo>

#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRACode.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAContext.h"
#include "script/core/ZEVRAEnvironment.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAExecution.h"
#include "script/core/ZEVRAFloatingPoint.h"
#include "script/core/ZEVRAGarbageCollector.h"
#include "script/core/ZEVRAInlineCache.h"
#include "script/core/ZEVRAKeyIDs.h"
#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectArray.h"
#include "script/core/ZEVRAStackGuard.h"
#include "script/support/ZEVRANumberHelpers.h"
#include "script/support/ZEVRAStrings.h"

// Threaded dispatch needs GCC's (and Clang's) labels as values.
#if defined(__GNUC__)
#define ZEVRA_THREADED_DISPATCH 1
#else
#define ZEVRA_THREADED_DISPATCH 0
#endif

namespace gd::script {

void DestroyCodeContext(TZEVRACodeContext* context) { delete context; }

bool ZEVRATypedOperandChecks() {
#if defined(ZEVRA_CHECK_TYPED)
  return true;
#else
  return false;
#endif
}

void TZEVRACodeContextBlock::Clear() {
  Enumerator.reset();
  PreviousEnumerator = nullptr;
  CatchName.clear();
  Environment = nullptr;
  FinallyFromUnwind = false;
  PendingIsValue = false;
  PendingException = nullptr;
  PendingSites.clear();
  CaughtValue = TZEVRAValue{};
  EnumeratedObject = nullptr;
}

namespace {

#if defined(ZEVRA_CHECK_TYPED)
// A typed opcode met an operand of another kind: the generator broke its
// contract (the payload it would read is not there). Like an assertion.
[[noreturn]] void TypedOperandFault(std::uint32_t op, const TZEVRAValue& v) {
  std::fprintf(stderr, "typed opcode %s: operand of kind %d\n", ZEVRAOpcodeName(op), static_cast<int>(v.ValueType));
  std::abort();
}
#define ZEVRA_TYPED(value, kind) \
  if ((value).ValueType != (kind)) TypedOperandFault(word & 255, (value))
#else
#define ZEVRA_TYPED(value, kind) (void)0
#endif

// A register copy: a value without strings takes the kind and the payload
// only (the other fields stay, as with ValueCopy); others are copied whole.
inline void CopyRegister(TZEVRAValue& d, const TZEVRAValue& s) {
  const TZEVRAValueKind k = s.ValueType;
  if (k <= vkNumber || k == vkObject) {
    d.ValueType = k;
    std::memcpy(&d.Num, &s.Num, sizeof d.Num);
  } else {
    d = s;
  }
}

// The same for a value the caller gives up (a call's result).
inline void MoveRegister(TZEVRAValue& d, TZEVRAValue& s) {
  const TZEVRAValueKind k = s.ValueType;
  if (k <= vkNumber || k == vkObject) {
    d.ValueType = k;
    std::memcpy(&d.Num, &s.Num, sizeof d.Num);
  } else {
    d = std::move(s);
  }
}

void MarkValue(TZEVRAGarbageCollector& gc, const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkObject: gc.GrayIt(v.Obj); break;
    case vkEnvironmentRecord: gc.GrayIt(v.EnvRec); break;
    case vkReference:
      if (v.Base.ValueType == rbkObject) gc.GrayIt(v.Base.Obj);
      if (v.Base.ValueType == rbkEnvironmentRecord) gc.GrayIt(v.Base.EnvRec);
      break;
    default: break;
  }
}

}  // namespace

void MarkLiveCodeContexts(TZEVRA& instance, TZEVRAGarbageCollector& gc) {
  MarkValue(gc, instance.ThrownValue);
  for (TZEVRACodeContext* cc : instance.LiveCodeContexts) {
    cc->Code->Mark(gc);
    for (const TZEVRAValue& v : cc->Registers) MarkValue(gc, v);
    MarkValue(gc, cc->Result);
    for (std::int32_t i = 0; i < cc->BlockCount; ++i) {
      const TZEVRACodeContextBlock& b = cc->Blocks[i];
      gc.GrayIt(b.Environment);
      gc.GrayIt(b.EnumeratedObject);
      MarkValue(gc, b.CaughtValue);
    }
    if (TZEVRAContext* c = cc->Context) {
      gc.GrayIt(c->LexicalEnvironment);
      gc.GrayIt(c->VariableEnvironment);
      MarkValue(gc, c->ThisBinding);
    }
  }
}

void ZEVRAForgetReferenceStructures(TZEVRA& e) {
  for (TZEVRACodeContext* cc : e.LiveCodeContexts)
    for (TZEVRAValue& v : cc->Registers)
      if (v.ValueType == vkReference && v.ReferenceID >= 0) v.ReferenceStructureID = 0;
}

TZEVRACodeContext::TZEVRACodeContext(TZEVRA* instance, TZEVRACode* code)
    : Instance(instance),
      Code(code),
      Registers(code->MaxRegisters + 1),
      Blocks(code->MaxBlocks + 1),
      Arguments(code->MaxParamArgs + 1),
      Strict(code->Body && code->Body->IsStrict) {}

TZEVRACodeContext::~TZEVRACodeContext() = default;

// ---- TZEVRACode::Execute: one code context per running activation ----

void TZEVRACode::Execute(TZEVRAContext& context, TZEVRAValue& result) {
  if (!TryExecute(context, result)) Instance->RaiseThrown();
}

// One entry for every activation: takes an idle code context (or makes
// one), sets up the frame, runs the body and puts the context back. A call
// from a running activation (nested) comes straight here from
// TZEVRAObjectDeclaredFunction::Invoke.
bool TZEVRACode::TryExecute(TZEVRAContext& context, TZEVRAValue& result, bool nested,
                            TZEVRAValue* const* arguments, std::int32_t count) {
  TZEVRACodeContext* cc;
  if (!CachedContexts.empty()) {
    cc = CachedContexts.back();
    CachedContexts.pop_back();
  } else {
    cc = new TZEVRACodeContext(Instance, this);
  }
  context.CodeContext = cc;
  return cc->Execute(context, result, nested, arguments, count);
}

void TZEVRACodeContext::PopBlock() {
  TZEVRACodeContextBlock& b = Blocks[--BlockCount];
  switch (b.BlockType) {
    case btEnumeration: CurrentEnumerator = b.PreviousEnumerator; break;
    case btWith:
    case btCatchScope:
      if (b.Environment) Context->LexicalEnvironment = b.Environment->Outer;
      break;
    default: break;
  }
  b.Clear();
}

TZEVRAValue TZEVRACodeContext::ExceptionValue(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const EZEVRAThrowException& e) {
    return e.Value();
  } catch (const EZEVRAError& e) {
    TZEVRAValue v;
    ValueSetObject(v, Instance->MakeErrorObject(e.ErrorName(), e.UTF16Message()));
    return v;
  } catch (const std::exception& e) {
    TZEVRAValue v;
    ValueSetObject(v, Instance->MakeErrorObject(u"Error", ZEVRAUTF8ToUTF16(e.what())));
    return v;
  } catch (...) {
    return TZEVRAValue{};
  }
}

bool TZEVRACodeContext::Pend(bool endsScript) {
  TZEVRA& e = *Instance;
  e.ThrownIsValue = false;
  e.ThrownValue = TZEVRAValue{};
  e.ThrownException = std::current_exception();
  e.ThrownEndsScript = endsScript;
  return Unwind();
}

// Unwinds the block stack for the pending exception: true when a catch or
// finally handler takes it over (PC set), false when it leaves the code
// (still pending).
bool TZEVRACodeContext::Unwind() {
  TZEVRA& e = *Instance;
  // The exception passes here (PC is at the instruction that raised it or
  // the call it came out of).
  if (e.ThrowSites.size() < TZEVRA::kMaxThrowSites) {
    try {
      e.ThrowSites.push_back({Code, static_cast<std::int32_t>(PC)});
    } catch (const std::bad_alloc&) {
      // The place is for the host's message; the exception goes on without it.
    }
  }
  if (e.ThrownEndsScript) {
    // Out of memory ends the script: no catch clause takes it (it would go
    // on at its limit) and no finally code runs (it needs memory too); a
    // stop of the periodic hook is no exception to the script either.
    while (BlockCount > 0) PopBlock();
    return false;
  }
  while (BlockCount > 0) {
    TZEVRACodeContextBlock& b = Blocks[BlockCount - 1];
    if (b.BlockType == btTryCatch) {
      e.ThrowSites.clear();
      if (e.ThrownIsValue) {
        b.CaughtValue = std::move(e.ThrownValue);
        e.ThrownValue = TZEVRAValue{};
        e.ThrownIsValue = false;
      } else {
        b.CaughtValue = ExceptionValue(std::move(e.ThrownException));
        e.ThrownException = nullptr;
      }
      PC = b.Handler;
      return true;
    }
    if (b.BlockType == btTryFinally) {
      b.BlockType = btFinallyRunning;
      b.FinallyFromUnwind = true;
      b.PendingSites = std::move(e.ThrowSites);
      e.ThrowSites.clear();
      b.PendingIsValue = e.ThrownIsValue;
      if (e.ThrownIsValue) {
        // The thrown value stays marked while the finally code runs.
        b.CaughtValue = std::move(e.ThrownValue);
        e.ThrownValue = TZEVRAValue{};
        e.ThrownIsValue = false;
      } else {
        b.PendingException = std::move(e.ThrownException);
        e.ThrownException = nullptr;
        try {
          std::rethrow_exception(b.PendingException);
        } catch (const EZEVRAThrowException& thrown) {
          b.CaughtValue = thrown.Value();
        } catch (...) {
        }
      }
      PC = b.Handler;
      return true;
    }
    // Enumeration, with, catch scope, and finally code that an exception
    // leaves (its pending exception is replaced by the new one).
    PopBlock();
  }
  return false;
}

bool TZEVRACodeContext::Execute(TZEVRAContext& context, TZEVRAValue& result, bool nested,
                                TZEVRAValue* const* arguments, std::int32_t count) {
  TZEVRA& e = *Instance;
  Context = &context;
  Result.ValueType = vkUndefined;
  CurrentEnumerator = nullptr;
  TZEVRAFloatingPointGuard fpGuard(!nested);
  if (!nested) e.ScriptStackLimit = StackGuardLimit();
  for (auto& r : Registers) r.ValueType = vkUndefined;
  // Parameters in registers (§10.5 step 4 without a record): the argument
  // or undefined; registers are roots, so no barrier.
  for (std::int32_t i = 0; i < Code->RegisterParameters && i < count; ++i) {
    CopyRegister(Registers[static_cast<std::size_t>(i)], *arguments[i]);
  }
  Running = true;
  Escaping = false;
  PC = 0;
  BlockCount = 0;
  // What the activation changes in the instance comes back when it leaves,
  // however it leaves, and the context goes back to its code's idle list.
  struct Leave {
    TZEVRACodeContext* cc;
    TZEVRAContext& context;
    bool strict;
    ~Leave() {
      while (cc->BlockCount > 0) cc->PopBlock();
      TZEVRA& e = *cc->Instance;
      e.IsStrict = strict;
      // Activations leave in the reverse order of their entry, so this one
      // is nearly always the last of the list.
      auto& live = e.LiveCodeContexts;
      for (auto it = live.end(); it != live.begin();) {
        if (*--it == cc) {
          live.erase(it);
          break;
        }
      }
      context.CodeContext = nullptr;
      cc->Context = nullptr;
      TZEVRACode* code = cc->Code;
      bool kept = false;
      if (code->CachedContexts.size() < e.CodeContextCacheSize) {
        try {
          code->CachedContexts.push_back(cc);
          kept = true;
        } catch (const std::bad_alloc&) {
          // (A destructor: without memory to keep it, the context goes.)
        }
      }
      if (!kept) delete cc;
    }
  } leave{this, context, e.IsStrict};
  e.IsStrict = Strict;
  e.LiveCodeContexts.push_back(this);
  while (Running) {
    try {
      Run();
      if (Escaping) return false;
      // The periodic hook is also polled whenever the code stops; a stop
      // here keeps the result from the caller as any other stop does.
      if (e.OnPeriodic && !e.OnPeriodic(e)) throw EZEVRAInterrupted();
    } catch (const std::bad_alloc&) {
      if (!Pend(true)) return false;  // (leaves every block)
    } catch (const EZEVRAInterrupted&) {
      if (!Pend(true)) return false;
    } catch (...) {
      if (!Pend(false)) return false;
    }
  }
  MoveRegister(result, Result);
  return true;
}

namespace {

// Makes r a reference, field by field (r is a register; base and name are
// the caller's own copies, so r may have held either). With a key ID (the
// site's cache found the name) structureID and depth say where (see
// ZEVRACachedProperty); the hash then is not needed.
void SetReference(TZEVRAValue& r, const TZEVRAReferenceBaseValue& base, TZEVRAString&& name, bool strict,
                  std::uint32_t hash, std::int32_t index, std::int32_t keyID, std::uint32_t structureID,
                  std::int32_t depth) {
  r.ValueType = vkReference;
  ReferenceBaseCopy(r.Base, base);
  r.Str = std::move(name);
  r.ReferenceIsStrict = strict ? -1 : 0;
  r.ReferenceIndex = index;
  r.ReferenceID = keyID;
  if (keyID >= 0) {
    r.ReferenceStructureID = structureID;
    r.ReferenceDepth = static_cast<std::uint16_t>(depth);
  } else {
    r.ReferenceHash = hash;
    r.ReferenceDepth = kZEVRAUnknownDepth;
  }
}

// A cached property read: out := the holder's value, or its getter's result
// with this = the base object. out may be ref itself.
void ReadCachedProperty(TZEVRAObject* base, TZEVRAObjectProperty* p, TZEVRAValue& out) {
  if (p->Presents & 9) {
    p->LoadValue(out);
  } else if (p->Presents & 6) {
    const TZEVRAObjectPropertyDescriptor copy = p->Descriptor();  // the getter may change the property
    TZEVRAValue v;
    base->CallGetter(base, v, copy);
    out = std::move(v);
  } else {
    out = TZEVRAValue{};
  }
}

void GetValue(TZEVRA& e, const TZEVRAValue& ref, TZEVRAValue& out) {
  if (ref.ValueType != vkReference) {
    out = ref;
    return;
  }
  TZEVRAValue v;
  if (ref.ReferenceID >= 0) {
    // A property the site's cache found: read straight from its holder
    // while the structure it was found under holds.
    if (ref.Base.ValueType == rbkObject && ref.Base.Obj) {
      if (TZEVRAObjectProperty* p = ZEVRACachedProperty(ref.Base.Obj, ref)) {
        ReadCachedProperty(ref.Base.Obj, p, out);
        return;
      }
      // A name that no object on the chain has.
      if (ref.ReferenceDepth == kZEVRAAbsentDepth && ZEVRACachedAbsent(ref.Base.Obj, ref)) {
        out = TZEVRAValue{};
        return;
      }
    } else if (ref.Base.ValueType == rbkEnvironmentRecord && ref.Base.EnvRec && ref.Base.EnvRec->IsObjectRecord) {
      TZEVRAObject* obj = static_cast<TZEVRAObjectEnvironmentRecord*>(ref.Base.EnvRec)->BindingObject;
      if (obj)
        if (TZEVRAObjectProperty* p = ZEVRACachedProperty(obj, ref)) {
          ReadCachedProperty(obj, p, out);
          return;
        }
    }
    if (ZEVRAGetCachedReference(ref, v)) {
      out = std::move(v);
      return;
    }
  }
  switch (ref.Base.ValueType) {
    case rbkUndefined: RaiseNotDefined(ref.Str);
    case rbkEnvironmentRecord: ref.Base.EnvRec->GetBindingValue(ref.Str, ref.ReferenceIsStrict != 0, v); break;
    case rbkObject:
      if (ref.ReferenceID < 0 && ref.ReferenceIndex >= 0) {
        // An element by index is read straight into the destination unless
        // that is the reference itself.
        if (&out != &ref && ref.Base.Obj) {
          ref.Base.Obj->GetArrayIndex(static_cast<std::uint32_t>(ref.ReferenceIndex), out, nullptr);
          return;
        }
        ref.Base.Obj->GetArrayIndex(static_cast<std::uint32_t>(ref.ReferenceIndex), v, nullptr);
      } else {
        ref.Base.Obj->Get(ref.Str, v);
      }
      break;
    default: {
      // A string's length and code units are read without a wrapper object.
      if (ref.Base.ValueType == rbkString) {
        if (ref.Str == u"length") {
          v = TZEVRAValue::Number(static_cast<double>(ref.Base.Str.size()));
          break;
        }
        if (TZEVRAObjectString::CharacterAt(ref.Base.Str, ref.Str, v, e)) break;
        // Any other key is String.prototype's chain's (the wrapper owns
        // nothing else): a data property is read there without copying the
        // string into a wrapper; an accessor still gets the wrapper.
        TZEVRAObjectPropertyDescriptor desc;
        if (!e.StringPrototype->GetProperty(ref.Str, desc)) break;
        if (!desc.IsAccessor()) {
          v = desc.Value;
          break;
        }
      }
      // A primitive base (ECMA-262 5.1 §8.7.1): the property is looked up
      // through a wrapper, but a getter sees the primitive itself as this.
      TZEVRAValue base;
      ReferenceBaseToValue(ref.Base, base);
      TZEVRAObject* o = e.ToObj(base);
      TZEVRAProtect protect(o);
      TZEVRAObjectPropertyDescriptor desc;
      if (!o->GetProperty(ref.Str, desc)) {
        v = TZEVRAValue{};
      } else if (!desc.IsAccessor()) {
        v = desc.Value;
      } else if ((desc.Presents & kZEVRAHasGetter) && desc.Getter) {
        e.ObjectCall(desc.Getter, &base, nullptr, 0, v);
      } else {
        v = TZEVRAValue{};
      }
      break;
    }
  }
  out = std::move(v);
}

void PutValue(TZEVRA& e, const TZEVRAValue& ref, const TZEVRAValue& v) {
  if (ref.ValueType != vkReference) RaiseReferenceErrorPlain();  // ECMA-262 5.1 §8.7.2 step 1
  const bool strict = ref.ReferenceIsStrict != 0;
  if (ref.ReferenceID >= 0) {
    // An own writable data property the site's cache found (under the
    // structure it was found for) takes the value directly. "length" is
    // left to PutIndex, which an array overrides for it.
    TZEVRAObject* obj = ref.Base.ValueType == rbkObject ? ref.Base.Obj
                        : ref.Base.ValueType == rbkEnvironmentRecord && ref.Base.EnvRec && ref.Base.EnvRec->IsObjectRecord
                            ? static_cast<TZEVRAObjectEnvironmentRecord*>(ref.Base.EnvRec)->BindingObject
                            : nullptr;
    if (ref.ReferenceDepth == kZEVRAAbsentDepth) {
      // A name that no object on the chain has: an extensible object gains
      // it along its structure's transition (otherwise the checked path).
      if (ref.Base.ValueType == rbkObject && obj && obj->Extensible && ZEVRACachedAbsent(obj, ref)) {
        obj->AddCachedData(ref.ReferenceID, v);
        return;
      }
    } else {
      if (obj && ref.ReferenceID != e.KeyIDManager->LengthKeyID) {
        if (TZEVRAObjectProperty* p = ZEVRACachedOwnProperty(obj, ref)) {
          if ((p->Presents & 9) && (p->Attributes & kZEVRAWritable)) {
            StoreValue(e.GarbageCollector.get(), *p, v);
            return;
          }
        } else if (ref.Base.ValueType == rbkObject && ref.ReferenceDepth != 0 &&
                   ref.ReferenceDepth != kZEVRAUnknownDepth && obj->Extensible) {
          // An inherited writable data property: the object gains its own
          // (ECMA-262 5.1 §8.12.5), along its structure's transition.
          if (TZEVRAObjectProperty* p = ZEVRACachedProperty(obj, ref))
            if (!(p->Presents & 6) && (p->Presents & kZEVRAHasWritable) && (p->Attributes & kZEVRAWritable)) {
              obj->AddCachedData(ref.ReferenceID, v);
              return;
            }
        }
      }
      if (ZEVRAPutCachedReference(ref, v)) return;
    }
  }
  switch (ref.Base.ValueType) {
    case rbkUndefined:
      if (strict) RaiseNotDefined(ref.Str);
      e.GlobalObject->Put(ref.Str, v, false);
      break;
    case rbkEnvironmentRecord: ref.Base.EnvRec->SetMutableBinding(ref.Str, v, strict); break;
    case rbkObject:
      if (ref.ReferenceID < 0 && ref.ReferenceIndex >= 0) ref.Base.Obj->PutArrayIndex(static_cast<std::uint32_t>(ref.ReferenceIndex), v, strict);
      else ref.Base.Obj->Put(ref.Str, v, strict);
      break;
    default: {
      // A primitive base (ECMA-262 5.1 §8.7.2): the wrapper is temporary, so
      // only a setter has an effect, and it sees the primitive as this; a
      // data property or a new one on the wrapper is an error in strict code.
      TZEVRAValue base;
      ReferenceBaseToValue(ref.Base, base);
      TZEVRAObject* o = e.ToObj(base);
      TZEVRAProtect protect(o);
      TZEVRAObjectPropertyDescriptor inherited, own;
      own.Presents = 0;
      if (!o->CanPut(ref.Str, inherited, own)) {
        if (strict) RaisePutFailed(ref.Str);
        break;
      }
      const TZEVRAObjectPropertyDescriptor& found = (own.Presents & 15) ? own : inherited;
      if ((found.Presents & 6) && (found.Presents & kZEVRAHasSetter) && found.Setter) {
        TZEVRAValue arg = v;
        TZEVRAValuePointer args[1] = {&arg};
        TZEVRAValue result;
        e.ObjectCall(found.Setter, &base, args, 1, result);
      } else if (strict) {
        RaisePutFailed(ref.Str);
      }
      break;
    }
  }
}

// The reference of identifier code.Names[name] resolved from lex through
// the site's cache (ECMA-262 5.1 §10.3.1) into r.
void LookupReference(TZEVRA& e, TZEVRACode& code, TZEVRALexicalEnvironment* lex, std::int32_t name,
                     std::uint32_t hash, std::int32_t cacheIndex, bool strict, TZEVRAValue& r) {
  const TZEVRAString& text = code.Names[static_cast<std::size_t>(name)];
  std::int32_t index = -1, keyID = -1;
  TZEVRAReferenceBaseValue b;
  if (TZEVRAEnvironmentRecord* record = ZEVRAResolveIdentifier(e, code, lex, text, hash, cacheIndex, index, keyID)) {
    b.ValueType = rbkEnvironmentRecord;
    b.EnvRec = record;
  }
  // An object record's entry holds under its binding object's structure.
  std::uint32_t structureID = 0;
  if (keyID >= 0 && b.EnvRec->IsObjectRecord)
    if (TZEVRAObject* obj = static_cast<TZEVRAObjectEnvironmentRecord*>(b.EnvRec)->BindingObject)
      structureID = obj->StructureID;
  SetReference(r, b, TZEVRAString(text), strict, hash, index, keyID, structureID, kZEVRAUnknownDepth);
}

// The record of a statically resolved variable: the declarative record
// `hops` environment links out from env, when it has slot `slot` (nil when
// the environments are not what the scope pass saw; the caller then looks
// the name up).
inline TZEVRADeclarativeEnvironmentRecord* ScopeRecord(TZEVRALexicalEnvironment* env, std::int32_t hops,
                                                       std::int32_t slot) {
  for (; hops > 0 && env; --hops) env = env->Outer;
  TZEVRAEnvironmentRecord* record = env ? env->EnvironmentRecord : nullptr;
  if (!record || record->IsObjectRecord) return nullptr;
  auto* declarative = static_cast<TZEVRADeclarativeEnvironmentRecord*>(record);
  return static_cast<std::size_t>(slot) < declarative->Values.size() ? declarative : nullptr;
}

#if defined(ZEVRA_CHECK_TYPED)
// The scope pass and the records must agree on the name in the slot; a
// difference is the generator's fault (like an assertion). Length and
// first and last code unit tell names apart cheaply enough for the
// benchmark builds, which check too.
inline void CheckScopeSlotName(TZEVRADeclarativeEnvironmentRecord* record, std::int32_t slot,
                               const TZEVRAString& name) {
  const auto i = static_cast<std::size_t>(slot);
  const TZEVRADeclarativeEnvironmentRecord::Item* item =
      i < record->IndexItems.size() ? record->IndexItems[i] : nullptr;
  // (The item's tag holds them: its name's text is another cache line.)
  if (item && item->NameTag == TZEVRADeclarativeEnvironmentRecord::NameTagOf(name.View())) return;
  std::fprintf(stderr, "scope slot %d does not hold %s\n", slot, UTF16ToUTF8(name.View()).c_str());
  std::abort();
}
#endif

// After a lookup by a global site: the words of the instruction at
// `position` remember where the global object holds the name.
void RememberGlobal(TZEVRA& e, TZEVRACode& code, std::uint32_t position, const TZEVRAValue& ref) {
  if (ref.ReferenceID < 0 || ref.Base.ValueType != rbkEnvironmentRecord || !e.GlobalLexicalEnvironment ||
      ref.Base.EnvRec != e.GlobalLexicalEnvironment->EnvironmentRecord || ref.ReferenceStructureID == 0)
    return;
  code.Words[position + 6] = ref.ReferenceStructureID;
  code.Words[position + 7] = static_cast<std::uint32_t>(ref.ReferenceIndex);
  code.Words[position + 8] = static_cast<std::uint32_t>(ref.ReferenceID);
}

// The global object when `hops` links out from env lie the global
// environment, else nil.
inline TZEVRAObject* ScopeGlobal(TZEVRA& e, TZEVRALexicalEnvironment* env, std::int32_t hops) {
  for (; hops > 0 && env; --hops) env = env->Outer;
  return env && env == e.GlobalLexicalEnvironment ? e.GlobalObject : nullptr;
}

const char16_t* TypeOf(const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkUndefined: return u"undefined";
    case vkNull: return u"object";
    case vkBoolean: return u"boolean";
    case vkNumber: return u"number";
    case vkString: return u"string";
    case vkObject: return v.Obj && v.Obj->HasCall() ? u"function" : u"object";
    default: return u"undefined";
  }
}

// ToInt32 / ToUint32 of a number (ECMA-262 5.1 §9.5, §9.6): below 2^63 in
// magnitude the truncation to 64 bits taken modulo 2^32 is the answer; NaN,
// the infinities and larger values take the general conversion.
inline std::uint32_t NumberBits32(double d) {
  if (std::fabs(d) < 9.2e18) return static_cast<std::uint32_t>(static_cast<std::int64_t>(d));
  return DoubleToUInt32(d);
}
inline std::int32_t NumberToInt32(double d) { return static_cast<std::int32_t>(NumberBits32(d)); }
// The operand of a bit operator: a number directly, anything else through
// ToNumber (valueOf and toString run in operand order, as before).
inline std::int32_t OperandInt32(TZEVRA& e, const TZEVRAValue& v) {
  return v.ValueType == vkNumber ? NumberToInt32(v.Num) : e.ToInt32(v);
}
inline std::uint32_t OperandUInt32(TZEVRA& e, const TZEVRAValue& v) {
  return v.ValueType == vkNumber ? NumberBits32(v.Num) : e.ToUInt32(v);
}

// Equality of two numbers or two objects, the same under == and ===: 1
// equal, 0 not, -1 other kinds (the general comparison decides).
inline int QuickEquals(const TZEVRAValue& a, const TZEVRAValue& b) {
  if (a.ValueType != b.ValueType) return -1;
  if (a.ValueType == vkNumber) return a.Num == b.Num ? 1 : 0;
  if (a.ValueType == vkObject) return a.Obj == b.Obj ? 1 : 0;
  return -1;
}

// a == b and a === b (ECMA-262 5.1 §11.9.3, §11.9.6).
inline bool LooseEquals(TZEVRA& e, const TZEVRAValue& a, const TZEVRAValue& b) {
  const int q = QuickEquals(a, b);
  return q >= 0 ? q == 1 : e.EqualityExpressionEquals(a, b);
}
inline bool StrictlyEquals(TZEVRA& e, const TZEVRAValue& a, const TZEVRAValue& b) {
  const int q = QuickEquals(a, b);
  return q >= 0 ? q == 1 : e.StrictEquals(a, b);
}

bool IsTrue(const TZEVRAValue& v) { return v.ValueType == vkBoolean ? v.Bool != 0 : ToBoolean(v); }

// The element index a number key names for an object base (0 to 2^31 - 1,
// -0 included), as the reference of a computed member access carries it.
inline bool ElementIndex(const TZEVRAValue& key, std::uint32_t& index) {
  const double n = key.Num;
  if (!(n >= 0 && n <= 2147483647.0 && n == static_cast<double>(static_cast<std::int32_t>(n)))) return false;
  index = static_cast<std::uint32_t>(static_cast<std::int32_t>(n));
  return true;
}

[[noreturn]] void RaiseBaseNotObject(const TZEVRAValue& base) {
  RaiseTypeError(u"Cannot read property of " + std::u16string(base.ValueType == vkNull ? u"null" : u"undefined"));
}

// The reference REF makes of base and a literal name: n points at the
// instruction's name operand (a literal-pool index), followed by REF's key
// ID, hash, cache index and cache words; cachePosition is the position whose
// words 7-10 are those cache words.
void NamedReference(TZEVRA& e, TZEVRACode& code, std::int32_t cachePosition, const std::int32_t* n,
                    const TZEVRAValue& base, bool strict, TZEVRAValue& r) {
  if (base.ValueType == vkUndefined || base.ValueType == vkNull) RaiseBaseNotObject(base);
  TZEVRAReferenceBaseValue b;
  ValueToReferenceBase(base, b);
  TZEVRAString name = code.Literals[static_cast<std::size_t>(n[0])].Str;
  std::int32_t index = -1, keyID = -1, depth = 0;
  const auto hash = static_cast<std::uint32_t>(n[2]);
  if (n[1] != kZEVRANoKeyID && b.ValueType == rbkObject) {
    const TZEVRAObject* obj = b.Obj;
    if (obj && obj->StructureID != 0 && obj->StructureID == static_cast<std::uint32_t>(n[4]) &&
        obj->HasOrdinaryAccess() && e.KeyIDsEnabled) {
      depth = n[5];
      index = n[6];
      keyID = n[7];
    } else {
      ZEVRACacheProperty(e, code, cachePosition, b.Obj, name, hash, n[3], index, keyID, depth);
    }
  }
  SetReference(r, b, std::move(name), strict, hash, index, keyID, keyID >= 0 ? b.Obj->StructureID : 0, depth);
}

// The holder's property a named instruction's cache words (c: structure ID,
// depth, index, key ID) find for obj; nil when they do not apply.
inline TZEVRAObjectProperty* WordCachedProperty(TZEVRA& e, TZEVRAObject* obj, const std::int32_t* c) {
  if (obj->StructureID == 0 || obj->StructureID != static_cast<std::uint32_t>(c[0]) || !e.KeyIDsEnabled) return nullptr;
  return ZEVRACachedProperty(obj, obj->StructureID, static_cast<std::uint16_t>(c[1]), c[2], c[3]);
}

// An object literal's data property: appended when the object is ordinary
// and lacks the name, otherwise defined the general way.
void DefineLiteralData(TZEVRAObject* obj, const TZEVRAString& name, const TZEVRAValue& value) {
  if (obj->AppendLiteralData(name, value)) return;
  TZEVRAObjectPropertyDescriptor desc;
  MakeDataDescriptor(desc, value, kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  obj->DefineOwnProperty(name, desc, false);
}

// The most room a literal's new object is made with (longer literals grow
// as they are filled).
constexpr std::int32_t kLiteralRoomLimit = 1024;

// An array whose elements are in its dense store (exactly the array class:
// others may override element access).
inline TZEVRAObjectArray* DenseArray(TZEVRAObject* obj) {
  if (typeid(*obj) != typeid(TZEVRAObjectArray)) return nullptr;
  auto* array = static_cast<TZEVRAObjectArray*>(obj);
  return array->DenseElements ? array : nullptr;
}

// The reference of a computed member access base[key] (ECMA-262 5.1
// §11.2.1), as REF makes it for a name without a key ID: an object element
// by number carries its index, anything else the key's text.
void ElementReference(TZEVRA& e, bool strict, const TZEVRAValue& base, const TZEVRAValue& key, TZEVRAValue& r) {
  std::uint32_t index = 0;
  if (base.ValueType == vkObject && key.ValueType == vkNumber && ElementIndex(key, index)) {
    TZEVRAReferenceBaseValue b;
    b.ValueType = rbkObject;
    b.Obj = base.Obj;
    SetReference(r, b, TZEVRAString(), strict, 0, -1, -1, 0, 0);
    r.ReferenceIndex = static_cast<std::int32_t>(index);
    return;
  }
  if (base.ValueType == vkUndefined || base.ValueType == vkNull) RaiseBaseNotObject(base);
  TZEVRAReferenceBaseValue b;
  ValueToReferenceBase(base, b);
  TZEVRAString name = key.ValueType == vkString ? key.Str : TZEVRAString(e.ToStr(key));
  SetReference(r, b, std::move(name), strict, 0, -1, -1, 0, 0);
}

// base[key] read into out (GetValue of the element reference); out may be
// base or key.
void GetElementSlow(TZEVRA& e, bool strict, const TZEVRAValue& base, const TZEVRAValue& key, TZEVRAValue& out) {
  TZEVRAValue ref, v;
  ElementReference(e, strict, base, key, ref);
  GetValue(e, ref, v);
  out = std::move(v);
}

// base[key] = v (PutValue of the element reference).
void PutElementSlow(TZEVRA& e, bool strict, const TZEVRAValue& base, const TZEVRAValue& key, const TZEVRAValue& v) {
  TZEVRAValue ref;
  ElementReference(e, strict, base, key, ref);
  PutValue(e, ref, v);
}

// ECMA-262 5.1 §11.8.1-§11.8.4 for any two values: objects become
// primitives in source order (LeftFirst false still converts the left
// operand first), then the abstract comparison; undefined (a NaN) makes
// every relation false. op is one of LT, GT, LE, GE.
bool RelationHolds(TZEVRA& e, std::uint32_t op, const TZEVRAValue& left, const TZEVRAValue& right) {
  if (left.ValueType == vkNumber && right.ValueType == vkNumber) {
    const double a = left.Num, b = right.Num;
    return op == opLT ? a < b : op == opGT ? a > b : op == opLE ? a <= b : a >= b;
  }
  const bool swap = op == opGT || op == opLE;
  TZEVRAValue pa, pb;
  const TZEVRAValue* a = &left;
  const TZEVRAValue* b = &right;
  if (a->ValueType == vkObject) {
    e.ToPrimitive(*a, e.NumberHint, pa);
    a = &pa;
  }
  if (b->ValueType == vkObject) {
    e.ToPrimitive(*b, e.NumberHint, pb);
    b = &pb;
  }
  TZEVRAValue r;
  e.LessThan(swap ? *b : *a, swap ? *a : *b, r);
  const bool isTrue = r.ValueType == vkBoolean && r.Bool != 0;
  const bool isUndefined = r.ValueType == vkUndefined;
  return (op == opLT || op == opGT) ? isTrue : !(isTrue || isUndefined);
}

// a + b after ToPrimitive (ECMA-262 5.1 §11.6.1 steps 7-8): a string on
// either side concatenates, otherwise the numbers add.
void AddPrimitives(TZEVRA& e, const TZEVRAValue& a, const TZEVRAValue& b, TZEVRAValue& out) {
  if (a.ValueType == vkString || b.ValueType == vkString) {
    // A string operand is read in place, an empty side gives the other
    // side's string, and a left string appends (in its append buffer when it
    // has one: s += x in a loop copies only x).
    std::u16string tx, ty;
    const std::u16string_view x = a.ValueType == vkString ? a.Str.View() : (tx = ToString(a), tx);
    const std::u16string_view y = b.ValueType == vkString ? b.Str.View() : (ty = ToString(b), ty);
    if (x.empty() && b.ValueType == vkString) ValueSetString(out, b.Str);
    else if (y.empty() && a.ValueType == vkString) ValueSetString(out, a.Str);
    else if (a.ValueType == vkString) ValueSetString(out, TZEVRAString::Append(a.Str, y, &e.StringRoom));
    else ValueSetString(out, TZEVRAString::Concat(x, y));
  } else {
    ValueSetNumber(out, ToNumber(a) + ToNumber(b));
  }
}

// a + b of two strings, through the instance's memo of recent
// concatenations (TZEVRA::ConcatMemo).
void AddStrings(TZEVRA& e, const TZEVRAValue& a, const TZEVRAValue& b, TZEVRAValue& out) {
  const TZEVRAString& x = a.Str;
  const TZEVRAString& y = b.Str;
  if (x.empty() || y.empty() || x.size() + y.size() > TZEVRA::kConcatMemoUnits) {
    AddPrimitives(e, a, b, out);
    return;
  }
  // Two ways per set: the two concatenations of 'key ' + id + ' in leaf'
  // keep their entries whichever set they fall in.
  const auto set = ((reinterpret_cast<std::uintptr_t>(x.data()) >> 4) ^ (reinterpret_cast<std::uintptr_t>(y.data()) >> 6)) %
                   (e.ConcatMemo.size() / 2);
  TZEVRA::TZEVRAConcatMemo* const ways = &e.ConcatMemo[2 * set];
  for (int i = 0; i < 2; ++i)
    if (ways[i].Left.SameBlock(x) && ways[i].Right.SameBlock(y)) {
      ValueSetString(out, ways[i].Result);
      return;
    }
  TZEVRAString left = x, right = y;  // out may be a or b
  AddPrimitives(e, a, b, out);
  ways[1] = std::move(ways[0]);
  ways[0].Left = std::move(left);
  ways[0].Right = std::move(right);
  ways[0].Result = out.Str;
}

// The whole of a + b: objects become primitives first, the left one first.
void AddValues(TZEVRA& e, const TZEVRAValue& a, const TZEVRAValue& b, TZEVRAValue& out) {
  if (a.ValueType == vkString && b.ValueType == vkString) {
    AddStrings(e, a, b, out);
    return;
  }
  if (a.ValueType != vkObject && b.ValueType != vkObject) {
    AddPrimitives(e, a, b, out);
    return;
  }
  TZEVRAValue pa, pb;
  if (a.ValueType == vkObject) e.ToPrimitiveNoHint(a, pa);
  else pa = a;
  if (b.ValueType == vkObject) e.ToPrimitiveNoHint(b, pb);
  else pb = b;
  AddPrimitives(e, pa, pb, out);
}

// ToNumber of an arithmetic operand (valueOf and toString run in operand
// order: the caller converts the left one first).
inline double OperandNumber(TZEVRA& e, const TZEVRAValue& v) { return v.ValueType == vkNumber ? v.Num : e.ToNum(v); }

}  // namespace

// A call from this activation into a script function goes straight to the
// function (no call gate: TZEVRA::TryObjectCall) unless the gate has work to
// do: the function call hook and the call count limit stay with the gate,
// and so do traced calls. The native stack is checked here as the gate
// would.
inline bool TZEVRACodeContext::DirectCall(TZEVRAObject* callee, bool traced) {
  const TZEVRA& e = *Instance;
  if (!callee->IsScriptFunction || traced || e.FunctionCallHookEnabled || e.RecursionLimit >= 0) return false;
  char probe;
  if (reinterpret_cast<std::uintptr_t>(&probe) < e.ScriptStackLimit) RaiseRecursionLimitReached();
  return true;
}

void TZEVRACodeContext::Run() {
  TZEVRA& e = *Instance;
  TZEVRACode& code = *Code;
  const std::uint32_t* words = code.Words.data();
  TZEVRAValue* R = Registers.data();
  const bool strict = code.Body && code.Body->IsStrict;
  TZEVRAGarbageCollector& gc = *e.GarbageCollector;
  // The local slots: the variable environment's declarative record, whose
  // binding i is the code's variable i (numbered by the caller).
  TZEVRADeclarativeEnvironmentRecord* slots = nullptr;
  if (Context->VariableEnvironment && Context->VariableEnvironment->EnvironmentRecord &&
      !Context->VariableEnvironment->EnvironmentRecord->IsObjectRecord)
    slots = static_cast<TZEVRADeclarativeEnvironmentRecord*>(Context->VariableEnvironment->EnvironmentRecord);
  // Collector pacing: an idle collector begins its next cycle as soon as
  // the heap reaches the size the last sweep set (NextCycleAt). While a
  // cycle runs, a trigger comes once 64 objects, or 1/512 of the heap, were
  // added since the last one, and runs a step of about a fortieth of the
  // heap (StepsPerTrigger, more for a small heap: see the collector): about
  // 12 objects marked per object made, so the cycle ends within a few per
  // cent of growth (objects made while it marks survive it: a cycle that
  // trails the allocation carries that much more garbage into the next
  // one), and the sweep frees the dead objects' memory for reuse within
  // about 2 %, in pauses of one step each.
  // (Large blocks, array stores, pace it by their bytes as well: see
  // TZEVRAHeapAccount::RequestCollect.)
  auto collect = [&] {
    const std::int64_t count = gc.ObjectCount;
    if (e.GCStress || (gc.Busy() ? count - e.ObjectCountAtLastTrigger >= std::max<std::int64_t>(64, count / 512)
                                 : count >= gc.NextCycleAt)) {
      gc.TriggerCollect();
      e.ObjectCountAtLastTrigger = gc.ObjectCount;
    }
  };
  // The position of the next instruction lives in a register while the
  // loop runs; PC is brought up to date where code outside the loop reads
  // it (the trace hook) and read back where an exception handler set it. A
  // C++ exception leaves through Execute with PC at the instruction that
  // raised it (the throw site), and Unwind sets PC itself.
  std::uint32_t pc = PC;
  // The position of the instruction being run.
  std::uint32_t start = pc;
  // A backward jump: the collector's pacing and the periodic hook. The
  // hook's stop ends the whole script (EZEVRAInterrupted), not only this
  // code: a caller waiting for it (a native function converting a value, a
  // comparator's sort) must not go on with a result the stop cut short.
  auto backward = [&](std::uint32_t target, std::uint32_t from) {
    if (target > from) return;
    collect();
    // The hook every 1024 jumps, and sooner when the loop copies much (a
    // string that doubles each time round takes seconds in a few jumps).
    if (e.OnPeriodic && ((++backwardJumps_ & 1023) == 0 || e.Heap.PollDue)) {
      e.Heap.PollDue = false;
      e.Heap.Work = 0;
      if (!e.OnPeriodic(e)) {
        PC = start;
        throw EZEVRAInterrupted();
      }
    }
  };
  // The trace hook; false stops this code (no exception).
  auto trace = [&](std::int32_t kind) {
    PC = pc;
    if (!e.OnTrace || e.OnTrace(e, *Context, code.Body, pc, kind)) return true;
    Running = false;
    return false;
  };
  // The pending exception (TZEVRA::ThrownValue / ThrownException) goes to
  // this code's handlers; false when it leaves the code (Run returns).
  auto handle = [&] {
    PC = start;
    if (Unwind()) {
      pc = PC;
      return true;
    }
    Running = false;
    Escaping = true;
    return false;
  };
  // Finished code ends in END and a STOP word past its last instruction,
  // so the loop needs no bounds check; code without it does not run.
  if (pc >= static_cast<std::uint32_t>(code.WordCount) || code.Words.size() <= static_cast<std::size_t>(code.WordCount) ||
      words[code.WordCount] != opSTOP) {
    Running = false;
    return;
  }
  // The dispatch: with GCC's labels as values every handler ends in its own
  // indirect jump through a table of the 256 opcode numbers (one branch
  // history per handler); otherwise a switch. A handler that leaves the
  // switch with break comes back to the loop's fetch.
  std::uint32_t word;
  const std::int32_t* o;
#define ZEVRA_FETCH()                   \
  start = pc;                           \
  word = words[start];                  \
  pc = start + 1 + (word >> 8);         \
  o = reinterpret_cast<const std::int32_t*>(words + start + 1)
  // A computed goto leaves scopes without running destructors: a handler
  // ends in ZEVRA_NEXT only where no local with a destructor is live (in
  // any other place break, which comes back to the fetch through the loop).
#if ZEVRA_THREADED_DISPATCH
#define ZEVRA_CASE(op) \
  case op:             \
  label_##op
#define ZEVRA_NEXT              \
  do {                          \
    ZEVRA_FETCH();              \
    goto* kDispatch[word & 255]; \
  } while (0)
#define ZEVRA_OPCODE(number, name, count) &&label_op##name,
#define ZEVRA_NO_OPCODE(number) &&label_Default,
#define ZEVRA_DEFAULT1 &&label_Default,
#define ZEVRA_DEFAULT4 ZEVRA_DEFAULT1 ZEVRA_DEFAULT1 ZEVRA_DEFAULT1 ZEVRA_DEFAULT1
#define ZEVRA_DEFAULT32 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4 ZEVRA_DEFAULT4
  // The opcodes, then the numbers without a handler up to 255.
  static const void* const kDispatch[] = {
#include "script/core/ZEVRAOpcodes.inc"
      ZEVRA_DEFAULT32 ZEVRA_DEFAULT1};
  static_assert(sizeof kDispatch / sizeof kDispatch[0] == 256, "dispatch table: one entry per opcode byte");
#undef ZEVRA_NO_OPCODE
#undef ZEVRA_OPCODE
#undef ZEVRA_DEFAULT1
#undef ZEVRA_DEFAULT4
#undef ZEVRA_DEFAULT32
#else
#define ZEVRA_CASE(op) case op
#define ZEVRA_NEXT break
#endif
  try {
  for (;;) {
    ZEVRA_FETCH();
#if ZEVRA_THREADED_DISPATCH
    goto* kDispatch[word & 255];
#endif
    switch (word & 255) {
      ZEVRA_CASE(opSTOP): Running = false; return;
      ZEVRA_CASE(opEND): {
        const std::int32_t n = o[0];
        while (BlockCount >= n) {
          if (BlockCount == 0) {
            Running = false;
            return;
          }
          TZEVRACodeContextBlock& b = Blocks[BlockCount - 1];
          if (b.BlockType == btTryFinally) {
            b.BlockType = btFinallyRunning;
            b.FinallyFromUnwind = false;
            b.ReturnAddress = start;
            pc = b.Handler;
            break;
          }
          PopBlock();
        }
        break;
      }
      ZEVRA_CASE(opENDF): {
        TZEVRACodeContextBlock& b = Blocks[BlockCount - 1];
        const bool fromUnwind = b.FinallyFromUnwind;
        const std::uint32_t back = b.ReturnAddress;
        if (fromUnwind) {
          // The exception that ran the finally code goes on.
          e.ThrownIsValue = b.PendingIsValue;
          e.ThrownEndsScript = false;  // (what ends the script runs no finally code)
          if (b.PendingIsValue) e.ThrownValue = std::move(b.CaughtValue);
          else e.ThrownException = std::move(b.PendingException);
          e.ThrowSites = std::move(b.PendingSites);
          PopBlock();
          if (!handle()) return;
          break;
        }
        PopBlock();
        pc = back;
        break;
      }
      ZEVRA_CASE(opCOPY):
      ZEVRA_CASE(opCOPYREF):
      ZEVRA_CASE(opCOPYLOCAL): CopyRegister(R[o[0]], R[o[1]]); ZEVRA_NEXT;
      // Two numbers, or two objects, compare directly under each equality
      // (ECMA-262 5.1 §11.9.3 step 1, §11.9.6): IEEE equality, identity.
      ZEVRA_CASE(opNEQ): {
        const int q = QuickEquals(R[o[1]], R[o[2]]);
        ValueSetBoolean(R[o[0]], q >= 0 ? q == 0 : !e.EqualityExpressionEquals(R[o[1]], R[o[2]]));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opNSEQ): {
        const int q = QuickEquals(R[o[1]], R[o[2]]);
        ValueSetBoolean(R[o[0]], q >= 0 ? q == 0 : !e.StrictEquals(R[o[1]], R[o[2]]));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opEQ): {
        const int q = QuickEquals(R[o[1]], R[o[2]]);
        ValueSetBoolean(R[o[0]], q >= 0 ? q == 1 : e.EqualityExpressionEquals(R[o[1]], R[o[2]]));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opSEQ): {
        const int q = QuickEquals(R[o[1]], R[o[2]]);
        ValueSetBoolean(R[o[0]], q >= 0 ? q == 1 : e.StrictEquals(R[o[1]], R[o[2]]));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opTHROW):
        if (!trace(4)) return;
        e.ThrowSites.clear();  // a new exception
        e.ThrownEndsScript = false;
        e.ThrownIsValue = true;
        e.ThrownValue = R[o[0]];
        e.ThrownException = nullptr;
        if (!handle()) return;
        ZEVRA_NEXT;
      ZEVRA_CASE(opSETC): Result = R[o[0]]; ZEVRA_NEXT;
      ZEVRA_CASE(opSETCUNDEF): Result = TZEVRAValue{}; ZEVRA_NEXT;
      ZEVRA_CASE(opSETCNULL): Result = TZEVRAValue::Null(); ZEVRA_NEXT;
      ZEVRA_CASE(opGETC): R[o[0]] = Result; ZEVRA_NEXT;
      ZEVRA_CASE(opTHIS): CopyRegister(R[o[0]], Context->ThisBinding); ZEVRA_NEXT;
      ZEVRA_CASE(opOBJECT): ValueSetObject(R[o[0]], e.ObjectConstructor); ZEVRA_NEXT;
      ZEVRA_CASE(opNEWARRAY):
      ZEVRA_CASE(opNEWOBJECTKEYS):
      ZEVRA_CASE(opNEWOBJECT): {
        // What NEW of the realm's Array or Object constructor without
        // arguments makes, without the call: the guarded call gate (a
        // recursion limit or the function-call hook) still gets the call.
        collect();
        const bool isArray = (word & 255) == opNEWARRAY;
        const std::uint32_t room = static_cast<std::uint32_t>(std::min(o[1], kLiteralRoomLimit));
        if (e.FunctionCallHookEnabled || e.RecursionLimit >= 0) {
          TZEVRAValue thisValue, result;
          const bool savedStrict = e.IsStrict;
          bool returned;
          try {
            returned = e.TryObjectCall(isArray ? e.ArrayConstructor : e.ObjectConstructor, &thisValue, Arguments.data(),
                                       0, result, true);
          } catch (...) {
            e.IsStrict = savedStrict;
            throw;
          }
          e.IsStrict = savedStrict;
          if (!returned) {
            if (!handle()) return;
            break;
          }
          R[o[0]] = std::move(result);
        } else if (isArray) {
          auto* a = new TZEVRAObjectArray(&e, e.ArrayPrototype, false);
          e.GarbageCollector->Add(a);
          a->ReserveElements(room);
          ValueSetObject(R[o[0]], a);
        } else if ((word & 255) == opNEWOBJECTKEYS) {
          TZEVRAObject* obj = e.NewObject();
          ValueSetObject(R[o[0]], obj);
          obj->AppendLiteralKeys(o + 2 + o[1], static_cast<std::size_t>(o[1]));
        } else {
          TZEVRAObject* obj = e.NewObject();
          obj->Properties.ReserveKeyed(room);
          ValueSetObject(R[o[0]], obj);
        }
        break;
      }
      ZEVRA_CASE(opARRAY): ValueSetObject(R[o[0]], e.ArrayConstructor); ZEVRA_NEXT;
      ZEVRA_CASE(opREGEXP): ValueSetObject(R[o[0]], e.RegExpConstructor); ZEVRA_NEXT;
      ZEVRA_CASE(opREF):
      ZEVRA_CASE(opAREF): {
        const TZEVRAValue& base = R[o[1]];
        if (base.ValueType == vkObject && R[o[2]].ValueType == vkNumber &&
            ((word & 255) == opAREF || o[3] == kZEVRANoKeyID)) {
          // An object element by number: the reference carries the index
          // (0 to 2^31 - 1, -0 included) instead of its decimal text; it is
          // written field by field (the register may hold the base).
          const double n = R[o[2]].Num;
          if (n >= 0 && n <= 2147483647.0 && n == static_cast<double>(static_cast<std::int32_t>(n))) {
            TZEVRAObject* obj = base.Obj;
            TZEVRAValue& r = R[o[0]];
            r.ValueType = vkReference;
            r.Str.clear();
            r.Base.ValueType = rbkObject;
            r.Base.Obj = obj;
            r.ReferenceIsStrict = strict ? -1 : 0;
            r.ReferenceHash = 0;
            r.ReferenceIndex = static_cast<std::int32_t>(n);
            r.ReferenceID = -1;
            break;
          }
        }
        if (base.ValueType == vkUndefined || base.ValueType == vkNull)
          RaiseTypeError(u"Cannot read property of " + std::u16string(TypeOf(base) == std::u16string(u"object")
                                                                          ? u"null"
                                                                          : u"undefined"));
        TZEVRAReferenceBaseValue b;
        ValueToReferenceBase(base, b);
        TZEVRAString name = R[o[2]].ValueType == vkString ? R[o[2]].Str : TZEVRAString(e.ToStr(R[o[2]]));
        // A name the generator gave a key ID: the site's cache says where
        // the property lives on objects of this structure.
        std::int32_t index = -1, keyID = -1, depth = 0;
        const auto hash = static_cast<std::uint32_t>(o[4]);
        if ((word & 255) == opREF && o[3] != kZEVRANoKeyID && b.ValueType == rbkObject) {
          // The instruction's cache words hold the site's most recent entry:
          // a hit there needs no probe of the site's record.
          const TZEVRAObject* obj = b.Obj;
          if (obj && obj->StructureID != 0 && (word >> 8) >= 10 && obj->StructureID == static_cast<std::uint32_t>(o[6]) &&
              obj->HasOrdinaryAccess() && e.KeyIDsEnabled) {
            depth = o[7];
            index = o[8];
            keyID = o[9];
          } else {
            ZEVRACacheProperty(e, code, static_cast<std::int32_t>(start), b.Obj, name, hash, o[5], index, keyID, depth);
          }
        }
        SetReference(R[o[0]], b, std::move(name), strict, (word & 255) == opREF ? hash : 0, index, keyID,
                     keyID >= 0 ? b.Obj->StructureID : 0, depth);
        break;
      }
      // A named property without a reference in a register: REF and
      // GETVALUE/PUTVALUE in one, with a cache hit read or written at once.
      ZEVRA_CASE(opGETPROP):
      ZEVRA_CASE(opGETTHISPROP): {
        const TZEVRAValue& base = (word & 255) == opGETPROP ? R[o[1]] : Context->ThisBinding;
        if (base.ValueType == vkObject && base.Obj && base.Obj->HasOrdinaryAccess()) {
          TZEVRAObject* obj = base.Obj;
          // An array's "length" is in no record, so in no cache entry.
          if (obj->OwnLength && e.KeyIDsEnabled && o[3] == e.KeyIDManager->LengthKeyID) {
            R[o[0]] = TZEVRAValue::Number(static_cast<double>(static_cast<TZEVRAObjectArray*>(obj)->Len));
            break;
          }
          if (TZEVRAObjectProperty* p = WordCachedProperty(e, obj, o + 6)) {
            ReadCachedProperty(obj, p, R[o[0]]);
            break;
          }
          if (static_cast<std::uint16_t>(o[7]) == kZEVRAAbsentDepth && o[9] >= 0 &&
              ZEVRACachedAbsent(obj, static_cast<std::uint32_t>(o[6]))) {
            R[o[0]] = TZEVRAValue{};
            break;
          }
        }
        TZEVRAValue ref;
        NamedReference(e, code, static_cast<std::int32_t>(start), o + 2, base, strict, ref);
        GetValue(e, ref, R[o[0]]);
        break;
      }
      ZEVRA_CASE(opPUTPROP):
      ZEVRA_CASE(opPUTTHISPROP): {
        const TZEVRAValue& base = (word & 255) == opPUTPROP ? R[o[0]] : Context->ThisBinding;
        if (base.ValueType == vkObject && base.Obj && base.Obj->HasOrdinaryAccess() && e.KeyIDsEnabled) {
          TZEVRAObject* obj = base.Obj;
          const auto depth = static_cast<std::uint16_t>(o[7]);
          if (obj->StructureID != 0 && obj->StructureID == static_cast<std::uint32_t>(o[6]) && o[9] >= 0) {
            if (depth == kZEVRAAbsentDepth) {
              if (obj->Extensible && ZEVRACachedAbsent(obj, obj->StructureID)) {
                obj->AddCachedData(o[9], R[o[1]]);
                break;
              }
            } else if ((depth == 0 || depth == kZEVRAUnknownDepth) && o[9] != e.KeyIDManager->LengthKeyID) {
              TZEVRAObjectProperty* p = obj->Properties.ItemAt(o[8]);
              if (p && p->KeyID == o[9]) {
                if ((p->Presents & 9) && (p->Attributes & kZEVRAWritable)) {
                  StoreValue(e.GarbageCollector.get(), *p, R[o[1]]);
                  break;
                }
              }
            }
          }
        }
        TZEVRAValue ref;
        NamedReference(e, code, static_cast<std::int32_t>(start), o + 2, base, strict, ref);
        PutValue(e, ref, R[o[1]]);
        break;
      }
      ZEVRA_CASE(opGETMETHOD):
      ZEVRA_CASE(opGETTHISMETHOD): {
        // The call's this is the base of the property reference (ECMA-262
        // 5.1 §11.2.3 step 6.a), i.e. the base value itself: it goes to its
        // own register for CALLMETHOD, so no reference is built on a cache
        // hit. o[0] is a register of its own (never the base's).
        const TZEVRAValue& base = (word & 255) == opGETMETHOD ? R[o[2]] : Context->ThisBinding;
        if (base.ValueType == vkObject && base.Obj && base.Obj->HasOrdinaryAccess()) {
          TZEVRAObject* obj = base.Obj;
          if (TZEVRAObjectProperty* p = WordCachedProperty(e, obj, o + 7)) {
            ValueSetObject(R[o[0]], obj);
            ReadCachedProperty(obj, p, R[o[1]]);
            break;
          }
        }
        TZEVRAValue ref;
        NamedReference(e, code, static_cast<std::int32_t>(start) + 1, o + 3, base, strict, ref);
        CopyRegister(R[o[0]], base);
        GetValue(e, ref, R[o[1]]);
        break;
      }
      ZEVRA_CASE(opRETURN):
        // Generated only outside blocks: nothing to unwind.
        CopyRegister(Result, R[o[0]]);
        Running = false;
        return;
      ZEVRA_CASE(opCHECKBASE):
        if (R[o[0]].ValueType == vkUndefined || R[o[0]].ValueType == vkNull) RaiseBaseNotObject(R[o[0]]);
        ZEVRA_NEXT;
      ZEVRA_CASE(opGETVALUE):
      ZEVRA_CASE(opGETVALUEREF): GetValue(e, R[o[1]], R[o[0]]); ZEVRA_NEXT;
      ZEVRA_CASE(opPUTVALUE):
      ZEVRA_CASE(opPUTVALUEREF): PutValue(e, R[o[0]], R[o[1]]); ZEVRA_NEXT;
      ZEVRA_CASE(opLOOKUP):
        LookupReference(e, code, Context->LexicalEnvironment, o[1], static_cast<std::uint32_t>(o[2]), o[3], strict,
                        R[o[0]]);
        break;
      ZEVRA_CASE(opDELETE): {
        const TZEVRAValue& ref = R[o[1]];
        bool done = true;
        if (ref.ValueType == vkReference) {
          if (ref.Base.ValueType == rbkEnvironmentRecord) {
            done = ref.Base.EnvRec->DeleteBinding(ref.Str);
          } else if (ref.Base.ValueType != rbkUndefined) {
            TZEVRAValue base;
            ReferenceBaseToValue(ref.Base, base);
            TZEVRAObject* obj = e.ToObj(base);
            TZEVRAProtect protect(obj);
            if (ref.ReferenceID < 0 && ref.ReferenceIndex >= 0)
              done = obj->DeleteArrayIndex(static_cast<std::uint32_t>(ref.ReferenceIndex), ref.ReferenceIsStrict != 0);
            else
              done = obj->Delete(ref.Str, ref.ReferenceIsStrict != 0);
          }
        }
        ValueSetBoolean(R[o[0]], done);
        break;
      }
      ZEVRA_CASE(opTYPEOF): {
        const TZEVRAValue& a = R[o[1]];
        if (a.ValueType == vkReference && a.Base.ValueType == rbkUndefined) {
          ValueSetString(R[o[0]], u"undefined");
        } else {
          TZEVRAValue v;
          GetValue(e, a, v);
          ValueSetString(R[o[0]], TypeOf(v));
        }
        break;
      }
      ZEVRA_CASE(opTOOBJECT): {
        TZEVRAValue v;
        e.ToObjectValue(R[o[1]], v);
        R[o[0]] = std::move(v);
        break;
      }
      ZEVRA_CASE(opTONUMBER):
        if (R[o[1]].ValueType != vkNumber || o[0] != o[1]) ValueSetNumber(R[o[0]], e.ToNum(R[o[1]]));
        ZEVRA_NEXT;
      ZEVRA_CASE(opTOBOOLEAN): ValueSetBoolean(R[o[0]], e.ToBool(R[o[1]])); ZEVRA_NEXT;
      ZEVRA_CASE(opTOSTRING):
        // A string stays the same shared string.
        if (R[o[1]].ValueType == vkString) ValueSetString(R[o[0]], R[o[1]].Str);
        else ValueSetString(R[o[0]], e.ToStr(R[o[1]]));
        ZEVRA_NEXT;
      ZEVRA_CASE(opTOPRIMITIVE):
        if (R[o[1]].ValueType == vkObject) {
          TZEVRAValue v;
          e.ToPrimitiveNoHint(R[o[1]], v);
          R[o[0]] = std::move(v);
        } else if (o[0] != o[1]) {
          R[o[0]] = R[o[1]];
        }
        ZEVRA_NEXT;
      // The operators that expect numbers (or a boolean for NOT) are
      // checked like the typed opcodes.
      ZEVRA_CASE(opNEG):
        ZEVRA_TYPED(R[o[1]], vkNumber);
        ValueSetNumber(R[o[0]], -R[o[1]].Num);
        ZEVRA_NEXT;
      ZEVRA_CASE(opINV): ValueSetNumber(R[o[0]], static_cast<double>(~OperandInt32(e, R[o[1]]))); ZEVRA_NEXT;
      ZEVRA_CASE(opNOT):
        ZEVRA_TYPED(R[o[1]], vkBoolean);
        ValueSetBoolean(R[o[0]], R[o[1]].Bool == 0);
        ZEVRA_NEXT;
      // The arithmetic operators convert operands of other kinds themselves
      // (ToNumber, ToPrimitive for +), the left one first, so the code needs
      // no conversion instructions and may name a local's register.
      ZEVRA_CASE(opMUL):
      ZEVRA_CASE(opDIV):
      ZEVRA_CASE(opMOD):
      ZEVRA_CASE(opSUB): {
        const double a = OperandNumber(e, R[o[1]]);
        const double b = OperandNumber(e, R[o[2]]);
        const std::uint32_t op = word & 255;
        ValueSetNumber(R[o[0]], op == opMUL ? a * b : op == opDIV ? a / b : op == opMOD ? std::fmod(a, b) : a - b);
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opADD): {
        const TZEVRAValue& a = R[o[1]];
        const TZEVRAValue& b = R[o[2]];
        if (a.ValueType == vkNumber && b.ValueType == vkNumber) ValueSetNumber(R[o[0]], a.Num + b.Num);
        else AddValues(e, a, b, R[o[0]]);
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opINC):
        ZEVRA_TYPED(R[o[1]], vkNumber);
        ValueSetNumber(R[o[0]], R[o[1]].Num + 1);
        ZEVRA_NEXT;
      ZEVRA_CASE(opDEC):
        ZEVRA_TYPED(R[o[1]], vkNumber);
        ValueSetNumber(R[o[0]], R[o[1]].Num - 1);
        ZEVRA_NEXT;
      ZEVRA_CASE(opSHL): {
        const std::int32_t a = OperandInt32(e, R[o[1]]);
        const std::uint32_t b = OperandUInt32(e, R[o[2]]) & 31;
        ValueSetNumber(R[o[0]], static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << b)));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opSHR): {
        const std::int32_t a = OperandInt32(e, R[o[1]]);
        const std::uint32_t b = OperandUInt32(e, R[o[2]]) & 31;
        ValueSetNumber(R[o[0]], static_cast<double>(a >> b));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opUSHR): {
        const std::uint32_t a = OperandUInt32(e, R[o[1]]);
        const std::uint32_t b = OperandUInt32(e, R[o[2]]) & 31;
        ValueSetNumber(R[o[0]], static_cast<double>(a >> b));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opBAND):
      ZEVRA_CASE(opBXOR):
      ZEVRA_CASE(opBOR): {
        const std::int32_t a = OperandInt32(e, R[o[1]]);
        const std::int32_t b = OperandInt32(e, R[o[2]]);
        const std::uint32_t op = word & 255;
        ValueSetNumber(R[o[0]], static_cast<double>(op == opBAND ? (a & b) : op == opBXOR ? (a ^ b) : (a | b)));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opLT):
      ZEVRA_CASE(opGT):
      ZEVRA_CASE(opLE):
      ZEVRA_CASE(opGE): {
        const std::uint32_t op = word & 255;
        if (R[o[1]].ValueType == vkNumber && R[o[2]].ValueType == vkNumber) {
          // Two numbers: the IEEE relations give ECMA-262 5.1 §11.8.5's
          // outcomes (NaN makes each false, -0 equals +0).
          const double a = R[o[1]].Num, b = R[o[2]].Num;
          ValueSetBoolean(R[o[0]], op == opLT ? a < b : op == opGT ? a > b : op == opLE ? a <= b : a >= b);
          ZEVRA_NEXT;
        }
        ValueSetBoolean(R[o[0]], RelationHolds(e, op, R[o[1]], R[o[2]]));
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opINSTANCEOF): {
        const TZEVRAValue& b = R[o[2]];
        if (b.ValueType != vkObject) RaiseTypeError(u"Not a object");
        ValueSetBoolean(R[o[0]], b.Obj->HasHasInstance() ? b.Obj->HasInstance(R[o[1]]) : e.ObjectInstanceOf(R[o[1]], b.Obj));
        break;
      }
      ZEVRA_CASE(opIN): {
        const TZEVRAValue& b = R[o[2]];
        if (b.ValueType != vkObject) RaiseTypeError(u"Not a object");
        ValueSetBoolean(R[o[0]], b.Obj->HasProperty(e.ToStr(R[o[1]])));
        break;
      }
      ZEVRA_CASE(opSENUM): {
        const TZEVRAValue& a = R[o[0]];
        const bool nothing = a.ValueType == vkUndefined || a.ValueType == vkNull;
        // The "js" dialect keeps the older rule: ToObject of null or
        // undefined fails (ECMA-262 3rd edition §12.6.4).
        if (nothing && (e.Compatibility & kZEVRACompatJS)) RaiseTypeError(u"Not an object");
        TZEVRAObject* obj = nothing ? e.EmptyObject : e.ToObj(a);
        TZEVRACodeContextBlock& b = Blocks[BlockCount];
        b.Clear();
        b.BlockType = btEnumeration;
        b.EnumeratedObject = obj;
        b.Enumerator.reset(obj->Enumerator(false, false));
        b.Enumerator->Reset();
        b.PreviousEnumerator = CurrentEnumerator;
        CurrentEnumerator = b.Enumerator.get();
        ++BlockCount;
        break;
      }
      ZEVRA_CASE(opLOOPENUM): {
        TZEVRAString key;
        if (CurrentEnumerator && CurrentEnumerator->GetNext(key)) {
          ValueSetString(R[o[1]], key);
          pc = static_cast<std::uint32_t>(o[0]);
        }
        break;
      }
      ZEVRA_CASE(opSWITH): {
        TZEVRALexicalEnvironment* env =
            e.NewObjectEnvironment(R[o[0]].Obj, Context->LexicalEnvironment, strict, code.HasEval);
        auto* record = static_cast<TZEVRAObjectEnvironmentRecord*>(env->EnvironmentRecord);
        record->ProvideThis = true;
        record->RefreshImplicitThisValue();
        TZEVRACodeContextBlock& b = Blocks[BlockCount];
        b.Clear();
        b.BlockType = btWith;
        b.Environment = env;
        ++BlockCount;
        Context->LexicalEnvironment = env;
        break;
      }
      ZEVRA_CASE(opSTRYC):
      ZEVRA_CASE(opSTRYF): {
        TZEVRACodeContextBlock& b = Blocks[BlockCount];
        b.Clear();
        b.BlockType = (word & 255) == opSTRYC ? btTryCatch : btTryFinally;
        b.Handler = static_cast<std::uint32_t>(o[0]);
        if ((word & 255) == opSTRYC) b.CatchName = R[o[1]].Str;
        ++BlockCount;
        break;
      }
      ZEVRA_CASE(opSCATCH): {
        TZEVRACodeContextBlock& b = Blocks[BlockCount - 1];
        TZEVRALexicalEnvironment* env = e.NewDeclarativeEnvironment(Context->LexicalEnvironment, strict, code.HasEval);
        env->EnvironmentRecord->CreateMutableBinding(b.CatchName, false);
        env->EnvironmentRecord->SetMutableBinding(b.CatchName, b.CaughtValue, false);
        b.BlockType = btCatchScope;
        b.Environment = env;
        b.CatchName.clear();
        b.CaughtValue = TZEVRAValue{};
        Context->LexicalEnvironment = env;
        break;
      }
      ZEVRA_CASE(opJMP):
        backward(static_cast<std::uint32_t>(o[0]), start);
        pc = static_cast<std::uint32_t>(o[0]);
        ZEVRA_NEXT;
      ZEVRA_CASE(opJZ):
        if (IsTrue(R[o[1]])) {
          backward(static_cast<std::uint32_t>(o[0]), start);
          pc = static_cast<std::uint32_t>(o[0]);
        }
        ZEVRA_NEXT;
      ZEVRA_CASE(opJNZ):
        if (!IsTrue(R[o[1]])) pc = static_cast<std::uint32_t>(o[0]);
        ZEVRA_NEXT;
      ZEVRA_CASE(opJNULL): {
        const TZEVRAValue& a = R[o[1]];
        if (a.ValueType == vkUndefined || a.ValueType == vkNull || (a.ValueType == vkObject && !a.Obj))
          pc = static_cast<std::uint32_t>(o[0]);
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opJZERO):
        if (R[o[1]].Num == 0) pc = static_cast<std::uint32_t>(o[0]);
        ZEVRA_NEXT;
      ZEVRA_CASE(opJNZERO):
        // The jump of a number condition that holds: NaN is false
        // (ECMA-262 5.1 §9.2), so it does not jump.
        ZEVRA_TYPED(R[o[1]], vkNumber);
        if (R[o[1]].Num != 0 && !std::isnan(R[o[1]].Num)) {
          backward(static_cast<std::uint32_t>(o[0]), start);
          pc = static_cast<std::uint32_t>(o[0]);
        }
        ZEVRA_NEXT;
      ZEVRA_CASE(opLITERALNUM): CopyRegister(R[o[0]], code.Literals[o[1]]); ZEVRA_NEXT;
      ZEVRA_CASE(opLITERAL):
      ZEVRA_CASE(opLITERALSTR):
      ZEVRA_CASE(opLITERALOBJ): R[o[0]] = code.Literals[o[1]]; ZEVRA_NEXT;
      ZEVRA_CASE(opLITERALUNDEF): R[o[0]] = TZEVRAValue{}; ZEVRA_NEXT;
      ZEVRA_CASE(opLITERALNULL): R[o[0]] = TZEVRAValue::Null(); ZEVRA_NEXT;
      ZEVRA_CASE(opLITERALBOOL): ValueSetBoolean(R[o[0]], o[1] != 0); ZEVRA_NEXT;
      ZEVRA_CASE(opFUNC): {
        TZEVRAFunctionLiteralContainer* container = code.FunctionLiterals[o[1]];
        TZEVRAASTNodeFunctionLiteral* literal = container->Literal;
        if (literal->Name && !literal->Name->Name.empty()) {
          // A named function expression sees its own name (ECMA-262 5.1 §13).
          TZEVRALexicalEnvironment* saved = Context->LexicalEnvironment;
          TZEVRALexicalEnvironment* env = e.NewDeclarativeEnvironment(saved, strict, code.HasEval);
          TZEVRAObject* f = e.MakeFunction(container, env);
          env->EnvironmentRecord->CreateImmutableBinding(literal->Name->Name);
          TZEVRAValue fv;
          ValueSetObject(fv, f);
          env->EnvironmentRecord->InitializeImmutableBinding(literal->Name->Name, fv);
          R[o[0]] = fv;
        } else {
          ValueSetObject(R[o[0]], e.MakeFunction(container, Context->LexicalEnvironment));
        }
        break;
      }
      ZEVRA_CASE(opLINE): e.CurrentLineNumber = code.Locations[o[0]]; ZEVRA_NEXT;
      ZEVRA_CASE(opGC): e.GarbageCollector->TriggerCollect(); ZEVRA_NEXT;
      ZEVRA_CASE(opSTRICT): e.IsStrict = o[0] != 0; ZEVRA_NEXT;
      ZEVRA_CASE(opCHECKOBJECTCOERCIBLE):
        if (R[o[0]].ValueType == vkUndefined || R[o[0]].ValueType == vkNull) RaiseTypeError(u"Not an object");
        ZEVRA_NEXT;
      ZEVRA_CASE(opPUTOBJVALUE): {
        // [[DefineOwnProperty]], so an array literal's elements keep its
        // length; an array literal's elements come with a number key.
        if (R[o[1]].ValueType == vkNumber) {
          const auto index = static_cast<std::uint32_t>(R[o[1]].Num);
          // (An array literal's target is exactly an array: the type test
          // is one comparison, where a cast searched the class tree.)
          TZEVRAObject* target = R[o[0]].Obj;
          if (typeid(*target) == typeid(TZEVRAObjectArray)) {
            static_cast<TZEVRAObjectArray*>(target)->DefineElement(index, R[o[2]]);
            break;
          }
          if (auto* array = dynamic_cast<TZEVRAObjectArray*>(target)) {
            array->DefineElement(index, R[o[2]]);
            break;
          }
        }
        if (R[o[1]].ValueType == vkString && R[o[0]].Obj->AppendLiteralData(R[o[1]].Str, R[o[2]])) break;
        TZEVRAObjectPropertyDescriptor desc;
        MakeDataDescriptor(desc, R[o[2]], kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
        R[o[0]].Obj->DefineOwnProperty(R[o[1]].ValueType == vkNumber ? e.ToStr(R[o[1]]) : R[o[1]].Str, desc, false);
        break;
      }
      ZEVRA_CASE(opPUTOBJNAMED): {
        DefineLiteralData(R[o[0]].Obj, code.Literals[static_cast<std::size_t>(o[1])].Str, R[o[2]]);
        break;
      }
      ZEVRA_CASE(opPUTOBJSLOT): {
        // The record NEWOBJECTKEYS made; an object made through the call
        // gate (or without key IDs) takes the name's general path.
        TZEVRAObject* obj = R[o[0]].Obj;
        TZEVRAObjectProperty* p = obj->Properties.ItemAt(o[1]);
        if (p && p->KeyID == o[4]) {
          StoreValue(e.GarbageCollector.get(), *p, R[o[2]]);
          ZEVRA_NEXT;
        }
        DefineLiteralData(obj, code.Literals[static_cast<std::size_t>(o[3])].Str, R[o[2]]);
        break;
      }
      ZEVRA_CASE(opPUTOBJGET):
      ZEVRA_CASE(opPUTOBJSET): {
        TZEVRAObject* obj = R[o[0]].Obj;
        TZEVRAObjectPropertyDescriptor desc;
        TZEVRAObject *getter = nullptr, *setter = nullptr;
        if (obj->GetOwnProperty(R[o[1]].Str, desc) && desc.IsAccessor()) {
          getter = desc.Getter;
          setter = desc.Setter;
        }
        ((word & 255) == opPUTOBJGET ? getter : setter) = R[o[2]].Obj;
        obj->OverwriteAccessor(R[o[1]].Str, getter, setter, kZEVRAEnumerable | kZEVRAConfigurable);
        break;
      }
      ZEVRA_CASE(opCALL):
      ZEVRA_CASE(opTRACECALL):
      ZEVRA_CASE(opCALLMETHOD):
      ZEVRA_CASE(opTRACECALLMETHOD): {
        collect();
        const std::uint32_t op = word & 255;
        const std::int32_t q = o[3];
        for (std::int32_t i = 0; i < q; ++i) Arguments[i] = &R[o[4 + i]];
        const TZEVRAValue& callee = R[o[2]];
        if (callee.ValueType != vkObject) RaiseNotAFunction();
        if (!callee.Obj->HasCall()) RaiseNotCallable();
        // CALLMETHOD's this is in its register already (GETMETHOD put it
        // there; nothing writes the register while the callee runs).
        TZEVRAValue thisValue;
        const bool method = op == opCALLMETHOD || op == opTRACECALLMETHOD;
        TZEVRAValue* thisArgument = method ? &R[o[1]] : &thisValue;
        if (!method && R[o[1]].ValueType == vkReference) ReferenceBaseThisValue(R[o[1]].Base, thisValue);
        const bool traced = op == opTRACECALL || op == opTRACECALLMETHOD;
        if (traced && !trace(2)) return;
        TZEVRAValue result;
        const bool savedStrict = e.IsStrict;
        bool returned = true;
        try {
          if (callee.Obj == e.EvalFunction && e.EvalFunction) {
            // A direct call: eval named through an environment record.
            const TZEVRAValue& ref = R[o[1]];
            const bool direct =
                ref.ValueType == vkReference && ref.Base.ValueType == rbkEnvironmentRecord && ref.Str == u"eval";
            e.Eval(Context, *thisArgument, Arguments.data(), q, direct, result);
          } else if (DirectCall(callee.Obj, traced)) {
            returned = static_cast<TZEVRAObjectDeclaredFunction*>(callee.Obj)
                           ->Invoke(thisArgument, Arguments.data(), q, result, true);
          } else {
            returned = e.TryObjectCall(callee.Obj, thisArgument, Arguments.data(), q, result, false);
          }
        } catch (...) {
          e.IsStrict = savedStrict;
          throw;
        }
        e.IsStrict = savedStrict;
        if (!returned) {
          if (!handle()) return;
          break;
        }
        MoveRegister(R[o[0]], result);
        if (traced && !trace(3)) return;
        break;
      }
      ZEVRA_CASE(opNEW):
      ZEVRA_CASE(opTRACENEW): {
        const bool traced = (word & 255) == opTRACENEW;
        if (!traced) collect();
        const std::int32_t q = o[2];
        for (std::int32_t i = 0; i < q; ++i) Arguments[i] = &R[o[3 + i]];
        const TZEVRAValue& callee = R[o[1]];
        TZEVRAValue result;
        if (callee.ValueType != vkObject) RaiseNotAConstructorObject();
        if (traced) {
          if (!trace(2)) {
            R[o[0]] = TZEVRAValue{};
            return;
          }
          collect();
        }
        if (!callee.Obj->HasConstruct()) {
          RaiseNoConstruct();
        } else {
          TZEVRAValue thisValue;
          const bool savedStrict = e.IsStrict;
          bool returned;
          try {
            if (DirectCall(callee.Obj, traced))
              returned = static_cast<TZEVRAObjectDeclaredFunction*>(callee.Obj)
                             ->InvokeConstruct(Arguments.data(), q, result, true);
            else
              returned = e.TryObjectCall(callee.Obj, &thisValue, Arguments.data(), q, result, true);
          } catch (...) {
            e.IsStrict = savedStrict;
            throw;
          }
          e.IsStrict = savedStrict;
          if (!returned) {
            if (!handle()) return;
            break;
          }
        }
        MoveRegister(R[o[0]], result);
        if (traced && !trace(3)) return;
        break;
      }
      ZEVRA_CASE(opTRACE):
        if (!trace(1)) return;
        if (e.OnPeriodic && !e.OnPeriodic(e)) throw EZEVRAInterrupted();
        ZEVRA_NEXT;
      ZEVRA_CASE(opDEBUGGER):
        if (!trace(5)) return;
        if (e.OnPeriodic && !e.OnPeriodic(e)) throw EZEVRAInterrupted();
        ZEVRA_NEXT;
      // Element access without a reference: an object base with an integer
      // key goes to its element operations at once (a dense array answers
      // from its store), everything else through the element reference.
      ZEVRA_CASE(opGETELEM): {
        const TZEVRAValue& base = R[o[1]];
        const TZEVRAValue& key = R[o[2]];
        std::uint32_t index;
        if (base.ValueType == vkObject && key.ValueType == vkNumber && ElementIndex(key, index) && o[0] != o[1]) {
          // A number in a dense store is read in place.
          if (TZEVRAObjectArray* array = DenseArray(base.Obj); array && index < array->Dense.size())
            if (const TZEVRAArrayElement& element = array->Dense[index]; element.Kind == vkNumber) {
              ValueSetNumber(R[o[0]], element.Num);
              ZEVRA_NEXT;
            }
          base.Obj->GetArrayIndex(index, R[o[0]], nullptr);
          ZEVRA_NEXT;
        }
        GetElementSlow(e, strict, base, key, R[o[0]]);
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opPUTELEM): {
        const TZEVRAValue& base = R[o[0]];
        const TZEVRAValue& key = R[o[1]];
        std::uint32_t index;
        if (base.ValueType == vkObject && key.ValueType == vkNumber && ElementIndex(key, index)) {
          // A number over a number in a dense store (a plain writable
          // element) is stored in place.
          if (TZEVRAObjectArray* array = DenseArray(base.Obj);
              array && index < array->Dense.size() && R[o[2]].ValueType == vkNumber)
            if (TZEVRAArrayElement& element = array->Dense[index]; element.Kind == vkNumber) {
              element.Num = R[o[2]].Num;
              ZEVRA_NEXT;
            }
          base.Obj->PutArrayIndex(index, R[o[2]], strict);
          ZEVRA_NEXT;
        }
        PutElementSlow(e, strict, base, key, R[o[2]]);
        ZEVRA_NEXT;
      }
      ZEVRA_CASE(opCHECKELEM):
        // What the element reference does before the stored value's code
        // runs: the base check, then ToString of an object key (its register
        // is a temporary).
        if (R[o[0]].ValueType == vkUndefined || R[o[0]].ValueType == vkNull) RaiseBaseNotObject(R[o[0]]);
        if (R[o[1]].ValueType == vkObject) ValueSetString(R[o[1]], e.ToStr(R[o[1]]));
        ZEVRA_NEXT;
      // Compare-and-jump: two numbers compare inline; a taken backward jump
      // paces the collector and polls the periodic hook like JMP.
#define ZEVRA_JUMP_IF(name, holds)                                                     \
  ZEVRA_CASE(name):                                                                   \
  if (holds) {                                                                        \
    backward(static_cast<std::uint32_t>(o[0]), start);                                \
    pc = static_cast<std::uint32_t>(o[0]);                                            \
  }                                                                                   \
  ZEVRA_NEXT;
#define ZEVRA_RELATION(a, b, cmp, op)                                                  \
  ((a).ValueType == vkNumber && (b).ValueType == vkNumber ? (a).Num cmp(b).Num         \
                                                          : RelationHolds(e, op, (a), (b)))
#define ZEVRA_EQUALS(a, b) LooseEquals(e, (a), (b))
#define ZEVRA_STRICT_EQUALS(a, b) StrictlyEquals(e, (a), (b))
      ZEVRA_JUMP_IF(opJLT, ZEVRA_RELATION(R[o[1]], R[o[2]], <, opLT))
      ZEVRA_JUMP_IF(opJLE, ZEVRA_RELATION(R[o[1]], R[o[2]], <=, opLE))
      ZEVRA_JUMP_IF(opJGT, ZEVRA_RELATION(R[o[1]], R[o[2]], >, opGT))
      ZEVRA_JUMP_IF(opJGE, ZEVRA_RELATION(R[o[1]], R[o[2]], >=, opGE))
      ZEVRA_JUMP_IF(opJNLT, !ZEVRA_RELATION(R[o[1]], R[o[2]], <, opLT))
      ZEVRA_JUMP_IF(opJNLE, !ZEVRA_RELATION(R[o[1]], R[o[2]], <=, opLE))
      ZEVRA_JUMP_IF(opJNGT, !ZEVRA_RELATION(R[o[1]], R[o[2]], >, opGT))
      ZEVRA_JUMP_IF(opJNGE, !ZEVRA_RELATION(R[o[1]], R[o[2]], >=, opGE))
      ZEVRA_JUMP_IF(opJEQ, ZEVRA_EQUALS(R[o[1]], R[o[2]]))
      ZEVRA_JUMP_IF(opJNEQ, !ZEVRA_EQUALS(R[o[1]], R[o[2]]))
      ZEVRA_JUMP_IF(opJSEQ, ZEVRA_STRICT_EQUALS(R[o[1]], R[o[2]]))
      ZEVRA_JUMP_IF(opJNSEQ, !ZEVRA_STRICT_EQUALS(R[o[1]], R[o[2]]))
      ZEVRA_JUMP_IF(opJLTK, ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], <, opLT))
      ZEVRA_JUMP_IF(opJLEK, ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], <=, opLE))
      ZEVRA_JUMP_IF(opJGTK, ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], >, opGT))
      ZEVRA_JUMP_IF(opJGEK, ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], >=, opGE))
      ZEVRA_JUMP_IF(opJNLTK, !ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], <, opLT))
      ZEVRA_JUMP_IF(opJNLEK, !ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], <=, opLE))
      ZEVRA_JUMP_IF(opJNGTK, !ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], >, opGT))
      ZEVRA_JUMP_IF(opJNGEK, !ZEVRA_RELATION(R[o[1]], code.Literals[o[2]], >=, opGE))
      ZEVRA_JUMP_IF(opJEQK, ZEVRA_EQUALS(R[o[1]], code.Literals[o[2]]))
      ZEVRA_JUMP_IF(opJNEQK, !ZEVRA_EQUALS(R[o[1]], code.Literals[o[2]]))
      ZEVRA_JUMP_IF(opJSEQK, ZEVRA_STRICT_EQUALS(R[o[1]], code.Literals[o[2]]))
      ZEVRA_JUMP_IF(opJNSEQK, !ZEVRA_STRICT_EQUALS(R[o[1]], code.Literals[o[2]]))
#undef ZEVRA_JUMP_IF
#undef ZEVRA_RELATION
#undef ZEVRA_EQUALS
#undef ZEVRA_STRICT_EQUALS
#include "script/core/ZEVRATypedOpcodes.inc"
#include "script/core/ZEVRAScopeOpcodes.inc"
      default:
#if ZEVRA_THREADED_DISPATCH
      label_opVREF:
      label_opNOP:
      label_opSTRICTCHECKREF:
      label_opLOOPINITCOUNT:
      label_opLOOPADDCOUNT:
      label_Default:
#endif
        // NOP, the loop-count opcodes and the numbers without an opcode.
        ZEVRA_NEXT;
    }
  }
  } catch (...) {
    PC = start;  // where the exception was raised, for Unwind's throw site
    throw;
  }
}
#undef ZEVRA_FETCH
#undef ZEVRA_CASE
#undef ZEVRA_NEXT

}  // namespace gd::script
