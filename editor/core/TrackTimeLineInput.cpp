// The timeline's input: presses, drags, releases, double clicks, the wheel,
// keys and the three timers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "editor/core/ControlTrackTimeLine.h"
#include "editor/core/EditorGlobals.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

namespace {
// Upper limit for stored ticks. Sums are formed in 64 bits and checked against it before they are
// narrowed to the 32-bit Time and Duration fields.
constexpr std::int64_t kInputInt32Max = std::numeric_limits<std::int32_t>::max();
// Negative values fail as well, so this also enforces the rule that nothing may start left of tick
// 0. Callers test both the start and start plus duration, because a valid start can still have an
// end that does not fit.
bool InputInInt32Range(std::int64_t v) { return v >= 0 && v <= kInputInt32Max; }
}  // namespace

// ---------------------------------------------------------------- helpers

void TTrackTimeLine::markModified(bool dirty) {
  Project.Modified = true;
  if (dirty) Project.Changed = true;
  previewStale_ = true;
}

// Does nothing during playback or video export, and then leaves previewStale_ set, so a later
// invalidate() can still catch up. Time counts rows and is scaled to ticks here.
void TTrackTimeLine::renderPreview() {
  if (Playing != 0 || VideoExportActive) return;
  previewStale_ = false;
  host_->RenderPreview(TicksPerRowValue() * Time, Focused);
}

// Repaints at once but holds back a stale preview while a drag is running, because each move event
// would otherwise render a frame. MouseUp therefore sets DragState to 0 before it calls this.
void TTrackTimeLine::invalidate() {
  host_->Invalidate();
  if (previewStale_ && DragState == 0) renderPreview();
}

// Only the list is emptied. The orders live on in their tracks' Orders lists, and callers go on
// using the pointers afterwards, as sortSelectionByStart does when it adds them back.
void TTrackTimeLine::clearSelection() { Selection.ClearNoFree(); }

// Returns -1 for a null track or when there is no track list, so callers must test the result
// before they index with it.
std::int32_t TTrackTimeLine::trackIndexOf(const TEngineTrack* track) const {
  return track != nullptr && Project.Tracks ? Project.Tracks->IndexOf(track) : -1;
}

// Works on a copy of the pointers and then refills the selection. The sort is stable, so orders
// with equal starts keep their selection order; a null entry sorts as if it started at 0.
void TTrackTimeLine::sortSelectionByStart() {
  std::vector<TEnginePatternOrder*> items;
  for (std::int32_t i = 0; i < Selection.Count(); ++i) items.push_back(Selection.GetOrder(i));
  std::stable_sort(items.begin(), items.end(), [](const TEnginePatternOrder* a, const TEnginePatternOrder* b) {
    return (a != nullptr ? a->Time : 0) < (b != nullptr ? b->Time : 0);
  });
  Selection.ClearNoFree();
  for (auto* o : items) Selection.Add(o);
}

// Finds the box around the selection: first and last track, earliest start, latest end. Orders at
// 96 with length 48 and at 192 with length 96 give SelStart 96 and SelEnd 288. An empty selection
// leaves all four fields at 0. endEdgeDrag repeats from these values, so they must be taken again
// whenever the selection changes at a press.
void TTrackTimeLine::takeSelectionBounds() {
  SelFirstTrack = SelLastTrack = SelStart = SelEnd = 0;
  bool first = true;
  std::int64_t end = 0;
  for (std::int32_t i = 0; i < Selection.Count(); ++i) {
    const auto* o = Selection.GetOrder(i);
    if (o == nullptr) continue;
    const std::int32_t t = trackIndexOf(o->Track);
    const std::int64_t e = static_cast<std::int64_t>(o->Time) + o->Duration;
    if (first) {
      SelFirstTrack = SelLastTrack = t;
      SelStart = o->Time;
      end = e;
      first = false;
    } else {
      SelFirstTrack = std::min(SelFirstTrack, t);
      SelLastTrack = std::max(SelLastTrack, t);
      SelStart = std::min(SelStart, o->Time);
      end = std::max(end, e);
    }
  }
  SelEnd = static_cast<std::int32_t>(std::clamp<std::int64_t>(end, 0, kInputInt32Max));
}

// Has to run before the drag changes anything, since the undo item is meant to receive the orders
// while they still have their old place and length. MouseDown therefore calls it at the press and
// not at the first move.
void TTrackTimeLine::recordSelection(TTrackTimeLineUndoItem* item) {
  for (std::int32_t i = 0; i < Selection.Count(); ++i) {
    if (auto* o = Selection.GetOrder(i)) item->AddOrderState(o);
  }
}

// Removes the given objects from everything the input code still points to. Membership is decided
// by address alone. If the focused order goes, focus passes to the first one kept, and if the
// order under an edge drag goes, the drag is ended so that the release does not touch it.
void TTrackTimeLine::dropFromSelection(const std::unordered_set<const TVexaClass*>& removed) {
  if (removed.empty()) return;
  std::vector<TVexaClass*> kept;
  for (std::int32_t i = 0; i < Selection.Count(); ++i) {
    if (removed.count(Selection.GetItem(i)) == 0) kept.push_back(Selection.GetItem(i));
  }
  Selection.ClearNoFree();
  for (auto* o : kept) Selection.Add(o);
  if (removed.count(FocusedOrder) != 0) FocusedOrder = Selection.GetOrder(0);
  if (removed.count(ResizeOrder) != 0) {
    ResizeOrder = nullptr;
    DragState = 0;
  }
}

// The counter belongs to the project and rises with every name handed out: at 7 this returns "7"
// and leaves 8.
std::string TTrackTimeLine::newPatternName() { return std::to_string(Project.PatternNameCounter++); }

// Draws from the same counter as newPatternName, so a number is not given to both a new pattern
// and a copy. With the counter at 8, "Intro" becomes "Intro (copy 8)".
std::string TTrackTimeLine::copyPatternName(const std::string& source) {
  return source + " (copy " + std::to_string(Project.PatternNameCounter++) + ")";
}

// ---------------------------------------------------------------- mouse down

