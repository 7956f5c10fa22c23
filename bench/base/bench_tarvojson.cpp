// JSON parse and stringify throughput: the JSON document model against
// RapidJSON and nlohmann-json on a numbers-heavy and a strings-heavy document.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <malloc.h>

#include <nlohmann/json.hpp>
#include <random>

#include "base/TarvoJSON.h"
#include "bench/base/BenchRatio.h"

namespace {

// Builds each kind once and hands out a reference to the static string, so all benchmarks of a
// kind work on the same bytes. The fixed seed is set anew for each kind, whichever is asked for
// first.
const std::string& Document(int kind) {
  static std::string docs[2];
  std::string& d = docs[kind];
  if (!d.empty()) return d;
  std::mt19937_64 rng(9);
  d.push_back('[');  // (assigning a literal trips a GCC 12 -Wrestrict false positive)
  // The size is tested before each record, so the finished text ends slightly above 4 MiB, never
  // inside a record.
  while (d.size() < 4 * 1024 * 1024) {
    // A size of 1 means that only the opening bracket is there, so the first record gets no comma.
    if (d.size() > 1) d += ',';
    if (kind == 0) {
      // Vertex-like records: short decimals, integers, full doubles.
      char buf[200];
      // The third coordinate keeps the top 53 random bits and scales them into [0, 1); 17
      // significant digits are enough to restore such a double exactly.
      std::snprintf(buf, sizeof buf, "{\"id\":%d,\"p\":[%.3f,%.4f,%.17g],\"w\":%.6g}", int(rng() % 100000),
                    double(int64_t(rng() % 200000) - 100000) / 1000, double(rng() % 10000) / 10000,
                    std::ldexp(double(rng() >> 11), -53), double(rng() % 1000000) / 7);
      d += buf;
    } else {
      d += "{\"name\":\"";
      int n = 10 + int(rng() % 60);
      for (int i = 0; i < n; ++i) {
        // Three of the 40 outcomes give an escaped newline, an escaped é and a raw UTF-8 é, so
        // both ways of writing non-ASCII text occur. The rest are plain letters: 30 leaves 4 and
        // gives 'e'.
        int r = int(rng() % 40);
        if (r == 0) d += "\\n";
        else if (r == 1) d += "\\u00e9";
        else if (r == 2) d += "\xC3\xA9";
        else d += char('a' + r % 26);
      }
      d += "\",\"tag\":\"shader_source_block\"}";
    }
  }
  d += "]";
  return d;
}

void ParseOurs(benchmark::State& state) {
  const auto& doc = Document(int(state.range(0)));
  // The result is a temporary that dies at the end of the statement, so releasing it is timed too.
  // The other two parsers also drop their result within each iteration.
  for (auto _ : state) benchmark::DoNotOptimize(gd::TarvoJSON::parse(doc));
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
}
void ParseRapidJSON(benchmark::State& state) {
  const auto& doc = Document(int(state.range(0)));
  for (auto _ : state) {
    rapidjson::Document d;
    // By default RapidJSON's faster number conversion may miss the nearest double by a little;
    // this flag asks for the exactly rounded one.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(doc.data(), doc.size());
    benchmark::DoNotOptimize(d.IsArray());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
}
void ParseNlohmann(benchmark::State& state) {
  const auto& doc = Document(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(doc));
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
}
void StringifyOurs(benchmark::State& state) {
  const auto& doc = Document(int(state.range(0)));
  // Parsed once ahead of the loop, so only the writing is timed.
  auto tree = gd::TarvoJSON::parse(doc);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string s = gd::TarvoJSONStringify(tree.get(), false);
    // Throughput is based on the output size, which can differ from the input because characters
    // may be escaped differently.
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
void StringifyRapidJSON(benchmark::State& state) {
  const auto& doc = Document(int(state.range(0)));
  rapidjson::Document d;
  d.Parse<rapidjson::kParseFullPrecisionFlag>(doc.data(), doc.size());
  std::size_t bytes = 0;
  for (auto _ : state) {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d.Accept(w);
    bytes = sb.GetSize();
    benchmark::DoNotOptimize(sb.GetString());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}
void StringifyNlohmann(benchmark::State& state) {
  const auto& doc = Document(int(state.range(0)));
  auto j = nlohmann::json::parse(doc);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // An indent of -1 selects compact output without line breaks.
    std::string s = j.dump(-1, ' ', true);  // ASCII output like ours
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
}

BENCHMARK(ParseOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseRapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseNlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StringifyOurs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StringifyRapidJSON)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(StringifyNlohmann)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n/0 = numbers-heavy, /1 = strings-heavy (4 MiB each); time ratios (below 1: ours faster)\n");
  for (const char* set : {"/0", "/1"}) {
    // A std::string is needed because two C strings cannot be joined with +.
    std::string s = set;
    reporter.PrintRatio("ParseOurs" + s, "ParseRapidJSON" + s);
    reporter.PrintRatio("ParseOurs" + s, "ParseNlohmann" + s);
    reporter.PrintRatio("StringifyOurs" + s, "StringifyRapidJSON" + s);
    reporter.PrintRatio("StringifyOurs" + s, "StringifyNlohmann" + s);
  }
  benchmark::Shutdown();
  return 0;
}
