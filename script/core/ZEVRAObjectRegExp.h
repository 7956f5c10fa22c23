// RegExp objects (ECMA-262 5.1 §15.10.4, §15.10.7): an object holding a
// counted reference to a compiled expression of the instance's
// TZEVRARegExpCache, with "source", "global", "ignoreCase", "multiline"
// (no attributes) and "lastIndex" (writable) as own properties; and the
// RegExp constructor, through which a regular-expression literal is
// evaluated (a new object each time, as ECMA-262 5.1 §7.8.5 says).
#pragma once

#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRARegExp.h"

namespace gd::script {

class TZEVRAObjectRegExp : public TZEVRAObject {
 public:
  // An object of the empty pattern without flags.
  TZEVRAObjectRegExp(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  // Takes a reference to engine (nil: the empty pattern) and mirrors its
  // source and flags in the own properties; "lastIndex" becomes 0.
  void SetEngine(TZEVRARegExp* engine);
  // Compatibility "js" only: the legacy match properties ("$1".."$9",
  // "$&"/"lastMatch", "$+"/"lastParen", "$_"/"input", "$`"/"leftContext",
  // "$'"/"rightContext", "$*") of a match of s, captures being empty after
  // a failed match; also rewrites the flag properties, "source" and
  // "lastIndex" (0 without a match or for a global expression, else the
  // match's end). Without "js" it does nothing.
  void UpdateLegacyMatchProperties(std::u16string_view s, const TZEVRARegExpCaptures& captures);
  // Compatibility "js": a RegExp object is callable and runs the realm's
  // exec with the call's own this value.
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  bool HasCall() override { return IsJS(); }
  // The compiled expression (never nil once constructed).
  TZEVRARegExpRef Engine;
};

class TZEVRAObjectRegExpConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectRegExpConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  // new RegExp(pattern, flags): a RegExp object as pattern shares its engine
  // (flags are not looked at); otherwise ToString of both (undefined = ""),
  // the flags g, i, m at most once each, and the pattern compiled through
  // the instance's cache (SyntaxError "Invalid regular expression").
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
  // RegExp(…) constructs as well.
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  // instanceof RegExp: with compatibility "js" by class (any RegExp object,
  // RegExp.prototype included), else the ordinary prototype-chain test.
  bool HasInstance(const TZEVRAValue& value) override;
};

}  // namespace gd::script
