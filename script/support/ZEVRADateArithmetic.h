// Calendar arithmetic of the script engine's Date objects: the time-value
// helpers of ECMA-262 5.1 §15.9.1, conversions between time values and the
// day-count date-time, the clock and the local time-zone offset.
//
// - A time value counts milliseconds since 1970-01-01 00:00:00 UTC: integral,
//   within ±8.64e15, NaN for an invalid date. Every helper takes NaN to NaN.
// - A day-count date-time counts days since 1899-12-30 00:00, the fraction
//   being the time of day; 25569 is 1970-01-01.
// - Every result is a double; all arithmetic is exact for valid time values,
//   and no input (NaN, infinities, huge values) leads to undefined behaviour.
// - The local offset is that of each date's own moment (daylight-saving time
//   in summer dates, standard time in winter dates), from the zone rules of
//   the clock passed in (the system clock by default: TZ is honoured). Local
//   to UTC takes the offset in force before a transition when the local time
//   falls into a gap (spring forward) or an overlap (fall back).
#pragma once

#include "platform/WallClock.h"

namespace gd::script {

inline constexpr double kMsPerDay = 86400000.0;
inline constexpr double kMaxTimeValue = 8.64e15;
inline constexpr double kUnixEpochDateTime = 25569.0;  // 1970-01-01 as a day-count date-time

// ECMA-262 5.1 §15.9.1.2 to §15.9.1.14.
double DayFromTime(double t);
double TimeWithinDay(double t);
double DaysInYear(double y);  // the Gregorian rule on y saturated to 32 bits
double DayFromYear(double y);
double TimeFromYear(double y);
double YearFromTime(double t);
bool InLeapYear(double y);
double DayWithinYear(double t);
double MonthFromTime(double t);  // 0..11
double DateFromTime(double t);   // 1..31
double WeekDay(double t);        // 0 = Sunday
double HourFromTime(double t);
double MinFromTime(double t);
double SecFromTime(double t);
double MsFromTime(double t);
double FloatToInteger(double x);  // ToInteger: NaN gives 0, -0 stays -0
double MakeTime(double hour, double min, double sec, double ms);
double MakeDay(double year, double month, double date);
double MakeDate(double day, double time);
double TimeClip(double t);

// (d - 25569) * 86,400,000 rounded to the nearest integer, halves to even.
double DateTimeToTimeValue(double d);
double TimeValueToDateTime(double t);

using ClockRef = const gd::platform::WallClock&;

double NowTimeValue(ClockRef clock = gd::platform::SystemClock());
double NowUTCDateTime(ClockRef clock = gd::platform::SystemClock());
double NowLocalDateTime(ClockRef clock = gd::platform::SystemClock());

// Local offset (local minus UTC) in force at the UTC time value t; NaN or an
// infinite t gives the offset of the current moment.
double LocalTZAMilliseconds(double t, ClockRef clock = gd::platform::SystemClock());
// Offset in force for the local time value t: the offset that UTCFromLocalTime
// subtracts (before the transition in gaps and overlaps).
double LocalTZAMillisecondsForLocal(double localT, ClockRef clock = gd::platform::SystemClock());
// Offset of the current moment, in days and milliseconds.
double LocalTZADays(ClockRef clock = gd::platform::SystemClock());
double LocalTZAMilliseconds(ClockRef clock = gd::platform::SystemClock());

// ECMA-262 5.1 §15.9.1.9 LocalTime(t) and UTC(t); non-finite t gives NaN.
double LocalTimeFromUTC(double t, ClockRef clock = gd::platform::SystemClock());
double UTCFromLocalTime(double t, ClockRef clock = gd::platform::SystemClock());
// The same on day-count date-times.
double DateTimeLocalFromUTC(double d, ClockRef clock = gd::platform::SystemClock());
double DateTimeUTCFromLocal(double d, ClockRef clock = gd::platform::SystemClock());

}  // namespace gd::script
