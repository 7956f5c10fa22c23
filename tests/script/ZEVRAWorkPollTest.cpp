// Built-ins that walk a length, a set of properties or a text in proportion
// to its size ask the host's periodic hook at a bounded interval of work, so
// that one call cannot outrun a time budget; the hook's stop ends the whole
// script wherever it falls (in a built-in, a comparator, a conversion).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRAObject.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd::script;

void WorkPollRun(TZEVRA& e, const std::string& text) {
  auto tree = TZEVRACompiler(e).Compile(text, "", false, false);
  TZEVRAValue result;
  e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
}

bool WorkPollGlobalDefined(TZEVRA& e, const char16_t* name) {
  TZEVRAValue v;
  e.GlobalObject->Get(name, v);
  return v.ValueType != vkUndefined;
}

}  // namespace

// One statement that does a known amount of work with no backward jump and
// no script code of its own, so that only the built-in's counting can reach
// the hook: it is asked at least once per 2 * kPollWork units of that work,
// and a stop at its first question ends the script there (no catch, no
// finally, nothing after it).
TEST(ZEVRAWorkPoll, OneCallAsksTheHookAtBoundedIntervals) {
  struct Case {
    const char* setup;
    const char* call;
    std::uint32_t units;  // a lower bound of the call's work
  };
  const Case cases[] = {
      {"var o = {length: 1 << 18};", "Array.prototype.indexOf.call(o, 1)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.lastIndexOf.call(o, 1)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.reverse.call(o)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.slice.call(o, 1)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.shift.call(o)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.unshift.call(o, 0)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.splice.call(o, 0, 1)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.splice.call(o, 0, 0, 1, 2)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.forEach.call(o, Math.abs)", 1u << 18},
      {"var o = {length: 1 << 18};", "Array.prototype.reduceRight.call(o, Math.max, 0)", 1u << 18},
      // A sparse length beyond the dense walk: the candidate indices of a
      // long string on the chain.
      {"var o = Object.create(new String(Array(1 << 18).join('x')));"
       " Object.defineProperty(o, 'length', {value: -1});",
       "Array.prototype.filter.call(o, Math.abs)", 1u << 18},
      {"var a = []; a.length = 1 << 18; a[5] = 1;", "a.sort()", 1u << 18},
      {"var a = []; for (var i = 0; i < 1 << 15; i++) a.push(i % 1000);", "a.sort()", 1u << 18},
      {"var o = {length: 3e5};", "Math.max.apply(null, o)", 300000},
      {"var o = {length: 3e5};", "String.fromCharCode.apply(null, o)", 300000},
      {"var o = {length: 3e5};", "Array.apply(null, o)", 600000},
      {"var a = []; for (var i = 0; i < 1e5; i++) a[i * 7] = i;", "a.length = 0", 200000},
      {"var o = {}; for (var i = 0; i < 1e5; i++) o['k' + i] = i;", "Object.keys(o)", 200000},
      {"var o = {}; for (var i = 0; i < 1e5; i++) o['k' + i] = i;", "Object.getOwnPropertyNames(o)", 200000},
      {"var o = {}; for (var i = 0; i < 1e5; i++) o['k' + i] = i;", "Object.freeze(o)", 200000},
      {"var o = {}; for (var i = 0; i < 1e5; i++) o['k' + i] = {value: i};", "Object.defineProperties({}, o)",
       300000},
      {"var o = {}; for (var i = 0; i < 1e5; i++) Object.defineProperty(o, 'k' + i, {value: i});",
       "(function () { for (var k in o) ; return 1; })()", 100000},
      // Matcher steps (a lookahead is not memoized) and match attempts.
      {"var s = Array(18).join('a');", "/(?=(a+)+b)/.test(s)", 1u << 17},
      {"var s = Array(1 << 19).join('a');", "/b/.test(s)", 1u << 19},
      {"var s = Array(1 << 19).join('a');", "s.search(/b/)", 1u << 19},
      {"var s = Array(1 << 11).join('a');", "/a*b/.test(s)", 1u << 20},
  };
  for (const Case& c : cases) {
    auto e = TZEVRA::Create(0);
    WorkPollRun(*e, c.setup);
    std::uint32_t polls = 0;
    e->OnPeriodic = [&polls](TZEVRA&) {
      ++polls;
      return true;
    };
    WorkPollRun(*e, std::string(c.call) + "; var finished = 1;");
    EXPECT_TRUE(WorkPollGlobalDefined(*e, u"finished")) << c.call;
    EXPECT_GE(polls, c.units / (2 * TZEVRAHeapAccount::kPollWork)) << c.call;
    // A stop at the first question ends the script inside the call.
    WorkPollRun(*e, c.setup);
    e->OnPeriodic = [](TZEVRA&) { return false; };
    WorkPollRun(*e, std::string("var caught, done, after; try { var r2 = ") + c.call +
                        "; } catch (x) { caught = 1; } finally { done = 1; } after = 1;");
    e->OnPeriodic = nullptr;
    for (const char16_t* name : {u"r2", u"caught", u"done", u"after"})
      EXPECT_FALSE(WorkPollGlobalDefined(*e, name)) << c.call;
  }
}

