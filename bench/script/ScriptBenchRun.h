// Runs one script text once with a "print" host function in our engine and
// in libduktape, in process, collecting what it printed, the wall-clock
// seconds and (ours) the collector's share; runs such a run, or a program,
// in a child process of its own; and reads the Octane programs (base.js +
// program + runone.js as one script). Shared by the script benchmarks.
#pragma once

#include <duktape.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script::bench {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// base.js + the program + runone.js, as one script; empty when the data is
// missing. GD_OCTANE_DIR names another directory (a worktree beside the
// checkout has no ../shared of its own).
inline std::string OctaneText(const std::string& name) {
  const char* other = std::getenv("GD_OCTANE_DIR");
  const std::string dir =
      other && *other ? std::string(other) + "/" : std::string(GD_SOURCE_DIR) + "/../shared/bench/octane/";
  const std::string base = ReadFile(dir + "base.js"), program = ReadFile(dir + name + ".js"),
                    runner = ReadFile(dir + "runone.js");
  if (base.empty() || program.empty() || runner.empty()) return {};
  return base + "\n" + program + "\n" + runner;
}

struct OctaneRun {
  std::string Output;  // the printed lines
  double Seconds = 0;
  double CollectorSeconds = 0;
  std::string Error;  // an uncaught exception
};

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline OctaneRun OctaneOurs(const std::string& text) {
  OctaneRun run;
  auto e = TZEVRA::Create(0);
  e->GlobalObject->RegisterNativeFunction(
      u"print",
      [&](TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
        for (std::int32_t i = 0; i < count; ++i) {
          if (i) run.Output += ' ';
          run.Output += UTF16ToUTF8(e->ToStr(*arguments[i]));
        }
        run.Output += '\n';
        result = TZEVRAValue{};
      },
      1, kZEVRAWritable | kZEVRAConfigurable);
  const std::int64_t before = e->GarbageCollector->StepNanoseconds;
  const double t0 = Now();
  try {
    auto tree = TZEVRACompiler(*e).Compile(text, "", false, false);
    TZEVRAValue result;
    e->Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
  } catch (const EZEVRAError& error) {
    run.Error = error.what();
  }
  run.Seconds = Now() - t0;
  run.CollectorSeconds = double(e->GarbageCollector->StepNanoseconds - before) * 1e-9;
  return run;
}

inline std::string* duktapeOutput = nullptr;

inline duk_ret_t DuktapePrint(duk_context* ctx) {
  const duk_idx_t n = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < n; ++i) {
    if (i) *duktapeOutput += ' ';
    *duktapeOutput += duk_safe_to_string(ctx, i);
  }
  *duktapeOutput += '\n';
  return 0;
}

inline OctaneRun OctaneDuktape(const std::string& text) {
  OctaneRun run;
  duktapeOutput = &run.Output;
  duk_context* ctx = duk_create_heap_default();
  duk_push_c_function(ctx, DuktapePrint, DUK_VARARGS);
  duk_put_global_string(ctx, "print");
  const double t0 = Now();
  if (duk_peval_string(ctx, text.c_str()) != 0) run.Error = duk_safe_to_string(ctx, -1);
  run.Seconds = Now() - t0;
  duk_destroy_heap(ctx);
  duktapeOutput = nullptr;
  return run;
}

// What a child process printed, its CPU seconds (user + system) and its
// peak resident size.
struct ChildRun {
  std::string Output;
  double CpuSeconds = 0;
  double PeakMB = 0;
  bool Failed = false;
};

// Runs child() in a new process (or, with argv, execs that program) with its
// standard output into a pipe; CPU time and peak resident size from wait4.
template <class F>
ChildRun RunChild(F&& child, const std::vector<std::string>& argv = {}) {
  ChildRun m;
  int fds[2];
  if (pipe(fds) != 0) return m.Failed = true, m;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
    if (!argv.empty()) {
      if (FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    const std::string out = child();
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) m.Output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    m.Failed = true;
  m.CpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
                 usage.ru_stime.tv_usec * 1e-6;
  m.PeakMB = usage.ru_maxrss / 1024.0;
  return m;
}

// An Octane run as a child process prints it for its parent: a line of the
// seconds, the collector's seconds and the error's size, then the error and
// the printed lines.
inline std::string EncodeOctaneRun(const OctaneRun& r) {
  char head[96];
  std::snprintf(head, sizeof head, "%.17g %.17g %zu\n", r.Seconds, r.CollectorSeconds, r.Error.size());
  return head + r.Error + r.Output;
}
inline OctaneRun DecodeOctaneRun(const ChildRun& c) {
  OctaneRun r;
  std::size_t errorSize = 0;
  const std::size_t eol = c.Output.find('\n');
  if (c.Failed || eol == std::string::npos ||
      std::sscanf(c.Output.c_str(), "%lf %lf %zu", &r.Seconds, &r.CollectorSeconds, &errorSize) != 3 ||
      c.Output.size() - eol - 1 < errorSize) {
    r.Error = "the child process failed";
    return r;
  }
  r.Error = c.Output.substr(eol + 1, errorSize);
  r.Output = c.Output.substr(eol + 1 + errorSize);
  return r;
}

}  // namespace gd::script::bench