void TTrackTimeLine::MouseDown(TMouseButton button, TShiftState shift, std::int32_t x, std::int32_t y) {
  // Every press starts from a clean gesture state, whatever the previous one left behind. This
  // happens before the export check, so a press during export still takes focus and ends a drag
  // but edits nothing.
  ResizeOrder = nullptr;
  setCursor(TTimelineCursor::Default);
  DragState = 0;
  DragTrack = 0;
  DragTick = 0;
  SelFirstTrack = SelLastTrack = SelStart = SelEnd = 0;
  Focused = true;
  host_->TakeFocus();
  LastMouseX = x;
  LastMouseY = y;
  if (VideoExportActive) return;

  bool repaint = false;
  std::int32_t offset = 0;
  if (y < 0 || y > RulerHeight) {
    CurrentTrack = TrackAtY(y, offset);
    // Must come before the fields below are reset, because CommitTrackName finds the track to
    // rename through EditedTrack.
    if (EditedTrack >= 0 && EditedTrack != CurrentTrack) CommitTrackName();
    if (x >= MenuWidth && (NameEditOpen || NameEditState != -1 || EditedTrack != -1)) {
      if (NameEditOpen) host_->CloseNameEdit();
      NameEditOpen = false;
      NameEditState = -1;
      EditedTrack = -1;
    }
    repaint = true;
  } else {
    CurrentTrack = -1;
    clearSelection();
    FocusedOrder = nullptr;
  }

  // May be null, for a press on the ruler or below the last track. The branches below test it
  // before using it.
  TEngineTrack* current = Track(CurrentTrack);
  const bool left = button == TMouseButton::Left;
  if (left || button == TMouseButton::Right) {
    // The strip includes both of its borders, so x equal to MenuWidth still belongs to the toggle
    // box and the time area starts one pixel further right.
    if (MenuWidth - HeaderButtonWidth <= x && x <= MenuWidth) {
      // Toggle box: the view flag is saved with the project.
      if (left && current != nullptr && offset <= HeaderLineHeight) {
        current->SmallView = !current->SmallView;
        markModified(true);
        repaint = true;
      }
    } else if (x <= HeaderCellWidth && y >= RulerHeight && current != nullptr && HeaderLineHeight <= offset &&
               offset <= HeaderLineHeight + HeaderCellHeight) {
      if (left) {
        repaint = true;
        if (x < HeaderCellWidth / 2) {
          invalidate();
          ShowTrackProperties();
        } else {
          // Steps through 0, 1, 2 and back to 0. Adding 4 rather than 1 keeps the result in 0 to 2
          // even for a negative stored value: -1 gives (-1 + 4) % 3 = 0, while 2 gives 6 % 3 = 0.
          current->ClearMode = ((current->ClearMode % 3) + 4) % 3;
          markModified(true);
        }
      }
    } else if (x <= HeaderCellWidth && y >= RulerHeight && current != nullptr &&
               HeaderLineHeight + HeaderCellHeight <= offset && offset <= HeaderLineHeight + 2 * HeaderCellHeight2) {
      if (left) repaint = true;
    } else if (x > MenuWidth) {
      const std::int32_t xr = x - MenuWidth;
      if (Playing != 0) {
        // The cursor is set first because playback restarts from it.
        SetCursorFromX(xr);
        host_->PlayAtCursor();
      } else {
        SetCursorFromX(xr);
      }
      FocusedOrder = nullptr;
      CursorX = xr;
      TimeRow = FloorToInt(static_cast<float>(Time));

      TEnginePatternOrder* hit = nullptr;
      std::int64_t x1 = 0, x2 = 0;
      if (current == nullptr) {
        clearSelection();
        FocusedOrder = nullptr;
      } else {
        // Searches backwards so that, where orders overlap, the one later in the list is hit.
        // Positions are turned into view pixels by subtracting Scroll, in 64 bits, which makes
        // them comparable with xr. Orders without a pattern cannot be hit.
        for (std::int32_t i = current->Orders.Count() - 1; i >= 0; --i) {
          auto* o = current->Orders.GetOrder(i);
          if (o == nullptr || o->Pattern == nullptr) continue;
          const std::int64_t a = static_cast<std::int64_t>(TicksToPixelsZ(o->Time)) - Scroll;
          const std::int64_t b =
              static_cast<std::int64_t>(TicksToPixelsZ(static_cast<std::int64_t>(o->Time) + o->Duration)) - Scroll;
          if (a <= xr && xr <= b) {
            hit = o;
            x1 = a;
            x2 = b;
            break;
          }
        }
        if (hit == nullptr) clearSelection();
      }

      if (hit != nullptr) {
        // Both bands are five pixels deep and can overlap on a narrow order. With x1 = 100, x2 =
        // 108 and xr = 104 both are true, and ResizeRightEdge = !leftBand then settles on the left
        // edge.
        const bool leftBand = x1 <= xr && xr <= x1 + 5;
        const bool rightBand = x2 - 5 <= xr && xr <= x2;
        // Left button on an edge starts a resize. Ctrl and Alt are kept out because they mean
        // copying and changing the selection further down. Shift is allowed and makes the
        // pattern's own duration follow. An edge of an unselected order replaces the selection; an
        // edge of a selected one resizes the whole group.
        if (left && !shift.Alt && !shift.Ctrl && (leftBand || rightBand)) {
          std::lock_guard<std::recursive_mutex> lock(ProjectLock);
          if (Selection.Count() == 0 || !selected(hit)) {
            clearSelection();
            Selection.Add(hit);
          }
          sortSelectionByStart();
          takeSelectionBounds();
          DragState = 4;
          ResizeGroup = Selection.Count() > 1;
          ResizeRepeat = false;
          ResizeRightEdge = !leftBand;
          ResizeModifier = shift.Shift;
          ResizeOrder = hit;
          ResizeTrack = CurrentTrack;
          ResizeDelta = 0;
          DragTick = PixelsToTicks(xr);
          // The undo record is made at the press, while the old times are still in place.
          // endEdgeDrag adds no record of its own for a plain resize.
          recordSelection(PushUndo(ukOrdersMoved));
          // Right button on the right edge starts a repeat: without a modifier the copies share
          // the source's pattern, with Ctrl each gets its own. A group is repeated only without a
          // modifier and when the pressed order is part of it. No undo record is pushed here,
          // since no copy exists before endEdgeDrag makes it.
          markModified(true);
        } else if (!left && rightBand && (shift.None() || shift.CtrlOnly())) {
          sortSelectionByStart();
          takeSelectionBounds();
          std::lock_guard<std::recursive_mutex> lock(ProjectLock);
          if (shift.None() && Selection.Count() > 1 && selected(hit)) {
            ResizeGroup = true;
          } else {
            clearSelection();
            Selection.Add(hit);
            // The bounds taken above described the old selection. The repeat starts from SelEnd,
            // so they must now describe the pressed order alone.
            takeSelectionBounds();
            ResizeGroup = false;
          }
          DragState = 4;
          ResizeRepeat = true;
          ResizeRightEdge = true;
          ResizeModifier = shift.CtrlOnly();
          ResizeOrder = hit;
          ResizeTrack = CurrentTrack;
          ResizeDelta = 0;
          DragTick = PixelsToTicks(xr);
        } else {
          // Without Alt, an unselected order replaces the selection, but an already selected one
          // leaves it as it is, so that a group can be grabbed by any member and dragged. With Alt
          // the press adds or removes just this order.
          if (!selected(hit)) {
            if (!shift.Alt) clearSelection();
            Selection.Add(hit);
          } else if (shift.Alt) {
            Selection.Remove(hit);
          }
        }
        if (!shift.Alt) FocusedOrder = Selection.GetOrder(0);
      }

      if (current != nullptr && DragState == 0) {
        if (!left) {
          if (button == TMouseButton::Right && shift.None()) {
            invalidate();
            TOrderPopupState popup;
            {
              // The lock covers only the gathering of the pattern lists. Its block ends before
              // ShowOrderPopup, so the project is not held locked by this function while the host
              // deals with the menu.
              std::lock_guard<std::recursive_mutex> lock(ProjectLock);
              for (std::int32_t i = 0; i < Project.Patterns->Count(); ++i) {
                TEnginePattern* p = Project.Patterns->GetPattern(i);
                if (p == nullptr) continue;
                std::string sceneName;
                // SceneIDMap turns the scene ID into an index into Scenes. An index outside the
                // list leaves the scene name empty, and the entry is listed all the same. An entry
                // reads, for example, "Intro - [3] Tunnel".
                const std::int32_t si = Project.SceneIDMap[p->SceneID];
                if (si >= 0 && si < static_cast<std::int32_t>(Project.Scenes.size())) {
                  sceneName = Project.Scenes[static_cast<std::size_t>(si)].Name;
                }
                bool used = false;
                for (std::int32_t j = 0; j < current->Orders.Count() && !used; ++j) {
                  const auto* o = current->Orders.GetOrder(j);
                  used = o != nullptr && o->Pattern == p;
                }
                const std::string id = std::to_string(p->SceneID);
                if (used) popup.TrackPatterns.push_back({p->Name + " - [" + id + "] " + sceneName, p});
                popup.GlobalPatterns.push_back({p->Name + " - [" + id + "]" + sceneName, p});
              }
            }
            popup.EditEnabled = Selection.Count() == 1;
            popup.CreateEnabled = true;
            popup.DeleteEnabled = Selection.Count() > 0;
            popup.UndoEnabled = !UndoList.empty();
            popup.CutCopyEnabled = Selection.Count() > 0;
            popup.PasteEnabled = ClipboardOrders.Count() > 0;
            host_->ShowOrderPopup(popup);
          }
        } else if (shift.None()) {
          // With nothing selected after the hit test, the press was on empty space and opens a
          // selection band; otherwise it starts moving the selection.
          if (Selection.Count() == 0) {
            DragState = 3;
            BandFirstTrack = BandLastTrack = CurrentTrack;
            // Band and draw positions include Scroll, so they are ticks on the timeline. DragTick
            // leaves Scroll out, because only the difference between two pointer positions is
            // taken from it.
            BandStart = BandEnd = PixelsToTicks(static_cast<std::int64_t>(Scroll) + xr);
          } else {
            recordSelection(PushUndo(ukOrdersMoved));
            markModified(true);
            DragState = 1;
            // The drag starts on the pressed row; from track 0 every first
            // move would shift the selection by the pressed row's index.
            DragTrack = CurrentTrack;
            DragTick = PixelsToTicks(xr);
            setCursor(TTimelineCursor::SizeAll);
          }
        } else if (shift.Ctrl && !shift.Alt) {
          if (Selection.Count() == 0) {
            if (!shift.Shift) {
              DragState = 2;
              DrawTrack = CurrentTrack;
              DrawStart = DrawEnd = PixelsToTicks(static_cast<std::int64_t>(Scroll) + xr);
            }
          } else {
            // Ctrl drags copies. Each selected order is cloned in place on its own track, and the
            // clone takes over its slot in the selection, so the moves that follow shift the
            // clones and leave the originals where they were. With Shift as well, each clone also
            // gets its own copy of the pattern. An order without pattern or owning track ends the
            // loop, and then no drag starts.
            bool stopped = false;
            {
              std::lock_guard<std::recursive_mutex> lock(ProjectLock);
              TTrackTimeLineUndoItem* undo = PushUndo(shift.Shift ? ukOrdersPatternsCreated : ukOrdersCreated);
              markModified(true);
              for (std::int32_t i = 0; i < Selection.Count(); ++i) {
                auto* source = Selection.GetOrder(i);
                TEngineTrack* owner = nullptr;
                for (std::int32_t t = 0; t < TrackCount() && source != nullptr; ++t) {
                  if (Track(t) != nullptr && Track(t)->Orders.IndexOf(source) >= 0) {
                    owner = Track(t);
                    break;
                  }
                }
                if (source == nullptr || source->Pattern == nullptr || owner == nullptr) {
                  stopped = true;
                  break;
                }
                auto* copy = new TEnginePatternOrder(owner);
                copy->Assign(*source);
                if (shift.Shift) {
                  auto* p = new TEnginePattern();
                  p->Assign(*source->Pattern);
                  p->Name = copyPatternName(source->Pattern->Name);
                  Project.Patterns->Add(p);
                  undo->Patterns.Add(p);
                  copy->Pattern = p;
                }
                // New orders and patterns are entered both in the project and in the undo item,
                // which is how the item knows what this gesture created.
                undo->Orders.Add(copy);
                owner->Orders.Add(copy);
                owner->Orders.SortByTime();
                Selection.SetOrder(i, copy);
              }
            }
            if (!stopped) {
              FocusedOrder = Selection.GetOrder(0);
              DragState = 1;
              DragTrack = CurrentTrack;
              DragTick = PixelsToTicks(xr);
              setCursor(TTimelineCursor::SizeAll);
            }
          }
        } else if (shift.ShiftOnly()) {
          // Shift opens a band even when the press hit an order. The selection is rebuilt from the
          // band at release.
          DragState = 3;
          BandFirstTrack = BandLastTrack = CurrentTrack;
          BandStart = BandEnd = PixelsToTicks(static_cast<std::int64_t>(Scroll) + xr);
        }
      }
      // While this is set, MouseMove lets the time cursor follow the pointer and starts auto
      // scrolling at the borders. It stays set until MouseUp.
      TimeAreaHeld = left || DragState != 0;
    } else {
      // Header.
      clearSelection();
      FocusedOrder = nullptr;
      if (button == TMouseButton::Right) {
        invalidate();
        TTrackPopupState popup;
        popup.DeleteTrackEnabled = current != nullptr;
        popup.UndoEnabled = !UndoList.empty();
        popup.CutCopyEnabled = Selection.Count() > 0;
        popup.PasteEnabled = ClipboardOrders.Count() > 0;
        host_->ShowTrackPopup(popup);
      }
    }
  }
  if (repaint) invalidate();
  if (DragState == 0) renderPreview();
  UpdateButtons();
}

