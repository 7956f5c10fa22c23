// OBJLoader: Wavefront OBJ meshes and their MTL material libraries, and the
// packed arrays the editor's SSBO import stores.
//
// TOBJModel::LoadFromFile reads positions (with optional per-vertex
// colours), normals, texture coordinates, groups ("g"), objects ("o"), parts
// (one per material switch), faces (triangles and quads; quads split into
// (0,1,2) and (2,3,0); other faces are kept but not drawn, and counted in
// FacesLeftOut) and polylines ("l"). Indices are 1-based in the file;
// negative ones count back from the last attribute read so far; indices that
// name nothing are absent (-1). After loading, smooth per-position normals
// are generated when the file has none, a tangent frame is computed per
// position, and the triangle corners are de-duplicated by all their
// attribute values.
//
// TOBJModel::BuildIndexedMesh packs the model into 32-byte vertices
// (position, texture coordinate, tangent frame as a 16-bit quaternion,
// shared-exponent colour), 32-bit indices, and the spheres and polylines of
// objects named METASPHERE_nnnn and METALINE_nnnn.
//
// Bad input: malformed numbers become NaN, index tokens that are not
// integers raise EOBJConvertError ("\"%s\" is an invalid integer"); every
// index is range-checked before use and non-finite values never reach an
// integer conversion.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "assets/dkVector.h"

