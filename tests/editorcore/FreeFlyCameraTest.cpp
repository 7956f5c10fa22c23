// The preview's free-fly camera: steps, mouse-look, levelling, key recording.
#include <gtest/gtest.h>

#include <cmath>

#include "editor/core/FreeFlyCamera.h"
#include "tests/editorcore/TimelineFixture.h"

namespace gd::test {
namespace {

TEST(EditorCoreCamera, StepsMoveAtTheirSpeedWhateverTheTimerJitter) {
  TCameraState cam;
  TFreeFlyKeys keys;
  ASSERT_TRUE(keys.Set('W', true));
  // One second in uneven steps at 5 units per second: 5 units along -R2 (-z).
  for (double dt : {0.013, 0.2, 0.087, 0.5, 0.2}) FreeFlyStep(cam, keys, dt, 1.0, 5.0);
  EXPECT_NEAR(cam.Position.z, -5.0f, 1e-5f);
  EXPECT_NEAR(cam.Position.x, 0.0f, 1e-6f);
  EXPECT_FALSE(keys.Set('Z', true));
  keys.Set('W', false);
  EXPECT_FALSE(keys.Any());

  // T and G together: T wins, a turn of +rot about x.
  TCameraState both, t;
  keys.Set('T', true);
  TFreeFlyKeys only = keys;
  keys.Set('G', true);
  FreeFlyStep(both, keys, 0.5, 1.0, 5.0);
  FreeFlyStep(t, only, 0.5, 1.0, 5.0);
  EXPECT_FLOAT_EQ(both.Orientation.x, t.Orientation.x);
  EXPECT_GT(both.Orientation.x, 0.1f);
}

TEST(EditorCoreCamera, LevellingKeepsTheViewAndUprightsTheCamera) {
  TCameraState cam;
  TFreeFlyKeys roll;
  roll.Set('X', true);
  FreeFlyStep(cam, roll, 0.4, 1.0, 0.0);  // rolled about the view axis
  TFreeFlyKeys pitch;
  pitch.Set('T', true);
  FreeFlyStep(cam, pitch, 0.2, 1.0, 0.0);
  TMatrix4x4 before;
  Matrix4x4FromQuaternionAndPosition(before, cam.Orientation, cam.Position);
  FreeFlyLevel(cam);
  TMatrix4x4 after;
  Matrix4x4FromQuaternionAndPosition(after, cam.Orientation, cam.Position);
  // R0 (row 0) lies in the horizontal plane, R2 (the view axis) is kept.
  EXPECT_NEAR(after[4], 0.0f, 1e-5f);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(after[4 * c + 2], before[4 * c + 2], 1e-5f);
  // Mouse-look recentres near the edges only.
  EXPECT_TRUE(FreeFlyNearEdge(15, 100, 640, 360));
  EXPECT_TRUE(FreeFlyNearEdge(100, 344, 640, 360));
  EXPECT_FALSE(FreeFlyNearEdge(16, 16, 640, 360));
  TCameraState look;
  FreeFlyMouseLook(look, 320, 180, 320, 180);
  EXPECT_FLOAT_EQ(look.Orientation.w, 1.0f);
  FreeFlyMouseLook(look, 320, 180, 300, 180);
  EXPECT_LT(look.Orientation.w, 1.0f);
}

TEST(EditorCoreCamera, SpaceRecordsKeysIntoTheShownPath) {
  ResetProjectForTimeline(6);
  TScene scene;
  scene.ID = 3;
  scene.CameraPath.Active = true;
  Project.Scenes.push_back(scene);
  RebuildIDMaps();
  TCameraPath* shown = &Project.Scenes[0].CameraPath;
  TEngineTrack* a = AddTrack();
  TEngineTrack* b = AddTrack();
  AddOrder(a, 1000, 500)->Pattern->SceneID = 3;
  TEnginePatternOrder* second = AddOrder(b, 1000, 500);
  second->Pattern->SceneID = 3;
  TCameraState cam;
  cam.Position = {1, 2, 3};
  // Two orders starting together: the same local tick twice; an empty path
  // gets a copy of the key at tick 0.
  EXPECT_EQ(RecordCameraKey(1100, cam, shown, 1, cpiLinear), 2);
  ASSERT_EQ(shown->NodeCount, 2);
  EXPECT_EQ(shown->Nodes[0].Tick, 0);
  EXPECT_EQ(shown->Nodes[1].Tick, 100);
  EXPECT_EQ(shown->Nodes[1].Position.y, 2.0f);
  EXPECT_EQ(shown->Nodes[0].Position.z, 3.0f);
  EXPECT_TRUE(Project.Modified);
  // Orders starting apart give two keys; the key step rounds to nearest.
  second->Time = 1040;
  EXPECT_EQ(RecordCameraKey(1203, cam, shown, 8, cpiLinear), 2);
  EXPECT_EQ(shown->NodeCount, 4);  // 0, 100, 160 (163), 200 (203)
  EXPECT_EQ(shown->Nodes[2].Tick, 160);
  EXPECT_EQ(shown->Nodes[3].Tick, 200);
  // Another path, an inactive path or no order: nothing.
  TCameraPath other;
  EXPECT_EQ(RecordCameraKey(1100, cam, &other, 1, 0), 0);
  EXPECT_EQ(RecordCameraKey(5000, cam, shown, 1, 0), 0);
  // A full path takes no more keys.
  shown->Nodes.resize(kMaxCameraKeys);
  for (std::int32_t i = 0; i < kMaxCameraKeys; ++i) shown->Nodes[static_cast<std::size_t>(i)].Tick = i * 2;
  shown->NodeCount = kMaxCameraKeys;
  RecordCameraKey(1001, cam, shown, 1, 0);  // local 1: odd, a new key
  EXPECT_EQ(shown->NodeCount, kMaxCameraKeys);
  EXPECT_EQ(RecordCameraKey(1002, cam, shown, 1, 0), 1);  // local 2 exists: overwritten
}

}  // namespace
}  // namespace gd::test

