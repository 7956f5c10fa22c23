// The script engine's regular expressions against PCRE2 (16-bit code units,
// interpreter, no JIT) finding every match in the same UTF-16 texts; and its
// hash map against std::unordered_map<std::u16string, int64_t>.
//
// Both engines search the way a global RegExp does: the engine's callers try
// Match at successive start indexes, PCRE2 searches from a start offset; after
// a match the next search starts at its end (one further on an empty match).
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/support/ZEVRAHashMap.h"
#include "script/support/ZEVRARegExp.h"

namespace {

using namespace gd::script;

// The pattern is NUL-terminated UTF-16, which RegExpPCRE2 relies on when it compiles it. The flags
// are the engine's own bits; RegExpPCRE2 translates them to PCRE2 options, so a workload using
// another flag needs a mapping there too.
struct Workload {
  const char16_t* pattern;
  std::uint8_t flags;
  std::u16string text;
};

// The fixed seed gives both engines the same text. Whole tokens are appended until the length
// reaches size, so the result can run slightly past it.
std::u16string Words(std::uint32_t seed, std::size_t size) {
  static const char16_t* kWords[] = {u"render", u"shader", u"frame", u"camera", u"running", u"ending", u"x86",
                                     u"track", u"sample", u"music", u"Looping", u"pattern", u"scene"};
  std::mt19937 rng(seed);
  std::u16string t;
  while (t.size() < size) {
    const int r = int(rng() % 40);
    if (r == 0) t += u"demo" + std::u16string(1, char16_t(u'a' + rng() % 26)) + u"@party.com";
    else if (r == 1) t += u"\n" + std::u16string(1, char16_t(u'0' + rng() % 10)) + u"23-456\n";
    else t += kWords[rng() % 13];
    t += rng() % 9 ? u' ' : u'\n';
  }
  return t;
}

// Built on the first call, which both benchmarks make before their timed loop. The order fixes the
// meaning of /0 to /3 in the registrations and in the legend main prints.
const std::vector<Workload>& Workloads() {
  static const std::vector<Workload> w = {
      {u"\\b(\\w+)@(\\w+)\\.com\\b", 0, Words(1, 200000)},
      {u"[a-z]+ing\\b", kRegExpIgnoreCase, Words(2, 200000)},
      {u"^(\\d+)-(\\d+)$", kRegExpMultiline, Words(3, 200000)},
      {u"(?:sha|ren)d(?:er|ing)|cam(e)ra", 0, Words(4, 200000)},
  };
  return w;
}

void RegExpOurs(benchmark::State& state) {
  const Workload& w = Workloads()[std::size_t(state.range(0))];
  TZEVRARegExpSettings settings;
  TZEVRARegExp re(settings);
  re.Compile(w.pattern, w.flags);
  TZEVRARegExpCaptures caps;
  std::size_t matches = 0;
  for (auto _ : state) {
    // Reset for each pass, so the reported counter is the matches of one pass, not a total over
    // the iterations.
    matches = 0;
    for (std::uint32_t pos = 0; pos <= w.text.size();) {
      if (re.Match(w.text, pos, caps)) {
        ++matches;
        // A match over 10 to 15 continues at 15; an empty one at 10 has End 10 and continues at
        // 11, without which the loop would never finish.
        pos = std::uint32_t(caps[0].End) > pos ? std::uint32_t(caps[0].End) : pos + 1;
      } else {
        ++pos;
      }
    }
  }
  state.counters["matches"] = double(matches);
}

void RegExpPCRE2(benchmark::State& state) {
  const Workload& w = Workloads()[std::size_t(state.range(0))];
  std::uint32_t options = 0;
  if (w.flags & kRegExpIgnoreCase) options |= PCRE2_CASELESS;
  if (w.flags & kRegExpMultiline) options |= PCRE2_MULTILINE;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(w.pattern), PCRE2_ZERO_TERMINATED, options, &error,
                                   &offset, nullptr);
  // Sized from the compiled pattern, so it has room for the whole match and each capture group.
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(w.text.data());
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (PCRE2_SIZE pos = 0; pos <= w.text.size();) {
      // The whole subject is passed with an offset, so \b and ^ still see the units before pos.
      // The search scans forward by itself, so a failure ends the pass instead of advancing by
      // one.
      if (pcre2_match(code, subject, w.text.size(), pos, 0, md, nullptr) < 0) break;
      ++matches;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      // Emptiness is judged against the match's own start, since it may lie beyond pos: an empty
      // match at 20 found from 12 continues at 21.
      pos = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
  }
  state.counters["matches"] = double(matches);
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}

// Suffixes have 1 to 10 letters. Keys repeat, as there are only 26 one-letter suffixes, so a map
// ends up with fewer entries than the list has.
std::vector<std::u16string> Keys() {
  std::vector<std::u16string> keys;
  std::mt19937 rng(5);
  for (int i = 0; i < 100000; ++i) {
    std::u16string k = u"prop";
    for (int n = 1 + int(rng() % 10); n; --n) k += char16_t(u'a' + rng() % 26);
    keys.push_back(k);
  }
  return keys;
}

// The map lives inside the timed loop, so an iteration covers inserting, four rounds of lookups
// that all hit, and destruction. The keys are generated once, outside it.
void HashMapOurs(benchmark::State& state) {
  static const auto keys = Keys();
  std::int64_t sum = 0;
  for (auto _ : state) {
    TZEVRAHashMap map;
    for (std::size_t i = 0; i < keys.size(); ++i) map.NewKey(keys[i])->Value = std::int64_t(i);
    for (int round = 0; round < 4; ++round)
      for (const auto& k : keys) sum += map.GetKey(k)->Value;
  }
  benchmark::DoNotOptimize(sum);
}

void HashMapStd(benchmark::State& state) {
  static const auto keys = Keys();
  std::int64_t sum = 0;
  for (auto _ : state) {
    std::unordered_map<std::u16string, std::int64_t> map;
    // try_emplace leaves an existing entry alone, so a repeated key keeps its first index.
    for (std::size_t i = 0; i < keys.size(); ++i) map.try_emplace(keys[i], std::int64_t(i));
    for (int round = 0; round < 4; ++round)
      for (const auto& k : keys) sum += map.find(k)->second;
  }
  benchmark::DoNotOptimize(sum);
}

// DenseRange includes both ends and appends "/0" to "/3" to the name; main builds the same names
// to look up the results.
BENCHMARK(RegExpOurs)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(RegExpPCRE2)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(HashMapStd)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n/0 e-mail words, /1 -ing words (i), /2 number lines (m), /3 alternatives; 200 K units each;\n"
              "time ratios (below 1: ours faster)\n");
  for (int i = 0; i < 4; ++i) {
    const std::string s = "/" + std::to_string(i);
    reporter.PrintRatio("RegExpOurs" + s, "RegExpPCRE2" + s);
  }
  reporter.PrintRatio("HashMapOurs", "HashMapStd");
  benchmark::Shutdown();
  return 0;
}
