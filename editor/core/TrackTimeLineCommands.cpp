// The timeline's commands: the actions behind its menus, keys and buttons.
#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "editor/core/ControlTrackTimeLine.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

namespace {
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
// Negative values fail as well as those above the maximum. Callers compute in 64 bits and test
// here before they narrow a time or duration to 32 bits.
bool InInt32Range(std::int64_t v) { return v >= 0 && v <= kInt32Max; }

// Visits the orders track by track in list order and skips null entries. It walks by index and
// takes no lock, so the callback must not add or remove tracks or orders, and a caller that needs
// ProjectLock has to hold it.
template <class F>
void ForEachOrder(F&& f) {
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    TEngineTrack* track = Project.Tracks->GetTrack(t);
    if (track == nullptr) continue;
    for (std::int32_t i = 0; i < track->Orders.Count(); ++i) {
      if (auto* o = track->Orders.GetOrder(i)) f(t, track, o);
    }
  }
}

// Restores the time order of each track after a range command has changed start times.
void SortAllTracks() {
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    if (TEngineTrack* track = Project.Tracks->GetTrack(t)) track->Orders.SortByTime();
  }
}
}  // namespace

void TTrackTimeLine::UpdateButtons() {
  TTimelineButtons b;
  b.Undo = !UndoList.empty();
  b.Cut = b.Copy = Selection.Count() > 0;
  b.Paste = ClipboardOrders.Count() > 0;
  b.MarkAll = TrackCount() > 0;
  // Copy is set together with Cut, so comparing Cut covers both. The host is told only about a
  // real change, and Buttons already holds the new values by then.
  const bool changed = b.Undo != Buttons.Undo || b.Cut != Buttons.Cut || b.Paste != Buttons.Paste ||
                       b.MarkAll != Buttons.MarkAll;
  Buttons = b;
  if (changed) host_->ButtonsChanged();
}

void TTrackTimeLine::AlignAll() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersMoved);
    // A separate first pass records the orders before the second one changes any of them, so the
    // undo item holds the state before the alignment.
    ForEachOrder([&](std::int32_t, TEngineTrack*, TEnginePatternOrder* o) { undo->AddOrderState(o); });
    markModified(false);
    // The lower bound of 1 keeps the fallback length below from being zero.
    const std::int64_t step = std::max<std::int64_t>(1, AlignStep());
    ForEachOrder([&](std::int32_t, TEngineTrack*, TEnginePatternOrder* o) {
      // 64-bit throughout: a grid step of millions of rows times the tick
      // rate overflows 32 bits. Results outside 0 .. INT32_MAX are refused.
      const std::int64_t s = AlignValue(o->Time, 0);
      if (!InInt32Range(s)) return;
      std::int64_t n = AlignValue(o->Duration, s);
      // A duration that aligns to zero becomes one grid step, so a short order does not vanish.
      if (n == 0) n = step;
      // Nothing has been written yet, so an order refused here keeps both its old time and its old
      // duration.
      if (!InInt32Range(n) || !InInt32Range(s + n)) return;
      o->Time = static_cast<std::int32_t>(s);
      o->Duration = static_cast<std::int32_t>(n);
      if (o->Pattern != nullptr) {
        // The pattern's own length is aligned apart from the order's, with the same start. A
        // pattern used by several orders comes through here once for each of them.
        std::int64_t pn = AlignValue(o->Pattern->Duration, s);
        if (pn == 0) pn = step;
        if (InInt32Range(pn)) o->Pattern->Duration = static_cast<std::int32_t>(pn);
      }
    });
  }
  invalidate();
  UpdateButtons();
}

