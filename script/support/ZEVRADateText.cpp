/*
 * Reads dates from three families of text and writes date-times through format strings. The
 * parsers walk the text with an index, collect fields, and hand them to MakeDay, MakeTime and
 * MakeDate; a zone offset is then subtracted and TimeClip checks the range, with NaN as the answer
 * to text they refuse. Formatting goes the other way: FormatTimeValue splits a time value into
 * DateFields, and DateFormatter expands the format over them, calling itself for the formats held
 * in the settings. The parsers count on their index never passing the end of the text, since the
 * remaining length is computed unsigned.
 */
#include "script/support/ZEVRADateText.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRANumberHelpers.h"

namespace gd::script {

namespace {

constexpr double kDateTextNaN = std::numeric_limits<double>::quiet_NaN();
// Digit runs saturate here: far beyond any field that can give a valid date.
constexpr std::int64_t kDigitCap = 1000000000000000;

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// The texts compared here are ASCII letters, whose Unicode case mapping is
// the ASCII one.
char16_t LowerASCII(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }
char16_t UpperASCII(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

constexpr std::u16string_view kMonths[12] = {u"jan", u"feb", u"mar", u"apr", u"may", u"jun",
                                             u"jul", u"aug", u"sep", u"oct", u"nov", u"dec"};
constexpr std::u16string_view kDays[7] = {u"sun", u"mon", u"tue", u"wed", u"thu", u"fri", u"sat"};

// Index of the three letters at s[i] in names (lower-cased), or -1.
template <std::size_t N>
int FindName(std::u16string_view s, std::size_t i, const std::u16string_view (&names)[N]) {
  // Needs i <= s.size(); a larger i would wrap the subtraction and pass the test. Only three
  // letters are compared, so the caller must check what follows them.
  if (s.size() - i < 3) return -1;
  char16_t word[3];
  for (int k = 0; k < 3; ++k) {
    if (!IsLetter(s[i + k])) return -1;
    word[k] = LowerASCII(s[i + k]);
  }
  for (std::size_t n = 0; n < N; ++n)
    if (names[n] == std::u16string_view(word, 3)) return int(n);
  return -1;
}

bool ThreeLetters(std::u16string_view s, std::size_t i) {
  return s.size() - i >= 3 && IsLetter(s[i]) && IsLetter(s[i + 1]) && IsLetter(s[i + 2]);
}

std::size_t SkipSpace(std::u16string_view s, std::size_t i) {
  while (i < s.size() && IsNumberTextWhiteSpace(s[i])) ++i;
  return i;
}

// A run of digits at s[i]; returns how many were read.
std::size_t ReadDigits(std::u16string_view s, std::size_t& i, std::int64_t& value) {
  const std::size_t start = i;
  value = 0;
  while (i < s.size() && IsDigit(s[i])) {
    // The cap is tested before multiplying, so value stays below 1e16 and a digit run of any
    // length cannot overflow. The index still moves past the whole run.
    value = value >= kDigitCap ? kDigitCap : value * 10 + (s[i] - u'0');
    ++i;
  }
  return i - start;
}

// Exactly `count` digits at s[i] (no check of what follows).
bool FixedDigits(std::u16string_view s, std::size_t i, std::size_t count, int& value) {
  // The length test comes first, so callers may pass a position at or past the end and simply get
  // false.
  if (s.size() < i + count) return false;
  value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    if (!IsDigit(s[i + k])) return false;
    value = value * 10 + (s[i + k] - u'0');
  }
  return true;
}

bool AllDigits(std::u16string_view s) {
  for (char16_t c : s)
    if (!IsDigit(c)) return false;
  return true;
}

// The date of an ISO text: YYYY-MM-DD, YYYYMMDD, and the other forms of
// ECMA-262 5.1 §15.9.1.15 (YYYY, YYYY-MM, +YYYYYY, +YYYYYY-MM, +YYYYYY-MM-DD).
// Month and day are not range-checked: MakeDay folds them.
// A month 1-12 and a day within it (ECMA-262 5.1 §15.9.1.15: out-of-bounds
// values make the text invalid).
bool ValidISODate(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  // February is listed with 29 days; the return below then leaves the 29th to leap years, so
  // 2024-02-29 passes and 2023-02-29 does not.
  static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > kDays[month - 1]) return false;
  return !(month == 2 && day == 29 && !InLeapYear(year));
}

double ParseISODatePart(std::u16string_view d) {
  int year = 0, month = 1, day = 1;
  // The compact form is tested first, because the general path below expects a hyphen after the
  // year. With eight digits confirmed, the FixedDigits results need no check.
  if (d.size() == 8 && AllDigits(d)) {
    FixedDigits(d, 0, 4, year);
    FixedDigits(d, 4, 2, month);
    FixedDigits(d, 6, 2, day);
    if (!ValidISODate(year, month, day)) return kDateTextNaN;
    return MakeDay(year, month - 1, day);
  }
  std::size_t i = 0;
  bool negative = false;
  // A sign demands exactly six year digits, so the month part can start only at index 7; without a
  // sign there are exactly four.
  if (!d.empty() && (d[0] == u'+' || d[0] == u'-')) {
    negative = d[0] == u'-';
    if (!FixedDigits(d, 1, 6, year)) return kDateTextNaN;
    i = 7;
  } else {
    if (!FixedDigits(d, 0, 4, year)) return kDateTextNaN;
    i = 4;
  }
  // Parts left out keep their defaults of 1, so 2024-03 means 1 March 2024. Each step of 3 covers
  // a hyphen and two digits.
  if (i < d.size()) {
    if (d[i] != u'-' || !FixedDigits(d, i + 1, 2, month)) return kDateTextNaN;
    i += 3;
    if (i < d.size()) {
      if (d[i] != u'-' || !FixedDigits(d, i + 1, 2, day)) return kDateTextNaN;
      i += 3;
    }
  }
  if (i != d.size()) return kDateTextNaN;
  if (!ValidISODate(negative ? -year : year, month, day)) return kDateTextNaN;
  return MakeDay(negative ? -year : year, month - 1, day);
}

// HH:MM:SS, HHMMSS, HH:MM or HHMM, then optionally ',' or '.' and three
// digits of milliseconds (or nothing) after a time with seconds.
double ParseISOTimePart(std::u16string_view t) {
  std::size_t sep = t.find(u',');
  if (sep == std::u16string_view::npos) sep = t.find(u'.');
  // Without a separator sep is npos, and substr then takes the whole text. The length of this main
  // part selects the form.
  const std::u16string_view main = t.substr(0, sep);
  int h = 0, m = 0, s = 0, ms = 0;
  bool seconds = false;
  if (main.size() == 8 && main[2] == u':' && main[5] == u':') {
    if (!FixedDigits(main, 0, 2, h) || !FixedDigits(main, 3, 2, m) || !FixedDigits(main, 6, 2, s)) return kDateTextNaN;
    seconds = true;
  } else if (main.size() == 6) {
    if (!FixedDigits(main, 0, 2, h) || !FixedDigits(main, 2, 2, m) || !FixedDigits(main, 4, 2, s)) return kDateTextNaN;
    seconds = true;
  } else if (main.size() == 5 && main[2] == u':') {
    if (!FixedDigits(main, 0, 2, h) || !FixedDigits(main, 3, 2, m)) return kDateTextNaN;
  } else if (main.size() == 4) {
    if (!FixedDigits(main, 0, 2, h) || !FixedDigits(main, 2, 2, m)) return kDateTextNaN;
  } else {
    return kDateTextNaN;
  }
  if (sep != std::u16string_view::npos) {
    if (!seconds) return kDateTextNaN;
    const std::u16string_view fraction = t.substr(sep + 1);
    // A fraction has three digits or none: 12:30:45.500 and 12:30:45. are accepted, while
    // 12:30:45.5 gives NaN instead of a guess at its unit.
    if (!fraction.empty() && !(fraction.size() == 3 && FixedDigits(fraction, 0, 3, ms))) return kDateTextNaN;
  }
  // Hours 0-24 (24 only as 24:00:00.000), minutes and seconds 0-59.
  if (h > 24 || m > 59 || s > 59 || (h == 24 && (m || s || ms))) return kDateTextNaN;
  // 24:00:00 becomes 86,400,000 ms, which MakeDate turns into midnight of the following day.
  return MakeTime(h, m, s, ms);
}

}  // namespace

