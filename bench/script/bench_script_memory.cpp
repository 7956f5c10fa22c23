// CPU seconds and peak resident size of whole script runs: our engine and
// libduktape each run in a child process of this one (fork; the engine made,
// the script run and the process ended there), node --jitless as a process of
// its own (the script through vm as global code); the child's rusage gives
// user + system seconds and the peak resident set. Printed per program with
// ours/duktape for both, and whether our printed lines equal node's.
//
// Programs:
// - splay: Octane's Splay (base.js + splay.js + runone.js of
//   ../shared/bench/octane or $GD_OCTANE_DIR), with its score;
// - parser: a JavaScript parser library (esprima, Debian node-esprima)
//   parsing a 2,042-line library (underscore.js, Debian libjs-underscore)
//   six times with locations and ranges, one tree alive at a time;
// - minifier: a minifier library (uglify-js, Debian node-uglify-js) minifying
//   its own output.js with its default options; many short-lived closures,
//   environments and objects. The library's one regular expression with a
//   lone "{" (an extension outside ES5's pattern grammar that duktape and
//   node accept) is written with the brace escaped.
// A program whose files are missing is listed as skipped.
//   bench_script_memory [--runs=N] [--only=NAME,…]   (N runs each, the
//   engines in turns; the least CPU time, the largest peak and the median
//   score kept, and for Splay the ratios of the medians of its two parts:
//   throughput, and latency from the pauses between timed operations)

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bench/script/ScriptBenchRun.h"