// Runaway single calls under js-run's time budget: each stops with the
// time-limit error, exit 2, nothing printed after the stop and no catch or
// finally clause run. The budget is 2 s; the bound on the wall time is
// generous for a loaded machine and the sanitizers.
TEST(ZEVRAWorkPoll, RunawayScriptsStopAtTheTimeLimit) {
  const char* const scripts[] = {
      "Array.prototype.shift.call({length: -1});",
      "Array.prototype.unshift.call({length: 4294967294}, 0);",
      "Array.prototype.splice.call({length: -1}, 0, 1);",
      "Array.prototype.splice.call({length: 4294967294}, 0, 0, 1);",
      "var a = []; a.length = 1e8; a[5] = 1; a.sort();",
      "var a = []; a.length = 1e8; a[5] = 1; a.sort(function (x, y) { return x - y; });",
      // A time-out inside a comparator is no "Array sort error".
      "[3, 1, 2].sort(function (x, y) { for (;;) {} });",
      // Catastrophic backtracking (a lookahead is not memoized), and a
      // quadratic scan of megabytes.
      "/(?=(a+)+b)/.test(Array(40).join('a'));",
      "/a*b/.test(Array(1 << 22).join('a'));",
      // Conversions and accessors whose script code loops.
      "var o = {valueOf: function () { for (;;) {} }}; var x = 1 + o;",
      "var o = {get x() { for (;;) {} }}; print(o.x);",
      "print(parseInt({toString: function () { for (;;) {} }}));",
      "var a = [1, 2]; Object.defineProperty(a, 1, {get: function () { for (;;) {} }}); a.indexOf(0);",
  };
  std::vector<std::string> texts;
  for (const char* script : scripts)
    texts.push_back(std::string("print('before'); try { ") + script +
                    " } catch (e) { print('caught', e); } finally { print('finally'); } print('after');");
  // The host converts an uncaught value within the budget too.
  texts.push_back("print('before'); throw {toString: function () { for (;;) {} }};");
  for (const std::string& text : texts) {
    const char* script = text.c_str();
    const auto start = std::chrono::steady_clock::now();
    // (timeout: a script that never stops fails the test instead of hanging it.)
    const gd::test::RunResult r = gd::test::RunProgram(
        {"timeout", "-s", "KILL", "300", (gd::test::BinDir() / "glimmerdock-tool").string(), "js-run",
         "--timeout-ms", "2000", "-"},
        {}, text);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 2) << script;
    EXPECT_EQ(r.err, "Error: time limit reached\n") << script;
    EXPECT_EQ(r.out, "before\n") << script;
    EXPECT_GE(seconds, 1.9) << script;
    EXPECT_LT(seconds, 15) << script;
  }
}
