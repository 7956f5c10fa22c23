// Single-precision vector, quaternion and 4x4 matrix math for camera paths,
// key-frame generation and the render engine.
//
// Arithmetic is float. Sine, cosine, tangent and arc cosine are taken in
// double and rounded to float, so results do not depend on the libm's float
// variants. Every operation writes its result through its first argument;
// element-wise operations may write onto an input, Vector3Cross and
// QuaternionMultiply may not (they read their inputs after writing a part of
// the result). Matrices are column-major as OpenGL stores them: element
// 4c + r is row r of column c, the translation is in elements 12 to 14.
#pragma once

#include <array>
#include <cstdint>

namespace gd {

struct TVector3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// w is the scalar part; the default is the identity rotation.
struct TQuaternion {
  float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
};

struct TMatrix4x4 {
  std::array<float, 16> m{};
  float& operator[](int i) { return m[static_cast<std::size_t>(i)]; }
  float operator[](int i) const { return m[static_cast<std::size_t>(i)]; }
};

// The camera that a camera path produces: field of view in degrees.
struct TCameraState {
  TVector3 Position;
  TQuaternion Orientation;
  double FieldOfViewAngle = 0.0;
};

void Vector3Add(TVector3& r, const TVector3& a, const TVector3& b);
void Vector3Sub(TVector3& r, const TVector3& a, const TVector3& b);
void Vector3Scale(TVector3& r, const TVector3& a, float s);
float Vector3LengthSquared(const TVector3& a);
void Vector3Cross(TVector3& r, const TVector3& a, const TVector3& b);
// (1, 0, 0) for vectors whose squared length is at most 1e-24.
void Vector3Normalize(TVector3& r, const TVector3& a);
// t below 0 gives a, above 1 gives b.
void Vector3Lerp(TVector3& r, const TVector3& a, const TVector3& b, float t);

float QuaternionDot(const TQuaternion& a, const TQuaternion& b);
void QuaternionAdd(TQuaternion& r, const TQuaternion& a, const TQuaternion& b);
void QuaternionSub(TQuaternion& r, const TQuaternion& a, const TQuaternion& b);
void QuaternionScale(TQuaternion& r, const TQuaternion& a, float s);
void QuaternionNegate(TQuaternion& r, const TQuaternion& a);
void QuaternionConjugate(TQuaternion& r, const TQuaternion& a);
// r = v rotated by q (q v conj(q) for a unit q).
void QuaternionRotateVector3(TVector3& r, const TVector3& v, const TQuaternion& q);
// Hamilton product r = a b.
void QuaternionMultiply(TQuaternion& r, const TQuaternion& a, const TQuaternion& b);
// A quaternion shorter than 1e-8 is scaled by its length instead, so zero stays zero.
void QuaternionNormalizeInPlace(TQuaternion& q);
void QuaternionNormalize(TQuaternion& r, const TQuaternion& q);
// qZ(b) qY(a) qX(c): a turns about y, b about z, c about x.
void QuaternionFromEuler(TQuaternion& r, float a, float b, float c);
// The axis's x and y enter swapped and the axis is not normalised; the
// camera-path editor's mouse rotation relies on this.
void QuaternionFromAxisAngle(TQuaternion& r, const TVector3& axis, float angle);
void QuaternionIntegrateAngularVelocity(TQuaternion& r, const TQuaternion& q, const TVector3& omega,
                                        float dt);
// Spherical interpolation along the shorter arc.
void QuaternionSlerp(TQuaternion& r, const TQuaternion& a, const TQuaternion& b, float t);
// Spherical interpolation without flipping b to the shorter arc.
void QuaternionSlerpNoFlip(TQuaternion& r, const TQuaternion& a, const TQuaternion& b, float t);
void QuaternionLog(TQuaternion& r, const TQuaternion& q);
// q.w is ignored.
void QuaternionExp(TQuaternion& r, const TQuaternion& q);

void Matrix4x4ToQuaternion(TQuaternion& r, const TMatrix4x4& m);
void Matrix4x4FromQuaternionAndPosition(TMatrix4x4& m, const TQuaternion& q, const TVector3& p);
// Infinite projection with reversed depth: depth is near / -z_eye, 1 at the
// near distance and falling towards 0.
void CreateInfinitePerspectiveMatrix(TMatrix4x4& m, float fieldOfViewDegrees, float aspect,
                                     float nearDistance);

}  // namespace gd
