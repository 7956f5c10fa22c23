// The built-in library: the same scripts run by our engine, libduktape
// (duk_peval_string) and libmujs (js_dostring) in process, and node
// --jitless as a process (vm.Script as global code, timed inside node).
// Each script is made here at start (its data written out as literals or
// made by a seeded generator in the script itself, so every engine works on
// the same values): sort of 10^5 numbers with (a, b) => a - b, sort of 10^5
// strings by the default order, JSON.parse + JSON.stringify of a 1 MB
// document, a Math loop (2·10^5 rounds), a toFixed/parseFloat loop, Date.parse +
// toISOString of 10^5 dates, split/replace/indexOf on a 1 MB text, and a
// global exec over 1 MB (a match every 100 lines: each match array holds
// the input, which our values hold by copy). Each run gets a fresh engine (made and freed
// outside the timing) and compiles and runs the script once.
// Prints ours/duk and ours/mujs time ratios (below 1: ours faster) and
// node's time. Debian: duktape-dev, libmujs-dev, nodejs.
#include <duktape.h>
#include <mujs.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"

namespace {

using namespace gd::script;

const char* const kScripts[] = {"sort_numbers", "sort_strings", "json_1mb",   "math_loop",
                                "number_text",  "date_text",    "string_1mb", "regexp_exec_1mb"};
constexpr int kScriptCount = sizeof kScripts / sizeof kScripts[0];

// A seeded generator every engine runs alike (31-bit LCG).
const char* const kRandom =
    "var seed = 12345; function rnd() { seed = (seed * 1103515245 + 12345) % 2147483648; return seed; }\n";

// A 1 MB JSON document: records with numbers, strings, arrays and nesting;
// no quote or backslash, so it sits in a single-quoted literal.
std::string JsonDocument() {
  std::string text = "[";
  for (int i = 0; text.size() < 1000000; ++i) {
    if (i) text += ",";
    text += "{\"id\":" + std::to_string(i) + ",\"name\":\"item " + std::to_string(i * 7919 % 100003) +
            "\",\"price\":" + std::to_string(i) + ".25" + ",\"tags\":[\"a\",\"bc\",\"def\"],\"on\":" +
            (i % 3 ? "true" : "false") + ",\"pos\":{\"x\":" + std::to_string(i % 640) +
            ",\"y\":" + std::to_string(i % 480) + ",\"z\":null}}";
  }
  return text + "]";
}

std::string ScriptText(int i) {
  switch (i) {
    case 0:
      return std::string(kRandom) +
             "var a = []; for (var i = 0; i < 100000; i++) a[i] = rnd() / 1000;\n"
             "a.sort(function (x, y) { return x - y; });\n"
             "for (var i = 1; i < a.length; i++) if (a[i - 1] > a[i]) throw new Error('unsorted');\n";
    case 1:
      return std::string(kRandom) +
             "var a = []; for (var i = 0; i < 100000; i++) a[i] = 'k' + rnd().toString(36);\n"
             "a.sort();\n"
             "for (var i = 1; i < a.length; i++) if (a[i - 1] > a[i]) throw new Error('unsorted');\n";
    case 2:
      return "var t = '" + JsonDocument() +
             "';\nvar o = JSON.parse(t); var s = JSON.stringify(o);\n"
             "if (s.length !== t.length) throw new Error('length ' + s.length + ' ' + t.length);\n";
    case 3:
      return "var s = 0; for (var i = 1; i < 200000; i++) {\n"
             "  s += Math.sin(i) * Math.cos(i) + Math.sqrt(i) + Math.floor(i / 3) + Math.abs(-i) + Math.exp(-i) +\n"
             "       Math.log(i) + Math.atan2(i, 3) + Math.pow(i, 0.5) + Math.max(i, 7, s) - Math.round(i / 7);\n"
             "}\n";
    case 4:
      return "var s = 0; for (var i = 0; i < 100000; i++) {\n"
             "  var x = i * 1.37 + 0.001;\n"
             "  s += parseFloat(x.toFixed(3)) + parseFloat(x.toFixed(i % 10)) + parseFloat('' + x);\n"
             "}\n";
    case 5:
      return std::string(kRandom) +
             "var n = 0; for (var i = 0; i < 100000; i++) {\n"
             "  var t = new Date((rnd() % 4000000) * 1000000).toISOString();\n"
             "  if (Date.parse(t) !== Date.parse(t)) throw new Error('parse'); n += t.length;\n"
             "}\n";
    case 6:
      return "var p = []; for (var i = 0; i < 20000; i++) p.push('word' + (i % 97) + ' line ' + i + ' end');\n"
             "var t = p.join('\\n');\n"
             "var lines = t.split('\\n'); var words = t.split(' ');\n"
             "var r = t.replace(/line/g, 'row'); var r2 = t.replace(/word(\\d+)/g, '$1w');\n"
             "var k = 0, at = 0; while ((at = t.indexOf('end', at)) >= 0) { k++; at++; }\n"
             "if (lines.length !== 20000 || k !== 20000) throw new Error('count');\n";
    default:
      return "var p = []; for (var i = 0; i < 20000; i++) p.push('word' + (i % 97) + ' line ' + i + ' end');\n"
             "var t = p.join('\\n'); var re = /line (\\d*00) end/g; var m, k = 0;\n"
             "while ((m = re.exec(t)) !== null) k += m[1].length;\n"
             "if (k === 0) throw new Error('no match');\n";
  }
}

const std::string& Script(int i) {
  static std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (int k = 0; k < kScriptCount; ++k) t.push_back(ScriptText(k));
    return t;
  }();
  return texts[std::size_t(i)];
}

