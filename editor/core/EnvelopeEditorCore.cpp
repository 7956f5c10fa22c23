// The shared curve-editor core. See EnvelopeEditorCore.h.
#include "editor/core/EnvelopeEditorCore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/EnvelopeEvaluation.h"

namespace gd {

// The index goes by address because MouseDown and InsertNode read it back after the sort to keep
// hold of the node they just made.
void TEnvelopeCurveTraits::Sort(Curve& c, std::int32_t* selected) { SortEnvelopeNodes(&c, selected); }

void TCameraPathCurveTraits::Sort(Curve& c, std::int32_t* selected) { SortCameraPathNodes(&c, selected); }

std::int32_t TCameraPathCurveTraits::Field(const Node& n, std::int32_t ch) {
  switch (ch) {
    case EaseIn: return n.EaseIn;
    case EaseOut: return n.EaseOut;
    case Tension: return n.Tension;
    case Continuity: return n.Continuity;
    case Bias: return n.Bias;
    default: return 0;
  }
}

void TCameraPathCurveTraits::SetField(Node& n, std::int32_t ch, std::int32_t v) {
  switch (ch) {
    case EaseIn: n.EaseIn = static_cast<std::uint8_t>(v); break;
    case EaseOut: n.EaseOut = static_cast<std::uint8_t>(v); break;
    case Tension: n.Tension = static_cast<std::int8_t>(v); break;
    case Continuity: n.Continuity = static_cast<std::int8_t>(v); break;
    case Bias: n.Bias = static_cast<std::int8_t>(v); break;
    default: break;
  }
}

// Signed channels drop the 128 that AxisValue adds, then lose the ends of the axis: u 0, 1 and 2
// all give -126, and u 254 and 255 both give 126. Clamping here also keeps the later cast to an
// 8-bit field from wrapping.
std::int32_t TCameraPathCurveTraits::FieldFromAxis(std::int32_t u, std::int32_t ch) {
  return Signed(ch) ? std::clamp(u - 128, -126, 126) : std::clamp(u, 0, 255);
}

TCameraPathNode TCameraPathCurveTraits::NewEmpty(std::uint8_t kind) {
  Node n;
  n.Interpolation = kind;
  n.Position = Project.Camera.Position;
  n.Orientation = Project.Camera.Orientation;
  return n;
}

// Only the channel on show takes the clicked value; the other channels keep the node's defaults,
// and the pose comes from NewEmpty.
TCameraPathNode TCameraPathCurveTraits::NewFromMouse(std::int32_t tick, std::int32_t u, std::int32_t ch,
                                                     std::uint8_t kind) {
  Node n = NewEmpty(kind);
  n.Tick = tick;
  SetField(n, ch, FieldFromAxis(u, ch));
  return n;
}

// The neighbours are ignored on purpose of the signature only: the new key frame holds the current
// camera pose, not a blend of the two around it.
TCameraPathNode TCameraPathCurveTraits::NewBetween(const Node&, const Node&, std::int32_t tick, std::int32_t,
                                                   std::uint8_t kind) {
  Node n = NewEmpty(kind);
  n.Tick = tick;
  return n;
}

// Starts from a copy of the last key frame, so pose, tension, continuity and bias carry over,
// while both eases start again at 0.
TCameraPathNode TCameraPathCurveTraits::NewAfterLast(const Node& last, std::int32_t tick, std::int32_t,
                                                     std::uint8_t kind) {
  Node n = last;
  n.Tick = tick;
  n.Interpolation = kind;
  n.EaseIn = n.EaseOut = 0;
  return n;
}

namespace {
// Takes 64 bits so that callers can add offsets to a tick and have the sum limited before it is
// narrowed.
std::int32_t ClampTick(std::int64_t t) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(t, 0, kCurveMaxTick));
}
}  // namespace

// Leaves a 10 pixel margin above and below the value band and turns the axis over, since y grows
// downwards. With ViewHeight 275 the band is 255 pixels: u 255 gives y 10, u 128 gives 137 and u 0
// gives 265. MouseValue is the inverse, so the two must change together.
template <typename T>
std::int64_t TCurveEditorCore<T>::ValueY(std::int32_t u) const {
  return (255 - std::int64_t{u}) * (std::int64_t{ViewHeight} - 20) / 255 + 10;
}

