// Vector routines of the glTF renderer: floats, column-major matrices
// (element 4c + r), quaternions (x, y, z, w).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "runtime/UnitGLTFOpenGL.h"

namespace gd {

TGLTFVector2 GLTFVector2Sub(const TGLTFVector2& a, const TGLTFVector2& b) { return {a[0] - b[0], a[1] - b[1]}; }
TGLTFVector3 GLTFVector3Make(float x, float y, float z) { return {x, y, z}; }
TGLTFVector3 GLTFVector3Add(const TGLTFVector3& a, const TGLTFVector3& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
TGLTFVector3 GLTFVector3Sub(const TGLTFVector3& a, const TGLTFVector3& b) {
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
// Right-handed: (1, 0, 0) x (0, 1, 0) gives (0, 0, 1). Swapping the arguments flips the sign, so
// their order matters to the look-at matrix and to the generated normals.
TGLTFVector3 GLTFVector3Cross(const TGLTFVector3& a, const TGLTFVector3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float GLTFVector3Dot(const TGLTFVector3& a, const TGLTFVector3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Works in double, so the squares of very large or very small floats neither overflow nor vanish
// before the root. (3, 0, 4) has l = 5 and gives (0.6, 0, 0.8).
TGLTFVector3 GLTFVector3Normalize(const TGLTFVector3& v) {
  const double l = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
  // Negated so that a NaN length also lands here. Degenerate triangles and sums that cancel out
  // thus give a zero vector, not a unit one.
  if (!(l > 1e-8)) return {0, 0, 0};
  return {float(v[0] / l), float(v[1] / l), float(v[2] / l)};
}

// Flips the sign bit instead of subtracting, so 0 becomes -0. The memcpy pair reaches the bits
// without breaking the aliasing rules.
TGLTFVector3 GLTFVector3Negate(const TGLTFVector3& v) {
  TGLTFVector3 r = v;
  for (float& x : r) {
    std::uint32_t bits;
    std::memcpy(&bits, &x, 4);
    bits ^= 0x80000000u;
    std::memcpy(&x, &bits, 4);
  }
  return r;
}

TGLTFVector3 GLTFVector3Scale(const TGLTFVector3& v, float s) { return {v[0] * s, v[1] * s, v[2] * s}; }

// For points: the translation in elements 12 to 14 is added in full, as if v had w = 1. The bottom
// row of m is ignored, so a projection needs the function below.
TGLTFVector3 GLTFVector3TransformAffine(const TGLTFMatrix4x4& m, const TGLTFVector3& v) {
  return {m[0] * v[0] + m[4] * v[1] + m[8] * v[2] + m[12], m[1] * v[0] + m[5] * v[1] + m[9] * v[2] + m[13],
          m[2] * v[0] + m[6] * v[1] + m[10] * v[2] + m[14]};
}

TGLTFVector3 GLTFVector3TransformProjective(const TGLTFMatrix4x4& m, const TGLTFVector3& v) {
  const TGLTFVector3 r = GLTFVector3TransformAffine(m, v);
  // The bottom row gives the w that the affine version leaves out. The division is unconditional,
  // so m must not map v to w = 0.
  const float w = m[3] * v[0] + m[7] * v[1] + m[11] * v[2] + m[15];
  return {r[0] / w, r[1] / w, r[2] / w};
}

TGLTFVector4 GLTFVector4Normalize(const TGLTFVector4& v) {
  const double l =
      std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2] + double(v[3]) * v[3]);
  if (!(l > 1e-8)) return {0, 0, 0, 0};
  return {float(v[0] / l), float(v[1] / l), float(v[2] / l), float(v[3] / l)};
}

TGLTFVector4 GLTFVector4Add(const TGLTFVector4& a, const TGLTFVector4& b) {
  return {a[0] + b[0], a[1] + b[1], a[2] + b[2], a[3] + b[3]};
}
TGLTFVector4 GLTFVector4Scale(const TGLTFVector4& v, float s) { return {v[0] * s, v[1] * s, v[2] * s, v[3] * s}; }

// Expects unit quaternions, since the dot product is used directly as a cosine. Halfway from (0,
// 0, 0, 1) to (0, 0, 1, 0): d = 0, omega = 90 degrees, both factors are 0.7071, and the result (0,
// 0, 0.7071, 0.7071) is a quarter turn about z.
TGLTFVector4 GLTFQuaternionSlerp(const TGLTFVector4& a, const TGLTFVector4& b, float t) {
  double d = double(a[0]) * b[0] + double(a[1]) * b[1] + double(a[2]) * b[2] + double(a[3]) * b[3];
  double s = 1.0;
  // q and -q are the same rotation. A negative dot means b lies on the far side, so its sign is
  // turned to take the shorter arc.
  if (d < 0) {
    s = -1.0;
    d = -d;
  }
  double k0, k1;
  // Close to d = 1 sinOmega tends to 0 and the quotients lose their meaning. There the arc is
  // practically straight, so plain linear weights replace them.
  if (1.0 - d > 1e-12) {
    const double omega = std::acos(std::min(d, 1.0));
    const double sinOmega = std::sin(omega);
    k0 = std::sin((1.0 - t) * omega) / sinOmega;
    k1 = std::sin(t * omega) / sinOmega;
  } else {
    k0 = 1.0 - t;
    k1 = t;
  }
  TGLTFVector4 r;
  for (int i = 0; i < 4; ++i) r[std::size_t(i)] = float(k0 * a[std::size_t(i)] + s * k1 * b[std::size_t(i)]);
  return r;
}

TGLTFMatrix4x4 GLTFMatrix4x4Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// The angle is in radians. The first four values are column 0, so a quarter turn sends (1, 0, 0)
// to (0, 1, 0).
TGLTFMatrix4x4 GLTFMatrix4x4RotateZ(float angle) {
  const float c = float(std::cos(double(angle))), s = float(std::sin(double(angle)));
  return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Normalizes first, so a quaternion that drifted from unit length still gives a pure rotation. (0,
// 0, 0.7071, 0.7071) gives element 0 = 0 and element 1 = 1, the same as GLTFMatrix4x4RotateZ for
// 90 degrees.
TGLTFMatrix4x4 GLTFMatrix4x4FromQuaternion(const TGLTFVector4& q0) {
  const double l = std::sqrt(double(q0[0]) * q0[0] + double(q0[1]) * q0[1] + double(q0[2]) * q0[2] +
                             double(q0[3]) * q0[3]);
  double x = q0[0], y = q0[1], z = q0[2], w = q0[3];
  // A zero quaternion skips the division; with x, y, z and w all 0 the formula below then yields
  // the identity.
  if (l > 0) {
    x /= l;
    y /= l;
    z /= l;
    w /= l;
  }
  return {float(1 - 2 * (y * y + z * z)), float(2 * (x * y + z * w)), float(2 * (x * z - y * w)), 0,
          float(2 * (x * y - z * w)), float(1 - 2 * (x * x + z * z)), float(2 * (y * z + x * w)), 0,
          float(2 * (x * z + y * w)), float(2 * (y * z - x * w)), float(1 - 2 * (x * x + y * y)), 0,
          0, 0, 0, 1};
}

TGLTFMatrix4x4 GLTFMatrix4x4Scale(const TGLTFVector3& v) {
  return {v[0], 0, 0, 0, 0, v[1], 0, 0, 0, 0, v[2], 0, 0, 0, 0, 1};
}

TGLTFMatrix4x4 GLTFMatrix4x4Translate(const TGLTFVector3& v) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, v[0], v[1], v[2], 1};
}

// With column vectors this is b * a: a acts first, then b. If a translates x by 1 and b scales by
// 2, the origin goes to 1 and then to 2. Swapping the arguments would give 1.
TGLTFMatrix4x4 GLTFMatrix4x4Mul(const TGLTFMatrix4x4& a, const TGLTFMatrix4x4& b) {
  TGLTFMatrix4x4 r{};
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += b[std::size_t(k * 4 + row)] * a[std::size_t(c * 4 + k)];
      r[std::size_t(c * 4 + row)] = s;
    }
  return r;
}

TGLTFMatrix4x4 GLTFMatrix4x4Inverse(const TGLTFMatrix4x4& m) {
  // Cofactors (as in the MESA GLU routine's layout), in double.
  double inv[16];
  const auto M = [&](int i) { return double(m[std::size_t(i)]); };
  inv[0] = M(5) * M(10) * M(15) - M(5) * M(11) * M(14) - M(9) * M(6) * M(15) + M(9) * M(7) * M(14) +
           M(13) * M(6) * M(11) - M(13) * M(7) * M(10);
  inv[4] = -M(4) * M(10) * M(15) + M(4) * M(11) * M(14) + M(8) * M(6) * M(15) - M(8) * M(7) * M(14) -
           M(12) * M(6) * M(11) + M(12) * M(7) * M(10);
  inv[8] = M(4) * M(9) * M(15) - M(4) * M(11) * M(13) - M(8) * M(5) * M(15) + M(8) * M(7) * M(13) +
           M(12) * M(5) * M(11) - M(12) * M(7) * M(9);
  inv[12] = -M(4) * M(9) * M(14) + M(4) * M(10) * M(13) + M(8) * M(5) * M(14) - M(8) * M(6) * M(13) -
            M(12) * M(5) * M(10) + M(12) * M(6) * M(9);
  inv[1] = -M(1) * M(10) * M(15) + M(1) * M(11) * M(14) + M(9) * M(2) * M(15) - M(9) * M(3) * M(14) -
           M(13) * M(2) * M(11) + M(13) * M(3) * M(10);
  inv[5] = M(0) * M(10) * M(15) - M(0) * M(11) * M(14) - M(8) * M(2) * M(15) + M(8) * M(3) * M(14) +
           M(12) * M(2) * M(11) - M(12) * M(3) * M(10);
  inv[9] = -M(0) * M(9) * M(15) + M(0) * M(11) * M(13) + M(8) * M(1) * M(15) - M(8) * M(3) * M(13) -
           M(12) * M(1) * M(11) + M(12) * M(3) * M(9);
  inv[13] = M(0) * M(9) * M(14) - M(0) * M(10) * M(13) - M(8) * M(1) * M(14) + M(8) * M(2) * M(13) +
            M(12) * M(1) * M(10) - M(12) * M(2) * M(9);
  inv[2] = M(1) * M(6) * M(15) - M(1) * M(7) * M(14) - M(5) * M(2) * M(15) + M(5) * M(3) * M(14) +
           M(13) * M(2) * M(7) - M(13) * M(3) * M(6);
  inv[6] = -M(0) * M(6) * M(15) + M(0) * M(7) * M(14) + M(4) * M(2) * M(15) - M(4) * M(3) * M(14) -
           M(12) * M(2) * M(7) + M(12) * M(3) * M(6);
  inv[10] = M(0) * M(5) * M(15) - M(0) * M(7) * M(13) - M(4) * M(1) * M(15) + M(4) * M(3) * M(13) +
            M(12) * M(1) * M(7) - M(12) * M(3) * M(5);
  inv[14] = -M(0) * M(5) * M(14) + M(0) * M(6) * M(13) + M(4) * M(1) * M(14) - M(4) * M(2) * M(13) -
            M(12) * M(1) * M(6) + M(12) * M(2) * M(5);
  inv[3] = -M(1) * M(6) * M(11) + M(1) * M(7) * M(10) + M(5) * M(2) * M(11) - M(5) * M(3) * M(10) -
           M(9) * M(2) * M(7) + M(9) * M(3) * M(6);
  inv[7] = M(0) * M(6) * M(11) - M(0) * M(7) * M(10) - M(4) * M(2) * M(11) + M(4) * M(3) * M(10) +
           M(8) * M(2) * M(7) - M(8) * M(3) * M(6);
  inv[11] = -M(0) * M(5) * M(11) + M(0) * M(7) * M(9) + M(4) * M(1) * M(11) - M(4) * M(3) * M(9) -
            M(8) * M(1) * M(7) + M(8) * M(3) * M(5);
  inv[15] = M(0) * M(5) * M(10) - M(0) * M(6) * M(9) - M(4) * M(1) * M(10) + M(4) * M(2) * M(9) +
            M(8) * M(1) * M(6) - M(8) * M(2) * M(5);
  // Column 0 of m times the first row of the cofactor matrix, which reuses four values computed
  // above instead of expanding the determinant again.
  const double det = M(0) * inv[0] + M(1) * inv[4] + M(2) * inv[8] + M(3) * inv[12];
  // Only an exact zero counts as singular, such as a scale of (0, 1, 1). The caller then gets m
  // back unchanged, so the result is not proof that an inverse exists.
  if (det == 0.0) return m;
  TGLTFMatrix4x4 r;
  for (int i = 0; i < 16; ++i) r[std::size_t(i)] = float(inv[i] / det);
  return r;
}

TGLTFMatrix4x4 GLTFMatrix4x4Transpose(const TGLTFMatrix4x4& m) {
  TGLTFMatrix4x4 r;
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) r[std::size_t(c * 4 + row)] = m[std::size_t(row * 4 + c)];
  return r;
}

// View matrix with the camera looking down -z, hence z = eye - target. Eye (0, 0, 5), target at
// the origin and up (0, 1, 0) give the identity rotation and element 14 = -5, so the target lands
// at z = -5. up must not be parallel to the view direction, or the cross product has no length to
// normalize.
TGLTFMatrix4x4 GLTFMatrix4x4LookAt(const TGLTFVector3& eye, const TGLTFVector3& target, const TGLTFVector3& up) {
  const TGLTFVector3 z = GLTFVector3Normalize(GLTFVector3Sub(eye, target));
  const TGLTFVector3 x = GLTFVector3Normalize(GLTFVector3Cross(up, z));
  const TGLTFVector3 y = GLTFVector3Normalize(GLTFVector3Cross(z, x));
  // The axes are written as rows, the transpose and so the inverse of the camera's rotation. The
  // dot products then move eye to the origin.
  return {x[0], y[0], z[0], 0, x[1], y[1], z[1], 0, x[2], y[2], z[2], 0,
          -GLTFVector3Dot(x, eye), -GLTFVector3Dot(y, eye), -GLTFVector3Dot(z, eye), 1};
}

// A box with Min = +infinity and Max = -infinity is the neutral element: combined with b it gives
// b. A NaN in b loses both comparisons, so the value of a stays.
TGLTFBoundingBox GLTFBoundingBoxCombine(const TGLTFBoundingBox& a, const TGLTFBoundingBox& b) {
  TGLTFBoundingBox r;
  for (std::size_t i = 0; i < 3; ++i) {
    r.Min[i] = std::min(a.Min[i], b.Min[i]);
    r.Max[i] = std::max(a.Max[i], b.Max[i]);
  }
  return r;
}

TGLTFBoundingBox GLTFBoundingBoxExtend(const TGLTFBoundingBox& box, const TGLTFVector3& p) {
  return GLTFBoundingBoxCombine(box, TGLTFBoundingBox{p, p});
}

TGLTFBoundingBox GLTFBoundingBoxTransform(const TGLTFBoundingBox& box, const TGLTFMatrix4x4& m) {
  // Arvo's method: each corner from the translation plus the smaller and
  // larger product per matrix element.
  TGLTFBoundingBox r{{m[12], m[13], m[14]}, {m[12], m[13], m[14]}};
  // Element j * 4 + i is row i, column j. With x from 1 to 2, a scale of -1 and a translation of
  // 5, the products are -1 and -2, so Min is 3 and Max is 4. Taking the smaller product keeps Min
  // below Max under negative scales. Both corners must be finite, since infinity times a zero
  // element is NaN.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      const float a = m[j * 4 + i] * box.Min[j], b = m[j * 4 + i] * box.Max[j];
      r.Min[i] += std::min(a, b);
      r.Max[i] += std::max(a, b);
    }
  return r;
}

