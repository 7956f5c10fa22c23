// Scripts run: our compiler + interpreter against libduktape
// (duk_peval_string) and libmujs (js_dostring) in process, and node
// --jitless as a process (vm.Script as global code, timed inside node),
// on our own ES5 workloads in bench/script/programs (language only, no
// library methods): recursion, a monomorphic and an 8-shape property site,
// closures, allocation with a live tree of 131,071 objects, string building,
// for-in, try/catch/finally in loops. Each run gets a fresh engine (made and
// freed outside the timing) and compiles and runs the program once.
// Prints duk/ours and mujs/ours time ratios (above 1: ours faster), node's
// time, and the collector's share of our time (the time spent in its steps,
// TZEVRAGarbageCollector::StepNanoseconds; the default pacing runs a step of
// max(256, ObjectCount × 25 / 256) objects per trigger).
// Debian: duktape-dev, libmujs-dev, nodejs.
#include <duktape.h>
#include <mujs.h>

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

namespace {

using namespace gd::script;

const char* const kPrograms[] = {"recursion",   "property_mono", "property_poly", "closures",
                                 "alloc_tree",  "string_build",  "forin",         "trycatch"};
constexpr int kProgramCount = sizeof kPrograms / sizeof kPrograms[0];

std::string ProgramPath(int i) {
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
  benchmark::Shutdown();
  return 0;
}
