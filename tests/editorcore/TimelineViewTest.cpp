// The timeline's view state, mapping and editing by mouse and keys.
#include "tests/editorcore/TimelineFixture.h"

#include <limits>

namespace gd::test {
namespace {

constexpr std::int32_t kX0 = 128;       // MenuWidth at 96 dpi: view x of tick 0
constexpr std::int32_t kRowY0 = 22;     // RulerHeight: top of the first row for hits
constexpr std::int32_t kRowH = 48;      // TrackHeight
// View y 30 pixels into the given row, so 52 for track 0 and 100 for track 1. It holds only while
// the rows above have their full 48 pixels.
std::int32_t RowY(std::int32_t track) { return kRowY0 + kRowH * track + 30; }

// At scale 1 a row is 2 pixels wide and, with the 2 ticks per row these tests count on, one pixel
// is one tick. That is why drags on tl can give mouse positions as kX0 plus a tick. A timeline
// built inside a test starts at scale 2 instead, with 2 pixels per tick.
class EditorCoreTimeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // Project is global, so orders, patterns and flags of an earlier test would leak into this one
    // without the reset.
    ResetProjectForTimeline();
    tl.SetScale(1);
    tl.AlignMode = 0;  // "Tick"
  }
  // Declared before tl, which keeps a pointer to it: the host is built first and destroyed last.
  RecordingHost host;
  TTrackTimeLine tl{&host};
};

TEST_F(EditorCoreTimeline, DefaultsAndClamps) {
  TTrackTimeLine fresh(&host);
  EXPECT_EQ(fresh.Scale, 2);
  EXPECT_EQ(fresh.ABlock, 4);
  EXPECT_EQ(fresh.MaxTime, 65536.0);
  EXPECT_EQ(fresh.Time, 0.0);
  EXPECT_EQ(fresh.Scroll, 0);
  EXPECT_EQ(fresh.ScrollSpeed, 10);
  EXPECT_TRUE(fresh.SmoothScroll);
  EXPECT_EQ(fresh.CurrentTrack, -1);
  EXPECT_EQ(fresh.UndoLimit, 100);
  EXPECT_EQ(fresh.MenuWidth, 128);
  EXPECT_EQ(fresh.TrackHeight, 48);
  EXPECT_EQ(fresh.SmallTrackHeight, 18);
  // The two dpi values act separately: widths scale by 144/96 = 1.5, giving 128 x 1.5 = 192, and
  // heights by 120/96 = 1.25.
  TTrackTimeLine hiDpi(&host, 144.0, 120.0);
  EXPECT_EQ(hiDpi.MenuWidth, 192);
  EXPECT_EQ(hiDpi.RulerHeight, 28);  // 22 x 1.25 = 27.5, away from zero

  for (std::int32_t v : {0, -3}) {
    // Moves the scale off 1 first, so that the second round can't pass on the value left by the
    // first.
    fresh.SetScale(5);
    fresh.SetScale(v);
    EXPECT_EQ(fresh.Scale, 1);
    EXPECT_EQ(fresh.ABlock, 2);
  }
  // The zoom stops where the time scroll bar's range still fits 32 bits.
  fresh.SetScale(std::numeric_limits<std::int32_t>::max());
  fresh.Ready = true;
  fresh.Resize();
  // Multiplied in 64 bits so that the check itself can't overflow; 65536 is MaxTime in rows.
  EXPECT_LE(static_cast<std::int64_t>(fresh.ABlock) * (65536 + 5), std::numeric_limits<std::int32_t>::max());
  EXPECT_GT(fresh.ScrollBarTime.Max, 0);

  fresh.SetScroll(-7);
  EXPECT_EQ(fresh.Scroll, 0);
  fresh.SetTime(3.14159);
  EXPECT_EQ(fresh.Time, 3.14);
  fresh.SetTime(0.125);  // ties to even at 1/100 row
  EXPECT_EQ(fresh.Time, 0.12);
  // Unlike SetTime, SetPosition does not round to 1/100 row. It does clamp to 0..MaxTime, as the
  // next two calls show.
  fresh.SetPosition(3.14159);
  EXPECT_EQ(fresh.Time, 3.14159);
  fresh.SetPosition(-5);
  EXPECT_EQ(fresh.Time, 0.0);
  fresh.SetPosition(70000);
  EXPECT_EQ(fresh.Time, 65536.0);
}

