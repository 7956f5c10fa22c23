// Time-value helpers against their ECMAScript definitions and python's
// integer calendar; local offsets per date against python's zoneinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script/support/ZEVRADateArithmetic.h"
#include "tests/script/ZEVRADateTestClocks.h"
#include "tests/support/TestSupport.h"

using namespace gd::script;
using gd::script::test::SeasonClock;

namespace {

// Tests the time-value helpers in two ways: against fixed values at the edges of their ranges, and
// against reference results from Python, where a script prints one line per time and the test
// compares it with its own result. Time values are milliseconds since 1970-01-01 UTC held in
// doubles, with NaN for an invalid time. Local-time rules are checked first with the fixed
// SeasonClock and then with the system's zones, chosen through TZ.
constexpr double kArithmeticNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kArithmeticInf = std::numeric_limits<double>::infinity();
constexpr double kDay = 86400000.0;

// getline drops the final newline without adding an empty entry, so the number of lines equals the
// number of records printed.
std::vector<std::string> ArithmeticLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// Prints a whole number without exponent or fraction, so that Python's int() can read it and
// fields can be compared as text. A field of -0.0 would come out as "-0" and not match Python's
// "0".
std::string Integer(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

}  // namespace

TEST(ZEVRADateArithmetic, TimeValueHelpers) {
  const double leapDay = 951782400000.0;  // 2000-02-29T00:00:00Z
  EXPECT_EQ(YearFromTime(0), 1970);
  EXPECT_EQ(YearFromTime(-1), 1969);
  EXPECT_EQ(YearFromTime(leapDay), 2000);
  EXPECT_EQ(MonthFromTime(leapDay), 1);
  EXPECT_EQ(DateFromTime(leapDay), 29);
  // Weekdays count from Sunday as 0, so 4 is the Thursday of 1970-01-01, and the day before it
  // gives 3 rather than a negative remainder.
  EXPECT_EQ(WeekDay(0), 4);
  EXPECT_EQ(WeekDay(-kDay), 3);
  // Months count from 0 and carry into the year: month 12 of 2020 is January 2021, and month -1 is
  // December 2019.
  EXPECT_EQ(MakeDay(2020, 12, 1), DayFromTime(1609459200000.0));  // 2021-01-01
  EXPECT_EQ(MakeDay(2020, -1, 1), DayFromTime(1575158400000.0));  // 2019-12-01
  EXPECT_TRUE(std::isnan(MakeDay(300000, 0, 1)));
  // The first and the last valid day can be made.
  EXPECT_EQ(MakeDay(-271821, 3, 20), -100000000);
  EXPECT_EQ(MakeDay(275760, 8, 13), 100000000);
  // One day before the first valid one: the day number would be -100000001, so the result is NaN.
  EXPECT_TRUE(std::isnan(MakeDay(-271821, 3, 19)));
  EXPECT_TRUE(std::isnan(MakeDay(2020, kArithmeticInf, 1)));
  EXPECT_TRUE(std::isnan(MakeTime(1, kArithmeticInf, 0, 0)));
  // Each argument is cut to a whole number before use, so 1.7 hours count as 1.
  EXPECT_EQ(MakeTime(1.7, 0, 0, 0), 3600000);
  EXPECT_EQ(TimeClip(8.64e15), 8.64e15);
  // The limit is 100,000,000 days of 86,400,000 ms. One more millisecond is still an exact double,
  // so this tests the bound and not rounding.
  EXPECT_TRUE(std::isnan(TimeClip(8.64e15 + 1)));
  EXPECT_EQ(TimeClip(1.5), 1);
  EXPECT_EQ(TimeClip(-1.5), -1);
  // The sign needs signbit, because -0.0 == 0 holds and EXPECT_EQ could not tell them apart.
  EXPECT_TRUE(std::signbit(TimeClip(-0.0)));
  // Remainders are taken towards minus infinity: one millisecond before 1970 is the last of its
  // second and of its day, not -1.
  EXPECT_EQ(MsFromTime(-1), 999);
  EXPECT_EQ(TimeWithinDay(-1), 86399999);
  EXPECT_EQ(MsFromTime(-0.0), 0);
  // Date-time values count days with a fraction for the time. Day 25569 is 1970-01-01, so the
  // extra half day is 43,200,000 ms.
  EXPECT_EQ(DateTimeToTimeValue(25569.5), 43200000);
  EXPECT_EQ(TimeValueToDateTime(0), 25569);
  EXPECT_TRUE(std::signbit(FloatToInteger(-0.5)));
  EXPECT_EQ(FloatToInteger(kArithmeticNaN), 0);
  for (double t : {kArithmeticNaN, kArithmeticInf})
    for (double v : {YearFromTime(t), MonthFromTime(t), DateFromTime(t), WeekDay(t), HourFromTime(t), MsFromTime(t)})
      EXPECT_TRUE(std::isnan(v));
  // The 32-bit year conversion saturates: no undefined behaviour.
  for (double y : {kArithmeticNaN, kArithmeticInf, -kArithmeticInf, 1e300, -1e300}) EXPECT_GE(DaysInYear(y), 365);
  EXPECT_EQ(DaysInYear(2000), 366);
  EXPECT_EQ(DaysInYear(1900), 365);
}

// Every field of random time values over the whole range against python's
// integer days-from-civil arithmetic, and MakeDay/MakeDate reading them back.
TEST(ZEVRADateArithmetic, FieldsEqualPythonIntegerCalendar) {
  std::mt19937_64 rng(4);
  // Both ends of the valid range, the two sides of 1970, a leap day, and points around year 0, the
  // last value being the final millisecond before year 1.
  std::vector<double> times = {-8.64e15, 8.64e15, 0, -1, 951782400000.0, -62198755200000.0, -62135596800001.0};
  for (int i = 0; i < 20000; ++i) {
    // Odd rounds cover the whole range; even ones stay within about 317 years of 1970, which the
    // wide span would hardly ever hit.
    const double span = i % 2 ? 8.64e15 : 1e13;
    // The shift leaves 53 random bits, which a double holds exactly. Dividing by 2^53 gives a
    // value from 0 up to but excluding 1, stretched to -1 to 1 and then to the span.
    times.push_back(std::trunc((double(rng() >> 11) / 9007199254740992.0 * 2 - 1) * span));
  }
  std::string input;
  for (double t : times) input += Integer(t) + "\n";
  // Works on plain integers because Python's datetime starts at year 1, while these times go far
  // below it. Years are counted from March, which puts the leap day last. For t = -1, divmod gives
  // day -1 and 86399999 ms, and the line reads "1969 11 31 3 23 59 59 999".
  const char* script = R"(
import sys
def civil(z):  # days since 1970-01-01 to (y, m, d), proleptic Gregorian
    z += 719468
    era = z // 146097
    doe = z - era * 146097
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    y = yoe + era * 400
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d = doy - (153 * mp + 2) // 5 + 1
    m = mp + 3 if mp < 10 else mp - 9
    return (y + (m <= 2), m, d)
for line in sys.stdin:
    t = int(line)
    day, ms = divmod(t, 86400000)
    y, m, d = civil(day)
    print(y, m - 1, d, (day + 4) % 7, ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
)";
  auto py = gd::test::RunProgram({gd::test::kPython, "-c", script}, {}, input);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  const auto lines = ArithmeticLines(py.out);
  ASSERT_EQ(lines.size(), times.size());
  std::size_t failures = 0;
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double t = times[i];
    std::string ours;
    // The order must match the script's print call, since whole lines are compared.
    for (double v : {YearFromTime(t), MonthFromTime(t), DateFromTime(t), WeekDay(t), HourFromTime(t), MinFromTime(t),
                     SecFromTime(t), MsFromTime(t)})
      ours += (ours.empty() ? "" : " ") + Integer(v);
    // Puts the fields together again; the result must be the exact time they came from.
    const double back = MakeDate(MakeDay(YearFromTime(t), MonthFromTime(t), DateFromTime(t)), TimeWithinDay(t));
    if ((ours != lines[i] || back != t) && ++failures < 10)
      ADD_FAILURE() << Integer(t) << ": " << ours << " vs python " << lines[i] << "; back " << Integer(back);
  }
  // Only the first nine mismatches are reported in detail, but all are counted, so this check
  // fails for any.
  EXPECT_EQ(failures, 0u);
}