// An alignment of 1 or below means no snapping, which also keeps a zero out of the division. With
// align 4, both 6 (1.5 steps) and 10 (2.5 steps) become 8.
template <typename T>
std::int32_t TCurveEditorCore<T>::Snap(std::int32_t v, std::int32_t align) const {
  if (align <= 1) return v;
  // Round to nearest, ties to even (the default floating-point rounding).
  return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(v) / align) * align);
}

template <typename T>
bool TCurveEditorCore<T>::MouseTick(std::int32_t x, std::int32_t& tick) const {
  const std::int64_t x0 = OriginX();
  if (x < x0 || ZoomInUse <= 0) return false;
  const std::int64_t t = (x - x0) / ZoomInUse;
  tick = Snap(ClampTick(t), TickAlign);
  // Snapping can round up past the limit, so the tick is clamped again: 16777216 with an alignment
  // of 10 snaps to 16777220 and comes back to 16777216.
  tick = ClampTick(tick);
  return true;
}

template <typename T>
bool TCurveEditorCore<T>::MouseValue(std::int32_t y, std::int32_t& value) const {
  // A view of 20 pixels or less has no value axis to point at.
  if (ViewHeight <= 20 || y < 10 || y > ViewHeight - 10) return false;
  const std::int64_t v = 255 - (std::int64_t{y} - 10) * 255 / (ViewHeight - 20);
  // The clamp follows the snap for the same reason: 250 with an alignment of 16 snaps to 256,
  // which would wrap to 0 in an 8-bit value.
  value = std::clamp(Snap(static_cast<std::int32_t>(v), ValueAlign), 0, 255);
  return true;
}

// Scrolls no further than needed. A tick left of the view becomes the scroll position itself; one
// too far right is brought just inside the right edge. The final clamp keeps the scroll from going
// negative.
template <typename T>
void TCurveEditorCore<T>::ScrollIntoView(std::int64_t tick) {
  std::int64_t scroll = ScrollTick;
  if (tick < scroll) scroll = std::max<std::int64_t>(tick, 0);
  // The smallest scroll with scroll × zoom + width − 18 ≥ zoom × tick, when
  // the current one is smaller (closed form of stepping by one).
  if (ZoomInUse > 0) {
    // With zoom 4, width 218, scroll 0 and tick 100, need is 400 - 218 + 18 = 200 and the scroll
    // becomes 50. The tick then lies at x 210, 8 pixels short of the edge. Adding ZoomInUse - 1
    // rounds the division up.
    const std::int64_t need = std::int64_t{ZoomInUse} * tick - ViewWidth + 18;
    if (scroll * ZoomInUse < need) scroll = (need + ZoomInUse - 1) / ZoomInUse;
  }
  ScrollTick = static_cast<std::int32_t>(std::clamp<std::int64_t>(scroll, 0, INT32_MAX));
  Host_.InvalidateView();
}

template <typename T>
void TCurveEditorCore<T>::Layout() {
  // Latched here so that the mouse code divides by the same zoom the node positions below were
  // computed with, even if Zoom is set again before the next layout.
  ZoomInUse = Zoom;
  // The smaller of the stored count and the array size is used, so a count larger than the array
  // never reads past its end.
  const std::int32_t n = std::min<std::int64_t>(Count(), Target != nullptr ? T::Nodes(*Target).size() : 0);
  NodePositions.resize(static_cast<std::size_t>(std::max(n, 0)));
  for (std::int32_t i = 0; i < n; ++i) {
    const Node& node = NodeRef(i);
    // Far-off nodes are pinned to half the 32-bit range, which leaves headroom for adding small
    // offsets to a position.
    const auto clamp32 = [](std::int64_t v) {
      return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN / 2, INT32_MAX / 2));
    };
    NodePositions[static_cast<std::size_t>(i)] = {clamp32(TickX(node.Tick)), clamp32(ValueY(T::AxisValue(node, Channel)))};
  }
}

