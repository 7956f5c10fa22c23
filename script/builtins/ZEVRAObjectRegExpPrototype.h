// RegExp.prototype (ECMA-262 5.1 §15.10.6): a RegExp object of the empty
// pattern carrying toString, test and exec.
#pragma once

#include <string>

#include "script/core/ZEVRAObjectRegExp.h"

namespace gd::script {

class TZEVRAObjectRegExpPrototype : public TZEVRAObjectRegExp {
 public:
  TZEVRAObjectRegExpPrototype(TZEVRA* instance, TZEVRAObject* prototype);
  // The native "exec" as registered: match and replace run the expression
  // directly while a RegExp's "exec" is still this function.
  TZEVRAObject* ExecFunction = nullptr;
};

// The RegExp object of a value, nil when it is none.
TZEVRAObjectRegExp* AsRegExp(const TZEVRAValue& v);

// The matching part of exec: reads and updates "lastIndex" as exec does and
// fills captures; false when there is no match. The legacy match properties
// (compatibility "js") are written after a failed match and, when
// legacyOnMatch, after a successful one: a loop in which no script code can
// look at them between two matches passes false, so a global match over a
// long text does not copy the text once per match.
bool RegExpExecMatch(TZEVRA& e, TZEVRAObjectRegExp* r, std::u16string_view s, TZEVRARegExpCaptures& captures,
                     bool legacyOnMatch = true);

// True when exec is the realm's own RegExp.prototype.exec.
bool IsBuiltinExec(TZEVRA& e, const TZEVRAValue& exec);

// RegExp.prototype.exec on r and s (ECMA-262 5.1 §15.10.6.2): the match
// array or null.
void RegExpExec(TZEVRA& e, TZEVRAObjectRegExp* r, std::u16string_view s, TZEVRAValue& result);

}  // namespace gd::script
