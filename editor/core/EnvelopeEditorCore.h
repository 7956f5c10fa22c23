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
};

struct TCurvePoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
};

// The envelope: one value 0..255 per node.
struct TEnvelopeCurveTraits {
  using Node = TEnvelopeNode;
  using Curve = TEnvelope;
  static constexpr std::int32_t MinValue = 0;
  static constexpr std::int32_t MaxValue = 255;
  static TEnvelopeNodes& Nodes(Curve& c) { return c.Nodes; }
  static std::int32_t& Count(Curve& c) { return c.NodeCount; }
  static std::int32_t Value(const Node& n, std::int32_t /*channel*/) { return n.Value; }
  static void SetValue(Node& n, std::int32_t /*channel*/, std::int32_t v) { n.Value = static_cast<std::uint8_t>(v); }
  static Node MakeNode(std::int32_t tick, std::int32_t value, std::uint8_t interpolation, const Node* /*like*/) {
    Node n;
    n.Tick = tick;
    n.Value = static_cast<std::uint8_t>(value);
    n.Interpolation = interpolation;
    return n;
  }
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
  std::uint8_t DefaultInterpolation = 1;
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
  std::int64_t ValueY(std::int32_t value) const;
  // Tick and value under the mouse, snapped and clamped; false where the
  // mouse position changes nothing.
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

  ICurveEditorHost& Host_;
};

using TEnvelopeEditorCore = TCurveEditorCore<TEnvelopeCurveTraits>;
extern template class TCurveEditorCore<TEnvelopeCurveTraits>;

// "V:" text of the dump: value / 255 with four decimals, trailing zeros and
// point removed ("1", "0.502").
std::string EnvelopeDumpValueText(std::uint8_t value);

}  // namespace gd
