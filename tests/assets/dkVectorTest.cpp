/*
 * Checks the vector helpers, the bounding sphere of a box, the repair of tangent frames and the
 * packing of a frame into one quaternion whose sign of w holds the handedness. Tables of
 * hand-worked cases pin the degenerate inputs, and two loops with fixed seeds then check the
 * properties that must hold for random ones. RowsFromQuaternion undoes the packing, so the last
 * test can compare a rebuilt frame with the one it started from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "assets/dkVector.h"

namespace gd {
namespace {

// Smallest size w may have: a w of 0 could not show a sign, and the sign is what tells a
// left-handed frame from a right-handed one.
constexpr float kBias = 3.0518509447574615e-05f;  // 1/32767 in single precision

// Failures are reported at the lines in here and not at the caller's, so the table loops set
// SCOPED_TRACE to tell which case failed.
void ExpectNear(const TdkVector3& got, const TdkVector3& want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
}

// Callers often pass want as a braced list, so the type of got picks the overload.
void ExpectNear(const TdkVector4& got, const TdkVector4& want, float tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
}

// Rotation matrix of a unit quaternion; its rows are the frame's tangent,
// bitangent and normal (the transpose of the column convention, matching
// the element order the packing reads).
TdkMatrix3x3 RowsFromQuaternion(const TdkVector4& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  // For q = (0, 0, s, s) with s = sqrt(0.5) the rows are (0, 1, 0), (-1, 0, 0) and (0, 0, 1). The
  // entries use products of two components, so q and -q give the same matrix.
  return MakeMatrix3x3(MakeVector3(1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)),
                       MakeVector3(2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)),
                       MakeVector3(2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)));
}

TEST(dkVector, BasicOperations) {
  const TdkVector3 a = MakeVector3(1, 2, 3), b = MakeVector3(-4, 5, 0.5f);
  ExpectNear(VecAdd(a, b), {-3, 7, 3.5f});
  ExpectNear(VecSub(a, b), {5, -3, 2.5f});
  ExpectNear(VecNegate(a), {-1, -2, -3});
  EXPECT_FLOAT_EQ(VecDot(a, b), -4 + 10 + 1.5f);
  // Works out to (-14, -12.5, 13).
  ExpectNear(VecCross(a, b), {2 * 0.5f - 3 * 5, 3 * -4 - 1 * 0.5f, 1 * 5 - 2 * -4});
  ExpectNear(VecCross(kdkAxisX, kdkAxisY), kdkAxisZ);
  EXPECT_FLOAT_EQ(VecLength(MakeVector3(3, 0, 4)), 5);
  EXPECT_FLOAT_EQ(VecDistance(MakeVector3(1, 1, 1), MakeVector3(4, 1, 5)), 5);
  const TdkVector4 v4 = MakeVector4(1, 2, 3, 4);
  EXPECT_EQ(v4.w, 4);
  EXPECT_EQ(MakeVector2(7, 8).y, 8);
  EXPECT_EQ(MakeMatrix3x3(a, b, kdkAxisZ).Rows[1].x, -4);
}

TEST(dkVector, NormalizeReplacesNonFiniteByZero) {
  ExpectNear(VecNormalize(MakeVector3(0, 0, 0)), {0, 0, 0});
  ExpectNear(VecNormalize(MakeVector3(3, 0, 4)), {0.6f, 0, 0.8f});
  const float inf = std::numeric_limits<float>::infinity();
  // The length is infinite here: inf/inf is NaN and has to become 0, while 1/inf and 0/inf are 0
  // already.
  ExpectNear(VecNormalize(MakeVector3(inf, 1, 0)), {0, 0, 0});
  ExpectNear(QuatNormalize(MakeVector4(0, 0, 0, 0)), {0, 0, 0, 0});
  ExpectNear(QuatNormalize(MakeVector4(0, 3, 0, 4)), {0, 0.6f, 0, 0.8f});
}

TEST(dkVector, BoundingSphereFromBox) {
  TdkVector3 centre;
  float radius = 0;
  // The centre is the middle of the two corners and the radius half the diagonal: sqrt(4 + 4 + 4)
  // / 2 = sqrt(3).
  BoundingSphereFromBox(MakeVector3(0, 0, 0), MakeVector3(2, 2, 2), centre, radius);
  ExpectNear(centre, {1, 1, 1});
  EXPECT_FLOAT_EQ(radius, std::sqrt(3.0f));
}

// t, b and n go in, and the want fields are the frame that must come out. A zero vector as input
// stands for a missing one.
struct FrameCase {
  const char* name;
  TdkVector3 t, b, n;
  TdkVector3 wantT, wantB, wantN;
};

TEST(dkVector, OrthonormalizeTangentFrameCases) {
  const TdkVector3 zero{};
  // With t = X and b = -Y the product t x b is -Z, against n = Z, so b is turned round to Y. With
  // t = b = X and no normal, t x b is zero too and gives no direction, yet a full frame must still
  // come out.
  const FrameCase cases[] = {
      {"all zero gives the axes", zero, zero, zero, kdkAxisX, kdkAxisY, kdkAxisZ},
      {"identity unchanged", kdkAxisX, kdkAxisY, kdkAxisZ, kdkAxisX, kdkAxisY, kdkAxisZ},
      {"left-handed bitangent flipped", kdkAxisX, {0, -1, 0}, kdkAxisZ, kdkAxisX, kdkAxisY, kdkAxisZ},
      {"zero normal rebuilt from t x b", {2, 0, 0}, {0, 3, 0}, zero, kdkAxisX, kdkAxisY, kdkAxisZ},
      {"parallel t and b with zero normal", kdkAxisX, kdkAxisX, zero, kdkAxisX, kdkAxisY, kdkAxisZ},
      {"zero tangent from b x n", zero, kdkAxisY, kdkAxisZ, kdkAxisX, kdkAxisY, kdkAxisZ},
      {"zero bitangent from n x t", kdkAxisX, zero, kdkAxisZ, kdkAxisX, kdkAxisY, kdkAxisZ},
      // Both tangents vanish after projection: the axis least aligned with
      // n = Z is X (ties go to X).
      {"tangents along the normal", kdkAxisZ, kdkAxisZ, kdkAxisZ, kdkAxisX, kdkAxisY, kdkAxisZ},
      // n = X: u.y and u.z tie below u.x, so Y is taken; b = n x t = Z.
      {"tangents along normal X", kdkAxisX, kdkAxisX, kdkAxisX, kdkAxisY, kdkAxisZ, kdkAxisX},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The function changes its arguments in place, so it works on copies of the const table row.
    TdkVector3 t = c.t, b = c.b, n = c.n;
    OrthonormalizeTangentFrame(t, b, n, 0.001f);
    ExpectNear(t, c.wantT, 1e-6f);
    ExpectNear(b, c.wantB, 1e-6f);
    ExpectNear(n, c.wantN, 1e-6f);
  }
}

// Tangent and bitangent 45 degrees apart end up 90 degrees apart, spread
// symmetrically about their bisector at 22.5 degrees.
TEST(dkVector, OrthonormalizeTangentFrameSpreadsAboutTheBisector) {
  TdkVector3 t = kdkAxisX, b = MakeVector3(1, 1, 0), n = kdkAxisZ;
  OrthonormalizeTangentFrame(t, b, n, 0.001f);
  // These are pi/8 and pi/4, so t lands at -22.5 degrees and b at 67.5.
  const float bisector = 0.39269908f, quarter = 0.78539816f;
  ExpectNear(t, {std::cos(bisector - quarter), std::sin(bisector - quarter), 0}, 1e-6f);
  ExpectNear(b, {std::cos(bisector + quarter), std::sin(bisector + quarter), 0}, 1e-6f);
  ExpectNear(n, kdkAxisZ, 1e-6f);
}

TEST(dkVector, OrthonormalizeTangentFrameAlwaysRightHandedOrthonormal) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  for (int i = 0; i < 2000; ++i) {
    TdkVector3 t{value(random), value(random), value(random)};
    TdkVector3 b{value(random), value(random), value(random)};
    TdkVector3 n{value(random), value(random), value(random)};
    // Both conditions meet when i % 35 is 16: b then equals t and the normal is missing, so t x b
    // cannot supply one.
    if (i % 5 == 1) b = t;  // degenerate pairs
    if (i % 7 == 2) n = TdkVector3{};
    OrthonormalizeTangentFrame(t, b, n, 0.001f);
    EXPECT_NEAR(VecLength(t), 1, 1e-5f);
    EXPECT_NEAR(VecLength(b), 1, 1e-5f);
    EXPECT_NEAR(VecLength(n), 1, 1e-5f);
    EXPECT_NEAR(VecDot(t, b), 0, 1e-5f);
    EXPECT_NEAR(VecDot(t, n), 0, 1e-5f);
    // This covers the handedness and also the right angle between b and n, which has no dot
    // product of its own above.
    ExpectNear(VecCross(t, b), n, 1e-5f);
  }
}

struct QuaternionCase {
  const char* name;
  TdkMatrix3x3 m;
  TdkVector4 want;
};

TEST(dkVector, MatrixToTangentSpaceQuaternionCases) {
  const TdkVector3 negY{0, -1, 0}, negZ{0, 0, -1};
  // A right-handed frame must give a positive w and a left-handed one a negative w. X, Y, -Z is
  // the identity with its normal flipped, so it gives the identity quaternion negated. A half turn
  // has w = 0 in exact arithmetic, which is where the bias shows.
  const QuaternionCase cases[] = {
      {"identity", MakeMatrix3x3(kdkAxisX, kdkAxisY, kdkAxisZ), {0, 0, 0, 1}},
      {"left-handed X Y -Z", MakeMatrix3x3(kdkAxisX, kdkAxisY, negZ), {0, 0, 0, -1}},
      // 180 degrees about X: trace -1, m0 branch, w biased to -1/32767, then
      // the whole quaternion negated because the frame is right-handed.
      {"half turn about X", MakeMatrix3x3(kdkAxisX, negY, negZ), {-1, 0, 0, kBias}},
      {"half turn about Y", MakeMatrix3x3({-1, 0, 0}, kdkAxisY, negZ), {0, -1, 0, kBias}},
      {"half turn about Z", MakeMatrix3x3({-1, 0, 0}, negY, kdkAxisZ), {0, 0, -1, kBias}},
      // Quarter turn about Z (rows: X goes to Y).
      {"quarter turn about Z", MakeMatrix3x3(kdkAxisY, {-1, 0, 0}, kdkAxisZ),
       {0, 0, std::sqrt(0.5f), std::sqrt(0.5f)}},
  };
  for (const QuaternionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TdkVector4 q = MatrixToTangentSpaceQuaternion(c.m);
    ExpectNear(q, c.want, 1e-6f);
  }
  // The tolerance of 1e-6 above is about 3% of kBias, so w gets a tighter check here.
  EXPECT_FLOAT_EQ(MatrixToTangentSpaceQuaternion(MakeMatrix3x3(kdkAxisX, negY, negZ)).w, kBias);
}

TEST(dkVector, MatrixToTangentSpaceQuaternionRoundTripsRandomFrames) {
  std::mt19937 random(11);
  std::normal_distribution<float> gauss;
  for (int i = 0; i < 2000; ++i) {
    // Four normal deviates scaled to unit length spread evenly over the rotations.
    TdkVector4 r = QuatNormalize({gauss(random), gauss(random), gauss(random), gauss(random)});
    TdkMatrix3x3 m = RowsFromQuaternion(r);
    const bool leftHanded = i % 2 == 1;
    // Negating one row mirrors the frame. No quaternion describes a mirrored frame, so the
    // handedness has to travel in the sign of w.
    if (leftHanded) m.Rows[2] = VecNegate(m.Rows[2]);
    const TdkVector4 q = MatrixToTangentSpaceQuaternion(m);
    SCOPED_TRACE(i);
    EXPECT_EQ(q.w < 0, leftHanded);
    EXPECT_GE(std::fabs(q.w), kBias);
    // The quaternion (either sign) rebuilds the frame, normal flipped back
    // for a left-handed one.
    TdkMatrix3x3 back = RowsFromQuaternion(q);
    if (leftHanded) back.Rows[2] = VecNegate(back.Rows[2]);
    for (int row = 0; row < 3; ++row) ExpectNear(back.Rows[row], m.Rows[row], 2e-3f);
  }
}

}  // namespace
}  // namespace gd
