// Running camera-path scripts in the script engine: host functions, the
// error memo's text, the time and memory budgets and the key-frame cap.
#include <gtest/gtest.h>

#include <string>

#include "editor/core/CameraPathScript.h"

namespace gd::test {
namespace {

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(EditorCameraPathScriptRun, AddsSortedKeyFramesThroughTheHostFunctions) {
  TCameraPath path;
  path.Nodes.resize(3);
  path.NodeCount = 3;
  const std::string script = R"(
    addKeyFrame = 5;
    for (var k in this) if (k === "addKeyFrame" || k === "clearKeyFrames") throw new Error("enumerable");
    if (typeof addKeyFrame !== "function" || delete clearKeyFrames || addKeyFrame.length !== 0 ||
        clearKeyFrames.length !== 0 || addKeyFrame(1) !== void 0) throw new Error("host function shape");
    clearKeyFrames();
    addKeyFrame(96, 0, 0, 5, 0, 0, 0, 0, 1, 0);
    addKeyFrame("10.9", 0, 0, 5, 0, 0, 0, 0, 1, 0, 1, 0.5, 2, -2, 1, {valueOf: function () { return 0.5; }});
    for (var i = 0; i < 3; i++) addKeyFrame(-5 + i, i, 0, 5, 0, 0, 0, 0, 1, 0);
  )";
  const TCameraPathScriptResult r = RunCameraPathScript(path, script);
  EXPECT_EQ(r.Error, "");
  EXPECT_TRUE(r.Modified);
  ASSERT_EQ(path.NodeCount, 5);
  // Sorted by tick, call order kept among the three clamped to tick 0.
  const std::int32_t ticks[] = {0, 0, 0, 10, 96};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(path.Nodes[std::size_t(i)].Tick, ticks[i]) << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(path.Nodes[std::size_t(i)].Position.x, float(i)) << i;
  const TCameraPathNode& n = path.Nodes[3];
  EXPECT_EQ(n.Interpolation, 1);
  EXPECT_EQ(n.EaseIn, 127);
  EXPECT_EQ(n.EaseOut, 255);
  EXPECT_EQ(n.Tension, -127);
  EXPECT_EQ(n.Continuity, 127);
  EXPECT_EQ(n.Bias, 63);
  EXPECT_EQ(path.Nodes[4].Interpolation, cpiKochanekBartelsSpline);
  EXPECT_EQ(path.Nodes[4].EaseIn, 0);
}

// The memo text: class name, "(", the line the engine was at, "): ",
// message. Key frames added before a failure stay, sorted.
TEST(EditorCameraPathScriptRun, ErrorsNameClassAndLine) {
  struct TCase {
    const char* script;
    const char* prefix;
    std::int32_t count;
  };
  const TCase cases[] = {
      {"clearKeyFrames();\n\nvar x = ;\n", "EZEVRASyntaxError(3): ", 2},
      {"addKeyFrame(9, 0,0,5, 0,0,0, 0,1,0);\naddKeyFrame(4, 0,0,5, 0,0,0, 0,1,0);\nnoSuchThing.x;\n",
       "EZEVRAReferenceError(3): ", 4},
      {"\nnull.x;", "EZEVRATypeError(2): ", 2},
      {"clearKeyFrames();\nthrow 'stop';", "EZEVRAThrowException(2): stop", 0},
      {"clearKeyFrames();\n\nthrow new RangeError('far');", "EZEVRAThrowException(3): RangeError: far", 0},
  };
  for (const TCase& c : cases) {
    TCameraPath path;
    path.Nodes.resize(2);
    path.Nodes[0].Tick = 50;
    path.NodeCount = 2;
    const TCameraPathScriptResult r = RunCameraPathScript(path, c.script);
    EXPECT_TRUE(StartsWith(r.Error, c.prefix)) << c.script << " -> " << r.Error;
    EXPECT_GT(r.Error.size(), r.Error.find("): ") + 3) << c.script;  // a message follows
    ASSERT_EQ(path.NodeCount, c.count) << c.script;
    for (std::int32_t i = 1; i < path.NodeCount; ++i)
      EXPECT_LE(path.Nodes[std::size_t(i - 1)].Tick, path.Nodes[std::size_t(i)].Tick) << c.script;
  }
}

TEST(EditorCameraPathScriptRun, EndlessScriptsStopAtTheBudget) {
  for (const char* script : {"addKeyFrame(1, 0,0,5, 0,0,0, 0,1,0);\nwhile (true) {}",
                             "addKeyFrame(1, 0,0,5, 0,0,0, 0,1,0);\nfunction f() { for (;;) { var a = [1]; } }\nf();"}) {
    TCameraPath path;
    const TCameraPathScriptResult r = RunCameraPathScript(path, script, 50);
    EXPECT_TRUE(StartsWith(r.Error, "ECameraPathScriptTimeout(")) << r.Error;
    EXPECT_NE(r.Error.find("50 ms"), std::string::npos) << r.Error;
    EXPECT_EQ(path.NodeCount, 1);
  }
}

// A runaway allocation ends at the memory budget with a message naming it;
// the key frames made before it stay, sorted, and the next run works.
TEST(EditorCameraPathScriptRun, RunawayAllocationStopsAtTheMemoryBudget) {
  const char* const scripts[] = {
      "addKeyFrame(7, 0,0,5, 0,0,0, 0,1,0);\naddKeyFrame(3, 0,0,5, 0,0,0, 0,1,0);\n"
      "var a=[]; for(;;){ var b=[]; for(var i=0;i<1000;i++) b.push([i,[i]]); a.push(b); }",
      "addKeyFrame(7, 0,0,5, 0,0,0, 0,1,0);\naddKeyFrame(3, 0,0,5, 0,0,0, 0,1,0);\n"
      "var s='x'; for(;;) { try { s+=s; } catch (e) { addKeyFrame(9, 0,0,5, 0,0,0, 0,1,0); } }",
  };
  for (const char* script : scripts) {
    TCameraPath path;
    const TCameraPathScriptResult r = RunCameraPathScript(path, script, kCameraPathScriptBudgetMs, 48 << 20);
    EXPECT_EQ(r.Error, "ECameraPathScriptMemory(3): Memory limit reached: the script held more than 48 MB and was stopped")
        << script;
    EXPECT_TRUE(r.Modified);
    ASSERT_EQ(path.NodeCount, 2) << script;
    EXPECT_EQ(path.Nodes[0].Tick, 3);
    EXPECT_EQ(path.Nodes[1].Tick, 7);
    const TCameraPathScriptResult again = RunCameraPathScript(path, "addKeyFrame(5, 0,0,5, 0,0,0, 0,1,0);");
    EXPECT_EQ(again.Error, "");
    EXPECT_EQ(path.NodeCount, 3);
  }
  // The editor's memory budget: 1 GB. A sanitized build on a busy machine
  // can take longer than the 10 s time budget to copy that much, so the
  // time budget is set well past it here.
  TCameraPath path;
  const TCameraPathScriptResult r = RunCameraPathScript(path, "var s = 'x'; for (;;) s += s;", 300000);
  EXPECT_EQ(r.Error, "ECameraPathScriptMemory(1): Memory limit reached: the script held more than 1 GB and was stopped");
}

// A budget that runs out inside a conversion, a comparator or the host's
// reading of a thrown value ends the whole run with that budget's message:
// the interrupted call adds no key frame (its other arguments were ready),
// no catch clause or later statement runs, and the key frame made before
// the stop stays.
TEST(EditorCameraPathScriptRun, BudgetsHoldInsideConversionsAndThrownValues) {
  struct TCase {
    const char* script;
    const char* prefix;
    std::int64_t memory;
  };
  const char* const first = "addKeyFrame(7, 0,0,5, 0,0,0, 0,1,0);\n";
  const TCase cases[] = {
      {"try { addKeyFrame({valueOf: function () { for (;;) {} }}, 1,2,3, 0,0,0, 0,1,0); }\n"
       "catch (e) { addKeyFrame(8, 0,0,5, 0,0,0, 0,1,0); }\naddKeyFrame(9, 0,0,5, 0,0,0, 0,1,0);",
       "ECameraPathScriptTimeout(", 0},
      {"addKeyFrame(1, {toString: function () { for (;;) {} }, valueOf: null}, 2,3, 0,0,0, 0,1,0);\n"
       "addKeyFrame(9, 0,0,5, 0,0,0, 0,1,0);",
       "ECameraPathScriptTimeout(", 0},
      {"[3, 1, 2].sort(function () { for (;;) {} });\naddKeyFrame(9, 0,0,5, 0,0,0, 0,1,0);",
       "ECameraPathScriptTimeout(", 0},
      {"throw {name: 'N', get message() { for (;;) {} }};", "ECameraPathScriptTimeout(", 0},
      {"throw {name: 'N', get message() { var a = []; for (;;) a.push([a, a]); }};",
       "ECameraPathScriptMemory(2): Memory limit reached: the script held more than 48 MB", 48 << 20},
      {"throw {name: {toString: function () { var s = 'x'; for (;;) s += s; }}, message: 'm'};",
       "ECameraPathScriptMemory(2): Memory limit reached: the script held more than 48 MB", 48 << 20},
  };
  for (const TCase& c : cases) {
    TCameraPath path;
    const std::string script = std::string(first) + c.script;
    const TCameraPathScriptResult r =
        RunCameraPathScript(path, script, c.memory ? 300000 : 200, c.memory ? c.memory : kCameraPathScriptMemoryBudget);
    EXPECT_TRUE(StartsWith(r.Error, c.prefix)) << c.script << " -> " << r.Error;
    ASSERT_EQ(path.NodeCount, 1) << c.script;
    EXPECT_EQ(path.Nodes[0].Tick, 7) << c.script;
  }
}

TEST(EditorCameraPathScriptRun, KeyFrameCapEndsTheRun) {
  TCameraPath path;
  path.Nodes.resize(kMaxScriptKeyFrames);
  path.NodeCount = kMaxScriptKeyFrames - 3;
  const TCameraPathScriptResult r =
      RunCameraPathScript(path, "for (var i = 0; i < 10; i++)\n  addKeyFrame(i, 0,0,5, 0,0,0, 0,1,0);\n");
  EXPECT_TRUE(StartsWith(r.Error, "ECameraPathScriptLimit(2): Too many key frames")) << r.Error;
  EXPECT_EQ(path.NodeCount, kMaxScriptKeyFrames);
  EXPECT_EQ(path.Nodes.size(), std::size_t(kMaxScriptKeyFrames));
}

}  // namespace
}  // namespace gd::test
