// The script front end over the installed ES5 corpus (every
// /usr/share/javascript/**/*.js that acorn reads with ecmaVersion 5): MB/s of
// lexer + parser, and of parser + scope pass + optimiser, against acorn.parse
// and esprima.parse timed inside node on the same files after warm-up
// (Debian: nodejs, node-acorn, node-esprima).
//   bench_script_parse [--benchmark_...]   (GD_BENCH_JS_LIMIT=N: first N files)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "script/compiler/ZEVRACompiler.h"
#include "script/compiler/ZEVRAParser.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"

namespace {

using namespace gd::script;

// The node side: "list" prints the corpus files acorn accepts; "time FILE"
// parses the listed files with acorn and esprima (three warm-up rounds, then
// rounds for at least two seconds each) and prints "acorn MB/s" and
// "esprima MB/s".
const char* kNodeScript = R"JS(
'use strict';
const fs = require('fs'), path = require('path');
const acorn = require('/usr/share/nodejs/acorn');
const esprima = require('/usr/share/nodejs/esprima');
if (process.argv[2] === 'list') {
  const out = [];
  const walk = (dir) => {
    let entries; try { entries = fs.readdirSync(dir, { withFileTypes: true }); } catch (e) { return; }
    for (const e of entries) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if ((e.isFile() || e.isSymbolicLink()) && e.name.endsWith('.js')) out.push(p);
    }
  };
  walk('/usr/share/javascript');
  const files = [...new Set(out.map((f) => { try { return fs.realpathSync(f); } catch (e) { return null; } })
                        .filter(Boolean))].sort();
  for (const f of files) {
    try { acorn.parse(fs.readFileSync(f, 'utf8'), { ecmaVersion: 5 }); console.log(f); } catch (e) {}
  }
} else {
  const texts = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter(Boolean)
                  .map((f) => fs.readFileSync(f, 'utf8'));
  const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t), 0);
  const rate = (parse) => {
    for (let i = 0; i < 3; ++i) for (const t of texts) parse(t);
    let rounds = 0; const start = process.hrtime.bigint(); let ns = 0n;
    do { for (const t of texts) parse(t); ++rounds; ns = process.hrtime.bigint() - start; } while (ns < 2000000000n);
    return bytes * rounds / (Number(ns) / 1e9) / 1e6;
  };
  console.log('acorn ' + rate((t) => acorn.parse(t, { ecmaVersion: 5 })).toFixed(2));
  console.log('esprima ' + rate((t) => esprima.parseScript(t)).toFixed(2));
}
)JS";

std::filesystem::path ScriptPath() {
  static const std::filesystem::path p = [] {
    auto path = std::filesystem::temp_directory_path() / ("bench_script_parse_" + std::to_string(getpid()) + ".js");
    std::ofstream(path) << kNodeScript;
    return path;
  }();
  return p;
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

struct Corpus {
  std::vector<std::string> files;
  std::vector<std::string> texts;
  std::size_t bytes = 0;
};

const Corpus& TheCorpus() {
  static const Corpus c = [] {
    Corpus c;
    std::istringstream list(Run("node " + ScriptPath().string() + " list"));
    std::size_t limit = SIZE_MAX;
    if (const char* l = std::getenv("GD_BENCH_JS_LIMIT")) limit = std::strtoul(l, nullptr, 10);
    for (std::string f; std::getline(list, f) && c.files.size() < limit;) {
      std::ifstream in(f, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), {});
      // Files our front end refuses (regular expressions outside the ES5
      // grammar) are left out on both sides.
      try {
        TZEVRA instance;
        ParseScript(instance, text);
      } catch (const EZEVRAError&) {
        continue;
      }
      c.bytes += text.size();
      c.files.push_back(f);
      c.texts.push_back(std::move(text));
    }
    return c;
  }();
  return c;
}

void ParseOurs(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  for (auto _ : state) {
    for (const std::string& t : c.texts) {
      TZEVRA instance;
      auto tree = ParseScript(instance, t);
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.bytes));
  state.counters["files"] = double(c.texts.size());
}

void CompileOurs(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  for (auto _ : state) {
    for (const std::string& t : c.texts) {
      TZEVRA instance;
      auto tree = TZEVRACompiler(instance).Compile(t, "", false, false);
      benchmark::DoNotOptimize(tree.get());
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(c.bytes));
}

BENCHMARK(ParseOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(CompileOurs)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  const Corpus& c = TheCorpus();
  if (c.texts.empty()) {
    std::fprintf(stderr, "no corpus files (node, node-acorn and the libjs-* packages are needed)\n");
    return 1;
  }
  // The peers on the same files, timed before and after ours (the mean of
  // the two), so that a change in the machine's load touches both sides.
  const std::filesystem::path list = std::filesystem::temp_directory_path() /
                                     ("bench_script_parse_" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(list);
    for (const std::string& f : c.files) out << f << "\n";
  }
  double acorn = 0, esprima = 0;
  auto timePeers = [&]() {
    std::istringstream node(Run("node " + ScriptPath().string() + " time " + list.string()));
    for (std::string name; node >> name;) {
      double v = 0;
      node >> v;
      if (name == "acorn") acorn += v / 2;
      if (name == "esprima") esprima += v / 2;
    }
  };
  timePeers();
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  timePeers();
  std::filesystem::remove(list);
  std::filesystem::remove(ScriptPath());

  // Milliseconds per pass over the corpus (names carry "/min_time:…").
  auto millis = [&reporter](const std::string& name) {
    for (const auto& [key, value] : reporter.times)
      if (key.rfind(name, 0) == 0) return value;
    return 0.0;
  };
  const double mb = double(c.bytes) / 1e6;
  const double parse = mb / (millis("ParseOurs") / 1e3);
  const double compile = mb / (millis("CompileOurs") / 1e3);
  std::printf("\n%zu files, %.1f MB\n", c.texts.size(), mb);
  std::printf("ours: lexer+parser %.1f MB/s, parse+scope+fold %.1f MB/s\n", parse, compile);
  std::printf("node: acorn.parse %.1f MB/s, esprima.parse %.1f MB/s (ecmaVersion 5, after warm-up; mean of a run\n"
              "      before and one after ours)\n",
              acorn, esprima);
  if (acorn > 0) {
    std::printf("ratio ours/acorn (MB/s, goal >= 1): parse %.2f, parse+scope+fold %.2f\n", parse / acorn,
                compile / acorn);
  }
  if (esprima > 0) {
    std::printf("ratio ours/esprima (MB/s): parse %.2f, parse+scope+fold %.2f\n", parse / esprima,
                compile / esprima);
  }
  benchmark::Shutdown();
  return 0;
}
