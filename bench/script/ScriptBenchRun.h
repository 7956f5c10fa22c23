// Runs one script text once with a "print" host function in our engine and
// in libduktape, in process, collecting what it printed, the wall-clock
// seconds and (ours) the collector's share; and reads the Octane programs
// (base.js + program + runone.js as one script). Shared by the script
// benchmarks.
#pragma once

#include <duktape.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

}  // namespace gd::script::bench
