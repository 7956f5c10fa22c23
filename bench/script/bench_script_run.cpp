// Scripts run: our compiler + interpreter against libduktape
// (duk_peval_string) and libmujs (js_dostring) in process, and node
// --jitless as a process (vm.Script as global code, timed inside node),
// on our own ES5 workloads in bench/script/programs (language only, no
// library methods): recursion, array loops with numbers, a monomorphic and an 8-shape property site,
// closures, allocation with a live tree of 131,071 objects, string building,
// for-in, try/catch/finally in loops; then 10^6 indexed stores into an
// array and a 10^5-element array literal (both written out at start), and
// one regular expression with nested loops that can match empty against
// PCRE2 without JIT (Debian: libpcre2-dev). Each run gets a fresh engine (made and
// freed outside the timing) and compiles and runs the program once.
// Prints duk/ours and mujs/ours time ratios (above 1: ours faster), node's
// time, and the collector's share of our time (the time spent in its steps,
// TZEVRAGarbageCollector::StepNanoseconds; the default pacing runs a step of
// max(256, ObjectCount × 6 / 256) objects per trigger).
//
// Then the Octane programs of ../shared/bench/octane (Richards, DeltaBlue,
// Crypto, RayTrace, EarleyBoyer, RegExp, Splay, NavierStokes), each as one
// script of base.js + the program + runone.js, run once with its own harness
// (which times itself: every benchmark at least a second) in our engine,
// duktape and mujs, each in a new process of its own with a "print" host
// function (see OctaneChild: no engine inherits the memory or heap settings
// of an earlier one), and in node --jitless as a process. Prints each score
// (higher is faster), the
// ratio ours/duktape, our collector's share, whether our printed lines name
// the same suites as node's with a number each (no "Error" result), and the
// geometric mean of ours/duktape. --octane=NAME,NAME picks programs
// (file names without .js), --octane=none skips them; --octane-only skips the
// own workloads.
// Debian: duktape-dev, libmujs-dev, nodejs.
#include <duktape.h>
#include <mujs.h>
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRARegExp.h"
#include "bench/script/ScriptBenchRun.h"

namespace {

using namespace gd::script;
using namespace gd::script::bench;

const char* const kPrograms[] = {"recursion",    "array_numbers", "property_mono", "property_poly", "closures",     "alloc_tree",
                                 "string_build", "forin",         "trycatch",      "indexed_store", "array_literal"};
constexpr int kProgramCount = sizeof kPrograms / sizeof kPrograms[0];
// The last two are made here: 10^6 indexed stores into an array, and one
// array literal of 10^5 numbers.
constexpr int kGeneratedFrom = 9;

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
  for (int i = 0; i < kProgramCount; ++i) {
    command += ' ';
    command += ProgramPath(i);
  }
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

// ---- Octane ----

const char* const kOctanePrograms[] = {"richards",     "deltablue", "crypto", "raytrace",
                                       "earley-boyer", "regexp",    "splay",  "navier-stokes"};

std::string* mujsOutput = nullptr;

void MuJSPrint(js_State* J) {
  const int n = js_gettop(J);
  for (int i = 1; i < n; ++i) {
    if (i > 1) *mujsOutput += ' ';
    *mujsOutput += js_tostring(J, i);
  }
  *mujsOutput += '\n';
  js_pushundefined(J);
}

OctaneRun OctaneMuJS(const std::string& text) {
  OctaneRun run;
  mujsOutput = &run.Output;
  js_State* J = js_newstate(nullptr, nullptr, 0);
  js_newcfunction(J, MuJSPrint, "print", 1);
  js_setglobal(J, "print");
  const double t0 = Now();
  if (js_dostring(J, text.c_str()) != 0) run.Error = "mujs: uncaught exception";
  run.Seconds = Now() - t0;
  js_freestate(J);
  mujsOutput = nullptr;
  return run;
}

OctaneRun OctaneNode(const std::string& name, const std::string& text) {
  OctaneRun run;
  const std::string path = "/tmp/bench_script_run_octane_" + name + ".js";
  std::ofstream(path, std::ios::binary) << text;
  const double t0 = Now();
  FILE* p = popen(("node --jitless " + path + " 2>/dev/null").c_str(), "r");
  if (!p) {
    run.Error = "node did not start";
    return run;
  }
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) run.Output.append(buf, n);
  if (pclose(p) != 0) run.Error = "node failed";
  run.Seconds = Now() - t0;
  return run;
}

// The printed "NAME: RESULT" lines; Score is the number of the "Score" line
// (0 when it is missing or not a number).
struct OctaneResult {
  std::vector<std::pair<std::string, std::string>> Lines;
  double Score = 0;
  bool AllNumbers = true;
};

OctaneResult ParseOctane(const OctaneRun& run) {
  OctaneResult r;
  std::istringstream in(run.Output);
  for (std::string line; std::getline(in, line);) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    const bool number = !value.empty() && end && *end == 0 && std::isfinite(v);
    if (!number) r.AllNumbers = false;
    if (name == "Score") r.Score = number ? v : 0;
    r.Lines.emplace_back(name, value);
  }
  if (!run.Error.empty() || r.Lines.empty()) r.AllNumbers = false;
  return r;
}

