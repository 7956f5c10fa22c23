// The envelope editor's core: geometry, mouse creation and dragging, the
// insert/delete rules, paste and repeat with the node limit, key moves,
// the dump text.
#include "editor/core/EnvelopeEditorCore.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "tests/editorcore/TimelineFixture.h"

namespace gd::test {
namespace {

struct Host : ICurveEditorHost {
  std::vector<std::int64_t> seeks;
  void SeekTimelineToTick(std::int64_t t) override { seeks.push_back(t); }
  bool noNew = false;
  int previews = 0;
  int popups = 0;
  void UpdatePreview() override { ++previews; }
  void ShowPopupMenu(std::int32_t, std::int32_t) override { ++popups; }
  bool NoNewNodes() const override { return noNew; }
};

using Nodes = std::vector<std::tuple<int, int, int>>;  // tick, value, interpolation

// View 640 × 275: value v at y 265 − v, tick t at x 10 + t (zoom 1).
struct EnvelopeEditorCoreTest : ::testing::Test {
  Host host;
  TEnvelope env;
  TEnvelopeEditorCore core{host};

  void SetUp() override {
    core.Target = &env;
    core.ViewWidth = 640;
    core.ViewHeight = 275;
  }
  void Set(const Nodes& nodes) {
    env.Nodes.clear();
    for (auto [t, v, k] : nodes) env.Nodes.push_back({t, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(k)});
    env.NodeCount = static_cast<std::int32_t>(nodes.size());
    core.Layout();
  }
  Nodes Get() const {
    Nodes out;
    for (int i = 0; i < env.NodeCount; ++i) out.emplace_back(env.Nodes[i].Tick, env.Nodes[i].Value, env.Nodes[i].Interpolation);
    return out;
  }
  void Click(int x, int y) {
    core.Layout();
    core.MouseDown(TCurveMouseButton::Left, x, y);
  }
};

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorGeometry) {
  core.Zoom = 2;
  core.ScrollTick = 100;
  core.Layout();
  EXPECT_EQ(core.TickX(100), 10);
  EXPECT_EQ(core.TickX(0), -190);
  EXPECT_EQ(core.ValueY(255), 10);
  EXPECT_EQ(core.ValueY(0), 265);
  int t = 0, v = 0;
  EXPECT_TRUE(core.MouseTick(15, t));
  EXPECT_EQ(t, 102);
  core.TickAlign = 4;  // 102 / 4 = 25.5 rounds to even 26
  EXPECT_TRUE(core.MouseTick(15, t));
  EXPECT_EQ(t, 104);
  EXPECT_FALSE(core.MouseTick(-191, t));
  core.ValueAlign = 128;
  EXPECT_TRUE(core.MouseValue(10, v));
  EXPECT_EQ(v, 255);  // 256 clamped
  EXPECT_FALSE(core.MouseValue(9, v));
  EXPECT_FALSE(core.MouseValue(266, v));
  // A flat view edits no values instead of dividing by zero.
  core.ViewHeight = 20;
  EXPECT_FALSE(core.MouseValue(10, v));
  core.ViewHeight = 5;
  EXPECT_FALSE(core.MouseValue(10, v));
  // Ticks at the int32 edge stay in 64-bit arithmetic.
  core.ScrollTick = 0;
  core.Zoom = 255;
  core.Layout();
  EXPECT_EQ(core.TickX(INT32_MAX), std::int64_t{INT32_MAX} * 255 + 10);
}

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorClicksCreateNodes) {
  Click(110, 165);  // empty envelope: (0, 100) and (100, 100), the second selected and dragged
  EXPECT_EQ(Get(), (Nodes{{0, 100, 1}, {100, 100, 1}}));
  EXPECT_EQ(core.SelectedNode, 1);
  EXPECT_TRUE(core.Dragging);
  EXPECT_TRUE(Project.Modified);
  core.MouseUp();
  Click(60, 65);  // between: inserted in tick order
  EXPECT_EQ(Get(), (Nodes{{0, 100, 1}, {50, 200, 1}, {100, 100, 1}}));
  EXPECT_EQ(core.SelectedNode, 1);
  core.MouseUp();
  // Left of tick 0, or within 10 pixels of top or bottom: nothing, selection kept.
  core.ScrollTick = 5;
  Click(2, 100);
  Click(200, 5);
  Click(200, 270);
  EXPECT_EQ(env.NodeCount, 3);
  EXPECT_EQ(core.SelectedNode, 1);
  core.ScrollTick = 0;
  // NoNewNodes: a click on empty space only clears the selection.
  host.noNew = true;
  Click(300, 100);
  EXPECT_EQ(env.NodeCount, 3);
  EXPECT_EQ(core.SelectedNode, -1);
  EXPECT_FALSE(core.Dragging);
  // Right click on a node selects it and opens the popup.
  core.Layout();
  core.MouseDown(TCurveMouseButton::Right, 60, 65);
  EXPECT_EQ(core.PopupNode, 1);
  EXPECT_EQ(host.popups, 1);
}

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorDraggingKeepsOrder) {
  Set({{0, 10, 1}, {50, 20, 1}, {100, 30, 1}});
  Click(10, 255);  // node 0
  core.MouseMove(40, 65);
  EXPECT_EQ(Get()[0], std::make_tuple(0, 200, 1));  // value only
  core.MouseUp();
  Click(60, 245);
  core.MouseMove(110, 245);  // onto the neighbour's tick: tick stays
  EXPECT_EQ(std::get<0>(Get()[1]), 50);
  core.MouseMove(109, 245);
  EXPECT_EQ(std::get<0>(Get()[1]), 99);
  core.MouseUp();
  EXPECT_EQ(core.DragNode, -1);
}

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorInsertAndDeleteRules) {
  struct Case {
    Nodes before;
    int selected;
    Nodes after;
    int selectedAfter;
  };
  const Case inserts[] = {
      {{{0, 100, 0}, {20, 50, 0}}, 1, {{0, 100, 0}, {20, 50, 0}, {30, 25, 1}}, 2},  // last: +10, half value
      {{{0, 100, 0}, {20, 50, 0}}, 0, {{0, 100, 0}, {10, 75, 1}, {20, 50, 0}}, 1},  // gap 20: middle
      {{{0, 100, 0}, {2, 50, 0}}, 0, {{0, 100, 0}, {0, 75, 1}, {2, 50, 0}}, 1},     // gap 2: own tick
      {{{0, 100, 0}, {1, 50, 0}}, 0, {{0, 100, 0}, {1, 50, 0}}, 0},                 // gap 1: none
      {{}, -1, {{0, 0, 1}}, 0},                                                     // empty: one node
  };
  for (const Case& c : inserts) {
    Set(c.before);
    core.SelectedNode = c.selected;
    core.InsertNode();
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(core.SelectedNode, c.selectedAfter);
  }
  const Case deletes[] = {
      {{{0, 1, 0}, {5, 2, 0}}, 0, {{0, 1, 0}, {5, 2, 0}}, 0},  // first of two: kept
      {{{0, 1, 0}}, 0, {}, -1},                                // only node: emptied
      {{{0, 1, 0}, {5, 2, 0}, {9, 3, 0}}, 2, {{0, 1, 0}, {5, 2, 0}}, 1},
  };
  for (const Case& c : deletes) {
    Set(c.before);
    core.SelectedNode = c.selected;
    core.DeleteNode();
    EXPECT_EQ(Get(), c.after);
    EXPECT_EQ(core.SelectedNode, c.selectedAfter);
  }
}

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorPasteAndRepeat) {
  Set({{0, 1, 1}, {10, 2, 1}, {15, 3, 1}, {20, 4, 1}, {100, 5, 1}, {130, 6, 1}});
  core.SelectedNode = 1;
  core.MarkStartHere();
  core.SelectedNode = 3;
  core.MarkEndHere();
  EXPECT_EQ(core.MarkStart, 1);
  core.Copy();
  core.SelectedNode = 4;
  ASSERT_TRUE(core.Paste());
  EXPECT_EQ(Get(), (Nodes{{0, 1, 1}, {10, 2, 1}, {15, 3, 1}, {20, 4, 1}, {100, 2, 1}, {105, 3, 1}, {110, 4, 1},
                          {111, 5, 1}, {141, 6, 1}}));
  EXPECT_EQ(core.SelectedNode, 7);
  // Delete marked (M) removes nodes 1..3.
  core.DeleteMarked();
  EXPECT_EQ(env.NodeCount, 6);

  Set({{0, 1, 2}, {10, 2, 3}, {20, 3, 4}});
  EXPECT_TRUE(core.RepeatNodes());
  EXPECT_EQ(Get(), (Nodes{{0, 1, 2}, {10, 2, 3}, {20, 1, 2}, {30, 2, 3}, {40, 3, 4}}));

  // The node limit: paste and repeat that would pass 65535 change nothing.
  Nodes many;
  for (int i = 0; i < 40000; ++i) many.emplace_back(i, i & 255, 1);
  Set(many);
  EXPECT_FALSE(core.RepeatNodes());
  core.MarkStart = 0;
  core.MarkEnd = 30000;
  core.Copy();
  core.SelectedNode = 5;
  EXPECT_FALSE(core.Paste());
  EXPECT_EQ(env.NodeCount, 40000);
  // Shifted ticks stop at 16777216.
  Set({{0, 1, 1}, {16777200, 2, 1}});
  EXPECT_TRUE(core.RepeatNodes());
  EXPECT_EQ(std::get<0>(Get()[2]), 16777216);
}

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorKeys) {
  struct Case {
    int key;
    bool shift, ctrl, alt;
    int selected;
    int tickAfter, valueAfter, selectedAfter;
  };
  // Nodes: (0,100) (15,100) (40,100) (60,250); tick and value of the selected node after.
  const Case cases[] = {
      {cekLeft, false, false, true, 1, 15, 100, 1},    // Alt+Left: gap 15 not above 18
      {cekLeft, false, false, true, 2, 30, 100, 2},    // gap 25: moves 10
      {cekRight, false, false, true, 3, 70, 250, 3},   // last node moves 10
      {cekRight, true, false, false, 1, 16, 100, 1},
      {cekLeft, true, false, false, 0, 0, 100, 0},     // node 0 never moves
      {cekUp, false, false, false, 3, 60, 251, 3},
      {cekUp, false, false, true, 3, 60, 255, 3},      // clamped
      {cekPageDown, false, true, false, 2, 40, 84, 2},
      {cekPageDown, false, false, true, 2, 40, 36, 2},
      {cekHome, true, false, false, 2, 40, 255, 2},
      {cekEnd, false, false, false, 0, 60, 250, 3},    // plain: select the last
      {cekPageUp, false, false, false, 3, 0, 100, 0},
      {'D', false, false, false, 1, 40, 100, 2},
      {cekNum2, false, false, false, 1, 15, 99, 1},
      {cekUp, true, true, false, 1, 15, 100, 1},       // Shift+Ctrl: no group
  };
  for (const Case& c : cases) {
    Set({{0, 100, 1}, {15, 100, 1}, {40, 100, 1}, {60, 250, 1}});
    core.SelectedNode = c.selected;
    core.KeyDown(c.key, c.shift, c.ctrl, c.alt);
    ASSERT_EQ(core.SelectedNode, c.selectedAfter) << c.key;
    EXPECT_EQ(env.Nodes[c.selectedAfter].Tick, c.tickAfter) << c.key;
    EXPECT_EQ(env.Nodes[c.selectedAfter].Value, c.valueAfter) << c.key;
  }
  // Alt+digits: one node 0..4, all nodes 5..9.
  Set({{0, 1, 1}, {5, 1, 1}});
  core.SelectedNode = 1;
  core.KeyDown('3', false, false, true);
  EXPECT_EQ(Get(), (Nodes{{0, 1, 1}, {5, 1, 3}}));
  core.KeyDown('7', false, false, true);
  EXPECT_EQ(Get(), (Nodes{{0, 1, 2}, {5, 1, 2}}));
  EXPECT_EQ(core.DefaultInterpolation, 2);
  // Letter commands run once: Y X C V.
  core.KeyDown('Y', false, false, false);
  core.KeyDown('X', false, false, false);
  core.KeyDown('C', false, false, false);
  EXPECT_TRUE(core.KeyDown('V', false, false, false));
  EXPECT_EQ(env.NodeCount, 3);
  EXPECT_TRUE(core.KeyDown('P', true, false, false));
  EXPECT_EQ(env.NodeCount, 5);
  EXPECT_FALSE(core.KeyDown('P', false, true, false));
  EXPECT_EQ(env.NodeCount, 5);
}