// Tests against the last layout, not the live nodes, so positions are as fresh as the latest
// Layout call. The count is limited by both the curve and the table because an edit may have
// changed one since. Where boxes overlap, the highest index wins; a half size of 4 makes a box 9
// pixels wide, edges included.
template <typename T>
std::int32_t TCurveEditorCore<T>::NodeAt(std::int32_t x, std::int32_t y) const {
  if (Target == nullptr) return -1;
  const std::int32_t n = std::min<std::int32_t>(Count(), static_cast<std::int32_t>(NodePositions.size()));
  const std::int64_t h = NodeHalfSize;
  std::int32_t hit = -1;
  for (std::int32_t i = 0; i < n; ++i) {
    const TCurvePoint& p = NodePositions[static_cast<std::size_t>(i)];
    if (p.X - h <= x && x <= p.X + h && p.Y - h <= y && y <= p.Y + h) hit = i;
  }
  return hit;
}

// Keeps the array larger than the count, and roughly doubles it when it must grow: asking for 2
// with 2 slots gives 6. The resize can move the storage, so node references taken before this call
// must not be used after it.
template <typename T>
void TCurveEditorCore<T>::Grow(std::int32_t newCount) {
  auto& nodes = T::Nodes(*Target);
  if (static_cast<std::size_t>(newCount) >= nodes.size()) nodes.resize(2 * static_cast<std::size_t>(newCount) + 2);
}

// Both curve kinds mark the project as modified; only traits with RenderDirty, the envelope's,
// also raise Project.Changed.
template <typename T>
void TCurveEditorCore<T>::MarkChanged() {
  Project.Modified = true;
  if constexpr (T::RenderDirty) Project.Changed = true;
}

// A left click on free space adds a node and starts dragging it; on a node it selects and drags
// that one. A right click on a node selects it and opens the menu. The host is called back with
// ProjectLock held.
template <typename T>
void TCurveEditorCore<T>::MouseDown(TCurveMouseButton button, std::int32_t x, std::int32_t y) {
  if (Target == nullptr) return;
  {
    std::lock_guard lock(ProjectLock);
    const std::int32_t hit = NodeAt(x, y);
    if (button == TCurveMouseButton::Left) {
      std::int32_t& count = T::Count(*Target);
      if (hit < 0 && count <= kCurveMaxNodes - 1 && !Host_.NoNewNodes()) {
        std::int32_t t = 0, v = 0;
        // A click in the margins, where one of the axes has no value, adds nothing and leaves the
        // selection as it was.
        if (MouseTick(x, t) && MouseValue(y, v)) {
          std::int32_t index;
          if (count <= 0) {
            count = 0;
            Grow(2);
            // The first click on an empty curve makes two nodes of equal value, one at tick 0 and
            // one under the mouse, so the curve has a start. The second one is dragged.
            N(0) = T::NewFromMouse(0, v, Channel, DefaultInterpolation);
            N(1) = T::NewFromMouse(t, v, Channel, DefaultInterpolation);
            count = 2;
            index = 1;
          } else {
            std::int32_t last = -1;
            for (std::int32_t i = 0; i < count; ++i) {
              if (NodeRef(i).Tick < t) last = i;
            }
            // The new node goes right after the last one with a smaller tick: ticks 0, 10, 20 and
            // a click at 15 give index 2. With no smaller tick it is appended, and the sort below
            // puts it in place.
            index = last < 0 ? count : last + 1;
            Grow(count + 1);
            for (std::int32_t i = count; i > index; --i) N(i) = N(i - 1);
            N(index) = T::NewFromMouse(t, v, Channel, DefaultInterpolation);
            ++count;
          }
          T::Sort(*Target, &index);
          DragNode = SelectedNode = index;
          Dragging = true;
          MarkChanged();
          Host_.InvalidateView();
          Host_.UpdatePreview();
          Seek(t);
        }
      } else {
        // Reached for a hit, but also for a miss when nodes may not be added. A miss then clears
        // the selection and only moves the timeline cursor, and that only for traits with Seeks.
        DragNode = SelectedNode = hit;
        Dragging = hit >= 0;
        Host_.InvalidateView();
        std::int32_t v = 0;
        if (hit >= 0) {
          Seek(NodeRef(hit).Tick);
        } else if (x >= OriginX() && MouseValue(y, v) && ZoomInUse > 0) {
          Seek((x - OriginX()) / ZoomInUse);  // not snapped
        }
      }
    } else if (button == TCurveMouseButton::Right && hit >= 0) {
      PopupNode = SelectedNode = hit;
      Host_.InvalidateView();
      Host_.ShowPopupMenu(x, y);
    }
  }
  Host_.InvalidateView();
}

