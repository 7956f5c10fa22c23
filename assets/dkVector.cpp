/*
 * Wraps the project's out-parameter vector routines as functions that return values, and builds
 * the sphere, tangent-frame and quaternion calculations on them. OrthonormalizeTangentFrame
 * repairs a tangent frame in place, and MatrixToTangentSpaceQuaternion turns three frame rows into
 * one quaternion with the handedness in the sign of w. Nothing is shared between calls, so they
 * may run in any order.
 */
#include "assets/dkVector.h"

#include <cmath>

namespace gd {

namespace {

float FiniteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

TdkVector3 VectorScale(const TdkVector3& a, float s) {
  TdkVector3 r;
  Vector3Scale(r, a, s);
  return r;
}

}  // namespace

TdkVector3 VecAdd(const TdkVector3& a, const TdkVector3& b) {
  TdkVector3 r;
  Vector3Add(r, a, b);
  return r;
}

TdkVector3 VecSub(const TdkVector3& a, const TdkVector3& b) {
  TdkVector3 r;
  Vector3Sub(r, a, b);
  return r;
}

TdkVector3 VecNegate(const TdkVector3& a) { return {-a.x, -a.y, -a.z}; }

float VecDot(const TdkVector3& a, const TdkVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

TdkVector3 VecCross(const TdkVector3& a, const TdkVector3& b) {
  TdkVector3 r;
  Vector3Cross(r, a, b);
  return r;
}

float VecLength(const TdkVector3& a) { return std::sqrt(VecDot(a, a)); }

float VecDistance(const TdkVector3& a, const TdkVector3& b) { return VecLength(VecSub(a, b)); }

// A zero vector gives 0/0 in each component, which is NaN and becomes 0. Callers here compare
// lengths with epsilon rather than test the result.
TdkVector3 VecNormalize(const TdkVector3& a) {
  const float length = VecLength(a);
  return {FiniteOrZero(a.x / length), FiniteOrZero(a.y / length), FiniteOrZero(a.z / length)};
}

TdkVector4 QuatNormalize(const TdkVector4& q) {
  const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A zero quaternion divides 0 by 0 and comes back as all zeros, not as the identity.
  auto fix = [](float v) { return std::isnan(v) ? 0.0f : v; };
  return {fix(q.x / length), fix(q.y / length), fix(q.z / length), fix(q.w / length)};
}

// For the box (0,0,0) to (2,4,4) the diagonal is 6, so the centre is (1,2,2) and the radius 3.
void BoundingSphereFromBox(const TdkVector3& minimum, const TdkVector3& maximum, TdkVector3& centre,
                           float& radius) {
  centre = VectorScale(VecAdd(minimum, maximum), 0.5f);
  radius = VecDistance(minimum, maximum) * 0.5f;
}

void OrthonormalizeTangentFrame(TdkVector3& t, TdkVector3& b, TdkVector3& n, float epsilon) {
  if (VecLength(n) < epsilon) {
    // A lost normal is rebuilt from the tangents. If they are parallel or zero as well, nothing
    // defines a plane and the axes replace the whole frame.
    n = VecCross(t, b);
    if (VecLength(n) < epsilon) {
      t = kdkAxisX;
      b = kdkAxisY;
      n = kdkAxisZ;
      return;
    }
  }
  // Gram-Schmidt against the normal first: the normal is the most trusted
  // vector of a mesh frame.
  n = VecNormalize(n);
  // Removing the part along n leaves t in the plane of the surface; what remains may be shorter
  // than epsilon, hence the length tests that follow.
  t = VecSub(t, VectorScale(n, VecDot(t, n)));
  b = VecSub(b, VectorScale(n, VecDot(b, n)));
  if (VecLength(t) >= epsilon) {
    t = VecNormalize(t);
    if (VecLength(b) >= epsilon) {
      // Make t and b perpendicular symmetrically about their bisector h, so
      // neither of them is preferred.
      b = VecNormalize(b);
      TdkVector3 h = VecAdd(t, b);
      // Opposite tangents cancel to a zero sum, and t then stands in for the bisector.
      h = VecLength(h) >= epsilon ? VecNormalize(h) : t;
      const TdkVector3 c = VecNormalize(VecCross(h, n));
      // c lies in the plane at right angles to h, so h + c and h - c are 45 degrees either side of
      // h. The sign of c·t gives t the side it was already on: with t = X, b = Y, n = Z, c points
      // towards t and h + c gives X again.
      if (VecDot(c, t) <= 0.0f) {
        t = VecNormalize(VecSub(h, c));
        b = VecNormalize(VecAdd(h, c));
      } else {
        t = VecNormalize(VecAdd(h, c));
        b = VecNormalize(VecSub(h, c));
      }
    } else {
      b = VecNormalize(VecCross(n, t));
    }
  } else if (VecLength(b) >= epsilon) {
    t = VecNormalize(VecCross(b, n));
  } else {
    // Neither tangent survived: take the axis least aligned with the normal.
    const TdkVector3 u = VecNormalize(n);
    if (!(u.x > u.y) && !(u.x > u.z)) {
      t = kdkAxisX;
    } else if (!(u.y > u.x) && !(u.y > u.z)) {
      t = kdkAxisY;
    } else {
      t = kdkAxisZ;
    }
    t = VecSub(t, VectorScale(n, VecDot(t, n)));
    b = VecNormalize(VecCross(n, t));
  }
  // Whatever branch ran, b, t and n are derived again from each other, which fixes the handedness
  // to n = t x b even when the input was mirrored.
  b = VecNormalize(VecCross(n, t));
  t = VecNormalize(VecCross(b, n));
  n = VecNormalize(VecCross(t, b));
}

TdkVector4 MatrixToTangentSpaceQuaternion(const TdkMatrix3x3& m) {
  float m0 = m.Rows[0].x, m1 = m.Rows[0].y, m2 = m.Rows[0].z;
  float m3 = m.Rows[1].x, m4 = m.Rows[1].y, m5 = m.Rows[1].z;
  float m6 = m.Rows[2].x, m7 = m.Rows[2].y, m8 = m.Rows[2].z;
  // The determinant is negative for a mirrored frame, which no quaternion can express as a
  // rotation.
  const float det = m2 * m3 * m7 + m1 * m5 * m6 + m0 * m4 * m8 - m2 * m4 * m6 - m1 * m3 * m8 - m0 * m5 * m7;
  float sign = 1.0f;
  if (det < 0.0f) {
    // A left-handed frame: turn it into a rotation and keep the handedness
    // in the sign of w.
    m6 = -m6;
    m7 = -m7;
    m8 = -m8;
    sign = -1.0f;
  }
  const double trace = static_cast<double>(m0) + static_cast<double>(m4) + static_cast<double>(m8);
  TdkVector4 q;
  if (trace > 2.9999999) {
    // Close to the identity the exact answer is written directly.
    q = {0.0f, 0.0f, 0.0f, 1.0f};
  } else if (trace > 1e-7) {
    const float s = 2.0f * static_cast<float>(std::sqrt(trace + 1.0));
    // A quarter turn with rows (0,1,0), (-1,0,0), (0,0,1) has trace 1, so s is 2.828 and both z
    // and w come out as 0.707.
    q = {(m5 - m7) / s, (m6 - m2) / s, (m1 - m3) / s, s / 4.0f};
  } else if (m0 > m4 && m0 > m8) {
    // With a trace near or below zero w is too small to divide by, so the largest diagonal element
    // picks the component to compute first.
    const float s = 2.0f * std::sqrt(m0 - (m4 + m8) + 1.0f);
    q = {s / 4.0f, (m3 + m1) / s, (m6 + m2) / s, (m5 - m7) / s};
  } else if (m4 > m8) {
    const float s = 2.0f * std::sqrt(m4 - (m0 + m8) + 1.0f);
    q = {(m3 + m1) / s, s / 4.0f, (m7 + m5) / s, (m6 - m2) / s};
  } else {
    const float s = 2.0f * std::sqrt(m8 - (m0 + m4) + 1.0f);
    q = {(m6 + m2) / s, (m7 + m5) / s, s / 4.0f, (m1 - m3) / s};
  }
  q = QuatNormalize(q);
  // Keep w away from zero so that its sign survives 16-bit packing
  // (a packed 0 has no sign).
  constexpr float kBias = 1.0f / 32767.0f;
  if (std::fabs(q.w) <= kBias) q.w = q.w > 0.0f ? kBias : -kBias;
  // Negating all four components describes the same rotation, so the sign of w is free to carry
  // the handedness.
  if ((sign < 0.0f && q.w >= 0.0f) || (sign > 0.0f && q.w < 0.0f)) q = {-q.x, -q.y, -q.z, -q.w};
  return q;
}

}  // namespace gd
