// Scripts measured for CPU time and peak memory: our engine against
// libduktape (duk_peval_string), each workload run once per engine in a
// fresh process (this binary started again with --child ENGINE WORKLOAD), so
// the peak resident set (wait4's ru_maxrss) is that run's alone.
//
// Workloads:
//  - string appends in a loop, 100,000 and 400,000 times: to a variable
//    (s += "xy"), to an array element (a[0] += "xy") and to an object
//    property (o.p += "xy"). Appending should cost constant time per
//    appended character, so 4x the appends should take about 4x the time:
//    the table prints time(400k) / time(100k) per engine.
//  - JSON.parse of 10 MB of JSON text (100,000 records), and with --large
//    JSON.parse and JSON.stringify of 50 MB (500,000 records).
//  - strings built by a chain of concatenations (a record of JSON text
//    each) and kept in an array, 100,000 of them; and 115,000 such records
//    joined into 10 MB of JSON text and parsed: whole-program peaks, where
//    room left in append buffers would show.
// The JSON text is made by this program (the same bytes for both engines)
// and handed to the script as the global string "text" before the clock
// starts; the child frees its own copy first.
//
// Printed per workload and engine: CPU seconds of the script (user + system
// of the child's process clock around the evaluation), peak RSS of the child
// (MB), and the script's result (the same for both engines, else "DIFFERS");
// then ours/duktape for both figures. Each engine runs a workload up to N
// times (--runs=N, default 10), fewer once its runs took 3 CPU seconds, and
// keeps the least CPU time and the largest peak (a loaded machine's noise
// is larger than the append loops' few milliseconds).
//   bench_script_strings_json [--runs=N] [--large] [WORKLOAD...]
// Debian: duktape-dev.
#include <duktape.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/support/ZEVRAErrors.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"

namespace {

using namespace gd::script;

struct Workload {
  const char* Name;
  const char* Script;
  int JSONRecords;  // > 0: the global "text" holds that many records of JSON
  bool Large;       // only with --large
};

// A record of about 90 characters made by a chain of concatenations, as a
// script writes one.
#define ITEM_RECORD                                                                                           \
  "'{\"id\":' + i + ',\"name\":\"item' + i + '\",\"vals\":[1,2,3.5,\"x\",-1e-7],\"nested\":{\"a\":true,\"b\":null}}'"

const Workload kWorkloads[] = {
    {"append_var_100k", "var s = ''; for (var i = 0; i < 100000; i++) s += 'xy'; s.length + ':' + s.slice(-4)", 0,
     false},
    {"append_var_400k", "var s = ''; for (var i = 0; i < 400000; i++) s += 'xy'; s.length + ':' + s.slice(-4)", 0,
     false},
    {"append_elem_100k", "var a = ['']; for (var i = 0; i < 100000; i++) a[0] += 'xy'; a[0].length", 0, false},
    {"append_elem_400k", "var a = ['']; for (var i = 0; i < 400000; i++) a[0] += 'xy'; a[0].length", 0, false},
    {"append_prop_100k", "var o = {p: ''}; for (var i = 0; i < 100000; i++) o.p += 'xy'; o.p.length", 0, false},
    {"append_prop_400k", "var o = {p: ''}; for (var i = 0; i < 400000; i++) o.p += 'xy'; o.p.length", 0, false},
    {"json_parse_10mb", "var v = JSON.parse(text); v.length + ':' + v[99999].name + ':' + v[500].pos.y", 100000, false},
    // Strings built by a chain of concatenations and kept (ours once held
    // them in append buffers with their room, 4x duktape's peak), and the
    // same records joined into 10 MB of JSON text and parsed.
    {"concat_parts_100k", "var parts = []; for (var i = 0; i < 100000; i++) parts.push(" ITEM_RECORD ");"
     " parts.length + ':' + parts[99999].length", 0, false},
    {"json_built_10mb", "var parts = []; for (var i = 0; i < 115000; i++) parts.push(" ITEM_RECORD ");"
     " var text = '[' + parts.join(',') + ']'; var v = JSON.parse(text);"
     " v.length + ':' + text.length + ':' + v[114999].name + ':' + v[500].vals[4]", 0, false},
    {"json_roundtrip_50mb", "var v = JSON.parse(text); var t = JSON.stringify(v); v.length + ':' + t.length", 500000,
     true},
};
constexpr int kWorkloadCount = sizeof kWorkloads / sizeof kWorkloads[0];

// Records of about 100 bytes: numbers (integers and fractions), strings,
// booleans, a nested array and object.
std::string JSONText(int records) {
  std::string text = "[";
  text.reserve(std::size_t(records) * 104);
  char buf[256];
  for (int i = 0; i < records; ++i) {
    std::snprintf(buf, sizeof buf,
                  "%s{\"id\":%d,\"name\":\"user%d\",\"active\":%s,\"score\":%d.%02d,\"tags\":[\"t%d\",\"t%d\"],"
                  "\"pos\":{\"x\":%d,\"y\":%d}}",
                  i ? "," : "", i, i, i % 3 ? "true" : "false", i % 1000, i % 100, i % 7, i % 11, i % 640,
                  i % 480);
    text += buf;
  }
  return text + "]";
}

double ProcessCPUSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The child: runs one workload in one engine and prints "SECONDS RESULT".
int Child(const std::string& engine, const Workload& w) {
  std::string text = w.JSONRecords > 0 ? JSONText(w.JSONRecords) : std::string();
  std::string result;
  double seconds = 0;
  if (engine == "ours") {
    auto e = TZEVRA::Create(0);
    if (!text.empty()) {
      TZEVRAValue value = TZEVRAValue::String(ZEVRAUTF8ToUTF16(text));
      std::string().swap(text);
      TZEVRAObjectPropertyDescriptor d;
      MakeDataDescriptor(d, value, kZEVRAWritable | kZEVRAConfigurable);
      e->GlobalObject->DefineOwnProperty(u"text", d, true);
    }
    const double t0 = ProcessCPUSeconds();
    try {
      auto tree = TZEVRACompiler(*e).Compile(w.Script, "", false, false);
      TZEVRAValue value;
      e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), value);
      result = UTF16ToUTF8(e->ToStr(value));
    } catch (const EZEVRAError& error) {
      result = std::string("error: ") + error.what();
    }
    seconds = ProcessCPUSeconds() - t0;
  } else if (engine == "duktape") {
    duk_context* ctx = duk_create_heap_default();
    if (!text.empty()) {
      duk_push_lstring(ctx, text.data(), text.size());
      std::string().swap(text);
      duk_put_global_string(ctx, "text");
    }
    const double t0 = ProcessCPUSeconds();
    if (duk_peval_string(ctx, w.Script) != 0) result = "error: ";
    result += duk_safe_to_string(ctx, -1);
    seconds = ProcessCPUSeconds() - t0;
    duk_destroy_heap(ctx);
  } else {
    std::fprintf(stderr, "unknown engine %s\n", engine.c_str());
    return 2;
  }
  std::printf("%.6f %s\n", seconds, result.c_str());
  return 0;
}

