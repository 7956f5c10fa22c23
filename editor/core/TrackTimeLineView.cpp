// The timeline's view: properties, mapping between ticks, rows and pixels,
// scrolling, the scroll bars, the alignment grid and the dialog helpers.
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "editor/core/ControlTrackTimeLine.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"

namespace gd {

namespace {
// Both limits are 64-bit, so comparisons and sums such as kViewInt32Max + 1 in ParseRangeEditText
// are worked out without overflow.
constexpr std::int64_t kViewInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
std::int32_t Clamp32(std::int64_t v) { return static_cast<std::int32_t>(std::clamp(v, kInt32Min, kViewInt32Max)); }
}  // namespace

// Sizes are given for 96 dpi and scaled here: 22 at 120 dpi is 27.5 and becomes 28, while 17 is
// 21.25 and becomes 21.
std::int32_t TTrackTimeLine::ScaleBy(std::int32_t n, double dpi) {
  return static_cast<std::int32_t>(std::round(n * dpi / 96.0));  // std::round: halves away from zero
}

TTrackTimeLine::TTrackTimeLine(ITimelineHost* host, double dpiX, double dpiY)
    : host_(host != nullptr ? host : &nullHost_) {
  // The comparison is negated so that NaN fails it as well; a zero, negative, huge or NaN
  // resolution falls back to 96.
  if (!(dpiX > 0.0) || !(dpiX < 10000.0)) dpiX = 96.0;
  if (!(dpiY > 0.0) || !(dpiY < 10000.0)) dpiY = 96.0;
  MenuWidth = ScaleBy(128, dpiX);
  HeaderButtonWidth = ScaleBy(16, dpiX);
  HeaderCellWidth = ScaleBy(128, dpiX);
  HeaderCellHeight = ScaleBy(16, dpiY);
  HeaderCellHeight2 = HeaderCellHeight;
  RulerHeight = ScaleBy(22, dpiY);
  SmallTrackHeight = ScaleBy(18, dpiY);
  TrackHeight = ScaleBy(48, dpiY);
  HeaderLineHeight = ScaleBy(17, dpiY);
  FontSize = ScaleBy(14, dpiY);
  ClipboardOrders.OwnsObjects = true;
  ClipboardPatterns.OwnsObjects = true;
}

TTrackTimeLine::~TTrackTimeLine() {
  // A timer still running is reported to the host as stopped before the view goes; one that is
  // already off causes no call.
  setTimer(TTimelineTimer::AutoScroll, false);
  setTimer(TTimelineTimer::VerticalScroll, false);
  setTimer(TTimelineTimer::Edit, false);
  UndoList.clear();
  Selection.ClearNoFree();
}

// The three flags record which timers the host has been asked to run. A request that changes
// nothing ends early, so callers may repeat it freely.
void TTrackTimeLine::setTimer(TTimelineTimer timer, bool on) {
  bool* flag = timer == TTimelineTimer::AutoScroll       ? &AutoScrollTimerEnabled
               : timer == TTimelineTimer::VerticalScroll ? &VerticalScrollTimerEnabled
                                                         : &EditTimerEnabled;
  if (*flag == on) return;
  *flag = on;
  host_->TimerChanged(timer, on);
}

void TTrackTimeLine::setCursor(TTimelineCursor cursor) {
  Cursor = cursor;
  host_->SetCursorShape(cursor);
}

// ---------------------------------------------------------------- setters

void TTrackTimeLine::SetMenuWidth(std::int32_t value) {
  if (value == MenuWidth) return;
  MenuWidth = value;
  invalidate();
}

// ABlock is the width of one row in pixels and has to follow Scale at once, because RowX,
// CursorViewX and Resize all multiply by it.
void TTrackTimeLine::SetScale(std::int32_t value) {
  if (value == Scale) return;
  Scale = std::clamp(value, 1, kMaxScale);
  ABlock = RowWidth * Scale;
  // CursorFromX divides by ABlock, so it must not be zero.
  if (ABlock == 0) ABlock = 1;
  Resize();  // the time scroll bar's range follows the zoom
  invalidate();
}

// The scroll offset is in pixels and not negative. The time bar's position is set here too, so a
// scroll that comes from SetPosition moves the bar as well.
void TTrackTimeLine::SetScroll(std::int32_t value) {
  if (value == Scroll) return;
  Scroll = std::max(0, value);
  ScrollBarTime.Position = Scroll;
  host_->ScrollBarsChanged();
  invalidate();
}

void TTrackTimeLine::SetScrollSpeed(std::int32_t value) {
  if (value == ScrollSpeed) return;
  ScrollSpeed = value;
}

void TTrackTimeLine::SetTime(double value) {
  // NaN compares false with both limits and would otherwise be stored as the time.
  if (std::isnan(value)) return;
  // Time is kept in hundredths of a row: 2.4375 becomes 2.44. The limits come after the rounding,
  // so the result cannot pass MaxTime.
  value = std::nearbyint(value * 100.0) / 100.0;  // to nearest, ties to even
  if (value < 0.0) value = 0.0;
  if (value > MaxTime) value = MaxTime;
  if (value == Time) return;
  Time = value;
  TimeRow = FloorToInt(static_cast<float>(Time));
  // CursorX is the start of the row the time lies in, not the exact place: with 16 pixels a row,
  // time 2.75 gives 32, while CursorViewX counts from 44.
  CursorX = Clamp32(static_cast<std::int64_t>(ABlock) * TimeRow);
  invalidate();
  host_->RepaintNow();
}

// Unlike SetTime this keeps the exact value, and it scrolls so that the cursor stays in the left
// half of the visible width. With 16 pixels a row, 800 visible pixels and no scroll, row 100 lies
// at 1600, past the middle at 400, so the scroll becomes 1200.
void TTrackTimeLine::SetPosition(double p) {
  if (std::isnan(p)) return;
  if (p < 0.0) p = 0.0;
  if (p > MaxTime) p = MaxTime;
  if (p == Time) return;
  Time = p;
  TimeRow = FloorToInt(static_cast<float>(p));
  CursorX = Clamp32(static_cast<std::int64_t>(ABlock) * TimeRow);
  const double c = ABlock * p;
  double s = Scroll;
  const double h = (hostWidth() - MenuWidth) * 0.5;
  // A cursor left of the view, as after a jump back, is brought to the left edge.
  if (c - s < 0.0) s = std::trunc(c);
  if (c >= s + h) s = std::trunc(c - h);
  if (s < 0.0) s = 0.0;
  // The limit is applied while the value is still a double, since converting one that is out of
  // range to an integer is undefined.
  SetScroll(Clamp32(static_cast<std::int64_t>(std::min(s, static_cast<double>(kViewInt32Max)))));
  invalidate();
  host_->RepaintNow();
}

void TTrackTimeLine::Resize() {
  if (!Ready) return;
  if (ABlock == 0) ABlock = 1;
  // The range leaves five rows after the end: 16 pixels a row, MaxTime 100 and 800 visible pixels
  // give 1680 - 800 = 880. Content narrower than the view gives 0.
  const std::int64_t max =
      std::llround(ABlock * (MaxTime + 5.0) - static_cast<double>(hostWidth() - MenuWidth));
  ScrollBarTime.Max = Clamp32(std::max<std::int64_t>(max, 0));
  const std::int64_t w = std::max(0, hostWidth() - MenuWidth);
  const std::int64_t m = ScrollBarTime.Max;
  if (m == 0 || w == 0) ScrollBarTime.PageSize = 1;
  else ScrollBarTime.PageSize = Clamp32(std::max(m / w, m * 16 / w));
  host_->ScrollBarsChanged();
}

// The bar counts whole tracks, not pixels. A track stops counting as hidden only if its own height
// is still free below it: with 200 pixels and tracks of 48, three tracks leave 56 and need no bar,
// while a fourth leaves 8 and counts as one hidden.
void TTrackTimeLine::UpdateTrackScrollBar() {
  std::int64_t avail = static_cast<std::int64_t>(hostHeight()) - RulerHeight;
  std::int32_t hidden = TrackCount();
  for (std::int32_t i = 0; i < TrackCount(); ++i) {
    const std::int32_t h = TrackHeightOf(Track(i));
    avail -= h;
    if (avail >= h) --hidden;
  }
  if (hidden < 0) hidden = 0;
  TScrollBarState& bar = ScrollBarTrack;
  if (hidden == 0) {
    bar.Enabled = false;
  } else {
    bar.Enabled = true;
    if (bar.Max != hidden) {
      bar.Min = 0;
      // A position past the new end moves to the last valid one: with 3 hidden tracks, position 4
      // becomes 2.
      if (hidden <= bar.Position) bar.Position = hidden < 2 ? 0 : hidden - 1;
      bar.Max = hidden;
      bar.SmallChange = 1;
      // A page is a sixteenth of the hidden tracks, rounded to nearest and at least 1; 24 hidden
      // tracks give 2.
      bar.LargeChange = std::max(1, (hidden + 8) / 16);
      bar.PageSize = 1;
    }
  }
  if (bar.Position == 0 || hidden == 0) {
    if (hidden == 0) {
      // TrackAtY starts at this position, so it has to return to the first track once nothing is
      // hidden.
      bar.Position = 0;
      if (bar.Visible) {
        bar.Visible = false;
        ScrollBarTrackPanelVisible = false;
        Resize();
      }
    } else if (!bar.Visible) {
      bar.Visible = true;
      ScrollBarTrackPanelVisible = true;
      Resize();
    }
  }
  host_->ScrollBarsChanged();
}

void TTrackTimeLine::ScrollBarTimeChanged(std::int32_t position) {
  ScrollBarTime.Position = position;
  SetScroll(position);
}

void TTrackTimeLine::ScrollBarTrackChanged(std::int32_t position) {
  ScrollBarTrack.Position = std::max(0, position);
  invalidate();
}

// ---------------------------------------------------------------- mapping

std::int32_t TTrackTimeLine::TicksPerRowValue() const {
  // The value serves as a factor and in conversions, so a project without a positive one uses the
  // default of a new project.
  return Project.TicksPerRow > 0 ? Project.TicksPerRow : kNewProjectTicksPerRow;
}

std::int32_t TTrackTimeLine::TicksToPixelsZ(std::int64_t ticks) const {
  return TicksToPixels(ticks, Scale, TicksPerRowValue());
}

// A positive Scale z means 2 * z pixels a row: with 24 ticks a row and z = 8, 40 pixels are 960 /
// 16 = 60 ticks. For z of 0 or less, a row takes 2 / (1 - z) pixels. The division truncates toward
// zero.
std::int32_t TTrackTimeLine::PixelsToTicks(std::int64_t pixels) const {
  const std::int64_t tpr = TicksPerRowValue();
  const std::int64_t z = Scale;
  if (z > 0) return Clamp32(tpr * pixels / (2 * z));
  return Clamp32(tpr * pixels * (1 - z) / 2);
}

// Turns a place in the song into an x in the view: the menu's width is added and the scroll taken
// off. The 64-bit result keeps places far outside the view from wrapping.
std::int64_t TTrackTimeLine::TickViewX(std::int64_t ticks) const {
  return static_cast<std::int64_t>(TicksToPixelsZ(ticks)) + MenuWidth - Scroll;
}

std::int64_t TTrackTimeLine::RowX(std::int64_t row) const {
  return static_cast<std::int64_t>(MenuWidth) - Scroll + row * ABlock;
}

std::int32_t TTrackTimeLine::CursorViewX() const {
  return Clamp32(static_cast<std::int64_t>(FloorToInt(static_cast<float>(ABlock * Time))) + MenuWidth - Scroll);
}

std::int32_t TTrackTimeLine::TrackCount() const { return Project.Tracks ? Project.Tracks->Count() : 0; }

TEngineTrack* TTrackTimeLine::Track(std::int32_t index) const {
  return Project.Tracks ? Project.Tracks->GetTrack(index) : nullptr;
}

std::int32_t TTrackTimeLine::TrackHeightOf(const TEngineTrack* track) const {
  return track != nullptr && track->SmallView ? SmallTrackHeight : TrackHeight;
}

// Returns the track under y and, in offset, the distance from its top; -1 stands for the ruler or
// the space below the tracks. With a ruler of 22 and tracks of 48, y = 80 gives the second track
// and offset 10.
std::int32_t TTrackTimeLine::TrackAtY(std::int32_t y, std::int32_t& offset) const {
  offset = 0;
  if (y < RulerHeight) return -1;
  std::int64_t top = RulerHeight;
  for (std::int32_t i = std::max(0, ScrollBarTrack.Position); i < TrackCount(); ++i) {
    const std::int32_t h = TrackHeightOf(Track(i));
    if (y < top + h) {
      offset = static_cast<std::int32_t>(y - top);
      return i;
    }
    top += h;
    if (top > y) break;
  }
  return -1;
}

// xRel is measured from the right edge of the menu. Without SmoothScroll the result drops to a
// twentieth of a row: 39 pixels at 16 a row are 2.4375 and become 2.4.
double TTrackTimeLine::CursorFromX(std::int32_t xRel) const {
  const double rows = (static_cast<double>(xRel) + Scroll) / ABlock;
  if (SmoothScroll) return rows;
  return FloorToInt(static_cast<float>(rows * 20.0)) / 20.0;
}

void TTrackTimeLine::SetCursorFromX(std::int32_t xRel) { SetTime(CursorFromX(xRel)); }

std::int64_t TTrackTimeLine::InsertionPoint() const {
  return std::max<std::int64_t>(0, PixelsToTicks(static_cast<std::int64_t>(CursorX) + Scroll));
}

// ---------------------------------------------------------------- alignment

std::int64_t TTrackTimeLine::AlignStep() const {
  const std::int64_t tpr = TicksPerRowValue();
  switch (AlignMode) {
    case 0:
      return 1;
    case 1:
      return tpr * Project.RowsPerBeat;
    case 2:
      return tpr * Project.RowsPerBeat * Project.BeatsPerBar;
    case 3:
      return tpr * Project.RowsPerPattern;
    default:
      if (AlignMode < 0) return AlignStepField;
      // From mode 4 on, the step doubles with each mode: at 24 ticks a row, mode 4 is one row and
      // mode 7 is 24 << 3 = 192 ticks. The bound of 24 limits the shift to 20.
      if (AlignMode >= 4 && AlignMode <= 24) return tpr << (AlignMode - 4);
      return 1;
  }
}

// Snaps value + anchor to the grid and takes the anchor off again. With step 16, anchor 5 and
// value 20, the sum 25 goes to 32 and the result is 27. A step below 2 leaves the value as it is.
std::int64_t TTrackTimeLine::AlignValue(std::int64_t value, std::int64_t anchor) const {
  // Negative values mirror the positive rule, so -24 snaps to -32 as 24 does to 32.
  const bool negative = value < 0;
  if (negative) {
    value = -value;
    anchor = -anchor;
  }
  const std::int64_t step = AlignStep();
  std::int64_t v = value + anchor;
  if (step >= 2) {
    // Floor division keeps the grid regular for negative sums too.
    const std::int64_t n = step / 2 + v;
    std::int64_t q = n / step;
    // Division truncates toward zero, so a negative sum off the grid needs one step less: -20 / 16
    // gives -1 and becomes -2.
    if (n % step != 0 && n < 0) --q;
    v = step * q;
  }
  const std::int64_t r = v - anchor;
  return negative ? -r : r;
}

// ---------------------------------------------------------------- dialogs

std::vector<std::string> TimelineTargetList() {
  // The three fixed entries come first, so FBO number i is item i + 3; TimelineTargetToItem and
  // TimelineItemToTarget rely on this order.
  std::vector<std::string> items{"Compute", "Invisible", "Screen"};
  for (const TFBO& fbo : Project.FBOs) items.push_back("[" + std::to_string(fbo.ID) + "] " + fbo.Name);
  return items;
}

std::int32_t TimelineTargetToItem(std::int32_t target) {
  if (target == kTrackTargetCompute) return 0;
  if (target == kTrackTargetInvisible) return 1;
  if (target == kTrackTargetScreen) return 2;
  if (target >= 1 && target <= 65535) {
    // The map is indexed by ID, hence the range check before it. An ID that leads to no existing
    // FBO shows as Invisible, as does any other unknown target.
    const std::int32_t index = Project.FBOIDMap[static_cast<std::size_t>(target)];
    if (index >= 0 && index < static_cast<std::int32_t>(Project.FBOs.size())) return index + 3;
  }
  return 1;
}

std::int32_t TimelineItemToTarget(std::int32_t item) {
  if (item == 0) return kTrackTargetCompute;
  if (item == 1) return kTrackTargetInvisible;
  if (item == 2) return kTrackTargetScreen;
  if (item >= 3 && item - 3 < static_cast<std::int32_t>(Project.FBOs.size())) {
    return Project.FBOs[static_cast<std::size_t>(item - 3)].ID;
  }
  return kTrackTargetInvisible;
}

std::vector<std::string> SceneDialogItems(std::int32_t sceneID, std::int32_t& index) {
  std::vector<std::string> items;
  index = -1;
  for (std::size_t i = 0; i < Project.Scenes.size(); ++i) {
    const TScene& s = Project.Scenes[i];
    items.push_back("[" + std::to_string(s.ID) + "] " + s.Name);
    if (s.ID == sceneID) index = static_cast<std::int32_t>(i);
  }
  // An unknown scene selects the last entry; with no scenes at all index stays -1, which
  // SceneDialogChoice refuses without touching sceneID.
  if (index < 0) index = static_cast<std::int32_t>(items.size()) - 1;
  return items;
}

bool SceneDialogChoice(std::int32_t index, std::int32_t& sceneID) {
  if (index < 0 || index >= static_cast<std::int32_t>(Project.Scenes.size())) return false;
  sceneID = Project.Scenes[static_cast<std::size_t>(index)].ID;
  return true;
}

std::int64_t ParseRangeEditText(std::string_view text) {
  // A decimal 32-bit integer with an optional sign and nothing else.
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return 0;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
    // One more than the largest value is let through so that -2147483648 can be read; the range
    // check after the sign refuses the positive form. Stopping here also keeps v from overflowing
    // on long input.
    if (v > kViewInt32Max + 1) return 0;
  }
  if (negative) v = -v;
  if (v < kInt32Min || v > kViewInt32Max) return 0;
  return v;
}

// ---------------------------------------------------------------- colours

std::int32_t TimelineSystemColors[32] = {
    0xC8D0D4, 0x984E00, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xD77800, 0xF0F0F0, 0x000000};

std::int32_t ResolveTimelineColor(std::int32_t color) {
  const auto u = static_cast<std::uint32_t>(color);
  // A top byte of 0x80 marks a system colour, and the low five bits choose its entry: 0x80000005
  // takes entry 5. For other colours the top byte is dropped.
  if ((u & 0xFF000000u) == 0x80000000u) return TimelineSystemColors[u & 31u];
  return static_cast<std::int32_t>(u & 0xFFFFFFu);
}

// Scales each channel by f / 256, so 128 turns 0xF0 into 0x78. f has to lie within 0 to 256,
// because the channels are joined with "or" and a larger result would run into its neighbour.
std::int32_t ScaleColor(std::int32_t color, std::int32_t f) {
  const auto u = static_cast<std::uint32_t>(ResolveTimelineColor(color));
  const auto ch = [&](int shift) { return (((u >> shift) & 0xFFu) * static_cast<std::uint32_t>(f) / 256u) << shift; };
  return static_cast<std::int32_t>(ch(0) | ch(8) | ch(16));
}

}  // namespace gd
