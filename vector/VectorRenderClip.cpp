// The recorder and the clipper: shapes as polygon regions, combined by the
// polygon clipping library (coordinates in 1/256 pixel, no scaling).
#include <clipper.hpp>

#include "vector/VectorRender.h"

namespace gd::vector {
namespace {

// Points are copied one for one, so a polygon keeps its order and orientation, and an empty
// polygon becomes an empty path.
ClipperLib::Paths ToPaths(const TVexaPolygons& polygons) {
  ClipperLib::Paths paths;
  paths.reserve(polygons.size());
  for (const auto& polygon : polygons) {
    ClipperLib::Path path;
    path.reserve(polygon.size());
    for (const auto& p : polygon) path.emplace_back(p.X, p.Y);
    paths.push_back(std::move(path));
  }
  return paths;
}

TVexaPolygons FromPaths(const ClipperLib::Paths& paths) {
  TVexaPolygons polygons;
  polygons.reserve(paths.size());
  for (const auto& path : paths) {
    TVexaPolygon polygon;
    polygon.reserve(path.size());
    for (const auto& p : path) polygon.push_back({p.X, p.Y});
    polygons.push_back(std::move(polygon));
  }
  return polygons;
}

// Rule 0 is even-odd; every other value counts as non-zero.
ClipperLib::PolyFillType FillType(std::uint8_t rule) {
  return rule == 0 ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
}

// Only the subject is read under the caller's rule. The clip operand is always even-odd, so where
// two of its polygons overlap, the doubly covered part counts as outside. Regions that come out of
// an earlier call keep their holes under this reading.
TVexaPolygons Execute(ClipperLib::ClipType type, const TVexaPolygons& subject, std::uint8_t subjectRule,
                      const TVexaPolygons& clip) {
  ClipperLib::Clipper clipper;
  clipper.AddPaths(ToPaths(subject), ClipperLib::ptSubject, true);
  clipper.AddPaths(ToPaths(clip), ClipperLib::ptClip, true);
  ClipperLib::Paths result;
  clipper.Execute(type, result, FillType(subjectRule), ClipperLib::pftEvenOdd);
  return FromPaths(result);
}

}  // namespace

TVexaPolygons IntersectPolygons(const TVexaPolygons& subject, std::uint8_t subjectRule, const TVexaPolygons& clip) {
  return Execute(ClipperLib::ctIntersection, subject, subjectRule, clip);
}

TVexaPolygons UnitePolygons(const TVexaPolygons& subject, std::uint8_t subjectRule, const TVexaPolygons& region) {
  return Execute(ClipperLib::ctUnion, subject, subjectRule, region);
}

// An open polygon is closed first, so each recorded move is matched by at most one close.
void TVexaVectorRenderPathBuilder::MoveTo(std::int32_t x, std::int32_t y) {
  ClosePolygon();
  polygonOpen_ = true;
  commands_.push_back({0, x, y});
}

void TVexaVectorRenderPathBuilder::LineTo(std::int32_t x, std::int32_t y) { commands_.push_back({1, x, y}); }

void TVexaVectorRenderPathBuilder::ClosePolygon() {
  if (!polygonOpen_) return;
  polygonOpen_ = false;
  // The coordinates of a close are placeholders; BuildPolygons looks at its Kind alone.
  commands_.push_back({2, 0, 0});
}

// Replays the commands into point lists. Move (0,0), line (256,0), line (256,256), close gives one
// polygon of three points; the edge back to the start is implied, not stored. Lines after a close
// are dropped until the next move starts a new polygon.
TVexaPolygons TVexaVectorRenderPathBuilder::BuildPolygons() const {
  TVexaPolygons polygons;
  bool inPolygon = false;
  for (const auto& c : commands_) {
    if (c.Kind == 0) {
      polygons.push_back({{c.X, c.Y}});
      inPolygon = true;
    } else if (c.Kind == 1 && inPolygon) {
      polygons.back().push_back({c.X, c.Y});
    } else {
      inPolygon = false;  // close commands and stray lines end the polygon
    }
  }
  return polygons;
}

void TVexaVectorRenderRecorder::Render() {
  // Besides recording the close, this clears polygonOpen_, which the recorder's Reset leaves
  // alone.
  ClosePolygon();
  TVexaPolygons p = BuildPolygons();
  if (!ClipPolygons.empty()) p = IntersectPolygons(p, ClipRule, ClipPolygons);
  // The limit was applied to the new shape only, so area gathered under an earlier ClipPolygons
  // stays. Reset then empties the commands but not Polygons, which lets the union grow from one
  // Render to the next.
  Polygons = UnitePolygons(p, ClipRule, Polygons);
  Reset();
}

void TVexaVectorRenderClipper::Clear(std::uint32_t color) {
  if (Target != nullptr) Target->Clear(color);
  commands_.clear();
}

void TVexaVectorRenderClipper::Reset() {
  if (Target != nullptr) Target->Reset();
  commands_.clear();
  polygonOpen_ = false;
}

void TVexaVectorRenderClipper::SetSize(std::int32_t width, std::int32_t height) {
  if (Target != nullptr) Target->SetSize(width, height);
}

// Buffers, ID and paint data are copied as pointers and remain the source's. Size, Target and
// ClipPolygons are not taken over.
void TVexaVectorRenderClipper::CopySettings(const TVexaVectorRender& source) {
  Buffer = source.Buffer;
  MaskBuffer = source.MaskBuffer;
  IDBuffer = source.IDBuffer;
  ID = source.ID;
  IDOwner = source.IDOwner;
  PaintSource = source.PaintSource;
  PaintSourceData = source.PaintSourceData;
  SetGamma(source.Gamma());
  SetColor(source.Color);
  SetFillRule(source.FillRule);
  SetClipRule(source.ClipRule);
}

// Lends the clipper's settings to Target for one shape: save the target's own, install these,
// replay the polygons, render, put the old ones back. DrawnTop and DrawnBottom are not saved, so
// the rows drawn here remain noted in the target.
void TVexaVectorRenderClipper::Render() {
  ClosePolygon();
  TVexaPolygons p = BuildPolygons();
  // The painted shape's polygons are read under its own fill rule: read under
  // the clip rule, the holes of an even-odd shape would come out filled.
  if (!ClipPolygons.empty()) p = IntersectPolygons(p, FillRule, ClipPolygons);
  if (Target != nullptr) {
    TVexaVectorRender& t = *Target;
    auto* buffer = t.Buffer;
    auto* mask = t.MaskBuffer;
    auto** ids = t.IDBuffer;
    auto* id = t.ID;
    auto* owner = t.IDOwner;
    auto source = t.PaintSource;
    auto* sourceData = t.PaintSourceData;
    const double gamma = t.Gamma();
    const std::uint32_t color = t.Color;
    const std::uint8_t fillRule = t.FillRule, clipRule = t.ClipRule;
    t.Buffer = Buffer;
    t.MaskBuffer = MaskBuffer;
    t.IDBuffer = IDBuffer;
    t.ID = ID;
    t.IDOwner = IDOwner;
    t.PaintSource = PaintSource;
    t.PaintSourceData = PaintSourceData;
    t.SetGamma(Gamma());
    t.SetColor(Color);
    t.SetFillRule(FillRule);
    t.SetClipRule(ClipRule);
    for (const auto& polygon : p) {
      if (polygon.empty()) continue;
      // Narrowing back to Int32 fits: the points were recorded as Int32, and an intersection does
      // not extend beyond the shape.
      t.MoveTo(static_cast<std::int32_t>(polygon[0].X), static_cast<std::int32_t>(polygon[0].Y));
      for (std::size_t i = 1; i < polygon.size(); ++i)
        t.LineTo(static_cast<std::int32_t>(polygon[i].X), static_cast<std::int32_t>(polygon[i].Y));
      t.ClosePolygon();
    }
    // Must come before the settings are restored, since the target reads its colour, rule and
    // buffers while it renders.
    t.Render();
    t.Buffer = buffer;
    t.MaskBuffer = mask;
    t.IDBuffer = ids;
    t.ID = id;
    t.IDOwner = owner;
    t.PaintSource = source;
    t.PaintSourceData = sourceData;
    t.SetGamma(gamma);
    t.SetColor(color);
    t.SetFillRule(fillRule);
    t.SetClipRule(clipRule);
  }
  // Drops the recorded commands and resets Target as well; ClipPolygons stays in force for the
  // next shape.
  Reset();
}

}  // namespace gd::vector
