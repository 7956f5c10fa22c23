/*
 * Splits a time value into calendar fields and builds one from them, and converts between UTC and
 * local time. The day count is the hub: YearFromTime finds the year, DayWithinYear subtracts that
 * year's first day, and month and date follow from the remainder, while MakeTime, MakeDay,
 * MakeDate and TimeClip go the opposite way. Invalid input travels as NaN, so callers can chain
 * these calls and test only the end result. Nothing is cached: zone offsets come from the clock
 * argument on each call, and the local conversions differ only in which moment they look the
 * offset up for.
 */
#include "script/support/ZEVRADateArithmetic.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "script/support/ZEVRANumberHelpers.h"

namespace gd::script {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMsPerHour = 3600000.0;
constexpr double kMsPerMinute = 60000.0;
constexpr double kMsPerSecond = 1000.0;
// Mean Gregorian year (365.2425 days) in milliseconds.
constexpr double kMsPerMeanYear = 31556952000.0;

// 1-based day of the year on which each month begins.
constexpr double kMonthStart[2][12] = {
    {1, 32, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
    {1, 32, 61, 92, 122, 153, 183, 214, 245, 275, 306, 336},
};

// Casting a double outside the 32-bit range, or a NaN, to an integer is undefined, so those cases
// are settled before the cast.
std::int32_t SaturateInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

}  // namespace

// Floor, not truncation, keeps moments before 1970 in the right day: t = -1 gives day -1, with
// 86,399,999 ms as the time within it.
double DayFromTime(double t) { return std::floor(t / kMsPerDay); }

double TimeWithinDay(double t) { return PositiveFloatModulo(t, kMsPerDay); }

double DaysInYear(double y) {
  const std::int32_t year = SaturateInt32(y);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 366 : 365;
}

// 365 days a year plus the leap days passed since 1970. The divisors' offsets make a leap day
// count from the following year: 1972 gives 730, 1973 gives 1095 + 1 = 1096.
double DayFromYear(double y) {
  return 365 * (y - 1970) + std::floor((y - 1969) / 4) - std::floor((y - 1901) / 100) +
         std::floor((y - 1601) / 400);
}

double TimeFromYear(double y) { return kMsPerDay * DayFromYear(y); }

double YearFromTime(double t) {
  if (!std::isfinite(t)) return kNaN;
  // The mean year gives an estimate that is off by at most one year, which the two tests below
  // correct. For 1971-01-01, 31,536,000,000 ms is just under one mean year, so the estimate is
  // 1970; that year ends exactly at t, and 1971 is returned.
  const double y = std::floor(t / kMsPerMeanYear) + 1970;
  const double start = TimeFromYear(y);
  if (start > t) return y - 1;
  if (start + DaysInYear(y) * kMsPerDay <= t) return y + 1;
  return y;
}

bool InLeapYear(double y) {
  return (PositiveFloatModulo(y, 4) == 0 && PositiveFloatModulo(y, 100) != 0) || PositiveFloatModulo(y, 400) == 0;
}

double DayWithinYear(double t) { return DayFromTime(t) - DayFromYear(YearFromTime(t)); }

double MonthFromTime(double t) {
  if (!std::isfinite(t)) return kNaN;
  const double d = DayWithinYear(t);
  const double l = InLeapYear(YearFromTime(t)) ? 1 : 0;
  // Day of the year, from 0, on which the next month begins; l moves the limits after January by
  // the leap day. Day 59 is 29 February in a leap year (59 < 60) and 1 March otherwise.
  const double limits[11] = {31,      59 + l,  90 + l,  120 + l, 151 + l, 181 + l,
                             212 + l, 243 + l, 273 + l, 304 + l, 334 + l};
  int month = 0;
  while (month < 11 && d >= limits[month]) ++month;
  return month;
}

double DateFromTime(double t) {
  if (!std::isfinite(t)) return kNaN;
  const double d = DayWithinYear(t);
  const int leap = InLeapYear(YearFromTime(t)) ? 1 : 0;
  const int month = static_cast<int>(MonthFromTime(t));
  // Day of the year of the month's first day, 0-based.
  return d - (kMonthStart[leap][month] - 1) + 1;
}

// Day 0 was a Thursday, hence the 4.
double WeekDay(double t) { return PositiveFloatModulo(DayFromTime(t) + 4, 7); }
double HourFromTime(double t) { return PositiveFloatModulo(std::floor(t / kMsPerHour), 24); }
double MinFromTime(double t) { return PositiveFloatModulo(std::floor(t / kMsPerMinute), 60); }
double SecFromTime(double t) { return PositiveFloatModulo(std::floor(t / kMsPerSecond), 60); }
double MsFromTime(double t) { return std::floor(PositiveFloatModulo(t, kMsPerSecond)); }

double FloatToInteger(double x) {
  if (std::isnan(x)) return 0;
  return std::trunc(x);
}

double MakeTime(double hour, double min, double sec, double ms) {
  if (!std::isfinite(hour) || !std::isfinite(min) || !std::isfinite(sec) || !std::isfinite(ms)) return kNaN;
  // Fields may exceed their usual range: 25 hours gives 90,000,000 ms, and MakeDate carries the
  // surplus into the next day.
  return ((FloatToInteger(hour) * kMsPerHour + FloatToInteger(min) * kMsPerMinute) +
          FloatToInteger(sec) * kMsPerSecond) +
         FloatToInteger(ms);
}

double MakeDay(double year, double month, double date) {
  if (!std::isfinite(year) || !std::isfinite(month) || !std::isfinite(date)) return kNaN;
  const double m = FloatToInteger(month);
  const double y = FloatToInteger(year);
  // Months outside 0 to 11 move the year: month 14 of 2020 becomes month 2 (March) of 2021, and
  // month -1 becomes December of 2019.
  const double ym = y + std::floor(m / 12);
  const double mn = PositiveFloatModulo(m, 12);
  const double yearDay = DayFromYear(ym);
  // The year's first day may lie up to a year outside the range of valid
  // days, so that every valid date, -271821-04-20 included, can be made;
  // the result is checked against the range itself below.
  if (!(yearDay >= -100000366 && yearDay <= 100000000)) return kNaN;
  const double first = yearDay + kMonthStart[InLeapYear(ym) ? 1 : 0][static_cast<int>(mn)] - 1;
  // The date is not limited to the month's length; date 0 is the last day of the month before.
  const double day = FloatToInteger(date) + first - 1;
  if (!(day >= -100000000 && day <= 100000000)) return kNaN;
  return day;
}

double MakeDate(double day, double time) {
  if (!std::isfinite(day) || !std::isfinite(time)) return kNaN;
  return day * kMsPerDay + time;
}

double TimeClip(double t) {
  if (!std::isfinite(t) || std::fabs(t) > kMaxTimeValue) return kNaN;
  return FloatToInteger(t);
}

double DateTimeToTimeValue(double d) {
  const double x = (d - kUnixEpochDateTime) * kMsPerDay;
  if (!std::isfinite(x)) return x;
  const double f = std::floor(x);
  // The distance above the floor decides the rounding; exactly one half goes to the even
  // neighbour, so 2.5 gives 2 and 3.5 gives 4.
  const double rest = x - f;
  if (rest > 0.5) return f + 1;
  if (rest < 0.5) return f;
  return std::fmod(f, 2) == 0 ? f : f + 1;
}

double TimeValueToDateTime(double t) { return t / kMsPerDay + kUnixEpochDateTime; }

double NowTimeValue(ClockRef clock) { return static_cast<double>(clock.NowMilliseconds()); }

double NowUTCDateTime(ClockRef clock) { return TimeValueToDateTime(NowTimeValue(clock)); }

double NowLocalDateTime(ClockRef clock) {
  // One clock reading serves both the time and its offset, so no zone transition can fall between
  // them.
  const double now = NowTimeValue(clock);
  return TimeValueToDateTime(now + LocalTZAMilliseconds(now, clock));
}

namespace {

// Offset in milliseconds at the UTC millisecond u (finite).
double OffsetAt(double u, ClockRef clock) {
  // Seconds by floor, so that the millisecond before a transition belongs to
  // the old offset.
  const double seconds = std::floor(u / 1000);
  return 1000.0 * static_cast<double>(clock.LocalOffsetSeconds(DoubleToInt64(seconds)));
}

}  // namespace

double LocalTZAMilliseconds(double t, ClockRef clock) {
  if (!std::isfinite(t)) t = NowTimeValue(clock);
  return OffsetAt(t, clock);
}

double LocalTZAMillisecondsForLocal(double localT, ClockRef clock) {
  if (!std::isfinite(localT)) return LocalTZAMilliseconds(clock);
  // The offsets a day either side bound the candidates: zone transitions are
  // further apart than that.
  const double before = OffsetAt(localT - kMsPerDay, clock);
  const double after = OffsetAt(localT + kMsPerDay, clock);
  // A candidate fits if the UTC moment it leads to really has that offset. Say the zone goes from
  // +1 h to +2 h at 01:00 UTC: local 02:30 leads to 01:30 (+2 h) or 00:30 (+1 h), so neither fits
  // and +1 h is used; local 12:00 fits only +2 h.
  const bool beforeFits = OffsetAt(localT - before, clock) == before;
  const bool afterFits = OffsetAt(localT - after, clock) == after;
  // Both fit in an overlap, neither in a gap: the earlier offset then.
  if (beforeFits || !afterFits) return before;
  return after;
}

double LocalTZAMilliseconds(ClockRef clock) { return LocalTZAMilliseconds(NowTimeValue(clock), clock); }

double LocalTZADays(ClockRef clock) { return LocalTZAMilliseconds(clock) / kMsPerDay; }

double LocalTimeFromUTC(double t, ClockRef clock) {
  if (!std::isfinite(t)) return kNaN;
  return t + LocalTZAMilliseconds(t, clock);
}

double UTCFromLocalTime(double t, ClockRef clock) {
  if (!std::isfinite(t)) return kNaN;
  return t - LocalTZAMillisecondsForLocal(t, clock);
}

double DateTimeLocalFromUTC(double d, ClockRef clock) {
  const double t = DateTimeToTimeValue(d);
  if (!std::isfinite(t)) return std::numeric_limits<double>::quiet_NaN();
  // The rounded t only selects the offset; adding it to d itself keeps d's fraction of a
  // millisecond.
  return d + LocalTZAMilliseconds(t, clock) / kMsPerDay;
}

double DateTimeUTCFromLocal(double d, ClockRef clock) {
  const double t = DateTimeToTimeValue(d);
  if (!std::isfinite(t)) return std::numeric_limits<double>::quiet_NaN();
  return d - LocalTZAMillisecondsForLocal(t, clock) / kMsPerDay;
}

}  // namespace gd::script
