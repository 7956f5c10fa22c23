// The shared reading of command-line numbers: whole texts only, checked
// against the documented range, every message naming the option.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/ToolRegistry.h"

namespace gd::tool {

std::string Shown(std::string_view text) {
  constexpr std::size_t kMax = 40;
  std::string s = "'";
  if (text.size() <= kMax) {
    s += text;
    s += "'";
  } else {
    s += text.substr(0, kMax);
    s += "'... (" + std::to_string(text.size()) + " characters)";
  }
  return s;
}

std::string ShortenArguments(std::string message, const std::vector<std::string>& args, std::size_t longerThan) {
  for (const std::string& a : args) {
    if (a.size() <= longerThan || a.size() <= 40) continue;
    const std::string shown = Shown(a);
    for (std::size_t at = 0; (at = message.find(a, at)) != std::string::npos; at += shown.size())
      message.replace(at, a.size(), shown);
  }
  return message;
}

namespace {
std::string RangeText(long long low, long long high) { return std::to_string(low) + ".." + std::to_string(high); }

std::string RangeText(double low, double high) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.17g..%.17g", low, high);
  return buf;
}
}  // namespace

long long IntArgument(std::string_view what, std::string_view text, long long low, long long high) {
  long long v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;  // "+5" as written by hand
  const auto [p, ec] = std::from_chars(begin, end, v);
  if (text.empty() || p != end || ec == std::errc::invalid_argument)
    throw UsageError{std::string(what) + ": " + Shown(text) + " is not an integer"};
  if (ec == std::errc::result_out_of_range || v < low || v > high)
    throw UsageError{std::string(what) + ": " + Shown(text) + " is out of range " + RangeText(low, high)};
  return v;
}

double FloatArgument(std::string_view what, std::string_view text, double low, double high) {
  double v = 0;
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto [p, ec] = std::from_chars(begin, end, v, std::chars_format::general);
  if (text.empty() || p != end || ec == std::errc::invalid_argument || std::isnan(v))
    throw UsageError{std::string(what) + ": " + Shown(text) + " is not a number"};
  if (ec == std::errc::result_out_of_range || !(v >= low && v <= high))
    throw UsageError{std::string(what) + ": " + Shown(text) + " is out of range " + RangeText(low, high)};
  return v;
}

unsigned long long HexArgument(std::string_view what, std::string_view text, unsigned long long high) {
  unsigned long long v = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (text.empty() || p != text.data() + text.size() || ec == std::errc::invalid_argument)
    throw UsageError{std::string(what) + ": " + Shown(text) + " is not a hexadecimal number"};
  if (ec == std::errc::result_out_of_range || v > high) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0..%llx", high);
    throw UsageError{std::string(what) + ": " + Shown(text) + " is out of range " + buf};
  }
  return v;
}

const std::string& OptionValue(const std::vector<std::string>& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw UsageError{args[i] + ": a value is needed"};
  return args[++i];
}

}  // namespace gd::tool
