// The timeline's undo history: records of fourteen kinds, each holding what
// it needs to revert one edit plus the view state at that moment.
#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "editor/core/ControlTrackTimeLine.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

// Keeps the edits of the timeline revertible, last one first. PushUndo stores the current view and
// returns a record for the caller to fill; Undo takes the newest record, reverts the model under
// ProjectLock, then restores view and selection. Ownership is the point to watch: a record for
// deleted objects owns them while it waits and frees them when it is dropped. After a revert the
// model owns them again, so Undo has to empty the record before destroying it.
TTrackTimeLineUndoItem::~TTrackTimeLineUndoItem() {
  // Only the kinds that took objects out of the model own them.
  switch (Kind) {
    case ukOrdersDeleted:
      Orders.ClearWithFree();
      break;
    case ukPatternsDeleted:
      Patterns.ClearWithFree();
      Orders.ClearWithFree();
      break;
    case ukTracksDeleted:
      Tracks.ClearWithFree();
      break;
    default:
      break;
  }
  Release();
}

// Must be called before the edit, while the order still has its old values. The five lists run in
// parallel, entry i of each describing the same order, and RevertOrders depends on that. An order
// without a pattern stores 0 to keep the positions in step. The order itself must not be null.
void TTrackTimeLineUndoItem::AddOrderState(TEnginePatternOrder* order) {
  Orders.Add(order);
  Times.push_back(order->Time);
  Durations.push_back(order->Duration);
  OrderTracks.push_back(order->Track);
  PatternDurations.push_back(order->Pattern != nullptr ? order->Pattern->Duration : 0);
}

// Empties the lists without freeing anything. Called before destruction, it leaves the destructor
// nothing to free.
void TTrackTimeLineUndoItem::Release() {
  Tracks.ClearNoFree();
  Orders.ClearNoFree();
  Patterns.ClearNoFree();
  Selection.ClearNoFree();
}

// Returns a record with the view state filled in; adding the objects and old values is up to the
// caller. UndoList keeps ownership, so the pointer is good only until the record is undone,
// dropped or cleared.
TTrackTimeLineUndoItem* TTrackTimeLine::PushUndo(std::uint8_t kind) {
  // A limit of 0 means unlimited. Otherwise the oldest records go until there is room: with a
  // limit of 100 and 100 records, one is dropped and the new one makes 100 again. Dropping a
  // record also frees any deleted objects it owns.
  while (UndoLimit != 0 && static_cast<std::int64_t>(UndoList.size()) >= UndoLimit) {
    UndoList.erase(UndoList.begin());
  }
  auto item = std::make_unique<TTrackTimeLineUndoItem>();
  item->Kind = kind;
  item->SelectedTrack = CurrentTrack;
  item->ViewTime = Time;
  item->ViewScroll = Scroll;
  item->TimeBarPosition = ScrollBarTime.Position;
  item->TimeBarMax = ScrollBarTime.Max;
  item->TrackBarPosition = ScrollBarTrack.Position;
  item->TrackBarMax = ScrollBarTrack.Max;
  item->Selection.AddList(Selection);
  TTrackTimeLineUndoItem* result = item.get();
  UndoList.push_back(std::move(item));
  UpdateButtons();
  return result;
}

void TTrackTimeLine::ClearUndo() {
  UndoList.clear();
  UpdateButtons();
}

void TTrackTimeLine::ProjectCleared() {
  // The records, the selection and the drag point into lists that the
  // project's clearing is about to free.
  UndoList.clear();
  Selection.ClearNoFree();
  FocusedOrder = nullptr;
  ResizeOrder = nullptr;
  DragState = 0;
  TimeAreaHeld = false;
  setTimer(TTimelineTimer::AutoScroll, false);
  setTimer(TTimelineTimer::VerticalScroll, false);
  setTimer(TTimelineTimer::Edit, false);
  if (NameEditOpen) host_->CloseNameEdit();
  NameEditOpen = false;
  NameEditState = -1;
  EditedTrack = -1;
  CurrentTrack = -1;
  UpdateButtons();
  invalidate();
}