namespace gd {

class EOBJConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A dynamic array of indices that holds up to three in place (faces are
// stored as triangles nearly always), no larger than a std::vector.
class TOBJIndices {
 public:
  TOBJIndices() = default;
  TOBJIndices(std::initializer_list<std::int32_t> values) {
    for (std::int32_t v : values) push_back(v);
  }
  TOBJIndices(const TOBJIndices& o) {
    for (std::int32_t v : o) push_back(v);
  }
  TOBJIndices& operator=(const TOBJIndices& o) {
    if (this != &o) {
      clear();
      for (std::int32_t v : o) push_back(v);
    }
    return *this;
  }
  TOBJIndices(TOBJIndices&& o) noexcept { Steal(o); }
  TOBJIndices& operator=(TOBJIndices&& o) noexcept {
    if (this != &o) {
      clear();
      Steal(o);
    }
    return *this;
  }
  ~TOBJIndices() { clear(); }

  void push_back(std::int32_t v) {
    if (size_ == capacity_) Grow();
    data()[size_++] = v;
  }
  void clear() {
    if (OnHeap()) delete[] u_.heap;
    capacity_ = kInline;
    size_ = 0;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::int32_t* data() { return OnHeap() ? u_.heap : u_.local; }
  const std::int32_t* data() const { return OnHeap() ? u_.heap : u_.local; }
  const std::int32_t* begin() const { return data(); }
  const std::int32_t* end() const { return data() + size_; }
  std::int32_t operator[](std::size_t i) const { return data()[i]; }
  bool operator==(const TOBJIndices& o) const {
    if (size_ != o.size_) return false;
    for (std::size_t i = 0; i < size_; ++i)
      if ((*this)[i] != o[i]) return false;
    return true;
  }

 private:
  static constexpr std::uint32_t kInline = 3;
  bool OnHeap() const { return capacity_ > kInline; }
  void Grow() {
    const std::uint32_t capacity = capacity_ < 8 ? 8 : capacity_ * 2;
    auto* p = new std::int32_t[capacity];
    for (std::uint32_t i = 0; i < size_; ++i) p[i] = data()[i];
    if (OnHeap()) delete[] u_.heap;
    u_.heap = p;
    capacity_ = capacity;
  }
  void Steal(TOBJIndices& o) {
    u_ = o.u_;
    size_ = o.size_;
    capacity_ = o.capacity_;
    o.size_ = 0;
    o.capacity_ = kInline;
  }
  union Storage {
    std::int32_t local[kInline];
    std::int32_t* heap;
  } u_{};
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInline;
};
static_assert(sizeof(TOBJIndices) == 24);

struct TOBJMaterial {
  std::string Name;
  TdkVector3 Ambient, Diffuse, Specular;
  float Shininess = 60.0f;
  std::string TextureFileName;
  std::int32_t TextureState = 0;  // -1 once a map line named a texture
};

struct TOBJFace {
  std::int32_t VertexCount = 0;
  // Texture-coordinate and normal lists are empty when no vertex gave one,
  // else one entry per vertex (-1 where a vertex gave none).
  TOBJIndices PositionIndices, TexCoordIndices, NormalIndices, TangentIndices, BitangentIndices;
  TdkVector3 FaceNormal;
};

struct TOBJLine {
  std::int32_t PointCount = 0;
  TOBJIndices PositionIndices;
};

struct TOBJPart {
  std::vector<std::int32_t> TriangleVertexIndices;  // into TOBJModel::TriangleVertices
  std::vector<TOBJFace> Faces;
  std::vector<TOBJLine> Lines;
  std::int32_t Material = 0;
};

struct TOBJObject {
  std::string Name;
  std::int32_t Unused = -1;
  std::vector<TOBJPart> Parts;
};

struct TOBJGroup {
  std::string Name;
  std::int32_t Unused = -1;
  std::vector<TOBJObject> Objects;
};

// 92 bytes: values, then the indices they were taken from.
struct TOBJTriangleVertex {
  TdkVector3 Position, Color, Normal, Tangent, Bitangent;
  TdkVector2 TexCoord;
  std::int32_t PositionIndex = 0, ColorIndex = 0, NormalIndex = 0, TangentIndex = 0, BitangentIndex = 0,
               TexCoordIndex = 0;
};
static_assert(sizeof(TOBJTriangleVertex) == 92);

#pragma pack(push, 1)
struct TBinaryVertex {
  float Position[3];
  float TexCoord[2];
  std::uint16_t Tangent[4];  // quaternion x, y, z, w: round(q * 32767) + 32768
  std::uint8_t Color[4];     // RGBE: mantissas, exponent + 128
};
struct TBinarySphere {
  std::int32_t ID;
  float Centre[3];
  float Radius;
};
#pragma pack(pop)
static_assert(sizeof(TBinaryVertex) == 32);
static_assert(sizeof(TBinarySphere) == 20);

struct TBinaryLine {
  std::int32_t Unused = 0;
  std::int32_t ID = 0;
  std::vector<TdkVector3> Points;
};

using TBinaryVertices = std::vector<TBinaryVertex>;
using TBinaryIndices = std::vector<std::int32_t>;
using TBinarySpheres = std::vector<TBinarySphere>;
using TBinaryLines = std::vector<TBinaryLine>;

class TOBJModel {
 public:
  TOBJModel() = default;

  void Clear();
  // False (and an empty model) when the file does not exist.
  bool LoadFromFile(const std::filesystem::path& fileName);
  // The same from bytes already in memory; material libraries are looked up
  // in `folder` (with a trailing separator, or empty for the current one).
  void LoadFromBytes(const std::vector<std::uint8_t>& bytes, const std::string& folder);
  void BuildIndexedMesh(TBinaryVertices& vertices, TBinaryIndices& indices, TBinarySpheres& spheres,
                        TBinaryLines& lines);

  bool NormalizeToUnitSize = false;
  bool RegenerateNormals = false;

  std::int32_t CurrentMaterial = -1;
  std::int32_t CurrentGroup = 0;
  std::string Folder;  // with a trailing separator
  std::vector<TdkVector3> Positions, Colors, Normals, Tangents, Bitangents;
  std::vector<TdkVector2> TexCoords;
  std::vector<TOBJGroup> Groups;
  std::vector<TOBJMaterial> Materials;
  std::vector<TOBJTriangleVertex> TriangleVertices;
  TdkVector3 BoundsMin, BoundsMax;  // of the last sphere object BuildIndexedMesh met

  // What loading passed over, for the importer to tell its user: faces with
  // fewer than three or more than four corners (they stay in Groups but no
  // triangle is made of them), and face corners whose position index names
  // no vertex of the file (such a corner takes the previous corner's values).
  std::size_t FacesLeftOut = 0;
  std::size_t CornersWithoutVertex = 0;
  // Those two counts as the lines an importer shows ("2 faces left out
  // (only faces of three or four corners are drawn)"); none when both are 0.
  std::vector<std::string> LoadNotes() const;

 private:
  void ParseLine(std::string_view line);
  std::vector<std::string_view> tokens_;  // scratch of ParseLine
  // Position indices past the vertices read so far: a later "v" line may
  // still give them, so they are counted once the whole file is read.
  std::vector<std::int32_t> forwardCorners_;
  void LoadMaterialLibrary(const std::filesystem::path& path);
  TOBJPart& CurrentPart();
  void PostProcess();
  void BuildTriangleVertices();
};

// Packing helpers of BuildIndexedMesh, exposed for tests.
void PackTangentFrame(TdkVector3 t, TdkVector3 b, TdkVector3 n, std::uint16_t out[4]);
void PackRGBE(double r, double g, double b, std::uint8_t out[4]);

}  // namespace gd
