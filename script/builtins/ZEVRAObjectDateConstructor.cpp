/*
 * Turns text, calendar fields, a single value or the clock into the time value of a new date
 * object, and answers the constructor's static functions. Construct picks the route by argument
 * count: one text goes to ParseDateText, which tries four readers in turn, while two or more
 * arguments go to FieldsTime, shared with UTC but followed here by the shift from local time. NaN
 * stands for an invalid date throughout, and Construct stores only values that went through
 * ClipTime.
 */
#include <cmath>
#include <cstdint>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectDate.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRADateArithmetic.h"
#include "script/support/ZEVRADateText.h"
#include "script/support/ZEVRALocale.h"

namespace gd::script {

// Value starts as NaN, so a date is invalid until a time is assigned; Date.prototype stays invalid
// because its constructor never assigns one.
TZEVRAObjectDate::TZEVRAObjectDate(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObject(instance, prototype, hasPrototypeProperty), Value(std::nan("")) {
  SetClassName(kZEVRATextDate);
  SetObjectName(kZEVRATextEmpty);
}

void TZEVRAObjectDate::DefaultValue(const TZEVRAValue& hint, TZEVRAValue& value) {
  // The Number hint may come as a number value or as this engine's Number constructor itself; both
  // are passed on unchanged.
  const bool number = hint.ValueType == vkNumber ||
                      (hint.ValueType == vkObject && hint.Obj && hint.Obj == Instance->NumberConstructor);
  TZEVRAObject::DefaultValue(number ? hint : Instance->StringHint, value);
}

namespace {

// The engine locale's short date: day, month and year in the order of its
// format, separated by its date separator (or "/", "-", "."), then an
// optional time h:n[:s] with the time separator and an optional AM/PM.
double ParseLocaleDateText(std::u16string_view text) {
  const FormatSettings& settings = ZEVRALocaleFormatSettings();
  int order[3] = {0, 1, 2};  // field kinds in text order: 0 day, 1 month, 2 year
  {
    // The first d, m and y of the format fix the order: "m/d/yyyy" gives {1, 0, 2}. Repeated
    // letters are skipped through seen, and c | 0x20 folds ASCII capitals to small letters.
    int n = 0;
    bool seen[3] = {};
    for (char16_t c : settings.shortDateFormat) {
      const char16_t l = char16_t(c | 0x20);
      const int kind = l == u'd' ? 0 : l == u'm' ? 1 : l == u'y' ? 2 : -1;
      if (kind >= 0 && !seen[kind] && n < 3) {
        seen[kind] = true;
        order[n++] = kind;
      }
    }
    if (n != 3) return std::nan("");
  }
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < text.size() && text[i] == u' ') ++i;
  };
  // Stops after nine digits, so a tenth stays in the text and makes the next step fail; false
  // means that no digit was found.
  const auto number = [&](double& v) {
    const std::size_t start = i;
    v = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9' && i - start < 9) v = v * 10 + (text[i++] - u'0');
    return i > start;
  };
  // Each separator is tested on its own, so a text may mix them, as in "5.3/2024".
  const auto dateSeparator = [&] {
    if (i < text.size() && (text[i] == settings.dateSeparator || text[i] == u'/' || text[i] == u'-' ||
                            text[i] == u'.')) {
      ++i;
      return true;
    }
    return false;
  };
  skipBlanks();
  double fields[3] = {};
  for (int k = 0; k < 3; ++k) {
    double v;
    if (!number(v)) return std::nan("");
    // Stored by kind, not by position: with order {1, 0, 2}, "3/5/2024" puts 3 in the month and 5
    // in the day.
    fields[order[k]] = v;
    if (k < 2 && !dateSeparator()) return std::nan("");
  }
  double hour = 0, minute = 0, second = 0;
  skipBlanks();
  if (i < text.size()) {
    // Anything after the date must be at least hours and minutes; "3/5/2024 14" is refused for
    // want of a separator.
    if (!number(hour) || i >= text.size() || (text[i] != settings.timeSeparator && text[i] != u':'))
      return std::nan("");
    ++i;
    if (!number(minute)) return std::nan("");
    if (i < text.size() && (text[i] == settings.timeSeparator || text[i] == u':')) {
      ++i;
      if (!number(second)) return std::nan("");
    }
    skipBlanks();
    if (i < text.size()) {
      std::u16string rest(text.substr(i));
      for (char16_t& c : rest) c = char16_t(c >= u'a' && c <= u'z' ? c - 32 : c);
      if (rest == u"AM" || rest == u"PM") {
        if (hour < 1 || hour > 12) return std::nan("");
        // fmod turns 12 into 0 first, so 12 AM is 0, 12 PM is 12 and 3 PM is 15.
        hour = std::fmod(hour, 12) + (rest == u"PM" ? 12 : 0);
      } else {
        return std::nan("");
      }
    }
    if (hour > 23 || minute > 59 || second > 59) return std::nan("");
  }
  double year = fields[2];
  if (year < 100) {
    // The two-digit year window of the locale record.
    const double now = YearFromTime(NowTimeValue());
    // The result falls in the hundred years from window on. With now 2024 and a setting of 50,
    // window is 1974: 80 becomes 1980, while 30 becomes 1930, lies below it and moves to 2030.
    const double window = now - settings.twoDigitYearCenturyWindow;
    year += std::floor(window / 100) * 100;
    if (year < window) year += 100;
  }
  const double month = fields[1], day = fields[0];
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nan("");
  const double local = MakeDate(MakeDay(year, month - 1, day), MakeTime(hour, minute, second, 0));
  // MakeDay rolls surplus days into the next month, so 31 April comes back as day 1 and is refused
  // here.
  if (DateFromTime(local) != day) return std::nan("");
  return ClipTime(UTCFromLocalTime(local));
}

double NowValue() { return ClipTime(NowTimeValue()); }

// The seven calendar fields of new Date(y, m, …) and Date.UTC, converted
// left to right, each only when present.
double FieldsTime(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count) {
  double f[7] = {0, 0, 1, 0, 0, 0, 0};
  // Conversion can run script, so its order shows; arguments past the seventh are not converted.
  for (std::int32_t i = 0; i < std::min<std::int32_t>(count, 7); ++i) f[i] = e.ToNum(*arguments[i]);
  double year = f[0];
  // Years 0 to 99 are 1900 to 1999 (ECMA-262 5.1 §15.9.3.1 step 8).
  if (!std::isnan(year)) {
    const double y = FloatToInteger(year);
    if (y >= 0 && y <= 99) year = 1900 + y;
  }
  return MakeDate(MakeDay(year, f[1], f[2]), MakeTime(f[3], f[4], f[5], f[6]));
}

void Now(TZEVRA&, TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetNumber(result, NowTimeValue());
}

void Parse(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  ValueSetNumber(result, ParseDateText(e.ToStr(Arg(arguments, count, 0))));
}

void UTC(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  // Runs before the count test, so that a lone argument is still converted although the result is
  // NaN.
  const double t = FieldsTime(e, arguments, count);
  ValueSetNumber(result, count < 2 ? std::nan("") : ClipTime(t));
}

}  // namespace