TEST_F(EnvelopeEditorCoreTest, EnvelopeEditorHitTableFollowsCount) {
  // A loaded envelope with more nodes than the editor would create lays out
  // and hit-tests without writing past its table.
  Nodes many;
  for (int i = 0; i < 70000; ++i) many.emplace_back(i, 0, 1);
  Set(many);
  EXPECT_EQ(core.NodePositions.size(), 70000u);
  EXPECT_EQ(core.NodeAt(10 + 69999, 265), 69999);
  EXPECT_EQ(core.NodeAt(5000000, 0), -1);
  Set({});
  EXPECT_EQ(core.NodeAt(10, 265), -1);
}

TEST(EnvelopeEditorCore, DumpValueText) {
  EXPECT_EQ(EnvelopeDumpValueText(255), "V:1");
  EXPECT_EQ(EnvelopeDumpValueText(128), "V:0.502");
  EXPECT_EQ(EnvelopeDumpValueText(0), "V:0");
  EXPECT_EQ(EnvelopeDumpValueText(51), "V:0.2");
}

// The camera-path twin: channels on the value axis, poses from the preview,
// interpolation digits 0..2, the timeline seek.
struct CameraPathEditorCoreTest : ::testing::Test {
  Host host;
  TCameraPath path;
  TCameraPathEditorCore core{host};