void Ours(benchmark::State& state) {
  const std::string& text = Script(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto e = TZEVRA::Create(0);
    state.ResumeTiming();
    std::string failure;
    try {
      auto tree = TZEVRACompiler(*e).Compile(text, "", false, false);
      TZEVRAValue result;
      e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
    } catch (const EZEVRAError& error) {
      failure = error.what();
    }
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
}

void Duktape(benchmark::State& state) {
  const std::string& text = Script(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    duk_context* ctx = duk_create_heap_default();
    state.ResumeTiming();
    std::string failure;
    if (duk_peval_string(ctx, text.c_str()) != 0) failure = duk_safe_to_string(ctx, -1);
    state.PauseTiming();
    duk_destroy_heap(ctx);
    state.ResumeTiming();
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
}

// libmujs's global exec over the 1 MB text did not finish within 15
// minutes (each exec re-reads the subject from lastIndex through its
// backtracking matcher); it is left out rather than stall the run.
constexpr int kMuJSSkipped = 7;

void MuJS(benchmark::State& state) {
  if (state.range(0) == kMuJSSkipped) {
    state.SkipWithError("mujs: left out (does not finish within 15 minutes)");
    return;
  }
  const std::string& text = Script(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    js_State* J = js_newstate(nullptr, nullptr, 0);
    state.ResumeTiming();
    const bool failed = js_dostring(J, text.c_str()) != 0;
    state.PauseTiming();
    js_freestate(J);
    state.ResumeTiming();
    if (failed) {
      state.SkipWithError("mujs: error");
      break;
    }
  }
}

// node --jitless: each script compiled and run as global code, once to
// warm up, then three times; prints "NAME MILLISECONDS" (the mean).
const char* const kNodeScript = R"(
const fs = require('fs'), vm = require('vm');
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  let total = 0;
  for (let round = 0; round < 4; ++round) {
    const t0 = process.hrtime.bigint();
    new vm.Script(text).runInNewContext({});
    const t = Number(process.hrtime.bigint() - t0) / 1e6;
    if (round > 0) total += t;
  }
  console.log(require('path').basename(file, '.js') + ' ' + (total / 3).toFixed(3));
}
)";

std::vector<double> NodeTimes() {
  std::vector<double> ms(kScriptCount, 0);
  const std::string script = "/tmp/bench_scriptbuiltins_node.js";
  std::ofstream(script) << kNodeScript;
  std::string command = "node --jitless " + script;
  for (int i = 0; i < kScriptCount; ++i) {
    const std::string path = std::string("/tmp/bench_scriptbuiltins_") + kScripts[i] + ".js";
    std::ofstream(path) << Script(i);
    command += " " + path;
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
    for (int i = 0; i < kScriptCount; ++i)
      if (name == std::string("bench_scriptbuiltins_") + kScripts[i]) ms[std::size_t(i)] = v;
  return ms;
}

// Also keeps each run's CPU time: on a shared machine wall time waits for
// other processes, so the ratios are printed for both.
class CPURatioReporter : public gd::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) cpu[r.benchmark_name()] = r.GetAdjustedCPUTime();
    RatioReporter::ReportRuns(runs);
  }
  double CPU(const std::string& name) const {
    auto found = cpu.find(name);
    return found == cpu.end() ? 0 : found->second;
  }
  std::map<std::string, double> cpu;
};

}  // namespace

BENCHMARK(Ours)->DenseRange(0, kScriptCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(Duktape)->DenseRange(0, kScriptCount - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(MuJS)->DenseRange(0, kScriptCount - 1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  CPURatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::vector<double> node = NodeTimes();
  std::printf("\n%-16s %10s %10s %10s %10s %10s %12s %12s %16s\n", "script", "ours ms", "duk ms", "mujs ms",
              "ours/duk", "ours/mujs", "cpu ours/duk", "cpu ours/mujs", "node-jitless ms");
  for (int i = 0; i < kScriptCount; ++i) {
    const std::string s = "/" + std::to_string(i);
    const double ours = reporter.Time("Ours" + s), duk = reporter.Time("Duktape" + s),
                 mujs = reporter.Time("MuJS" + s);
    const double oursCPU = reporter.CPU("Ours" + s), dukCPU = reporter.CPU("Duktape" + s),
                 mujsCPU = reporter.CPU("MuJS" + s);
    std::printf("%-16s %10.2f %10.2f %10.2f %10.3f %10.3f %12.3f %12.3f %16.2f\n", kScripts[i], ours, duk, mujs,
                duk > 0 ? ours / duk : 0, mujs > 0 ? ours / mujs : 0, dukCPU > 0 ? oursCPU / dukCPU : 0,
                mujsCPU > 0 ? oursCPU / mujsCPU : 0, node[std::size_t(i)]);
  }
  benchmark::Shutdown();
  return 0;
}