// Works in two passes: the first collects the usable orders and finds the lowest track and
// earliest time, the second stores clones relative to that corner. Orders on track 2 at 480 and
// track 4 at 960 become offsets 0 and 2 with times 0 and 480.
void TTrackTimeLine::CopySelection() {
  if (Selection.Count() == 0) return;
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    std::int32_t minTrack = std::numeric_limits<std::int32_t>::max();
    std::int32_t minStart = std::numeric_limits<std::int32_t>::max();
    std::vector<std::pair<TEnginePatternOrder*, std::int32_t>> items;
    for (std::int32_t i = 0; i < Selection.Count(); ++i) {
      auto* o = Selection.GetOrder(i);
      if (o == nullptr || o->Pattern == nullptr) continue;
      const std::int32_t ti = trackIndexOf(o->Track);
      if (ti < 0) continue;
      items.emplace_back(o, ti);
      minTrack = std::min(minTrack, ti);
      minStart = std::min(minStart, o->Time);
    }
    // The old contents go only after the scan. If no selected order has both a pattern and a track
    // in the list, the clipboard ends up empty.
    ClipboardOrders.ClearWithFree();
    ClipboardPatterns.ClearWithFree();
    ClipboardTrackOffsets.clear();
    for (auto [o, ti] : items) {
      // Each order gets its own clone, even when two share a pattern, so later edits in the
      // project do not reach the clipboard.
      auto* p = new TEnginePattern();
      p->Assign(*o->Pattern);
      ClipboardPatterns.Add(p);
      auto* c = new TEnginePatternOrder(nullptr);
      c->Time = o->Time - minStart;
      c->Duration = o->Duration;
      c->Pattern = p;
      ClipboardOrders.Add(c);
      // The offset list runs parallel to ClipboardOrders: entry i belongs to order i, and
      // PasteClipboard reads it by that index.
      ClipboardTrackOffsets.push_back(ti - minTrack);
    }
  }
  UpdateButtons();
}

void TTrackTimeLine::CutSelection() {
  if (Selection.Count() == 0) return;
  // The copy has to come first, because the deletion takes the orders out of the selection that
  // CopySelection reads.
  CopySelection();
  DeleteSelectedPatternOrders();
  UpdateButtons();
}

void TTrackTimeLine::PasteClipboard() {
  if (Track(CurrentTrack) == nullptr || ClipboardOrders.Count() == 0) return;
  clearSelection();
  TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersPatternsCreated);
  markModified(false);
  const std::int64_t base = InsertionPoint();
  std::vector<TEngineTrack*> targets;
  for (std::int32_t i = 0; i < ClipboardOrders.Count(); ++i) {
    const auto* c = ClipboardOrders.GetOrder(i);
    // Offsets count from the current track. An order whose target track does not exist is skipped,
    // and the rest are still pasted.
    TEngineTrack* track = Track(CurrentTrack + ClipboardTrackOffsets[static_cast<std::size_t>(i)]);
    if (c == nullptr || track == nullptr) continue;
    const std::int64_t start = base + c->Time;
    // A negative duration counts as zero in this test, so only the start then decides.
    if (!InInt32Range(start) || !InInt32Range(start + std::max(0, c->Duration))) continue;
    auto* o = new TEnginePatternOrder(track);
    o->Time = static_cast<std::int32_t>(start);
    o->Duration = c->Duration;
    // For now the order points at the clipboard's pattern. The loop over ClipboardPatterns below
    // uses that pointer to find the order and gives it a fresh copy.
    o->Pattern = c->Pattern;
    undo->Orders.Add(o);
    track->Orders.Add(o);
    Selection.Add(o);
    targets.push_back(track);
  }
  FocusedOrder = Selection.GetOrder(0);
  for (std::int32_t i = 0; i < ClipboardPatterns.Count(); ++i) {
    TEnginePattern* source = ClipboardPatterns.GetPattern(i);
    if (source == nullptr) continue;
    auto* p = new TEnginePattern();
    p->Assign(*source);
    p->Name = copyPatternName(source->Name);
    undo->Patterns.Add(p);
    Project.Patterns->Add(p);
    // The undo item's orders are exactly those pasted above, so the search need not touch the rest
    // of the project.
    for (std::int32_t j = 0; j < undo->Orders.Count(); ++j) {
      auto* o = undo->Orders.GetOrder(j);
      if (o->Pattern == source) o->Pattern = p;
    }
  }
  // A track appears here once for each order pasted on it; sorting it again changes nothing.
  for (TEngineTrack* t : targets) t->Orders.SortByTime();
  invalidate();
  UpdateButtons();
}