template <typename T>
void TCurveEditorCore<T>::MouseMove(std::int32_t x, std::int32_t y) {
  if (Target == nullptr) return;
  std::lock_guard lock(ProjectLock);
  const std::int32_t d = DragNode;
  // The dragged index is checked again on each move because the curve may have become shorter
  // since the button went down.
  if (!Dragging || d < 0 || d >= Count()) return;
  bool assigned = false;
  std::int32_t t = 0, v = 0;
  if (MouseTick(x, t)) {
    // The tick moves only while it stays strictly between its neighbours, so a drag can't reorder
    // nodes and no sort is needed: between 10 and 20 it accepts 11 to 19. Node 0 keeps its tick.
    // The value below follows the mouse even when the tick is refused.
    if (d > 0 && NodeRef(d - 1).Tick < t && (d == Count() - 1 || t < NodeRef(d + 1).Tick)) N(d).Tick = t;
    assigned = true;
  }
  if (MouseValue(y, v)) {
    T::SetField(N(d), Channel, T::FieldFromAxis(v, Channel));
    assigned = true;
  }
  if (assigned) {
    MarkChanged();
    ScrollToSelected();
    Host_.InvalidateView();
    Host_.UpdatePreview();
  }
}

template <typename T>
void TCurveEditorCore<T>::MouseUp() {
  if (Target == nullptr) return;
  DragNode = -1;
  if (Dragging) Host_.UpdatePreview();
  Dragging = false;
}

template <typename T>
void TCurveEditorCore<T>::DeleteNode() {
  if (Target == nullptr) return;
  {
    std::lock_guard lock(ProjectLock);
    PopupNode = -1;
    std::int32_t& count = T::Count(*Target);
    const std::int32_t s = SelectedNode;
    // The first node can be deleted only when it is the last one left, so a curve with several
    // nodes keeps its start.
    if ((s > 0 && s < count) || (s == 0 && count == 1)) {
      for (std::int32_t i = s; i + 1 < count; ++i) N(i) = N(i + 1);
      --count;
      // The selection stays at the same index, now the following node. Removing the final node
      // steps it back, and emptying the curve leaves -1.
      if (SelectedNode >= count) SelectedNode = count - 1;
      ScrollToSelected();
      MarkChanged();
      Host_.InvalidateView();
    }
  }
  Host_.UpdatePreview();
}

// Adds a node midway to the next one, or 10 ticks after the last one, or the first node of an
// empty curve. A curve that has nodes but no valid selection is left alone. KeyDown already holds
// ProjectLock when it calls this or DeleteNode, so the lock must allow the same thread to take it
// again.
template <typename T>
void TCurveEditorCore<T>::InsertNode() {
  if (Target == nullptr || Host_.NoNewNodes()) return;
  {
    std::lock_guard lock(ProjectLock);
    std::int32_t& count = T::Count(*Target);
    const std::int32_t s = SelectedNode;
    const bool wasEmpty = count <= 0;
    const bool validS = s >= 0 && s < count;
    if (validS && count < kCurveMaxNodes) {
      const std::int64_t b = NodeRef(s).Tick;
      if (s < count - 1) {
        const std::int64_t c = NodeRef(s + 1).Tick;
        // Taken as a distance because the nodes may be out of order before the sort below. Ticks
        // 10 and 20 place the new node at 15; neighbours on the same or adjacent ticks get none.
        const std::int64_t gap = c > b ? c - b : b - c;
        if (gap > 1) {
          const auto tick = static_cast<std::int32_t>(gap > 2 ? (b + c) / 2 : b);
          // Built as a separate value before Grow, which may move the storage that both neighbour
          // references point into.
          const Node made = T::NewBetween(NodeRef(s), NodeRef(s + 1), tick, Channel, DefaultInterpolation);
          Grow(count + 1);
          for (std::int32_t i = count; i > s + 1; --i) N(i) = N(i - 1);
          N(s + 1) = made;
          ++count;
          SelectedNode = s + 1;
        }
      } else {
        const Node made = T::NewAfterLast(NodeRef(s), ClampTick(b + 10), Channel, DefaultInterpolation);
        Grow(count + 1);
        N(count) = made;
        ++count;
        SelectedNode = count - 1;
      }
      Host_.InvalidateView();
    } else if (wasEmpty) {
      count = 0;
      Grow(1);
      N(0) = T::NewEmpty(DefaultInterpolation);
      count = 1;
      SelectedNode = 0;
      Host_.InvalidateView();
    }
    // Marked changed also when a small gap or the node limit inserted nothing.
    if (wasEmpty || validS) {
      T::Sort(*Target, &SelectedNode);
      ScrollToSelected();
      MarkChanged();
      Host_.InvalidateView();
    }
  }
  Host_.UpdatePreview();
}

