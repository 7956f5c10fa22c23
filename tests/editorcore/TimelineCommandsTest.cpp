// The timeline's commands, its undo history, the dialog helpers and bad input.
#include "tests/editorcore/TimelineFixture.h"

#include <functional>
#include <limits>

namespace gd::test {
namespace {

using Spans_t = std::vector<std::pair<std::int32_t, std::int32_t>>;

// Runs the timeline's commands on a small global project and compares the resulting spans,
// snapshots and undo records with expected ones. The pattern is the same in most tests: reset the
// project, add tracks and orders, set the host's answers, run a command on the view, then undo and
// compare with the text taken before. The project is global while the view is a member, so SetUp
// resets the project before each test and some tests reset it again for another tick size or case.
class EditorCoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProjectForTimeline();
    tl.SetScale(1);
    tl.AlignMode = 0;
  }
  // The hooks object that HistoryLimitAndClearing installs lives on that test's stack, so the
  // global pointer to it has to be dropped before another test runs.
  void TearDown() override { SetEditorProjectHooks(nullptr); }
  RecordingHost host;
  // Declared after host because it takes the host's address: members are built in order and
  // destroyed in reverse, so the host outlives the view.
  TTrackTimeLine tl{&host};
};

TEST_F(EditorCoreCommands, CutAndInsertRange) {
  struct Case {
    const char* name;
    std::function<void(TTrackTimeLine&)> run;
    Spans_t expected;
  };
  const Case cases[] = {
      {"cut", [](TTrackTimeLine& t) { t.CutRange(); }, {{0, 50}, {50, 150}, {100, 150}}},
      {"insert", [](TTrackTimeLine& t) { t.InsertRange(); }, {{0, 250}, {60, 220}, {150, 450}, {400, 450}}},
  };
  for (const Case& c : cases) {
    ResetProjectForTimeline();
    TEngineTrack* t = AddTrack();
    for (auto [s, e] : Spans_t{{0, 100}, {60, 80}, {150, 300}, {250, 300}}) AddOrder(t, s, e - s);
    const std::string before = Snapshot();
    host.rangeFrom = 50;
    host.rangeUntil = 200;
    c.run(tl);
    EXPECT_EQ(Spans(t), c.expected) << c.name;
    // The first order starts at 0, so its expected end is also its length; the pattern must be
    // resized along with its order.
    EXPECT_EQ(t->Orders.GetOrder(0)->Pattern->Duration, c.expected[0].second) << c.name;
    EXPECT_TRUE(Project.Modified && Project.Changed);
    while (!tl.UndoList.empty()) tl.Undo();
    // The snapshot also covers patterns, so an order or pattern that undo forgot to bring back, or
    // left with the wrong length, shows up here.
    EXPECT_EQ(Snapshot(), before) << c.name;
    // Reversed, empty or negative ranges and a cancelled dialog change nothing.
    for (auto [f, u, ok] : {std::tuple{200, 50, true}, {50, 50, true}, {-5, 50, true}, {50, 200, false}}) {
      host.rangeFrom = f;
      host.rangeUntil = u;
      host.acceptRange = ok;
      // Nothing may change even though the host fills in the range when it declines, so the
      // command has to look at the returned answer as well as the numbers.
      c.run(tl);
      EXPECT_EQ(Snapshot(), before) << c.name << " " << f << ".." << u;
    }
    host.acceptRange = true;
  }
}

