// The script engine's two format-settings records: a fixed English one (the
// invariant locale of the Date conversions that ECMAScript defines without a
// locale) and the engine locale, read once from the user's locale (the
// toLocale conversions, Number.prototype.toLocaleString).
//
// The engine locale is taken from newlocale(LC_ALL_MASK, "", 0) and
// nl_langinfo_l: decimal and thousands separators, currency symbol and
// decimals, AM/PM strings, month and day names, and the strftime date and
// time formats (D_FMT, T_FMT)
// translated into the formatter's letter codes (see ZEVRADateText.h). A
// locale that cannot be opened leaves the fixed record's values.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace gd::script {

struct FormatSettings {
  std::uint8_t currencyFormat = 1;
  std::uint8_t negativeCurrencyFormat = 5;
  char16_t thousandSeparator = u',';
  char16_t decimalSeparator = u'.';
  std::uint8_t currencyDecimals = 2;
  char16_t dateSeparator = u'-';
  char16_t timeSeparator = u':';
  char16_t listSeparator = u',';
  std::u16string currencyString = u"$";
  std::u16string shortDateFormat = u"d/m/y";
  std::u16string longDateFormat = u"dd\" \"mmmm\" \"yyyy";
  std::u16string timeAMString = u"AM";
  std::u16string timePMString = u"PM";
  std::u16string shortTimeFormat = u"hh:nn";
  std::u16string longTimeFormat = u"hh:nn:ss";
  std::array<std::u16string, 12> shortMonthNames{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                 u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
  std::array<std::u16string, 12> longMonthNames{u"January", u"February", u"March",     u"April",
                                                u"May",     u"June",     u"July",      u"August",
                                                u"September", u"October", u"November", u"December"};
  std::array<std::u16string, 7> shortDayNames{u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"};
  std::array<std::u16string, 7> longDayNames{u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                             u"Thursday", u"Friday", u"Saturday"};
  std::uint16_t twoDigitYearCenturyWindow = 50;
};

// The fixed English record.
const FormatSettings& ZEVRADefaultFormatSettings();

// The engine locale: the user's locale as read at the first call; it does
// not change afterwards.
const FormatSettings& ZEVRALocaleFormatSettings();

// The record for a named locale ("" is the user's, from the environment):
// the fixed record with the locale's values. Unknown names give the fixed
// record.
FormatSettings LoadLocaleFormatSettings(const char* localeName);

// A strftime format (D_FMT, T_FMT) in the formatter's letter codes: %d dd,
// %e d, %m mm, %y yy, %Y yyyy, %b/%h mmm, %B mmmm, %a ddd, %A dddd, %H hh,
// %I hh with the 12-hour clock, %M nn, %S ss, %p AMPM; %D, %F, %R, %T and
// %r (through T_FMT_AMPM) expanded; other text quoted. withSeconds false
// drops %S and the text before it (the short time format).
std::u16string TranslateStrftimeFormat(const std::string& format, const std::string& format12Hour,
                                       bool withSeconds = true);

}  // namespace gd::script