double ParseISODateString(std::u16string_view s) {
  std::size_t p = s.find(u'T');
  if (p == std::u16string_view::npos) p = s.find(u' ');
  if (p == std::u16string_view::npos) {
    // A date-only form is UTC midnight.
    return TimeClip(MakeDate(ParseISODatePart(s), 0));
  }
  std::size_t z = s.find(u'Z');
  if (z == std::u16string_view::npos) {
    // With no Z, the last sign in the time part starts the zone. The scan goes down to p + 2 and
    // no further, so the date's own hyphens are not mistaken for one.
    for (std::size_t k = s.size(); k-- > p + 2;) {
      if (s[k] == u'+' || s[k] == u'-') {
        z = k;
        break;
      }
    }
  }
  double offsetMinutes = 0;
  std::size_t timeEnd = s.size();
  if (z != std::u16string_view::npos) {
    // A zone mark before the time would make the length timeEnd - p - 1 below wrap around.
    if (z <= p) return kDateTextNaN;
    const std::u16string_view zone = s.substr(z);
    timeEnd = z;
    if (zone != u"Z") {
      int hours = 0, minutes = 0;
      // The Z test refuses a Z with more text behind it, which would otherwise be read as a
      // positive offset.
      if (zone.size() != 6 || zone[0] == u'Z' || !FixedDigits(zone, 1, 2, hours) || zone[3] != u':' ||
          !FixedDigits(zone, 4, 2, minutes) || hours > 24 || minutes > 60)
        return kDateTextNaN;
      offsetMinutes = hours * 60 + minutes;
      if (zone[0] == u'-') offsetMinutes = -offsetMinutes;
    }
  }
  const double day = ParseISODatePart(s.substr(0, p));
  const double time = ParseISOTimePart(s.substr(p + 1, timeEnd - p - 1));
  // 12:00+02:00 has an offset of 120 minutes, so 7,200,000 ms are subtracted and 10:00 UTC
  // results; text without a zone counts as UTC. NaN from either part passes through to the result.
  return TimeClip(MakeDate(day, time) - offsetMinutes * 60000);
}

