// Shortest double-to-text and text-to-double: the number-text engine against
// std::to_chars / std::from_chars, double-conversion and fast_float.
#include <double-conversion/double-conversion.h>
#include <fast_float/fast_float.h>

#include <bit>
#include <charconv>
#include <random>

#include "base/NumberText.h"
#include "bench/base/BenchRatio.h"

namespace {

// Random bit patterns (every exponent alike) and short decimals (what project
// files mostly hold).
const std::vector<double>& Values(int set) {
  // Both sets live until exit and are filled on first use, so every benchmark with the same
  // argument walks the same 100000 values. The filling happens while a benchmark fetches its
  // reference, ahead of its timing loop.
  static std::vector<double> sets[2];
  if (sets[set].empty()) {
    // The standard fixes the output of this generator for a given seed, so every run measures the
    // same values.
    std::mt19937_64 rng(42);
    while (sets[set].size() < 100000) {
      double v;
      if (set == 0) {
        v = std::bit_cast<double>(rng());
        // An exponent field of all ones, about one pattern in 2048, is infinity or NaN. Such draws
        // are dropped and the loop goes on until the set is full.
        if (!std::isfinite(v)) continue;
      } else {
        // The remainder runs from 0 to 2000000, so v lies between -1000 and 1000 with at most
        // three decimals: 1234567 becomes 234567, then 234.567.
        v = double(std::int64_t(rng() % 2000001) - 1000000) / 1000.0;
      }
      sets[set].push_back(v);
    }
  }
  return sets[set];
}

// Each text is the shortest round-trip form of the value at the same index, so every parser reads
// identical input.
const std::vector<std::string>& Texts(int set) {
  static std::vector<std::string> texts[2];
  if (texts[set].empty())
    for (double v : Values(set)) {
      char buf[40];
      // The error code needs no check: the longest shortest form of a double takes 24 characters.
      // No terminator is written, so the string is built from the range up to r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, v);
      texts[set].emplace_back(buf, r.ptr);
    }
  return texts[set];
}

void FormatOurs(benchmark::State& state) {
  const auto& v = Values(int(state.range(0)));
  char buf[40];
  std::size_t i = 0;
  for (auto _ : state) {
    char* e = gd::numtext::FormatShortest(v[i], buf);
    benchmark::DoNotOptimize(e);
    // Wrapping by comparison keeps an integer division out of the timed loop.
    if (++i == v.size()) i = 0;
  }
}
void FormatToChars(benchmark::State& state) {
  const auto& v = Values(int(state.range(0)));
  char buf[40];
  std::size_t i = 0;
  for (auto _ : state) {
    auto r = std::to_chars(buf, buf + sizeof buf, v[i]);
    benchmark::DoNotOptimize(r.ptr);
    if (++i == v.size()) i = 0;
  }
}
void FormatDoubleConversion(benchmark::State& state) {
  const auto& v = Values(int(state.range(0)));
  const auto& conv = double_conversion::DoubleToStringConverter::EcmaScriptConverter();
  char buf[40];
  std::size_t i = 0;
  for (auto _ : state) {
    // The builder is made anew in each iteration so that writing starts again at the front of buf;
    // its construction is part of the measured time.
    double_conversion::StringBuilder sb(buf, sizeof buf);
    conv.ToShortest(v[i], &sb);
    benchmark::DoNotOptimize(sb.position());
    if (++i == v.size()) i = 0;
  }
}

void ParseOurs(benchmark::State& state) {
  const auto& t = Texts(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gd::numtext::ParseDecimal(t[i]));
    if (++i == t.size()) i = 0;
  }
}
void ParseOursGeneral(benchmark::State& state) {
  const auto& t = Texts(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(gd::numtext::ParseNumber(t[i]).value);
    if (++i == t.size()) i = 0;
  }
}
void ParseFromChars(benchmark::State& state) {
  const auto& t = Texts(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    double d;
    std::from_chars(t[i].data(), t[i].data() + t[i].size(), d);
    benchmark::DoNotOptimize(d);
    if (++i == t.size()) i = 0;
  }
}
void ParseFastFloat(benchmark::State& state) {
  const auto& t = Texts(int(state.range(0)));
  std::size_t i = 0;
  for (auto _ : state) {
    double d;
    fast_float::from_chars(t[i].data(), t[i].data() + t[i].size(), d);
    benchmark::DoNotOptimize(d);
    if (++i == t.size()) i = 0;
  }
}
void ParseDoubleConversion(benchmark::State& state) {
  const auto& t = Texts(int(state.range(0)));
  // With no flags set, spaces around the number and trailing junk are refused. The null symbols
  // mean that no spelling of infinity or NaN is accepted, which the finite-only texts never need.
  double_conversion::StringToDoubleConverter conv(0, 0.0, 0.0, nullptr, nullptr);
  std::size_t i = 0;
  for (auto _ : state) {
    int used;
    benchmark::DoNotOptimize(conv.StringToDouble(t[i].data(), int(t[i].size()), &used));
    if (++i == t.size()) i = 0;
  }
}

// Each Arg becomes a suffix of the benchmark's name, such as FormatOurs/0, and main builds the
// same names to look up its ratios.
BENCHMARK(FormatOurs)->Arg(0)->Arg(1);
BENCHMARK(FormatToChars)->Arg(0)->Arg(1);
BENCHMARK(FormatDoubleConversion)->Arg(0)->Arg(1);
BENCHMARK(ParseOurs)->Arg(0)->Arg(1);
BENCHMARK(ParseOursGeneral)->Arg(0)->Arg(1);
BENCHMARK(ParseFromChars)->Arg(0)->Arg(1);
BENCHMARK(ParseFastFloat)->Arg(0)->Arg(1);
BENCHMARK(ParseDoubleConversion)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n/0 = random bit patterns, /1 = short decimals\n");
  for (const char* set : {"/0", "/1"}) {
    std::string s = set;
    reporter.PrintRatio("FormatOurs" + s, "FormatToChars" + s);
    reporter.PrintRatio("FormatOurs" + s, "FormatDoubleConversion" + s);
    reporter.PrintRatio("ParseOurs" + s, "ParseFromChars" + s);
    reporter.PrintRatio("ParseOurs" + s, "ParseFastFloat" + s);
    reporter.PrintRatio("ParseOursGeneral" + s, "ParseFromChars" + s);
    reporter.PrintRatio("ParseOurs" + s, "ParseDoubleConversion" + s);
  }
  benchmark::Shutdown();
  return 0;
}
