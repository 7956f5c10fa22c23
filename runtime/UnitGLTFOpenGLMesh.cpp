// Mesh baking: 140-byte vertices with every attribute filled, generated
// normals (area-weighted) and tangents where the file lacks them, morph
// targets as displacements (tangent displacements derived when absent),
// per-mesh bounding boxes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

namespace {

using TTriangles = std::vector<std::uint32_t>;

// Every index is below the vertex count (checked before this runs).
void GenerateTangents(const std::vector<TGLTFVector3>& p, const std::vector<TGLTFVector3>& n,
                      const std::vector<TGLTFVector2>& uv, const TTriangles& triangles,
                      std::vector<TGLTFVector4>& out) {
  // Two passes: each triangle adds its tangent and bitangent to its three corners, then each
  // vertex turns its sums into one tangent at right angles to its normal. p, n and uv must have
  // the same length.
  const std::size_t count = p.size();
  std::vector<TGLTFVector3> T(count, {0, 0, 0}), B(count, {0, 0, 0});
  // The bound drops one or two leftover indices of an incomplete last triangle.
  for (std::size_t i = 0; i + 3 <= triangles.size(); i += 3) {
    const std::uint32_t i0 = triangles[i], i1 = triangles[i + 1], i2 = triangles[i + 2];
    const TGLTFVector3 e1 = GLTFVector3Sub(p[i1], p[i0]), e2 = GLTFVector3Sub(p[i2], p[i0]);
    const TGLTFVector2 d1 = GLTFVector2Sub(uv[i1], uv[i0]), d2 = GLTFVector2Sub(uv[i2], uv[i0]);
    // The face normal is turned towards the normal of the first corner, so the side the normals
    // point to decides, not the winding of the indices.
    TGLTFVector3 f = GLTFVector3Normalize(GLTFVector3Cross(e1, e2));
    if (GLTFVector3Dot(f, n[i0]) < 0) f = GLTFVector3Negate(f);
    // Solves e1 = d1.x * T + d1.y * B and e2 = d2.x * T + d2.y * B for T. det is twice the signed
    // area of the triangle in texture space.
    const float det = d2[0] * d1[1] - d1[0] * d2[1];
    TGLTFVector3 t, b;
    // Without usable texture area there is no direction to solve for and the division would blow
    // up, so fixed axes are used. A primitive without TEXCOORD_0 comes here for every triangle,
    // since its coordinates are all (0, 0).
    if (std::fabs(det) <= 0.0001f) {
      t = {0, 1, 0};
      b = {1, 0, 0};
    } else {
      t = GLTFVector3Scale(GLTFVector3Sub(GLTFVector3Scale(e2, d1[1]), GLTFVector3Scale(e1, d2[1])), 1.0f / det);
      b = GLTFVector3Scale(GLTFVector3Sub(GLTFVector3Scale(e2, d1[0]), GLTFVector3Scale(e1, d2[0])), 1.0f / det);
    }
    if (GLTFVector3Dot(GLTFVector3Cross(t, b), f) < 0) {
      t = GLTFVector3Negate(t);
      b = GLTFVector3Negate(b);
    }
    for (std::uint32_t v : {i0, i1, i2}) {
      T[v] = GLTFVector3Add(T[v], t);
      B[v] = GLTFVector3Add(B[v], b);
    }
  }
  out.resize(count);
  for (std::size_t v = 0; v < count; ++v) {
    const TGLTFVector3& nv = n[v];
    TGLTFVector3 t = GLTFVector3Normalize(T[v]);
    // Gram-Schmidt: removing the part along the normal leaves a tangent in the surface plane. If
    // nothing is left, or no triangle touched the vertex, t is the zero vector.
    t = GLTFVector3Normalize(GLTFVector3Sub(t, GLTFVector3Scale(nv, GLTFVector3Dot(t, nv))));
    TGLTFVector3 b = GLTFVector3Normalize(B[v]);
    b = GLTFVector3Normalize(GLTFVector3Sub(b, GLTFVector3Scale(nv, GLTFVector3Dot(b, nv))));
    // w tells on which side of cross(normal, tangent) the bitangent lies, so the bitangent itself
    // need not be stored. A zero tangent gives a dot of 0 and thus w = 1.
    const float w = GLTFVector3Dot(GLTFVector3Cross(nv, t), b) >= 0 ? 1.0f : -1.0f;
    out[v] = {t[0], t[1], t[2], w};
  }
}

const TScenova::TAccessor* Attribute(const TScenova::TDocument& doc, const TScenovaUTF8StringHashMap& map,
                                     const char* name) {
  // An index of -1 means the attribute is absent and gives nullptr, which callers take as the sign
  // to use defaults.
  const std::int64_t index = map.GetValue(name);
  if (index == -1) return nullptr;
  return &doc.Accessors[index];  // ERangeError "Out of index range" outside the list
}

void Charge(std::uint64_t& budget, std::uint64_t bytes) {
  // Tested before subtracting, because the unsigned budget would wrap to a huge value. Spending
  // exactly what is left is allowed.
  if (bytes > budget) throw EGLTFOpenGL("glTF scene too large");
  budget -= bytes;
}

}  // namespace

