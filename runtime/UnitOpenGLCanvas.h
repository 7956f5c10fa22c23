// 2D overlays of the editor's OpenGL views: filled rectangles, lines,
// rectangle outlines, anti-aliased polylines and monospaced text from a
// signed-distance-field font, batched into one vertex and one index buffer
// and drawn with one program. Coordinates are pixels, origin at the top
// left, y down. Every call runs on the thread whose GL context is current,
// between BeginDraw and Flush.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "assets/dkVector.h"
#include "runtime/UnitOpenGLShader.h"

namespace gd {

class TOpenGLCanvasShader : public TOpenGLShader {
 public:
  TOpenGLCanvasShader();
  void AfterLink() override;

  std::int32_t SDFFontTextureLocation = -1;  // "uSDFFontTexture"
  std::int32_t SizeLocation = -1;            // "uSize"
};

// One vertex of the batch, a GPU format (68 bytes, tightly packed).
// TexCoord.z is the kind: >= 0 a glyph of that layer, -2 solid, -4 an
// anti-aliased shape (box coordinates, or a disc when MetaInfo.w < 0).
struct TCanvasVertex {
  TdkVector2 Position;
  TdkVector3 TexCoord;
  TdkVector4 Color;
  TdkVector4 MetaInfo;
  TdkVector4 ClipRect;
};
static_assert(sizeof(TCanvasVertex) == 68);

// A point of the polyline being tessellated (32 bytes).
struct TCanvasInternalPoint {
  TdkVector2 Position;
  TdkVector2 Middle;  // midpoint towards the next point
  TdkVector4 Color;
};

class TOpenGLCanvas {
 public:
  // Vertex indices are 16-bit: a batch holds at most 65535 vertices. The
  // index array has room for six indices per four vertices, so that the
  // vertex limit is the one that ends a batch.
  static constexpr std::int32_t kMaxVertices = 65536;
  static constexpr std::int32_t kMaxIndices = kMaxVertices / 4 * 6;
  static constexpr std::int32_t kBatchLimit = 65535;

  TOpenGLCanvas();   // needs a current GL 4.3 core context
  ~TOpenGLCanvas();  // the same context must be current
  TOpenGLCanvas(const TOpenGLCanvas&) = delete;
  TOpenGLCanvas& operator=(const TOpenGLCanvas&) = delete;

  void BeginDraw();
  void Flush();
  void FillRect(float x0, float y0, float x1, float y1, const TdkVector4& colour);
  void DrawLine(float x0, float y0, float x1, float y1, float lineWidth, const TdkVector4& colour);
  void DrawRect(float x0, float y0, float x1, float y1, float lineWidth, const TdkVector4& colour);
  // One glyph per byte (Windows-1252): UTF-8 text shows its bytes.
  void DrawText(std::string_view text, float x, float y, float size, const TdkVector4& colour);
  // The stroke reaches |lineWidth| to each side of the path; open paths get
  // round caps, a path whose last point meets its first is closed.
  void DrawPolyline(const TdkVector2* points, std::int32_t count, float lineWidth, const TdkVector4& colour);
  static float TextWidth(std::string_view text, float size);
  static float TextHeight(std::string_view text, float size);

  float Width = 1.0f;
  float Height = 1.0f;
  std::array<float, 4> ClipRect{};  // x0, y0, x1, y1

  // The batch, for inspection.
  std::int32_t VertexCount = 0;
  std::int32_t IndexCount = 0;
  std::int32_t DrawCallCount = 0;  // glDrawElements calls since creation
  const TCanvasVertex* Vertices() const { return vertices_.data(); }
  std::uint32_t FontTexture() const { return fontTexture_; }

 private:
  void MakeRoom(std::int32_t vertices, std::int32_t indices);
  std::uint16_t AddVertex(const TdkVector2& position, const TdkVector3& texCoord, const TdkVector4& colour,
                          const TdkVector4& metaInfo);
  void AddIndices(std::initializer_list<std::uint16_t> indices);
  void AddQuad(const std::array<TdkVector2, 4>& corners, const std::array<TdkVector2, 4>& texCoords, float kind,
               const TdkVector4& colour, const TdkVector4& metaInfo);
  void TessellatePolyline(float lineWidth);
  void DrawCornerPiece(const TdkVector2& a, const TdkVector2& b, const TdkVector2& c, const TdkVector4& colour,
                       float w, bool first, bool last, bool open, TdkVector2& startOutline,
                       TdkVector2& endOutline);
  void DrawRoundCap(const TdkVector2& p, const TdkVector2& q, const TdkVector2& outline, const TdkVector4& colour);

  std::uint32_t fontTexture_ = 0;
  std::uint32_t vertexBuffer_ = 0;
  std::uint32_t indexBuffer_ = 0;
  std::uint32_t vertexArray_ = 0;
  std::vector<TCanvasVertex> vertices_;
  std::vector<std::uint16_t> indices_;
  std::unique_ptr<TOpenGLCanvasShader> shader_;
  std::vector<TCanvasInternalPoint> points_;
  std::int32_t pointCount_ = 0;
};

}  // namespace gd
