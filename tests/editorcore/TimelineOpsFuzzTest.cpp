// Random operation sequences on a small project, decoded from bytes as a
// fuzzer would feed them: after every op the model stays consistent, and
// undoing everything gives back the starting sequencer.
#include "tests/editorcore/TimelineFixture.h"

#include <random>
#include <unordered_set>

namespace gd::test {
namespace {

// Turns a byte string into timeline operations and checks the model after each one. RunOps builds
// a fixed project, then reads an operation, a position and modifiers from the host, which also
// takes its dialog answers from the same bytes. CheckModel looks at the invariants after every
// step; at the end all records are undone and the snapshot must equal the first one. The test at
// the bottom feeds this with random bytes.
struct FuzzHost : RecordingHost {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0, pos = 0;
  // Past the end it yields 0, so an operation cut short still gets its values, and dialogs that
  // find no bytes left are declined, as their answer is the lowest bit.
  std::uint8_t Next() { return pos < size ? data[pos++] : 0; }
  bool AskCutRange(std::int64_t& f, std::int64_t& u) override {
    // Signed bytes make bad ranges common: the start lies between -896 and 889, and the end may
    // come before it.
    f = static_cast<std::int8_t>(Next()) * 7;
    u = f + static_cast<std::int8_t>(Next()) * 11;
    return Next() & 1;
  }
  bool AskPatternName(std::string& n) override {
    n = "n" + std::to_string(Next());
    return Next() & 1;
  }
  bool AskScene(std::int32_t& s) override {
    s = Next();
    return Next() & 1;
  }
  bool AskTrackTarget(std::int32_t& item) override {
    // The remainder keeps the sign, so the item ranges from -4 to 4 and includes invalid negative
    // choices.
    item = static_cast<std::int8_t>(Next()) % 5;
    return Next() & 1;
  }
};

// The sequencer's invariants: orders sorted, back references right, no
// start below 0, the selection and focus only on live orders.
void CheckModel(const TTrackTimeLine& tl, const char* where) {
  // Holds the addresses of all orders that tracks list. Selection, focus and drag pointers are
  // just looked up in it and never followed, so a stale one is reported without being read.
  std::unordered_set<const void*> live;
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    const TEngineTrack* track = Project.Tracks->GetTrack(t);
    ASSERT_NE(track, nullptr) << where;
    for (std::int32_t i = 0; i < track->Orders.Count(); ++i) {
      const auto* o = track->Orders.GetOrder(i);
      ASSERT_NE(o, nullptr) << where;
      EXPECT_EQ(o->Track, track) << where;
      EXPECT_GE(o->Time, 0) << where;
      if (i > 0) {
        EXPECT_LE(track->Orders.GetOrder(i - 1)->Time, o->Time) << where;
      }
      live.insert(o);
    }
  }
  for (std::int32_t i = 0; i < tl.Selection.Count(); ++i) EXPECT_TRUE(live.count(tl.Selection.GetItem(i))) << where;
  if (tl.FocusedOrder != nullptr) {
    EXPECT_TRUE(live.count(tl.FocusedOrder)) << where;
  }
  if (tl.ResizeOrder != nullptr) {
    EXPECT_TRUE(live.count(tl.ResizeOrder)) << where;
  }
}

// Returns the number of undo records the ops left.
std::size_t RunOps(const std::uint8_t* data, std::size_t size) {
  ResetProjectForTimeline(2);
  TEngineTrack* a = AddTrack("a");
  TEngineTrack* b = AddTrack("b");
  AddTrack("c");
  AddOrder(a, 0, 40, "x");
  AddOrder(a, 60, 20, "y");
  // An order of zero length, so that the operations also meet an empty span.
  AddOrder(b, 10, 0, "z");
  const std::string before = Snapshot();
  FuzzHost host;
  host.data = data;
  host.size = size;
  // A row byte goes up to 255, so some positions fall below the view.
  host.height = 250;
  TTrackTimeLine tl(&host);
  tl.SetScale(1);
  tl.Ready = true;
  std::int32_t ops = 0;
  // Each round takes at least four bytes, so the loop ends with the data; the cap of 100 bounds
  // the work for long input.
  while (host.pos < host.size && ops < 100) {
    ++ops;
    const std::uint8_t kind = host.Next() % 12;
    // Gives 100 to 355: the first 28 values hit the track header, the others the ticks from 0 to
    // 227 as long as the view is not scrolled or zoomed.
    const std::int32_t x = 100 + host.Next();
    const std::int32_t y = host.Next();
    const std::uint8_t m = host.Next();
    const TShiftState shift{bool(m & 1), bool(m & 2), bool(m & 4), bool(m & 8)};
    const TMouseButton button = (m & 16) ? TMouseButton::Right : (m & 32) ? TMouseButton::Middle : TMouseButton::Left;
    switch (kind) {
      case 0: tl.MouseDown(button, shift, x, y); break;
      case 1: tl.MouseMove(shift, x, y); break;
      case 2: tl.MouseUp(button, shift, x, y); break;
      case 3: tl.KeyDown(std::array{13, 32, 45, 46, 65, 67, 86, 88, 90, 107, 109}[x % 11], shift); break;
      case 4: tl.MouseWheel(shift, (y & 1) ? 120 : -120); break;
      case 5: tl.DoubleClick(); break;
      case 6: tl.AutoScrollTimerTick(); break;
      case 7: tl.VerticalScrollTimerTick(); break;
      case 8: tl.EditTimerTick(); break;
      case 9: {
        static const char* const kNames[] = {"AlignAll", "CutRange", "InsertRange", "MoveTrackUp", "MoveTrackDown",
                                             "AddNewTrack", "DeleteTrack", "DeleteSelectedPatterns",
                                             "PasteClipboard", "CommitTrackName", "ShowTrackProperties"};
        // Names are picked by index, so the divisor must match the length of the list, as with the
        // keys above.
        tl.RunCommand(kNames[x % 11]);
        break;
      }
      // The mode runs from -7 to 7, including negative ones, while the step stays between 1 and
      // 50.
      case 10: tl.AlignMode = static_cast<std::int8_t>(y) % 8; tl.AlignStepField = 1 + x % 50; break;
      // The index can be 7 although the project starts with three patterns, so choices past the
      // end of the list occur.
      default: tl.CreateOrderFromMenu(Project.Patterns->GetPattern(y % 8)); break;
    }
    CheckModel(tl, "after an op");
    // A failed ASSERT leaves CheckModel alone, not this function, so the walk is stopped here
    // before it goes on with a broken model.
    if (::testing::Test::HasFailure()) return 0;
  }
  // End any drag, then take every undoable change back. Small-view toggles,
  // clear modes, targets and names taken over by a double click are not
  // undoable: compare what undo restores.
  tl.MouseUp(TMouseButton::Left, {}, 0, 0);
  // Counted after the button release, which may itself finish a drag and record it, and before the
  // undo loop empties the list.
  const std::size_t records = tl.UndoList.size();
  while (!tl.UndoList.empty()) tl.Undo();
  CheckModel(tl, "after undoing");
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    TEngineTrack* track = Project.Tracks->GetTrack(t);
    track->SmallView = false;
    track->ClearMode = 0;
    track->Target = 0;
    // Names go by position, a, b, c as at the start. If undo left the tracks in the wrong order,
    // their orders would no longer match the names and the comparison would fail.
    track->Name = std::string(1, static_cast<char>('a' + t));
  }
  EXPECT_EQ(Snapshot(), before);
  return records;
}

TEST(EditorCoreFuzz, RandomOperationSequences) {
  // A fixed seed gives the same sequences in each run, so a reported round number can be replayed.
  std::mt19937 rng(20261214);
  std::size_t edited = 0;
  for (int round = 0; round < 1000 && !::testing::Test::HasFailure(); ++round) {
    std::vector<std::uint8_t> bytes(rng() % 600);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
    // Adds 1 for a sequence that left at least one undo record, whatever their number.
    edited += RunOps(bytes.data(), bytes.size()) > 0;
    if (::testing::Test::HasFailure()) ADD_FAILURE() << "round " << round;
  }
  // Guards the test itself: if the bytes mostly decoded to operations without effect, the checks
  // above would pass while proving little.
  EXPECT_GT(edited, 500u);  // most sequences did edit something
}

}  // namespace
}  // namespace gd::test
