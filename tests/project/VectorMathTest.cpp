/*
 * Exercises the vector, quaternion and matrix routines of the project, first at hand-picked inputs
 * with known answers and then at pseudo-random ones. In the random tests a routine runs in float,
 * glm repeats the calculation on the same inputs widened by G, and the results are compared
 * component by component. Each random test builds its own Random from one fixed seed, so its
 * inputs depend only on the order of draws inside that test.
 */
#include <gtest/gtest.h>

#define GLM_FORCE_RADIANS
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/ext/quaternion_exponential.hpp>

#include <cmath>
#include <numbers>
#include <random>

#include "project/VectorMath.h"

// Checks against glm in double precision: our single-precision results must
// agree to about float resolution.

namespace {

using namespace gd;

// Neighbouring floats near 1 are about 1.2e-7 apart, so this leaves room for some 25 rounding
// steps.
constexpr double kTolerance = 3e-6;

glm::dvec3 G(const TVector3& v) { return {v.x, v.y, v.z}; }
glm::dquat G(const TQuaternion& q) { return glm::dquat(q.w, q.x, q.y, q.z); }  // glm takes w first

void ExpectNear(const TVector3& v, const glm::dvec3& g, double tol = kTolerance) {
  EXPECT_NEAR(v.x, g.x, tol);
  EXPECT_NEAR(v.y, g.y, tol);
  EXPECT_NEAR(v.z, g.z, tol);
}

// The comparison is by component, so q and -q count as different although they are the same
// rotation. Where either sign may come out, the caller has to align the signs first.
void ExpectNear(const TQuaternion& q, const glm::dquat& g, double tol = kTolerance) {
  EXPECT_NEAR(q.x, g.x, tol);
  EXPECT_NEAR(q.y, g.y, tol);
  EXPECT_NEAR(q.z, g.z, tol);
  EXPECT_NEAR(q.w, g.w, tol);
}

// Float equality treats -0 and 0 as equal, so this cannot check the sign of a zero.
void ExpectExact(const TQuaternion& q, float x, float y, float z, float w) {
  EXPECT_EQ(q.x, x);
  EXPECT_EQ(q.y, y);
  EXPECT_EQ(q.z, z);
  EXPECT_EQ(q.w, w);
}

// A failure repeats on the next run because the seed is fixed. Adding or removing a draw changes
// the values of all draws after it in the same test.
class Random {
 public:
  float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(engine_); }
  // Braces evaluate their elements from left to right, so x, y and z are drawn in that order.
  TVector3 Vector(float range = 2.0f) { return {Uniform(-range, range), Uniform(-range, range), Uniform(-range, range)}; }
  TQuaternion Unit() {
    TQuaternion q{Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1), Uniform(-1, 1)};
    QuaternionNormalizeInPlace(q);
    return q;
  }

 private:
  std::mt19937 engine_{20240611};
};

constexpr int kCases = 200;

