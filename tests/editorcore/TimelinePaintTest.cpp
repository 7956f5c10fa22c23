// Painting on damaged or extreme projects: no crash, bounded work, every
// primitive inside the view.
#include "tests/editorcore/TimelineFixture.h"

#include <chrono>
#include <limits>

namespace gd::test {
namespace {

struct CountingPainter : ITimelinePainter {
  std::int64_t primitives = 0, outside = 0, texts = 0, xorOn = 0;
  float w = 0, h = 0;
  std::vector<std::pair<float, float>> rulerMarks;  // x, length (upper marks)
  void Check(float x0, float y0, float x1, float y1) {
    ++primitives;
    if (x0 < -1 || x1 > w + 1 || y0 < -2 || y1 > h + 1) ++outside;
  }
  void FillRect(float x0, float y0, float x1, float y1, const TTimelineColor&) override { Check(x0, y0, x1, y1); }
  void DrawLine(float x0, float y0, float x1, float y1, float, const TTimelineColor&) override {
    Check(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    if (x0 == x1 && y0 == 0 && y1 <= 23) rulerMarks.emplace_back(x0, y1);
  }
  void DrawRect(float x0, float y0, float x1, float y1, float, const TTimelineColor&) override { Check(x0, y0, x1, y1); }
  void DrawText(std::string_view, float, float, float, const TTimelineColor&, float, float, float, float) override { ++texts; }
  void SetXor(bool on) override { xorOn += on ? 1 : 0; }
};

class EditorCorePaint : public ::testing::Test {
 protected:
  void SetUp() override { ResetProjectForTimeline(6); }
  CountingPainter Paint(TTrackTimeLine& tl) {
    CountingPainter p;
    p.w = static_cast<float>(host.width);
    p.h = static_cast<float>(host.height);
    tl.PaintGL(p);
    return p;
  }
  RecordingHost host;
};

TEST_F(EditorCorePaint, RulerMarksFollowTheMusicGrid) {
  TTrackTimeLine tl(&host);  // ABlock 4
  tl.SetTime(1000);          // cursor out of the way
  const CountingPainter p = Paint(tl);
  std::map<float, float> length;
  for (auto [x, l] : p.rulerMarks) length.emplace(x, l);
  // Rows per pattern 64, per bar 16, per beat 4.
  EXPECT_EQ(length[128 + 64 * 4], 22);  // full height, clipped to the ruler
  EXPECT_EQ(length[128 + 16 * 4], 9);
  EXPECT_EQ(length[128 + 4 * 4], 6);
  EXPECT_EQ(length[128 + 5 * 4], 3);
  EXPECT_EQ(length.count(128), 0u);  // row 0 lies on the header's edge

  // No tracks: the rest is workspace, the track bar disabled and hidden.
  tl.Ready = true;
  tl.UpdateTrackScrollBar();
  EXPECT_FALSE(tl.ScrollBarTrack.Enabled);
  EXPECT_FALSE(tl.ScrollBarTrack.Visible);
}

TEST_F(EditorCorePaint, ZeroGridAndDanglingReferences) {
  Project.TicksPerRow = 0;
  Project.RowsPerBeat = 0;
  Project.BeatsPerBar = 0;
  Project.RowsPerPattern = 0;
  TEngineTrack* t = AddTrack("t");
  t->Target = 4242;  // an FBO that does not exist
  TEnginePatternOrder* o = AddOrder(t, 10, 100);
  o->Pattern->SceneID = 777;  // no such scene
  TEnginePatternOrder* orphan = AddOrder(t, 50, 10);
  Project.Patterns->Remove(orphan->Pattern);  // the order's pattern left the list
  delete orphan->Pattern;
  orphan->Pattern = nullptr;
  AddOrder(t, 20, -30);  // negative duration
  TTrackTimeLine tl(&host);
  tl.AlignMode = 1;
  EXPECT_EQ(tl.AlignValue(23, 0), 23);
  const CountingPainter p = Paint(tl);
  EXPECT_EQ(p.outside, 0);
  EXPECT_GT(p.texts, 0);
  tl.MarkAll();
  tl.AlignAll();
  tl.CreateNewPattern();  // rows per pattern 0: nothing to create
  host.rangeFrom = 0;
  host.rangeUntil = 40;
  tl.CutRange();
  for (std::int32_t i = 0; i < t->Orders.Count(); ++i) EXPECT_GE(t->Orders.GetOrder(i)->Time, 0);
  while (!tl.UndoList.empty()) tl.Undo();
}

TEST_F(EditorCorePaint, ManyOrdersAndTheEndOfTimeStayBounded) {
  TEngineTrack* t = AddTrack();
  auto* shared = new TEnginePattern();
  shared->Duration = 5;
  Project.Patterns->Add(shared);
  for (std::int32_t i = 0; i < 100000; ++i) {
    auto* o = new TEnginePatternOrder(t);
    o->Time = i * 7;
    o->Duration = 5;
    o->Pattern = shared;
    t->Orders.Add(o);
  }
  TEngineTrack* far = AddTrack();
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  AddOrder(far, max - 1, 1);
  AddOrder(far, max, 0);
  TTrackTimeLine tl(&host);
  tl.SetScale(TTrackTimeLine::kMaxScale);
  tl.SetPosition(65536.0);
  const auto start = std::chrono::steady_clock::now();
  CountingPainter p = Paint(tl);
  EXPECT_EQ(p.outside, 0);
  tl.SetScale(1);
  tl.SetScroll(0);
  p = Paint(tl);
  EXPECT_EQ(p.outside, 0);
  EXPECT_LT(p.primitives, 200000);  // only what lies in view is drawn
  tl.MarkAll();
  tl.CurrentTrack = 1;
  tl.MoveTrackUp();
  tl.Undo();
  host.rangeFrom = 0;
  host.rangeUntil = 10;
  tl.InsertRange();  // the order at INT32_MAX cannot move: it stays
  EXPECT_EQ(far->Orders.GetOrder(1)->Time, max);
  tl.Undo();
  tl.MarkAll();
  tl.DeleteSelectedPatterns();
  EXPECT_EQ(t->Orders.Count(), 0);
  tl.Undo();
  EXPECT_EQ(t->Orders.Count(), 100000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
}

}  // namespace
}  // namespace gd::test