void TTrackTimeLine::MarkAll() {
  // Cleared first so that an order already selected is not added a second time.
  clearSelection();
  ForEachOrder([&](std::int32_t, TEngineTrack*, TEnginePatternOrder* o) { Selection.Add(o); });
  invalidate();
  UpdateButtons();
}

// Changes only how tracks are shown, so unlike the editing commands it pushes no undo item and
// does not mark the project as modified. UncollapseAll does the same in reverse.
void TTrackTimeLine::CollapseAll() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    for (std::int32_t t = 0; t < TrackCount(); ++t) {
      if (TEngineTrack* track = Track(t)) track->SmallView = true;
    }
  }
  invalidate();
  UpdateButtons();
}

void TTrackTimeLine::UncollapseAll() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    for (std::int32_t t = 0; t < TrackCount(); ++t) {
      if (TEngineTrack* track = Track(t)) track->SmallView = false;
    }
  }
  invalidate();
  UpdateButtons();
}

void TTrackTimeLine::AddNewTrack() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    auto* track = new TEngineTrack();
    Project.Tracks->Add(track);
    PushUndo(ukTracksAdded)->Tracks.Add(track);
    markModified(false);
  }
  FocusedOrder = nullptr;
  clearSelection();
  // The selection moves to the last track, which is the one just added.
  CurrentTrack = TrackCount() - 1;
  invalidate();
  UpdateButtons();
  // The first lock ended with its block, so it is taken again for the rebuild, which must see the
  // finished track list.
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  RebuildIDMaps();
}

void TTrackTimeLine::DeleteTrack() {
  const std::int32_t i = CurrentTrack;
  if (TEngineTrack* track = Track(i)) {
    {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      TTrackTimeLineUndoItem* undo = PushUndo(ukTracksDeleted);
      // The pointer and its index are recorded before the track leaves the list, since the
      // position could not be found afterwards.
      undo->Tracks.Add(track);
      undo->TrackIndices.push_back(i);
      Project.Tracks->Delete(i);
      markModified(false);
    }
    // Deleting index 3 of 4 tracks selects index 2. Deleting the only track gives 0 and not -1, so
    // CurrentTrack can be 0 while there are no tracks.
    CurrentTrack = std::max(0, std::min(i, TrackCount() - 1));
    FocusedOrder = nullptr;
    clearSelection();
    // A resize under way on an order of this track is ended, or further mouse movement would go on
    // changing an order that has left the project.
    if (ResizeOrder != nullptr && ResizeOrder->Track == track) {
      ResizeOrder = nullptr;
      DragState = 0;
    }
    invalidate();
  }
  UpdateButtons();
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  RebuildIDMaps();
}

// Swaps the current track with the one above and lets CurrentTrack follow it, so repeated calls
// carry the same track upwards. The first track stays where it is. Both indices are recorded
// before CurrentTrack changes.
void TTrackTimeLine::MoveTrackUp() {
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  if (CurrentTrack > 0 && CurrentTrack < TrackCount()) {
    TTrackTimeLineUndoItem* undo = PushUndo(ukTracksExchanged);
    undo->ExchangeA = CurrentTrack;
    undo->ExchangeB = CurrentTrack - 1;
    Project.Tracks->Exchange(CurrentTrack, CurrentTrack - 1);
    --CurrentTrack;
    markModified(false);
    RebuildIDMaps();
    invalidate();
  }
}

void TTrackTimeLine::MoveTrackDown() {
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  // The last track has no neighbour below, so nothing is swapped or recorded for it.
  if (CurrentTrack >= 0 && CurrentTrack + 1 < TrackCount()) {
    TTrackTimeLineUndoItem* undo = PushUndo(ukTracksExchanged);
    undo->ExchangeA = CurrentTrack;
    undo->ExchangeB = CurrentTrack + 1;
    Project.Tracks->Exchange(CurrentTrack, CurrentTrack + 1);
    ++CurrentTrack;
    markModified(false);
    RebuildIDMaps();
    invalidate();
  }
}