// Each date gets the offset of its own season, whatever the clock's now; a
// local time in the gap or the overlap takes the offset before the change.
TEST(ZEVRADateArithmetic, OffsetPerDate) {
  const double summerNow = 1625097600000.0;  // 2021-07-01
  // Runs with the clock set in summer and in winter: an offset taken from the current time instead
  // of the given date would fail in one of them.
  for (double now : {summerNow, 1610000000000.0}) {
    const SeasonClock clock(static_cast<std::int64_t>(now));
    EXPECT_EQ(LocalTZAMilliseconds(1610000000000.0, clock), 3600000);  // January
    EXPECT_EQ(LocalTZAMilliseconds(summerNow, clock), 7200000);
    const double spring = SeasonClock::kSpring * 1000.0;
    EXPECT_EQ(LocalTZAMilliseconds(spring - 1, clock), 3600000);
    EXPECT_EQ(LocalTZAMilliseconds(spring, clock), 7200000);
    // 02:30 local on the spring day does not exist: +01:00 applies.
    const double gap = spring + 5400000;  // 02:30 as a local time value
    // The result, 01:30 UTC, lies after the change at 01:00 UTC, so converting it back gives 03:30
    // and not 02:30.
    EXPECT_EQ(UTCFromLocalTime(gap, clock), gap - 3600000);
    // 02:30 local on the autumn day happens twice: the first, +02:00.
    const double autumn = SeasonClock::kAutumn * 1000.0;
    const double twice = autumn + 5400000;
    EXPECT_EQ(UTCFromLocalTime(twice, clock), twice - 7200000);
    // One hour later, 03:30 local, is no longer ambiguous and takes the winter offset of one hour.
    EXPECT_EQ(UTCFromLocalTime(twice + 3600000, clock), twice + 3600000 - 3600000);
    EXPECT_EQ(LocalTimeFromUTC(UTCFromLocalTime(1e12, clock), clock), 1e12);
    EXPECT_TRUE(std::isnan(LocalTimeFromUTC(kArithmeticNaN, clock)));
    EXPECT_TRUE(std::isnan(UTCFromLocalTime(kArithmeticInf, clock)));
    EXPECT_EQ(DateTimeLocalFromUTC(TimeValueToDateTime(summerNow), clock), TimeValueToDateTime(summerNow) + 2.0 / 24);
    EXPECT_EQ(DateTimeUTCFromLocal(TimeValueToDateTime(1610000000000.0), clock),
              TimeValueToDateTime(1610000000000.0) - 1.0 / 24);
  }
  const SeasonClock clock(1625097600123);
  EXPECT_EQ(NowTimeValue(clock), 1625097600123.0);
  EXPECT_EQ(LocalTZADays(clock), 2.0 / 24);
  // The clock's own milliseconds must survive the trip through fractional days, with the two
  // summer hours added.
  EXPECT_EQ(DateTimeToTimeValue(NowLocalDateTime(clock)), 1625097600123.0 + 7200000);
}

