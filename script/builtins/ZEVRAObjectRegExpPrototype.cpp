/*
 * Runs regular expressions for scripts and builds their match arrays. RegExpExecMatch is the core:
 * it turns lastIndex into a start position, searches and writes lastIndex back, and RegExpExec
 * puts the captures into an array. The native exec checks its receiver and calls RegExpExec, while
 * test goes through the prototype's current "exec" property. The constructor keeps the native exec
 * in ExecFunction, on which IsBuiltinExec and calls of RegExp objects rely, so the prototype must
 * exist before either is used.
 */
#include "script/builtins/ZEVRAObjectRegExpPrototype.h"

#include <cmath>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"

namespace gd::script {

TZEVRAObjectRegExp* AsRegExp(const TZEVRAValue& v) {
  // RegExp.prototype itself passes too, as its class derives from TZEVRAObjectRegExp.
  return v.ValueType == vkObject && v.Obj ? dynamic_cast<TZEVRAObjectRegExp*>(v.Obj) : nullptr;
}

bool IsBuiltinExec(TZEVRA& e, const TZEVRAValue& exec) {
  auto* prototype = static_cast<TZEVRAObjectRegExpPrototype*>(e.RegExpPrototype);
  // Compares identity, so a script function put in place of exec answers false even if it behaves
  // the same.
  return exec.ValueType == vkObject && exec.Obj && exec.Obj == prototype->ExecFunction;
}

bool RegExpExecMatch(TZEVRA& e, TZEVRAObjectRegExp* r, std::u16string_view s, TZEVRARegExpCaptures& captures,
                     bool legacyOnMatch) {
  // Taken before lastIndex is read, because that can run script code; flags and search then come
  // from the same expression even if r->Engine changes meanwhile.
  TZEVRARegExpRef g = r->Engine;
  const bool global = (g->Flags() & kRegExpGlobal) != 0;
  const double length = double(s.size());
  // lastIndex (ECMA-262 5.1 §15.10.6.2 steps 4-9); an exception while it is
  // read or converted is dropped and the search starts at 0, as the engine
  // has always done.
  double i = 0;
  try {
    TZEVRAValue last;
    r->Get(u"lastIndex", last);
    const double n = e.ToIntegerNum(last);
    // Without the global flag the value is still read and converted, for its side effects, but i
    // stays 0. With it, /X/g on "aXbX" and lastIndex 2 searches from 2, matches 3 to 4 and stores
    // 4.
    if (global) i = n;
  } catch (const EZEVRAError&) {
    i = 0;
  }
  // Only a global expression can fail this test. i == length passes, since an empty match may lie
  // at the very end.
  if (i < 0 || i > length) {
    r->Put(u"lastIndex", TZEVRAValue::Number(0), true);
    return false;
  }
  if (g->Search(s, std::uint32_t(i), captures)) {
    if (legacyOnMatch) r->UpdateLegacyMatchProperties(s, captures);
    if (global) r->Put(u"lastIndex", TZEVRAValue::Number(double(captures[0].End)), true);
    return true;
  }
  r->Put(u"lastIndex", TZEVRAValue::Number(0), true);
  captures.clear();
  r->UpdateLegacyMatchProperties(s, captures);
  return false;
}

void RegExpExec(TZEVRA& e, TZEVRAObjectRegExp* r, std::u16string_view s, TZEVRAValue& result) {
  TZEVRARegExpCaptures captures;
  if (!RegExpExecMatch(e, r, s, captures)) {
    result = NullValue;
    return;
  }
  TZEVRAObjectArray* a = NewArray(e);
  TZEVRAProtect protect(a);
  for (std::size_t k = 0; k < captures.size(); ++k) {
    const TZEVRARegExpCapture& c = captures[k];
    // A group that took no part in the match gets a default value, and its index is still defined,
    // so later groups keep their numbers: for /(a)|(b)/ on "b", element 1 is the default and
    // element 2 is "b".
    const TZEVRAValue v = c.Start >= 0 && c.End >= c.Start
                              ? TZEVRAValue::String(std::u16string_view(s).substr(std::size_t(c.Start),
                                                                                  std::size_t(c.End - c.Start)))
                              : TZEVRAValue{};
    DefineElement(a, std::uint32_t(k), v);
  }
  a->SetLength(std::uint32_t(captures.size()));
  TZEVRAObjectPropertyDescriptor d;
  MakeDataDescriptor(d, TZEVRAValue::Number(double(captures[0].Start)),
                     kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  a->DefineOwnProperty(u"index", d, true);
  MakeDataDescriptor(d, TZEVRAValue::String(s), kZEVRAWritable | kZEVRAEnumerable | kZEVRAConfigurable);
  a->DefineOwnProperty(u"input", d, true);
  ValueSetObject(result, a);
}

namespace {

void Exec(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
          TZEVRAValue& result) {
  if (thisArgument->ValueType != vkObject || !thisArgument->Obj) RaiseTypeError(u"Null this object");
  TZEVRAObjectRegExp* r = AsRegExp(*thisArgument);
  if (!r) RaiseTypeError(u"Not a RegExp object");
  // Converting the argument or lastIndex can run script code, so r is protected throughout the
  // match.
  TZEVRAProtect protect(r);
  const TZEVRAValue& argument = Arg(arguments, count, 0);
  if (argument.ValueType == vkString) {
    const TZEVRAString s = argument.Str;  // held while lastIndex converts
    RegExpExec(e, r, s, result);  // result is written last
    return;
  }
  const std::u16string s = e.ToStr(argument);
  RegExpExec(e, r, s, result);
}

// test through RegExp.prototype's "exec" as scripts see it.
void Test(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
          TZEVRAValue& result) {
  TZEVRAValue exec;
  // The lookup is on the prototype and not on the receiver, so an exec set on a single RegExp
  // object is passed over.
  e.RegExpPrototype->Get(u"exec", exec);
  if (!IsCallable(exec)) RaiseTypeError(u"No callable");
  TZEVRAValue argument = Arg(arguments, count, 0);
  TZEVRAValuePointer args[1] = {&argument};
  TZEVRAValue r;
  e.ObjectCall(exec.Obj, thisArgument, args, 1, r);
  // Whatever is neither undefined nor null counts as a match, so a script's exec that returns
  // false makes test answer true.
  ValueSetBoolean(result, r.ValueType != vkUndefined && r.ValueType != vkNull);
}

void RegExpToString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  if ((e.Compatibility & kZEVRACompatJS) && thisArgument->ValueType == vkObject &&
      dynamic_cast<TZEVRAObjectRegExpPrototype*>(thisArgument->Obj)) {
    ValueSetString(result, u"RegExp.prototype");
    return;
  }
  TZEVRAObjectRegExp* r = AsRegExp(*thisArgument);
  if (!r) RaiseTypeError(u"Not a RegExp object");
  const std::u16string& source = r->Engine->Source();
  std::u16string text = u"/";
  for (std::size_t i = 0; i < source.size(); ++i) {
    // A backslash is copied together with the character after it, so an escaped slash is not
    // escaped twice: a/b and a\/b both come out as /a\/b/. The bound covers a source ending in a
    // backslash.
    if (source[i] == u'\\') {
      text += source[i];
      if (i + 1 < source.size()) text += source[++i];
    } else if (source[i] == u'/') {
      text += u"\\/";
    } else {
      text += source[i];
    }
  }
  text += u"/";
  const std::uint8_t flags = r->Engine->Flags();
  if (flags & kRegExpGlobal) text += u"g";
  if (flags & kRegExpIgnoreCase) text += u"i";
  if (flags & kRegExpMultiline) text += u"m";
  ValueSetString(result, text);
}

}  // namespace

TZEVRAObjectRegExpPrototype::TZEVRAObjectRegExpPrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectRegExp(instance, prototype, false) {
  // [[Class]] "Object" (ECMA-262 5.1 §15.10.6), yet a RegExp of the empty
  // pattern for the methods.
  SetClassName(kZEVRATextObject);
  SetObjectName(kZEVRATextRegExp);
  if (instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(u"RegExp"), 0);
  RegisterBuiltin(this, u"toString", RegExpToString, 0);
  RegisterBuiltin(this, u"test", Test, 1);
  ExecFunction = RegisterBuiltin(this, u"exec", Exec, 1);
}

// A RegExp object called as a function (only with "js") runs the prototype's
// own exec, which lives with the built-in methods.
void TZEVRAObjectRegExp::Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                              TZEVRAValue& value) {
  if (!IsJS()) RaiseTypeError(u"Not callable");
  auto* prototype = static_cast<TZEVRAObjectRegExpPrototype*>(Instance->RegExpPrototype);
  // Uses the stored function and does not look up "exec", so a script's replacement has no effect
  // on this path.
  Instance->ObjectCall(prototype->ExecFunction, thisArgument, arguments, count, value);
}

}  // namespace gd::script
