// number-to-text and text-to-number: the number-text engine on the command
// line, one result a line.
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "base/NumberConversion.h"
#include "tools/ToolRegistry.h"

namespace {

std::string BitsHex(double v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buf;
}

double ReadValue(const std::string& text, bool bits) {
  if (bits) {
    if (text.size() != 16 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      throw gd::tool::UsageError{"not 16 hex digits: " + text};
    return std::bit_cast<double>(std::strtoull(text.c_str(), nullptr, 16));
  }
  bool ok = false;
  double v = gd::ConvertStringToDouble(text, 0, &ok);
  if (!ok) throw gd::tool::UsageError{"not a number: " + text};
  return v;
}

int ReadInt(const std::string& text, const char* what) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || v < -1000000 || v > 1000000)
    throw gd::tool::UsageError{std::string("bad ") + what + ": " + text};
  return int(v);
}

// number-to-text [--bits] MODE DIGITS VALUE...
int NumberToText(const std::vector<std::string>& args) {
  std::size_t i = 1;
  bool bits = false;
  if (i < args.size() && args[i] == "--bits") {
    bits = true;
    ++i;
  }
  if (args.size() < i + 3) throw gd::tool::UsageError{"MODE, DIGITS and at least one VALUE are needed"};
  const int mode = ReadInt(args[i], "MODE");
  const int digits = ReadInt(args[i + 1], "DIGITS");
  std::string out;
  for (std::size_t j = i + 2; j < args.size(); ++j) {
    out += gd::ConvertDoubleToString(ReadValue(args[j], bits), mode, digits);
    out += '\n';
  }
  gd::tool::WriteStdout(out.data(), out.size());
  return 0;
}

// text-to-number [--bits] [--rounding N] [--base B] TEXT...
int TextToNumber(const std::vector<std::string>& args) {
  bool bits = false;
  int rounding = 0, base = -1;
  std::size_t i = 1;
  for (; i < args.size(); ++i) {
    if (args[i] == "--bits") {
      bits = true;
    } else if (args[i] == "--rounding" && i + 1 < args.size()) {
      rounding = ReadInt(args[++i], "rounding");
    } else if (args[i] == "--base" && i + 1 < args.size()) {
      base = ReadInt(args[++i], "base");
    } else {
      break;
    }
  }
  if (i >= args.size()) throw gd::tool::UsageError{"at least one TEXT is needed"};
  std::string out;
  int status = 0;
  for (; i < args.size(); ++i) {
    bool ok = false;
    double v = gd::ConvertStringToDouble(args[i], rounding, &ok, base);
    if (!ok) {
      out += "invalid\n";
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

GD_TOOL_COMMAND("number-to-text", "[--bits] MODE DIGITS VALUE...  (modes 0-5; VALUE as text or, with --bits, 16 hex digits)",
                NumberToText);
GD_TOOL_COMMAND("text-to-number", "[--bits] [--rounding 0-3] [--base 2-36] TEXT...  (\"invalid\" and exit 1 when a TEXT is no number)",
                TextToNumber);