void TTrackTimeLine::ShowTrackProperties() {
  TEngineTrack* track = Track(CurrentTrack);
  if (track == nullptr) return;
  // The item goes in as the current choice and comes back as the new one. If the host returns
  // false, the track and the modified flags stay as they are.
  std::int32_t item = TimelineTargetToItem(track->Target);
  if (!host_->AskTrackTarget(item)) return;
  track->Target = TimelineItemToTarget(item);
  markModified(true);
}

// ---------------------------------------------------------------- mouse move

void TTrackTimeLine::MouseMove(TShiftState shift, std::int32_t x, std::int32_t y) {
  // Kept so that VerticalScrollTimerTick can replay this move after it has scrolled, when the
  // pointer rests outside the view and sends no events.
  LastMoveShift = shift;
  LastMoveX = LastMouseX = x;
  LastMoveY = LastMouseY = y;
  if (VideoExportActive) return;
  if (DragState == 0 && Playing == 0) renderPreview();
  const std::int32_t area = hostWidth() - MenuWidth;
  if (DragState != 0) {
    std::int32_t xr = x - MenuWidth;
    // Moving and resizing go on at the border when the pointer leaves the area sideways. Drawing
    // and banding skip such positions, and their ends advance through AutoScrollTimerTick instead.
    if (DragState == 1 || DragState == 4) xr = std::clamp(xr, 0, std::max(0, area - 1));
    if (0 <= xr && xr < area) {
      const std::int32_t t = PixelsToTicks(xr);
      switch (DragState) {
        case 1: {
          std::int32_t target = DragTrack;
          if (y < RulerHeight) {
            VerticalScrollDelta = -1;
            // Above or below the tracks the target row stays unchanged and the timer does the
            // scrolling. The timer fires once per arming; its tick calls MouseMove again, which
            // arms it anew for as long as the pointer stays outside.
            setTimer(TTimelineTimer::VerticalScroll, true);
          } else if (y >= hostHeight()) {
            VerticalScrollDelta = 1;
            setTimer(TTimelineTimer::VerticalScroll, true);
          } else {
            std::int32_t off = 0;
            const std::int32_t under = TrackAtY(y, off);
            if (under >= 0) target = under;
          }
          std::lock_guard<std::recursive_mutex> lock(ProjectLock);
          // Each event applies only the step since the previous one, so DragTrack and DragTick are
          // brought up to date every time, even when the step is refused.
          const std::int32_t dT = target - DragTrack;
          DragTrack = target;
          const std::int64_t dt = static_cast<std::int64_t>(t) - DragTick;
          // The step is checked for the whole selection before anything moves, so the orders keep
          // their spacing. With starts 0 and 96 and a step of -10, the first would land at -10,
          // and neither moves.
          bool allowed = true;
          for (std::int32_t i = 0; i < Selection.Count() && allowed; ++i) {
            const auto* o = Selection.GetOrder(i);
            if (o == nullptr) continue;
            const std::int32_t ti = trackIndexOf(o->Track);
            const std::int64_t start = static_cast<std::int64_t>(o->Time) + dt;
            allowed = ti >= 0 && ti + dT >= 0 && ti + dT < TrackCount() && InputInInt32Range(start) &&
                      InputInInt32Range(start + std::max(0, o->Duration));
          }
          if (allowed) {
            for (std::int32_t i = 0; i < Selection.Count(); ++i) {
              auto* o = Selection.GetOrder(i);
              if (o == nullptr) continue;
              if (dT != 0) {
                TEngineTrack* to = Track(trackIndexOf(o->Track) + dT);
                // The target track is looked up from o->Track first, because that pointer is
                // overwritten here. The order must leave one list before it joins the other, so
                // that it is in just one track.
                o->Track->Orders.Remove(o);
                o->Track = to;
                to->Orders.Add(o);
              }
              o->Time = static_cast<std::int32_t>(o->Time + dt);
            }
            // Sorting waits until all orders have their new times and tracks; a list sorted
            // earlier could be put out of order again by the next change.
            for (std::int32_t i = 0; i < Selection.Count(); ++i) {
              if (auto* o = Selection.GetOrder(i)) o->Track->Orders.SortByTime();
            }
          }
          break;
        }
        case 2:
          DrawEnd = PixelsToTicks(static_cast<std::int64_t>(Scroll) + xr);
          break;
        case 3:
          if (y < RulerHeight) {
            VerticalScrollDelta = -1;
            setTimer(TTimelineTimer::VerticalScroll, true);
          } else if (y >= hostHeight()) {
            VerticalScrollDelta = 1;
            setTimer(TTimelineTimer::VerticalScroll, true);
          } else if (y > RulerHeight) {
            std::int32_t off = 0;
            const std::int32_t under = TrackAtY(y, off);
            if (under >= 0) BandLastTrack = under;
          }
          BandEnd = PixelsToTicks(static_cast<std::int64_t>(Scroll) + xr);
          break;
        case 4:
          // Only the distance is added up; the order itself stays untouched until endEdgeDrag.
          // Steps of 12 and -4 leave 8. The symmetric clamp keeps a long drag from overflowing.
          ResizeDelta = static_cast<std::int32_t>(
              std::clamp<std::int64_t>(static_cast<std::int64_t>(ResizeDelta) + t - DragTick, -kInputInt32Max, kInputInt32Max));
          break;
        default:
          break;
      }
      DragTick = t;
    }
  }
  if (TimeAreaHeld) {
    const std::int32_t xr = x - MenuWidth;
    // Must be set before the tick called below, which reads it to choose the direction.
    AutoScrollX = xr;
    const std::int32_t r = area;
    // With an area of 800 pixels and ABlock 20, scrolling is armed at xr <= 0 or xr >= 780, the
    // cursor simply follows for 20 < xr < 760, and the strips between hold it inside the visible
    // rows. The first tick runs at once instead of after the timer's interval, and the enabled
    // check keeps further moves from adding ticks.
    if (xr <= 0 || xr >= r - ABlock) {
      if (!AutoScrollTimerEnabled) {
        setTimer(TTimelineTimer::AutoScroll, true);
        AutoScrollTimerTick();
      }
    } else if (ABlock < xr && xr < r - 2 * ABlock) {
      setTimer(TTimelineTimer::AutoScroll, false);
      SetCursorFromX(xr);
      CursorX = xr;
      TimeRow = FloorToInt(static_cast<float>(Time));
    } else {
      setTimer(TTimelineTimer::AutoScroll, false);
      SetCursorFromX(xr);
      // Scroll divided by ABlock is the row at the left border, so lo and hi are the visible range
      // in rows, the unit of Time.
      const double lo = static_cast<double>(Scroll) / ABlock;
      const double hi = (static_cast<double>(Scroll) + r) / ABlock;
      if (Time < lo) SetTime(lo);
      if (Time > hi) SetTime(hi);
      CursorX = xr;
      TimeRow = FloorToInt(static_cast<float>(Time));
    }
  }
  // Uses the same backward search and five-pixel bands as MouseDown, so the pointer shape shows in
  // advance what a press would grab. The two places have to be changed together.
  if (DragState == 0 && !TimeAreaHeld) {
    TTimelineCursor shape = TTimelineCursor::Default;
    std::int32_t off = 0;
    const std::int32_t ti = x > MenuWidth && y > RulerHeight ? TrackAtY(y, off) : -1;
    if (const TEngineTrack* track = Track(ti)) {
      const std::int64_t xr = x - MenuWidth;
      for (std::int32_t i = track->Orders.Count() - 1; i >= 0; --i) {
        const auto* o = track->Orders.GetOrder(i);
        if (o == nullptr || o->Pattern == nullptr) continue;
        const std::int64_t x1 = static_cast<std::int64_t>(TicksToPixelsZ(o->Time)) - Scroll;
        const std::int64_t x2 =
            static_cast<std::int64_t>(TicksToPixelsZ(static_cast<std::int64_t>(o->Time) + o->Duration)) - Scroll;
        if (x1 <= xr && xr <= x2) {
          shape = xr >= x2 - 5 || xr <= x1 + 5 ? TTimelineCursor::SizeWE : TTimelineCursor::Hand;
          break;
        }
      }
    }
    setCursor(shape);
  } else {
    invalidate();
  }
}

