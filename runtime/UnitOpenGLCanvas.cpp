/*
 * Collects rectangles, lines, text and polylines as triangles in CPU arrays and draws them in
 * batches with one shader. The primitives reserve space through MakeRoom, which flushes a full
 * batch, and then append with AddVertex and AddIndices. The third texture coordinate tells the
 * fragment shader what a triangle is, so different kinds share one draw call and keep their
 * submission order. Width and Height are set first, then come BeginDraw, the drawing calls and a
 * closing Flush, without which the last batch is not drawn. Polylines also pass through the
 * scratch array points_, which each call overwrites.
 */
#include <epoxy/gl.h>

#include "runtime/UnitOpenGLCanvas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "runtime/SDFFontTable.h"

namespace gd {

namespace {

// Kinds travel in TexCoord.z. Values above -1 are glyph layers and values below -3 are shapes; -2
// falls between the two tests, so the colour's alpha is changed only by the clip rectangle.
constexpr float kKindSolid = -2.0f;
// For shapes the sign of MetaInfo.w picks the form. Negative means a disc with centre xy and
// radius z; otherwise xy is a position inside a box whose half extents are z and w.
constexpr float kKindShape = -4.0f;

// Maps canvas units to clip space with the origin at the top left and y pointing down. At 800 by
// 600, x = 0 gives (0 - 400) * 2 / 800 = -1, and y = 0 gives (0 - 300) * -2 / 600 = +1, the top
// edge.
constexpr const char* kVertexSource = R"(#version 430 core
layout(location = 0) in vec2 aPosition;
layout(location = 1) in vec3 aTexCoord;
layout(location = 2) in vec4 aColor;
layout(location = 3) in vec4 aMetaInfo;
layout(location = 4) in vec4 aClipRect;
uniform vec4 uSize;  // width / 2, height / 2, 2 / width, -2 / height
out vec2 vPosition;
out vec3 vTexCoord;
out vec4 vColor;
out vec4 vMetaInfo;
flat out vec4 vClipRect;
flat out float vKind;
void main() {
  vPosition = aPosition;
  vTexCoord = aTexCoord;
  vColor = aColor;
  vMetaInfo = aMetaInfo;
  vClipRect = aClipRect;
  vKind = aTexCoord.z;
  gl_Position = vec4((aPosition - uSize.xy) * uSize.zw, 0.0, 1.0);
}
)";

// Derivatives are taken outside any branch: the pixels of one 2x2 quad may
// belong to primitives of different kinds. GLSL leaves smoothstep(a, b, x)
// with a >= b undefined, so the fades are written as 1 - smoothstep(-t, 0, x).
constexpr const char* kFragmentSource = R"(#version 430 core
uniform sampler2DArray uSDFFontTexture;
in vec2 vPosition;
in vec3 vTexCoord;
in vec4 vColor;
in vec4 vMetaInfo;
flat in vec4 vClipRect;
flat in float vKind;
layout(location = 0) out vec4 oColor;

float Distance(vec2 uv, float layer) {
  return textureLod(uSDFFontTexture, vec3(uv, layer), 0.0).r;
}

float LinearStep(float lo, float hi, float x) {
  return clamp((x - lo) / max(hi - lo, 1e-6), 0.0, 1.0);
}

void main() {
  vec4 c = vColor;
  vec2 uv = vTexCoord.xy;
  float layer = floor(max(vKind, 0.0) + 0.5);

  // Glyph: the outline is at 0.5; the edge is as soft as one pixel of the
  // distance field, and four samples at the pixel's corners smooth small text.
  float s = Distance(uv, layer);
  float edge = sqrt(0.5) * length(vec2(dFdx(s), dFdy(s)));
  float lo = 0.5 - edge;
  float hi = 0.5 + edge;
  vec2 corner = (dFdx(uv) + dFdy(uv)) * (0.5 / sqrt(2.0));
  vec4 box = vec4(uv - corner, uv + corner);
  float corners = LinearStep(lo, hi, Distance(box.xy, layer)) + LinearStep(lo, hi, Distance(box.zw, layer)) +
                  LinearStep(lo, hi, Distance(box.xw, layer)) + LinearStep(lo, hi, Distance(box.zy, layer));
  float glyph = 1.0 - clamp((LinearStep(lo, hi, s) + 0.5 * corners) / 3.0, 0.0, 1.0);

  // Shapes fade out over one pixel footprint inside their edges.
  float t = length(abs(dFdx(vPosition)) + abs(dFdy(vPosition)));
  float shape;
  if (vMetaInfo.w < 0.0) {
    shape = 1.0 - smoothstep(-t, 0.0, length(vPosition - vMetaInfo.xy) - vMetaInfo.z);
  } else {
    shape = min(1.0 - smoothstep(-t, 0.0, abs(vMetaInfo.x) - vMetaInfo.z),
                1.0 - smoothstep(-t, 0.0, abs(vMetaInfo.y) - vMetaInfo.w));
  }

  if (vKind > -1.0) {
    c.a *= glyph;
  } else if (vKind < -3.0) {
    c.a *= shape;
  }
  c.a *= step(vClipRect.x, vPosition.x) * step(vClipRect.y, vPosition.y) *
         step(vPosition.x, vClipRect.z) * step(vPosition.y, vClipRect.w);
  oColor = c;
}
)";

