// TOBJModel::BuildIndexedMesh: the packed vertex, index, sphere and
// polyline arrays of a loaded OBJ model.
#include <cmath>
#include <cstring>

#include "assets/OBJHashTable.h"
#include "assets/OBJLoader.h"

namespace gd {

namespace {

// Flattens a loaded model's groups, objects and parts into output arrays for rendering. The object
// name picks the path: a METASPHERE name gives one sphere, a METALINE name one polyline, and other
// objects give indexed triangles. Triangle corners are packed first, with the tangent frame as a
// 16-bit quaternion and the colour as shared-exponent bytes, and only then looked up, so two
// corners share an index when their packed forms are equal. Sphere objects also overwrite the
// model's BoundsMin and BoundsMax, which serve as working storage for the box.
bool Finite(const TdkVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// "METASPHERE" or "METALINE" (prefix), a '.' or '_', four decimal digits;
// returns the number or -1.
int SpecialID(const std::string& name, std::string_view prefix) {
  // Only a minimum length is asked for, and text after the four digits is ignored:
  // "METALINE_0012_A" gives 12.
  if (name.size() < prefix.size() + 5 || name.compare(0, prefix.size(), prefix) != 0) return -1;
  const char sep = name[prefix.size()];
  if (sep != '.' && sep != '_') return -1;
  int id = 0;
  for (std::size_t i = prefix.size() + 1; i < prefix.size() + 5; ++i) {
    if (name[i] < '0' || name[i] > '9') return -1;
    // Four digits keep the result within 0..9999, so the int cannot overflow; "0042" runs through
    // 0, 0, 4, 42.
    id = id * 10 + (name[i] - '0');
  }
  return id;
}

// Strips spaces and control characters (codes up to 32) from both ends and raises ASCII letters
// only, so that " metaline.0003" meets the upper-case prefixes SpecialID compares with. The
// unsigned cast keeps bytes above 127 from counting as negative and being trimmed.
std::string UpperTrimmed(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  std::string out = s.substr(a, b - a);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

}  // namespace

void PackTangentFrame(TdkVector3 t, TdkVector3 b, TdkVector3 n, std::uint16_t out[4]) {
  TdkVector4 q{0.0f, 0.0f, 0.0f, 1.0f};
  // A frame with NaN or infinite parts has no orientation: it packs as the
  // identity instead of feeding NaN to the integer conversion.
  if (Finite(t) && Finite(b) && Finite(n)) {
    OrthonormalizeTangentFrame(t, b, n, 0.001f);
    q = MatrixToTangentSpaceQuaternion(MakeMatrix3x3(t, b, n));
    // Finite input can still end in a quaternion that is not finite, so the result is tested again
    // before the integer conversion.
    if (!(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w))) q = {0, 0, 0, 1};
  }
  const float c[4] = {q.x, q.y, q.z, q.w};
  for (int i = 0; i < 4; ++i) {
    // With the default rounding mode 0.5 gives 16383.5, which rounds to 16384 and is stored as
    // 49152.
    float v = std::nearbyint(std::fmin(std::fmax(c[i], -1.0f), 1.0f) * 32767.0f);  // ties to even
    v = std::fmin(std::fmax(v, -32767.0f), 32767.0f);
    // The offset moves -32767..32767 to 1..65535, with zero at 32768; the signed step is needed
    // because converting a negative float straight to an unsigned type is undefined.
    out[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(v) + 32768);
  }
}

// Stores three mantissa bytes under one exponent taken from the largest component. For (1.0, 0.5,
// 0.25) frexp gives f = 0.5 and e = 1, the scale is 128, and the bytes are 128, 64, 32 and 129.
void PackRGBE(double r, double g, double b, std::uint8_t out[4]) {
  const double c[3] = {std::isfinite(r) ? r : 0.0, std::isfinite(g) ? g : 0.0, std::isfinite(b) ? b : 0.0};
  const double m = std::fmax(c[0], std::fmax(c[1], c[2]));
  // Black, all-negative and tiny colours become four zero bytes, which also keeps the division by
  // m below away from zero.
  if (!(m >= 1e-32)) {
    std::memset(out, 0, 4);
    return;
  }
  int e = 0;
  const double f = std::frexp(m, &e);
  const double scale = f * 256.0 / m;
  for (int i = 0; i < 3; ++i) out[i] = static_cast<std::uint8_t>(std::fmin(std::fmax(std::trunc(c[i] * scale), 0.0), 255.0));
  out[3] = static_cast<std::uint8_t>(std::min(std::max(e + 128, 0), 255));
}

void TOBJModel::BuildIndexedMesh(TBinaryVertices& vertices, TBinaryIndices& indices, TBinarySpheres& spheres,
                                 TBinaryLines& lines) {
  vertices.clear();
  indices.clear();
  spheres.clear();
  lines.clear();
  obj_detail::ByteKeyIndex<32, TBinaryVertex> seen(vertices, TriangleVertices.size());
  // A triangle vertex packs the same within one part: remember its vertex
  // index per part (stamped with the part's serial number).
  std::vector<std::int32_t> packedIndex(TriangleVertices.size(), -1);
  std::vector<std::uint32_t> packedStamp(TriangleVertices.size(), 0);
  // Raised before each part is read, so the initial stamp 0 means "not packed yet".
  std::uint32_t partSerial = 0;
  auto corner = [&](std::int32_t i) -> const TOBJTriangleVertex* {
    return i >= 0 && std::size_t(i) < TriangleVertices.size() ? &TriangleVertices[std::size_t(i)] : nullptr;
  };
  for (const TOBJGroup& group : Groups)
    for (const TOBJObject& object : group.Objects) {
      const std::string name = UpperTrimmed(object.Name);
      if (const int id = SpecialID(name, "METASPHERE"); id >= 0) {
        // Cleared per sphere object, so one without a usable corner gets a box at the origin and
        // not the previous object's box.
        BoundsMin = BoundsMax = TdkVector3{};
        bool first = true;
        for (const TOBJPart& part : object.Parts)
          for (std::int32_t i : part.TriangleVertexIndices) {
            const TOBJTriangleVertex* tv = corner(i);
            if (!tv) continue;
            const TdkVector3& p = tv->Position;
            // The first corner seeds the box; growing it from the zero value would pull the origin
            // in.
            if (first) {
              BoundsMin = BoundsMax = p;
              first = false;
            } else {
              BoundsMin = {std::fmin(BoundsMin.x, p.x), std::fmin(BoundsMin.y, p.y), std::fmin(BoundsMin.z, p.z)};
              BoundsMax = {std::fmax(BoundsMax.x, p.x), std::fmax(BoundsMax.y, p.y), std::fmax(BoundsMax.z, p.z)};
            }
          }
        TdkVector3 centre;
        float radius = 0.0f;
        BoundingSphereFromBox(BoundsMin, BoundsMax, centre, radius);
        // The divisor is the square root of 3: half the diagonal of a cube is that many times half
        // its edge, so 1.732 goes back to 1.
        spheres.push_back({id, {centre.x, centre.y, centre.z}, float(radius / 1.7320508075688772)});
        continue;
      }
      if (const int id = SpecialID(name, "METALINE"); id >= 0) {
        TBinaryLine line;
        line.ID = id;
        for (const TOBJPart& part : object.Parts)
          for (const TOBJLine& polyline : part.Lines)
            for (std::int32_t i : polyline.PositionIndices)
              if (i >= 0 && std::size_t(i) < Positions.size()) line.Points.push_back(Positions[std::size_t(i)]);
        // The points of all parts are joined into one line, which is added even when it has no
        // points.
        lines.push_back(std::move(line));
        continue;
      }
      for (const TOBJPart& part : object.Parts) {
        const TdkVector3 factor = part.Material >= 0 && std::size_t(part.Material) < Materials.size()
                                      ? Materials[std::size_t(part.Material)].Diffuse
                                      : TdkVector3{1.0f, 1.0f, 1.0f};
        // A new serial outdates every stamp at once without clearing the array. This is needed
        // because the next part may have another diffuse factor, which changes the packed colour.
        ++partSerial;
        for (std::int32_t i : part.TriangleVertexIndices) {
          const TOBJTriangleVertex* tv = corner(i);
          if (!tv) continue;
          if (packedStamp[std::size_t(i)] == partSerial) {
            indices.push_back(packedIndex[std::size_t(i)]);
            continue;
          }
          TBinaryVertex v{};
          v.Position[0] = tv->Position.x;
          v.Position[1] = tv->Position.y;
          v.Position[2] = tv->Position.z;
          v.TexCoord[0] = tv->TexCoord.x;
          v.TexCoord[1] = tv->TexCoord.y;
          PackTangentFrame(tv->Tangent, tv->Bitangent, tv->Normal, v.Tangent);
          PackRGBE(double(factor.x * tv->Color.x), double(factor.y * tv->Color.y), double(factor.z * tv->Color.z),
                   v.Color);
          std::size_t cell = 0;
          std::int32_t index = seen.Find(v, cell);
          if (index < 0) {
            // Taken before push_back, so it is the position the new vertex will have; Insert then
            // uses the cell that the failed Find filled in.
            index = static_cast<std::int32_t>(vertices.size());
            vertices.push_back(v);
            seen.Insert(cell, index);
          }
          packedStamp[std::size_t(i)] = partSerial;
          packedIndex[std::size_t(i)] = index;
          indices.push_back(index);
        }
      }
    }
}

}  // namespace gd