namespace {

using namespace gd::script;
using namespace gd::script::bench;

// text as an ES5 string literal (JSON's escapes, and the two line
// separators, which may not stand in a string literal as they are).
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string SplayText() { return OctaneText("splay"); }

std::string ParserText() {
  const std::string esprima = ReadFile("/usr/share/nodejs/esprima/dist/esprima.js");
  const std::string input = ReadFile("/usr/share/javascript/underscore/underscore.js");
  if (esprima.empty() || input.empty()) return {};
  // The library's wrapper looks for exports, module, define and window.
  return "var exports, module, define, window = this;\n" + esprima + "\nvar SOURCE = " + Quote(input) +
         ";\nvar nodes = 0;\nfor (var i = 0; i < 6; ++i) {\n"
         "  var tree = esprima.parseScript(SOURCE, { loc: true, range: true });\n"
         "  nodes += tree.body.length + tree.body[0].expression.arguments.length;\n}\n"
         "print('statements ' + nodes + ', last line ' + tree.loc.end.line);\n";
}

std::string MinifierText() {
  const std::string dir = "/usr/share/nodejs/uglify-js/lib/";
  std::string library;
  for (const char* file : {"utils", "ast", "transform", "parse", "scope", "compress", "output", "sourcemap",
                           "mozilla-ast", "propmangle", "minify"}) {
    const std::string text = ReadFile(dir + file + ".js");
    if (text.empty()) return {};
    library += text + "\n";
  }
  for (std::size_t at = 0; (at = library.find("\\${", at)) != std::string::npos; at += 4)
    library.replace(at, 3, "\\$\\{");
  // What the library's loader gives it (no source maps are asked for, so
  // atob and btoa stay unused).
  return "var exports = {}, domprops = [], atob, btoa;\n" + library +
         "var SOURCE = " + Quote(ReadFile(dir + "output.js")) +
         ";\nvar result = minify(SOURCE, {});\n"
         "print(result.error ? 'error ' + result.error : 'minified to ' + result.code.length + ' characters');\n";
}

using Measure = ChildRun;

std::string Result(const OctaneRun& run) { return run.Error.empty() ? run.Output : "error: " + run.Error + "\n"; }

Measure Ours(const std::string& text) {
  return RunChild([&] { return Result(OctaneOurs(text)); });
}
Measure Duktape(const std::string& text) {
  return RunChild([&] { return Result(OctaneDuktape(text)); });
}
Measure Node(const std::string& name, const std::string& text) {
  const std::string dir = "/tmp/bench_script_memory_" + std::to_string(getpid());
  const std::string script = dir + "_" + name + ".js", runner = dir + "_runner.js";
  std::ofstream(script, std::ios::binary) << text;
  std::ofstream(runner) << "global.print = function () { console.log(Array.prototype.join.call(arguments, ' ')); };\n"
                           "var f = process.argv[2];\n"
                           "require('vm').runInThisContext(require('fs').readFileSync(f, 'utf8'), { filename: f });\n";
  Measure m = RunChild([] { return std::string(); }, {"node", "--jitless", runner, script});
  std::remove(script.c_str());
  std::remove(runner.c_str());
  return m;
}

// The number after the last `label` in output (0 when none).
double Printed(const std::string& output, const char* label) {
  const std::size_t at = output.rfind(label);
  return at == std::string::npos ? 0 : std::atof(output.c_str() + at + std::strlen(label));
}
double Score(const std::string& output) { return Printed(output, "Score: "); }

double Median(std::vector<double> s) {
  std::sort(s.begin(), s.end());
  return s.empty() ? 0 : s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
}

// Over an engine's runs: the least CPU time, the largest peak, the median
// score (Splay's, which swings with the machine's paging from run to run)
// and the medians of its two parts (Splay's throughput and latency
// scores), and the output of the last.
struct Runs {
  Measure Best;
  std::vector<double> Scores, Throughputs, Latencies;
  void Add(const Measure& m) {
    if (Scores.empty()) {
      Best = m;
    } else {
      Best.CpuSeconds = std::min(Best.CpuSeconds, m.CpuSeconds);
      Best.PeakMB = std::max(Best.PeakMB, m.PeakMB);
      Best.Failed = Best.Failed || m.Failed;
      Best.Output = m.Output;
    }
    Scores.push_back(Score(m.Output));
    Throughputs.push_back(Printed(m.Output, "Splay: "));
    Latencies.push_back(Printed(m.Output, "SplayLatency: "));
  }
};

std::string FirstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

int main(int argc, char** argv) {
  int runs = 1;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(a.c_str() + 7));
    } else if (a.rfind("--only=", 0) == 0) {
      only = "," + a.substr(7) + ",";
    } else {
      std::fprintf(stderr, "usage: %s [--runs=N] [--only=splay,parser,minifier]\n", argv[0]);
      return 2;
    }
  }
  struct Program {
    const char* Name;
    std::string (*Text)();
  };
  const Program programs[] = {{"splay", SplayText}, {"parser", ParserText}, {"minifier", MinifierText}};
  std::printf("%-9s %-8s %8s %9s  %s\n", "program", "engine", "cpu s", "peak MB", "printed (first line)");
  for (const Program& p : programs) {
    if (!only.empty() && only.find("," + std::string(p.Name) + ",") == std::string::npos) continue;
    const std::string text = p.Text();
    if (text.empty()) {
      std::printf("%-9s (skipped: its files are not installed)\n", p.Name);
      continue;
    }
    // The engines take turns, so that each meets the machine in the same states.
    Runs oursRuns, dukRuns, nodeRuns;
    for (int i = 0; i < runs; ++i) {
      oursRuns.Add(Ours(text));
      dukRuns.Add(Duktape(text));
      nodeRuns.Add(Node(p.Name, text));
    }
    const Measure &ours = oursRuns.Best, &duk = dukRuns.Best, &node = nodeRuns.Best;
    for (const auto& [engine, m] : {std::pair<const char*, const Measure*>{"ours", &ours}, {"duktape", &duk},
                                    {"node", &node}})
      std::printf("%-9s %-8s %8.2f %9.1f  %s%s\n", p.Name, engine, m->CpuSeconds, m->PeakMB,
                  m->Failed ? "(failed) " : "", FirstLine(m->Output).c_str());
    std::printf("%-9s ours/duktape: cpu %.2f, peak %.2f", p.Name, duk.CpuSeconds > 0 ? ours.CpuSeconds / duk.CpuSeconds : 0,
                duk.PeakMB > 0 ? ours.PeakMB / duk.PeakMB : 0);
    if (Median(dukRuns.Scores) > 0)
      std::printf(", score %.2f (medians %.0f / %.0f)", Median(oursRuns.Scores) / Median(dukRuns.Scores),
                  Median(oursRuns.Scores), Median(dukRuns.Scores));
    if (Median(dukRuns.Throughputs) > 0 && Median(dukRuns.Latencies) > 0)
      std::printf("; its parts: throughput %.2f, latency %.2f", Median(oursRuns.Throughputs) / Median(dukRuns.Throughputs),
                  Median(oursRuns.Latencies) / Median(dukRuns.Latencies));
    // Splay prints its timings; the other programs print the same lines in every engine.
    if (Score(node.Output) == 0) std::printf(", printed as node: %s", ours.Output == node.Output ? "yes" : "NO");
    std::printf("\n");
  }
  return 0;
}