TdkVector2 Add(const TdkVector2& a, const TdkVector2& b) { return {a.x + b.x, a.y + b.y}; }
TdkVector2 Sub(const TdkVector2& a, const TdkVector2& b) { return {a.x - b.x, a.y - b.y}; }
TdkVector2 Scale(const TdkVector2& a, float s) { return {a.x * s, a.y * s}; }
TdkVector2 Midpoint(const TdkVector2& a, const TdkVector2& b) { return {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f}; }
float Length(const TdkVector2& a) { return std::sqrt(a.x * a.x + a.y * a.y); }
// For unit vectors this is the sine of the angle from a to b: zero when they are parallel, with
// the sign giving the side of the turn.
float Cross(const TdkVector2& a, const TdkVector2& b) { return a.x * b.y - a.y * b.x; }
// Unit vector, or zero for a zero vector.
TdkVector2 Unit(const TdkVector2& a) {
  const float length = Length(a);
  return length > 0.0f ? Scale(a, 1.0f / length) : TdkVector2{};
}

}  // namespace

// Build is called from this body, when the object already is a TOpenGLCanvasShader; a virtual call
// made inside the base constructor would not reach an override in this class.
TOpenGLCanvasShader::TOpenGLCanvasShader() : TOpenGLShader(kVertexSource, kFragmentSource, false) { Build(); }

// Uniform locations exist only once the program is linked. A name the linker dropped yields -1,
// which glUniform calls silently ignore.
void TOpenGLCanvasShader::AfterLink() {
  SDFFontTextureLocation = glGetUniformLocation(static_cast<GLuint>(ProgramHandle), "uSDFFontTexture");
  SizeLocation = glGetUniformLocation(static_cast<GLuint>(ProgramHandle), "uSize");
}