TEST_F(EditorCoreCommands, RangesAndAlignmentNeverLeaveThe32BitTickRange) {
  TEngineTrack* t = AddTrack();
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  // Ends exactly at INT32_MAX, so a shift of even one tick would overflow its end.
  TEnginePatternOrder* far = AddOrder(t, max - 10, 10);
  TEnginePatternOrder* near = AddOrder(t, 100, 20);
  host.rangeFrom = 0;
  host.rangeUntil = max;  // a 2^31-tick insertion
  tl.InsertRange();
  EXPECT_EQ(far->Time, max - 10);  // refused, not wrapped
  // This order would have had room to move, but the insertion is refused as a whole and not order
  // by order.
  EXPECT_EQ(near->Time, 100);
  host.rangeFrom = 50;
  host.rangeUntil = max;
  tl.CutRange();
  // The cut reaches up to INT32_MAX; exact results are not checked here, just that no start or
  // length has wrapped below zero.
  for (std::int32_t i = 0; i < t->Orders.Count(); ++i) {
    EXPECT_GE(t->Orders.GetOrder(i)->Time, 0);
    EXPECT_GE(t->Orders.GetOrder(i)->Duration, 0);
  }
  // A grid step beyond 32 bits: every order would snap past INT32_MAX.
  ResetProjectForTimeline(3000);
  TEngineTrack* u = AddTrack();
  TEnginePatternOrder* o = AddOrder(u, 2000000000, 100);
  tl.AlignMode = 24;
  tl.AlignAll();
  EXPECT_EQ(o->Time, 2000000000);
  EXPECT_EQ(o->Duration, 100);
}

TEST_F(EditorCoreCommands, AlignAllSnapsStartsAndEnds) {
  ResetProjectForTimeline(6);
  TEngineTrack* t = AddTrack();
  AddOrder(t, 100, 400);
  AddOrder(t, 300, 10);
  tl.AlignMode = 3;  // "Pattern": 64 rows x 6 ticks
  tl.AlignAll();
  // With a step of 384, start 100 snaps to 0 and end 500 to 384. For the second order both 300 and
  // 310 snap to 384, which would leave it empty, so it gets one whole step and ends at 768.
  EXPECT_EQ(Spans(t), (Spans_t{{0, 384}, {384, 768}}));
  EXPECT_EQ(t->Orders.GetOrder(1)->Pattern->Duration, 384);
  tl.Undo();
  EXPECT_EQ(Spans(t), (Spans_t{{100, 500}, {300, 310}}));
}

TEST_F(EditorCoreCommands, CopyAndPasteKeepTrackOffsets) {
  std::vector<TEngineTrack*> tr;
  for (int i = 0; i < 6; ++i) tr.push_back(AddTrack());
  EXPECT_FALSE(tl.Buttons.Paste);
  tl.PasteClipboard();  // empty clipboard: nothing
  EXPECT_TRUE(tl.UndoList.empty());
  // The copies keep their distances: the second order lies two tracks below and 64 ticks after the
  // first. Pasted at track 1, they land on tracks 1 and 3, at ticks 0 and 64.
  tl.Selection.Add(AddOrder(tr[3], 96, 30, "kick"));
  tl.Selection.Add(AddOrder(tr[5], 160, 40, "snare"));
  tl.CopySelection();
  EXPECT_TRUE(tl.Buttons.Paste);
  EXPECT_TRUE(tl.UndoList.empty());
  tl.CurrentTrack = -1;
  tl.PasteClipboard();  // no current track: nothing
  EXPECT_TRUE(tl.UndoList.empty());
  Project.PatternNameCounter = 5;
  tl.CurrentTrack = 1;
  tl.PasteClipboard();
  EXPECT_EQ(Spans(tr[1]), (Spans_t{{0, 30}}));
  // The original order at 96 is still there; the pasted one sorts in front of it.
  EXPECT_EQ(Spans(tr[3]), (Spans_t{{64, 104}, {96, 126}}));
  EXPECT_EQ(tr[1]->Orders.GetOrder(0)->Pattern->Name, "kick (copy 5)");
  EXPECT_EQ(tr[3]->Orders.GetOrder(0)->Pattern->Name, "snare (copy 6)");
  EXPECT_EQ(tl.Selection.Count(), 2);
  // The counter is shared with created patterns.
  tl.CreateNewPattern();
  EXPECT_EQ(tl.Selection.GetOrder(0)->Pattern->Name, "7");
  // Only the copies whose track exists land.
  tl.CurrentTrack = 4;
  // The two copies would go to tracks 4 and 6, but the last track is 5, so one is left out of both
  // the track and the selection.
  tl.PasteClipboard();
  EXPECT_EQ(tr[4]->Orders.Count(), 1);
  EXPECT_EQ(tl.Selection.Count(), 1);
}