void TTrackTimeLine::EditPatternScene() {
  // Any drag is ended before the question, so that it does not carry on once the host returns.
  DragState = 0;
  setCursor(TTimelineCursor::Default);
  TimeAreaHeld = false;
  auto* o = Selection.Count() == 1 ? Selection.GetOrder(0) : nullptr;
  if (o != nullptr && o->Pattern != nullptr) {
    TEnginePattern* p = o->Pattern;
    std::int32_t scene = p->SceneID;
    // The host is asked before ProjectLock is taken here, so this method does not hold the lock
    // while waiting for an answer. A declined question leaves no undo item.
    if (host_->AskScene(scene)) {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      TTrackTimeLineUndoItem* undo = PushUndo(ukPatternScenes);
      undo->Patterns.Add(p);
      undo->PatternScenes.push_back(p->SceneID);
      // The scene belongs to the pattern, so every order that uses the pattern changes with it.
      // Only the low 16 bits are kept: 65537 becomes 1.
      p->SceneID = static_cast<std::uint16_t>(scene & 0xFFFF);
      markModified(false);
      invalidate();
    }
  }
  UpdateButtons();
}

void TTrackTimeLine::EditPatternName() {
  DragState = 0;
  setCursor(TTimelineCursor::Default);
  TimeAreaHeld = false;
  auto* o = Selection.Count() == 1 ? Selection.GetOrder(0) : nullptr;
  if (o != nullptr && o->Pattern != nullptr) {
    TEnginePattern* p = o->Pattern;
    std::string name = p->Name;
    // Follows the same order as EditPatternScene: ask without taking the lock, then record the old
    // name, then store the new one.
    if (host_->AskPatternName(name)) {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      TTrackTimeLineUndoItem* undo = PushUndo(ukPatternNames);
      undo->Patterns.Add(p);
      undo->PatternNames.push_back(p->Name);
      p->Name = name;
      markModified(false);
      invalidate();
    }
  }
  UpdateButtons();
}

void TTrackTimeLine::CreateNewPattern() {
  if (TEngineTrack* track = Track(CurrentTrack)) {
    const std::int64_t start = InsertionPoint();
    // The length is the project's rows per pattern in ticks: 6 ticks per row and 64 rows give 384.
    // The product is formed in 64 bits, and a negative row count counts as zero.
    const std::int64_t n = static_cast<std::int64_t>(TicksPerRowValue()) * std::max(0, Project.RowsPerPattern);
    // When the start, length or end does not fit, nothing is created and no undo item is pushed.
    if (InInt32Range(start) && InInt32Range(n) && InInt32Range(start + n)) {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      // Recorded before the selection changes, so that the record's view
      // state never holds the order its undo frees.
      TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersPatternsCreated);
      auto* o = new TEnginePatternOrder(track);
      auto* p = new TEnginePattern();
      p->Name = newPatternName();
      o->Time = static_cast<std::int32_t>(start);
      o->Duration = p->Duration = static_cast<std::int32_t>(n);
      o->Pattern = p;
      Project.Patterns->Add(p);
      track->Orders.Add(o);
      track->Orders.SortByTime();
      clearSelection();
      Selection.Add(o);
      undo->Patterns.Add(p);
      undo->Orders.Add(o);
      markModified(false);
      invalidate();
    }
  }
  UpdateButtons();
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  RebuildIDMaps();
}

void TTrackTimeLine::CreateOrderFromMenu(TEnginePattern* pattern) {
  TEngineTrack* track = Track(CurrentTrack);
  // The pattern is looked up by pointer before it is read, so one that has left the project's list
  // since the menu was built is ignored.
  if (pattern != nullptr && track != nullptr && Project.Patterns->IndexOf(pattern) >= 0) {
    const std::int64_t start = InsertionPoint();
    if (InInt32Range(start + std::max(0, pattern->Duration))) {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersCreated);
      auto* o = new TEnginePatternOrder(track);
      o->Time = static_cast<std::int32_t>(start);
      o->Duration = pattern->Duration;
      // The new order shares the existing pattern and does not copy it, which is why the undo item
      // lists only the order.
      o->Pattern = pattern;
      track->Orders.Add(o);
      track->Orders.SortByTime();
      clearSelection();
      Selection.Add(o);
      undo->Orders.Add(o);
      markModified(false);
      invalidate();
    }
  }
  UpdateButtons();
}