TEST_F(EditorCoreTimeline, SetPositionScrollsToKeepTheCursorInTheLeftHalf) {
  TTrackTimeLine view(&host);  // ABlock 4
  // Row 200 lies 800 pixels into the timeline. Scroll 300 leaves the cursor 500 pixels into the
  // 1000 pixel track area, at view x 128 + 500 = 628.
  view.SetPosition(200);
  EXPECT_EQ(view.Scroll, 300);
  EXPECT_EQ(view.CursorViewX(), 628);  // the middle of the track area
  EXPECT_EQ(view.ScrollBarTime.Position, 300);
  // Row 10 is at pixel 40, left of the current scroll of 300, so the view goes back just far
  // enough to put the cursor on its left edge.
  view.SetPosition(10);
  EXPECT_EQ(view.Scroll, 40);
  EXPECT_EQ(view.CursorViewX(), 128);
  // The same position again changes nothing.
  view.SetScroll(0);
  view.SetPosition(10);
  EXPECT_EQ(view.Scroll, 0);
}

TEST_F(EditorCoreTimeline, ClickOnTheRulerMovesTheCursorAndClearsTheSelection) {
  TTrackTimeLine view(&host);  // ABlock 4
  TEngineTrack* t = AddTrack();
  view.Selection.Add(AddOrder(t, 0, 10));
  view.CurrentTrack = 0;
  view.SmoothScroll = false;
  // Cursor rows for a click x pixels into the time area: 1/20-row steps of
  // the floor (3 px = 0.75 rows lies on a step and stays).
  const std::pair<std::int32_t, double> cases[] = {{3, 0.75}, {2, 0.5}, {7, 1.75}, {1, 0.25}};
  for (auto [px, rows] : cases) {
    view.MouseDown(TMouseButton::Left, {}, kX0 + px, 5);
    view.MouseUp(TMouseButton::Left, {}, kX0 + px, 5);
    EXPECT_EQ(view.Time, rows) << px;
  }
  EXPECT_EQ(view.Selection.Count(), 0);
  EXPECT_EQ(view.CurrentTrack, -1);
  // Only the press is checked here: TimeAreaHeld has to be set while the left button is still
  // down.
  view.MouseDown(TMouseButton::Left, {}, kX0 + 40, 5);
  EXPECT_TRUE(view.TimeAreaHeld);
  view.MouseUp(TMouseButton::Left, {}, kX0 + 40, 5);
  // The right button moves the cursor too, 20 / 4 = row 5 after the left click's row 10, but it
  // starts no hold and opens no popup.
  view.MouseDown(TMouseButton::Right, {}, kX0 + 20, 5);
  EXPECT_FALSE(view.TimeAreaHeld);
  EXPECT_EQ(view.Time, 5.0);
  EXPECT_EQ(host.orderPopups + host.trackPopups, 0);
}