  void SetUp() override {
    ResetProjectForTimeline(32);
    core.Target = &path;
    core.ViewWidth = 640;
    core.ViewHeight = 275;
    Project.Camera.Position = {1, 2, 3};
    Project.Camera.Orientation = {0, 0, 0.6f, 0.8f};
  }
  void TearDown() override { ProjectGlobalsDone(); }
  void Keys(std::initializer_list<int> ticks) {
    path.Nodes.clear();
    for (int t : ticks) {
      TCameraPathNode n;
      n.Tick = t;
      path.Nodes.push_back(n);
    }
    path.NodeCount = static_cast<std::int32_t>(path.Nodes.size());
    core.Layout();
  }
};

TEST_F(CameraPathEditorCoreTest, ClicksSetTheChannelFromTheAxis) {
  core.Channel = TCameraPathCurveTraits::Tension;
  core.Layout();
  core.MouseDown(TCurveMouseButton::Left, 110, 10);  // top: +126
  ASSERT_EQ(path.NodeCount, 2);
  EXPECT_EQ(path.Nodes[1].Tension, 126);
  EXPECT_EQ(path.Nodes[1].Interpolation, cpiKochanekBartelsSpline);
  EXPECT_EQ(path.Nodes[1].EaseIn, 0);
  EXPECT_EQ(path.Nodes[1].Position.y, 2.0f);
  EXPECT_EQ(path.Nodes[1].Orientation.z, 0.6f);
  EXPECT_EQ(host.seeks, (std::vector<std::int64_t>{100}));
  core.MouseUp();
  core.Layout();
  core.MouseDown(TCurveMouseButton::Left, 60, 265);  // bottom: -126
  EXPECT_EQ(path.Nodes[1].Tension, -126);
  core.MouseUp();
  core.Layout();
  core.MouseDown(TCurveMouseButton::Left, 85, 137);  // u = 128: 0
  EXPECT_EQ(path.Nodes[2].Tension, 0);
  EXPECT_EQ(path.Nodes[2].Tick, 75);
  // Signed channels are drawn around the middle of the band.
  EXPECT_EQ(core.ValueY(TCameraPathCurveTraits::AxisValue(path.Nodes[2], core.Channel)), 137);
  // NoNewNodes: a click on empty space moves the timeline cursor, unsnapped.
  host.noNew = true;
  core.TickAlign = 8;
  core.Layout();
  core.MouseDown(TCurveMouseButton::Left, 300, 100);
  EXPECT_EQ(host.seeks.back(), 290);
  EXPECT_FALSE(Project.Changed);  // camera edits leave the render state alone
  EXPECT_TRUE(Project.Modified);
}

