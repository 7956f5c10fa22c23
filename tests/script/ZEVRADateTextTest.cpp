// Date parsers, the letter-code formatter, the offset writer and the locale
// records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "base/UTF8.h"
#include "script/support/ZEVRADateText.h"
#include "script/support/ZEVRANumberConversion.h"
#include "tests/script/ZEVRADateTestClocks.h"
#include "tests/support/TestSupport.h"

using namespace gd::script;
using gd::script::test::FixedZoneClock;
using gd::script::test::SeasonClock;

namespace {

// Expected value for text that a parser must reject. It never compares equal to itself, so the
// tables below go through SameTime instead of a plain equality check.
constexpr double kDateTextNaN = std::numeric_limits<double>::quiet_NaN();
// Equals 1579046400000 (midnight of 15 January) plus 37230000 ms for 10:20:30. The tables add or
// subtract zone offsets and milliseconds from it, so every expected time derived from it can be
// checked by hand.
const double k20200115 = 1579083630000.0;  // 2020-01-15T10:20:30Z

std::string U8(const std::u16string& s) { return gd::utf::UTF16ToUTF8(s); }
std::u16string U16(const std::string& s) {
  std::u16string out;
  gd::utf::UTF8ToUTF16(s, out, gd::utf::InvalidPolicy::Replace);
  return out;
}

// Treats two NaNs as the same result and otherwise needs exact equality, with no tolerance,
// because time values are whole milliseconds that a double holds exactly over the whole date
// range.
bool SameTime(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Takes a time value in milliseconds since 1970, unlike FormatDateTimeValue further down, which
// takes a count of days. Mixing the two up still compiles, since both are doubles.
std::u16string Format(std::u16string_view format, double t, const FormatSettings& s = ZEVRADefaultFormatSettings()) {
  return FormatTimeValue(format, t, s);
}

}  // namespace

// No clock is passed to this parser, so a time without a zone reads as UTC. A written offset is
// subtracted: 10:20:30+01:00 is 09:20:30Z, hence k20200115 - 3600000. A fraction has three digits
// or none after its mark, so "30." passes and "30.25" fails. The last rows with signed years sit
// on the limits of plus and minus 8.64e15 ms, where one millisecond more gives NaN.
TEST(ZEVRADateText, ISODates) {
  const struct {
    const char16_t* text;
    double t;
  } cases[] = {
      {u"2020-01-15T10:20:30Z", k20200115},
      {u"2020-01-15T10:20:30.250Z", k20200115 + 250},
      {u"2020-01-15T10:20:30,250Z", k20200115 + 250},
      {u"20200115T102030", k20200115},
      {u"2020-01-15 10:20:30", k20200115},
      {u"2020-01-15T10:20:30+01:00", k20200115 - 3600000},
      {u"2020-01-15T10:20:30-05:30", k20200115 + 19800000},
      {u"2020-01-15T10:20", k20200115 - 30000},
      {u"2020-01-15T1020", k20200115 - 30000},
      {u"2020-01-15T10:20:30.", k20200115},
      {u"2020-01-15T10:20:30.25Z", kDateTextNaN},
      {u"2020-01-15T10:20.250Z", kDateTextNaN},
      {u"2020-01-15T10:20:30+1:00", kDateTextNaN},
      {u"2020-01-15T10:20:30+25:00", kDateTextNaN},
      {u"2020-01-15T10:20:30ZZ", kDateTextNaN},
      {u"2020-01-15T", kDateTextNaN},
      {u"2020-1-15T10:20:30Z", kDateTextNaN},
      // Date-only forms of ECMA-262 5.1 §15.9.1.15 are UTC midnight; so are
      // six-digit signed years.
      {u"2020-01-15", 1579046400000.0},
      {u"2020-01", 1577836800000.0},
      {u"2020", 1577836800000.0},
      {u"+002020-01-15T10:20:30Z", k20200115},
      {u"-000001-01-01T00:00:00Z", -62198755200000.0},
      {u"-271821-04-20T00:00:00Z", -8.64e15},
      {u"+275760-09-13T00:00:00.000Z", 8.64e15},
      {u"+275760-09-13T00:00:00.001Z", kDateTextNaN},
      {u"2020-01-15x", kDateTextNaN},
      {u"", kDateTextNaN},
      {u"junk", kDateTextNaN},
  };
  for (const auto& c : cases) EXPECT_PRED2(SameTime, ParseISODateString(c.text), c.t) << U8(c.text);
}

// Text that names a zone ignores the clock, and text without one is read at the clock's offset, so
// plusOne moves the zoneless row back by 3600000 ms. A missing time means midnight, which is
// k20200115 less 37230000.
TEST(ZEVRADateText, UTCAndLocalDates) {
  const FixedZoneClock plusOne(3600);
  const struct {
    const char16_t* text;
    double t;
  } utc[] = {
      {u"Wed, 15 Jan 2020 10:20:30 GMT", k20200115},
      {u"Jan 15 2020 10:20:30 UTC", k20200115},
      {u"wed JAN 15 2020 10:20:30 UTC", k20200115},
      {u"15 Jan 2020 10:20:30 GMT+0100", k20200115 - 3600000},
      {u"Wed Jan 15 2020 10:20:30 GMT-0500 (EST)", k20200115 + 18000000},
      {u"15 Jan 2020 10:20:30.250 GMT", k20200115 + 250},
      {u"15 Jan 2020 GMT", k20200115 - 37230000},
      {u"15 Jan 2020 10:20:30", k20200115 - 3600000},  // local, +01:00
      {u"15 Jan -1 00:00:00 GMT", -62197545600000.0},
      {u"15 Foo 2020", kDateTextNaN},
      {u"32 Jan 2020", kDateTextNaN},
      {u"15 Jan 2020 24:00:00 GMT", kDateTextNaN},
      {u"15 Jan 2020 10:20:30 GMT+01", kDateTextNaN},
      {u"15Jan 2020", kDateTextNaN},
      {u"99999999999999999999999999999 Jan 2020", kDateTextNaN},
  };
  for (const auto& c : utc) EXPECT_PRED2(SameTime, ParseUTCDateString(c.text, plusOne), c.t) << U8(c.text);
  // Midnight at +01:00 comes one hour before midnight UTC. In the rows that follow, 10:20 pm adds
  // 80400 seconds (22:20), 12 am adds nothing and 12 pm adds 43200 seconds. The digits after the
  // seconds are a count of milliseconds, not a decimal fraction, so ".5" adds 5 and not 500. A
  // year of 99 reads as 1999, and a year of 100000 digits must end in NaN, not in a wrapped
  // number.
  const double jan15 = 1579046400000.0 - 3600000;  // 2020-01-15 00:00 at +01:00
  const struct {
    std::u16string text;
    double t;
  } local[] = {
      {u"1/15/2020", jan15},
      {u"1/15/2020 10:20 pm", jan15 + 80400000},
      {u"1 / 15 / 2020 10 : 20 : 30 .5", jan15 + 37230005},
      {u"12/31/99", 946594800000.0},
      {u"2020/1/15", jan15},
      {u"99/12/31", 946594800000.0},
      {u"1/15/2020 12 am", jan15},
      {u"1/15/2020 12 pm", jan15 + 43200000},
      {u"1/15/2020 13 pm", kDateTextNaN},
      {u"1/15/2020 10 xm", kDateTextNaN},
      {u"1/15/2020 24:00", kDateTextNaN},
      {u"80/90/2020", kDateTextNaN},
      {u"1/32/2020", kDateTextNaN},
      {u"1-15-2020", kDateTextNaN},
      {u"1/15/" + std::u16string(100000, u'9'), kDateTextNaN},
  };
  for (const auto& c : local) EXPECT_PRED2(SameTime, ParseLocalDateString(c.text, plusOne), c.t) << U8(c.text);
  // Local dates take the offset of their own season.
  const SeasonClock season(1610000000000);
  // The clock's present moment lies in January 2021, when the offset is 3600, but the date lies in
  // July, when it is 7200. Subtracting 7200000 ms shows that the offset is looked up for the
  // parsed date; using the present offset would be an hour out.
  EXPECT_EQ(ParseLocalDateString(u"7/1/2021", season), 1625097600000.0 - 7200000);
  EXPECT_EQ(ParseUTCDateString(u"1 Jul 2021 00:00:00", season), 1625097600000.0 - 7200000);
}

// The letter m means minutes right after an hour token and the month elsewhere, so "hh:mm" gives
// 14:03 while "yyyy-mm-dd" gives the month. An am/pm marker anywhere in the format switches the
// hours to the 12-hour clock, even when it comes after them, and midnight then prints as 12. The
// letter c adds the time only when it is not midnight, which is why both instants are needed.
TEST(ZEVRADateText, Formatting) {
  const double sunday = 1578233000000.0 - 11000;  // 2020-01-05T14:03:09Z
  const double midnight = 1578182400000.0;        // 2020-01-05T00:00:00Z
  const struct {
    const char16_t* format;
    double t;
    const char16_t* text;
  } cases[] = {
      {u"ddd mmm dd yyyy hh:nn:ss", sunday, u"Sun Jan 05 2020 14:03:09"},
      {u"h:mm am/pm", sunday, u"2:03 pm"},
      {u"h:mm AM/PM", midnight, u"12:00 AM"},
      {u"hh:mm a/p", sunday, u"02:03 p"},
      {u"hh ampm", sunday, u"02 PM"},
      {u"c", midnight, u"5-1-20"},
      {u"", midnight, u"5-1-20"},
      {u"c", sunday, u"5-1-20 14:03:09"},
      {u"yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", sunday + 7, u"2020-01-05T14:03:09.007Z"},
      {u"ddd mmm dd yyy", sunday, u"Sun Jan 05 2020"},
      {u"dddd d mmmm m yy", sunday, u"Sunday 5 January 1 20"},
      {u"ddddd|dddddd", sunday, u"5-1-20|05 January 2020"},
      {u"t|tt", sunday, u"14:03|14:03:09"},
      {u"hh'mm'mm", sunday, u"14mm01"},  // a quote counts as the token before mm
      {u"hh:mm", sunday, u"14:03"},
      {u"s.z", sunday + 7, u"9.7"},
      {u"'unclosed", sunday, u"unclosed"},
      {u"x\t!", sunday, u"x\t!"},
      {u"yyyy", -8.64e15, u"-271821"},
      {u"yyyy-mm-dd", 8.64e15, u"275760-09-13"},
      {u"yy", -62198755200000.0, u"99"},
  };
  // Both sides are turned into UTF-8 so that a failure prints readable text instead of a list of
  // 16-bit units.
  for (const auto& c : cases) EXPECT_EQ(U8(Format(c.format, c.t)), U8(c.text)) << U8(c.format);
  // An a that starts none of the am/pm spellings is an error instead of literal text. Inside
  // quotes, as in the check after the next, the same letter is copied as it stands.
  EXPECT_THROW(Format(u"hh:nn a", sunday), DateFormatError);
  EXPECT_THROW(Format(u"AP", sunday), DateFormatError);
  EXPECT_EQ(Format(u"'a' \"A\"", sunday), u"a A");
  EXPECT_EQ(FormatDateTimeValue(u"c", kDateTextNaN, ZEVRADefaultFormatSettings()), u"");
  // The value counts days from 1899-12-30 with the time as the fraction, so 43831 is 1 January
  // 2020 and .5 is noon.
  EXPECT_EQ(FormatDateTimeValue(u"yyyy-mm-dd hh:nn:ss.zzz", 43831.5, ZEVRADefaultFormatSettings()),
            u"2020-01-01 12:00:00.000");
  // A format that expands to itself stops at the second level.
  FormatSettings nested = ZEVRADefaultFormatSettings();
  // Formatting "c" expands to this text once. The c and the ddddd inside it would need the short
  // date again and write nothing, so just the bar is left; one more level would give three bars.
  // Midnight is used so that c appends no time.
  nested.shortDateFormat = u"c|ddddd";
  EXPECT_EQ(Format(u"c", midnight, nested), u"|");
}

// The argument is a fraction of a day, so 1.0 / 24 is one hour. The result is rounded to a coarser
// step than a minute: 59 and 61 minutes both give +0100, while half hours survive, as -3.5 hours
// gives -0330. An infinite offset is written as zero.
TEST(ZEVRADateText, TimeZoneOffsets) {
  EXPECT_EQ(FormatTimeZoneOffset(0), u"+0000");
  EXPECT_EQ(FormatTimeZoneOffset(1.0 / 24), u"+0100");
  EXPECT_EQ(FormatTimeZoneOffset(-5.0 / 24), u"-0500");
  EXPECT_EQ(FormatTimeZoneOffset(-3.5 / 24), u"-0330");
  EXPECT_EQ(FormatTimeZoneOffset(5.5 / 24), u"+0530");
  EXPECT_EQ(FormatTimeZoneOffset(59.0 / 1440), u"+0100");
  EXPECT_EQ(FormatTimeZoneOffset(61.0 / 1440), u"+0100");
  EXPECT_EQ(FormatTimeZoneOffset(std::numeric_limits<double>::infinity()), u"+0000");
}

// What the formatter writes, the parsers read back, over the whole range.
TEST(ZEVRADateText, ParseReadsFormat) {
  // The fixed seed makes a failing value come up again on the next run.
  std::mt19937_64 rng(6);
  const FixedZoneClock utc(0);
  for (int i = 0; i < 20000; ++i) {
    // The shift leaves 53 random bits, and dividing by 2^53 and scaling gives a number from -1 up
    // to but not including 1. Odd rounds spread it over the whole legal range; even rounds keep to
    // about 9500 years around 1970, since otherwise few values would reach the four-digit-year
    // check below.
    const double t = std::trunc((double(rng() >> 11) / 9007199254740992.0 * 2 - 1) * (i % 2 ? 8.64e15 : 3e14));
    const std::u16string text = Format(u"ddd, dd mmm yyyy hh:nn:ss.zzz \"GMT\"", t);
    ASSERT_EQ(ParseUTCDateString(text, utc), t) << U8(text);
    const std::u16string local = Format(u"mm\"/\"dd\"/\"yyyy hh:nn:ss.zzz", t);
    // Smaller years are left out because this parser takes a two-digit year as short for a full
    // one, as 99 for 1999, so the text would not lead back to t.
    if (YearFromTime(t) >= 100) {
      ASSERT_EQ(ParseLocalDateString(local, utc), t) << U8(local);
    }
    // Outside these years the ISO form needs a sign and six digits, which yyyy does not write.
    if (YearFromTime(t) >= 0 && YearFromTime(t) <= 9999) {
      const std::u16string iso = Format(u"yyyy-mm-dd\"T\"hh:nn:ss.zzz\"Z\"", t);
      ASSERT_EQ(ParseISODateString(iso), t) << U8(iso);
    }
  }
}

// The engine locale's record for de_DE.UTF-8 against `locale -k`, and the
// translation of strftime formats into letter codes.
TEST(ZEVRALocale, RecordsFromTheSystemLocale) {
  EXPECT_EQ(TranslateStrftimeFormat("%d.%m.%Y", ""), u"dd\".\"mm\".\"yyyy");
  EXPECT_EQ(TranslateStrftimeFormat("%r", "%I:%M:%S %p"), u"hh\":\"nn\":\"ss\" \"AMPM");
  EXPECT_EQ(TranslateStrftimeFormat("%r", "%I:%M:%S %p", false), u"hh\":\"nn\" \"AMPM");
  EXPECT_EQ(TranslateStrftimeFormat("%I.%M Uhr", ""), u"hh\".\"nn\" Uhr\" AMPM");
  EXPECT_EQ(TranslateStrftimeFormat("%e %b '%y %Z", ""), u"d\" \"mmm\" '\"yy\" %Z\"");
  // The locale is set for the child process alone, so the environment of the test itself does not
  // change.
  auto r = gd::test::RunProgram(
      {"env", "LC_ALL=de_DE.UTF-8", "locale", "-k", "abmon", "mon", "abday", "day", "d_fmt", "t_fmt", "decimal_point"});
  if (r.exitCode != 0 || r.out.find("Januar") == std::string::npos) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  std::map<std::string, std::vector<std::string>> k;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    std::string value = line.substr(eq + 1);
    // Values with text come quoted, and the quotes must go before the split, or they would stick
    // to the first and last item.
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    std::vector<std::string> parts;
    std::istringstream items(value);
    for (std::string item; std::getline(items, item, ';');) parts.push_back(item);
    k[line.substr(0, eq)] = parts;
  }
  const FormatSettings de = LoadLocaleFormatSettings("de_DE.UTF-8");
  for (int m = 0; m < 12; ++m) {
    // With at, a missing keyword or a short list throws and fails the test instead of reading past
    // the end. Months and days need no shift, because the record and the system's list start at
    // the same item.
    EXPECT_EQ(U8(de.shortMonthNames[m]), k["abmon"].at(m));
    EXPECT_EQ(U8(de.longMonthNames[m]), k["mon"].at(m));
  }
  for (int d = 0; d < 7; ++d) {
    EXPECT_EQ(U8(de.shortDayNames[d]), k["abday"].at(d));
    EXPECT_EQ(U8(de.longDayNames[d]), k["day"].at(d));
  }
  EXPECT_EQ(de.shortDateFormat, TranslateStrftimeFormat(k["d_fmt"].at(0), ""));
  EXPECT_EQ(de.decimalSeparator, U16(k["decimal_point"].at(0))[0]);
  EXPECT_EQ(de.listSeparator, u';');
  EXPECT_EQ(de.currencyString, u"\u20ac");
  EXPECT_EQ(de.currencyDecimals, 2);
  // Chosen for a month whose German name has a non-ASCII letter and for a one-digit day and month,
  // so that both the text conversion and the zero padding show.
  const double march = 1583142189000.0;  // 2020-03-02T09:43:09Z, a Monday
  EXPECT_EQ(U8(Format(u"dddd, ddddd tt", march, de)), "Montag, 02.03.2020 09:43:09");
  EXPECT_EQ(U8(Format(u"dddddd t", march, de)), "02 März 2020 09:43");
  // An unknown locale leaves the fixed record.
  EXPECT_EQ(LoadLocaleFormatSettings("xx_NOWHERE.UTF-8").longMonthNames[2], u"March");
  // The separator is taken from the engine's own locale record, so the check holds whatever locale
  // the machine runs in.
  EXPECT_EQ(NumberToLocaleString(1.5), std::u16string(u"1") + ZEVRALocaleFormatSettings().decimalSeparator + u"5");
}
