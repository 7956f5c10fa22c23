// Painting the timeline: ruler, tracks with their clips, headers and the
// cursor, every primitive clipped to the visible rectangle first.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

#include "editor/core/ControlTrackTimeLine.h"
#include "project/Globals.h"

namespace gd {

namespace {

// Turns the timeline's state into painter calls, back to front. PaintGL draws the ruler, gathers
// the selected orders and the patterns still listed in the project into two member sets, then
// calls paintTrack for each non-null track in view. paintTrack reads those sets to decide which
// clips to draw and how, so PaintGL must have filled them in the same paint. Tracks stack
// downwards below the ruler, and everything left of MenuWidth belongs to the header column.
// Painting also changes some state: it raises ABlock to at least 1 and opens a name edit that was
// asked for.
constexpr std::int32_t clBtnFace = static_cast<std::int32_t>(0x8000000F);
constexpr std::int32_t clWindowFrame = static_cast<std::int32_t>(0x80000006);
constexpr std::int32_t clBtnText = static_cast<std::int32_t>(0x80000012);
constexpr std::int32_t clHighlight = static_cast<std::int32_t>(0x8000000D);
constexpr std::int32_t clAppWorkSpace = static_cast<std::int32_t>(0x8000000C);
constexpr std::int32_t clActiveCaption = static_cast<std::int32_t>(0x80000002);
constexpr std::int32_t clWindow = static_cast<std::int32_t>(0x80000005);
constexpr std::int32_t clCaptionText = static_cast<std::int32_t>(0x80000009);
constexpr std::int32_t clWindowText = static_cast<std::int32_t>(0x80000008);
constexpr std::int32_t clHighlightText = static_cast<std::int32_t>(0x8000000E);

// Red sits in the low byte, so 0x2244FF becomes red 1.0, green 0.27, blue 0.13. The value passes
// through ResolveTimelineColor first, which lets callers hand over the cl constants as they are.
// Alpha is fixed at 1.
TTimelineColor Rgb(std::int32_t color) {
  const auto u = static_cast<std::uint32_t>(ResolveTimelineColor(color));
  return {static_cast<float>(u & 0xFF) / 255.0f, static_cast<float>((u >> 8) & 0xFF) / 255.0f,
          static_cast<float>((u >> 16) & 0xFF) / 255.0f, 1.0f};
}

// Halves all three channels in one shift. The mask clears the bit that each channel would push
// into the top of the one below: 0x000100 shifts to 0x000080, which would turn a trace of green
// into half red, and the mask drops it. 0xC0C0C0 gives 0x606060.
std::int32_t Halve(std::int32_t color) {
  const auto u = static_cast<std::uint32_t>(ResolveTimelineColor(color));
  return static_cast<std::int32_t>((u >> 1) & 0x7F7F7Fu);
}

struct Rect {
  double l, t, r, b;
  // Rectangles that don't overlap give an inverted result (l > r or t > b) rather than an empty
  // one at zero, so callers must test the edges before using it.
  Rect Intersect(const Rect& o) const { return {std::max(l, o.l), std::max(t, o.t), std::min(r, o.r), std::min(b, o.b)}; }
};

// Clipped drawing: a primitive that misses its clip rectangle is skipped.
class Clipped {
 public:
  explicit Clipped(ITimelinePainter& p) : p_(p) {}
  void Fill(Rect r, const Rect& clip, std::int32_t color) {
    r = r.Intersect(clip);
    // Touching edges count as empty here, while the line methods below keep a line that lies
    // exactly on a clip edge.
    if (r.l >= r.r || r.t >= r.b) return;
    p_.FillRect(float(r.l), float(r.t), float(r.r), float(r.b), Rgb(color));
  }
  // Vertical line at x from y0 to y1 (inclusive).
  void VLine(double x, double y0, double y1, float width, const Rect& clip, std::int32_t color) {
    if (x < clip.l || x > clip.r) return;
    if (y0 > y1) std::swap(y0, y1);
    y0 = std::max(y0, clip.t);
    y1 = std::min(y1, clip.b);
    if (y0 > y1) return;
    p_.DrawLine(float(x), float(y0), float(x), float(y1), width, Rgb(color));
  }
  void HLine(double y, double x0, double x1, float width, const Rect& clip, std::int32_t color) {
    if (y < clip.t || y > clip.b) return;
    if (x0 > x1) std::swap(x0, x1);
    x0 = std::max(x0, clip.l);
    x1 = std::min(x1, clip.r);
    if (x0 > x1) return;
    p_.DrawLine(float(x0), float(y), float(x1), float(y), width, Rgb(color));
  }
  // Each side is clipped on its own, so a box that runs out of view loses its hidden sides instead
  // of getting a false edge along the clip border.
  void Outline(const Rect& r, float width, const Rect& clip, std::int32_t color) {
    HLine(r.t, r.l, r.r, width, clip, color);
    HLine(r.b, r.l, r.r, width, clip, color);
    VLine(r.l, r.t, r.b, width, clip, color);
    VLine(r.r, r.t, r.b, width, clip, color);
  }
  // Draws s with its left edge at x, limited to the overlap of clip and bounds. Every character is
  // taken to be half the font size wide, the same estimate the centring code in paintTrack uses.
  void Text(const std::string& s, double x, double y, float size, Rect clip, const Rect& bounds, std::int32_t color) {
    if (s.empty()) return;
    clip = clip.Intersect(bounds);
    if (clip.l >= clip.r || clip.t >= clip.b) return;
    // Characters entirely outside the clip are not handed over.
    const double advance = size * 0.5;
    std::size_t first = 0;
    // Skips the characters that end left of the clip. With size 12 the advance is 6; for x = 80
    // and clip.l = 100, floor(20 / 6) = 3 characters go and drawing starts at 98, so the partly
    // visible fourth one is kept. The cap at s.size() keeps substr within the string.
    if (x + advance <= clip.l) first = static_cast<std::size_t>(std::min<double>(s.size(), std::floor((clip.l - x) / advance)));
    std::size_t last = s.size();
    // Rounded up so that a character cut by the right edge is still drawn. For x = 80 and clip.r =
    // 150, 70 / 6 rounds up to 12 characters. A text starting right of the clip gives a negative
    // count, which becomes 0 and ends the call below.
    const double maxChars = std::ceil((clip.r - x) / advance);
    if (maxChars < static_cast<double>(last)) last = maxChars < 0 ? 0 : static_cast<std::size_t>(maxChars);
    if (first >= last) return;
    p_.DrawText(std::string_view(s).substr(first, last - first), float(x + first * advance), float(y), size,
                Rgb(color), float(clip.l), float(clip.t), float(clip.r), float(clip.b));
  }
  ITimelinePainter& p_;
};

std::string SceneName(std::uint16_t sceneID) {
  // The map turns a scene ID into an index in Project.Scenes. An index that is negative or past
  // the end yields an empty name, so a pattern may refer to a scene that is gone.
  const std::int32_t si = Project.SceneIDMap[sceneID];
  if (si >= 0 && si < static_cast<std::int32_t>(Project.Scenes.size())) return Project.Scenes[static_cast<std::size_t>(si)].Name;
  return {};
}

}  // namespace

void TTrackTimeLine::PaintGL(ITimelinePainter& painter) {
  if (!Project.Tracks || !Project.Patterns) return;
  Clipped c(painter);
  const double W = hostWidth(), H = hostHeight();
  const Rect R{0, 0, W, H};
  // ABlock is the pixel width of a row and divides the scroll position here and in paintTrack, so
  // it must not be zero.
  if (ABlock < 1) ABlock = 1;

  c.Fill({0, 0, W, double(RulerHeight)}, R, clBtnFace);
  // The loop range is shown only when the marks are at least one row apart; reversed or equal
  // marks draw nothing.
  if (LoopEnabled && static_cast<std::int64_t>(Project.Mark1Tick) + TicksPerRowValue() <= Project.Mark2Tick) {
    const double x1 = double(TickViewX(Project.Mark1Tick)), x2 = double(TickViewX(Project.Mark2Tick));
    c.Fill({x1 - 1, -1, x2, double(RulerHeight)}, R, clWindowFrame);
  }
  c.VLine(MenuWidth - 1, 0, H, 1, R, clBtnText);

  const Rect ruler = Rect{double(MenuWidth), 0, W, double(RulerHeight)}.Intersect(R);
  // Zero or negative settings become 0, which the code below reads as "no such mark". That keeps
  // them out of the modulo operations.
  const std::int64_t rowsPerPattern = Project.RowsPerPattern > 0 ? Project.RowsPerPattern : 0;
  const std::int64_t rowsPerBeat = Project.RowsPerBeat > 0 ? Project.RowsPerBeat : 0;
  const std::int64_t rowsPerBar = Project.BeatsPerBar > 0 ? rowsPerBeat * Project.BeatsPerBar : 0;
  // The visible rows: the first whose x lies right of the header, up to the
  // first beyond the right edge.
  const std::int64_t lastRow = static_cast<std::int64_t>(std::floor((double(Scroll) + W - MenuWidth) / ABlock));
  const std::int64_t firstRow = std::max<std::int64_t>(0, Scroll / ABlock);
  enum MarkKind { kPattern, kBar, kBeat, kRow };
  // The strongest mark wins. With 64 rows per pattern, 4 per beat and 4 beats per bar, row 64 is a
  // pattern start, row 16 a bar, row 20 a beat (20 % 16 = 4, 4 % 4 = 0) and row 21 a plain row.
  // Without bars, beats are counted from row 0.
  const auto markOf = [&](std::int64_t r) {
    if (rowsPerPattern != 0 && r % rowsPerPattern == 0) return kPattern;
    if (rowsPerBar != 0 && r % rowsPerBar == 0) return kBar;
    if (rowsPerBeat != 0 && rowsPerBar != 0 && (r % rowsPerBar) % rowsPerBeat == 0) return kBeat;
    if (rowsPerBeat != 0 && rowsPerBar == 0 && r % rowsPerBeat == 0) return kBeat;
    return kRow;
  };
  // Row positions grow with r, so the first one beyond the right edge ends the loop. Rows at or
  // left of the header's edge are skipped, not drawn over it.
  const auto forVisibleRows = [&](auto&& f) {
    for (std::int64_t r = firstRow; r <= lastRow; ++r) {
      const std::int64_t x = RowX(r);
      if (x > W) break;
      if (x > MenuWidth) f(r, double(x));
    }
  };
  forVisibleRows([&](std::int64_t r, double x) {
    double L = 3;
    switch (markOf(r)) {
      // Longer than the ruler is high, so the two strokes below, one from the top and one from the
      // bottom, cover its full height. The ruler clip trims the excess.
      case kPattern: L = RulerHeight + 1; break;
      case kBar: L = 9; break;
      case kBeat: L = 6; break;
      default: break;
    }
    c.VLine(x, 0, L, 1, ruler, clBtnText);
    c.VLine(x, RulerHeight - L, RulerHeight, 1, ruler, clBtnText);
  });
  if (rowsPerPattern != 0) {
    const std::int64_t span = static_cast<std::int64_t>(ABlock) * rowsPerPattern;
    // Starts about a pattern's width before the scroll position, so a pattern that begins under
    // the header still gets its number considered. With Scroll 1000, ABlock 10 and 64 rows per
    // pattern, the span is 640: 360 / 10 = 36, and rounding down to a multiple of 64 gives row 0.
    std::int64_t r = std::max<std::int64_t>(0, (Scroll - span) / ABlock / rowsPerPattern * rowsPerPattern);
    for (; r <= lastRow; r += rowsPerPattern) {
      const std::int64_t x = RowX(r);
      if (x > W) break;
      if (x <= MenuWidth - span) continue;
      // The number may take up one bar, or a single row when there are no bars, before it is cut
      // off.
      const double right = double(x) + double(std::max<std::int64_t>(rowsPerBar, 1)) * ABlock;
      c.Text(std::to_string(r / rowsPerPattern), double(x) + 5, (RulerHeight - FontSize) * 0.5, float(FontSize),
             {double(x), 0, right, double(RulerHeight)}, ruler, clBtnText);
    }
  }
  // During a drag the ruler's cursor mark is hidden, except for a band that still has no length.
  if (DragState == 0 || (DragState == 3 && BandStart == BandEnd)) {
    c.VLine(CursorViewX(), 0, RulerHeight, 1, R, clHighlight);
  }
  c.HLine(RulerHeight, 0, W, 1, R, clBtnText);

  // The selection, and which patterns of the orders in view are still in
  // the global list: one pass over that list with a set of the few
  // candidates, instead of a set of every pattern for each paint.
  paintSelection_.clear();
  for (std::int32_t i = 0; i < Selection.Count(); ++i) paintSelection_.insert(Selection.GetItem(i));
  std::unordered_set<const TVexaClass*> candidates;
  {
    // This walk must use the same first track and the same heights as the painting loop below, or
    // a visible clip could lack its pattern in the set and be left out.
    double yy = RulerHeight + 1;
    for (std::int32_t i = std::max(0, ScrollBarTrack.Position); i < TrackCount() && yy < H; ++i) {
      const TEngineTrack* track = Track(i);
      yy += TrackHeightOf(track);
      for (std::int32_t k = 0; track != nullptr && k < track->Orders.Count(); ++k) {
        const TEnginePatternOrder* o = track->Orders.GetOrder(k);
        if (o == nullptr || o->Pattern == nullptr) continue;
        // Moved orders are drawn snapped to the grid: always candidates.
        const bool moved = DragState == 1 && paintSelection_.count(o) != 0;
        const double x1 = double(TickViewX(o->Time));
        // The sum is made in 64 bits because time plus duration can exceed the 32-bit range.
        const double x2 = double(TickViewX(static_cast<std::int64_t>(o->Time) + o->Duration));
        if (moved || !(x2 < 0 || x1 > W)) candidates.insert(o->Pattern);
      }
    }
  }
  paintPatterns_.clear();
  for (std::int32_t i = 0; i < Project.Patterns->Count() && !candidates.empty(); ++i) {
    // Candidate pointers are only compared, not followed, since an order may still point at a
    // pattern that has been freed. What ends up in paintPatterns_ comes from the live list and can
    // be dereferenced.
    if (candidates.count(Project.Patterns->GetItem(i)) != 0) paintPatterns_.insert(Project.Patterns->GetItem(i));
  }
  double y = RulerHeight + 1;
  for (std::int32_t i = std::max(0, ScrollBarTrack.Position); i < TrackCount() && y < H; ++i) {
    TEngineTrack* track = Track(i);
    const std::int32_t h = TrackHeightOf(track);
    // A null entry is not painted but still takes up its height, so the tracks after it keep their
    // places.
    if (track != nullptr) paintTrack(painter, i, track, static_cast<std::int32_t>(y), h);
    y += h;
  }
  // Fills what is left below the last track. If the tracks reach the bottom, the rectangle is
  // empty and Fill drops it.
  c.Fill({0, y, W, H}, R, clAppWorkSpace);

  const double cx = CursorViewX();
  if (cx >= MenuWidth) {
    painter.SetXor(true);
    // Drawn after all tracks, with XOR on, so that white inverts what lies beneath and the cursor
    // shows on any clip colour. XOR must be switched off again, as it would affect later
    // primitives.
    c.VLine(cx, RulerHeight + 1, H, 1, R, 0xFFFFFF);
    painter.SetXor(false);
  }
}

// Paints one track row from yTop, h pixels high, in layers: background and grid, clips, drag
// feedback, header. The header has to come last because clips are limited to the whole view, not
// to the area right of the header, and a clip scrolled to the left would otherwise show through
// it.
void TTrackTimeLine::paintTrack(ITimelinePainter& painter, std::int32_t index, TEngineTrack* track, std::int32_t yTop,
                                std::int32_t h) {
  Clipped c(painter);
  const double W = hostWidth(), H = hostHeight();
  const Rect R{0, 0, W, H};
  const double y = yTop;
  const bool current = index == CurrentTrack;
  c.HLine(y + h - 1, 0, W, 1, R, clBtnText);
  // The last pixel row is left out, since it holds the separator line drawn above.
  const Rect area = Rect{double(MenuWidth), y, W, y + h - 1}.Intersect(R);
  const std::int32_t bg = current ? 0x454545 : 0x323232;
  c.Fill(area, R, bg);

  const std::int64_t rowsPerPattern = Project.RowsPerPattern > 0 ? Project.RowsPerPattern : 0;
  const std::int64_t rowsPerBeat = Project.RowsPerBeat > 0 ? Project.RowsPerBeat : 0;
  const std::int64_t rowsPerBar = Project.BeatsPerBar > 0 ? rowsPerBeat * Project.BeatsPerBar : 0;
  const std::int64_t lastRow = static_cast<std::int64_t>(std::floor((double(Scroll) + W - MenuWidth) / ABlock));
  for (std::int64_t r = std::max<std::int64_t>(0, Scroll / ABlock); r <= lastRow; ++r) {
    const std::int64_t x = RowX(r);
    if (x > W) break;
    if (x <= MenuWidth) continue;
    // The stronger the mark, the lower the scale and the wider the line: 224 for a row, 192 for a
    // beat, 160 for a bar, 128 for a pattern. The order of the tests matches markOf in PaintGL.
    std::int32_t color = ScaleColor(bg, 224);
    float width = 1;
    if (rowsPerPattern != 0 && r % rowsPerPattern == 0) {
      color = ScaleColor(bg, 128);
      width = 3;
    } else if (rowsPerBar != 0 && r % rowsPerBar == 0) {
      color = ScaleColor(bg, 160);
      width = 2;
    } else if (rowsPerBeat != 0 && ((rowsPerBar != 0 ? r % rowsPerBar : r) % rowsPerBeat) == 0) {
      color = ScaleColor(bg, 192);
      width = 2;
    }
    c.VLine(double(x), area.t, area.b, width, area, color);
  }

  const auto& patterns = paintPatterns_;
  const auto& chosen = paintSelection_;

  for (std::int32_t k = 0; k < track->Orders.Count(); ++k) {
    const TEnginePatternOrder* o = track->Orders.GetOrder(k);
    // A pattern no longer in the list is never dereferenced.
    if (o == nullptr || o->Pattern == nullptr || patterns.count(o->Pattern) == 0) continue;
    const bool isSelected = chosen.count(o) != 0;
    std::int64_t t = o->Time;
    // While a move is under way only the drawn position snaps to the grid; the order's own Time is
    // not touched here.
    if (DragState == 1 && isSelected) t = AlignValue(t, 0);
    const double x1 = double(TickViewX(t));
    const double x2 = double(TickViewX(t + o->Duration));
    if (x2 < 0 || x1 > W) continue;
    std::int32_t fill = current ? 0xFFFFFF : 0xC0C0C0;
    std::int32_t text = 0x000000;
    const TEnginePattern* p = o->Pattern;
    // The colour is found in two lookups, pattern to scene and scene to shader. If either index is
    // out of range, the plain fill and black text stay.
    const std::int32_t si = Project.SceneIDMap[p->SceneID];
    if (si >= 0 && si < static_cast<std::int32_t>(Project.Scenes.size())) {
      const std::int32_t hi = Project.ShaderIDMap[Project.Scenes[static_cast<std::size_t>(si)].ShaderID];
      if (hi >= 0 && hi < static_cast<std::int32_t>(Project.Shaders.size())) {
        fill = ResolveTimelineColor(Project.Shaders[static_cast<std::size_t>(hi)].Color);
        if (!current) fill = Halve(fill);
        const auto u = static_cast<std::uint32_t>(fill);
        // Weighted brightness of the final fill, with the channels in 0 to 255. 0x2244FF gives
        // (76.2 + 39.9 + 3.9) / 256 = 0.47, so its text is white. A halved colour reaches at most
        // 127 / 256, so shader-coloured clips outside the current track always get white text.
        const double lum = (0.299 * (u & 0xFF) + 0.587 * ((u >> 8) & 0xFF) + 0.114 * ((u >> 16) & 0xFF)) / 256.0;
        text = lum <= 0.5 ? 0xFFFFFF : 0x000000;
      }
    }
    // Selection and focus override the shader colour, so this must follow the lookup. The focused
    // order is highlighted even if it isn't in the selection.
    if (isSelected || o == FocusedOrder) {
      fill = 0x88FFFF;
      text = 0x000000;
    }
    const Rect box{x1, y, x2, y + h - 1};
    if (box.r >= R.l && box.l <= R.r && box.b >= R.t && box.t <= R.b) {
      const double w = TicksToPixelsZ(o->Duration);
      // An order whose duration has no width in pixels gets no fill, but its outline still marks
      // where it is.
      if (w > 0) c.Fill({x1, y, x1 + w, y + h - 1}, R, fill);
      c.Outline(box, 1, R, Halve(fill));
    }
    const std::string scene = "[" + std::to_string(p->SceneID) + "] " + SceneName(p->SceneID);
    if (track->SmallView) {
      c.Text(p->Name + " - " + scene, x1 + 4, y + 2, float(FontSize), box, R, text);
    } else {
      c.Text(p->Name, x1 + 4, y + 2, float(FontSize), box, R, text);
      // With no name to show, the scene line moves up into its place.
      const double nameHeight = p->Name.empty() ? 0 : FontSize;
      c.Text(scene, x1 + 4, y + 2 + nameHeight, float(FontSize), box, R, text);
    }
  }

  // Drag feedback.
  if (DragState == 2 && DrawTrack == index) {
    // Start and end are each snapped, then sorted, so drawing from right to left works as well.
    const double a = double(TickViewX(AlignValue(DrawStart, 0)));
    const double b = double(TickViewX(AlignValue(DrawEnd, 0)));
    const Rect box{std::min(a, b), y, std::max(a, b), y + h - 1};
    painter.SetXor(true);
    c.Fill(box, area, 0x777777);
    c.Outline(box, 3, area, 0xFFFFFF);
    painter.SetXor(false);
  } else if (DragState == 4 && ResizeOrder != nullptr) {
    const std::int32_t outline = ResizeModifier ? 0xFF4422 : 0x2244FF;
    // Works out where an order would lie after the resize, leaving the order itself unchanged.
    // Either edge may be dragged past the other, and the start is held at 0 or later. The numbers
    // below use an order at 100 with length 50, so e = 150.
    const auto extentOf = [&](const TEnginePatternOrder* o) {
      std::int64_t s = o->Time, n = o->Duration;
      const std::int64_t e = s + n;
      const std::int64_t d = AlignValue(ResizeDelta, e);
      if (ResizeRightEdge) {
        // A delta of -30 leaves 100 to 120. With -80 the right edge passes the start: s becomes 70
        // and n becomes 30, so the box flips to 70 to 100.
        if (d >= -n) n += d;
        else { s = std::max<std::int64_t>(0, e + d); n = std::llabs(o->Time - s); }
      } else {
        const std::int64_t dd = std::max(d, -s);
        // A delta of +20 gives 120 to 150 through the branch below. With +80 the left edge passes
        // the end, and the box flips to 150 to 180.
        if (dd > n) { s = e; n = dd - n; }
        else { s += dd; n -= dd; }
      }
      return Rect{double(TickViewX(s)), y, double(TickViewX(s + n)), y + h - 1};
    };
    painter.SetXor(true);
    if (ResizeRepeat) {
      if (index >= SelFirstTrack && index <= SelLastTrack) {
        // Repeating only extends to the right: a leftward drag counts as 0 and shows just the
        // selected range.
        const std::int64_t d = std::max<std::int64_t>(0, AlignValue(std::max(0, ResizeDelta), SelEnd));
        const Rect box{double(TickViewX(SelStart)), y, double(TickViewX(static_cast<std::int64_t>(SelEnd) + d)),
                       y + h - 1};
        c.Fill(box, area, ResizeModifier ? 0x444444 : 0xFFFFFF);
        c.Outline(box, 4, area, outline);
      }
    } else if (!ResizeGroup) {
      // paintTrack runs once per track, so the outline is drawn only by the call for the track
      // that holds the order.
      if (ResizeOrder->Track == track) c.Outline(extentOf(ResizeOrder), 4, area, outline);
    } else {
      for (std::int32_t i = 0; i < Selection.Count(); ++i) {
        const auto* o = Selection.GetOrder(i);
        if (o != nullptr && o->Track == track) c.Outline(extentOf(o), 4, area, outline);
      }
    }
    painter.SetXor(false);
  } else if (DragState == 3) {
    // The band may be dragged upwards, which puts the first track below the last; sorting them
    // makes the range test hold both ways.
    const std::int32_t lo = std::min(BandFirstTrack, BandLastTrack), hi = std::max(BandFirstTrack, BandLastTrack);
    if (index >= lo && index <= hi) {
      const double a = double(TickViewX(BandStart)), b = double(TickViewX(BandEnd));
      painter.SetXor(true);
      c.Fill({std::min(a, b), y, std::max(a, b), y + h - 1}, area, 0xFFFFFF);
      painter.SetXor(false);
    }
  }

  // Header.
  const double mw = MenuWidth;
  const double hl = HeaderLineHeight;
  c.Fill({0, y + hl, mw, y + h - 1}, R, current ? clHighlight : clBtnFace);
  // Reaches one pixel into the lower fill, so it must be painted second. The dividing line at y +
  // hl then lies on it.
  c.Fill({0, y, mw, y + hl + 1}, R, current ? clActiveCaption : clWindow);
  const std::int32_t lineColor = current ? clCaptionText : clWindowText;
  c.VLine(mw - 1, y, y + h - 1, 1, R, lineColor);
  c.HLine(y + hl, 0, mw - 1, 1, R, lineColor);
  c.VLine(mw - HeaderButtonWidth - 1, y, y + hl, 1, R, lineColor);
  {
    const Rect box{mw - HeaderButtonWidth, y + 1, mw, y + hl - 1};
    const std::string sign = track->SmallView ? "+" : "-";
    const double tw = sign.size() * FontSize * 0.5;
    c.Text(sign, box.l + ((box.r - box.l) - tw) * 0.5, box.t + ((box.b - box.t) - FontSize) * 0.5, float(FontSize),
           box, R, lineColor);
  }
  // NameEditState holds the index of the track whose name is to be edited. The edit is opened
  // during painting because the row's position is known here. Resetting the state to -1 stops the
  // next paint from opening it again, and an edit that is already open is closed first.
  if (index == NameEditState) {
    EditedTrack = index;
    NameEditState = -1;
    if (NameEditOpen) host_->CloseNameEdit();
    NameEditOpen = true;
    EditedName = track->Name.substr(0, 128);
    host_->OpenNameEdit(4, static_cast<std::int32_t>(y) + 2, MenuWidth - (HeaderButtonWidth + 8), HeaderLineHeight - 3,
                        EditedName);
  }
  // The name is left out while its edit field is open on this track.
  if (!(NameEditOpen && index == EditedTrack)) {
    c.Text(track->Name, 4, y + 2, float(FontSize), {4, y, mw - HeaderButtonWidth - 3, y + hl}, R, lineColor);
  }
  const std::int32_t cellText = current ? clHighlightText : clBtnText;
  const double half = HeaderCellWidth / 2;
  const double c1t = y + hl, c1b = y + hl + HeaderCellHeight - 1;
  const auto centred = [&](const std::string& s, const Rect& box) {
    const double tw = s.size() * FontSize * 0.5;
    c.Text(s, box.l + ((box.r - box.l) - tw) * 0.5, box.t + ((box.b - box.t) - FontSize) * 0.5, float(FontSize), box,
           R, cellText);
  };
  centred("Edit", {0, c1t, half, c1b});
  c.HLine(c1b, 0, half, 1, R, cellText);
  c.VLine(half, c1t, c1b, 1, R, cellText);
  const std::string clear = track->ClearMode == 2 ? "Clear Z0" : track->ClearMode == 1 ? "Clear Z1" : "No clear";
  centred(clear, {half, c1t, double(HeaderCellWidth - 1), c1b});
  c.HLine(c1b, half, HeaderCellWidth - 1, 1, R, cellText);
  const double c2t = c1t + HeaderCellHeight, c2b = c2t + HeaderCellHeight2 - 1;
  std::string target;
  switch (track->Target) {
    case kTrackTargetCompute: target = "Compute"; break;
    case kTrackTargetInvisible: target = "Invisible"; break;
    case kTrackTargetScreen: target = "Screen"; break;
    default: {
      // The range is checked before the target is used as an index into FBOIDMap. A target that
      // resolves shows as "[7] Name"; one without a matching FBO shows as "FBO7".
      const std::int32_t fi = track->Target >= 1 && track->Target <= 65535
                                  ? Project.FBOIDMap[static_cast<std::size_t>(track->Target)]
                                  : -1;
      if (fi >= 0 && fi < static_cast<std::int32_t>(Project.FBOs.size())) {
        target = "[" + std::to_string(track->Target) + "] " + Project.FBOs[static_cast<std::size_t>(fi)].Name;
      } else {
        target = "FBO" + std::to_string(track->Target);
      }
    }
  }
  centred(target, {0, c2t, double(HeaderCellWidth - 1), c2b});
  c.HLine(c2b, 0, HeaderCellWidth - 1, 1, R, cellText);
}

}  // namespace gd