template <typename T>
void TCurveEditorCore<T>::SetInterpolation(std::uint8_t kind) {
  if (Target == nullptr) return;
  std::lock_guard lock(ProjectLock);
  PopupNode = -1;
  if (ValidSelection()) {
    N(SelectedNode).Interpolation = kind;
    MarkChanged();
    Host_.InvalidateView();
    Host_.UpdatePreview();
  }
  // Set even without a selection, so the choice applies to the nodes created next.
  DefaultInterpolation = kind;
}

template <typename T>
void TCurveEditorCore<T>::SetInterpolationAll(std::uint8_t kind) {
  if (Target == nullptr) return;
  std::lock_guard lock(ProjectLock);
  DefaultInterpolation = kind;
  PopupNode = -1;
  for (std::int32_t i = 0; i < Count(); ++i) N(i).Interpolation = kind;
  MarkChanged();
  Host_.InvalidateView();
}

template <typename T>
void TCurveEditorCore<T>::ClearMarks() {
  MarkStart = MarkEnd = -1;
  Host_.InvalidateView();
}

// Keeps the start at or before the end: with marks 2 to 4, starting at node 6 gives 6 to 6.
// MarkEndHere mirrors this.
template <typename T>
void TCurveEditorCore<T>::MarkStartHere() {
  MarkStart = SelectedNode;
  if (MarkEnd < 0 || MarkEnd < SelectedNode) MarkEnd = SelectedNode;
  Host_.InvalidateView();
}

template <typename T>
void TCurveEditorCore<T>::MarkEndHere() {
  MarkEnd = SelectedNode;
  if (MarkStart < 0 || SelectedNode < MarkStart) MarkStart = SelectedNode;
  Host_.InvalidateView();
}

template <typename T>
void TCurveEditorCore<T>::Copy() {
  if (Target == nullptr) return;
  // Marks are plain indices that edits in this class don't shift, so the range is checked against
  // the current count before use. An unusable range leaves the earlier clipboard in place.
  if (0 <= MarkStart && MarkStart <= MarkEnd && MarkEnd < Count()) {
    Clipboard.assign(T::Nodes(*Target).begin() + MarkStart, T::Nodes(*Target).begin() + MarkEnd + 1);
    Host_.InvalidateView();
  }
}

// Inserts the clipboard at the selected node's tick and moves that node and all after it back by
// the clipboard's length. Ticks 10, 14 pasted at the second node of 0, 20, 30 give offset 10 and
// span 5, so the result is 0, 20, 24, 25, 35. It takes no lock itself; KeyDown calls it with
// ProjectLock held.
template <typename T>
bool TCurveEditorCore<T>::Paste() {
  if (Target == nullptr || Clipboard.empty() || !ValidSelection()) return false;
  const auto n = static_cast<std::int32_t>(Clipboard.size());
  std::int32_t& count = T::Count(*Target);
  if (std::int64_t{count} + n > kCurveMaxNodes) return false;  // the limit: nothing changes
  const std::int32_t s = SelectedNode;
  const std::int64_t offset = std::int64_t{NodeRef(s).Tick} - Clipboard.front().Tick;
  const std::int64_t span = std::int64_t{Clipboard.back().Tick} - Clipboard.front().Tick + 1;
  const std::int32_t newCount = count + n;
  auto& nodes = T::Nodes(*Target);
  if (nodes.size() <= static_cast<std::size_t>(newCount) + 2) nodes.resize(2 * (static_cast<std::size_t>(newCount) + 2));
  // Runs from the end so that no node is overwritten before it has been moved.
  for (std::int32_t i = count - 1; i >= s; --i) {
    N(i + n) = N(i);
    N(i + n).Tick = ClampTick(N(i + n).Tick + span);
  }
  for (std::int32_t j = 0; j < n; ++j) {
    N(s + j) = Clipboard[static_cast<std::size_t>(j)];
    N(s + j).Tick = ClampTick(N(s + j).Tick + offset);
  }
  count = newCount;
  // Follows the node that was selected before, which now sits behind the pasted ones.
  SelectedNode += n;
  MarkChanged();
  ScrollToSelected();
  Host_.InvalidateView();
  Host_.UpdatePreview();
  return true;
}

