// Single-precision vector records and routines of the mesh loaders, the 2D
// canvas and the editor: constructors, the usual three-component operations,
// tangent-frame orthonormalisation and the packing of a tangent frame into a
// quaternion whose sign carries the frame's handedness. Every routine is a
// pure function of its arguments.
#pragma once

#include <array>

#include "project/VectorMath.h"

namespace gd {

struct TdkVector2 {
  float x = 0.0f, y = 0.0f;
};

// The project's three-component vector: one record for both, so meshes and
// the camera math pass vectors to each other unconverted.
using TdkVector3 = TVector3;

struct TdkVector4 {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;
};

// Three rows of three, row 0 first (m0..m8 row by row).
struct TdkMatrix3x3 {
  std::array<TdkVector3, 3> Rows{};
};

inline constexpr TdkVector3 kdkAxisX{1.0f, 0.0f, 0.0f};
inline constexpr TdkVector3 kdkAxisY{0.0f, 1.0f, 0.0f};
inline constexpr TdkVector3 kdkAxisZ{0.0f, 0.0f, 1.0f};

constexpr TdkVector2 MakeVector2(float x, float y) { return {x, y}; }
constexpr TdkVector3 MakeVector3(float x, float y, float z) { return {x, y, z}; }
constexpr TdkVector4 MakeVector4(float x, float y, float z, float w) { return {x, y, z, w}; }
constexpr TdkMatrix3x3 MakeMatrix3x3(const TdkVector3& a, const TdkVector3& b, const TdkVector3& c) {
  return {{a, b, c}};
}

TdkVector3 VecAdd(const TdkVector3& a, const TdkVector3& b);
TdkVector3 VecSub(const TdkVector3& a, const TdkVector3& b);
TdkVector3 VecNegate(const TdkVector3& a);
float VecDot(const TdkVector3& a, const TdkVector3& b);
TdkVector3 VecCross(const TdkVector3& a, const TdkVector3& b);
float VecLength(const TdkVector3& a);
float VecDistance(const TdkVector3& a, const TdkVector3& b);
// a / |a|; components that come out infinite or NaN become 0, so a zero
// vector stays zero.
TdkVector3 VecNormalize(const TdkVector3& a);
// q / |q| over all four components; NaN components become 0.
TdkVector4 QuatNormalize(const TdkVector4& q);

// Centre of the box and half its diagonal.
void BoundingSphereFromBox(const TdkVector3& minimum, const TdkVector3& maximum, TdkVector3& centre,
                           float& radius);

// Makes t, b, n an orthonormal right-handed frame (n = t x b) that stays as
// close to the given vectors as it can; degenerate input falls back to the
// axes. epsilon is the length below which a vector counts as zero.
void OrthonormalizeTangentFrame(TdkVector3& t, TdkVector3& b, TdkVector3& n, float epsilon);

// The unit quaternion (x, y, z, w) of the frame whose rows are tangent,
// bitangent and normal. w < 0 exactly when the frame is left-handed, and
// |w| >= 1/32767 so that the sign survives packing into 16 bits.
TdkVector4 MatrixToTangentSpaceQuaternion(const TdkMatrix3x3& m);

}  // namespace gd
