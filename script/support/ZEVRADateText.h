// The text side of the script engine's dates: three parsers from UTF-16 text
// to time values, the letter-code formatter of the Date string conversions
// and the writer of a time-zone offset.
//
// - The parsers never raise: text they do not accept gives NaN, and every
//   result goes through TimeClip. Digit runs of any length are read without
//   overflow (a huge field is simply out of range).
// - ParseISODateString reads ECMA-262 5.1 §15.9.1.15 texts (date-only forms
//   YYYY, YYYY-MM, YYYY-MM-DD and six-digit signed years included, a date-only
//   or zone-less text is UTC), the basic form (20200115T102030) and a blank in
//   place of the "T".
// - ParseUTCDateString reads the toString/toUTCString form
//   ("Wed, 15 Jan 2020 10:20:30 GMT+0100"); without "GMT"/"UTC" it is local.
// - ParseLocalDateString reads numeric dates ("1/15/2020 10:20 pm") as local
//   time.
// - Local time becomes UTC with the offset of that date (ZEVRADateArithmetic.h).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "script/support/ZEVRADateArithmetic.h"
#include "script/support/ZEVRALocale.h"

namespace gd::script {

double ParseISODateString(std::u16string_view s);
double ParseUTCDateString(std::u16string_view s, ClockRef clock = gd::platform::SystemClock());
double ParseLocalDateString(std::u16string_view s, ClockRef clock = gd::platform::SystemClock());

// A format holding an 'A' (either case) outside quotes that starts none of
// "A/P", "AMPM", "AM/PM".
class DateFormatError : public std::runtime_error {
 public:
  DateFormatError() : std::runtime_error("Illegal character in format string") {}
};

// Formats the day-count date-time d (days since 1899-12-30, the fraction the
// time of day, rounded to the millisecond) with letter codes, matched without
// regard to case:
//   d dd ddd dddd ddddd dddddd  day, two-digit day, short/long day name,
//                               short/long date format
//   m mm mmm mmmm               month, two-digit month, short/long month
//                               name; minutes after an h code or inside a
//                               time format
//   yy yyyy                     year modulo 100 in two digits; year in at
//                               least four digits
//   h hh n nn s ss z zzz        hour, minute, second, millisecond
//   t tt c                      short/long time format; short date format
//                               and, unless at midnight, the long time format
//   am/pm a/p ampm              12-hour clock and its marker
//   / :                         the date and time separators of settings
//   "..." '...'                 text copied without the quotes
// An empty format means "c". Every valid time value is decoded (years
// -271821 to 275760, a year before 1 written with a minus sign); a d that is
// no valid time value gives the empty text. Raises DateFormatError.
std::u16string FormatDateTimeValue(std::u16string_view format, double d, const FormatSettings& settings);
// The same on a time value. A day-count date-time cannot hold every
// millisecond beyond 2^26 days (some 180,000 years) from 1899-12-30, where its
// unit in the last place passes 1 ms; the Date conversions therefore format
// time values with this entry.
std::u16string FormatTimeValue(std::u16string_view format, double t, const FormatSettings& settings);

// "+hhmm"/"-hhmm" of an offset in days; a minute count one off a whole hour
// east of Greenwich is snapped to the hour.
std::u16string FormatTimeZoneOffset(double offsetDays);

}  // namespace gd::script