TEST_F(EditorCoreCommands, TracksAddDeleteMove) {
  TEngineTrack* a = AddTrack("a");
  TEngineTrack* b = AddTrack("b");
  tl.CurrentTrack = 0;
  tl.MoveTrackUp();
  // Moving the first track up, like moving the last one down, does nothing and must not leave an
  // undo step behind.
  EXPECT_TRUE(tl.UndoList.empty());
  tl.CurrentTrack = 1;
  tl.MoveTrackDown();
  EXPECT_TRUE(tl.UndoList.empty());
  tl.MoveTrackUp();
  EXPECT_EQ(Project.Tracks->GetTrack(0), b);
  EXPECT_EQ(tl.CurrentTrack, 0);
  tl.Undo();
  EXPECT_EQ(Project.Tracks->GetTrack(0), a);
  EXPECT_EQ(tl.CurrentTrack, 1);
  AddOrder(a, 0, 10);
  tl.CurrentTrack = 0;
  tl.DeleteTrack();
  EXPECT_EQ(Project.Tracks->Count(), 1);
  tl.DeleteTrack();
  EXPECT_EQ(Project.Tracks->Count(), 0);
  // The index stays 0 even with no track left, so a current track of 0 does not prove that a track
  // exists.
  EXPECT_EQ(tl.CurrentTrack, 0);
  EXPECT_FALSE(tl.Buttons.MarkAll);
  tl.Undo();
  tl.Undo();
  ASSERT_EQ(Project.Tracks->Count(), 2);
  // Compares pointers: undo puts back the same track object with its orders, not a copy, so
  // references held by older undo records remain usable.
  EXPECT_EQ(Project.Tracks->GetTrack(0), a);
  EXPECT_EQ(a->Orders.Count(), 1);
  tl.AddNewTrack();
  EXPECT_EQ(tl.CurrentTrack, 2);
  tl.Undo();
  EXPECT_EQ(Project.Tracks->Count(), 2);
}

TEST_F(EditorCoreCommands, DeletingPatternsTakesEveryOrderOfThem) {
  TEngineTrack* a = AddTrack();
  TEngineTrack* b = AddTrack();
  TEnginePatternOrder* o = AddOrder(a, 0, 10, "shared");
  auto* again = new TEnginePatternOrder(b);
  // Makes a second order that uses the same pattern as o, on another track. Just o gets selected
  // below, yet this one has to go too, because its pattern is deleted.
  again->Assign(*o);
  again->Time = 50;
  b->Orders.Add(again);
  AddOrder(b, 20, 10, "other");
  const std::string before = Snapshot();
  tl.Selection.Add(o);
  tl.FocusedOrder = o;
  tl.DeleteSelectedPatterns();
  EXPECT_EQ(a->Orders.Count(), 0);
  EXPECT_EQ(Spans(b), (Spans_t{{20, 30}}));
  EXPECT_EQ(Project.Patterns->Count(), 1);
  // The focused order was among the deleted ones, so keeping the pointer would let later commands
  // act on an order outside the model.
  EXPECT_EQ(tl.FocusedOrder, nullptr);
  tl.Undo();
  EXPECT_EQ(Snapshot(), before);

  // Deleting nothing still records, and marks the project.
  Project.Modified = false;
  tl.Selection.ClearNoFree();
  tl.DeleteSelectedPatternOrders();
  EXPECT_EQ(tl.UndoList.back()->Kind, ukOrdersDeleted);
  EXPECT_TRUE(Project.Modified);
}