void TTrackTimeLine::DeleteSelectedPatternOrders() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersDeleted);
    markModified(false);
    // The set gives a quick lookup per order, so the walk stays linear even with a large
    // selection. Only orders really found on a track enter removed.
    std::unordered_set<const TVexaClass*> chosen, removed;
    for (std::int32_t i = 0; i < Selection.Count(); ++i) chosen.insert(Selection.GetItem(i));
    for (std::int32_t t = 0; t < TrackCount() && !chosen.empty(); ++t) {
      TEngineTrack* track = Track(t);
      if (track == nullptr) continue;
      // Keep the others in order, collect the removed ones.
      std::vector<TEnginePatternOrder*> kept;
      bool any = false;
      for (std::int32_t i = 0; i < track->Orders.Count(); ++i) {
        auto* o = track->Orders.GetOrder(i);
        if (o != nullptr && chosen.count(o) != 0) {
          any = true;
          removed.insert(o);
          undo->Orders.Add(o);
        } else {
          kept.push_back(o);
        }
      }
      if (any) {
        // The list is emptied without freeing: the kept orders go back in the same sequence, and
        // the removed ones are now held by the undo item. Their patterns stay in the project.
        track->Orders.ClearNoFree();
        for (auto* o : kept) track->Orders.Add(o);
      }
    }
    dropFromSelection(removed);
  }
  invalidate();
  UpdateButtons();
}

void TTrackTimeLine::DeleteSelectedPatterns() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    TTrackTimeLineUndoItem* undo = PushUndo(ukPatternsDeleted);
    markModified(false);
    // The patterns of the selected orders that lie on their tracks, in track
    // and list order; each leaves the global list once, with every order
    // that uses it. One pass per track keeps this linear in the orders.
    std::unordered_set<const TVexaClass*> chosen;
    for (std::int32_t i = 0; i < Selection.Count(); ++i) chosen.insert(Selection.GetItem(i));
    std::unordered_set<const TEnginePattern*> doomed;
    std::unordered_set<const TVexaClass*> removed;
    std::vector<TEnginePattern*> patterns;
    for (std::int32_t t = 0; t < TrackCount(); ++t) {
      const TEngineTrack* track = Track(t);
      for (std::int32_t i = 0; track != nullptr && i < track->Orders.Count(); ++i) {
        const auto* o = track->Orders.GetOrder(i);
        // insert reports true only the first time, so a pattern shared by several selected orders
        // is listed once.
        if (o != nullptr && chosen.count(o) != 0 && o->Pattern != nullptr && doomed.insert(o->Pattern).second) {
          patterns.push_back(o->Pattern);
        }
      }
    }
    // This needs a second walk, because an order on the first track may use a pattern that was
    // found through a selected order on the last one.
    for (std::int32_t t = 0; t < TrackCount(); ++t) {
      TEngineTrack* track = Track(t);
      if (track == nullptr) continue;
      std::vector<TEnginePatternOrder*> kept;
      bool any = false;
      for (std::int32_t i = 0; i < track->Orders.Count(); ++i) {
        auto* o = track->Orders.GetOrder(i);
        // Selected orders without a pattern go too. A null pattern never enters doomed, so
        // unselected orders without one are kept.
        if (o != nullptr && (chosen.count(o) != 0 || doomed.count(o->Pattern) != 0)) {
          any = true;
          removed.insert(o);
          undo->Orders.Add(o);
        } else {
          kept.push_back(o);
        }
      }
      if (any) {
        track->Orders.ClearNoFree();
        for (auto* o : kept) track->Orders.Add(o);
      }
    }
    dropFromSelection(removed);
    for (TEnginePattern* p : patterns) {
      // Only a pattern that really was in the project's list is handed to the undo item.
      if (Project.Patterns->Remove(p) >= 0) {
        p->ClipBitmaps.clear();
        undo->Patterns.Add(p);
      }
    }
  }
  invalidate();
  UpdateButtons();
}