TGLTFMaterialBlock GLTFDefaultMaterialBlock() {
  TGLTFMaterialBlock b{};
  b.BaseColorFactor = {1, 1, 1, 1};
  b.SpecularFactor = {1, 1, 1, 0};
  b.EmissiveFactor = {0, 0, 0, 0};
  b.MetallicRoughnessNormalScaleOcclusionStrengthFactor = {1, 1, 1, 1};
  b.SheenColorFactorSheenIntensityFactor = {1, 1, 1, 1};
  b.ClearcoatFactorClearcoatRoughnessFactor = {0, 0, 1, 1};
  const float one = 1.0f;
  // The array holds unsigned integers, but this slot carries a float, so its bits are copied. An
  // assignment would convert 1.0f to the integer 1.
  std::memcpy(&b.AlphaCutOffFlagsTex0Tex1[0], &one, 4);
  b.AlphaCutOffFlagsTex0Tex1[1] = 0;
  b.AlphaCutOffFlagsTex0Tex1[2] = 0xFFFFFFFFu;
  b.AlphaCutOffFlagsTex0Tex1[3] = 0xFFFFFFFFu;
  for (auto& t : b.TextureTransforms) t = GLTFMatrix4x4Identity();
  return b;
}

// Rounds up by integer division, so alignment need not be a power of two: 140 at 64 gives 203 / 64
// = 3, then 192. An alignment of 0 or 1 returns size unchanged and avoids dividing by zero. size
// must not be negative.
std::int64_t GLTFAlignUp(std::int64_t size, std::int64_t alignment) {
  if (alignment <= 1) return size;
  return (size + alignment - 1) / alignment * alignment;
}

// Greedy and in order: one result per input, at the same position, and an earlier buffer is not
// revisited. Sizes 300, 300, 300 with alignment 256 and a limit of 1024 take 512 bytes each and
// land at (0, 0), (0, 512) and (1, 0).
std::vector<TGLTFPackedBlock> GLTFPackBlocks(const std::vector<std::int64_t>& blockSizes, std::int64_t alignment,
                                             std::int64_t maxBufferSize) {
  std::vector<TGLTFPackedBlock> out;
  out.reserve(blockSizes.size());
  std::int64_t buffer = -1, size = 0;
  for (std::int64_t raw : blockSizes) {
    const std::int64_t block = GLTFAlignUp(raw, alignment);
    // buffer starts at -1, so the first block opens buffer 0, and numbers then rise by one, which
    // the upload code uses to append its buffers. A block above the limit still gets a buffer of
    // its own at offset 0.
    if (buffer < 0 || size + block > maxBufferSize) {
      ++buffer;
      size = 0;
    }
    out.push_back({buffer, size});
    size += block;
  }
  return out;
}

}  // namespace gd
