// The script engine's support libraries against reference libraries doing
// the same job: the UTF-16 number faces against double-conversion's
// StringToDoubleConverter (UTF-16 input) and EcmaScriptConverter, and the
// ISO 8601 and RFC 1123 date parsers against strptime + timegm.
#include <double-conversion/double-conversion.h>

#include <bit>
#include <cmath>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/support/ZEVRADateText.h"
#include "script/support/ZEVRANumberConversion.h"

namespace {

using namespace gd::script;

// Times number-to-text, text-to-number and date parsing over inputs that are built once and kept
// in function-local statics. The doubles feed the ToString benchmarks directly and, printed as
// UTF-16, the ToNumber ones; the date texts go to strptime as bytes and to the engine's parsers
// widened. A benchmark fetches its inputs before its timed loop, so building them is not measured,
// and then walks them in a circle. Fixed seeds give both sides of a pair the same data, and main
// prints the ratios after the run.
const std::vector<double>& Values() {
  static std::vector<double> values;
  if (values.empty()) {
    std::mt19937_64 rng(42);
    while (values.size() < 100000) {
      // Half random bit patterns, half short decimals as scripts hold them.
      const double v = values.size() % 2 ? std::bit_cast<double>(rng())
                                         : double(std::int64_t(rng() % 2000001) - 1000000) / 1000.0;
      // A random pattern with all exponent bits set is infinity or NaN and is dropped. The size
      // then stays odd, so the next draw is a random pattern again and the two kinds keep
      // alternating.
      if (std::isfinite(v)) values.push_back(v);
    }
  }
  return values;
}

const std::vector<std::u16string>& NumberTexts() {
  static std::vector<std::u16string> texts;
  if (texts.empty())
    for (double v : Values()) texts.push_back(NumberToString(v));
  return texts;
}

void ToNumberOurs(benchmark::State& state) {
  const auto& t = NumberTexts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(StringToNumber(t[i], true, true, true, false));
    if (++i == t.size()) i = 0;
  }
}
void ToNumberDoubleConversion(benchmark::State& state) {
  const auto& t = NumberTexts();
  using C = double_conversion::StringToDoubleConverter;
  // An empty text gives 0 and junk gives NaN, as in a script's number conversion. Built outside
  // the loop, so only the parsing is timed.
  const C conv(C::ALLOW_HEX | C::ALLOW_LEADING_SPACES | C::ALLOW_TRAILING_SPACES, 0.0,
               std::numeric_limits<double>::quiet_NaN(), "Infinity", "NaN");
  std::size_t i = 0;
  for (auto _ : state) {
    int used = 0;
    benchmark::DoNotOptimize(
        conv.StringToDouble(reinterpret_cast<const uc16*>(t[i].data()), int(t[i].size()), &used));
    if (++i == t.size()) i = 0;
  }
}
void ToStringOurs(benchmark::State& state) {
  const auto& v = Values();
  std::size_t i = 0;
  for (auto _ : state) {
    std::u16string s = NumberToString(v[i]);
    benchmark::DoNotOptimize(s.data());
    if (++i == v.size()) i = 0;
  }
}
void ToStringDoubleConversion(benchmark::State& state) {
  const auto& v = Values();
  const auto& conv = double_conversion::DoubleToStringConverter::EcmaScriptConverter();
  std::size_t i = 0;
  for (auto _ : state) {
    // Long enough for the longest shortest form: -0.00000 followed by 17 digits is 25 characters.
    char buf[32];
    double_conversion::StringBuilder builder(buf, sizeof buf);
    conv.ToShortest(v[i], &builder);
    const int n = builder.position();
    // The engine's strings are UTF-16: the same widening our face does.
    std::u16string s(buf, buf + n);
    benchmark::DoNotOptimize(s.data());
    if (++i == v.size()) i = 0;
  }
}

// Dates: ISO 8601 ("2020-01-15T10:20:30Z") and RFC 1123
// ("Wed, 15 Jan 2020 10:20:30 GMT") texts of random times 1900-2100.
const std::vector<std::string>& DateTexts(int form) {
  static std::vector<std::string> texts[2];
  if (texts[form].empty()) {
    // Both forms start from the same seed, so the two lists hold the same times.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 10000; ++i) {
      // 6311433600 seconds are the 73049 days from 1900 to the end of 2099. Remainder 0 becomes
      // -2208988800, which is 1900-01-01 00:00:00 UTC: the subtraction wraps in unsigned
      // arithmetic and the cast to int64 brings the negative value back.
      const time_t t = time_t(std::int64_t(rng() % 6311433600ull) - 2208988800ll);
      tm fields{};
      gmtime_r(&t, &fields);
      char buf[64];
      strftime(buf, sizeof buf, form == 0 ? "%Y-%m-%dT%H:%M:%SZ" : "%a, %d %b %Y %H:%M:%S GMT", &fields);
      texts[form].push_back(buf);
    }
  }
  return texts[form];
}
// Widens byte by byte, which works because the date texts are plain ASCII. form indexes a
// two-element array, so it must be 0 or 1.
const std::vector<std::u16string>& DateTexts16(int form) {
  static std::vector<std::u16string> texts[2];
  if (texts[form].empty())
    for (const std::string& s : DateTexts(form)) texts[form].emplace_back(s.begin(), s.end());
  return texts[form];
}

void ParseDateOurs(benchmark::State& state) {
  const int form = int(state.range(0));
  const auto& t = DateTexts16(form);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(form == 0 ? ParseISODateString(t[i]) : ParseUTCDateString(t[i]));
    if (++i == t.size()) i = 0;
  }
}
void ParseDateStrptime(benchmark::State& state) {
  const int form = int(state.range(0));
  const auto& t = DateTexts(form);
  const char* format = form == 0 ? "%Y-%m-%dT%H:%M:%SZ" : "%a, %d %b %Y %H:%M:%S GMT";
  std::size_t i = 0;
  for (auto _ : state) {
    // strptime sets the fields its format names, so the others must start at zero before timegm
    // reads the struct.
    tm fields{};
    strptime(t[i].c_str(), format, &fields);
    benchmark::DoNotOptimize(timegm(&fields));
    if (++i == t.size()) i = 0;
  }
}

BENCHMARK(ToNumberOurs);
BENCHMARK(ToNumberDoubleConversion);
BENCHMARK(ToStringOurs);
BENCHMARK(ToStringDoubleConversion);
BENCHMARK(ParseDateOurs)->Arg(0)->Arg(1);
BENCHMARK(ParseDateStrptime)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n/0 = ISO 8601, /1 = RFC 1123\n");
  reporter.PrintRatio("ToNumberOurs", "ToNumberDoubleConversion");
  reporter.PrintRatio("ToStringOurs", "ToStringDoubleConversion");
  // The argument is part of a benchmark's name, so the date rows need their /0 or /1 suffix.
  reporter.PrintRatio("ParseDateOurs/0", "ParseDateStrptime/0");
  reporter.PrintRatio("ParseDateOurs/1", "ParseDateStrptime/1");
  benchmark::Shutdown();
  return 0;
}
