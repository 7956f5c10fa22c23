// The String constructor and String.prototype (ECMA-262 5.1 §15.5). The
// wrapper object itself (TZEVRAObjectString, index properties answered from
// its value) belongs to the object model, because ToObject makes it.
#pragma once

#include <string>

#include "script/core/ZEVRAObject.h"
#include "script/core/ZEVRAObjectRegExp.h"

namespace gd::script {

// String(value) converts (no argument: ""); new String(value) wraps; the
// static fromCharCode.
class TZEVRAObjectStringConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectStringConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

// String.prototype: a String object with the empty value and the twenty
// string methods (the HTML stubs only with "js").
class TZEVRAObjectStringPrototype : public TZEVRAObjectString {
 public:
  TZEVRAObjectStringPrototype(TZEVRA* instance, TZEVRAObject* prototype);
};

// The units trim removes from both ends (white space and line terminators).
bool IsTrimmedUnit(char16_t c);

// CheckObjectCoercible and ToString of a string method's this value: a
// string primitive is answered in place (no copy), anything else converted
// into holder.
std::u16string_view CoercedThisString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAString& holder);
// ToString of a value, in place for a string.
std::u16string_view StringOf(TZEVRA& e, const TZEVRAValue& v, TZEVRAString& holder);

// The regular-expression methods (ZEVRAObjectStringPrototypeRegExp.cpp).
void StringMatch(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result);
void StringReplace(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                   TZEVRAValue& result);
void StringSearch(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                  TZEVRAValue& result);
void StringSplit(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result);

}  // namespace gd::script