// One engine's run of an Octane program in a new process of this program
// (--octane-child=ENGINE,NAME), which starts as a process of its own would:
// no pages that another engine or an earlier program freed, and the C
// library's heap with its usual settings (this process keeps freed memory
// for the timed workloads above).
OctaneRun OctaneChild(const char* self, const std::string& engine, const std::string& name) {
  return DecodeOctaneRun(RunChild([] { return std::string(); }, {self, "--octane-child=" + engine + "," + name}));
}

// The child's side: runs the program in the engine and prints the run.
int RunOctaneChild(const std::string& spec) {
  const std::size_t comma = spec.find(',');
  const std::string engine = spec.substr(0, comma), text = OctaneText(spec.substr(comma + 1));
  if (comma == std::string::npos || text.empty()) return 2;
  const OctaneRun run = engine == "ours"      ? OctaneOurs(text)
                        : engine == "duktape" ? OctaneDuktape(text)
                        : engine == "mujs"    ? OctaneMuJS(text)
                                              : OctaneRun{};
  const std::string out = EncodeOctaneRun(run);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// Same suites in the same order as node, every result a number.
bool SameAsNode(const OctaneResult& ours, const OctaneResult& node) {
  if (!ours.AllNumbers || !node.AllNumbers || ours.Lines.size() != node.Lines.size()) return false;
  for (std::size_t i = 0; i < ours.Lines.size(); ++i)
    if (ours.Lines[i].first != node.Lines[i].first) return false;
  return true;
}

void RunOctane(const char* self, const std::vector<std::string>& names) {
  std::printf("\nOctane (scores, higher is faster)\n%-14s %9s %9s %9s %9s %10s %12s %10s %s\n", "program", "ours",
              "duktape", "mujs", "node-jl", "ours/duk", "collector %", "ours s", "same as node");
  double logSum = 0;
  int counted = 0;
  for (const std::string& name : names) {
    const std::string text = OctaneText(name);
    if (text.empty()) {
      std::printf("%-14s (no ../shared/bench/octane data)\n", name.c_str());
      continue;
    }
    const OctaneRun ours = OctaneChild(self, "ours", name), duk = OctaneChild(self, "duktape", name),
                    mujs = OctaneChild(self, "mujs", name), node = OctaneNode(name, text);
    const OctaneResult o = ParseOctane(ours), d = ParseOctane(duk), m = ParseOctane(mujs), n = ParseOctane(node);
    const double ratio = d.Score > 0 ? o.Score / d.Score : 0;
    if (ratio > 0) {
      logSum += std::log(ratio);
      ++counted;
    }
    std::printf("%-14s %9.1f %9.1f %9.1f %9.1f %10.3f %12.1f %10.1f %s\n", name.c_str(), o.Score, d.Score, m.Score,
                n.Score, ratio, ours.Seconds > 0 ? 100 * ours.CollectorSeconds / ours.Seconds : 0, ours.Seconds,
                SameAsNode(o, n) ? "yes" : "NO");
    for (const auto* run : {&ours, &duk, &mujs, &node})
      if (!run->Error.empty()) std::printf("  error: %s\n", run->Error.c_str());
    if (!SameAsNode(o, n)) std::printf("  ours: %s  node: %s", ours.Output.c_str(), node.Output.c_str());
    std::fflush(stdout);
  }
  if (counted) std::printf("geometric mean ours/duktape over %d programs: %.3f\n", counted, std::exp(logSum / counted));
}

}  // namespace

BENCHMARK(Ours)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Duktape)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(MuJS)->DenseRange(0, kProgramCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(RegExpNestedOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(RegExpNestedPCRE2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  if (argc == 2 && std::strncmp(argv[1], "--octane-child=", 15) == 0) return RunOctaneChild(argv[1] + 15);
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> octane(std::begin(kOctanePrograms), std::end(kOctanePrograms));
  bool octaneOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--octane-only") {
      octaneOnly = true;
    } else if (a.rfind("--octane=", 0) == 0) {
      octane.clear();
      std::istringstream list(a.substr(9));
      for (std::string name; std::getline(list, name, ',');)
        if (name != "none" && !name.empty()) octane.push_back(name);
    } else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  if (octaneOnly) {
    RunOctane(argv[0], octane);
    return 0;
  }
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::vector<double> node = NodeTimes();
  std::printf("\n%-14s %10s %10s %10s %14s %12s %10s\n", "program", "ours ms", "duk/ours", "mujs/ours",
              "node-jitless ms", "collector %", "");
  for (int i = 0; i < kProgramCount; ++i) {
    const std::string s = std::string(1, '/').append(std::to_string(i));
    const double ours = reporter.Time("Ours" + s), collector = 1e3 * reporter.Counter("Ours" + s, "collector_s");
    const double duk = reporter.Time("Duktape" + s), mujs = reporter.Time("MuJS" + s);
    std::printf("%-14s %10.2f %10.3f %10.3f %14.2f %12.1f\n", kPrograms[i], ours, ours > 0 ? duk / ours : 0,
                ours > 0 ? mujs / ours : 0, node[std::size_t(i)], ours > 0 ? 100 * collector / ours : 0);
  }
  const double reOurs = reporter.Time("RegExpNestedOurs"), rePCRE2 = reporter.Time("RegExpNestedPCRE2");
  std::printf("\nnested-loop regex /…/im on \" \\n\\n\": ours %.3f ms, PCRE2 (no JIT) %.3f ms, pcre2/ours %.3f\n",
              reOurs, rePCRE2, reOurs > 0 ? rePCRE2 / reOurs : 0);
  RunOctane(argv[0], octane);
  benchmark::Shutdown();
  return 0;
}