TEST_F(EditorCoreCommands, EveryUndoKindRestoresTheModelAndMarksIt) {
  struct Op {
    const char* name;
    std::function<void(TTrackTimeLine&)> run;
  };
  const Op ops[] = {
      {"align", [](TTrackTimeLine& t) { t.AlignMode = 1; t.AlignAll(); }},
      {"cut", [](TTrackTimeLine& t) { t.MarkAll(); t.CutSelection(); }},
      {"paste", [](TTrackTimeLine& t) { t.MarkAll(); t.CopySelection(); t.CurrentTrack = 0; t.PasteClipboard(); }},
      {"create", [](TTrackTimeLine& t) { t.CurrentTrack = 1; t.CreateNewPattern(); }},
      {"menu", [](TTrackTimeLine& t) { t.CurrentTrack = 1; t.CreateOrderFromMenu(Project.Patterns->GetPattern(0)); }},
      {"name", [](TTrackTimeLine& t) { t.Selection.Add(Project.Tracks->GetTrack(0)->Orders.GetOrder(0)); t.EditPatternName(); }},
      {"scene", [](TTrackTimeLine& t) { t.Selection.Add(Project.Tracks->GetTrack(0)->Orders.GetOrder(0)); t.EditPatternScene(); }},
      {"delete track", [](TTrackTimeLine& t) { t.CurrentTrack = 0; t.DeleteTrack(); }},
      {"add track", [](TTrackTimeLine& t) { t.AddNewTrack(); }},
      {"move track", [](TTrackTimeLine& t) { t.CurrentTrack = 0; t.MoveTrackDown(); }},
      {"track name", [](TTrackTimeLine& t) { t.EditedTrack = 1; t.EditedName = "renamed"; t.CommitTrackName(); }},
      {"delete patterns", [](TTrackTimeLine& t) { t.MarkAll(); t.DeleteSelectedPatterns(); }},
  };
  for (const Op& op : ops) {
    ResetProjectForTimeline();
    TEngineTrack* a = AddTrack("a");
    TEngineTrack* b = AddTrack("b");
    // The starts 5 and 7 are no multiples of the 2 ticks per row, which gives the align case
    // something to move.
    AddOrder(a, 5, 30, "x");
    AddOrder(a, 50, 13, "y");
    AddOrder(b, 7, 20, "z");
    host.answerName = "new name";
    host.answerScene = 9;
    // A view of its own for each operation starts with an empty history, so the undo loop below
    // takes back this operation alone.
    TTrackTimeLine view(&host);
    view.SetPosition(12.5);
    const std::string before = Snapshot();
    op.run(view);
    // An operation that changed nothing would pass the undo check without testing anything.
    EXPECT_NE(Snapshot(), before) << op.name;
    // Moves the view away, so that the time of 12.5 below can come from nothing but the undo
    // record.
    view.SetPosition(300);
    // The operation has set both flags already; clearing them shows that undo marks the project by
    // itself.
    Project.Modified = Project.Changed = false;
    while (!view.UndoList.empty()) view.Undo();
    EXPECT_EQ(Snapshot(), before) << op.name;
    EXPECT_EQ(view.Time, 12.5) << op.name;
    EXPECT_EQ(view.Scroll, 0) << op.name;
    EXPECT_TRUE(Project.Modified && Project.Changed) << op.name;
  }
}