// Reads an optional weekday, then day and month in either order, the year, an optional time and an
// optional zone. Only a GMT or UTC mark makes the fields UTC; without one they are local time in
// the clock's zone.
double ParseUTCDateString(std::u16string_view s, ClockRef clock) {
  std::size_t i = SkipSpace(s, 0);
  // The weekday is skipped without being compared with the date.
  if (FindName(s, i, kDays) >= 0) {
    i += 3;
    if (i < s.size() && s[i] == u',') ++i;
    i = SkipSpace(s, i);
  }
  std::int64_t day = 0;
  int month = -1;
  if (i < s.size() && IsDigit(s[i])) {
    ReadDigits(s, i, day);
    if (i == s.size() || !IsNumberTextWhiteSpace(s[i])) return kDateTextNaN;
    i = SkipSpace(s, i);
    if (!ThreeLetters(s, i)) return kDateTextNaN;
    month = FindName(s, i, kMonths);
    if (month < 0) return kDateTextNaN;
    i += 3;
  } else {
    month = FindName(s, i, kMonths);
    if (month < 0) return kDateTextNaN;
    i += 3;
    if (i == s.size() || !IsNumberTextWhiteSpace(s[i])) return kDateTextNaN;
    i = SkipSpace(s, i);
    // With no digits here day is 0, which the range test below refuses.
    ReadDigits(s, i, day);
  }
  if (day < 1 || day > 31) return kDateTextNaN;
  if (i == s.size() || !IsNumberTextWhiteSpace(s[i])) return kDateTextNaN;
  i = SkipSpace(s, i);
  bool negativeYear = false;
  if (i < s.size() && s[i] == u'-') {
    negativeYear = true;
    ++i;
  }
  // The year is taken as written, with no century added: 24 means the year 24, unlike in
  // ParseLocalDateString.
  std::int64_t year = 0;
  if (ReadDigits(s, i, year) == 0) return kDateTextNaN;
  int hour = 0, minute = 0, second = 0, ms = 0;
  if (i < s.size() && IsNumberTextWhiteSpace(s[i])) {
    i = SkipSpace(s, i);
    // If no HH:MM follows, i stays where it is, so that a zone mark directly after the year is
    // still found below.
    if (FixedDigits(s, i, 2, hour) && i + 2 < s.size() && s[i + 2] == u':' && FixedDigits(s, i + 3, 2, minute)) {
      i += 5;
      if (i < s.size() && s[i] == u':') {
        if (!FixedDigits(s, i + 1, 2, second)) return kDateTextNaN;
        i += 3;
        if (i < s.size() && (s[i] == u':' || s[i] == u'.')) {
          if (!FixedDigits(s, i + 1, 3, ms)) return kDateTextNaN;
          i += 4;
        }
      }
      if (hour > 23 || minute > 59 || second > 59) return kDateTextNaN;
    }
  }
  // The day was only checked against 31, so MakeDay carries the excess over: 31 Feb 2023 becomes 3
  // March.
  double t = MakeDate(MakeDay(negativeYear ? -double(year) : double(year), month, double(day)),
                      MakeTime(hour, minute, second, ms));
  i = SkipSpace(s, i);
  const std::u16string_view rest = s.substr(i);
  if (rest.substr(0, 3) == u"GMT" || rest.substr(0, 3) == u"UTC") {
    i += 3;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
      int hh = 0, mm = 0;
      if (!FixedDigits(s, i + 1, 2, hh) || !FixedDigits(s, i + 3, 2, mm)) return kDateTextNaN;
      // The offset is four digits without a colon. GMT-0500 gives 300 minutes, and subtracting
      // -300 moves t five hours later.
      const double offset = hh * 60 + mm;
      t -= (s[i] == u'-' ? -offset : offset) * 60000;
    }
  } else {
    t = UTCFromLocalTime(t, clock);
  }
  return TimeClip(t);
}

