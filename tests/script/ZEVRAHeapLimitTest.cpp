// The engine's heap account and the limit a host sets through it: running
// out ends the script with EZEVRAOutOfMemory (no catch or finally clause of
// the script runs for it) and leaves the instance usable; garbage held in a
// few large blocks is collected before it fills the budget; operations that
// copy much poll the host's periodic hook.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "script/compiler/ZEVRACompiler.h"
#include "script/core/ZEVRA.h"
#include "script/core/ZEVRAASTNodes.h"
#include "script/core/ZEVRAObject.h"
#include "script/support/ZEVRAStrings.h"

namespace {

using namespace gd::script;

constexpr std::int64_t kMB = std::int64_t(1) << 20;

void HeapLimitRun(TZEVRA& e, const std::string& text, TZEVRAValue& result) {
  auto tree = TZEVRACompiler(e).Compile(text, "", false, false);
  e.Execute(static_cast<TZEVRAASTNodeProgram*>(tree.get()), result);
}

double HeapLimitGlobalNumber(TZEVRA& e, const char16_t* name) {
  TZEVRAValue v;
  e.GlobalObject->Get(name, v);
  return e.ToNum(v);
}

TEST(ZEVRAHeapLimit, RunawayAllocationEndsTheScriptAndTheInstanceGoesOn) {
  const char* const scripts[] = {
      "var keep=[]; for(;;){ var b=[]; for(var i=0;i<1000;i++) b.push([i,[i]]); keep.push(b); }",
      "var keep=[]; for(var i=0;;i++) keep.push([i,[i,{x:i}]]);",
      "var keep={}; for(var i=0;;i++) keep['k'+i] = {a:i, b:'x'+i};",
      "var keep='x'; for(;;) keep+=keep;",
      "var keep=[]; for(;;) keep.push(new Array(100000).join('ab'));",
      "var keep=[]; for(;;) keep.push(Array(1e6).join('x'));",
      // Neither the catch clause nor the finally code runs for it.
      "var keep=[]; for(;;){ try { keep.push(new Array(1000).join('ab')); } catch (e) { caught++; }"
      " finally { if (keep.length > 1e9) caught++; } }",
      "var keep=[]; function f() { try { for(;;) keep.push([1,2,3]); } finally { caught++; } }"
      " try { [0].forEach(f); } catch (e) { caught++; }",
  };
  for (const char* script : scripts) {
    auto e = TZEVRA::Create(0);
    e->Heap.SetLimit(16 * kMB);
    TZEVRAValue result;
    HeapLimitRun(*e, "var caught = 0;", result);
    try {
      HeapLimitRun(*e, script, result);
      ADD_FAILURE() << "no error: " << script;
    } catch (const EZEVRAOutOfMemory& error) {
      EXPECT_EQ(error.Limit(), 16 * kMB) << script;
    }
    EXPECT_LE(e->Heap.Peak, 18 * kMB) << script;  // (an eighth of grace while garbage is collected)
    EXPECT_GT(e->Heap.Peak, 4 * kMB) << script;
    EXPECT_EQ(HeapLimitGlobalNumber(*e, u"caught"), 0) << script;
    // The garbage goes and the next run has its room.
    HeapLimitRun(*e, "keep = null; var more = []; for (var i = 0; i < 10000; i++) more.push({i: i}); more.length",
                 result);
    EXPECT_EQ(e->ToNum(result), 10000) << script;
    EXPECT_LT(e->Heap.Held, 12 * kMB) << script;
  }
}

TEST(ZEVRAHeapLimit, LargeGarbageIsCollectedWithinTheBudget) {
  // 150 arrays of 20,000 numbers (each store a few hundred kilobytes, one
  // object): several times the budget in all, little of it live at a time.
  auto e = TZEVRA::Create(0);
  e->Heap.SetLimit(16 * kMB);
  TZEVRAValue result;
  HeapLimitRun(*e,
               "var t = 0; for (var k = 0; k < 150; k++) { var a = []; for (var i = 0; i < 20000; i++) a.push(i);"
               " t += a.length; } t",
               result);
  EXPECT_EQ(e->ToNum(result), 150 * 20000);
  EXPECT_LE(e->Heap.Peak, 18 * kMB);
}

TEST(ZEVRAHeapLimit, CopyingLoopsPollThePeriodicHook) {
  // Twelve rounds, each copying a 16 MB string: far fewer backward jumps
  // than the interpreter counts between polls, but the copies are polled.
  auto e = TZEVRA::Create(0);
  int polls = 0;
  e->OnPeriodic = [&polls](TZEVRA&) {
    ++polls;
    return true;
  };
  TZEVRAValue result;
  HeapLimitRun(*e, "var s = 'x'; for (var i = 0; i < 23; i++) s += s; for (var j = 0; j < 12; j++) { var t = s + 'y'; } 1",
               result);
  EXPECT_GE(polls, 4);
  // The host stops such a loop at its next poll.
  polls = 0;
  e->OnPeriodic = [&polls](TZEVRA&) { return ++polls < 2; };
  HeapLimitRun(*e, "var n = 0; for (;;) { var t = s + 'y'; n++; }", result);
  EXPECT_GE(polls, 2);
  EXPECT_LT(HeapLimitGlobalNumber(*e, u"n"), 100);
}

// One built-in call that builds or scans much text asks the host's hook as
// it goes, and a stop there ends the script before the call returns.
TEST(ZEVRAHeapLimit, TextBuiltinsPollThePeriodicHook) {
  auto e = TZEVRA::Create(0);
  TZEVRAValue result;
  // Eight megabytes of text (4M units), and a structure whose text doubles
  // at each level.
  HeapLimitRun(*e,
               "var m = 'ab'; while (m.length < (1 << 22)) m += m; var done = 0;"
               " var tree = [1]; for (var i = 0; i < 22; i++) tree = [tree, tree];",
               result);
  const char* const calls[] = {
      "[m, m, m, m, m, m, m, m].join('')",
      "[m, m, m, m, m, m, m, m].toLocaleString()",
      "m.concat(m, m, m, m, m, m, m)",
      "m.replace(/a/g, 'xy')",
      "m.replace(/b/g, function () { return 'z'; })",
      "JSON.stringify(tree)",
      "JSON.stringify(tree, null, 2)",
      "JSON.stringify(tree, function (k, v) { return v; })",
      "m.split('')",
      "(m + m + m + m).indexOf('c')",
      "(m + m + m + m).lastIndexOf('c')",
      "(m + m + m + m).split('c')",
      "(m + m).toUpperCase()",
      "m.match(/a/g)",
      "JSON.parse(JSON.stringify(m.split('')))",
  };
  for (const char* call : calls) {
    int polls = 0;
    // The polls of the setup above count nothing: the hook is set now.
    e->OnPeriodic = [&polls](TZEVRA&) { return ++polls < 3; };
    HeapLimitRun(*e, std::string("var r = ") + call + "; done = 1;", result);
    EXPECT_GE(polls, 3) << call;
    EXPECT_EQ(HeapLimitGlobalNumber(*e, u"done"), 0) << call;
    e->OnPeriodic = nullptr;
  }
}

// Text that a built-in builds counts against the limit while it grows, and
// its final string is not a second copy.
TEST(ZEVRAHeapLimit, TextBuiltinsStayWithinTheLimit) {
  const char* const calls[] = {
      "[m, m, m, m, m, m, m, m, m, m].join('')",
      "m.concat(m, m, m, m, m, m, m, m, m)",
      "m.replace(/a/g, 'wxyzwxyzwxyz')",
      "JSON.stringify(tree)",
      "(m + m + m + m).toLowerCase() + m",
  };
  for (const char* call : calls) {
    auto e = TZEVRA::Create(0);
    e->Heap.SetLimit(48 * kMB);
    TZEVRAValue result;
    // 8 MB of text; a structure of 24 MB of text.
    HeapLimitRun(*e,
                 "var m = 'ab'; while (m.length < (1 << 22)) m += m; var tree = [1];"
                 " for (var i = 0; i < 22; i++) tree = [tree, tree];",
                 result);
    try {
      HeapLimitRun(*e, std::string("var r = ") + call + ";", result);
      ADD_FAILURE() << "no error: " << call;
    } catch (const EZEVRAOutOfMemory& error) {
      EXPECT_EQ(error.Limit(), 48 * kMB) << call;
    }
    EXPECT_LE(e->Heap.Peak, 54 * kMB) << call;
  }
  // Within the limit the text is whole (the long one is its builder's
  // buffer, which later appends write on into).
  auto e = TZEVRA::Create(0);
  e->Heap.SetLimit(48 * kMB);
  TZEVRAValue result;
  HeapLimitRun(*e,
               "var m = 'ab'; while (m.length < (1 << 20)) m += m; var r = [m, m, m, m].join('-');"
               " var s = r + 'cd'; r.length + ',' + s.length + ',' + r.charAt(1 << 20) + r.slice(-2) + s.slice(-3)",
               result);
  EXPECT_EQ(e->ToStr(result), u"4194307,4194309,-abbcd");
}

// Compiled code counts against the limit while it lives: functions made by
// the Function constructor or eval, and compiled regular expressions, kept
// alive fill the budget; dropped, their room comes back.
TEST(ZEVRAHeapLimit, CompiledCodeCountsAgainstTheLimit) {
  const char* const scripts[] = {
      "var body = 'var x = 0;' + new Array(2000).join('x = x + 1 * 2 - 3;');"
      " for (var i = 0; ; i++) keep.push(new Function(body + i));",
      "var t = 'var q = 0;'; for (var i = 0; ; i++) { t += 'q = q + ' + i + ';';"
      " keep.push(eval('(function(){' + t + '})')); }",
      "var p = new Array(200).join('(?:ab|cd)[x-z]'); for (var i = 0; ; i++) keep.push(new RegExp(p + i));",
  };
  for (const char* script : scripts) {
    auto e = TZEVRA::Create(0);
    e->Heap.SetLimit(16 * kMB);
    TZEVRAValue result;
    HeapLimitRun(*e, "var keep = [];", result);
    const std::int64_t before = e->Heap.Held;
    try {
      HeapLimitRun(*e, script, result);
      ADD_FAILURE() << "no error: " << script;
    } catch (const EZEVRAOutOfMemory& error) {
      EXPECT_EQ(error.Limit(), 16 * kMB) << script;
    }
    EXPECT_LE(e->Heap.Peak, 18 * kMB) << script;
    HeapLimitRun(*e, "keep = null; var more = []; for (var i = 0; i < 1000; i++) more.push({i: i}); more.length",
                 result);
    EXPECT_EQ(e->ToNum(result), 1000) << script;
    // (The next run begins with a collection: the heap is more than half full.)
    HeapLimitRun(*e, "more.length", result);
    EXPECT_LT(e->Heap.Held - before, 4 * kMB) << script;
  }
}

TEST(ZEVRAHeapLimit, AccountFollowsTheInstance) {
  // A fresh instance holds its realm; its own runs are charged to it, not
  // to an instance that runs around it on the same thread.
  auto outer = TZEVRA::Create(0);
  auto inner = TZEVRA::Create(0);
  EXPECT_GT(outer->Heap.Held, 0);
  const std::int64_t outerBefore = outer->Heap.Held;
  outer->GlobalObject->RegisterNativeFunction(
      u"runInner",
      [&inner](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& r) {
        HeapLimitRun(*inner, "var big = []; for (var i = 0; i < 100000; i++) big.push(i); big.length", r);
      },
      0, 0);
  TZEVRAValue result;
  HeapLimitRun(*outer, "runInner()", result);
  EXPECT_EQ(outer->ToNum(result), 100000);
  EXPECT_GT(inner->Heap.Held, 1 * kMB);
  EXPECT_LT(outer->Heap.Held - outerBefore, 256 * 1024);
  inner.reset();  // frees its blocks against its own account
  EXPECT_LT(outer->Heap.Held - outerBefore, 256 * 1024);
}

}  // namespace
