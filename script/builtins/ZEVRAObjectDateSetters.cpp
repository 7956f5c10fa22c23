// The sixteen Date setters (ECMA-262 5.1 §15.9.5.27 to §15.9.5.41, §B.2.5):
// the old value is read first, the arguments are converted left to right
// and only when present, fields not given come from the old value, and the
// new value goes through TimeClip (local setters through UTC(t) first).
#include <cmath>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectDate.h"
#include "script/support/ZEVRADateArithmetic.h"

namespace gd::script {

namespace {

constexpr std::u16string_view kSettersNotDate = u"Not a date object";

void SetTime(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
             TZEVRAValue& result) {
  TZEVRAObjectDate* d = ThisDate(thisArgument, kSettersNotDate);
  // The old time plays no part, so this also revives an invalid date. If the conversion raises,
  // Value is left unchanged, since the assignment comes last.
  d->Value = count < 1 ? std::nan("") : ClipTime(e.ToNum(*arguments[0]));
  ValueSetNumber(result, d->Value);
}

// Field kinds in argument order: 0 year, 1 month, 2 date, 3 hour, 4
// minute, 5 second, 6 millisecond.
template <int First, int Last, bool Local>
void Setter(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  TZEVRAObjectDate* d = ThisDate(thisArgument, kSettersNotDate);
  // Read before any argument is converted: a conversion can run script that changes this same
  // date, and the fields not given must still come from the old time.
  const double t = Local ? LocalTimeFromUTC(d->Value) : d->Value;
  if (count < 1) {
    d->Value = std::nan("");
    ValueSetNumber(result, d->Value);
    return;
  }
  double f[7] = {YearFromTime(t), MonthFromTime(t), DateFromTime(t), HourFromTime(t),
                 MinFromTime(t),  SecFromTime(t),   MsFromTime(t)};
  // An invalid date stays invalid here whatever is passed, since the part of t that is kept is NaN
  // as well; the arguments are still converted.
  if (std::isnan(t))
    for (double& v : f) v = std::nan("");
  // Argument k - First fills field k: setMinutes(30, 15) sets f[4] and f[5] and leaves f[6] as it
  // was. Arguments beyond Last are ignored.
  for (int k = First; k <= Last && k - First < count; ++k) f[k] = e.ToNum(*arguments[k - First]);
  double u;
  // Date setters keep the time within the day, time setters keep the day. Surplus rolls over:
  // setMonth(1) on 31 January 2024 asks for 31 February and gives 2 March.
  if (First <= 2)
    u = MakeDate(MakeDay(f[0], f[1], f[2]), TimeWithinDay(t));
  else
    u = MakeDate(DayFromTime(t), MakeTime(f[3], f[4], f[5], f[6]));
  d->Value = ClipTime(Local ? UTCFromLocalTime(u) : u);
  ValueSetNumber(result, d->Value);
}

// setFullYear and setUTCFullYear start from +0 for an invalid date (ECMA-262
// 5.1 §15.9.5.40 step 1).
template <bool Local>
void SetFullYear(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result) {
  TZEVRAObjectDate* d = ThisDate(thisArgument, kSettersNotDate);
  double t = Local ? LocalTimeFromUTC(d->Value) : d->Value;
  // Zero replaces the local value, so setFullYear(2024) on an invalid date gives local midnight of
  // 1 January 2024.
  if (std::isnan(t)) t = 0;
  if (count < 1) {
    d->Value = std::nan("");
    ValueSetNumber(result, d->Value);
    return;
  }
  // The leading 0 is never used: count is at least 1 here, so the loop always replaces it.
  double f[3] = {0, MonthFromTime(t), DateFromTime(t)};
  for (int k = 0; k < 3 && k < count; ++k) f[k] = e.ToNum(*arguments[k]);
  const double u = MakeDate(MakeDay(f[0], f[1], f[2]), TimeWithinDay(t));
  d->Value = ClipTime(Local ? UTCFromLocalTime(u) : u);
  ValueSetNumber(result, d->Value);
}

// setYear (ECMA-262 5.1 §B.2.5): 0 to 99 are 1900 to 1999; an invalid date
// starts from +0.
void SetYear(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
             TZEVRAValue& result) {
  TZEVRAObjectDate* d = ThisDate(thisArgument, kSettersNotDate);
  double t = LocalTimeFromUTC(d->Value);
  if (std::isnan(t)) t = 0;
  // A missing argument becomes NaN and shares the invalid-date path below.
  const double y = count < 1 ? std::nan("") : e.ToNum(*arguments[0]);
  if (std::isnan(y)) {
    d->Value = std::nan("");
    ValueSetNumber(result, d->Value);
    return;
  }
  double year = FloatToInteger(y);
  // Not the inverse of getYear: that gives 124 for 2024, but setYear(124) means the year 124.
  if (year >= 0 && year <= 99) year += 1900;
  // Month and day are kept, so 29 February 2024 moved to 2023 becomes 1 March.
  const double u = MakeDate(MakeDay(year, MonthFromTime(t), DateFromTime(t)), TimeWithinDay(t));
  d->Value = ClipTime(UTCFromLocalTime(u));
  ValueSetNumber(result, d->Value);
}

}  // namespace

// Split in two so that the prototype can register getYear between the main table and setYear. For
// the Setter entries the closing number equals Last - First + 1, the count of arguments read;
// change them together.
void RegisterDateSetters(TZEVRAObject* prototype, bool setYearOnly) {
  if (setYearOnly) {
    RegisterBuiltin(prototype, u"setYear", SetYear, 1);
    return;
  }
  RegisterBuiltin(prototype, u"setTime", SetTime, 1);
  RegisterBuiltin(prototype, u"setMilliseconds", Setter<6, 6, true>, 1);
  RegisterBuiltin(prototype, u"setUTCMilliseconds", Setter<6, 6, false>, 1);
  RegisterBuiltin(prototype, u"setSeconds", Setter<5, 6, true>, 2);
  RegisterBuiltin(prototype, u"setUTCSeconds", Setter<5, 6, false>, 2);
  RegisterBuiltin(prototype, u"setMinutes", Setter<4, 6, true>, 3);
  RegisterBuiltin(prototype, u"setUTCMinutes", Setter<4, 6, false>, 3);
  RegisterBuiltin(prototype, u"setHours", Setter<3, 6, true>, 4);
  RegisterBuiltin(prototype, u"setUTCHours", Setter<3, 6, false>, 4);
  RegisterBuiltin(prototype, u"setDate", Setter<2, 2, true>, 1);
  RegisterBuiltin(prototype, u"setUTCDate", Setter<2, 2, false>, 1);
  RegisterBuiltin(prototype, u"setMonth", Setter<1, 2, true>, 2);
  RegisterBuiltin(prototype, u"setUTCMonth", Setter<1, 2, false>, 2);
  RegisterBuiltin(prototype, u"setFullYear", SetFullYear<true>, 3);
  RegisterBuiltin(prototype, u"setUTCFullYear", SetFullYear<false>, 3);
}

}  // namespace gd::script