// ---------------------------------------------------------------- mouse up

void TTrackTimeLine::resizeOrder(TEnginePatternOrder* o, std::int64_t D) {
  // Moves one edge by D and lets it cross the other, with s, n and e as the old start, length and
  // end. For start 100 and length 50, a left edge moved by 20 gives 120 and 30; moved by 70 it
  // passes the end and gives 150 and 20. A right edge moved by -70 gives 80 and 20.
  const std::int64_t s = o->Time;
  const std::int64_t n = o->Duration;
  const std::int64_t e = s + n;
  std::int64_t ns = s, nn = n;
  std::int64_t d = AlignValue(D, e);
  if (!ResizeRightEdge) {
    // A start left of tick 0 is refused by moves; clamp the edge the same way.
    d = std::max(d, -s);
    if (d > n) {
      ns = e;
      nn = d - n;
    } else {
      ns = s + d;
      nn = n - d;
    }
  } else {
    if (d >= -n) {
      nn = n + d;
    } else {
      // The right edge has passed the start and is now the new start, so it may go no further left
      // than tick 0.
      d = std::max(d, -e);
      ns = e + d;
      nn = s - ns;
      if (nn < 0) nn = -nn;
    }
  }
  // All or nothing: if any value does not fit, the order keeps its old time and length.
  if (!InputInInt32Range(ns) || !InputInInt32Range(nn) || !InputInInt32Range(ns + nn)) return;
  o->Time = static_cast<std::int32_t>(ns);
  o->Duration = static_cast<std::int32_t>(nn);
  // The pattern can be shared, so this length is then seen by every order that uses it.
  if (ResizeModifier && o->Pattern != nullptr) o->Pattern->Duration = o->Duration;
}

