/*
 * Computes float vectors, quaternions and 4x4 matrices, mostly written through a result reference
 * given first. The parts share conventions: a product a * b turns a vector by b first and then by
 * a, and a matrix keeps its columns in consecutive groups of four elements, with the translation
 * in 12 to 14. Functions that work component by component may write over their own input. Those
 * that still read an input after writing part of the result, such as Vector3Cross and
 * QuaternionMultiply, need a separate object for it.
 */
#include "project/VectorMath.h"

#include <cmath>

namespace gd {

namespace {
// Trigonometry in double, rounded to float: results stay the same whatever
// float variants the C library offers.
float Sin(float x) { return static_cast<float>(std::sin(static_cast<double>(x))); }
float Cos(float x) { return static_cast<float>(std::cos(static_cast<double>(x))); }
// std::acos gives NaN outside -1 to 1, so rounding that lifts a cosine above 1 has to be caught by
// the caller, as Slerp and QuaternionLog do.
float ArcCos(float x) { return static_cast<float>(std::acos(static_cast<double>(x))); }
}  // namespace

void Vector3Add(TVector3& r, const TVector3& a, const TVector3& b) {
  r.x = a.x + b.x;
  r.y = a.y + b.y;
  r.z = a.z + b.z;
}

void Vector3Sub(TVector3& r, const TVector3& a, const TVector3& b) {
  r.x = a.x - b.x;
  r.y = a.y - b.y;
  r.z = a.z - b.z;
}

void Vector3Scale(TVector3& r, const TVector3& a, float s) {
  r.x = a.x * s;
  r.y = a.y * s;
  r.z = a.z * s;
}

float Vector3LengthSquared(const TVector3& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

// r must be neither a nor b: r.x is stored before the y and z lines read the inputs' x.
void Vector3Cross(TVector3& r, const TVector3& a, const TVector3& b) {
  r.x = a.y * b.z - a.z * b.y;
  r.y = a.z * b.x - a.x * b.z;
  r.z = a.x * b.y - a.y * b.x;
}

void Vector3Normalize(TVector3& r, const TVector3& a) {
  const float l = a.x * a.x + a.y * a.y + a.z * a.z;
  // The limit applies to the squared length, so vectors up to about 1e-12 long, and NaN input,
  // give the x axis instead of a division by almost zero.
  if (static_cast<double>(l) > 1e-24) {
    const float k = 1.0f / std::sqrt(l);
    Vector3Scale(r, a, k);
  } else {
    r = {1.0f, 0.0f, 0.0f};
  }
}

// t is clamped: outside 0 to 1 the nearer end is copied unchanged.
void Vector3Lerp(TVector3& r, const TVector3& a, const TVector3& b, float t) {
  if (t < 0.0f) {
    r = a;
  } else if (t > 1.0f) {
    r = b;
  } else {
    const float s = 1.0f - t;
    r.x = t * b.x + s * a.x;
    r.y = t * b.y + s * a.y;
    r.z = t * b.z + s * a.z;
  }
}

float QuaternionDot(const TQuaternion& a, const TQuaternion& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}

void QuaternionAdd(TQuaternion& r, const TQuaternion& a, const TQuaternion& b) {
  r.x = a.x + b.x;
  r.y = a.y + b.y;
  r.z = a.z + b.z;
  r.w = a.w + b.w;
}

void QuaternionSub(TQuaternion& r, const TQuaternion& a, const TQuaternion& b) {
  r.x = a.x - b.x;
  r.y = a.y - b.y;
  r.z = a.z - b.z;
  r.w = a.w - b.w;
}

void QuaternionScale(TQuaternion& r, const TQuaternion& a, float s) {
  r.x = a.x * s;
  r.y = a.y * s;
  r.z = a.z * s;
  r.w = a.w * s;
}

void QuaternionNegate(TQuaternion& r, const TQuaternion& a) {
  r.x = -a.x;
  r.y = -a.y;
  r.z = -a.z;
  r.w = -a.w;
}

// For a unit quaternion this is the inverse rotation.
void QuaternionConjugate(TQuaternion& r, const TQuaternion& a) {
  r.x = -a.x;
  r.y = -a.y;
  r.z = -a.z;
  r.w = a.w;
}

// Uses v + w * t + u x t with t = 2 * (u x v), which equals q * v * conjugate(q) for a unit q. r
// is written last, so it may be v. A quarter turn about z, (0, 0, 0.7071, 0.7071), takes (1, 0, 0)
// to (0, 1, 0).
void QuaternionRotateVector3(TVector3& r, const TVector3& v, const TQuaternion& q) {
  const TVector3 u{q.x, q.y, q.z};
  TVector3 t, uxt, wt;
  Vector3Cross(t, u, v);
  Vector3Scale(t, t, 2.0f);
  Vector3Cross(uxt, u, t);
  Vector3Scale(wt, t, q.w);
  TVector3 sum;
  Vector3Add(sum, v, wt);
  Vector3Add(r, sum, uxt);
}

// The Hamilton product a * b, which does not commute. r must be a different object from a and b,
// whose components are read again after r.x is stored.
void QuaternionMultiply(TQuaternion& r, const TQuaternion& a, const TQuaternion& b) {
  r.x = a.y * b.z + (a.x * b.w + a.w * b.x) - a.z * b.y;
  r.y = a.z * b.x + (a.y * b.w + a.w * b.y) - a.x * b.z;
  r.z = a.x * b.y + (a.z * b.w + a.w * b.z) - a.y * b.x;
  r.w = a.w * b.w - (a.z * b.z + a.y * b.y + a.x * b.x);
}

void QuaternionNormalize(TQuaternion& r, const TQuaternion& q) {
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A (nearly) zero quaternion is multiplied by its own length, which keeps
  // it (nearly) zero instead of blowing it up.
  const float k = std::fabs(static_cast<double>(len)) > 1e-8 ? 1.0f / len : len;
  QuaternionScale(r, q, k);
}

void QuaternionNormalizeInPlace(TQuaternion& q) { QuaternionNormalize(q, q); }

// Angles are in radians: c turns about x, then a about y, then b about z, multiplied out in closed
// form. With b = c = 0 just y = sin(a/2) and w = cos(a/2) remain.
void QuaternionFromEuler(TQuaternion& r, float a, float b, float c) {
  const float ha = a * 0.5f, hb = b * 0.5f, hc = c * 0.5f;
  const float sa = Sin(ha), ca = Cos(ha);
  const float sb = Sin(hb), cb = Cos(hb);
  const float sc = Sin(hc), cc = Cos(hc);
  r.x = sc * ca * cb - cc * sa * sb;
  r.y = cc * sa * cb + sc * ca * sb;
  r.z = cc * ca * sb - sc * sa * cb;
  r.w = cc * ca * cb + sc * sa * sb;
  // The product has unit length in exact arithmetic; this takes off the rounding error.
  QuaternionNormalizeInPlace(r);
}

void QuaternionFromAxisAngle(TQuaternion& r, const TVector3& axis, float angle) {
  const float half = angle * 0.5f;
  const float s = Sin(half);
  r.x = axis.y * s;
  r.y = axis.x * s;
  r.z = axis.z * s;
  r.w = Cos(half);
}

// Builds the rotation made during dt at a constant omega, in radians per time unit, and applies it
// after q, so omega is given in the fixed frame and not in the rotating body's. r must not be q,
// and the result is not normalized here, so rounding adds up over many steps.
void QuaternionIntegrateAngularVelocity(TQuaternion& r, const TQuaternion& q, const TVector3& omega,
                                        float dt) {
  TVector3 h;
  Vector3Scale(h, omega, dt * 0.5f);
  const float a = Vector3LengthSquared(h);
  float w, k;
  // a * a / 24 is the first term the cosine series below leaves out. The limit lies at a half
  // angle of about 0.0022: 0.1 rad/s over 0.01 s gives 0.0005 and takes the series, which also
  // avoids 0 / 0 when omega is zero.
  if (static_cast<double>(a * a / 24.0f) >= 1e-12) {
    const float theta = std::sqrt(a);
    w = Cos(theta);
    k = static_cast<float>(std::sin(static_cast<double>(theta)) / static_cast<double>(theta));
  } else {
    // Taylor series of cos and sin(x)/x, exact to float precision here.
    w = 1.0f - a * 0.5f;
    k = 1.0f - a / 6.0f;
  }
  const TQuaternion dq{h.x * k, h.y * k, h.z * k, w};
  QuaternionMultiply(r, dq, q);
}

namespace {
void Slerp(TQuaternion& r, const TQuaternion& a, const TQuaternion& b, float t, bool shorterArc) {
  float d = QuaternionDot(a, b);
  float sigma = 1.0f;
  // q and -q are the same rotation, so a negative dot product means that -b is nearer to a.
  // Flipping the sign of b takes the shorter way round.
  if (shorterArc && d < 0.0f) {
    sigma = -1.0f;
    d = -d;
  }
  float k0, k1;
  // Equal inputs, or a dot product rounded above 1, would divide by zero or give NaN, so they are
  // mixed linearly. At d = 0 and t = 0.5 both weights are sin(45 degrees) = 0.7071.
  if (static_cast<double>(1.0f - d) > 1e-8) {
    const float omega = ArcCos(d);
    const float so = Sin(omega);
    k0 = static_cast<float>(std::sin(static_cast<double>((1.0f - t) * omega)) / static_cast<double>(so));
    k1 = static_cast<float>(std::sin(static_cast<double>(t * omega)) / static_cast<double>(so));
  } else {
    k0 = 1.0f - t;
    k1 = t;
  }
  const TQuaternion sa = a;  // r may alias a or b
  const TQuaternion sb = b;
  r.x = (sigma * sb.x) * k1 + k0 * sa.x;
  r.y = (sigma * sb.y) * k1 + k0 * sa.y;
  r.z = (sigma * sb.z) * k1 + k0 * sa.z;
  r.w = (sigma * sb.w) * k1 + k0 * sa.w;
}
}  // namespace

void QuaternionSlerp(TQuaternion& r, const TQuaternion& a, const TQuaternion& b, float t) {
  Slerp(r, a, b, t, true);
}

// Keeps the sign of b, so the path may take the longer way round.
void QuaternionSlerpNoFlip(TQuaternion& r, const TQuaternion& a, const TQuaternion& b, float t) {
  Slerp(r, a, b, t, false);
}

void QuaternionLog(TQuaternion& r, const TQuaternion& q) {
  // Saved first because r may be q, and the next line sets r.w to 0.
  const float w = q.w;
  r = {q.x, q.y, q.z, 0.0f};
  // Turns a unit quaternion into its axis times the half angle. When w is 1 or more in size, or
  // the sine is tiny, the vector part stays as it is, since theta / sin(theta) tends to 1 near
  // zero.
  if (std::fabs(w) < 1.0f) {
    const float theta = ArcCos(w);
    const float s = Sin(theta);
    if (std::fabs(s) > 0.000001f) {
      const float k = theta / s;
      r.x *= k;
      r.y *= k;
      r.z *= k;
    }
  }
}

void QuaternionExp(TQuaternion& r, const TQuaternion& q) {
  const float theta = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  const float s = Sin(theta);
  // The copy lets r be the same object as q. Together with QuaternionLog this leads back to the
  // start: a half angle of 0.5 along x gives (sin 0.5, 0, 0, cos 0.5).
  const TQuaternion v = q;
  r.w = Cos(theta);
  if (std::fabs(s) <= 0.000001f) {
    r.x = v.x;
    r.y = v.y;
    r.z = v.z;
  } else {
    const float k = s / theta;
    r.x = v.x * k;
    r.y = v.y * k;
    r.z = v.z * k;
  }
}

void Matrix4x4ToQuaternion(TQuaternion& r, const TMatrix4x4& m) {
  // For a rotation matrix the trace is 4 * w * w - 1, so it tells whether w is large enough to
  // divide by.
  const float tr = m[5] + m[10] + m[0];
  if (static_cast<double>(tr) > 2.9999999) {
    r = {0.0f, 0.0f, 0.0f, 1.0f};
  } else if (static_cast<double>(tr) > 1e-7) {
    // s is four times w, and each difference of mirrored elements is four times w times one
    // component.
    const float s = 2.0f * std::sqrt(tr + 1.0f);
    r = {(m[6] - m[9]) / s, (m[8] - m[2]) / s, (m[1] - m[4]) / s, s * 0.25f};
  } else if (m[0] > m[5] && m[0] > m[10]) {
    // With a small w the largest diagonal element picks the component to divide by, which keeps
    // the root away from zero. A half turn about x has the diagonal 1, -1, -1, so s = 2 * sqrt(4)
    // = 4 and x = 1.
    const float s = 2.0f * std::sqrt(m[0] - (m[5] + m[10]) + 1.0f);
    r = {s * 0.25f, (m[4] + m[1]) / s, (m[8] + m[2]) / s, (m[6] - m[9]) / s};
  } else if (m[5] > m[10]) {
    const float s = 2.0f * std::sqrt(m[5] - (m[0] + m[10]) + 1.0f);
    r = {(m[4] + m[1]) / s, s * 0.25f, (m[9] + m[6]) / s, (m[8] - m[2]) / s};
  } else {
    const float s = 2.0f * std::sqrt(m[10] - (m[0] + m[5]) + 1.0f);
    r = {(m[8] + m[2]) / s, (m[9] + m[6]) / s, s * 0.25f, (m[1] - m[4]) / s};
  }
  QuaternionNormalizeInPlace(r);
}

void Matrix4x4FromQuaternionAndPosition(TMatrix4x4& m, const TQuaternion& q, const TVector3& p) {
  // Normalizing a copy keeps the scale of q out of the matrix. A zero quaternion stays zero and
  // gives an unrotated matrix.
  TQuaternion n = q;
  QuaternionNormalizeInPlace(n);
  const float x = n.x, y = n.y, z = n.z, w = n.w;
  m[0] = 1.0f - (2.0f * y * y + 2.0f * z * z);
  m[1] = 2.0f * x * y + 2.0f * w * z;
  m[2] = 2.0f * x * z - 2.0f * w * y;
  m[3] = 0.0f;
  m[4] = 2.0f * x * y - 2.0f * w * z;
  m[5] = 1.0f - (2.0f * x * x + 2.0f * z * z);
  m[6] = 2.0f * y * z + 2.0f * w * x;
  m[7] = 0.0f;
  m[8] = 2.0f * x * z + 2.0f * w * y;
  m[9] = 2.0f * y * z - 2.0f * w * x;
  m[10] = 1.0f - (2.0f * x * x + 2.0f * y * y);
  m[11] = 0.0f;
  m[12] = p.x;
  m[13] = p.y;
  m[14] = p.z;
  m[15] = 1.0f;
}

// The far plane lies at infinity and depth is reversed: clip z is nearDistance and clip w is -z,
// so depth is 1 at the near plane and falls towards 0. With near 0.1, a point at z = -10 gets
// 0.01.
void CreateInfinitePerspectiveMatrix(TMatrix4x4& m, float fieldOfViewDegrees, float aspect,
                                     float nearDistance) {
  // The constant turns degrees into radians. The angle is the vertical one, since aspect narrows x
  // alone; 90 degrees gives f = 1.
  const float f = static_cast<float>(
      1.0 / std::tan(static_cast<double>(fieldOfViewDegrees) * 0.017453292519943295 * 0.5));
  m.m.fill(0.0f);
  m[0] = f / aspect;
  m[5] = f;
  m[11] = -1.0f;
  m[14] = nearDistance;
}

}  // namespace gd