namespace {
// The orders from the range on, plus those reaching into it.
bool TouchesRange(const TEnginePatternOrder* o, std::int64_t S, std::int64_t E) {
  const std::int64_t s = o->Time;
  return S <= s || (s < E && S < s + o->Duration);
}
}  // namespace

// Removes the time from S to E and closes the gap. Orders wholly inside are deleted first, then
// the remaining ones are shortened or moved left. The selection serves as the work list for both
// steps, so the user's own selection is lost.
void TTrackTimeLine::CutRange() {
  std::int64_t S = 0, E = 0;
  if (!host_->AskCutRange(S, E) || S < 0 || S >= E) return;
  const std::int64_t L = E - S;
  clearSelection();
  FocusedOrder = nullptr;
  ForEachOrder([&](std::int32_t, TEngineTrack*, TEnginePatternOrder* o) {
    if (S <= o->Time && static_cast<std::int64_t>(o->Time) + o->Duration <= E) Selection.Add(o);
  });
  if (Selection.Count() > 0) {
    // This pushes its own undo item for the deleted orders, apart from the one for moved orders
    // below.
    DeleteSelectedPatternOrders();
    clearSelection();
  }
  ForEachOrder([&](std::int32_t, TEngineTrack*, TEnginePatternOrder* o) {
    if (TouchesRange(o, S, E)) Selection.Add(o);
  });
  if (Selection.Count() > 0) {
    TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersMoved);
    // The old state has to be recorded before the loop below changes times and durations.
    recordSelection(undo);
    for (std::int32_t i = 0; i < Selection.Count(); ++i) {
      auto* o = Selection.GetOrder(i);
      const std::int64_t s = o->Time, n = o->Duration, e = s + n;
      std::int64_t ns = s, nn = n;
      if (s < S) {
        // Only the part inside the range is taken off. With a range of 100 to 200, an order from
        // 50 to 150 ends at 100, and one from 50 to 300 ends at 200.
        nn = n - (std::min(e, E) - S);
      } else {
        // An order moves left by at most the range's length and never past S; what lies inside the
        // range is cut. With 100 to 200, an order from 150 to 250 becomes 100 to 150, and one from
        // 300 to 400 becomes 200 to 300.
        const std::int64_t shift = std::max<std::int64_t>(0, std::min(s - S, L));
        ns = s - shift;
        const std::int64_t cut = std::max<std::int64_t>(0, L - shift);
        if (cut > 0) nn = n - cut;
      }
      if (nn < 0) nn = 0;  // an order inside a cut part keeps no negative length
      if (!InInt32Range(ns) || !InInt32Range(ns + nn)) continue;
      o->Time = static_cast<std::int32_t>(ns);
      if (nn != n) {
        o->Duration = static_cast<std::int32_t>(nn);
        // The pattern follows only when the order's length changed. If several orders share it,
        // the last one resized sets its length.
        if (o->Pattern != nullptr) o->Pattern->Duration = o->Duration;
      }
    }
    markModified(true);
    clearSelection();
    FocusedOrder = nullptr;
  }
  SortAllTracks();
  invalidate();
  UpdateButtons();
}