TEST_F(EditorCoreTimeline, AlignValueOnTheGrid) {
  Project.TicksPerRow = 4;
  tl.AlignMode = 1;  // "Beat": 4 ticks x 4 rows = 16
  EXPECT_EQ(tl.AlignStep(), 16);
  struct Case {
    std::int64_t value, anchor, expected;
  };
  // The sum of anchor and value is what snaps, and the anchor is taken off again: 100 + 5 = 105
  // goes to 112, which gives 12, and 100 - 5 = 95 goes to 96, which gives -4. Halfway values round
  // away from zero, so 24 gives 32 and -24 gives -32.
  const Case cases[] = {{23, 0, 16}, {24, 0, 32}, {-24, 0, -32}, {0, 0, 0}, {5, 100, 12}, {-5, 100, -4}};
  for (const Case& c : cases) EXPECT_EQ(tl.AlignValue(c.value, c.anchor), c.expected) << c.value << "," << c.anchor;
  // Grid modes 4..24 are powers of two rows; the widest overflows 32 bits
  // and is computed in 64.
  Project.TicksPerRow = 3000;
  tl.AlignMode = 24;
  // 3000 x 2^20 is 3,145,728,000, beyond the 32-bit limit of 2,147,483,647.
  EXPECT_EQ(tl.AlignStep(), std::int64_t{3000} << 20);
  // 2,000,000,000 is about 0.64 of a step, so it rounds up to one whole step.
  EXPECT_EQ(tl.AlignValue(2000000000, 0), std::int64_t{3000} << 20);
  // A mode outside the table falls back to single ticks.
  tl.AlignMode = 99;
  EXPECT_EQ(tl.AlignStep(), 1);
  Project.RowsPerBeat = 0;
  tl.AlignMode = 1;
  EXPECT_EQ(tl.AlignValue(23, 0), 23);  // no grid, no division by zero
}

TEST_F(EditorCoreTimeline, LeftEdgeDragFlipsOverTheEnd) {
  TEngineTrack* t = AddTrack();
  TEnginePatternOrder* o = AddOrder(t, 96, 96);
  // The order covers 96 to 192. One pixel inside its start takes hold of the left edge, and
  // DragState 4 is the resize drag.
  tl.MouseDown(TMouseButton::Left, {}, kX0 + 97, RowY(0));
  ASSERT_EQ(tl.DragState, 4);
  EXPECT_FALSE(tl.ResizeRightEdge);
  // The pointer travels 150 ticks, which takes the left edge to 246, past the fixed end at 192.
  // The old end becomes the start and the length is 246 - 192 = 54.
  tl.MouseMove({}, kX0 + 247, RowY(0));
  tl.MouseUp(TMouseButton::Left, {}, kX0 + 247, RowY(0));
  EXPECT_EQ(o->Time, 192);
  EXPECT_EQ(o->Duration, 54);
  EXPECT_TRUE(Project.Modified);
  tl.Undo();
  EXPECT_EQ(Spans(t), (std::vector<std::pair<std::int32_t, std::int32_t>>{{96, 192}}));
}

TEST_F(EditorCoreTimeline, EdgeDragsNeverStartBeforeTickZero) {
  TEngineTrack* t = AddTrack();
  TEnginePatternOrder* left = AddOrder(t, 10, 50);
  // Left edge dragged 40 ticks past tick 0: clamped at 0.
  tl.MouseDown(TMouseButton::Left, {}, kX0 + 11, RowY(0));
  tl.MouseMove({}, kX0 + 0, RowY(0));
  // The whole travel is -51 ticks, which would put the edge at -41. It stops at 0 while the end
  // stays at 60, so the order grows to 60 ticks.
  tl.MouseMove({}, kX0 - 40, RowY(0));
  tl.MouseUp(TMouseButton::Left, {}, kX0 - 40, RowY(0));
  EXPECT_EQ(left->Time, 0);
  EXPECT_EQ(left->Duration, 60);
  // Right edge flipped far past the start: the flip stops at tick 0.
  TEngineTrack* u = AddTrack();
  TEnginePatternOrder* right = AddOrder(u, 100, 20);
  tl.MouseDown(TMouseButton::Left, {}, kX0 + 119, RowY(1));
  ASSERT_TRUE(tl.ResizeRightEdge);
  // Set by hand to a distance the mouse did not travel. The release applies this stored delta, not
  // its own x: from x = kX0 the travel would be -119, leaving the edge at tick 1. With -500 the
  // edge stops at 0 and the old start, 100, becomes the end.
  tl.ResizeDelta = -500;
  tl.MouseUp(TMouseButton::Left, {}, kX0, RowY(1));
  EXPECT_EQ(right->Time, 0);
  EXPECT_EQ(right->Duration, 100);
}

