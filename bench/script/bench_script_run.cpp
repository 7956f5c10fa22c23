// Scripts run: our compiler + interpreter against libduktape
// (duk_peval_string) and libmujs (js_dostring) in process, and node
// --jitless as a process (vm.Script as global code, timed inside node),
// on our own ES5 workloads in bench/script/programs (language only, no
// library methods): recursion, a monomorphic and an 8-shape property site,
// closures, allocation with a live tree of 131,071 objects, string building,
// for-in, try/catch/finally in loops; then 10^6 indexed stores into an
// array and a 10^5-element array literal (both written out at start), and
// one regular expression with nested loops that can match empty against
// PCRE2 without JIT (Debian: libpcre2-dev). Each run gets a fresh engine (made and
// freed outside the timing) and compiles and runs the program once.
// Prints duk/ours and mujs/ours time ratios (above 1: ours faster), node's
// time, and the collector's share of our time (the time spent in its steps,
// TZEVRAGarbageCollector::StepNanoseconds; the default pacing runs a step of
// max(256, ObjectCount × 25 / 256) objects per trigger).
// Debian: duktape-dev, libmujs-dev, nodejs.
#include <duktape.h>
#include <mujs.h>
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAErrors.h"
#include "script/support/ZEVRARegExp.h"

namespace {

using namespace gd::script;

const char* const kPrograms[] = {"recursion",    "property_mono", "property_poly", "closures",     "alloc_tree",
                                 "string_build", "forin",         "trycatch",      "indexed_store", "array_literal"};
constexpr int kProgramCount = sizeof kPrograms / sizeof kPrograms[0];
// The last two are made here: 10^6 indexed stores into an array, and one
// array literal of 10^5 numbers.
constexpr int kGeneratedFrom = 8;

std::string GeneratedProgram(int i) {
  if (i == kGeneratedFrom) return "var a = []; for (var i = 0; i < 1000000; i++) a[i] = i; a.length;\n";
  std::string text = "var a = [";
  for (int k = 0; k < 100000; ++k) text += std::to_string(k * 0.5) + ",";
  return text + "]; a.length;\n";
}

std::string ProgramPath(int i) {
  if (i >= kGeneratedFrom) {
    const std::string path = std::string("/tmp/bench_script_run_") + kPrograms[i] + ".js";
    static bool written[kProgramCount] = {};
    if (!written[i]) std::ofstream(path) << GeneratedProgram(i);
    written[i] = true;
    return path;
  }
  return std::string(GD_SOURCE_DIR) + "/bench/script/programs/" + kPrograms[i] + ".js";
}

const std::string& ProgramText(int i) {
  static std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int k = 0; k < kProgramCount; ++k) {
      std::ifstream f(ProgramPath(k), std::ios::binary);
      t.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    return t;
  }();
  return texts[std::size_t(i)];
}

void Ours(benchmark::State& state) {
  const std::string& text = ProgramText(int(state.range(0)));
  double collectorSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = TZEVRA::Create(0);
    const std::int64_t before = e->GarbageCollector->StepNanoseconds;
    state.ResumeTiming();
    try {
      auto tree = TZEVRACompiler(*e).Compile(text, "", false, false);
      TZEVRAValue result;
      e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    } catch (const EZEVRAError& error) {
      state.SkipWithError(error.what());
    }
    state.PauseTiming();
    collectorSeconds += double(e->GarbageCollector->StepNanoseconds - before) * 1e-9;
    e.reset();
    state.ResumeTiming();
  }
  // Collector steps' time per iteration, in seconds.
  state.counters["collector_s"] = benchmark::Counter(collectorSeconds, benchmark::Counter::kAvgIterations);
}

void Duktape(benchmark::State& state) {
  const std::string& text = ProgramText(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    duk_context* ctx = duk_create_heap_default();
    state.ResumeTiming();
    if (duk_peval_string(ctx, text.c_str()) != 0) state.SkipWithError(duk_safe_to_string(ctx, -1));
    state.PauseTiming();
    duk_destroy_heap(ctx);
    state.ResumeTiming();
  }
}

void MuJS(benchmark::State& state) {
  const std::string& text = ProgramText(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    js_State* J = js_newstate(nullptr, nullptr, 0);
    state.ResumeTiming();
    if (js_dostring(J, text.c_str()) != 0) state.SkipWithError("mujs: error");
    state.PauseTiming();
    js_freestate(J);
    state.ResumeTiming();
  }
}

