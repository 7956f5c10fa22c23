// The script engine's number, date and random-number support on the command
// line: one value a line in, one result a line out (js-number, js-date,
// js-random).
#include <bit>
#include <cinttypes>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/UTF8.h"
#include "script/support/ZEVRADateArithmetic.h"
#include "script/support/ZEVRADateText.h"
#include "script/support/ZEVRALocale.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRARandom.h"
#include "tools/ToolRegistry.h"

namespace {

using namespace gd::script;

// Reads standard input to its end and splits it at newlines; js-number and js-date then turn each
// line into one output line, so input and output line numbers match. Empty lines are kept:
// "1\n\n2" gives "1", "" and "2". A carriage return stays part of its line.
std::vector<std::string> InputLines() {
  const std::vector<unsigned char> data = gd::tool::ReadStdin();
  std::vector<std::string> lines;
  std::string line;
  for (unsigned char c : data) {
    if (c == '\n') {
      lines.push_back(std::move(line));
      // A moved-from string has an unspecified value, so it is cleared before the next line is
      // gathered.
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  // Keeps a last line that has no newline, while "1\n" still gives one line and not an extra empty
  // one.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::u16string ToUTF16(const std::string& s) {
  std::u16string out;
  gd::utf::UTF8ToUTF16(s, out, gd::utf::InvalidPolicy::Replace);
  return out;
}

std::string ToUTF8(const std::u16string& s) { return gd::utf::UTF16ToUTF8(s); }

// Shows a double exactly, so -0 differs from 0 and no digits are lost to rounding: 1.0 gives
// 0x3ff0000000000000. ReadValue accepts this form, so such results can be fed back in. The text
// takes 18 characters and the terminator, which fits the buffer.
std::string Bits(double v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016" PRIx64, std::bit_cast<std::uint64_t>(v));
  return buf;
}

// "0x" and 16 hex digits are the bits of a double; any other text is read as
// ToNumber reads it.
double ReadValue(const std::string& line) {
  // The length must match exactly: "0x10" is read as text and gives 16, while a full 16-digit
  // hexadecimal number is taken as bits. Sixteen digits cannot overflow the 64-bit conversion.
  if (line.size() == 18 && line[0] == '0' && line[1] == 'x' &&
      line.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos)
    return std::bit_cast<double>(std::strtoull(line.c_str() + 2, nullptr, 16));
  return StringToNumber(ToUTF16(line), true, true, true, false);
}

// The usage has made sure the argument is there.
int ReadInt(const gd::tool::Arguments& args, std::size_t i, const char* what, long lo, long hi) {
  // The narrowing loses nothing as long as callers pass bounds that fit an int; the largest one
  // here is 100000000.
  return int(gd::tool::IntArgument(what, args[i], lo, hi));
}

// ECMA-262 5.1 §15.1.2.2 parseInt: the digit run is picked out here, its
// value comes from the conversions.
double ParseInt(std::u16string_view s, int radix) {
  // For "  -0x1Fz" with radix 0, the spaces and the sign are consumed, the prefix switches the
  // radix to 16, the run "1F" ends at "z", and the result is -31.
  std::size_t i = 0;
  while (i < s.size() && IsNumberTextWhiteSpace(s[i])) ++i;
  bool negative = false;
  // Either sign is stepped over, but only a minus is remembered.
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  bool stripPrefix = true;
  // Radix 0 means 10 unless a 0x prefix says otherwise. With an explicit radix other than 16 the
  // prefix is not stripped, so "0x1F" with radix 10 stops at the "x" and gives 0.
  if (radix != 0) {
    if (radix < 2 || radix > 36) return std::numeric_limits<double>::quiet_NaN();
    if (radix != 16) stripPrefix = false;
  } else {
    radix = 10;
  }
  // The subtraction cannot wrap because i never passes the end of the text. A bare "0x" loses its
  // prefix here and then gives NaN for want of digits.
  if (stripPrefix && s.size() - i >= 2 && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    i += 2;
    radix = 16;
  }
  std::size_t end = i;
  while (end < s.size()) {
    const char16_t c = s[end];
    int d = -1;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (c >= u'a' && c <= u'z') d = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z') d = c - u'A' + 10;
    // The first character that is no digit of this radix ends the run without an error: "102" with
    // radix 2 keeps "10" and gives 2.
    if (d < 0 || d >= radix) break;
    ++end;
  }
  if (end == i) return std::numeric_limits<double>::quiet_NaN();
  const std::u16string_view digits = s.substr(i, end - i);
  const double v = radix == 10 ? StringToNumber(digits, false, false, false, true) : StringToNumberBase(digits, radix);
  // Negating the finished value keeps the sign of zero, so "-0" gives -0, which the printed bits
  // show.
  return negative ? -v : v;
}

// Each branch reads its numeric argument before calling each(), so a bad argument is refused
// before standard input is read. Results gather in one string that is written after the last line
// is converted.
int JSNumber(const gd::tool::Arguments& args) {
  const std::string& command = args[0];
  std::string out;
  auto each = [&](auto convert) {
    for (const std::string& line : InputLines()) {
      out += convert(line);
      out += '\n';
    }
  };
  if (command == "tonumber") {
    each([](const std::string& l) { return Bits(StringToNumber(ToUTF16(l), true, true, true, false)); });
  } else if (command == "parsefloat") {
    each([](const std::string& l) { return Bits(StringToNumber(ToUTF16(l), false, false, false, true)); });
  } else if (command == "parseint") {
    // The range is wider than the valid radices so that values such as 1 or 37 reach ParseInt and
    // show its NaN result.
    const int radix = ReadInt(args, 1, "R", -1000, 1000);
    each([radix](const std::string& l) { return Bits(ParseInt(ToUTF16(l), radix)); });
  } else if (command == "tostring") {
    each([](const std::string& l) { return ToUTF8(NumberToString(ReadValue(l))); });
  } else if (command == "radix") {
    const int radix = ReadInt(args, 1, "R", -1000, 1000);
    each([radix](const std::string& l) { return ToUTF8(NumberToRadixString(ReadValue(l), radix)); });
  } else if (command == "fixed") {
    const int f = ReadInt(args, 1, "F", 0, 100);
    each([f](const std::string& l) { return NumberToDigits(ReadValue(l), 2, f); });
  } else if (command == "exponential") {
    // -1 marks a missing F and cannot clash with a given one, whose range starts at 0.
    const int f = args.Count() > 1 ? ReadInt(args, 1, "F", 0, 100) : -1;
    // The digit count includes the one before the decimal point, so F = 2 asks for 3 digits.
    each([f](const std::string& l) { return f < 0 ? NumberToDigits(ReadValue(l), 1, 0) : NumberToDigits(ReadValue(l), 3, f + 1); });
  } else if (command == "precision") {
    const int p = ReadInt(args, 1, "P", 1, 100);
    each([p](const std::string& l) { return NumberToDigits(ReadValue(l), 4, p); });
  } else {
    // A word added to the usage line needs its own branch above, or it ends up here.
    throw gd::tool::UsageError{"unknown command: " + command};
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

GD_TOOL_COMMAND("js-number",
                "tonumber|parsefloat|parseint R|tostring|radix R|fixed F|exponential [F]|precision P  "
                "(lines in: text, or 0x and 16 hex digits of the bits; text-to-number results as bits)",
                JSNumber);

std::string TimeText(double t) { return ToUTF8(NumberToString(t)); }

// Standard input is read before the subcommand is looked at. Output is written only at the end, so
// a run that fails part way leaves standard output empty.
int JSDate(const gd::tool::Arguments& args) {
  const std::string& command = args[0];
  std::string out;
  const std::vector<std::string> lines = InputLines();
  if (command == "parse") {
    const std::string which = args.Count() > 1 ? args[1] : "all";
    if (which != "all" && which != "iso" && which != "utc" && which != "local")
      throw gd::tool::UsageError{"parse takes iso, utc or local"};
    for (const std::string& line : lines) {
      const std::u16string s = ToUTF16(line);
      double t = std::numeric_limits<double>::quiet_NaN();
      // NaN stands for "not parsed". Without a named form the parsers run in the order ISO, UTC,
      // local, each tried only while the result is still NaN; a named form runs its own parser
      // alone, with no fallback.
      if (which == "all" || which == "iso") t = ParseISODateString(s);
      if ((which == "all" && std::isnan(t)) || which == "utc") t = ParseUTCDateString(s);
      if ((which == "all" && std::isnan(t)) || which == "local") t = ParseLocalDateString(s);
      out += TimeText(t) + '\n';
    }
  } else if (command == "fields") {
    for (const std::string& line : lines) {
      const double t = ReadValue(line);
      for (double v : {YearFromTime(t), MonthFromTime(t), DateFromTime(t), WeekDay(t), HourFromTime(t),
                       MinFromTime(t), SecFromTime(t), MsFromTime(t)})
        out += TimeText(v) + ' ';
      // Turns the space after the eighth field into the line end; the loop above has just appended
      // it, so the string is not empty.
      out.back() = '\n';
    }
  } else if (command == "format") {
    const FormatSettings* settings =
        args.Has("--locale") ? &ZEVRALocaleFormatSettings() : &ZEVRADefaultFormatSettings();
    // Index 1 holds the format wherever --locale was typed, because options are not counted among
    // the plain arguments.
    const std::u16string format = ToUTF16(args[1]);
    for (const std::string& line : lines) {
      try {
        out += ToUTF8(FormatTimeValue(format, ReadValue(line), *settings)) + '\n';
      } catch (const DateFormatError& e) {
        // The first line that fails ends the run and drops the results already gathered. With no
        // input lines the format is never tried, so a bad one goes unnoticed.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
      }
    }
  } else if (command == "offset") {
    // The offset at the UTC time value, and the UTC time value of the same
    // number read as local time.
    for (const std::string& line : lines) {
      const double t = ReadValue(line);
      out += TimeText(LocalTZAMilliseconds(t)) + ' ' + TimeText(UTCFromLocalTime(t)) + '\n';
    }
  } else {
    throw gd::tool::UsageError{"unknown command: " + command};
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

GD_TOOL_COMMAND("js-date",
                "parse [iso|utc|local]|fields|format [--locale] FMT|offset  (time values or texts a line in; "
                "offset prints the offset at each UTC time value and the UTC time of it read as local time)",
                JSDate);

int JSRandom(const gd::tool::Arguments& args) {
  const bool raw = args.Has("--raw"), seeded = args.Has("--seed-ms");
  // The default 0 is not used as a seed: the presence of the option decides, so an explicit
  // --seed-ms 0 still seeds the generator.
  const std::int64_t seed = args.Int("--seed-ms", INT64_MIN, INT64_MAX, 0);
  const int count = ReadInt(args, 0, "N", 0, 100000000);
  TZEVRARandomGenerator generator =
      seeded ? TZEVRARandomGenerator::FromMilliseconds(seed) : TZEVRARandomGenerator();
  std::string out;
  for (int k = 0; k < count; ++k) {
    // Each output line makes one call on the same generator, so the order of lines is the order of
    // its sequence. The whole text is held in memory until the loop ends, and N = 0 writes
    // nothing.
    out += raw ? std::to_string(generator.Next()) : TimeText(generator.GetNumber());
    out += '\n';
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

// The two spaces after N must stay: they end the grammar, and the brackets and words of the
// description would otherwise be read as syntax.
GD_TOOL_COMMAND("js-random", "[--seed-ms T] [--raw] N  (N numbers in [0, 1), or with --raw the 32-bit outputs)",
                JSRandom);

}  // namespace