// The system clock's zone rules (TZ honoured) against python's zoneinfo
// around every transition of four zones, 1890 to 2040, and far dates.
TEST(ZEVRADateArithmetic, SystemZonesEqualPythonZoneinfo) {
  // Steps through the years day by day and, where the offset differs, halves the interval until
  // the change is known to within a second. Points are then set around it, both as UTC and as
  // wall-clock times under the old and the new offset. fold=0 picks the offset before the change
  // in gaps and overlaps, the rule UTCFromLocalTime follows. The three-day margins keep the zone
  // conversion inside datetime's years 1 to 9999.
  const char* script = R"(
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo
EPOCH = datetime(1970, 1, 1, tzinfo=timezone.utc)
NAIVE = datetime(1970, 1, 1)
def off(z, ms):
    return int((EPOCH + timedelta(milliseconds=ms)).astimezone(z).utcoffset() / timedelta(milliseconds=1))
def utc_of_local(z, ms):
    local = (NAIVE + timedelta(milliseconds=ms)).replace(tzinfo=z, fold=0)
    return ms - int(local.utcoffset() / timedelta(milliseconds=1))
for name in sys.argv[1:]:
    z = ZoneInfo(name)
    day = 86400000
    start = int((datetime(1890, 1, 1, tzinfo=timezone.utc) - EPOCH) / timedelta(milliseconds=1))
    end = int((datetime(2040, 1, 1, tzinfo=timezone.utc) - EPOCH) / timedelta(milliseconds=1))
    points = [-62135596800000 + 3 * day, 253402300799000 - 3 * day, 4102444800000 + 180 * day, 7258118400000]
    t, last = start, off(z, start)
    while t < end:
        nxt = t + day
        o = off(z, nxt)
        if o != last:
            lo, hi = t, nxt  # the change lies in (lo, hi]
            while hi - lo > 1000:
                mid = (lo + hi) // 2
                if off(z, mid) == last: lo = mid
                else: hi = mid
            for d in (-7200000, -1800000, -1000, 0, 1000, 1800000, 3600000, 7200000):
                points.append(hi + d)
                points.append(hi + last + d)  # local times around the old wall clock
                points.append(hi + o + d)
            last = o
        t = nxt
    for p in points:
        p = int(p)
        print(name, p, off(z, p), utc_of_local(z, p))
)";
  // Lord Howe shifts by only half an hour, and Kolkata's offset is not a whole number of hours, so
  // code that assumes full hours fails here.
  const std::vector<std::string> zones = {"Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"};
  std::vector<std::string> argv = {gd::test::kPython, "-c", script};
  argv.insert(argv.end(), zones.begin(), zones.end());
  // One run covers all zones; the loop below picks out the lines of each by name.
  auto py = gd::test::RunProgram(argv);
  ASSERT_EQ(py.exitCode, 0) << py.err;
  std::size_t failures = 0, checked = 0;
  for (const std::string& zone : zones) {
    // TZ stays set for this pass of the loop only, and the calls below take no clock, so they use
    // the system's rules for this zone.
    gd::test::ScopedEnv tz("TZ", zone);
    for (const std::string& line : ArithmeticLines(py.out)) {
      std::istringstream in(line);
      std::string name;
      double t = 0, offset = 0, utc = 0;
      in >> name >> t >> offset >> utc;
      if (name != zone) continue;
      ++checked;
      const double ours = LocalTZAMilliseconds(t), oursUTC = UTCFromLocalTime(t);
      if ((ours != offset || oursUTC != utc) && ++failures < 10)
        ADD_FAILURE() << zone << " " << Integer(t) << ": offset " << Integer(ours) << " vs " << Integer(offset)
                      << ", UTC of local " << Integer(oursUTC) << " vs " << Integer(utc);
    }
  }
  // Guards against an empty pass: if no line matched a zone name, failures would be 0 with nothing
  // compared.
  EXPECT_GT(checked, 1000u);
  EXPECT_EQ(failures, 0u);
}