// Needs a current GL context. The CPU arrays get their full size here and do not grow later, so
// MakeRoom's limits are what keeps writes inside them.
TOpenGLCanvas::TOpenGLCanvas()
    : vertices_(kMaxVertices), indices_(kMaxIndices), shader_(std::make_unique<TOpenGLCanvasShader>()) {
  GLuint name = 0;
  glGenTextures(1, &name);
  fontTexture_ = name;
  glBindTexture(GL_TEXTURE_2D_ARRAY, fontTexture_);
  // Rows are tightly packed single bytes. Under the default alignment of 4, a row whose width is
  // not a multiple of 4 would be read with padding and the glyphs would shear. The default is put
  // back after the upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RED, kSDFFontCellWidth, kSDFFontCellHeight, kSDFFontLayers, 0, GL_RED,
               GL_UNSIGNED_BYTE, SDFFontTable());
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // The mipmap minifying filter makes the texture incomplete, and so unusable, without a full
  // chain, even though the shader reads only level 0.
  glGenerateMipmap(GL_TEXTURE_2D_ARRAY);

  glGenBuffers(1, &name);
  vertexBuffer_ = name;
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  // Reserves the whole capacity once; Flush then overwrites just the used front part.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices_.size() * sizeof(TCanvasVertex)), vertices_.data(),
               GL_STATIC_DRAW);
  glGenBuffers(1, &name);
  indexBuffer_ = name;
  glGenVertexArrays(1, &name);
  vertexArray_ = name;
  // The element buffer binding is stored in the vertex array, so the array has to be bound first.
  // That is why Flush never binds indexBuffer_ itself.
  glBindVertexArray(vertexArray_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices_.size() * sizeof(std::uint16_t)),
               indices_.data(), GL_STATIC_DRAW);
  struct Attribute {
    GLint size;
    std::size_t offset;
  };
  // The order matches layout locations 0 to 4 in kVertexSource. A new vertex field needs an entry
  // here, a higher loop bound and a matching shader input.
  const Attribute attributes[5] = {{2, offsetof(TCanvasVertex, Position)},
                                   {3, offsetof(TCanvasVertex, TexCoord)},
                                   {4, offsetof(TCanvasVertex, Color)},
                                   {4, offsetof(TCanvasVertex, MetaInfo)},
                                   {4, offsetof(TCanvasVertex, ClipRect)}};
  for (GLuint location = 0; location < 5; ++location) {
    glEnableVertexAttribArray(location);
    // Records whichever buffer is bound to GL_ARRAY_BUFFER at this moment, so vertexBuffer_ must
    // still be bound.
    glVertexAttribPointer(location, attributes[location].size, GL_FLOAT, GL_FALSE, sizeof(TCanvasVertex),
                          reinterpret_cast<const void*>(attributes[location].offset));
  }
  // The vertex array is released first; the array buffer binding is not part of its state, so
  // clearing that afterwards leaves the attributes intact.
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// The GL names are deleted here, so the context that created them must still be current.
TOpenGLCanvas::~TOpenGLCanvas() {
  points_.clear();
  pointCount_ = 0;
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  if (indexBuffer_) glDeleteBuffers(1, &indexBuffer_);
  if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
  if (fontTexture_) glDeleteTextures(1, &fontTexture_);
}

// Starts an empty batch and sets the state every later Flush relies on. Anything still pending
// from before is discarded. Flush rebinds the program but not the blending or the font texture, so
// a caller that changes those in between has to restore them.
void TOpenGLCanvas::BeginDraw() {
  VertexCount = 0;
  IndexCount = 0;
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
  // Colours are not premultiplied, hence the source alpha factor on them. Alpha itself uses a
  // factor of one so that coverage accumulates: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75.
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D_ARRAY, fontTexture_);
  shader_->Bind();
  glUniform1i(shader_->SDFFontTextureLocation, 0);
  // Left, top, right, bottom in canvas units, taken from Width and Height as they are now; set
  // those before this call.
  ClipRect = {0.0f, 0.0f, std::max(1.0f, Width), std::max(1.0f, Height)};
}

// Draws the pending batch and empties it; with nothing pending it issues no GL call. The counters
// reset either way, so it can be called at any time between primitives.
void TOpenGLCanvas::Flush() {
  if (VertexCount > 0 && IndexCount > 0) {
    // Both are divisors in the uniform below, so a zero-sized canvas is treated as 1 by 1.
    Width = std::max(1.0f, Width);
    Height = std::max(1.0f, Height);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(VertexCount) * GLsizeiptr{sizeof(TCanvasVertex)},
                    vertices_.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(vertexArray_);
    // Goes to the element buffer of the bound vertex array, so it must follow the binding above.
    glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(IndexCount) * GLsizeiptr{2}, indices_.data());
    // The program is BeginDraw's; binding it again keeps a caller's program
    // change between the calls from receiving our uniform.
    shader_->Bind();
    glUniform4f(shader_->SizeLocation, Width / 2.0f, Height / 2.0f, 2.0f / Width, -2.0f / Height);
    glDrawElements(GL_TRIANGLES, IndexCount, GL_UNSIGNED_SHORT, nullptr);
    glBindVertexArray(0);
    ++DrawCallCount;
  }
  VertexCount = 0;
  IndexCount = 0;
}