TEST_F(CameraPathEditorCoreTest, KeysLimitsAndDigits) {
  Keys({0, 50});
  core.SelectedNode = 1;
  core.Channel = TCameraPathCurveTraits::Bias;
  core.KeyDown(cekHome, true, false, false);
  EXPECT_EQ(path.Nodes[1].Bias, 126);
  core.KeyDown(cekEnd, false, true, false);
  EXPECT_EQ(path.Nodes[1].Bias, -126);
  core.Channel = TCameraPathCurveTraits::EaseOut;
  core.KeyDown(cekHome, true, false, false);
  core.KeyDown(cekUp, false, false, false);
  EXPECT_EQ(path.Nodes[1].EaseOut, 255);
  core.KeyDown('2', false, false, true);
  EXPECT_EQ(path.Nodes[1].Interpolation, 2);
  core.KeyDown('1', false, false, true);
  core.KeyDown('3', false, false, true);  // no such kind: nothing
  EXPECT_EQ(path.Nodes[1].Interpolation, 1);
  core.KeyDown('8', false, false, true);  // no such kind: nothing
  EXPECT_EQ(path.Nodes[0].Interpolation, 0);
  core.KeyDown('7', false, false, true);  // all key frames
  EXPECT_EQ(path.Nodes[0].Interpolation, 2);
  EXPECT_EQ(path.Nodes[1].Interpolation, 2);
  host.seeks.clear();
  core.KeyDown(cekRight, false, false, true);  // tick move: seek last
  EXPECT_EQ(path.Nodes[1].Tick, 60);
  core.KeyDown(cekPageUp, false, false, false);  // plain Page Up: no seek
  EXPECT_EQ(host.seeks, (std::vector<std::int64_t>{60}));
}

