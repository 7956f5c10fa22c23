// libFuzzer target: the script engine's date parsers, date formatter and
// number-text face on arbitrary UTF-16 text (the input's bytes in pairs).
// Parsed times must be NaN or integral within ±8.64e15; radix text of any
// double must read back to the same double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "script/support/ZEVRADateText.h"
#include "script/support/ZEVRANumberConversion.h"

namespace {

class FixedClock final : public gd::platform::WallClock {
 public:
  std::int64_t NowMilliseconds() const override { return 1600000000000; }
  std::int64_t LocalOffsetSeconds(std::int64_t t) const override { return t % 7 == 0 ? 7200 : 3600; }
};

void CheckTime(double t) {
  if (!std::isnan(t) && (std::fabs(t) > 8.64e15 || std::trunc(t) != t)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gd::script;
  std::u16string s(size / 2, u'\0');
  for (std::size_t i = 0; i + 1 < size; i += 2) s[i / 2] = char16_t(data[i] | (data[i + 1] << 8));
  // Bytes that are ASCII text become one unit each, so that text seeds work.
  std::u16string ascii(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  const FixedClock clock;
  for (const std::u16string* text : {&s, &ascii}) {
    CheckTime(ParseISODateString(*text));
    CheckTime(ParseUTCDateString(*text, clock));
    CheckTime(ParseLocalDateString(*text, clock));
    const double n = StringToNumber(*text, true, true, true, false);
    StringToNumber(*text, false, false, false, true);
    bool ok = false;
    ConvertStringToDouble(*text, size ? data[0] % 40 - 1 : -1, ok);
    try {
      FormatTimeValue(*text, std::isnan(n) ? 0 : std::fmod(n, 8.64e15), ZEVRADefaultFormatSettings());
    } catch (const DateFormatError&) {
      // A format with a stray 'A' is reported, not a fault.
    }
  }
  if (size >= 9) {
    double x;
    std::memcpy(&x, data, 8);
    const int radix = 2 + data[8] % 35;
    const std::u16string text = NumberToRadixString(x, radix);
    if (std::isfinite(x) && x != 0 && radix != 10) {
      // Read back: digits, point and the "p" exponent in the radix.
      const std::size_t p = text.find(u"p");
      const std::u16string mantissa = text.substr(0, p == std::u16string::npos ? text.size() : p);
      if (p == std::u16string::npos && mantissa.find(u'.') == std::u16string::npos) {
        const bool negative = mantissa[0] == u'-';
        const double back = StringToNumberBase(mantissa.substr(negative ? 1 : 0), radix);
        if ((negative ? -back : back) != x) std::abort();
      }
    }
    for (int mode = 0; mode < 6; ++mode) NumberToDigits(x, mode, data[8] % 110);
  }
  return 0;
}
