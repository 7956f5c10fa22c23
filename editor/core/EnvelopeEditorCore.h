// The curve editors' logic without a toolkit: the envelope editor and its
// twin, the camera-path editor, share one core parameterised on the node
// record and the value axis (`TCurveTraits`). The core holds the view
// geometry, the hit table written by the last layout, snapping, the mouse,
// key and menu commands, marks, the private clipboard and the capacity rule;
// the widget turns toolkit events into these calls and paints.
//
// Limits kept here (the widgets never see more): a curve never holds more
// than 65535 nodes through any edit (paste and repeat that would pass it are
// refused and change nothing), ticks moved by keys, paste and repeat stay at
// or below 16777216, all tick × zoom arithmetic is 64-bit, and a view of 20
// pixels or less in height edits no values. The hit table is sized by the
// node count, so curves loaded with more nodes lay out and hit-test safely.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "project/Globals.h"

namespace gd {

inline constexpr std::int32_t kCurveMaxNodes = 65535;
inline constexpr std::int32_t kCurveMaxTick = 16777216;

// Toolkit-neutral keys of the curve editors; letters and digits are their
// upper-case ASCII codes.
enum TCurveEditorKey : std::int32_t {
  cekPageUp = 0x2000,
  cekPageDown,
  cekEnd,
  cekHome,
  cekLeft,
  cekRight,
  cekUp,
  cekDown,
  cekInsert,
  cekDelete,
  cekNum2,
  cekNum4,
  cekNum6,
  cekNum8,
};

enum class TCurveMouseButton : std::uint8_t { Left, Right, Middle };

// What the editor asks of its surroundings.
class ICurveEditorHost {
 public:
  virtual ~ICurveEditorHost() = default;
  virtual void InvalidateView() {}
  virtual void UpdatePreview() {}
  virtual void ShowPopupMenu(std::int32_t /*x*/, std::int32_t /*y*/) {}
  // The main window's "NoNewNodes" check box.
  virtual bool NoNewNodes() const { return false; }
  // Camera paths: show the key frame at this local tick on the timeline.
  virtual void SeekTimelineToTick(std::int64_t /*tick*/) {}
};

struct TCurvePoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

// A curve's node record and value axis. The axis position u runs 0..255
// from bottom to top of the value band; a node's field for the shown channel
// maps onto it (AxisValue) and back from a mouse position (FieldFromAxis).
// The New* functions make the nodes that clicks and Insert create.

// The envelope: one value 0..255 per node, u = value.
struct TEnvelopeCurveTraits {
  using Node = TEnvelopeNode;
  using Curve = TEnvelope;
  static constexpr bool RenderDirty = true;  // edits dirty the render state
  static constexpr bool Seeks = false;       // edits move no timeline cursor
  static constexpr std::uint8_t MaxKind = 4;  // Alt+0..4 one node, Alt+5..9 all
  static TEnvelopeNodes& Nodes(Curve& c) { return c.Nodes; }
  static std::int32_t& Count(Curve& c) { return c.NodeCount; }
  static std::int32_t AxisValue(const Node& n, std::int32_t) { return n.Value; }
  static std::int32_t Field(const Node& n, std::int32_t) { return n.Value; }
  static void SetField(Node& n, std::int32_t, std::int32_t v) { n.Value = static_cast<std::uint8_t>(v); }
  static std::int32_t FieldMin(std::int32_t) { return 0; }
  static std::int32_t FieldMax(std::int32_t) { return 255; }
  static std::int32_t FieldFromAxis(std::int32_t u, std::int32_t) { return u; }
  static Node NewFromMouse(std::int32_t tick, std::int32_t u, std::int32_t, std::uint8_t kind) {
    return {tick, static_cast<std::uint8_t>(u), kind};
  }
  static Node NewBetween(const Node& a, const Node& b, std::int32_t tick, std::int32_t, std::uint8_t kind) {
    return {tick, static_cast<std::uint8_t>((a.Value + b.Value) / 2), kind};
  }
  static Node NewAfterLast(const Node& last, std::int32_t tick, std::int32_t, std::uint8_t kind) {
    return {tick, static_cast<std::uint8_t>(last.Value / 2), kind};
  }
  static Node NewEmpty(std::uint8_t kind) { return {0, 0, kind}; }
  static void Sort(Curve& c, std::int32_t* selected);
};

// Camera-path key frames: the channel picks ease in, ease out (0..255,
// u = field), tension, continuity or bias (-126..126, u = field + 128).
// New key frames take the pose the preview shows (Project.Camera).
struct TCameraPathCurveTraits {
  using Node = TCameraPathNode;
  using Curve = TCameraPath;
  static constexpr bool RenderDirty = false;
  static constexpr bool Seeks = true;
  static constexpr std::uint8_t MaxKind = 2;  // Alt+0..2 one key frame, Alt+5..7 all
  enum Channel : std::int32_t { EaseIn = 0, EaseOut, Tension, Continuity, Bias };
  static TCameraPathNodes& Nodes(Curve& c) { return c.Nodes; }
  static std::int32_t& Count(Curve& c) { return c.NodeCount; }
  static bool Signed(std::int32_t ch) { return ch >= Tension; }
  static std::int32_t Field(const Node& n, std::int32_t ch);
  static void SetField(Node& n, std::int32_t ch, std::int32_t v);
  static std::int32_t AxisValue(const Node& n, std::int32_t ch) { return Field(n, ch) + (Signed(ch) ? 128 : 0); }
  static std::int32_t FieldMin(std::int32_t ch) { return Signed(ch) ? -126 : 0; }
  static std::int32_t FieldMax(std::int32_t ch) { return Signed(ch) ? 126 : 255; }
  static std::int32_t FieldFromAxis(std::int32_t u, std::int32_t ch);
  static Node NewFromMouse(std::int32_t tick, std::int32_t u, std::int32_t ch, std::uint8_t kind);
  static Node NewBetween(const Node& a, const Node& b, std::int32_t tick, std::int32_t ch, std::uint8_t kind);
  static Node NewAfterLast(const Node& last, std::int32_t tick, std::int32_t ch, std::uint8_t kind);
  static Node NewEmpty(std::uint8_t kind);
  static void Sort(Curve& c, std::int32_t* selected);
};

template <typename Traits>
class TCurveEditorCore {
 public:
  using Node = typename Traits::Node;
  using Curve = typename Traits::Curve;