// Call this before taking any vertex index. A flush sets VertexCount back to 0, so an index
// obtained earlier would point into a batch that is already drawn. A whole primitive is reserved
// at once because its triangles cannot refer to vertices of another batch.
void TOpenGLCanvas::MakeRoom(std::int32_t vertices, std::int32_t indices) {
  if (VertexCount + vertices > kBatchLimit || IndexCount + indices > kMaxIndices) Flush();
}

// Does no bounds check; the caller has reserved room. The returned index is relative to the
// current batch.
std::uint16_t TOpenGLCanvas::AddVertex(const TdkVector2& position, const TdkVector3& texCoord,
                                       const TdkVector4& colour, const TdkVector4& metaInfo) {
  TCanvasVertex& vertex = vertices_[static_cast<std::size_t>(VertexCount)];
  vertex.Position = position;
  vertex.TexCoord = texCoord;
  vertex.Color = colour;
  vertex.MetaInfo = metaInfo;
  // The clip rectangle is copied into each vertex, so ClipRect can change between primitives
  // without a flush.
  vertex.ClipRect = {ClipRect[0], ClipRect[1], ClipRect[2], ClipRect[3]};
  return static_cast<std::uint16_t>(VertexCount++);
}

void TOpenGLCanvas::AddIndices(std::initializer_list<std::uint16_t> indices) {
  for (std::uint16_t index : indices) indices_[static_cast<std::size_t>(IndexCount++)] = index;
}

// Corners must run around the perimeter, since the triangles 0-1-2 and 0-2-3 share the diagonal
// 0-2. With base 8 the indices are 8, 9, 10, 8, 10, 11. Either winding works because BeginDraw
// turns culling off.
void TOpenGLCanvas::AddQuad(const std::array<TdkVector2, 4>& corners, const std::array<TdkVector2, 4>& texCoords,
                            float kind, const TdkVector4& colour, const TdkVector4& metaInfo) {
  MakeRoom(4, 6);
  const std::uint16_t base = static_cast<std::uint16_t>(VertexCount);
  for (int i = 0; i < 4; ++i) AddVertex(corners[i], {texCoords[i].x, texCoords[i].y, kind}, colour, metaInfo);
  AddIndices({base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2), base,
              static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3)});
}

void TOpenGLCanvas::FillRect(float x0, float y0, float x1, float y1, const TdkVector4& colour) {
  AddQuad({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}}}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}}, kKindSolid, colour, {});
}

// From (10, 10) to (20, 10) with width 4, d is (1, 0) and n is (0, 2), so the quad covers x 8 to
// 22 and y 8 to 12. If both points coincide, Unit returns zero, all corners collapse onto one
// point and nothing is drawn.
void TOpenGLCanvas::DrawLine(float x0, float y0, float x1, float y1, float lineWidth, const TdkVector4& colour) {
  const TdkVector2 d = Unit({x1 - x0, y1 - y0});
  const float h = lineWidth / 2.0f;
  const TdkVector2 n = Scale({-d.y, d.x}, h);
  // Square ends: the quad reaches half the width beyond both points.
  const TdkVector2 a = Sub({x0, y0}, Scale(d, h));
  const TdkVector2 b = Add({x1, y1}, Scale(d, h));
  const TdkVector2 tex{h, 0.0f};
  AddQuad({Sub(a, n), Add(a, n), Add(b, n), Sub(b, n)}, {tex, tex, tex, tex}, kKindSolid, colour, {x0, y0, x1, y1});
}