TEST(ProjectVectorMath, EdgeCases) {
  TVector3 v;
  Vector3Normalize(v, {0, 0, 0});
  EXPECT_EQ(v.x, 1.0f);
  EXPECT_EQ(v.y, 0.0f);
  // A correct result here has x = 0, so the 1 expected from the next call cannot be left over from
  // the first.
  Vector3Normalize(v, {0, 0, 2});
  EXPECT_EQ(v.z, 1.0f);
  Vector3Normalize(v, {1e-13f, 0, 0});  // squared length 1e-26: too short
  EXPECT_EQ(v.x, 1.0f);
  const TVector3 a{1, 2, 3}, b{-4, 5, 6};
  // The parameter is clamped to 0..1. Unclamped, x would be 1 + 0.5 * 5 = 3.5 here and 1 - 1.5 * 5
  // = -6.5 below.
  Vector3Lerp(v, a, b, -0.5f);
  EXPECT_EQ(v.x, 1.0f);
  Vector3Lerp(v, a, b, 1.5f);
  EXPECT_EQ(v.x, -4.0f);

  TQuaternion q;
  // Unlike the zero vector, which becomes the x axis, a zero quaternion stays zero.
  QuaternionNormalize(q, {0, 0, 0, 0});
  ExpectExact(q, 0, 0, 0, 0);
  QuaternionNormalize(q, {0, 0, 0, 2});
  ExpectExact(q, 0, 0, 0, 1);
  QuaternionFromAxisAngle(q, {1, 0, 0}, std::numbers::pi_v<float>);
  EXPECT_EQ(q.x, 0.0f);
  EXPECT_EQ(q.y, 1.0f);  // the axis's x and y enter swapped
  // The float nearest pi is slightly off, so the cosine of its half is about -4e-8 and not 0.
  EXPECT_NEAR(q.w, 0.0, 1e-7);
  QuaternionFromEuler(q, 0, 0, 0);
  ExpectExact(q, 0, 0, 0, 1);

  QuaternionNegate(q, {0, 1, 0, 0});
  // A negation written as 0 - x would give +0, and EXPECT_EQ could not tell the difference.
  EXPECT_TRUE(std::signbit(q.x));  // 0 becomes -0
  QuaternionConjugate(q, {1, 2, 3, 4});
  ExpectExact(q, -1, -2, -3, 4);

  QuaternionLog(q, {0, 0, 0, 1});
  ExpectExact(q, 0, 0, 0, 0);
  TQuaternion e;
  // With a zero vector part there is no axis to carry the half angle of pi, so the round trip ends
  // at the identity: the same rotation with the opposite sign.
  QuaternionLog(q, {0, 0, 0, -1});
  QuaternionExp(e, q);
  ExpectExact(e, 0, 0, 0, 1);  // the one quaternion exp(log q) does not give back

  TMatrix4x4 m;
  // Indices 0, 5, 10 and 15 are the diagonal, so this is the identity.
  for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  Matrix4x4ToQuaternion(q, m);
  ExpectExact(q, 0, 0, 0, 1);
  // The rotation part now has trace 1 - 1 - 1 = -1, which makes w = 0. A conversion that divides
  // by w would fail here.
  m[5] = m[10] = -1.0f;  // half turn about x
  Matrix4x4ToQuaternion(q, m);
  ExpectExact(q, 1, 0, 0, 0);

  Matrix4x4FromQuaternionAndPosition(m, {0, 0, 0, 1}, {1, 2, 3});
  for (int i = 0; i < 16; ++i) {
    const float expected = i == 12 ? 1.0f : i == 13 ? 2.0f : i == 14 ? 3.0f : (i % 5 == 0 ? 1.0f : 0.0f);
    EXPECT_EQ(m[i], expected) << i;
  }

  // The cotangent of half of 90 degrees is 1, and dividing by the aspect ratio 2 gives the 0.5 in
  // m[0]. The near distance lands in m[14], and m[10] is 0.
  CreateInfinitePerspectiveMatrix(m, 90, 2, 0.1f);
  for (int i = 0; i < 16; ++i) {
    const double expected = i == 0 ? 0.5 : i == 5 ? 1.0 : i == 11 ? -1.0 : i == 14 ? 0.1 : 0.0;
    EXPECT_NEAR(m[i], expected, 1e-7) << i;
  }
}

TEST(ProjectVectorMath, SlerpEdgeCases) {
  Random random;
  for (int i = 0; i < 20; ++i) {
    const TQuaternion q = random.Unit();
    TQuaternion minus, r;
    QuaternionNegate(minus, q);
    // The dot product is -1, so the second end is flipped onto q and the result is q for whatever
    // parameter is drawn.
    QuaternionSlerp(r, q, minus, random.Uniform(0, 1));
    ExpectNear(r, G(q), 1e-6);
  }
  // Nearly equal quaternions interpolate linearly, also without the flip.
  const TQuaternion a{0, 0, 0, 1}, b{1e-5f, 0, 0, 1};
  TQuaternion r;
  // The dot product is exactly 1, where weights divided by the sine of the angle would be 0 / 0.
  QuaternionSlerpNoFlip(r, a, b, 0.25f);
  EXPECT_EQ(r.x, 0.25f * 1e-5f);
  EXPECT_EQ(r.w, 1.0f);
}

