// number-to-text and text-to-number: the number-text engine on the command
// line, one result a line.
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "base/NumberConversion.h"
#include "tools/ToolRegistry.h"

namespace {

// Digits beyond the 767 significant digits a double can have are zeros.
constexpr int kMaxDigits = 1000;

// The bits of a double as 16 hex digits with leading zeros, plus the closing null: 1.0 gives
// 3ff0000000000000. ReadValue with bits set reads this form back.
std::string BitsHex(double v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

double ReadValue(const std::string& text, bool bits) {
  if (bits) {
    // strtoull alone would take shorter texts, leading spaces and signs. With exactly 16 hex
    // digits the value fills 64 bits and cannot overflow.
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw gd::tool::UsageError{"VALUE: " + gd::tool::Shown(text) + " is not 16 hex digits"};
    return std::bit_cast<double>(std::strtoull(text.c_str(), nullptr, 16));
  }
  bool ok = false;
  double v = gd::ConvertStringToDouble(text, 0, &ok);
  if (!ok) throw gd::tool::UsageError{"VALUE: " + gd::tool::Shown(text) + " is not a number"};
  return v;
}

// number-to-text [--bits] MODE DIGITS VALUE...
int NumberToText(const gd::tool::Arguments& args) {
  const bool bits = args.Has("--bits");
  const int mode = int(gd::tool::IntArgument("MODE", args[0], 0, 5));
  // DIGITS depends on MODE, so MODE is read first: in mode 5 it is a radix and 0 or 40 is refused,
  // while in the other modes it may be 0 to 1000.
  const int digits = mode == 5 ? int(gd::tool::IntArgument("DIGITS (the radix of mode 5)", args[1], 2, 36))
                               : int(gd::tool::IntArgument("DIGITS", args[1], 0, kMaxDigits));
  std::vector<double> values;
  // The values are read before the first is converted, so one bad VALUE ends the command with
  // nothing printed.
  for (std::size_t j = 2; j < args.Count(); ++j) values.push_back(ReadValue(args[j], bits));
  std::string out;
  for (double v : values) {
    out += gd::ConvertDoubleToString(v, mode, digits);
    out += '\n';
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

// text-to-number [--bits] [--rounding N] [--base B] TEXT...
int TextToNumber(const gd::tool::Arguments& args) {
  const bool bits = args.Has("--bits");
  // Without --base the -1 is passed on as it is. It lies outside 2..36, so it cannot be mistaken
  // for a base given by the user.
  const int rounding = int(args.Int("--rounding", 0, 3, 0)), base = int(args.Int("--base", 2, 36, -1));
  std::string out;
  int status = 0;
  for (const std::string& text : args.Words()) {
    bool ok = false;
    double v = gd::ConvertStringToDouble(text, rounding, &ok, base);
    if (!ok) {
      // A bad TEXT still takes its line, so that output line n belongs to TEXT n. The rest are
      // converted, and the exit status reports the failure at the end.
      out += "invalid\n";
      std::fprintf(stderr, "glimmerdock-tool text-to-number: TEXT %s is not a number\n", gd::tool::Shown(text).c_str());
      status = 1;
      continue;
    }
    out += bits ? BitsHex(v) : gd::ConvertDoubleToString(v, 0, 0);
    out += '\n';
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return status;
}

}  // namespace

// The grammar ends at the two spaces, so the note in parentheses is for the reader only.
GD_TOOL_COMMAND("number-to-text", "[--bits] MODE DIGITS VALUE...  (MODE 0-5, DIGITS 0-1000 or the radix 2-36 of mode 5; VALUE as text or, with --bits, 16 hex digits)",
                NumberToText);
GD_TOOL_COMMAND("text-to-number", "[--bits] [--rounding 0-3] [--base 2-36] TEXT...  (\"invalid\" and exit 1 when a TEXT is no number)",
                TextToNumber);