TEST_F(EditorCoreTimeline, RightButtonRepeatFillsTheDraggedSpan) {
  TEngineTrack* t = AddTrack();
  AddOrder(t, 0, 96, "verse");
  tl.MouseDown(TMouseButton::Right, {}, kX0 + 96, RowY(0));
  ASSERT_EQ(tl.DragState, 4);
  ASSERT_TRUE(tl.ResizeRepeat);
  // A travel of 250 ticks takes the end from 96 to 346. Two whole copies of 96 fit, and the third
  // is cut to 346 - 288 = 58.
  tl.MouseMove({}, kX0 + 346, RowY(0));
  tl.MouseUp(TMouseButton::Right, {}, kX0 + 346, RowY(0));
  EXPECT_EQ(Spans(t), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 96}, {96, 192}, {192, 288}, {288, 346}}));
  // Without Ctrl the copies share the pattern of the order they repeat.
  EXPECT_EQ(Project.Patterns->Count(), 1);
  tl.Undo();
  EXPECT_EQ(t->Orders.Count(), 1);

  // With Ctrl every copy gets its own pattern.
  Project.PatternNameCounter = 4;
  tl.MouseDown(TMouseButton::Right, {TShiftState{false, false, true}}, kX0 + 96, RowY(0));
  tl.MouseMove({}, kX0 + 346, RowY(0));
  tl.MouseUp(TMouseButton::Right, {}, kX0 + 346, RowY(0));
  ASSERT_EQ(t->Orders.Count(), 4);
  // The counter stood at 4 and goes up by one per copy, so the three copies are numbered 4, 5 and
  // 6 and the original keeps its name.
  EXPECT_EQ(t->Orders.GetOrder(1)->Pattern->Name, "verse (copy 4)");
  EXPECT_EQ(t->Orders.GetOrder(3)->Pattern->Name, "verse (copy 6)");
  EXPECT_EQ(Project.Patterns->Count(), 4);
  // Undo has to take away the new patterns along with the orders, or unused ones would pile up in
  // the project.
  tl.Undo();
  EXPECT_EQ(Project.Patterns->Count(), 1);
}

TEST_F(EditorCoreTimeline, RepeatOfAnEmptyOrderOrPastTheEndStops) {
  TEngineTrack* t = AddTrack();
  AddOrder(t, 50, 0);
  tl.MouseDown(TMouseButton::Right, {}, kX0 + 50, RowY(0));
  ASSERT_EQ(tl.DragState, 4);
  // An order of length 0 gives the repeat no step to advance by, so the loop has to stop by itself
  // instead of filling the span for ever.
  tl.MouseMove({}, kX0 + 300, RowY(0));
  tl.MouseUp(TMouseButton::Right, {}, kX0 + 300, RowY(0));
  EXPECT_EQ(t->Orders.Count(), 1);

  // A huge repeat ends at the timeline's end (MaxTime rows).
  TEngineTrack* u = AddTrack();
  const std::int32_t end = 65536 * 2;
  AddOrder(u, end - 30, 10);
  // Puts tick end - 100 at the left edge of the track area, so the order's end at end - 20 is
  // found at kX0 + 80.
  tl.SetScroll(end - 100);
  tl.MouseDown(TMouseButton::Right, {}, kX0 + 80, RowY(1));
  ASSERT_EQ(tl.DragState, 4);
  // The largest delta there is: added to the order's end in 32 bits it would overflow. Only the 20
  // ticks left before the timeline's end are filled, with two copies of 10.
  tl.ResizeDelta = std::numeric_limits<std::int32_t>::max();
  tl.MouseUp(TMouseButton::Right, {}, kX0 + 80, RowY(1));
  EXPECT_EQ(Spans(u), (std::vector<std::pair<std::int32_t, std::int32_t>>{
                          {end - 30, end - 20}, {end - 20, end - 10}, {end - 10, end}}));
}