namespace {

// Sorts each touched track once, however many orders came back to it.
struct TouchedTracks {
  // Holds each track once, in the order first met; the set exists only to filter repeats.
  std::vector<TEngineTrack*> tracks;
  std::unordered_set<const TEngineTrack*> seen;
  void Add(TEngineTrack* t) {
    if (t != nullptr && seen.insert(t).second) tracks.push_back(t);
  }
  void Sort() {
    for (TEngineTrack* t : tracks) t->Orders.SortByTime();
  }
};

// Takes the orders out of their tracks' lists in one pass per track.
void RemoveFromTracks(const TTrackTimeLineUndoItem& item, const std::unordered_set<const TVexaClass*>& orders) {
  // Finds the tracks through each order's present Track, so it must run before that field is
  // changed or the order is freed.
  TouchedTracks touched;
  for (std::int32_t i = 0; i < item.Orders.Count(); ++i) {
    if (auto* o = item.Orders.GetOrder(i)) touched.Add(o->Track);
  }
  for (TEngineTrack* t : touched.tracks) {
    // Rebuilding the list with one set lookup per order avoids a separate search of the track for
    // every order removed. The remaining orders keep their sequence.
    std::vector<TVexaClass*> kept;
    for (std::int32_t i = 0; i < t->Orders.Count(); ++i) {
      if (orders.count(t->Orders.GetItem(i)) == 0) kept.push_back(t->Orders.GetItem(i));
    }
    t->Orders.ClearNoFree();
    for (auto* o : kept) t->Orders.Add(o);
  }
}

void RevertOrders(TTrackTimeLineUndoItem& item) {
  // Lists of unequal length would make the loop below read past the end of one or pair an order
  // with another's values, so this counts as an internal error.
  if (static_cast<std::size_t>(item.Orders.Count()) != item.Times.size() ||
      item.Times.size() != item.Durations.size() || item.Times.size() != item.OrderTracks.size() ||
      item.Times.size() != item.PatternDurations.size()) {
    RaiseInternalFatalError(&item);
  }
  std::unordered_set<const TVexaClass*> orders;
  for (std::int32_t i = 0; i < item.Orders.Count(); ++i) orders.insert(item.Orders.GetItem(i));
  // All orders leave their present tracks first, even those that stay on the same one, so none
  // ends up listed twice. An order moved from track A at 96 to track B at 192 is taken out of B,
  // set back to 96, added to A, and A is sorted.
  RemoveFromTracks(item, orders);
  TouchedTracks touched;
  for (std::int32_t i = 0; i < item.Orders.Count(); ++i) {
    auto* o = item.Orders.GetOrder(i);
    if (o == nullptr) continue;
    const auto k = static_cast<std::size_t>(i);
    o->Time = item.Times[k];
    o->Duration = item.Durations[k];
    if (o->Pattern != nullptr) o->Pattern->Duration = item.PatternDurations[k];
    o->Track = item.OrderTracks[k];
    if (o->Track != nullptr) {
      o->Track->Orders.Add(o);
      touched.Add(o->Track);
    }
  }
  touched.Sort();
}

// A deleted order keeps its Track pointer while it waits in the record, and that alone tells where
// it belongs. Orders are added without regard to position, so the sort afterwards is needed.
void ReinsertOrders(TTrackTimeLineUndoItem& item) {
  TouchedTracks touched;
  for (std::int32_t i = 0; i < item.Orders.Count(); ++i) {
    auto* o = item.Orders.GetOrder(i);
    if (o == nullptr || o->Track == nullptr) continue;
    o->Track->Orders.Add(o);
    touched.Add(o->Track);
  }
  touched.Sort();
}

void RemoveCreatedOrders(TTrackTimeLineUndoItem& item) {
  std::unordered_set<const TVexaClass*> orders;
  for (std::int32_t i = 0; i < item.Orders.Count(); ++i) orders.insert(item.Orders.GetItem(i));
  // Has to come before the orders are freed, both because it reads their Track and because the
  // tracks would be left with dangling pointers.
  RemoveFromTracks(item, orders);
  // The view state restored below must not point at a freed order.
  std::vector<TVexaClass*> kept;
  for (std::int32_t i = 0; i < item.Selection.Count(); ++i) {
    if (orders.count(item.Selection.GetItem(i)) == 0) kept.push_back(item.Selection.GetItem(i));
  }
  item.Selection.ClearNoFree();
  for (auto* o : kept) item.Selection.Add(o);
  item.Orders.ClearWithFree();
}

}  // namespace