void TTrackTimeLine::endEdgeDrag() {
  std::lock_guard<std::recursive_mutex> lock(ProjectLock);
  // A repeat only runs to the right. A leftward drag becomes 0 and then fails the test below, so
  // neither copies nor an undo record are made.
  if (ResizeRepeat) ResizeDelta = std::max(0, ResizeDelta);
  TEnginePatternOrder* o = ResizeOrder;
  if (o != nullptr && o->Pattern != nullptr && ResizeDelta != 0) {
    // Repeats end at the timeline's end, so a drag can never fill more
    // than the timeline holds.
    const std::int64_t timelineEnd =
        std::min<std::int64_t>(kInputInt32Max, static_cast<std::int64_t>(MaxTime) * TicksPerRowValue());
    if (!ResizeRepeat) {
      if (!ResizeGroup) {
        resizeOrder(o, ResizeDelta);
      } else {
        for (std::int32_t i = 0; i < Selection.Count(); ++i) {
          if (auto* so = Selection.GetOrder(i)) {
            ResizeOrder = so;
            resizeOrder(so, ResizeDelta);
          }
        }
      }
    } else if (!ResizeGroup) {
      TEngineTrack* track = Track(CurrentTrack);
      if (track != nullptr && track->Orders.IndexOf(o) >= 0) {
        const std::int64_t d = AlignValue(ResizeDelta, SelEnd);
        TTrackTimeLineUndoItem* undo = PushUndo(ResizeModifier ? ukOrdersPatternsCreated : ukOrdersCreated);
        markModified(true);
        const std::int64_t n = o->Duration;
        const std::int64_t e = static_cast<std::int64_t>(o->Time) + n;
        // A source of no length would be repeated forever.
        std::int64_t k = 0, R = n > 0 ? d : 0;
        // Lays copies end to end until the dragged distance is used up, cutting the last one. For
        // a source at 0 with length 96 and d = 240, copies start at 96, 192 and 288 with lengths
        // 96, 96 and 48. k is the distance filled so far, R what is left.
        while (R > 0 && e + k < timelineEnd) {
          const std::int64_t L = std::min({R, n, timelineEnd - (e + k)});
          auto* copy = new TEnginePatternOrder(track);
          copy->Time = static_cast<std::int32_t>(e + k);
          copy->Duration = static_cast<std::int32_t>(L);
          copy->Pattern = o->Pattern;
          if (ResizeModifier) {
            auto* p = new TEnginePattern();
            p->Assign(*o->Pattern);
            p->Name = copyPatternName(o->Pattern->Name);
            Project.Patterns->Add(p);
            undo->Patterns.Add(p);
            copy->Pattern = p;
          }
          track->Orders.Add(copy);
          undo->Orders.Add(copy);
          k += L;
          R -= L;
        }
        track->Orders.SortByTime();
      }
    } else if (SelEnd - SelStart > 0) {
      const std::int64_t d = AlignValue(ResizeDelta, SelEnd);
      TTrackTimeLineUndoItem* undo = PushUndo(ResizeModifier ? ukOrdersPatternsCreated : ukOrdersCreated);
      markModified(true);
      // The block from SelStart to SelEnd is repeated as a whole, so gaps between orders are kept.
      // With a block of 0 to 192, orders of length 96 at 0 and 96, and d = 240, the first round
      // puts copies at 192 and 288. The second has only 48 left: the first order is cut to 48 at
      // 384, and the second, starting 96 into the block, is left out.
      const std::int64_t P = static_cast<std::int64_t>(SelEnd) - SelStart;
      // Copies are not added to the selection, so they are not themselves repeated.
      const std::int32_t count = Selection.Count();
      for (std::int32_t i = 0; i < count; ++i) {
        auto* so = Selection.GetOrder(i);
        if (so == nullptr || so->Track == nullptr || so->Pattern == nullptr) continue;
        const std::int64_t rel = static_cast<std::int64_t>(so->Time) - SelStart;
        const std::int64_t n = so->Duration;
        std::int64_t k = 0, R = d;
        while (R > 0 && SelEnd + k < timelineEnd) {
          const std::int64_t L = std::min(R, P);
          const std::int64_t start = SelEnd + k + rel;
          if (rel <= L && start < timelineEnd) {
            auto* copy = new TEnginePatternOrder(so->Track);
            copy->Time = static_cast<std::int32_t>(start);
            std::int64_t len = rel + n > L ? L - rel : n;
            len = std::clamp<std::int64_t>(len, 0, kInputInt32Max - start);
            copy->Duration = static_cast<std::int32_t>(len);
            copy->Pattern = so->Pattern;
            if (ResizeModifier) {
              auto* p = new TEnginePattern();
              p->Assign(*so->Pattern);
              p->Name = copyPatternName(so->Pattern->Name);
              Project.Patterns->Add(p);
              undo->Patterns.Add(p);
              copy->Pattern = p;
            }
            so->Track->Orders.Add(copy);
            undo->Orders.Add(copy);
          }
          k += L;
          R -= L;
        }
        so->Track->Orders.SortByTime();
      }
    }
  }
  ResizeOrder = nullptr;
}

