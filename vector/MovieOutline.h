// The path emitter of one graphic paint (internal to the movie classes).
#pragma once

#include <utility>
#include <vector>

#include "vector/Movie.h"

namespace gd::vector {

// Turns the path of one graphic into renderer polygons. EmitPath replays the commands through the
// Emit methods, which flatten curves to lines; fills go directly to the Polygon methods, strokes
// through StrokeSubPath and the Stroke methods to AddOutlineVertex. The sub-path and outline state
// is kept in members, so one emitter handles one pass at a time. It holds references, so the
// graphic and the renderer must outlive it.
class TMovieOutlineEmitter {
 public:
  // scale: the approximation scale of the graphic's matrix (at least 0.125).
  TMovieOutlineEmitter(TMovieGraphic& graphic, TVexaVectorRender& renderer, double scale);
  // One fill data: the renderer's Reset, the polygons, the renderer's Render.
  void EmitPath(bool stroke, bool outline);

 private:
  void Map(double x, double y, double& ox, double& oy) const;
  void PolygonBegin();
  void PolygonPoint(double x, double y);
  void PolygonEnd();
  void AddLinePoint(double x, double y);
  void EmitMoveTo(double x, double y);
  void EmitLineTo(double x, double y);
  void EmitQuadratic(double cx, double cy, double x, double y);
  void EmitCubic(double c1x, double c1y, double c2x, double c2y, double x, double y);
  void EmitClose();
  void EmitFinish();
  void FlattenQuadratic(double x1, double y1, double x2, double y2, double x3, double y3, int level);
  void FlattenCubic(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4, int level);
  void StrokeSubPath();
  void StrokePolyline(std::vector<TMovieGraphicLinePoint>& points, bool dashPiece);
  void DashPolyline(const std::vector<TMovieGraphicLinePoint>& points);
  void StrokeCap(const TMovieGraphicLinePoint& p0, const TMovieGraphicLinePoint& p1, double len);
  void StrokeJoin(const TMovieGraphicLinePoint& v0, const TMovieGraphicLinePoint& v1, const TMovieGraphicLinePoint& v2,
                  double len1, double len2);
  void StrokeMiter(const TMovieGraphicLinePoint& v0, const TMovieGraphicLinePoint& v1,
                   const TMovieGraphicLinePoint& v2, double dx1, double dy1, double dx2, double dy2, std::uint8_t mode,
                   double mlimit, double dbevel);
  void StrokeArc(double x, double y, double dx1, double dy1, double dx2, double dy2);
  void AddOutlineVertex(double x, double y);
  void EndOutlinePolygon();
  static double CrossProduct(double x1, double y1, double x2, double y2, double x, double y);
  static bool LineIntersection(double ax, double ay, double bx, double by, double cx, double cy, double dx, double dy,
                               double& x, double& y);

  TMovieGraphic& g_;
  TVexaVectorRender& r_;
  double s_, tau_;
  // device_ tells whether the collected stroke points are already mapped; AddLinePoint and
  // AddOutlineVertex must agree on it, or points would be mapped twice or not at all.
  bool stroke_ = false, outline_ = false, device_ = false;
  double curX_ = 0, curY_ = 0, startX_ = 0, startY_ = 0;
  // closed_ stays set after EmitClose until the next move or line.
  bool open_ = false, closed_ = false;
  // w_ is half the stroke width with its sign, set by StrokePolyline before caps and joins read
  // it.
  double w_ = 0, absW_ = 0, sign_ = 1, eps_ = 0;
  bool firstPending_ = true;
  double firstVX_ = 0, firstVY_ = 0, lastVX_ = 0, lastVY_ = 0;
  // Points of the current polygon in 1/256 pixel, held back until PolygonEnd knows that all of
  // them could be converted.
  std::vector<std::pair<std::int32_t, std::int32_t>> poly_;
  bool polyOpen_ = false, polyBad_ = false;
};

}  // namespace gd::vector