TEST(ProjectVectorMath, VectorsAgreeWithGLM) {
  Random random;
  for (int i = 0; i < kCases; ++i) {
    const TVector3 a = random.Vector(), b = random.Vector();
    const float s = random.Uniform(-3, 3);
    TVector3 r;
    Vector3Add(r, a, b);
    ExpectNear(r, G(a) + G(b));
    Vector3Sub(r, a, b);
    ExpectNear(r, G(a) - G(b));
    Vector3Scale(r, a, s);
    // Components reach 2 * 3 = 6 here and 8 in the cross product, and the squared length reaches
    // 12. Float steps are coarser there, hence the wider tolerance.
    ExpectNear(r, G(a) * double(s), 1e-5);
    Vector3Cross(r, a, b);
    ExpectNear(r, glm::cross(G(a), G(b)), 1e-5);
    EXPECT_NEAR(Vector3LengthSquared(a), glm::dot(G(a), G(a)), 1e-5);
    Vector3Normalize(r, a);
    ExpectNear(r, glm::normalize(G(a)));
    const float t = random.Uniform(0, 1);
    Vector3Lerp(r, a, b, t);
    ExpectNear(r, glm::mix(G(a), G(b), double(t)));
  }
}

TEST(ProjectVectorMath, QuaternionsAgreeWithGLM) {
  Random random;
  for (int i = 0; i < kCases; ++i) {
    const TQuaternion a = random.Unit(), b = random.Unit();
    const TVector3 v = random.Vector();
    TQuaternion r;
    QuaternionMultiply(r, a, b);
    ExpectNear(r, G(a) * G(b));
    EXPECT_NEAR(QuaternionDot(a, b), glm::dot(G(a), G(b)), kTolerance);
    TVector3 rv;
    QuaternionRotateVector3(rv, v, a);
    ExpectNear(rv, G(a) * G(v), 1e-5);

    const TQuaternion loose{random.Uniform(-3, 3), random.Uniform(-3, 3), random.Uniform(-3, 3), random.Uniform(-3, 3)};
    QuaternionNormalize(r, loose);
    ExpectNear(r, glm::normalize(G(loose)));

    const float t = random.Uniform(0, 1);
    QuaternionSlerp(r, a, b, t);
    ExpectNear(r, glm::slerp(G(a), G(b), double(t)), 1e-5);  // glm::slerp takes the shorter arc
    QuaternionSlerpNoFlip(r, a, b, t);
    ExpectNear(r, glm::mix(G(a), G(b), double(t)), 1e-5);  // glm::mix does not flip

    QuaternionLog(r, a);
    const glm::dquat log = glm::log(G(a));
    // The log of a unit quaternion has w = ln 1 = 0, so 0 is expected instead of the rounding
    // residue glm may leave there.
    ExpectNear(r, glm::dquat(0.0, log.x, log.y, log.z), 1e-5);
    const TQuaternion small{v.x * 0.5f, v.y * 0.5f, v.z * 0.5f, 0.0f};
    QuaternionExp(r, small);
    ExpectNear(r, glm::exp(G(small)));
    TQuaternion logA, back;
    QuaternionLog(logA, a);
    // The sign must survive too: a negative w gives a log longer than pi / 2, whose cosine is
    // negative again.
    QuaternionExp(back, logA);
    ExpectNear(back, G(a), 1e-5);

    // Euler angles: y first argument, z second, x third; x acts first.
    const float ea = random.Uniform(-3, 3), eb = random.Uniform(-3, 3), ec = random.Uniform(-3, 3);
    QuaternionFromEuler(r, ea, eb, ec);
    const glm::dquat euler = glm::angleAxis(double(eb), glm::dvec3(0, 0, 1)) *
                             glm::angleAxis(double(ea), glm::dvec3(0, 1, 0)) *
                             glm::angleAxis(double(ec), glm::dvec3(1, 0, 0));
    ExpectNear(r, euler);

    const TVector3 axis = random.Vector(1.5f);  // not normalised, and x/y swapped
    const float angle = random.Uniform(-6, 6);
    QuaternionFromAxisAngle(r, axis, angle);
    // The axis enters at its own length, so the result need not be a unit quaternion: at angle pi,
    // an axis of length 1.5 gives a vector part of length 1.5.
    const glm::dquat aa(std::cos(angle * 0.5), glm::dvec3(axis.y, axis.x, axis.z) * std::sin(angle * 0.5));
    ExpectNear(r, aa);
  }
}