void TTrackTimeLine::MouseUp(TMouseButton /*button*/, TShiftState /*shift*/, std::int32_t x, std::int32_t y) {
  setCursor(TTimelineCursor::Default);
  LastMouseX = x;
  LastMouseY = y;
  // Stopped before the export check, so a release during export still ends auto scrolling.
  setTimer(TTimelineTimer::AutoScroll, false);
  TimeAreaHeld = false;
  if (VideoExportActive) return;
  bool repaint = false;
  switch (DragState) {
    case 0:
      if (Playing == 0) renderPreview();
      break;
    case 1: {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      for (std::int32_t i = 0; i < Selection.Count(); ++i) {
        auto* o = Selection.GetOrder(i);
        if (o == nullptr) continue;
        // While dragging, orders follow the pointer tick by tick and are aligned only here, each
        // on its own. An aligned value that would not fit is dropped and the order keeps its
        // unaligned time. Aligning can change the order of starts, hence the sort below.
        const std::int64_t a = AlignValue(o->Time, 0);
        if (InputInInt32Range(a) && InputInInt32Range(a + std::max(0, o->Duration))) o->Time = static_cast<std::int32_t>(a);
      }
      for (std::int32_t i = 0; i < Selection.Count(); ++i) {
        if (auto* o = Selection.GetOrder(i); o != nullptr && o->Track != nullptr) o->Track->Orders.SortByTime();
      }
      repaint = true;
      break;
    }
    case 2: {
      TEngineTrack* track = Track(DrawTrack);
      if (track != nullptr) {
        // Drawing to the left leaves the end before the start. A press and release on the same
        // tick creates nothing.
        if (DrawEnd < DrawStart) std::swap(DrawStart, DrawEnd);
        if (DrawStart != DrawEnd) {
          const std::int64_t a = AlignValue(DrawStart, 0);
          const std::int64_t n = AlignValue(DrawEnd, 0) - a;
          if (InputInInt32Range(a) && InputInInt32Range(n) && InputInInt32Range(a + n)) {
            std::lock_guard<std::recursive_mutex> lock(ProjectLock);
            auto* o = new TEnginePatternOrder(track);
            auto* p = new TEnginePattern();
            p->Name = newPatternName();
            o->Time = static_cast<std::int32_t>(a);
            // Order and pattern start out with the same length. Both also go into the undo item,
            // since this gesture created both.
            o->Duration = p->Duration = static_cast<std::int32_t>(n);
            o->Pattern = p;
            Project.Patterns->Add(p);
            track->Orders.Add(o);
            track->Orders.SortByTime();
            TTrackTimeLineUndoItem* undo = PushUndo(ukOrdersPatternsCreated);
            undo->Patterns.Add(p);
            undo->Orders.Add(o);
            markModified(false);
          }
        }
      }
      repaint = true;
      break;
    }
    case 3: {
      if (BandEnd < BandStart) std::swap(BandStart, BandEnd);
      if (BandLastTrack < BandFirstTrack) std::swap(BandFirstTrack, BandLastTrack);
      clearSelection();
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      for (std::int32_t t = std::max(0, BandFirstTrack); t <= BandLastTrack && t < TrackCount(); ++t) {
        const TEngineTrack* track = Track(t);
        if (track == nullptr) continue;
        for (std::int32_t i = 0; i < track->Orders.Count(); ++i) {
          auto* o = track->Orders.GetOrder(i);
          if (o == nullptr || o->Pattern == nullptr) continue;
          const std::int64_t e = static_cast<std::int64_t>(o->Time) + o->Duration;
          // Touching counts as overlap: a band from 96 to 192 also picks an order from 0 to 96.
          if (o->Time <= BandEnd && BandStart <= e) Selection.Add(o);
        }
      }
      repaint = true;
      break;
    }
    case 4:
      endEdgeDrag();
      repaint = true;
      break;
    default:
      break;
  }
  // Has to precede invalidate(), which does not refresh a stale preview while a drag is on.
  DragState = 0;
  DragTick = 0;
  if (repaint) {
    invalidate();
    renderPreview();
  }
  UpdateButtons();
}