struct Measure {
  double Seconds = 0;     // the script's CPU time, as the child measured it
  double PeakMB = 0;      // the child's peak resident set
  std::string Result;     // what the script returned
  bool Ok = false;
};

Measure RunChild(const char* self, const std::string& engine, const Workload& w) {
  Measure m;
  int fds[2];
  if (pipe(fds) != 0) return m;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    execl(self, self, "--child", engine.c_str(), w.Name, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  m.PeakMB = double(usage.ru_maxrss) / 1024.0;
  char* end = nullptr;
  m.Seconds = std::strtod(out.c_str(), &end);
  if (end && *end == ' ') m.Result = std::string(end + 1);
  while (!m.Result.empty() && m.Result.back() == '\n') m.Result.pop_back();
  m.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && end != out.c_str();
  return m;
}

const Workload* FindWorkload(const std::string& name) {
  for (const Workload& w : kWorkloads)
    if (name == w.Name) return &w;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--child") {
    const Workload* w = FindWorkload(argv[3]);
    if (!w) return 2;
    return Child(argv[2], *w);
  }
  bool large = false;
  int runs = 10;
  std::vector<const Workload*> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--large") {
      large = true;
    } else if (a.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(a.c_str() + 7));
    } else if (const Workload* w = FindWorkload(a)) {
      chosen.push_back(w);
    } else {
      std::fprintf(stderr, "usage: %s [--runs=N] [--large] [WORKLOAD...]\n", argv[0]);
      return 2;
    }
  }
  if (chosen.empty())
    for (const Workload& w : kWorkloads)
      if (!w.Large || large) chosen.push_back(&w);
  std::printf("%-20s %10s %10s %10s %10s %10s %10s  %s\n", "workload", "ours s", "duk s", "ours/duk", "ours MB",
              "duk MB", "ours/duk", "result");
  std::vector<Measure> ours(kWorkloadCount), duk(kWorkloadCount);
  for (const Workload* w : chosen) {
    const std::size_t k = std::size_t(w - kWorkloads);
    const auto best = [&](const char* engine) {
      Measure m = RunChild("/proc/self/exe", engine, *w);
      double spent = m.Seconds;
      for (int r = 1; r < runs && m.Ok && spent < 3.0; ++r) {
        const Measure again = RunChild("/proc/self/exe", engine, *w);
        spent += again.Seconds;
        m.Seconds = std::min(m.Seconds, again.Seconds);
        m.PeakMB = std::max(m.PeakMB, again.PeakMB);
        m.Ok = again.Ok && again.Result == m.Result;
      }
      return m;
    };
    ours[k] = best("ours");
    duk[k] = best("duktape");
    const Measure &o = ours[k], &d = duk[k];
    const bool same = o.Ok && d.Ok && o.Result == d.Result;
    std::printf("%-20s %10.3f %10.3f %10.2f %10.1f %10.1f %10.2f  %s\n", w->Name, o.Seconds, d.Seconds,
                d.Seconds > 0 ? o.Seconds / d.Seconds : 0, o.PeakMB, d.PeakMB, d.PeakMB > 0 ? o.PeakMB / d.PeakMB : 0,
                same ? o.Result.c_str() : ("DIFFERS: ours " + o.Result + ", duktape " + d.Result).c_str());
    std::fflush(stdout);
  }
  // Growth of the append loops: time(400k) / time(100k); linear is 4.
  std::printf("\nappends, time(400k) / time(100k) (4 = linear):\n");
  for (const char* kind : {"var", "elem", "prop"}) {
    const Workload* a = FindWorkload(std::string("append_") + kind + "_100k");
    const Workload* b = FindWorkload(std::string("append_") + kind + "_400k");
    const std::size_t i = std::size_t(a - kWorkloads), j = std::size_t(b - kWorkloads);
    if (!ours[i].Ok || !ours[j].Ok) continue;
    std::printf("  %-5s ours %6.2f   duktape %6.2f\n", kind, ours[j].Seconds / ours[i].Seconds,
                duk[i].Ok && duk[j].Ok ? duk[j].Seconds / duk[i].Seconds : 0.0);
  }
  return 0;
}