// Reads three numbers separated by slashes, as month/day/year or year/month/day, then an optional
// time with an optional AM or PM, all in local time.
double ParseLocalDateString(std::u16string_view s, ClockRef clock) {
  std::size_t i = SkipSpace(s, 0);
  std::int64_t numbers[3];
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      i = SkipSpace(s, i);
      if (i == s.size() || s[i] != u'/') return kDateTextNaN;
      i = SkipSpace(s, i + 1);
    }
    bool negative = false;
    if (i < s.size() && s[i] == u'-') {
      negative = true;
      ++i;
    }
    if (ReadDigits(s, i, numbers[k]) == 0) return kDateTextNaN;
    if (negative) numbers[k] = -numbers[k];
  }
  std::int64_t year, month, day;
  if (numbers[0] >= 70 && numbers[1] >= 70) return kDateTextNaN;
  // A first number of 70 or more can only be the year: 1999/12/31 is read year first, 12/31/1999
  // month first.
  if (numbers[0] >= 70) {
    year = numbers[0], month = numbers[1], day = numbers[2];
  } else {
    month = numbers[0], day = numbers[1], year = numbers[2];
  }
  // Short years belong to the 1900s: 99 is 1999 and 24 is 1924.
  if (year < 100) year += 1900;
  // The month has no upper limit here; MakeDay moves the year, so month 13 is January of the next
  // one.
  if (month < 0 || day < 1 || day > 31) return kDateTextNaN;
  std::int64_t hour = 0, minute = 0, second = 0, ms = 0;
  if (i == s.size() || IsNumberTextWhiteSpace(s[i])) {
    i = SkipSpace(s, i);
    if (i < s.size() && IsDigit(s[i])) ReadDigits(s, i, hour);
    i = SkipSpace(s, i);
    if (i < s.size() && s[i] == u':') {
      i = SkipSpace(s, i + 1);
      if (ReadDigits(s, i, minute) == 0) return kDateTextNaN;
      i = SkipSpace(s, i);
      if (i < s.size() && s[i] == u':') {
        i = SkipSpace(s, i + 1);
        if (ReadDigits(s, i, second) == 0) return kDateTextNaN;
        i = SkipSpace(s, i);
        if (i < s.size() && (s[i] == u':' || s[i] == u'.')) {
          ++i;
          ReadDigits(s, i, ms);
          i = SkipSpace(s, i);
        }
      }
    }
    if (s.size() - i >= 2 && LowerASCII(s[i + 1]) == u'm') {
      const char16_t marker = LowerASCII(s[i]);
      if (marker != u'a' && marker != u'p') return kDateTextNaN;
      if (hour < 1 || hour > 12) return kDateTextNaN;
      // The remainder turns 12 into 0 first, so 12 AM is hour 0, 12 PM is 12 and 1 PM is 13.
      hour = marker == u'a' ? hour % 12 : hour % 12 + 12;
      i = SkipSpace(s, i + 2);
    }
  }
  if (hour > 23 || minute > 59 || second > 59 || ms > 999) return kDateTextNaN;
  const double local = MakeDate(MakeDay(double(year), double(month - 1), double(day)),
                                MakeTime(double(hour), double(minute), double(second), double(ms)));
  return TimeClip(UTCFromLocalTime(local, clock));
}

// ---------------------------------------------------------------------------
// Formatting
// ---------------------------------------------------------------------------