template <typename T>
void TCurveEditorCore<T>::DeleteMarked() {
  if (Target == nullptr) return;
  std::int32_t& count = T::Count(*Target);
  if (0 <= MarkStart && MarkStart <= MarkEnd && MarkEnd < count) {
    const std::int32_t removed = MarkEnd - MarkStart + 1;
    // Closes the gap by moving the tail down: with nodes 1 to 3 marked out of 6, nodes 4 and 5
    // move to 1 and 2, and the count becomes 3.
    for (std::int32_t i = MarkEnd + 1; i < count; ++i) N(i - removed) = N(i);
    count -= removed;
    Project.Modified = true;
    Host_.InvalidateView();
    Host_.UpdatePreview();
  }
}

// The last node and the repeat's first node share one slot, hence 2c - 1 nodes. Ticks 0, 10, 30
// become 0, 10, 30, 40, 60. An empty curve still counts as a change and returns true.
template <typename T>
bool TCurveEditorCore<T>::RepeatNodes() {
  if (Target == nullptr) return false;
  std::int32_t& count = T::Count(*Target);
  const std::int32_t c = count;
  if (c > 0) {
    if (2 * std::int64_t{c} - 1 > kCurveMaxNodes) return false;  // the limit: nothing changes
    Grow(2 * c - 1);
    const std::int64_t base = NodeRef(c - 1).Tick;
    for (std::int32_t i = 1; i < c; ++i) {
      N(c - 1 + i) = N(i);
      N(c - 1 + i).Tick = ClampTick(base + NodeRef(i).Tick);
    }
    // The joint takes the first node's data but keeps its own tick. This must follow the loop,
    // whose last pass still copies the old final node to the new end.
    Node& joint = N(c - 1);
    const Node& first = NodeRef(0);
    const std::int32_t tick = joint.Tick;
    joint = first;
    joint.Tick = tick;
    count = 2 * c - 1;
  }
  MarkChanged();
  Host_.InvalidateView();
  Host_.UpdatePreview();
  return true;
}

// Moves the selected node by a key step, or leaves it where a neighbour is too close; node 0 never
// moves. A step of +10 from tick 20 needs the next node beyond 30. The last node is held only by
// the tick limit.
template <typename T>
void TCurveEditorCore<T>::MoveTick(std::int32_t delta) {
  const std::int32_t s = SelectedNode;
  if (s <= 0) return;
  const std::int64_t t = NodeRef(s).Tick;
  const bool last = s == Count() - 1;
  std::int64_t nt = t;
  switch (delta) {
    case -1:
      if (!(NodeRef(s - 1).Tick < t - 1)) return;
      nt = t < 1 ? 0 : t - 1;
      break;
    case 1:
      if (!(last || t + 1 < NodeRef(s + 1).Tick)) return;
      nt = t >= kCurveMaxTick ? kCurveMaxTick : t + 1;
      break;
    case -10:
      if (!(NodeRef(s - 1).Tick < t - 18)) return;
      nt = t < 11 ? 0 : t - 10;
      break;
    case 10:
      if (!(last || t + 10 < NodeRef(s + 1).Tick)) return;
      nt = std::min<std::int64_t>(t + 10, kCurveMaxTick);
      break;
    default:
      return;
  }
  N(s).Tick = static_cast<std::int32_t>(nt);
}

template <typename T>
void TCurveEditorCore<T>::AddValue(std::int32_t delta) {
  SetSelectedValue(T::Field(NodeRef(SelectedNode), Channel) + delta);
}