// The square ends of DrawLine close the corners: at width 4 each side runs 2 past its corner,
// filling the notch that butt ends would leave. The stroke is centred on the rectangle's edge,
// half inside and half outside.
void TOpenGLCanvas::DrawRect(float x0, float y0, float x1, float y1, float lineWidth, const TdkVector4& colour) {
  DrawLine(x0, y0, x1, y0, lineWidth, colour);
  DrawLine(x1, y0, x1, y1, lineWidth, colour);
  DrawLine(x1, y1, x0, y1, lineWidth, colour);
  DrawLine(x0, y1, x0, y0, lineWidth, colour);
}

// Each byte takes one cell of size / 2 by size, with y at the top. At x = 100 and size 16 the
// third byte spans 116 to 124. There is no line breaking or decoding, so a newline or a multi-byte
// character occupies cells like any other bytes.
void TOpenGLCanvas::DrawText(std::string_view text, float x, float y, float size, const TdkVector4& colour) {
  const float advance = size / 2.0f;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const float xa = x + static_cast<float>(k) * advance, xb = x + static_cast<float>(k + 1) * advance;
    // The byte value is the font layer. Without the unsigned cast, a byte such as 0xE9 could
    // become -23 where char is signed, and the shader would take it for a shape.
    AddQuad({{{xa, y}, {xa, y + size}, {xb, y + size}, {xb, y}}}, {{{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
            static_cast<float>(static_cast<unsigned char>(text[k])), colour, {});
  }
}

// Has to stay in step with the advance in DrawText: three bytes at size 16 measure 24.
float TOpenGLCanvas::TextWidth(std::string_view text, float size) {
  return static_cast<float>(text.size()) * size * 0.5f;
}

float TOpenGLCanvas::TextHeight(std::string_view text, float size) { return text.empty() ? 0.0f : size; }

// Copies the path into points_, because tessellation drops and moves points in place. A null
// pointer or a count below 1 draws nothing. The array grows to twice the count and never shrinks
// here; for a count of 1 that is 2, still enough for the extra point.
void TOpenGLCanvas::DrawPolyline(const TdkVector2* points, std::int32_t count, float lineWidth,
                                 const TdkVector4& colour) {
  if (points == nullptr || count <= 0) return;
  // One more than count: closing the path appends a point.
  if (points_.size() < static_cast<std::size_t>(count) + 1) points_.resize(2 * static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) points_[static_cast<std::size_t>(i)] = {points[i], {}, colour};
  pointCount_ = count;
  TessellatePolyline(lineWidth);
}

void TOpenGLCanvas::TessellatePolyline(float lineWidth) {
  // This is the reach to each side of the path, so a value of 3 gives a stroke 6 across.
  const float w = std::fabs(lineWidth);
  auto P = [this](std::int32_t i) -> TCanvasInternalPoint& { return points_[static_cast<std::size_t>(i)]; };

  // Drop points that sit on their successor, from the end: the survivors
  // gather at the back, then move to the front.
  std::int32_t kept = pointCount_ - 1;
  // Each point is compared with the last survivor, not with its original neighbour. For A, A, B
  // the scan keeps B at index 2 and A at index 1, then drops the first A, leaving two survivors to
  // move forward.
  for (std::int32_t i = pointCount_ - 2; i >= 0; --i) {
    if (Length(Sub(P(i).Position, P(kept).Position)) >= 1e-8f) P(--kept) = P(i);
  }
  const std::int32_t survivors = pointCount_ - kept;
  std::copy(points_.begin() + kept, points_.begin() + pointCount_, points_.begin());
  pointCount_ = survivors;
  // A path whose points all coincide ends up with one point and draws nothing.
  if (pointCount_ < 2) return;

  TdkVector2 startOutline{}, endOutline{};
  bool open = true;
  // With no interior point to bend at, the midpoint serves as the corner. Both halves then have
  // equal length, so one piece can be first and last at once with a single half length.
  if (pointCount_ == 2) {
    const TdkVector2 middle = Midpoint(P(0).Position, P(1).Position);
    DrawCornerPiece(P(0).Position, middle, P(1).Position, P(0).Color, w, true, true, true, startOutline, endOutline);
    DrawRoundCap(P(0).Position, middle, startOutline, P(0).Color);
    DrawRoundCap(P(1).Position, middle, endOutline, P(1).Color);
    return;
  }
  if (Length(Sub(P(0).Position, P(pointCount_ - 1).Position)) < 1e-5f) {
    // Closed: start and end in the middle of the first segment, so the path
    // has no ends to cap.
    open = false;
    // A square A B C D A becomes M B C D A M, with M the middle of AB. All four corners are now
    // interior points and get joins, and the appended M uses the spare slot reserved by
    // DrawPolyline.
    P(0).Position = Midpoint(P(0).Position, P(1).Position);
    P(pointCount_) = P(0);
    ++pointCount_;
  }
  const std::int32_t n = pointCount_;
  // Piece i runs from the Middle of point i - 1 through point i to its own Middle. Four points
  // give P0-P1-M and M-P2-P3, with M halfway between P1 and P2, so neighbouring pieces meet
  // without overlapping. This must follow the closing step, which moves the first point.
  P(0).Middle = P(0).Position;
  for (std::int32_t i = 1; i <= n - 3; ++i) P(i).Middle = Midpoint(P(i).Position, P(i + 1).Position);
  P(n - 2).Middle = P(n - 1).Position;
  for (std::int32_t i = 1; i <= n - 2; ++i) {
    DrawCornerPiece(P(i - 1).Middle, P(i).Position, P(i).Middle, P(i).Color, w, i == 1, i == n - 2, open,
                    startOutline, endOutline);
  }
  // The outlines were filled in by the first and last corner pieces, so the caps have to come
  // after the loop.
  if (open) {
    DrawRoundCap(P(0).Position, P(1).Position, startOutline, P(0).Color);
    DrawRoundCap(P(n - 1).Position, P(n - 2).Position, endOutline, P(n - 1).Color);
  }
}

// Emits the bend a-b-c as two quads, one per half, and a triangle that fills the gap on the outer
// side, which gives a bevelled join. That makes 11 vertices and 5 triangles.
void TOpenGLCanvas::DrawCornerPiece(const TdkVector2& a, const TdkVector2& b, const TdkVector2& c,
                                    const TdkVector4& colour, float w, bool first, bool last, bool open,
                                    TdkVector2& startOutline, TdkVector2& endOutline) {
  MakeRoom(11, 15);
  const TdkVector2 dirA = Unit(Sub(b, a)), dirB = Unit(Sub(c, b));
  const float lengthAB = Length(Sub(b, a)), lengthBC = Length(Sub(c, b));
  TdkVector2 nA = Scale({-dirA.y, dirA.x}, w), nB = Scale({-dirB.y, dirB.x}, w);
  // Normals to the outer side of the turn.
  if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) > 0.0f) {
    // For a (0, 0), b (10, 0), c (10, 10) the product is 100, and the unflipped normal (0, w)
    // points towards c, the inner side. Both normals are flipped together so that they stay on the
    // same side of the path.
    nA = Scale(nA, -1.0f);
    nB = Scale(nB, -1.0f);
  }
  // Where the outer offset lines meet gives, mirrored through the corner,
  // the point where the inner ones meet; it joins the two halves when it
  // lies within both segments.
  bool joined = false;
  TdkVector2 inner{};
  const float denominator = Cross(dirA, dirB);
  // A near-zero sine means the halves are parallel and their offset lines have no single meeting
  // point; the division below would blow up.
  if (!(first && last) && std::fabs(denominator) > 1e-8f) {
    const TdkVector2 p0 = Add(a, nA), p1 = Add(b, nB);
    // Continuing that bend with w = 2: p0 is (0, -2), p1 is (12, 0), s is 12 and meet is (12, -2).
    // It lies 2.83 from b, within both lengths of 10, so inner becomes (20, 0) - (12, -2) = (8,
    // 2).
    const float s = Cross(Sub(p1, p0), dirB) / denominator;
    const TdkVector2 meet = Add(p0, Scale(dirA, s));
    const float r = Length(Sub(meet, b));
    if (r <= lengthAB && r <= lengthBC) {
      joined = true;
      inner = Sub(Scale(b, 2.0f), meet);
    }
  }
  // Box coordinates: across the stroke -w (inner) .. +w (outer); along it 0,
  // except that an open path fades out over its first and last segment
  // halves' ends.
  float alongStart = 0.0f, alongEnd = 0.0f, halfAlong = w;
  if (open && first) alongStart = halfAlong = lengthAB;
  if (open && last) {
    alongEnd = lengthBC;
    if (!first) halfAlong = lengthBC;
  }
  // The half length passed as MetaInfo.w is not negative, which selects the shader's box branch.
  const TdkVector3 tex{0.0f, 0.0f, kKindShape};
  auto vertex = [&](const TdkVector2& position, float across, float along) {
    return AddVertex(position, tex, colour, {across, along, w, halfAlong});
  };
  // The order is fixed by the index list: 0 to 3 form the quad along a-b, 4 to 7 the quad along
  // b-c, and 8 to 10 the join. The later indices are computed from q0, so nothing may be added in
  // between.
  const std::uint16_t q0 = vertex(Add(a, nA), w, alongStart);
  vertex(Sub(a, nA), -w, alongStart);
  vertex(joined ? inner : Sub(b, nA), -w, 0.0f);
  vertex(Add(b, nA), w, 0.0f);
  vertex(Add(b, nB), w, 0.0f);
  vertex(joined ? inner : Sub(b, nB), -w, 0.0f);
  vertex(Sub(c, nB), -w, alongEnd);
  vertex(Add(c, nB), w, alongEnd);
  // Both outer points carry +w, so the bevel edge between them fades like the stroke's outer side.
  // The tip is the shared inner point, or the corner itself at 0 when the halves are not joined.
  vertex(Add(b, nA), w, 0.0f);
  vertex(Add(b, nB), w, 0.0f);
  if (joined) {
    vertex(inner, -w, 0.0f);
  } else {
    vertex(b, 0.0f, 0.0f);
  }
  auto at = [q0](int i) { return static_cast<std::uint16_t>(q0 + i); };
  AddIndices({at(0), at(1), at(2), at(0), at(2), at(3), at(4), at(5), at(6), at(4), at(6), at(7), at(8), at(9),
              at(10)});
  // Lies exactly w from the end point, from which DrawRoundCap recovers its radius.
  if (first) startOutline = Add(a, nA);
  if (last) endOutline = Add(c, nB);
}