#include "editor/core/PreviewCore.h"
#include "runtime/UnitGLCore.h"

namespace gd::test {
namespace {

TEST(EditorCorePreview, ProfilerRingAdvancesAtMostEvery16ms) {
  TGLCore core;
  core.QueryCounters.resize(3);
  core.QueryCountersInUse = 2;
  for (auto& q : core.QueryCounters) q.Valid.fill(1);
  std::int64_t last = 0;
  const std::int64_t perMs = 1000;  // a microsecond timer
  EXPECT_FALSE(AdvanceProfilerRing(core, 16670, last, perMs));
  EXPECT_TRUE(AdvanceProfilerRing(core, 16671, last, perMs));
  EXPECT_EQ(core.ProfilerRingPosition, 1);
  EXPECT_EQ(core.QueryCounters[1].Valid[1], 0);
  EXPECT_EQ(core.QueryCounters[2].Valid[1], 1);  // not in use
  core.ProfilerRingPosition = 1023;
  EXPECT_TRUE(AdvanceProfilerRing(core, 40000, last, perMs));
  EXPECT_EQ(core.ProfilerRingPosition, 0);
}

TEST(EditorCorePreview, CurveEditorsFollowTheEvaluatedTick) {
  // The one-step walks of the follow rule, against their closed form.
  const auto walk = [](std::int32_t p, std::int32_t t, double scale, std::int32_t width) {
    while (p > t && p > 0) --p;
    while (p * scale + width / 2 - 18 < scale * t) ++p;
    return p;
  };
  for (std::int32_t p : {0, 5, 300, 1000})
    for (std::int32_t t : {0, 7, 299, 300, 2000})
      for (double scale : {0.25, 1.0, 3.0})
        for (std::int32_t width : {0, 100, 641}) EXPECT_EQ(FollowScrollPosition(p, t, scale, width), walk(p, t, scale, width));
}

}  // namespace
}  // namespace gd::test