// Clamping before SetField keeps the narrow field from wrapping: an envelope value of 250 raised
// by 16 stops at 255. The selection must be valid, which KeyDown checks first.
template <typename T>
void TCurveEditorCore<T>::SetSelectedValue(std::int32_t v) {
  T::SetField(N(SelectedNode), Channel, std::clamp(v, T::FieldMin(Channel), T::FieldMax(Channel)));
}

template <typename T>
bool TCurveEditorCore<T>::KeyDown(std::int32_t key, bool shift, bool ctrl, bool alt) {
  if (Target == nullptr) return false;
  bool consumed = false;
  {
    std::lock_guard lock(ProjectLock);
    // Without a valid selection no key does anything, so the code below can index the selected
    // node unchecked.
    if (!ValidSelection()) {
      Host_.InvalidateView();
      return false;
    }
    enum Group { Plain, ShiftOrCtrl, Alt, None } group = None;
    // Shift or Ctrl alone form one group, and Alt counts with or without Ctrl. Shift with Ctrl, or
    // Shift with Alt, matches no group and is not consumed.
    if (!shift && !ctrl && !alt) group = Plain;
    else if (shift != ctrl && !alt) group = ShiftOrCtrl;
    else if (alt && !shift) group = Alt;
    if (group == None) return false;
    // Done for every group before the main switch, so W, A, S and D act as arrows and can't serve
    // as command letters further down.
    switch (key) {
      case 'W': case cekNum8: key = cekUp; break;
      case 'S': case cekNum2: key = cekDown; break;
      case 'A': case cekNum4: key = cekLeft; break;
      case 'D': case cekNum6: key = cekRight; break;
      default: break;
    }
    const std::int32_t s = SelectedNode;
    const std::int32_t last = Count() - 1;
    const std::int32_t big = group == Alt ? 64 : 16;
    // handled leads to the shared update at the end, selectionOrTick adds scrolling to the node,
    // and seek moves the timeline cursor.
    bool handled = true, selectionOrTick = false, seek = false;
    switch (key) {
      case cekPageUp:
        if (group == Plain) { SelectedNode = std::max(s - 4, 0); selectionOrTick = true; }
        else AddValue(big);
        break;
      case cekPageDown:
        if (group == Plain) { SelectedNode = std::min(s + 4, last); selectionOrTick = true; }
        else AddValue(-big);
        break;
      case cekEnd:
        if (group == Plain) { SelectedNode = last; selectionOrTick = true; }
        else SetSelectedValue(T::FieldMin(Channel));
        break;
      case cekHome:
        if (group == Plain) { SelectedNode = 0; selectionOrTick = true; }
        else SetSelectedValue(T::FieldMax(Channel));
        break;
      case cekLeft:
        if (group == Plain) SelectedNode = std::max(s - 1, 0);
        else MoveTick(group == Alt ? -10 : -1);
        selectionOrTick = seek = true;
        break;
      case cekRight:
        if (group == Plain) SelectedNode = std::min(s + 1, last);
        else MoveTick(group == Alt ? 10 : 1);
        selectionOrTick = seek = true;
        break;
      case cekUp: AddValue(group == Alt ? 16 : 1); break;
      case cekDown: AddValue(group == Alt ? -16 : -1); break;
      default:
        handled = false;
        break;
    }
    // These commands notify the host and mark changes themselves, so they set consumed and not
    // handled, which skips the shared update.
    if (!handled && group == Plain) {
      consumed = true;
      switch (key) {
        case cekInsert: InsertNode(); break;
        case cekDelete: DeleteNode(); break;
        case 'B': ClearMarks(); break;
        case 'C': Copy(); break;
        case 'M': DeleteMarked(); break;
        case 'V': Paste(); break;
        case 'X': MarkEndHere(); break;
        case 'Y': MarkStartHere(); break;
        default: consumed = false; break;
      }
    } else if (!handled && key == 'P' && shift && !ctrl && !alt) {
      RepeatNodes();
      consumed = true;
    } else if (!handled && group == Alt && key >= '0' && key <= '9') {
      const auto digit = static_cast<std::uint8_t>(key - '0');
      // The lower digits set the selected node and digits from 5 up set all nodes. On a camera
      // path, where MaxKind is 2, Alt+7 gives every key frame kind 2, while Alt+3, 4, 8 and 9 do
      // nothing.
      if (digit <= T::MaxKind) {
        N(s).Interpolation = digit;
        DefaultInterpolation = digit;
        handled = true;
      } else if (digit >= 5 && digit - 5 <= T::MaxKind) {
        for (std::int32_t i = 0; i <= last; ++i) N(i).Interpolation = static_cast<std::uint8_t>(digit - 5);
        DefaultInterpolation = static_cast<std::uint8_t>(digit - 5);
        handled = true;
      }
    }
    if (handled) {
      if (selectionOrTick) ScrollToSelected();
      MarkChanged();
      Host_.InvalidateView();
      Host_.UpdatePreview();
      if (seek) Seek(NodeRef(SelectedNode).Tick);
      consumed = true;
    }
  }
  Host_.InvalidateView();
  return consumed;
}