// ---------------------------------------------------------------- double click, wheel, keys

void TTrackTimeLine::DoubleClick() {
  Focused = true;
  host_->TakeFocus();
  std::int32_t offset = 0;
  const std::int32_t t = TrackAtY(LastMouseY, offset);
  // Only the first line of a track header, left of the button strip, opens the name editor.
  // Anywhere else a double click closes an open edit without storing its text.
  if (LastMouseX > MenuWidth - HeaderButtonWidth || LastMouseY < RulerHeight || t < 0 || offset >= HeaderLineHeight) {
    if (NameEditOpen) host_->CloseNameEdit();
    NameEditOpen = false;
    NameEditState = -1;
    EditedTrack = -1;
  } else {
    // The name is taken over without an undo record, so the project must
    // at least know it changed.
    if (TEngineTrack* edited = Track(EditedTrack); edited != nullptr && edited->Name != EditedName) {
      edited->Name = EditedName;
      markModified(true);
    }
    // CurrentTrack was set by the press that belongs to this double click.
    NameEditState = CurrentTrack;
    EditedTrack = CurrentTrack;
  }
  invalidate();
  UpdateButtons();
  if (LastMouseX >= MenuWidth - HeaderButtonWidth && LastMouseY >= RulerHeight && t >= 0 &&
      Selection.Count() == 1) {
    // The scene editor is opened from the timer and not from here, so this handler has returned
    // before EditPatternScene runs.
    setTimer(TTimelineTimer::Edit, true);
  }
}

void TTrackTimeLine::EditTimerTick() {
  // Switched off first, so one double click leads to one call however long the editor takes.
  setTimer(TTimelineTimer::Edit, false);
  EditPatternScene();
}

void TTrackTimeLine::NameEditChanged(const std::string& text) {
  // Only the pending text is changed, cut to 128 bytes. The track gets it from CommitTrackName or
  // from a double click on a name.
  EditedName = text.size() > 128 ? text.substr(0, 128) : text;
}

void TTrackTimeLine::CommitTrackName() {
  if (TEngineTrack* track = Track(EditedTrack)) {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    TTrackTimeLineUndoItem* undo = PushUndo(ukTrackNames);
    undo->Tracks.Add(track);
    // The old name is saved before it is overwritten. Tracks and TrackNames run in parallel, so
    // both must be filled in the same order. If EditedTrack has no track, only the edit state is
    // cleared.
    undo->TrackNames.push_back(track->Name);
    markModified(false);
    track->Name = EditedName;
  }
  if (NameEditOpen) host_->CloseNameEdit();
  NameEditOpen = false;
  NameEditState = -1;
  EditedTrack = -1;
  invalidate();
}

void TTrackTimeLine::MouseWheel(TShiftState shift, std::int32_t delta) {
  if (VideoExportActive) return;
  // Only the direction counts, so a large delta still makes a single step.
  const std::int32_t d = delta > 0 ? 1 : delta < 0 ? -1 : 0;
  if (shift.Middle) {
    SetScale(std::max(1, Scale + d));
  } else {
    const std::int32_t last = TrackCount() - 1;
    // Turning the wheel up moves towards the first track. The current track moves by the same
    // step, within its own limits; with no tracks the position is 0 and the current track -1.
    ScrollBarTrack.Position = last < 0 ? 0 : std::clamp(ScrollBarTrack.Position - d, 0, last);
    CurrentTrack = last < 0 ? -1 : std::clamp(CurrentTrack - d, 0, last);
    host_->ScrollBarsChanged();
  }
  invalidate();
}