void TTrackTimeLine::Undo() {
  if (UndoList.empty()) return;
  // The record leaves the list before the revert, so the history no longer contains it whatever
  // happens next.
  std::unique_ptr<TTrackTimeLineUndoItem> item = std::move(UndoList.back());
  UndoList.pop_back();
  if (!item) RaiseInternalFatalError(this);
  // Drags and the name edit point at what the revert may free.
  ResizeOrder = nullptr;
  DragState = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    TTrackTimeLineUndoItem& u = *item;
    switch (u.Kind) {
      // Nothing in the model to revert; only the view state further down is restored.
      case ukView:
        break;
      case ukOrdersDeleted:
        ReinsertOrders(u);
        break;
      case ukPatternsDeleted:
        // The patterns must be back in the global list too, because the painter skips orders whose
        // pattern isn't in it.
        for (std::int32_t i = 0; i < u.Patterns.Count(); ++i) Project.Patterns->Add(u.Patterns.GetItem(i));
        ReinsertOrders(u);
        break;
      case ukOrdersCreated:
        RemoveCreatedOrders(u);
        break;
      case ukOrdersPatternsCreated:
        RemoveCreatedOrders(u);
        // Taken out of the project's list before being freed, so that it holds no pointer to a
        // dead pattern.
        for (std::int32_t i = 0; i < u.Patterns.Count(); ++i) Project.Patterns->Remove(u.Patterns.GetItem(i));
        u.Patterns.ClearWithFree();
        break;
      case ukPatternNames:
        if (static_cast<std::size_t>(u.Patterns.Count()) != u.PatternNames.size()) RaiseInternalFatalError(&u);
        for (std::int32_t i = 0; i < u.Patterns.Count(); ++i) {
          if (auto* p = u.Patterns.GetPattern(i)) p->Name = u.PatternNames[static_cast<std::size_t>(i)];
        }
        break;
      case ukPatternScenes:
        if (static_cast<std::size_t>(u.Patterns.Count()) != u.PatternScenes.size()) RaiseInternalFatalError(&u);
        for (std::int32_t i = 0; i < u.Patterns.Count(); ++i) {
          if (auto* p = u.Patterns.GetPattern(i)) {
            p->SceneID = static_cast<std::uint16_t>(u.PatternScenes[static_cast<std::size_t>(i)] & 0xFFFF);
          }
        }
        break;
      case ukTracksDeleted:
        if (static_cast<std::size_t>(u.Tracks.Count()) != u.TrackIndices.size()) RaiseInternalFatalError(&u);
        // Tracks go back in the order recorded. If tracks 2 and 4 of five were deleted and
        // recorded in that order, three remain: inserting at 2 makes four, and index 4 is then the
        // end of the list, where the last track belongs.
        for (std::int32_t i = 0; i < u.Tracks.Count(); ++i) {
          // Insert grows the list with empty slots past its end; keep the
          // index within reach so no slot is left empty.
          const std::int32_t at = std::clamp(u.TrackIndices[static_cast<std::size_t>(i)], 0, Project.Tracks->Count());
          Project.Tracks->Insert(at, u.Tracks.GetItem(i));
        }
        RebuildIDMaps();
        break;
      case ukTracksAdded:
        for (std::int32_t i = 0; i < u.Tracks.Count(); ++i) {
          auto* t = u.Tracks.GetTrack(i);
          if (t == nullptr) continue;
          Project.Tracks->Remove(t);
          // The orders on an added track go away with it, so they must leave the saved selection
          // before the track is freed.
          for (std::int32_t j = 0; j < t->Orders.Count(); ++j) u.Selection.Remove(t->Orders.GetItem(j));
        }
        u.Tracks.ClearWithFree();
        RebuildIDMaps();
        break;
      case ukTracksExchanged:
        if (u.ExchangeA >= 0 && u.ExchangeB >= 0 && u.ExchangeA < Project.Tracks->Count() &&
            u.ExchangeB < Project.Tracks->Count()) {
          // Swapping the same two positions again is its own inverse. Indices outside the present
          // list are ignored.
          Project.Tracks->Exchange(u.ExchangeA, u.ExchangeB);
        }
        RebuildIDMaps();
        break;
      case ukTrackTargets:
        if (static_cast<std::size_t>(u.Tracks.Count()) != u.TrackTargets.size()) RaiseInternalFatalError(&u);
        for (std::int32_t i = 0; i < u.Tracks.Count(); ++i) {
          if (auto* t = u.Tracks.GetTrack(i)) t->Target = u.TrackTargets[static_cast<std::size_t>(i)];
        }
        RebuildIDMaps();
        break;
      case ukTracksNoData:
        RebuildIDMaps();
        break;
      case ukTrackNames:
        if (static_cast<std::size_t>(u.Tracks.Count()) != u.TrackNames.size()) RaiseInternalFatalError(&u);
        for (std::int32_t i = 0; i < u.Tracks.Count(); ++i) {
          if (auto* t = u.Tracks.GetTrack(i)) t->Name = u.TrackNames[static_cast<std::size_t>(i)];
        }
        break;
      default:  // kind 1 and any unknown kind
        RevertOrders(u);
        break;
    }
    // The model changed: the project must be saved again and the engine's
    // run-time state rebuilt.
    Project.Modified = true;
    Project.Changed = true;
    previewStale_ = true;
  }
  CurrentTrack = item->SelectedTrack;
  Time = item->ViewTime;
  Scroll = item->ViewScroll;
  // The row is not stored in the record but derived again from the restored time.
  TimeRow = FloorToInt(static_cast<float>(Time));
  ScrollBarTime.Max = item->TimeBarMax;
  ScrollBarTime.Position = item->TimeBarPosition;
  ScrollBarTrack.Max = item->TrackBarMax;
  ScrollBarTrack.Position = item->TrackBarPosition;
  host_->ScrollBarsChanged();
  Selection.ClearNoFree();
  Selection.AddList(item->Selection);
  // The focus isn't recorded either; it is taken from the first entry of the restored selection.
  FocusedOrder = Selection.GetOrder(0);
  // After undoing a deletion the objects are back in the model, but the record still lists them
  // and its destructor would free them. Emptying it first prevents that.
  item->Release();
  item.reset();
  invalidate();
  UpdateButtons();
}

}  // namespace gd