TEST_F(EditorCoreTimeline, GroupRepeatCopiesTheSelectionAfterItsEnd) {
  TEngineTrack* a = AddTrack();
  TEngineTrack* b = AddTrack();
  tl.Selection.Add(AddOrder(a, 0, 40));
  tl.Selection.Add(AddOrder(b, 20, 40));  // selection spans [0, 60)
  // Tick 60 is the end of b's order and of the whole selection, so the drag repeats the group and
  // not just the order under the mouse.
  tl.MouseDown(TMouseButton::Right, {}, kX0 + 60, RowY(1));
  ASSERT_TRUE(tl.ResizeGroup);
  tl.MouseMove({}, kX0 + 150, RowY(1));
  tl.MouseUp(TMouseButton::Right, {}, kX0 + 150, RowY(1));
  // d = 90: one whole repetition of 60 and a last one cut at 30.
  EXPECT_EQ(Spans(a), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 40}, {60, 100}, {120, 150}}));
  // Copies keep their place within the group: b starts 20 ticks in, so it lands at 60 + 20 = 80
  // and 120 + 20 = 140, where the limit of 150 cuts it to 10 ticks.
  EXPECT_EQ(Spans(b), (std::vector<std::pair<std::int32_t, std::int32_t>>{{20, 60}, {80, 120}, {140, 150}}));
}

TEST_F(EditorCoreTimeline, MovesThatLeaveTheTimelineAreRefusedWhole) {
  TEngineTrack* a = AddTrack();
  TEngineTrack* b = AddTrack();
  TEnginePatternOrder* early = AddOrder(a, 10, 20);
  TEnginePatternOrder* late = AddOrder(b, 100, 20);
  tl.Selection.Add(early);
  tl.Selection.Add(late);
  tl.MouseDown(TMouseButton::Left, {}, kX0 + 110, RowY(1));
  ASSERT_EQ(tl.DragState, 1);
  tl.MouseMove({}, kX0 + 90, RowY(1));  // -20 ticks would put early at -10
  EXPECT_EQ(early->Time, 10);
  EXPECT_EQ(late->Time, 100);
  tl.MouseMove({}, kX0 + 95, RowY(1));  // +5 from the refused position
  EXPECT_EQ(early->Time, 15);
  tl.MouseMove({}, kX0 + 100, RowY(0));  // one track up: early would leave the list
  // The 5 ticks to the right would have been allowed, but a refused track change drops the time
  // change of the same mouse move with it.
  EXPECT_EQ(early->Time, 15);
  EXPECT_EQ(early->Track, a);
  EXPECT_EQ(late->Track, b);
  tl.MouseUp(TMouseButton::Left, {}, kX0 + 100, RowY(0));
  // One undo takes back the whole drag, however many mouse moves it had.
  tl.Undo();
  EXPECT_EQ(early->Time, 10);

  // A plain move carries orders to another track and back with undo.
  tl.Selection.ClearNoFree();
  tl.Selection.Add(late);
  tl.MouseDown(TMouseButton::Left, {}, kX0 + 108, RowY(1));
  // 20 pixels right and one row up in a single move: late goes from 100 to 120 and from track b to
  // track a.
  tl.MouseMove({}, kX0 + 128, RowY(0));
  tl.MouseUp(TMouseButton::Left, {}, kX0 + 128, RowY(0));
  EXPECT_EQ(late->Track, a);
  EXPECT_EQ(late->Time, 120);
  tl.Undo();
  EXPECT_EQ(late->Track, b);
  EXPECT_EQ(Spans(b), (std::vector<std::pair<std::int32_t, std::int32_t>>{{100, 120}}));
  EXPECT_EQ(Spans(a), (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, 30}}));
}