// The regular expression with nested loops that can match empty, inside
// counted groups, with flags "im", searched in " \\n\\n" (no match): ours
// (Match at every start index, as exec does) against PCRE2 without JIT.
const char16_t kNestedPattern[] =
    uR"(((?:\s|(([a-c]{2}?[^a]?x{2}).a|(a+?c{2,}?|\d{2}[a-c]$)*(\B[^a]?[^a]{1,3})?\1(a{2}$[a-c]+?[^a]*|[ab]+?x\w{2}?)*|\B(c??[^a]*\d{2,}){0,2}?b{2,}?|a{2,}([ab]??|c{2}){1,3}(\d.{2}\s{1,3}?\d{2,}|$|\s{2}?|\w{2}c|\s^)*?[^a]|x\s*a*?b{2,}?){1,3}([ab]{0,2}?|(?:\w*?[^a]*){1,3}?){2}((?:[^a][^a]{2}b{1,3})*(b[ab]+|x[^a]{2,}?\d{0,2}[^a]{2,}?){2,})??)*?^c?).{2,}ab*)";
const std::u16string kNestedSubject = u" \n\n";

void RegExpNestedOurs(benchmark::State& state) {
  TZEVRARegExpSettings settings;
  for (auto _ : state) {
    TZEVRARegExp re(settings);
    re.Compile(kNestedPattern, kRegExpIgnoreCase | kRegExpMultiline);
    TZEVRARegExpCaptures caps;
    bool found = false;
    for (std::uint32_t start = 0; start <= kNestedSubject.size() && !found; ++start)
      found = re.Match(kNestedSubject, start, caps);
    benchmark::DoNotOptimize(found);
  }
}

void RegExpNestedPCRE2(benchmark::State& state) {
  for (auto _ : state) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kNestedPattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_CASELESS | PCRE2_MULTILINE, &error, &offset, nullptr);
    if (!code) {
      state.SkipWithError("pcre2_compile failed");
      return;
    }
    pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(kNestedSubject.data()), kNestedSubject.size(), 0,
                               0, md, nullptr);
    benchmark::DoNotOptimize(rc);
    pcre2_match_data_free(md);
    pcre2_code_free(code);
  }
}

// node --jitless: each program compiled and run as global code, once to
// warm up, then five times; prints "NAME MILLISECONDS" (the mean).
const char* const kNodeScript = R"(
const fs = require('fs'), vm = require('vm');
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  let total = 0;
  for (let round = 0; round < 6; ++round) {
    const t0 = process.hrtime.bigint();
    new vm.Script(text).runInThisContext();
    const t = Number(process.hrtime.bigint() - t0) / 1e6;
    if (round > 0) total += t;
  }
  console.log(require('path').basename(file, '.js') + ' ' + (total / 5).toFixed(3));
}
)";

std::vector<double> NodeTimes() {
  std::vector<double> ms(kProgramCount, 0);
  const std::string script = "/tmp/bench_script_run_node.js";
  std::ofstream(script) << kNodeScript;
  std::string command = "node --jitless " + script;
  for (int i = 0; i < kProgramCount; ++i) command += " " + ProgramPath(i);
  FILE* p = popen(command.c_str(), "r");
  if (!p) return ms;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  std::istringstream lines(out);
  std::string name;
  double v;
  while (lines >> name >> v)
    for (int i = 0; i < kProgramCount; ++i)
      if (name == kPrograms[i]) ms[std::size_t(i)] = v;
  return ms;
}

}  // namespace

BENCHMARK(Ours)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Duktape)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(MuJS)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(RegExpNestedOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(RegExpNestedPCRE2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::vector<double> node = NodeTimes();
  std::printf("\n%-14s %10s %10s %10s %14s %12s %10s\n", "program", "ours ms", "duk/ours", "mujs/ours",
              "node-jitless ms", "collector %", "");
  for (int i = 0; i < kProgramCount; ++i) {
    const std::string s = "/" + std::to_string(i);
    const double ours = reporter.Time("Ours" + s), collector = 1e3 * reporter.Counter("Ours" + s, "collector_s");
    const double duk = reporter.Time("Duktape" + s), mujs = reporter.Time("MuJS" + s);
    std::printf("%-14s %10.2f %10.3f %10.3f %14.2f %12.1f\n", kPrograms[i], ours, ours > 0 ? duk / ours : 0,
                ours > 0 ? mujs / ours : 0, node[std::size_t(i)], ours > 0 ? 100 * collector / ours : 0);
  }
  const double reOurs = reporter.Time("RegExpNestedOurs"), rePCRE2 = reporter.Time("RegExpNestedPCRE2");
  std::printf("\nnested-loop regex /…/im on \" \\n\\n\": ours %.3f ms, PCRE2 (no JIT) %.3f ms, pcre2/ours %.3f\n",
              reOurs, rePCRE2, reOurs > 0 ? rePCRE2 / reOurs : 0);
  benchmark::Shutdown();
  return 0;
}