// Draws a whole disc around p, with q giving only the direction the stroke comes from.
void TOpenGLCanvas::DrawRoundCap(const TdkVector2& p, const TdkVector2& q, const TdkVector2& outline,
                                 const TdkVector4& colour) {
  MakeRoom(3, 3);
  const float radius = Length(Sub(outline, p));
  const TdkVector2 e = Scale(Unit(Sub(p, q)), radius), n = {-e.y, e.x};
  // A triangle whose inscribed circle is the cap's disc; the disc coverage
  // cuts it round.
  const TdkVector3 tex{0.0f, 0.0f, kKindShape};
  const TdkVector4 disc{p.x, p.y, radius, -1.0f};
  // For radius 1 the tip lies 1.414 ahead of p and the other corners 1.414 behind and 2.828 to
  // either side. The slanted edges run at 45 degrees and pass p at distance 1, so the disc just
  // fits between them.
  const std::uint16_t base = AddVertex(Add(p, Scale(e, 1.4142135f)), tex, colour, disc);
  AddVertex(Sub(p, Add(Scale(e, 1.4142135f), Scale(n, 2.828427f))), tex, colour, disc);
  AddVertex(Add(p, Sub(Scale(n, 2.828427f), Scale(e, 1.4142135f))), tex, colour, disc);
  AddIndices({base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2)});
}

}  // namespace gd