TEST_F(EditorCoreTimeline, CtrlDrawCreatesAnOrderAndPattern) {
  TEngineTrack* t = AddTrack();
  const TShiftState ctrl{false, false, true};
  Project.PatternNameCounter = 17;
  tl.MouseDown(TMouseButton::Left, ctrl, kX0 + 80, RowY(0));
  ASSERT_EQ(tl.DragState, 2);
  // Drawn from right to left, 80 to 30; the ends are put in order, so the result starts at 30 and
  // lasts 50.
  tl.MouseMove(ctrl, kX0 + 30, RowY(0));
  tl.MouseUp(TMouseButton::Left, ctrl, kX0 + 30, RowY(0));
  ASSERT_EQ(t->Orders.Count(), 1);
  EXPECT_EQ(Spans(t)[0], std::make_pair(30, 80));
  EXPECT_EQ(t->Orders.GetOrder(0)->Pattern->Name, "17");
  EXPECT_EQ(t->Orders.GetOrder(0)->Pattern->Duration, 50);
  // A press without a drag creates nothing; ends snapping together give 0.
  tl.Selection.ClearNoFree();
  tl.MouseDown(TMouseButton::Left, ctrl, kX0 + 200, RowY(0));
  tl.MouseUp(TMouseButton::Left, ctrl, kX0 + 200, RowY(0));
  EXPECT_EQ(t->Orders.Count(), 1);
  tl.AlignMode = -1;
  // With AlignMode -1 the step comes from this field. Ticks 200 and 210 both snap to 3 x 64 = 192,
  // so an order of length 0 is created.
  tl.AlignStepField = 64;
  tl.MouseDown(TMouseButton::Left, ctrl, kX0 + 200, RowY(0));
  tl.MouseMove(ctrl, kX0 + 210, RowY(0));
  tl.MouseUp(TMouseButton::Left, ctrl, kX0 + 210, RowY(0));
  ASSERT_EQ(t->Orders.Count(), 2);
  EXPECT_EQ(t->Orders.GetOrder(1)->Duration, 0);
  // Two undos remove both drawn orders and their patterns, so the press without a drag can't have
  // left an undo record of its own.
  tl.Undo();
  tl.Undo();
  EXPECT_EQ(t->Orders.Count(), 0);
  EXPECT_EQ(Project.Patterns->Count(), 0);
}

TEST_F(EditorCoreTimeline, RubberBandEndsOnTheLastTrackPassed) {
  std::vector<TEngineTrack*> tracks;
  for (int i = 0; i < 5; ++i) tracks.push_back(AddTrack());
  for (int i = 0; i < 5; ++i) AddOrder(tracks[i], 50, 20);
  // Makes the view tall enough for y = 900 to be inside it, though the five rows end at 22 + 5 x
  // 48 = 262.
  host.height = 1000;
  tl.MouseDown(TMouseButton::Left, {}, kX0 + 10, RowY(3));
  ASSERT_EQ(tl.DragState, 3);
  tl.MouseMove({}, kX0 + 60, RowY(4));
  tl.MouseMove({}, kX0 + 60, 900);  // below the last row
  EXPECT_EQ(tl.BandLastTrack, 4);
  tl.MouseUp(TMouseButton::Left, {}, kX0 + 60, 900);
  // The band covers ticks 10 to 60 and the orders 50 to 70, so a partial overlap is enough to be
  // selected.
  ASSERT_EQ(tl.Selection.Count(), 2);
  EXPECT_EQ(tl.Selection.GetOrder(0)->Track, tracks[3]);
  EXPECT_EQ(tl.Selection.GetOrder(1)->Track, tracks[4]);
}

TEST_F(EditorCoreTimeline, CtrlDragDuplicatesTheSelection) {
  TEngineTrack* t = AddTrack();
  TEnginePatternOrder* o = AddOrder(t, 10, 20, "a");
  tl.Selection.Add(o);
  Project.PatternNameCounter = 3;
  // The fields of TShiftState are Shift, Alt, Ctrl and middle button, so this press holds Ctrl and
  // Shift. It makes the copies, and the moves after it need no keys.
  tl.MouseDown(TMouseButton::Left, {TShiftState{true, false, true}}, kX0 + 15, RowY(0));
  ASSERT_EQ(tl.DragState, 1);
  // 40 ticks to the right: the copy goes from 10 to 50 and the original stays.
  tl.MouseMove({}, kX0 + 55, RowY(0));
  tl.MouseUp(TMouseButton::Left, {}, kX0 + 55, RowY(0));
  EXPECT_EQ(Spans(t), (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, 30}, {50, 70}}));
  EXPECT_EQ(t->Orders.GetOrder(1)->Pattern->Name, "a (copy 3)");
  tl.Undo();  // the copies, moved or not
  EXPECT_EQ(Spans(t), (std::vector<std::pair<std::int32_t, std::int32_t>>{{10, 30}}));
  EXPECT_EQ(Project.Patterns->Count(), 1);
}