double ClipTime(double t) {
  const double c = TimeClip(t);
  // -0 also compares equal to 0 and becomes +0.0; NaN fails the test and passes through.
  return c == 0 ? 0.0 : c;
}

double ParseDateText(std::u16string_view text) {
  double t = ParseUTCDateString(text);
  if (std::isnan(t)) t = ParseISODateString(text);
  if (std::isnan(t)) t = ParseLocalDateString(text);
  if (std::isnan(t)) t = ParseLocaleDateText(text);
  return ClipTime(t);
}

TZEVRAObjectDateConstructor::TZEVRAObjectDateConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                         bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextDate);
  // ECMA-262 5.1 §15.9.4: length 7.
  OverwriteData(u"length", TZEVRAValue::Number(7), 0);
  RegisterBuiltin(this, u"now", Now, 0);
  RegisterBuiltin(this, u"parse", Parse, 1);
  RegisterBuiltin(this, u"UTC", UTC, 7);
}

void TZEVRAObjectDateConstructor::Call(TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& value) {
  const double t = NowValue();
  if (std::isnan(t))
    ValueSetString(value, (Instance->Compatibility & kZEVRACompatJS) ? u"Invalid Date" : u"NaN");
  else
    ValueSetString(value, DateToText(t));
}

void TZEVRAObjectDateConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                            TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  auto* d = new TZEVRAObjectDate(&e, e.DatePrototype, false);
  e.GarbageCollector->Add(d);
  // The conversions below can run script and with it a collection, while only this local refers to
  // the new object.
  TZEVRAProtect protect(d);
  if (count == 0) {
    d->Value = NowValue();
  } else if (count == 1) {
    TZEVRAValue v;
    // Hint Number: a date argument gives its exact time value.
    e.ToPrimitive(*arguments[0], e.NumberHint, v);
    // The type after conversion decides: "0" is parsed as date text, the number 0 is the time
    // value itself.
    d->Value = v.ValueType == vkString ? ParseDateText(v.Str) : ClipTime(e.ToNum(v));
  } else {
    d->Value = ClipTime(UTCFromLocalTime(FieldsTime(e, arguments, count)));
  }
  ValueSetObject(value, d);
}

}  // namespace gd::script