// Opens a gap of the range's length at S. It uses the selection as a work list like CutRange, but
// deletes nothing: later orders move right and those touching the range grow.
void TTrackTimeLine::InsertRange() {
  std::int64_t S = 0, E = 0;
  if (!host_->AskInsertRange(S, E) || S < 0 || S >= E) return;
  const std::int64_t L = E - S;
  clearSelection();
  FocusedOrder = nullptr;
  ForEachOrder([&](std::int32_t, TEngineTrack*, TEnginePatternOrder* o) {
    if (TouchesRange(o, S, E)) Selection.Add(o);
  });
  if (Selection.Count() > 0) {
    TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersMoved);
    recordSelection(undo);
    for (std::int32_t i = 0; i < Selection.Count(); ++i) {
      auto* o = Selection.GetOrder(i);
      const std::int64_t s = o->Time, n = o->Duration;
      std::int64_t ns = s, nn = n;
      // With a range of 100 to 200, an order from 300 to 400 moves to 400 to 500. One from 50 to
      // 150 grows to end at 250, and one from 120 to 260 to end at 360. One from 120 to 150 lies
      // wholly inside and grows by the 80 left up to E, ending at 230.
      if (s >= E) ns = s + L;
      else if (s < S) nn = n + L;
      else if (s + n > E) nn = n + L;
      else nn = n + std::max<std::int64_t>(0, L - (s - S));
      // Orders pushed past the 32-bit tick range stay where they are.
      if (!InInt32Range(ns) || !InInt32Range(nn) || !InInt32Range(ns + nn)) continue;
      o->Time = static_cast<std::int32_t>(ns);
      if (nn != n) {
        o->Duration = static_cast<std::int32_t>(nn);
        if (o->Pattern != nullptr) o->Pattern->Duration = o->Duration;
      }
    }
    markModified(true);
    clearSelection();
    FocusedOrder = nullptr;
  }
  // Needed because an order refused for its range keeps its time while others move, which can
  // change their sequence.
  SortAllTracks();
  invalidate();
  UpdateButtons();
}

// Maps a command's name to its method. The match is exact and case-sensitive, and a method missing
// from the table cannot be run by name.
bool TTrackTimeLine::RunCommand(std::string_view name) {
  struct Entry {
    std::string_view name;
    void (TTrackTimeLine::*fn)();
  };
  static constexpr Entry kCommands[] = {
      {"AlignAll", &TTrackTimeLine::AlignAll},
      {"CopySelection", &TTrackTimeLine::CopySelection},
      {"CutSelection", &TTrackTimeLine::CutSelection},
      {"PasteClipboard", &TTrackTimeLine::PasteClipboard},
      {"MarkAll", &TTrackTimeLine::MarkAll},
      {"CollapseAll", &TTrackTimeLine::CollapseAll},
      {"UncollapseAll", &TTrackTimeLine::UncollapseAll},
      {"AddNewTrack", &TTrackTimeLine::AddNewTrack},
      {"DeleteTrack", &TTrackTimeLine::DeleteTrack},
      {"MoveTrackUp", &TTrackTimeLine::MoveTrackUp},
      {"MoveTrackDown", &TTrackTimeLine::MoveTrackDown},
      {"EditPatternScene", &TTrackTimeLine::EditPatternScene},
      {"EditPatternName", &TTrackTimeLine::EditPatternName},
      {"CreateNewPattern", &TTrackTimeLine::CreateNewPattern},
      {"DeleteSelectedPatternOrders", &TTrackTimeLine::DeleteSelectedPatternOrders},
      {"DeleteSelectedPatterns", &TTrackTimeLine::DeleteSelectedPatterns},
      {"CutRange", &TTrackTimeLine::CutRange},
      {"InsertRange", &TTrackTimeLine::InsertRange},
      {"Undo", &TTrackTimeLine::Undo},
      {"AutoScrollTimerTick", &TTrackTimeLine::AutoScrollTimerTick},
      {"VerticalScrollTimerTick", &TTrackTimeLine::VerticalScrollTimerTick},
      {"EditTimerTick", &TTrackTimeLine::EditTimerTick},
      {"DoubleClick", &TTrackTimeLine::DoubleClick},
      {"CommitTrackName", &TTrackTimeLine::CommitTrackName},
      {"ShowTrackProperties", &TTrackTimeLine::ShowTrackProperties},
  };
  for (const Entry& e : kCommands) {
    if (e.name == name) {
      (this->*e.fn)();
      // True means that the command exists and was called, not that it changed anything; many
      // return early when there is nothing to do.
      return true;
    }
  }
  return false;
}

}  // namespace gd
