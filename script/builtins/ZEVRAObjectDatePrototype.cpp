// Date.prototype's text forms and getters (ECMA-262 5.1 §15.9.5.2 to
// §15.9.5.26, §15.9.5.43, §15.9.5.44, §B.2.4). Local fields and the zone
// text use the offset in force at each date's own moment.
#include <cmath>
#include <cstdio>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectDate.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRADateArithmetic.h"
#include "script/support/ZEVRADateText.h"
#include "script/support/ZEVRALocale.h"

namespace gd::script {

// The cast also accepts Date.prototype, which derives from the date class, so getTime on it gives
// NaN instead of an error. Callers use the result unchecked, which relies on RaiseTypeError not
// returning.
TZEVRAObjectDate* ThisDate(TZEVRAValue* thisArgument, std::u16string_view notDate) {
  if (!thisArgument || thisArgument->ValueType != vkObject || !thisArgument->Obj) RaiseTypeError(u"Null this object");
  auto* d = dynamic_cast<TZEVRAObjectDate*>(thisArgument->Obj);
  if (!d) RaiseTypeError(notDate);
  return d;
}

namespace {

// Two wordings that scripts can see: the text methods and toISOString report this one, valueOf and
// the getters the next.
constexpr std::u16string_view kNotDateText = u"Not date object";
constexpr std::u16string_view kNotDate = u"Not a date object";

std::u16string Ascii(const char* s) { return std::u16string(s, s + std::char_traits<char>::length(s)); }

// A year with at least four digits, signed when negative (-0005, 10000).
std::u16string YearText(double year) {
  char buffer[32];
  // The sign is written apart from the digits because the width in %04.0f would count it: -5 would
  // give "-005" instead of "-0005".
  if (year < 0)
    std::snprintf(buffer, sizeof buffer, "-%04.0f", -year);
  else
    std::snprintf(buffer, sizeof buffer, "%04.0f", year);
  return Ascii(buffer);
}

std::u16string Two(double v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%02d", int(v));
  return Ascii(buffer);
}

// Day and month names come from these settings, so only the toLocale forms follow the engine
// locale.
const FormatSettings& Fixed() { return ZEVRADefaultFormatSettings(); }

// t must not be NaN, since the result of WeekDay is cast to an index; callers filter invalid dates
// out first.
std::u16string DayName(double t) { return Fixed().shortDayNames[std::size_t(WeekDay(t))]; }
std::u16string MonthName(double t) { return Fixed().shortMonthNames[std::size_t(MonthFromTime(t))]; }

std::u16string TimeText(double t) {
  return Two(HourFromTime(t)) + u":" + Two(MinFromTime(t)) + u":" + Two(SecFromTime(t));
}

std::u16string DateText(double local) {
  return DayName(local) + u" " + MonthName(local) + u" " + Two(DateFromTime(local)) + u" " +
         YearText(YearFromTime(local));
}

// "+hhmm"/"-hhmm" of the offset at t.
std::u16string ZoneText(double t) { return FormatTimeZoneOffset(LocalTZAMilliseconds(t) / kMsPerDay); }

// True means that the answer is already in result and the caller must stop. Testing for NaN alone
// is enough because ClipTime lets no infinity through.
bool InvalidText(TZEVRA& e, double t, TZEVRAValue& result) {
  if (!std::isnan(t)) return false;
  ValueSetString(result, (e.Compatibility & kZEVRACompatJS) ? u"Invalid Date" : u"NaN");
  return true;
}

using TTextForm = std::u16string (*)(double t);

std::u16string FullText(double t) { return DateToText(t); }
std::u16string DateOnlyText(double t) { return DateText(LocalTimeFromUTC(t)); }
std::u16string TimeOnlyText(double t) { return TimeText(LocalTimeFromUTC(t)); }
// Takes t without the local shift and puts the day before the month: the moment shown as "Tue Mar
// 05 2024 14:03:09 GMT+0100" by toString reads "Tue, 05 Mar 2024 13:03:09 GMT" here.
std::u16string UTCText(double t) {
  return DayName(t) + u", " + Two(DateFromTime(t)) + u" " + MonthName(t) + u" " + YearText(YearFromTime(t)) + u" " +
         TimeText(t) + u" GMT";
}
std::u16string LocaleText(double t) {
  return FormatTimeValue(u"dddddd tt", LocalTimeFromUTC(t), ZEVRALocaleFormatSettings());
}
std::u16string LocaleDateText(double t) {
  return FormatTimeValue(u"dddddd", LocalTimeFromUTC(t), ZEVRALocaleFormatSettings());
}
std::u16string LocaleTimeText(double t) {
  return FormatTimeValue(u"tt", LocalTimeFromUTC(t), ZEVRALocaleFormatSettings());
}

// Makes one native function per text form; the this check and the invalid-date answer come first,
// so Form never sees NaN.
template <TTextForm Form>
void TextMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  const double t = ThisDate(thisArgument, kNotDateText)->Value;
  if (InvalidText(e, t, result)) return;
  ValueSetString(result, Form(t));
}

// ECMA-262 5.1 §15.9.1.15 with the extended years of §15.9.1.15.1.
void ToISOString(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  const double t = ThisDate(thisArgument, kNotDateText)->Value;
  // An invalid date raises here, unlike in the other text methods, which answer with a fixed word.
  if (!std::isfinite(t)) RaiseRangeError(u"Invalid date");
  const double year = YearFromTime(t);
  std::u16string text;
  if (year >= 0 && year <= 9999) {
    text = YearText(year);
  } else {
    char buffer[16];
    // Outside 0 to 9999 the year takes a sign and six digits: 12345 gives "+012345" and -5 gives
    // "-000005".
    std::snprintf(buffer, sizeof buffer, "%c%06.0f", year < 0 ? '-' : '+', std::fabs(year));
    text = Ascii(buffer);
  }
  char ms[8];
  std::snprintf(ms, sizeof ms, "%03d", int(MsFromTime(t)));
  // MonthFromTime counts from 0, hence the + 1. The fields are those of t itself, in UTC, as the
  // closing Z says.
  text += u"-" + Two(MonthFromTime(t) + 1) + u"-" + Two(DateFromTime(t)) + u"T" + TimeText(t) + u"." + Ascii(ms) +
          u"Z";
  ValueSetString(result, text);
}

void ValueOf(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetNumber(result, ThisDate(thisArgument, kNotDate)->Value);
}

using TField = double (*)(double t);

// Local shifts t before the field is taken: at 23:30 UTC on 31 December with an offset of +0100,
// getDate gives 1 and getUTCDate 31. NaN is returned before Field runs.
template <TField Field, bool Local>
void Getter(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  const double t = ThisDate(thisArgument, kNotDate)->Value;
  if (std::isnan(t)) {
    ValueSetNumber(result, t);
    return;
  }
  ValueSetNumber(result, Field(Local ? LocalTimeFromUTC(t) : t));
}

double Month(double t) { return MonthFromTime(t); }
double Year(double t) { return YearFromTime(t); }
// Counts from 1900 without wrapping: 2024 gives 124 and 1899 gives -1.
double ShortYear(double t) { return YearFromTime(t) - 1900; }

void GetTimezoneOffset(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  const double t = ThisDate(thisArgument, kNotDate)->Value;
  // Positive west of Greenwich: at +0100 local time is 3600000 ms ahead of t, so the result is
  // -60.
  ValueSetNumber(result, std::isnan(t) ? t : (t - LocalTimeFromUTC(t)) / 60000.0);
}

// toJSON (ECMA-262 5.1 §15.9.5.44): generic, through "toISOString".
void ToJSON(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  TZEVRAValue o;
  e.ToObjectValue(*thisArgument, o);
  // The conversion, the property read and the call below can all run script, so a wrapper made
  // just above has to be held.
  TZEVRAProtect protect(o.Obj);
  TZEVRAValue tv;
  e.ToPrimitive(o, e.NumberHint, tv);
  // Decided before toISOString is looked up, so an invalid date gives null rather than that
  // method's RangeError.
  if (tv.ValueType == vkNumber && !std::isfinite(tv.Num)) {
    result = NullValue;
    return;
  }
  TZEVRAValue f;
  o.Obj->Get(u"toISOString", f);
  if (!IsCallable(f)) RaiseTypeError(u"no \"toISOString\" callable object");
  // A getter may have returned a function that nothing else refers to.
  TZEVRAProtect protectF(f.Obj);
  TZEVRAValue r;
  e.ObjectCall(f.Obj, &o, nullptr, 0, r);
  result = r;
}

}  // namespace

