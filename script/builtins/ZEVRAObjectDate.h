// Date objects (ECMA-262 5.1 §15.9): the object holding one time value, the
// Date constructor with now/parse/UTC, and Date.prototype with the text
// forms, getters and setters. Calendar arithmetic, local time (the offset
// of each date's own moment), the date-text parsers and the letter-code
// formatter are the support library's (ZEVRADateArithmetic, ZEVRADateText).
#pragma once

#include <string>
#include <string_view>

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectDate : public TZEVRAObject {
 public:
  TZEVRAObjectDate(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  // [[DefaultValue]] (ECMA-262 5.1 §8.12.8): hint Number as given, every
  // other hint (none included) as String.
  void DefaultValue(const TZEVRAValue& hint, TZEVRAValue& value) override;
  // The time value; NaN for an invalid date.
  double Value;
};

// Date(…) gives the current time as text; new Date(…) makes a date; the
// statics now, parse, UTC.
class TZEVRAObjectDateConstructor : public TZEVRAObjectFunction {
 public:
  TZEVRAObjectDateConstructor(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty = false);
  bool HasCall() override { return true; }
  bool HasConstruct() override { return true; }
  void Call(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& value) override;
  void Construct(TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& value) override;
};

// Date.prototype: an invalid date carrying the 46 methods.
class TZEVRAObjectDatePrototype : public TZEVRAObjectDate {
 public:
  TZEVRAObjectDatePrototype(TZEVRA* instance, TZEVRAObject* prototype);
};

// TimeClip (ECMA-262 5.1 §15.9.1.14) with -0 stored as +0.
double ClipTime(double t);

// The date reading of new Date(text) and Date.parse: the UTC form, ISO
// 8601, numeric local dates, then the engine locale's short date order with
// an optional time; NaN when none accepts the text.
double ParseDateText(std::u16string_view text);

// toString's text of a valid time value ("Tue Mar 05 2024 14:03:09 GMT+0100").
std::u16string DateToText(double t);

// The this check of the Date methods: the date object, or TypeError "Null
// this object" / notDate.
TZEVRAObjectDate* ThisDate(TZEVRAValue* thisArgument, std::u16string_view notDate);

// Registers the sixteen setters (ZEVRAObjectDateSetters.cpp) in table order:
// setTime … setUTCFullYear, then (registerYear) setYear alone.
void RegisterDateSetters(TZEVRAObject* prototype, bool setYearOnly);

}  // namespace gd::script