namespace {

struct DateFields {
  double year = 0;
  int month = 1;      // 1..12
  int day = 1;        // 1..31
  int dayOfWeek = 1;  // 1 = Sunday
  int hour = 0, minute = 0, second = 0, ms = 0;
};

// Pads with zeros to at least width digits and never cuts a longer number. The sign is not part of
// the width: -5 with width 2 gives -05.
void AppendNumber(std::u16string& out, std::int64_t value, int width) {
  if (value < 0) {
    out += u'-';
    value = -value;
  }
  char16_t buf[24];
  int n = 0;
  // Digits come out lowest first and are written back in reverse; the do loop makes 0 give one
  // digit.
  do {
    buf[n++] = char16_t(u'0' + value % 10);
    value /= 10;
  } while (value);
  for (int k = n; k < width; ++k) out += u'0';
  while (n) out += buf[--n];
}

// Expands one format over a set of fields, appending to out. It keeps references, so the fields
// and settings must outlive it.
class DateFormatter {
 public:
  DateFormatter(const DateFields& f, const FormatSettings& s) : f_(f), s_(s) {}

  void Append(std::u16string_view format, int level, bool timeFormat) {
    // Formats from the settings are expanded one level deep. A short date format that itself
    // contains C would otherwise call itself without end.
    if (level >= 2) return;
    if (format.empty()) format = u"C";
    // Decided for the whole format beforehand, because the marker usually stands after the hours
    // it affects.
    const bool twelveHour = UsesTwelveHourClock(format);
    // The last token tells whether M means minutes: in hh:mm it follows H, in yyyy-mm it does not.
    // Separators and plain characters leave it unchanged, while quoted text replaces it.
    char16_t lastToken = 0;
    std::size_t i = 0;
    while (i < format.size()) {
      const char16_t c = format[i];
      const char16_t u = UpperASCII(c);
      if (c == u'"' || c == u'\'') {
        std::size_t end = format.find(c, i + 1);
        // An unclosed quote takes the rest of the format as literal text.
        if (end == std::u16string_view::npos) end = format.size();
        out.append(format.substr(i + 1, end - i - 1));
        i = end + 1;
        lastToken = c;
        continue;
      }
      if (c == u'/') {
        out += s_.dateSeparator;
        ++i;
        continue;
      }
      if (c == u':') {
        out += s_.timeSeparator;
        ++i;
        continue;
      }
      if (u == u'A') {
        AppendMarker(format, i);
        lastToken = u;
        continue;
      }
      if (u != u'C' && u != u'D' && u != u'M' && u != u'N' && u != u'S' && u != u'Z' && u != u'H' && u != u'T' &&
          u != u'Y') {
        out += c;  // control characters, blanks and every other character
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < format.size() && UpperASCII(format[j]) == u) ++j;
      const std::size_t count = j - i;
      i = j;
      switch (u) {
        case u'C':
          Append(s_.shortDateFormat, level + 1, false);
          // Milliseconds do not count here: half a second after midnight still prints the date
          // alone.
          if (f_.hour != 0 || f_.minute != 0 || f_.second != 0) {
            out += u' ';
            Append(s_.longTimeFormat, level + 1, true);
          }
          break;
        case u'D':
          if (count <= 2) AppendNumber(out, f_.day, int(count));
          else if (count == 3) out += s_.shortDayNames[f_.dayOfWeek - 1];
          else if (count == 4) out += s_.longDayNames[f_.dayOfWeek - 1];
          else if (count == 5) Append(s_.shortDateFormat, level + 1, false);
          else Append(s_.longDateFormat, level + 1, false);
          break;
        case u'M':
          if (lastToken == u'H' || timeFormat) AppendNumber(out, f_.minute, count == 1 ? 1 : 2);
          else if (count <= 2) AppendNumber(out, f_.month, int(count));
          else if (count == 3) out += s_.shortMonthNames[f_.month - 1];
          else out += s_.longMonthNames[f_.month - 1];
          break;
        case u'N': AppendNumber(out, f_.minute, count == 1 ? 1 : 2); break;
        case u'S': AppendNumber(out, f_.second, count == 1 ? 1 : 2); break;
        case u'Z': AppendNumber(out, f_.ms, count == 1 ? 1 : 3); break;
        case u'H': {
          int h = f_.hour;
          if (twelveHour) {
            // Hour 0 prints as 12 and hour 13 as 1.
            h %= 12;
            if (h == 0) h = 12;
          }
          AppendNumber(out, h, count == 1 ? 1 : 2);
          break;
        }
        case u'T':
          Append(count == 1 ? s_.shortTimeFormat : s_.longTimeFormat, level + 1, true);
          break;
        case u'Y':
          if (count <= 2) AppendNumber(out, std::int64_t(PositiveFloatModulo(f_.year, 100)), 2);
          else AppendNumber(out, std::int64_t(f_.year), 4);
          break;
        default:
          break;
      }
      lastToken = u;
    }
  }