// The date and time texts take the shifted value, but ZoneText takes t itself, because the offset
// is looked up by the UTC moment. ZoneText passes that offset on as a fraction of a day, so one
// hour is 1/24.
std::u16string DateToText(double t) {
  return DateText(LocalTimeFromUTC(t)) + u" " + TimeText(LocalTimeFromUTC(t)) + u" GMT" + ZoneText(t);
}

TZEVRAObjectDatePrototype::TZEVRAObjectDatePrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectDate(instance, prototype, false) {
  SetClassName(kZEVRATextDate);
  SetObjectName(kZEVRATextDate);
  // Attributes 0 make the name neither writable nor configurable; it exists only in this
  // compatibility mode.
  if (instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(u"Date"), 0);
  RegisterBuiltin(this, u"toString", TextMethod<FullText>, 0);
  RegisterBuiltin(this, u"toDateString", TextMethod<DateOnlyText>, 0);
  RegisterBuiltin(this, u"toTimeString", TextMethod<TimeOnlyText>, 0);
  RegisterBuiltin(this, u"toLocaleString", TextMethod<LocaleText>, 0);
  RegisterBuiltin(this, u"toLocaleDateString", TextMethod<LocaleDateText>, 0);
  RegisterBuiltin(this, u"toLocaleTimeString", TextMethod<LocaleTimeText>, 0);
  // The function object is kept so that toGMTString can be bound to the very same one below.
  TZEVRAObject* toUTCString = RegisterBuiltin(this, u"toUTCString", TextMethod<UTCText>, 0);
  RegisterBuiltin(this, u"valueOf", ValueOf, 0);
  RegisterBuiltin(this, u"getTime", ValueOf, 0);
  RegisterBuiltin(this, u"getFullYear", Getter<Year, true>, 0);
  RegisterBuiltin(this, u"getUTCFullYear", Getter<Year, false>, 0);
  RegisterBuiltin(this, u"getMonth", Getter<Month, true>, 0);
  RegisterBuiltin(this, u"getUTCMonth", Getter<Month, false>, 0);
  RegisterBuiltin(this, u"getDate", Getter<DateFromTime, true>, 0);
  RegisterBuiltin(this, u"getUTCDate", Getter<DateFromTime, false>, 0);
  RegisterBuiltin(this, u"getDay", Getter<WeekDay, true>, 0);
  RegisterBuiltin(this, u"getUTCDay", Getter<WeekDay, false>, 0);
  RegisterBuiltin(this, u"getHours", Getter<HourFromTime, true>, 0);
  RegisterBuiltin(this, u"getUTCHours", Getter<HourFromTime, false>, 0);
  RegisterBuiltin(this, u"getMinutes", Getter<MinFromTime, true>, 0);
  RegisterBuiltin(this, u"getUTCMinutes", Getter<MinFromTime, false>, 0);
  RegisterBuiltin(this, u"getSeconds", Getter<SecFromTime, true>, 0);
  RegisterBuiltin(this, u"getUTCSeconds", Getter<SecFromTime, false>, 0);
  RegisterBuiltin(this, u"getMilliseconds", Getter<MsFromTime, true>, 0);
  RegisterBuiltin(this, u"getUTCMilliseconds", Getter<MsFromTime, false>, 0);
  RegisterBuiltin(this, u"getTimezoneOffset", GetTimezoneOffset, 0);
  RegisterDateSetters(this, false);
  // toGMTString is the same function object as toUTCString (ECMA-262 5.1 §B.2.6).
  TZEVRAValue utc;
  ValueSetObject(utc, toUTCString);
  OverwriteData(u"toGMTString", utc, kZEVRAWritable | kZEVRAConfigurable);
  RegisterBuiltin(this, u"toISOString", ToISOString, 0);
  RegisterBuiltin(this, u"toJSON", ToJSON, 1);
  RegisterBuiltin(this, u"getYear", Getter<ShortYear, true>, 0);
  // The second call adds setYear alone, which puts it after getYear in the registration order.
  RegisterDateSetters(this, true);
}

}  // namespace gd::script