// Appends one TMesh per document mesh, in document order. budget is passed by reference and
// shrinks across meshes, so many small meshes are bounded just like one large one.
void TGLTFOpenGL::LoadMeshes(const TScenova::TDocument& doc, std::uint64_t& budget) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const auto& m : doc.Meshes) {
    TMesh mesh;
    mesh.Name = m->Name;
    // Starts inside out, so the first position becomes both corners. A mesh without vertices keeps
    // these infinities.
    mesh.BoundingBox = {{inf, inf, inf}, {-inf, -inf, -inf}};
    std::size_t maxTargets = 0;
    for (const auto& pr : m->Primitives) {
      TPrimitive primitive;
      primitive.Material = pr->Material;
      const TScenova::TAccessor* positionAccessor = Attribute(doc, pr->Attributes, "POSITION");
      if (!positionAccessor) throw EGLTFOpenGL("Missing position data");
      // Before decoding: the baked size of what this primitive makes.
      const std::uint64_t targetCount = std::uint64_t(pr->Targets.Count());
      // Compares by division because Count * 160 could overflow for a huge Count. With a budget of
      // 1,000,000, at most 6250 vertices pass.
      if (positionAccessor->Count > budget / 160) throw EGLTFOpenGL("glTF scene too large");
      Charge(budget, positionAccessor->Count * 160);
      // The zero test on Count guards the division. The product Count * 100 cannot overflow here,
      // since Count * 160 has already fitted into the budget.
      if (targetCount > 0 && positionAccessor->Count > 0 &&
          targetCount > budget / (positionAccessor->Count * 100))
        throw EGLTFOpenGL("glTF scene too large");
      Charge(budget, targetCount * positionAccessor->Count * 100);

      const std::vector<TGLTFVector3> positions = positionAccessor->DecodeAsVector3Array(true);
      for (const auto& p : positions) mesh.BoundingBox = GLTFBoundingBoxExtend(mesh.BoundingBox, p);
      const std::size_t n = positions.size();
      // These helpers return an empty vector for an absent attribute, so the size checks further
      // down handle absence and a wrong count alike.
      auto decode3 = [&](const char* name) {
        const auto* a = Attribute(doc, pr->Attributes, name);
        return a ? a->DecodeAsVector3Array(true) : std::vector<TGLTFVector3>{};
      };
      auto decode4 = [&](const char* name) {
        const auto* a = Attribute(doc, pr->Attributes, name);
        return a ? a->DecodeAsVector4Array(true) : std::vector<TGLTFVector4>{};
      };
      auto decode2 = [&](const char* name) {
        const auto* a = Attribute(doc, pr->Attributes, name);
        return a ? a->DecodeAsVector2Array(true) : std::vector<TGLTFVector2>{};
      };
      auto decodeJoints = [&](const char* name) {
        const auto* a = Attribute(doc, pr->Attributes, name);
        return a ? a->DecodeAsUInt32Vector4Array(true) : std::vector<std::array<std::uint32_t, 4>>{};
      };
      std::vector<TGLTFVector3> normals = decode3("NORMAL");
      std::vector<TGLTFVector4> tangents = decode4("TANGENT");
      std::vector<TGLTFVector2> uv0 = decode2("TEXCOORD_0");
      const std::vector<TGLTFVector2> uv1 = decode2("TEXCOORD_1");
      const auto* colorAccessor = Attribute(doc, pr->Attributes, "COLOR_0");
      const std::vector<TGLTFVector4> colors =
          colorAccessor ? colorAccessor->DecodeAsColorArray(true) : std::vector<TGLTFVector4>{};
      const auto joints0 = decodeJoints("JOINTS_0"), joints1 = decodeJoints("JOINTS_1");
      const std::vector<TGLTFVector4> weights0 = decode4("WEIGHTS_0"), weights1 = decode4("WEIGHTS_1");

      std::vector<std::uint32_t> indices;
      if (pr->Indices >= 0) {
        const auto& accessor = doc.Accessors[pr->Indices];
        // Capping Count at budget / 8 + 1 keeps the product small and still over the limit. With a
        // budget of 100, a huge Count becomes 13, which costs 104 and makes Charge throw; 12
        // indices cost 96 and pass.
        Charge(budget, std::min<std::uint64_t>(accessor.Count, budget / 8 + 1) * 8);
        indices = accessor.DecodeAsUInt32Array(false);
        // Indices reach the GPU and the generators below: every one must
        // name a vertex of this primitive.
        for (std::uint32_t i : indices)
          if (i >= n) throw EGLTFOpenGL("Invalid vertex index");
      } else {
        if (n > 0xFFFFFFFFu) throw EGLTFOpenGL("glTF scene too large");
        indices.resize(n);
        for (std::size_t i = 0; i < n; ++i) indices[i] = std::uint32_t(i);
      }

      // The unsigned cast turns a negative mode into a large number, so the single comparison
      // below rejects both ends.
      const std::uint32_t mode = std::uint32_t(pr->Mode);
      if (mode > 6) throw EGLTFOpenGL("Invalid primitive mode");
      // Triangle lists are their own triangles; strips and fans are
      // unrolled for the generators only.
      TTriangles unrolled;
      // For points and lines the list stays empty, so the generators find no triangles. For mode 4
      // this is a reference to indices, which must therefore stay in place until the targets are
      // done.
      const TTriangles& triangles = mode == 4 ? indices : unrolled;
      // The size test also protects size() - 2 from wrapping below zero.
      if ((mode == 5 || mode == 6) && indices.size() >= 3) {
        unrolled.reserve((indices.size() - 2) * 3);
        for (std::size_t i = 0; i + 2 < indices.size(); ++i) {
          if (mode == 5) {
            // Every second triangle of a strip has the opposite winding, so its last two corners
            // are swapped. Indices 0, 1, 2, 3 give (0, 1, 2) and (1, 3, 2).
            const bool even = i % 2 == 0;
            unrolled.insert(unrolled.end(), {indices[i], even ? indices[i + 1] : indices[i + 2],
                                             even ? indices[i + 2] : indices[i + 1]});
          } else {
            // Fan triangles share the first index: 0, 1, 2, 3 give (0, 1, 2) and (0, 2, 3).
            unrolled.insert(unrolled.end(), {indices[0], indices[i + 1], indices[i + 2]});
          }
        }
      }

      // A normal count that differs from the positions is treated as no normals. The cross product
      // is left unnormalized on purpose of weighting: its length is twice the triangle's area, so
      // larger faces pull harder on a shared corner.
      if (normals.size() != n) {
        normals.assign(n, {0, 0, 0});
        for (std::size_t i = 0; i + 3 <= triangles.size(); i += 3) {
          const std::uint32_t i0 = triangles[i], i1 = triangles[i + 1], i2 = triangles[i + 2];
          const TGLTFVector3 c =
              GLTFVector3Cross(GLTFVector3Sub(positions[i1], positions[i0]), GLTFVector3Sub(positions[i2], positions[i0]));
          for (std::uint32_t v : {i0, i1, i2}) normals[v] = GLTFVector3Add(normals[v], c);
        }
        for (auto& v : normals) v = GLTFVector3Normalize(v);
      }
      if (uv0.size() != n) uv0.assign(n, {0, 0});
      // Must come after the normals and uv0 are filled, since the generator reads both for every
      // vertex.
      if (tangents.size() != n) GenerateTangents(positions, normals, uv0, triangles, tangents);
      primitive.PrimitiveMode = mode;

      primitive.Vertices.resize(n);
      for (std::size_t v = 0; v < n; ++v) {
        TGLTFVertex& out = primitive.Vertices[v];
        out.Position = positions[v];
        // Counts from 0 in each primitive, and the upload does not shift it as it shifts the
        // indices.
        out.VertexIndex = std::uint32_t(v);
        out.Normal = normals[v];
        out.Tangent = tangents[v];
        out.TexCoord0 = uv0[v];
        // From here on, shorter arrays are accepted: vertices past their end get the default,
        // which is white for colors and zero for the rest.
        out.TexCoord1 = v < uv1.size() ? uv1[v] : TGLTFVector2{0, 0};
        out.Color0 = v < colors.size() ? colors[v] : TGLTFVector4{1, 1, 1, 1};
        out.Joints0 = v < joints0.size() ? joints0[v] : std::array<std::uint32_t, 4>{};
        out.Joints1 = v < joints1.size() ? joints1[v] : std::array<std::uint32_t, 4>{};
        out.Weights0 = v < weights0.size() ? weights0[v] : TGLTFVector4{0, 0, 0, 0};
        out.Weights1 = v < weights1.size() ? weights1[v] : TGLTFVector4{0, 0, 0, 0};
      }
      maxTargets = std::max<std::size_t>(maxTargets, std::size_t(pr->Targets.Count()));
      for (const auto& target : pr->Targets) {
        // Stricter than the base attributes: a missing one becomes n zero displacements, but a
        // wrong count throws, because the vertices of a target are matched to the base by position
        // in the list.
        auto decodeTarget = [&](const char* name, bool& present) {
          const auto* a = Attribute(doc, *target, name);
          present = a != nullptr;
          if (!a) return std::vector<TGLTFVector3>(n, TGLTFVector3{0, 0, 0});
          std::vector<TGLTFVector3> values = a->DecodeAsVector3Array(true);
          if (values.size() != n) throw EGLTFOpenGL("Vertex count mismatch");
          return values;
        };
        bool hasPosition, hasNormal, hasTangent;
        const auto dp = decodeTarget("POSITION", hasPosition);
        const auto dn = decodeTarget("NORMAL", hasNormal);
        auto dt = decodeTarget("TANGENT", hasTangent);
        if (!hasTangent) {
          // Applies the target at full weight and generates tangents for that displaced surface,
          // so they can be compared with the base tangents.
          std::vector<TGLTFVector3> p2(n), n2(n);
          for (std::size_t v = 0; v < n; ++v) {
            p2[v] = GLTFVector3Add(positions[v], dp[v]);
            n2[v] = GLTFVector3Add(normals[v], dn[v]);
          }
          std::vector<TGLTFVector4> t2;
          GenerateTangents(p2, n2, uv0, triangles, t2);
          for (std::size_t v = 0; v < n; ++v) {
            const TGLTFVector3 base{tangents[v][0], tangents[v][1], tangents[v][2]};
            const TGLTFVector3 derived{t2[v][0], t2[v][1], t2[v][2]};
            dt[v] = std::trunc(t2[v][3]) == std::trunc(tangents[v][3]) ? GLTFVector3Sub(derived, base)
                                                                      : GLTFVector3Sub(base, derived);
          }
        }
        std::vector<TTargetVertex> vertices(n);
        for (std::size_t v = 0; v < n; ++v) vertices[v] = {dp[v], dn[v], dt[v]};
        primitive.Targets.push_back(std::move(vertices));
      }
      // Last: the triangles of a list are these indices.
      primitive.Indices = std::move(indices);
      mesh.Primitives.push_back(std::move(primitive));
    }
    mesh.Weights.assign(m->Weights.begin(), m->Weights.end());
    // Pads so that every target of every primitive has a weight. With three targets, weights {0.5}
    // become {0.5, 0, 0}; surplus weights are kept.
    if (mesh.Weights.size() < maxTargets) mesh.Weights.resize(maxTargets, 0.0f);
    Meshes.push_back(std::move(mesh));
  }
}

}  // namespace gd