TEST_F(CameraPathEditorCoreTest, RepeatAndInsertCarryWholeKeyFrames) {
  Keys({0, 50});
  path.Nodes[0].Position = {7, 7, 7};
  path.Nodes[0].Tension = 5;
  path.Nodes[1].Position = {9, 9, 9};
  path.Nodes[1].Bias = -3;
  path.Nodes[1].EaseIn = 40;
  EXPECT_TRUE(core.RepeatNodes());
  ASSERT_EQ(path.NodeCount, 3);
  EXPECT_EQ(path.Nodes[1].Tick, 50);
  EXPECT_EQ(path.Nodes[1].Position.x, 7.0f);
  EXPECT_EQ(path.Nodes[1].Tension, 5);
  EXPECT_EQ(path.Nodes[2].Tick, 100);
  EXPECT_EQ(path.Nodes[2].Position.x, 9.0f);
  core.SelectedNode = 2;
  core.InsertNode();  // after the last: its pose and TCB, ease 0
  ASSERT_EQ(path.NodeCount, 4);
  EXPECT_EQ(path.Nodes[3].Tick, 110);
  EXPECT_EQ(path.Nodes[3].Position.x, 9.0f);
  EXPECT_EQ(path.Nodes[3].Bias, -3);
  EXPECT_EQ(path.Nodes[3].EaseIn, 0);
  core.SelectedNode = 0;
  core.InsertNode();  // between: zeros and the preview's pose
  EXPECT_EQ(path.Nodes[1].Tick, 25);
  EXPECT_EQ(path.Nodes[1].Position.x, 1.0f);
  EXPECT_EQ(path.Nodes[1].Tension, 0);
  EXPECT_EQ(CameraPathDumpValueText(-63, true), "V:-0.5");
  EXPECT_EQ(CameraPathDumpValueText(127, true), "V:1");
  EXPECT_EQ(CameraPathDumpValueText(51, false), "V:0.2");
}

TEST_F(CameraPathEditorCoreTest, SeekTargetPrefersTheOrderAtTheCursor) {
  TEngineTrack* other = AddTrack("other");
  AddOrder(other, 0, 2000);  // a scene without the path
  TEngineTrack* track = AddTrack("t");
  TEnginePatternOrder* a = AddOrder(track, 0, 768);
  TEnginePatternOrder* b = AddOrder(track, 768, 768);
  Project.Scenes.resize(2);
  Project.Scenes[1].ID = 7;
  Project.SceneIDMap[7] = 1;
  a->Pattern->SceneID = 7;
  b->Pattern->SceneID = 7;
  TCameraPath* shown = &Project.Scenes[1].CameraPath;
  EXPECT_FALSE(CameraPathSeekTarget(shown, 800, 32).has_value());  // inactive
  shown->Active = true;
  EXPECT_EQ(CameraPathSeekTarget(shown, 800, 32), 800.0 / 32);
  EXPECT_EQ(CameraPathSeekTarget(shown, 5000, 32), 32.0 / 32);
  EXPECT_FALSE(CameraPathSeekTarget(&path, 800, 32).has_value());
  Project.TicksPerRow = 0;  // the new-project grid, no division by zero
  EXPECT_EQ(CameraPathSeekTarget(shown, 800, 32), 800.0 / kNewProjectTicksPerRow);
}

}  // namespace
}  // namespace gd::test