  std::u16string out;

 private:
  static bool UpperStartsWith(std::u16string_view format, std::size_t i, std::u16string_view word) {
    if (format.size() - i < word.size()) return false;
    for (std::size_t k = 0; k < word.size(); ++k)
      if (UpperASCII(format[i + k]) != word[k]) return false;
    return true;
  }

  static bool UsesTwelveHourClock(std::u16string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
      const char16_t c = format[i];
      if (c == u'"' || c == u'\'') {
        const std::size_t end = format.find(c, i + 1);
        // After an unclosed quote the rest is literal, so no marker can follow.
        if (end == std::u16string_view::npos) return false;
        i = end;
      } else if (UpperASCII(c) == u'A' && (UpperStartsWith(format, i, u"A/P") || UpperStartsWith(format, i, u"AMPM") ||
                                           UpperStartsWith(format, i, u"AM/PM"))) {
        return true;
      }
    }
    return false;
  }

  void AppendMarker(std::u16string_view format, std::size_t& i) {
    const bool morning = f_.hour < 12;
    if (UpperStartsWith(format, i, u"AM/PM")) {
      // The letters are copied from the format, which keeps their case: am/pm at 15:00 gives pm.
      // AMPM takes its text from the settings instead.
      out.append(format.substr(morning ? i : i + 3, 2));
      i += 5;
    } else if (UpperStartsWith(format, i, u"AMPM")) {
      out += morning ? s_.timeAMString : s_.timePMString;
      i += 4;
    } else if (UpperStartsWith(format, i, u"A/P")) {
      out += format[morning ? i : i + 2];
      i += 3;
    } else {
      // An unquoted A that starts none of the three markers is an error, not literal text.
      throw DateFormatError();
    }
  }

  const DateFields& f_;
  const FormatSettings& s_;
};

}  // namespace

std::u16string FormatDateTimeValue(std::u16string_view format, double d, const FormatSettings& settings) {
  // Rounding to whole milliseconds before splitting keeps the fields consistent: a moment just
  // short of midnight moves to the next day as a whole.
  return FormatTimeValue(format, DateTimeToTimeValue(d), settings);
}

std::u16string FormatTimeValue(std::u16string_view format, double t, const FormatSettings& settings) {
  // An invalid date formats as an empty string. The test also keeps the integer conversions below
  // within range. No zone is applied, so for local output t must already be local.
  if (!std::isfinite(t) || std::fabs(t) > kMaxTimeValue) return std::u16string();
  DateFields f;
  f.year = YearFromTime(t);
  f.month = int(MonthFromTime(t)) + 1;
  f.day = int(DateFromTime(t));
  f.dayOfWeek = int(WeekDay(t)) + 1;
  f.hour = int(HourFromTime(t));
  f.minute = int(MinFromTime(t));
  f.second = int(SecFromTime(t));
  f.ms = int(MsFromTime(t));
  DateFormatter formatter(f, settings);
  formatter.Append(format, 0, false);
  // A member is not moved on return by itself; without std::move the string would be copied.
  return std::move(formatter.out);
}

std::u16string FormatTimeZoneOffset(double offsetDays) {
  const double seconds = std::floor(offsetDays * 86400);
  // Offsets beyond a day are no zone's; the clamp only keeps the arithmetic
  // defined.
  std::int64_t minutes = DoubleToInt64(std::trunc(std::fmax(-1e9, std::fmin(1e9, seconds)) / 60));
  // fmin and fmax pass over a NaN, so minutes would otherwise hold the clamp's limit; non-finite
  // offsets print as +0000.
  if (!std::isfinite(seconds)) minutes = 0;
  // A positive offset one minute away from a full hour is moved onto it: 3,599 seconds truncate to
  // 59 minutes, which becomes 60 and prints as +0100.
  if (minutes > 0 && minutes % 60 == 1) --minutes;
  else if (minutes > 0 && minutes % 60 == 59) ++minutes;
  std::u16string out(1, minutes < 0 ? u'-' : u'+');
  const std::int64_t magnitude = minutes < 0 ? -minutes : minutes;
  AppendNumber(out, magnitude / 60, 2);
  AppendNumber(out, magnitude % 60, 2);
  return out;
}

}  // namespace gd::script