TEST_F(EditorCoreTimeline, HeaderCellsAndToggle) {
  TEngineTrack* t = AddTrack("lead");
  // Toggle box on the name line: small view, saved with the project.
  tl.MouseDown(TMouseButton::Left, {}, 120, kRowY0 + 5);
  EXPECT_TRUE(t->SmallView);
  EXPECT_TRUE(Project.Modified);
  EXPECT_EQ(tl.TrackHeightOf(t), 18);
  // The full view has to come back before the next steps: a small row is 18 pixels high, and the
  // cells pressed below lie 20 and 40 pixels down.
  tl.MouseDown(TMouseButton::Left, {}, 120, kRowY0 + 5);
  EXPECT_FALSE(t->SmallView);
  // Clear-mode cell cycles 0, 1, 2, 0.
  for (int expected : {1, 2, 0}) {
    tl.MouseDown(TMouseButton::Left, {}, 100, kRowY0 + 20);
    EXPECT_EQ(t->ClearMode, expected);
  }
  // Edit cell: the target dialog; item 0 is "Compute".
  host.answerTarget = 0;
  tl.MouseDown(TMouseButton::Left, {}, 10, kRowY0 + 20);
  EXPECT_EQ(t->Target, kTrackTargetCompute);
  // The dialog is now cancelled, so its answer of 2 must not reach the track.
  host.acceptTarget = false;
  host.answerTarget = 2;
  tl.MouseDown(TMouseButton::Left, {}, 10, kRowY0 + 20);
  EXPECT_EQ(t->Target, kTrackTargetCompute);
  // Right button in the header: the track popup.
  tl.MouseDown(TMouseButton::Right, {}, 10, kRowY0 + 40);  // target cell: left button only
  EXPECT_EQ(host.trackPopups, 0);
  tl.MouseDown(TMouseButton::Right, {}, 10, kRowY0 + 5);
  EXPECT_EQ(host.trackPopups, 1);
}

TEST_F(EditorCoreTimeline, WheelAndKeys) {
  const TShiftState middle{false, false, false, true};
  // Already at the smallest scale, so zooming out has no effect.
  tl.MouseWheel(middle, -120);
  EXPECT_EQ(tl.Scale, 1);
  tl.MouseWheel(middle, 120);
  EXPECT_EQ(tl.Scale, 2);
  tl.MouseWheel({}, -120);
  EXPECT_EQ(tl.CurrentTrack, -1);  // no tracks
  AddTrack();
  AddTrack();
  tl.CurrentTrack = 0;
  tl.MouseWheel({}, -120);
  EXPECT_EQ(tl.CurrentTrack, 1);
  // Already on the last track: the selection stops there and does not wrap around.
  tl.MouseWheel({}, -120);
  EXPECT_EQ(tl.CurrentTrack, 1);

  const TShiftState ctrl{false, false, true}, ctrlShift{true, false, true}, alt{false, true, false};
  tl.KeyDown(tkInsert, ctrl);
  EXPECT_EQ(Project.Tracks->Count(), 3);
  // Modifiers have to match exactly. Were this taken for Ctrl+Z, the track just inserted would be
  // gone and the count below would be 2.
  tl.KeyDown(tkZ, ctrlShift);  // not in the table
  tl.KeyDown(tkDelete, alt);
  EXPECT_EQ(Project.Tracks->Count(), 3);
  tl.KeyDown(tkZ, ctrl);
  EXPECT_EQ(Project.Tracks->Count(), 2);
  tl.CurrentTrack = 0;
  tl.KeyDown(tkInsert, {});
  ASSERT_EQ(tl.Selection.Count(), 1);
  host.answerName = "intro";
  tl.KeyDown(tkSpace, ctrlShift);  // Space renames whatever is held
  EXPECT_EQ(tl.Selection.GetOrder(0)->Pattern->Name, "intro");
  // Track 1 is checked although track 0 is the current one: the command reaches past the current
  // track.
  tl.KeyDown(tkNumSubtract, ctrl);
  EXPECT_TRUE(Project.Tracks->GetTrack(1)->SmallView);
  tl.KeyDown(tkNumAdd, ctrl);
  EXPECT_FALSE(Project.Tracks->GetTrack(1)->SmallView);
}