void TTrackTimeLine::KeyDown(std::int32_t key, TShiftState shift) {
  if (VideoExportActive || key <= 12) return;
  // The modifiers must match exactly, so Ctrl+Shift+C does not copy. Space is the exception and
  // works with any of them.
  const bool none = shift.None();
  const bool ctrl = shift.CtrlOnly();
  const bool shiftOnly = shift.ShiftOnly();
  switch (key) {
    case tkEnter:
      if (none) EditPatternScene();
      else if (shiftOnly) EditPatternName();
      break;
    case tkSpace:
      EditPatternName();
      break;
    case tkInsert:
      if (none) CreateNewPattern();
      else if (ctrl) AddNewTrack();
      break;
    case tkDelete:
      if (none) DeleteSelectedPatternOrders();
      else if (shiftOnly) DeleteSelectedPatterns();
      else if (ctrl) DeleteTrack();
      break;
    case tkA:
      if (ctrl) MarkAll();
      break;
    case tkC:
      if (ctrl) CopySelection();
      break;
    case tkV:
      if (ctrl) PasteClipboard();
      break;
    case tkX:
      if (ctrl) CutSelection();
      break;
    case tkZ:
      if (ctrl) Undo();
      break;
    case tkNumAdd:
      if (ctrl) UncollapseAll();
      break;
    case tkNumSubtract:
      if (ctrl) CollapseAll();
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- timers

void TTrackTimeLine::AutoScrollTimerTick() {
  double t = Time;
  const std::int32_t s0 = Scroll;
  std::int64_t s = s0, p = s0;
  // Makes several small steps per tick, fewer at larger scales: 3 gives 3 steps, 20 gives 0 and is
  // raised to 1, 0 gives 10 and -1 gives 20.
  std::int32_t steps = Scale >= 1 ? 10 / Scale : (1 - Scale) * 10;
  if (steps < 1) steps = 1;
  const std::int64_t r = static_cast<std::int64_t>(hostWidth()) - MenuWidth - ABlock;
  // Without smooth scrolling the cursor is rounded down to twentieths of a row: 2.37 becomes 47 /
  // 20 = 2.35.
  const auto snap = [&](double v) { return SmoothScroll ? v : FloorToInt(static_cast<float>(v * 20.0)) / 20.0; };
  for (std::int32_t i = 0; i < steps; ++i) {
    p = s;
    if (AutoScrollX < 0) {
      if (Time == 0.0) return;
      s -= ABlock;
      t = snap(static_cast<double>(s) / ABlock);
    } else if (AutoScrollX > r) {
      if (t == MaxTime) return;
      if (MaxTime <= static_cast<double>(s + r) / ABlock) {
        t = MaxTime;
      } else {
        s += ABlock;
        t = snap(static_cast<double>(s + r) / ABlock);
      }
    }
  }
  SetTime(t);
  // The steps may carry s below 0, so it is clamped before it becomes the new scroll position.
  SetScroll(static_cast<std::int32_t>(std::clamp<std::int64_t>(s, 0, kInputInt32Max)));
  if (Scroll != p) {
    // The pointer rests while the content slides beneath it, so MouseMove sees no change. The
    // distance scrolled since the start of this tick is therefore added to whatever the drag is
    // changing. A moved selection shifts as a whole or not at all, as in MouseMove.
    const std::int32_t D = PixelsToTicks(static_cast<std::int64_t>(Scroll) - s0);
    switch (DragState) {
      case 1: {
        std::lock_guard<std::recursive_mutex> lock(ProjectLock);
        bool ok = true;
        for (std::int32_t i = 0; i < Selection.Count() && ok; ++i) {
          const auto* o = Selection.GetOrder(i);
          if (o != nullptr) {
            const std::int64_t ns = static_cast<std::int64_t>(o->Time) + D;
            ok = InputInInt32Range(ns) && InputInInt32Range(ns + std::max(0, o->Duration));
          }
        }
        if (ok) {
          for (std::int32_t i = 0; i < Selection.Count(); ++i) {
            if (auto* o = Selection.GetOrder(i)) o->Time += D;
          }
        }
        break;
      }
      case 2:
        DrawEnd = static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(DrawEnd) + D, 0, kInputInt32Max));
        break;
      case 3:
        BandEnd = static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(BandEnd) + D, 0, kInputInt32Max));
        break;
      case 4:
        ResizeDelta = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(ResizeDelta) + D, -kInputInt32Max, kInputInt32Max));
        break;
      default:
        break;
    }
    // The bar moves in whole rows: with ABlock 20, a scroll of 95 shows as 80.
    ScrollBarTime.Position = Scroll / ABlock * ABlock;
    host_->ScrollBarsChanged();
    invalidate();
    if (DragState == 0) renderPreview();
  }
}

void TTrackTimeLine::VerticalScrollTimerTick() {
  // One step per arming. The MouseMove calls below arm it again if the pointer is still outside
  // the view.
  setTimer(TTimelineTimer::VerticalScroll, false);
  if (VerticalScrollDelta == 0) return;
  const std::int32_t before = ScrollBarTrack.Position;
  const std::int32_t maxPos = std::max(ScrollBarTrack.Min, ScrollBarTrack.Max);
  ScrollBarTrack.Position = std::clamp(before + VerticalScrollDelta, ScrollBarTrack.Min, maxPos);
  // At the first or last position nothing is replayed, so the chain of ticks stops until the mouse
  // moves again.
  if (ScrollBarTrack.Position == before) return;
  host_->ScrollBarsChanged();
  if (DragState == 1) {
    // Advanced along with the view, so that the replayed MouseMove finds the target row equal to
    // DragTrack and does not shift the selection a second time.
    DragTrack += VerticalScrollDelta;
    {
      std::lock_guard<std::recursive_mutex> lock(ProjectLock);
      bool ok = true;
      for (std::int32_t i = 0; i < Selection.Count() && ok; ++i) {
        const auto* o = Selection.GetOrder(i);
        // A null entry yields -1 and refuses the step, which is why the loop below can use its
        // orders without a test.
        const std::int32_t ti = o != nullptr ? trackIndexOf(o->Track) : -1;
        ok = ti >= 0 && ti + VerticalScrollDelta >= 0 && ti + VerticalScrollDelta < TrackCount();
      }
      if (ok) {
        for (std::int32_t i = 0; i < Selection.Count(); ++i) {
          auto* o = Selection.GetOrder(i);
          TEngineTrack* to = Track(trackIndexOf(o->Track) + VerticalScrollDelta);
          o->Track->Orders.Remove(o);
          o->Track = to;
          to->Orders.Add(o);
          to->Orders.SortByTime();
        }
      }
    }
    invalidate();
    MouseMove(LastMoveShift, LastMoveX, LastMoveY);
  } else if (DragState == 3) {
    // The far end of the band follows the scrolling and stays on an existing track. The replayed
    // move then updates BandEnd.
    BandLastTrack = std::clamp(BandLastTrack + VerticalScrollDelta, 0, std::max(0, TrackCount() - 1));
    invalidate();
    MouseMove(LastMoveShift, LastMoveX, LastMoveY);
  }
}

}  // namespace gd