TEST_F(EditorCoreCommands, HistoryLimitAndClearing) {
  AddTrack();
  // Deleting an empty selection still records, which makes it a cheap way to fill the history. The
  // 101st record pushes one out.
  for (int i = 0; i < 101; ++i) tl.DeleteSelectedPatternOrders();
  EXPECT_EQ(tl.UndoList.size(), 100u);
  // A limit of 0 means no limit: the 100 kept records and 50 new ones make 150.
  tl.UndoLimit = 0;
  for (int i = 0; i < 50; ++i) tl.DeleteSelectedPatternOrders();
  EXPECT_EQ(tl.UndoList.size(), 150u);

  // Clearing the project drops the history and every reference into it.
  TTimelineProjectHooks hooks(&tl);
  SetEditorProjectHooks(&hooks);
  TEnginePatternOrder* o = AddOrder(Project.Tracks->GetTrack(0), 0, 10);
  tl.Selection.Add(o);
  tl.FocusedOrder = o;
  tl.CurrentTrack = 0;
  // At one pixel per tick, and with the tracks' ticks starting at x = 128, this is tick 9 of an
  // order that spans 0 to 10.
  tl.MouseDown(TMouseButton::Left, {}, 128 + 9, 52);  // a right-edge drag on o
  ASSERT_EQ(tl.ResizeOrder, o);
  tl.DeleteSelectedPatternOrders();  // the record owns o now
  // The selection now holds a live order while the history holds a deleted one, so clearing has to
  // let go of both kinds.
  tl.Selection.Add(AddOrder(Project.Tracks->GetTrack(0), 20, 10));
  ClearProject();
  EXPECT_TRUE(tl.UndoList.empty());
  EXPECT_EQ(tl.Selection.Count(), 0);
  EXPECT_EQ(tl.FocusedOrder, nullptr);
  EXPECT_EQ(tl.ResizeOrder, nullptr);
  EXPECT_EQ(tl.DragState, 0);
  // The button is released and undo is asked for after the project is gone; both must find nothing
  // left to work on.
  tl.MouseUp(TMouseButton::Left, {}, 0, 0);
  tl.Undo();
}

TEST_F(EditorCoreCommands, DialogHelpers) {
  // The whole text must be a number that fits 32 bits, otherwise the result is 0: "12abc" is not
  // read as 12, and 2147483648 is one too large.
  const std::pair<const char*, std::int64_t> texts[] = {
      {"12abc", 0}, {"-5", -5}, {"", 0}, {"2147483647", 2147483647}, {"2147483648", 0}, {"-2147483648", -2147483648LL}, {"+7", 7}};
  for (auto [t, v] : texts) EXPECT_EQ(ParseRangeEditText(t), v) << t;
  EXPECT_EQ(TimelineTargetList(), (std::vector<std::string>{"Compute", "Invisible", "Screen"}));
  for (std::uint16_t id : {3, 7, 9}) {
    TScene s;
    s.ID = id;
    s.Name = "s" + std::to_string(id);
    Project.Scenes.push_back(s);
  }
  std::int32_t index = 0;
  const auto items = SceneDialogItems(5, index);
  EXPECT_EQ(items[2], "[9] s9");
  // No scene has ID 5, and the index comes back as 2, the last of the three items.
  EXPECT_EQ(index, 2);
  SceneDialogItems(7, index);
  EXPECT_EQ(index, 1);
  std::int32_t id = 0;
  EXPECT_TRUE(SceneDialogChoice(1, id));
  EXPECT_EQ(id, 7);
  EXPECT_FALSE(SceneDialogChoice(3, id));
  TFBO fbo;
  fbo.ID = 12;
  fbo.Name = "glow";
  Project.FBOs.push_back(fbo);
  RebuildIDMaps();
  EXPECT_EQ(TimelineTargetList().back(), "[12] glow");
  // Items 0 to 2 are the fixed entries, so the first FBO is item 3. The unknown ID 13 falls back
  // to item 1, "Invisible", and item 4, past the end, gives -1.
  EXPECT_EQ(TimelineTargetToItem(12), 3);
  EXPECT_EQ(TimelineTargetToItem(13), 1);
  EXPECT_EQ(TimelineItemToTarget(3), 12);
  EXPECT_EQ(TimelineItemToTarget(4), -1);
  EXPECT_EQ(TimelineItemToTarget(0), -2);
}

}  // namespace
}  // namespace gd::test