TEST(ProjectVectorMath, AngularVelocityIntegratesToARotation) {
  Random random;
  for (int i = 0; i < kCases; ++i) {
    const TQuaternion q = random.Unit();
    // Some steps take the series branch (tiny angles), most the exact one.
    const TVector3 omega = random.Vector(i % 4 == 0 ? 1e-3f : 5.0f);
    // The angle, length times dt, stays below about 1.8e-4 for the small vectors and below about
    // 0.87 for the others.
    const float dt = random.Uniform(0.001f, 0.1f);
    TQuaternion r;
    QuaternionIntegrateAngularVelocity(r, q, omega, dt);
    const glm::dvec3 w = G(omega);
    const double len = glm::length(w);
    const glm::dquat step = glm::angleAxis(len * dt, w / len);
    // The step multiplies from the left, so omega is taken in the fixed frame and not in the one
    // turned by q.
    ExpectNear(r, step * G(q), 1e-5);
  }
}

TEST(ProjectVectorMath, MatricesAgreeWithGLM) {
  Random random;
  for (int i = 0; i < kCases; ++i) {
    TQuaternion q = random.Unit();
    if (i % 10 == 0) q = {random.Uniform(-1, 1) * 1e-3f, 1, 0, 0};  // near half turns: negative traces
    if (i % 10 == 1) q = {0, 0, 1, 0};
    const TVector3 p = random.Vector(10);
    TMatrix4x4 m;
    Matrix4x4FromQuaternionAndPosition(m, q, p);
    // The first special case has a squared length of up to 1 + 1e-6, and mat4_cast presumes unit
    // length.
    glm::dmat4 g = glm::mat4_cast(glm::normalize(G(q)));
    g[3] = glm::dvec4(G(p), 1.0);
    const double* expected = glm::value_ptr(g);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(m[k], expected[k], 1e-5) << k;

    TQuaternion back;
    Matrix4x4ToQuaternion(back, m);
    glm::dquat ref = glm::quat_cast(glm::dmat3(g));
    TQuaternion unit = q;
    QuaternionNormalizeInPlace(unit);
    if (glm::dot(ref, G(back)) < 0) ref = -ref;  // q and -q are one rotation
    ExpectNear(back, ref, 1e-5);
    // The result is checked twice: against glm's own extraction from the matrix, and here against
    // the quaternion the matrix was built from.
    ExpectNear(back, QuaternionDot(back, unit) < 0 ? -G(unit) : G(unit), 1e-5);
  }
}

TEST(ProjectVectorMath, InfinitePerspectiveHasReversedDepth) {
  TMatrix4x4 m;
  CreateInfinitePerspectiveMatrix(m, 60, 16.0f / 9.0f, 0.25f);
  const glm::dmat4 g = glm::make_mat4(m.m.data());
  const double f = 1.0 / std::tan(std::numbers::pi / 6.0);
  EXPECT_NEAR(m[5], f, 1e-6);
  EXPECT_NEAR(m[0], f * 9.0 / 16.0, 1e-6);
  for (const double distance : {0.25, 1.0, 100.0, 1e6}) {
    // The view looks along -z, so a point at this distance gets clip z = 0.25 and clip w =
    // distance. Depth is 1 at the near plane, 0.0025 at 100, and tends to 0 farther out.
    const glm::dvec4 clip = g * glm::dvec4(0.5, -0.25, -distance, 1.0);
    EXPECT_NEAR(clip.z / clip.w, 0.25 / distance, 1e-7) << distance;
  }
}

}  // namespace