  explicit TCurveEditorCore(ICurveEditorHost& host) : Host_(host) {}

  // Attached curve (nil for none); every handler does nothing without one.
  Curve* Target = nullptr;
  std::int32_t Channel = 0;  // the value axis shown (camera paths)

  std::int32_t ScrollTick = 0;
  std::int32_t SelectedNode = -1;
  std::int32_t DragNode = -1;
  std::int32_t PopupNode = -1;
  std::uint8_t DefaultInterpolation = Traits::MaxKind == 2 ? 2 : 1;
  bool Dragging = false;
  std::int32_t ViewWidth = 1;
  std::int32_t ViewHeight = 1;
  std::int32_t Zoom = 1;
  std::int32_t ZoomInUse = 1;
  std::int32_t TickAlign = 1;
  std::int32_t ValueAlign = 1;
  std::int32_t MarkStart = -1;
  std::int32_t MarkEnd = -1;
  std::int32_t NodeHalfSize = 4;
  std::vector<Node> Clipboard;
  // Node positions of the last layout, one per node in use.
  std::vector<TCurvePoint> NodePositions;

  // ---- geometry
  std::int64_t OriginX() const { return 10 - std::int64_t{ScrollTick} * Zoom; }
  std::int64_t TickX(std::int64_t tick) const { return tick * ZoomInUse - std::int64_t{ScrollTick} * Zoom + 10; }
  // The y of axis position u (0..255).
  std::int64_t ValueY(std::int32_t u) const;
  // Tick and axis position under the mouse, snapped and clamped; false where
  // the mouse position changes nothing.
  bool MouseTick(std::int32_t x, std::int32_t& tick) const;
  bool MouseValue(std::int32_t y, std::int32_t& value) const;
  void ScrollIntoView(std::int64_t tick);
  // ZoomInUse := Zoom and the hit table from the current geometry (the
  // paint's first steps).
  void Layout();
  std::int32_t NodeAt(std::int32_t x, std::int32_t y) const;

  // ---- mouse and keys
  void MouseDown(TCurveMouseButton button, std::int32_t x, std::int32_t y);
  void MouseMove(std::int32_t x, std::int32_t y);
  void MouseUp();
  // Returns whether the key was consumed by a command.
  bool KeyDown(std::int32_t key, bool shift, bool ctrl, bool alt);

  // ---- commands
  void DeleteNode();
  void InsertNode();
  void SetInterpolation(std::uint8_t kind);
  void SetInterpolationAll(std::uint8_t kind);
  void ClearMarks();
  void MarkStartHere();
  void MarkEndHere();
  void Copy();
  // False when nothing was pasted (no clipboard, no selection, or the result
  // would pass the node limit).
  bool Paste();
  void DeleteMarked();
  // Shift+P: the curve once more from its last node; false when the result
  // would pass the node limit.
  bool RepeatNodes();

  std::int32_t Count() const { return Target != nullptr ? Traits::Count(*Target) : 0; }
  const Node& NodeRef(std::int32_t i) const { return Traits::Nodes(*Target)[static_cast<std::size_t>(i)]; }

 private:
  Node& N(std::int32_t i) { return Traits::Nodes(*Target)[static_cast<std::size_t>(i)]; }
  void Grow(std::int32_t newCount);
  void MarkChanged();
  bool ValidSelection() const { return SelectedNode >= 0 && SelectedNode < Count(); }
  void ScrollToSelected() { ScrollIntoView(ValidSelection() ? NodeRef(SelectedNode).Tick : 0); }
  std::int32_t Snap(std::int32_t v, std::int32_t align) const;
  void MoveTick(std::int32_t delta);
  void AddValue(std::int32_t delta);
  void SetSelectedValue(std::int32_t v);
  void Seek(std::int64_t tick) {
    if constexpr (Traits::Seeks) Host_.SeekTimelineToTick(tick);
  }

  ICurveEditorHost& Host_;
};

using TEnvelopeEditorCore = TCurveEditorCore<TEnvelopeCurveTraits>;
using TCameraPathEditorCore = TCurveEditorCore<TCameraPathCurveTraits>;
extern template class TCurveEditorCore<TEnvelopeCurveTraits>;
extern template class TCurveEditorCore<TCameraPathCurveTraits>;

// Where key frame tick `tick` of `path` plays, in timeline rows, for the
// timeline cursor at `cursorTick`: the first pattern order (tracks in list
// order, orders in theirs) that covers the cursor (both ends included) and
// shows a scene whose active camera path is `path`; else the first such
// order anywhere. None when no order shows the path or it is inactive. A
// ticks-per-row of 0 or below counts as the new-project grid.
std::optional<double> CameraPathSeekTarget(const TCameraPath* path, std::int64_t cursorTick, std::int64_t tick);

// "V:" text of the dump: value / 255 with four decimals, trailing zeros and
// point removed ("1", "0.502").
std::string EnvelopeDumpValueText(std::uint8_t value);
// The same for a camera channel: f / 255 unsigned, f / 126 clamped to -1..1
// signed.
std::string CameraPathDumpValueText(std::int32_t field, bool isSigned);

}  // namespace gd