// The template bodies live in this file and the header declares these two instances extern, so
// another traits type needs its own line here.
template class TCurveEditorCore<TEnvelopeCurveTraits>;
template class TCurveEditorCore<TCameraPathCurveTraits>;

std::optional<double> CameraPathSeekTarget(const TCameraPath* path, std::int64_t cursorTick, std::int64_t tick) {
  if (path == nullptr || !path->Active || !Project.Tracks) return std::nullopt;
  const std::int32_t ticksPerRow = Project.TicksPerRow > 0 ? Project.TicksPerRow : kNewProjectTicksPerRow;
  // The first pass accepts only orders that cover the cursor, the second any order, so the one
  // under the cursor wins over an earlier one.
  for (const bool atCursor : {true, false}) {
    for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
      const TEngineTrack* track = Project.Tracks->GetTrack(t);
      for (std::int32_t i = 0; track != nullptr && i < track->Orders.Count(); ++i) {
        const TEnginePatternOrder* o = track->Orders.GetOrder(i);
        if (o == nullptr || o->Pattern == nullptr) continue;
        if (atCursor && !(o->Time <= cursorTick && cursorTick <= std::int64_t{o->Time} + o->Duration)) continue;
        const std::int32_t si = Project.SceneIDMap[o->Pattern->SceneID];
        if (si < 0 || si >= static_cast<std::int32_t>(Project.Scenes.size())) continue;
        // Compared by address: the path must be the scene's own object, and a copy with equal
        // nodes finds nothing.
        if (&Project.Scenes[static_cast<std::size_t>(si)].CameraPath != path) continue;
        // The key frame's tick counts from the order's start: time 64, tick 48 and 8 ticks per row
        // give row 14.
        return static_cast<double>(std::int64_t{o->Time} + tick) / ticksPerRow;
      }
    }
  }
  return std::nullopt;
}

namespace {
// Four decimals, trailing zeros and then a trailing point removed.
std::string DumpNumber(double v) {
  char buffer[32];
  // The point stops the loop, so zeros before it survive: 0.5020 becomes 0.502, 1.0000 becomes 1
  // and 0.0000 becomes 0.
  int n = std::snprintf(buffer, sizeof buffer, "%.4f", v);
  while (n > 0 && buffer[n - 1] == '0') --n;
  if (n > 0 && buffer[n - 1] == '.') --n;
  // A tiny negative number rounds to -0.0000 and is stripped to -0, which is shown as plain 0.
  if (n == 2 && buffer[0] == '-' && buffer[1] == '0') return "V:0";
  std::string text = "V:";
  text.append(buffer, static_cast<std::size_t>(n));
  return text;
}
}  // namespace

std::string EnvelopeDumpValueText(std::uint8_t value) { return DumpNumber(std::clamp(value / 255.0, 0.0, 1.0)); }

// A signed field of 63 gives V:0.5. The clamp matters for stored values beyond the editor's range,
// such as -128, which shows as -1.
std::string CameraPathDumpValueText(std::int32_t field, bool isSigned) {
  return DumpNumber(isSigned ? std::clamp(field / 126.0, -1.0, 1.0) : std::clamp(field / 255.0, 0.0, 1.0));
}

}  // namespace gd