TEST_F(EditorCoreTimeline, AutoScrollPagesAndCarriesTheDrag) {
  TTrackTimeLine view(&host);  // ABlock 4, 10 div 2 = 5 rows per tick
  view.TimeAreaHeld = true;
  view.AutoScrollX = 2000;
  view.AutoScrollTimerTick();
  // 5 rows of 4 pixels are 20 pixels per timer tick. The held cursor follows to one row before the
  // right edge: (20 + 1000 - 4) / 4 = 254.
  EXPECT_EQ(view.Scroll, 20);
  EXPECT_EQ(view.Time, (20 + 1000 - 4) / 4.0);
  view.AutoScrollX = -5;
  view.AutoScrollTimerTick();
  EXPECT_EQ(view.Scroll, 0);
  view.SetTime(0);
  view.AutoScrollTimerTick();  // at time 0 nothing moves
  EXPECT_EQ(view.Scroll, 0);
  // The band of a rubber-band drag follows the scrolled distance.
  view.DragState = 3;
  view.BandEnd = 10;
  view.AutoScrollX = 2000;
  view.AutoScrollTimerTick();
  // The 20 scrolled pixels are 10 ticks at this scale, so the band's end goes from 10 to 20.
  EXPECT_EQ(view.BandEnd, 10 + view.PixelsToTicks(20));
}

TEST_F(EditorCoreTimeline, DoubleClickOnANameOpensTheEditorAndCommitsWithUndo) {
  TEngineTrack* t = AddTrack("old");
  struct NameHost : RecordingHost {
    int opened = 0, closed = 0;
    void OpenNameEdit(std::int32_t, std::int32_t, std::int32_t, std::int32_t, const std::string&) override { ++opened; }
    void CloseNameEdit() override { ++closed; }
  } nh;
  TTrackTimeLine view(&nh);
  view.MouseDown(TMouseButton::Left, {}, 20, kRowY0 + 5);
  // DoubleClick takes no position, so it depends on the press just before it to know which name
  // was hit.
  view.DoubleClick();
  EXPECT_EQ(view.NameEditState, 0);
  // Drops all drawing: PaintGL is called here for what it does to the name editor, not for its
  // picture.
  struct Null : ITimelinePainter {
    void FillRect(float, float, float, float, const TTimelineColor&) override {}
    void DrawLine(float, float, float, float, float, const TTimelineColor&) override {}
    void DrawRect(float, float, float, float, float, const TTimelineColor&) override {}
    void DrawText(std::string_view, float, float, float, const TTimelineColor&, float, float, float, float) override {}
    void SetXor(bool) override {}
  } painter;
  view.PaintGL(painter);
  EXPECT_EQ(nh.opened, 1);
  EXPECT_EQ(view.EditedTrack, 0);
  // A second double click on the name takes the typed text over at once
  // (no undo record), and the project knows it changed.
  view.NameEditChanged("typed");
  // Cleared so that the check below sees only what the second double click sets.
  Project.Modified = Project.Changed = false;
  view.DoubleClick();
  EXPECT_EQ(t->Name, "typed");
  EXPECT_TRUE(Project.Modified && Project.Changed);
  EXPECT_TRUE(view.UndoList.empty());
  t->Name = "old";
  view.NameEditChanged("new");
  view.CommitTrackName();
  EXPECT_EQ(t->Name, "new");
  // One close in total, so the double click that took over the text did not call CloseNameEdit;
  // CommitTrackName did.
  EXPECT_EQ(nh.closed, 1);
  view.Undo();
  EXPECT_EQ(t->Name, "old");
  EXPECT_TRUE(Project.Modified);
}

}  // namespace
}  // namespace gd::test
