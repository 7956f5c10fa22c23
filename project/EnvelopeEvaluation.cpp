/*
 * Evaluates envelopes and camera paths by the same steps: bound the node count, find the node that
 * ends the segment holding x, gather that node, the one before it and one more on either side,
 * invent neighbours at the ends, then blend. The search expects nodes in tick order; the two sort
 * functions establish it, and the evaluators neither sort nor check. Camera key frames are also
 * quantised, given matching quaternion signs and eased before blending. A result that is not
 * finite is replaced by 0 or by the identity camera.
 */
#include "project/EnvelopeEvaluation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace gd {

namespace {

// Node indices are bounded by this count, so a NodeCount above the array's size cannot lead past
// its end. The test for zero or less comes first because the cast would turn a negative count into
// a huge one.
template <class Nodes>
std::int32_t ValidNodeCount(const Nodes& nodes, std::int32_t nodeCount) {
  if (nodeCount <= 0) return 0;
  return static_cast<std::int32_t>(std::min<std::size_t>(static_cast<std::size_t>(nodeCount), nodes.size()));
}

// The end node of the segment holding x: the first of nodes 0 .. n-2 whose
// tick is at least x, else the last node.
template <class Nodes>
std::int32_t FindSegmentEnd(const Nodes& nodes, std::int32_t n, double x) {
  // The last node is left out because it is the answer whenever no earlier one fits. Ticks 0, 10,
  // 20 give node 1 for x = 5 and x = 10, and node 2 for 15 but also for 99, so callers must handle
  // an x beyond the end node.
  for (std::int32_t i = 0; i < n - 1; ++i) {
    if (static_cast<double>(nodes[static_cast<std::size_t>(i)].Tick) >= x) return i;
  }
  return n - 1;
}

// 255 becomes 1 and 128 about 0.502; the product is formed in double and rounded to float once.
float ByteValue(std::uint8_t b) { return static_cast<float>(b * 0.00392156862745098); }

bool IsFinite(const TVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool IsFinite(const TQuaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Stable insertion sort of the first n nodes by tick; *selected follows its node.
template <class Nodes>
void SortNodes(Nodes& nodes, std::int32_t n, std::int32_t* selected) {
  for (std::int32_t i = 1; i < n; ++i) {
    const auto node = nodes[static_cast<std::size_t>(i)];
    std::int32_t j = i;
    // Only a strictly larger tick is shifted, which keeps nodes with equal ticks in their order.
    while (j > 0 && nodes[static_cast<std::size_t>(j - 1)].Tick > node.Tick) {
      nodes[static_cast<std::size_t>(j)] = nodes[static_cast<std::size_t>(j - 1)];
      --j;
    }
    nodes[static_cast<std::size_t>(j)] = node;
    // The node went from i to j and those at j to i - 1 each moved up one. With i = 3 and j = 1 a
    // selection of 3 becomes 1, 1 becomes 2 and 2 becomes 3, while 0 and 4 stay.
    if (selected && j < i) {
      if (*selected == i) {
        *selected = j;
      } else if (*selected >= j && *selected < i) {
        ++*selected;
      }
    }
  }
}

// Rounds to a symmetric grid on which -1, 0 and 1 are exact. With 127 steps, 0.5 scales to 63.5,
// rounds to the even 64 and comes back as about 0.504.
float QuantizeComponent(float c, float steps) {
  c = std::clamp(c, -1.0f, 1.0f);
  float n = std::nearbyint(c * steps);  // ties to even in the default rounding mode
  n = std::clamp(n, -steps, steps);
  return n / steps;
}

struct SmallestThree {
  int m;           // index of the dropped component
  std::uint32_t k[3];
};

// In a unit quaternion the components other than the largest are at most 1/sqrt(2) in size, so
// only that range is spread over the codes 0 to 1023. For the identity (0, 0, 0, 1) m is 3, and
// each other component gives v = 0.5, then 511.5, stored as the even 512.
SmallestThree PackSmallestThree(const TQuaternion& q) {
  const float c[4] = {q.x, q.y, q.z, q.w};
  int m = 0;
  for (int i = 1; i < 4; ++i) {
    // On a tie the lower index stays the dropped one.
    if (std::fabs(c[i]) > std::fabs(c[m])) m = i;
  }
  SmallestThree s{m, {}};
  for (int i = 0; i < 3; ++i) {
    // The kept components follow m cyclically, so m = 2 stores w, x, y; QuantizeQuaternion9Bit
    // must read them back in the same order. Flipping all signs below is harmless because q and -q
    // are the same rotation.
    float ci = c[(m + 1 + i) % 4];
    if (c[m] < 0.0f) ci = -ci;  // so that the dropped component is positive
    double v = (static_cast<double>(ci) + 0.70710678118) / 1.41421356236;
    if (!(v >= 0.0)) v = 0.0;  // also NaN
    if (v > 1.0) v = 1.0;
    const double k = std::nearbyint(v * 1023.0);
    s.k[i] = static_cast<std::uint32_t>(std::clamp(k, 0.0, 1023.0));
  }
  return s;
}

}  // namespace

// Up to one tick before the first node the value is NegValue, and during that last tick it blends
// towards the node; from the last node on, that node's value stays. PosValue never appears
// directly: it only bends the curved modes as the value one tick after the last node.
float EvaluateEnvelope(const TEnvelope* envelope, double x) {
  if (envelope == nullptr) return 0.0f;
  const auto& nodes = envelope->Nodes;
  const std::int32_t n = ValidNodeCount(nodes, envelope->NodeCount);
  if (n == 0 || std::isnan(x)) return 0.0f;

  const std::int32_t e = FindSegmentEnd(nodes, n, x);
  const auto node = [&](std::int32_t i) -> const TEnvelopeNode& { return nodes[static_cast<std::size_t>(i)]; };
  const std::int64_t x2 = node(e).Tick;
  const float y2 = ByteValue(node(e).Value);
  const std::uint8_t mode = node(e).Interpolation;
  const float negValue = ByteValue(envelope->NegValue);
  // Without an earlier node, the segment starts one tick before the first one. With that node at
  // tick 100, value 255, linear mode and NegValue 0, x = 99.5 gives f = 0.5 and the result 0.5.
  std::int64_t x1 = x2 - 1;
  float y1 = negValue;
  if (e >= 1) {
    x1 = node(e - 1).Tick;
    y1 = ByteValue(node(e - 1).Value);
  }
  if (x <= static_cast<double>(x1)) return y1;
  // Past these two returns x lies strictly between x1 and x2, even for unsorted nodes, so the
  // division for f has a positive divisor and f stays within 0 to 1.
  if (x >= static_cast<double>(x2)) return y2;

  std::int64_t x0 = x1 - 1, x3 = x2 + 1;
  float y0 = negValue, y3 = ByteValue(envelope->PosValue);
  if (e >= 2) {
    x0 = node(e - 2).Tick;
    y0 = ByteValue(node(e - 2).Value);
  }
  if (e + 1 < n) {
    x3 = node(e + 1).Tick;
    y3 = ByteValue(node(e + 1).Value);
  }
  const float f = static_cast<float>((x - static_cast<double>(x1)) / static_cast<double>(x2 - x1));

  float result;
  switch (mode) {
    case eiLinear:
      result = y2 * f + (1.0f - f) * y1;
      break;
    case eiCosine: {
      // Half a cosine wave flattens the blend at both nodes: f = 0.25 gives g of about 0.146.
      const float g = static_cast<float>((1.0 - std::cos(static_cast<double>(f) * std::numbers::pi)) * 0.5);
      result = y2 * g + (1.0f - g) * y1;
      break;
    }
    case eiCubic: {
      // Tick distances of the neighbours play no part here. The curve meets y1 at f = 0 and y2 at
      // f = 1, but it can leave the range 0 to 1 in between, since the result is not clamped.
      const float p = ((y3 - y2) - y0) + y1;
      result = p * (f * f * f) + ((y0 - y1) - p) * (f * f) + (y2 - y0) * f + y1;
      break;
    }
    case eiCatmullRom: {
      // Tangents scaled by the ratio of tick distances, so unevenly spaced
      // nodes do not overshoot; with the extra 0.5 they are half as steep as
      // the uniform form's for evenly spaced nodes.
      const float h = static_cast<float>(x2 - x1) * 0.5f;
      // With nodes 10 ticks apart h is 5, so m1 is a quarter of y2 - y0.
      const float m1 = h * (y2 - y0) / static_cast<float>(x2 - x0);
      const float m2 = h * (y3 - y1) / static_cast<float>(x3 - x1);
      const float f2 = f * f, f3 = f2 * f;
      result = (2.0f * f3 - 3.0f * f2 + 1.0f) * y1 + (f3 - 2.0f * f2 + f) * m1 + (3.0f * f2 - 2.0f * f3) * y2 +
               (f3 - f2) * m2;
      break;
    }
    case eiUniformCatmullRom:
      // Starts with slope (y2 - y0) / 2 and ends with (y3 - y1) / 2 per segment, whatever the
      // ticks of the outer nodes.
      result = y1 + f * (0.5f * (y2 - y0) +
                         f * ((2.0f * y2 + y0 - 2.5f * y1 - 0.5f * y3) + f * (0.5f * (y3 - y0) + 1.5f * (y1 - y2))));
      break;
    default:  // none: the earlier node's value holds until the end node's tick
      result = y1;
      break;
  }
  // A zero tick distance between unsorted nodes makes the non-uniform
  // tangents infinite or NaN; such a segment evaluates to 0.
  return std::isfinite(result) ? result : 0.0f;
}

void SortEnvelopeNodes(TEnvelope* envelope, std::int32_t* selected) {
  if (envelope == nullptr) return;
  SortNodes(envelope->Nodes, ValidNodeCount(envelope->Nodes, envelope->NodeCount), selected);
}

void SortCameraPathNodes(TCameraPath* path, std::int32_t* selected) {
  if (path == nullptr) return;
  SortNodes(path->Nodes, ValidNodeCount(path->Nodes, path->NodeCount), selected);
}

float EaseInOut(float t, float a, float b) {
  const float s = a + b;
  if (std::fabs(s) < 0.000001f) return t;
  // Overlapping ease parts are shrunk in proportion, leaving no constant-speed part between them:
  // 0.9 and 0.6 become 0.6 and 0.4.
  if (s > 1.0f) {
    a /= s;
    b /= s;
  }
  // This k makes the three pieces meet without a jump. With a = b = 0.25 it is 2/3; at t = 0.25
  // the parabola and the line both give 1/6, and at t = 0.75 both give 5/6.
  const float k = 1.0f / (2.0f - (a + b));
  // For t in 0 to 1 the divisions by a and b are not reached when a or b is zero, because then
  // neither comparison can hold.
  if (t < a) return t * t * (k / a);
  if (t > 1.0f - b) return 1.0f - (1.0f - t) * (1.0f - t) * (k / b);
  return (2.0f * t - a) * k;
}

void Vector3KochanekBartelsSplineInterpolate(TVector3& r, float t, float t0, float t1, float t2, float t3,
                                             const TVector3& p0, const TVector3& p1, const TVector3& p2,
                                             const TVector3& p3, float tension1, float continuity1,
                                             float bias1, float tension2, float continuity2, float bias2) {
  // The factor (t2 - t1) / (t2 - t0) fits the tangent to uneven key times. With even spacing and
  // all parameters zero it is 1/2, and the start tangent becomes (p2 - p0) / 2. A tension of 1
  // makes the tangent zero.
  const float aOut = (1.0f - tension1) * (t2 - t1) / (t2 - t0);
  const float aIn = (1.0f - tension2) * (t2 - t1) / (t3 - t1);
  const float out10 = (1.0f + continuity1) * (1.0f + bias1);
  const float out21 = (1.0f - continuity1) * (1.0f - bias1);
  const float in21 = (1.0f - continuity2) * (1.0f + bias2);
  const float in32 = (1.0f + continuity2) * (1.0f - bias2);
  const auto component = [&](float c0, float c1, float c2, float c3) {
    const float d10 = c1 - c0, d21 = c2 - c1, d32 = c3 - c2;
    const float tOut = aOut * (out10 * d10 + out21 * d21);
    const float tIn = aIn * (in21 * d21 + in32 * d32);
    return c1 + t * (tOut + t * ((3.0f * d21 - 2.0f * tOut - tIn) + t * (tOut + tIn - 2.0f * d21)));
  };
  // Built completely before r is written, so r may be the same object as one of the input points.
  const TVector3 result{component(p0.x, p1.x, p2.x, p3.x), component(p0.y, p1.y, p2.y, p3.y),
                        component(p0.z, p1.z, p2.z, p3.z)};
  r = result;
}

namespace {
// Makes each quaternion lie in the hemisphere of its predecessor, so that
// interpolation takes the short way.
void CorrectDirections(TQuaternion& q0, TQuaternion& q1, TQuaternion& q2, TQuaternion& q3) {
  // The order matters: each test compares with a predecessor that may just have been negated, so a
  // flip carries on along the chain.
  if (QuaternionDot(q0, q1) < 0.0f) QuaternionNegate(q1, q1);
  if (QuaternionDot(q1, q2) < 0.0f) QuaternionNegate(q2, q2);
  if (QuaternionDot(q2, q3) < 0.0f) QuaternionNegate(q3, q3);
}

// Log(conj(a) b).
TQuaternion LogOfDifference(const TQuaternion& a, const TQuaternion& b) {
  // For unit quaternions the conjugate is the inverse, so this is the rotation leading from a to
  // b, expressed in a's frame.
  TQuaternion conj, product, log;
  QuaternionConjugate(conj, a);
  QuaternionMultiply(product, conj, b);
  QuaternionLog(log, product);
  return log;
}

// a s + b u, component-wise.
TQuaternion Combine(const TQuaternion& a, float s, const TQuaternion& b, float u) {
  TQuaternion as, bu, r;
  QuaternionScale(as, a, s);
  QuaternionScale(bu, b, u);
  QuaternionAdd(r, as, bu);
  return r;
}
}  // namespace

void QuaternionKochanekBartelsSplineInterpolate(TQuaternion& r, float t, float t0, float t1, float t2,
                                                float t3, const TQuaternion& q0In, const TQuaternion& q1In,
                                                const TQuaternion& q2In, const TQuaternion& q3In,
                                                float tension1, float continuity1, float bias1,
                                                float tension2, float continuity2, float bias2) {
  // Working copies, because the sign correction writes to them and the inputs are const.
  TQuaternion q0 = q0In, q1 = q1In, q2 = q2In, q3 = q3In;
  CorrectDirections(q0, q1, q2, q3);
  const TQuaternion l10 = LogOfDifference(q0, q1);
  const TQuaternion l21 = LogOfDifference(q1, q2);
  const TQuaternion l32 = LogOfDifference(q2, q3);
  const float aOut = (1.0f - tension1) * (t2 - t1) / (t2 - t0);
  const float aIn = (1.0f - tension2) * (t2 - t1) / (t3 - t1);
  const TQuaternion tOut = Combine(l10, aOut * (1.0f + continuity1) * (1.0f + bias1), l21,
                                   aOut * (1.0f - continuity1) * (1.0f - bias1));
  const TQuaternion tIn = Combine(l21, aIn * (1.0f - continuity2) * (1.0f + bias2), l32,
                                  aIn * (1.0f + continuity2) * (1.0f - bias2));
  TQuaternion d, e, a, b;
  // The control points a and b carry the tangents: each is its key orientation turned by half the
  // difference between the tangent and the plain step l21. When both tangents equal l21, d is
  // zero, a and b coincide with q1 and q2, and the result is an ordinary slerp.
  QuaternionSub(d, tOut, l21);
  QuaternionScale(d, d, 0.5f);
  QuaternionExp(e, d);
  QuaternionMultiply(a, q1, e);
  QuaternionSub(d, l21, tIn);
  QuaternionScale(d, d, 0.5f);
  QuaternionExp(e, d);
  QuaternionMultiply(b, q2, e);
  TQuaternion outer, inner;
  QuaternionSlerpNoFlip(outer, q1, q2, t);
  QuaternionSlerpNoFlip(inner, a, b, t);
  // The weight is 0 at t = 0 and t = 1, so the curve passes through q1 and q2; it peaks at 0.5 in
  // the middle.
  QuaternionSlerpNoFlip(r, outer, inner, 2.0f * t * (1.0f - t));
}

std::uint32_t PackQuaternion32(const TQuaternion& q) {
  const SmallestThree s = PackSmallestThree(q);
  // The identity quaternion packs to 0xE0080200: index 3 in the top bits and 512 in each field.
  return static_cast<std::uint32_t>(s.m) << 30 | s.k[0] << 20 | s.k[1] << 10 | s.k[2];
}

// Components are rounded independently and not renormalised, so the result can be slightly off
// unit length.
void QuantizeQuaternion8Bit(TQuaternion& r, const TQuaternion& q) {
  r = {QuantizeComponent(q.x, 127.0f), QuantizeComponent(q.y, 127.0f), QuantizeComponent(q.z, 127.0f),
       QuantizeComponent(q.w, 127.0f)};
}

void QuantizeQuaternion16Bit(TQuaternion& r, const TQuaternion& q) {
  r = {QuantizeComponent(q.x, 32767.0f), QuantizeComponent(q.y, 32767.0f),
       QuantizeComponent(q.z, 32767.0f), QuantizeComponent(q.w, 32767.0f)};
}

void QuantizeQuaternion9Bit(TQuaternion& r, const TQuaternion& q) {
  const SmallestThree s = PackSmallestThree(q);
  float decoded[3];
  for (int i = 0; i < 3; ++i) {
    decoded[i] = static_cast<float>(s.k[i] / 1023.0 * 1.41421356236 - 0.70710678118);
  }
  float c[4];
  const float sum = decoded[0] * decoded[0] + decoded[1] * decoded[1] + decoded[2] * decoded[2];
  // The dropped component follows from unit length and is taken as positive, so a quaternion may
  // come back negated. If the input is not of unit length, sum can exceed 1 and the root is NaN,
  // which EvaluateCameraPathAt rejects.
  c[s.m] = std::sqrt(1.0f - sum);
  for (int i = 0; i < 3; ++i) c[(s.m + 1 + i) % 4] = decoded[i];
  r = {c[0], c[1], c[2], c[3]};
}

namespace {

// A working copy of a node, so that quantising and sign flips leave the path untouched. The
// pointer still leads to the ease and spline parameters; tick can differ from the node's own when
// the frame is an invented neighbour.
struct KeyFrame {
  const TCameraPathNode* node;
  std::int64_t tick;
  TVector3 position;
  TQuaternion orientation;
};

// Rounds each coordinate to a multiple of 1/scale. False when the scaled
// value has no 64-bit integer form (the quantised path would be garbage).
bool QuantizePosition(TVector3& p, std::uint32_t scale) {
  if (scale == 0) return true;
  const float s = static_cast<float>(scale);
  for (float* c : {&p.x, &p.y, &p.z}) {
    const float v = s * *c;
    // Written as a negated comparison so that NaN fails as well.
    if (!(std::fabs(v) < 0x1p63f)) return false;
    *c = static_cast<float>(std::nearbyint(static_cast<double>(v)) / static_cast<double>(scale));
  }
  return true;
}

void QuantizeOrientation(TQuaternion& q, std::uint8_t mode) {
  switch (mode) {
    case qqm8Bit: QuantizeQuaternion8Bit(q, q); break;
    case qqm9Bit: QuantizeQuaternion9Bit(q, q); break;
    case qqm16Bit: QuantizeQuaternion16Bit(q, q); break;
    default: break;  // 32-bit float: as stored
  }
}

void SetIdentity(TCameraState& state) {
  state.Position = {0.0f, 0.0f, 0.0f};
  state.Orientation = {0.0f, 0.0f, 0.0f, 1.0f};
}

// The camera at x; false when the evaluation gives no finite result.
bool EvaluateCameraPathAt(const TCameraPath& path, std::int32_t n, double x, TCameraState& state) {
  if (std::isnan(x)) return false;
  const auto& nodes = path.Nodes;
  const std::int32_t e = FindSegmentEnd(nodes, n, x);
  const auto frame = [&](std::int32_t i) {
    const TCameraPathNode& node = nodes[static_cast<std::size_t>(i)];
    return KeyFrame{&node, node.Tick, node.Position, node.Orientation};
  };
  KeyFrame k2 = frame(e);
  // A missing neighbour repeats the nearest pose one tick further out, which keeps the tick
  // distances in the spline's divisors from being zero at the ends of the path.
  KeyFrame k1 = k2;
  k1.tick = k2.tick - 1;
  if (e >= 1) k1 = frame(e - 1);
  KeyFrame k0 = k1;
  k0.tick = k1.tick - 1;
  if (e >= 2) k0 = frame(e - 2);
  KeyFrame k3 = k2;
  k3.tick = k2.tick + 1;
  if (e + 1 < n) k3 = frame(e + 1);

  // All four frames are checked, so a bad outer neighbour rejects the segment even in a mode that
  // would not use it.
  for (KeyFrame* k : {&k0, &k1, &k2, &k3}) {
    if (!QuantizePosition(k->position, path.PositionQuantizationScale)) return false;
    QuantizeOrientation(k->orientation, path.QuaternionQuantizationMode);
    if (!IsFinite(k->position) || !IsFinite(k->orientation)) return false;
  }

  const double t1 = static_cast<double>(k1.tick), t2 = static_cast<double>(k2.tick);
  const auto hold = [&state](const KeyFrame& k) {
    state.Position = k.position;
    state.Orientation = k.orientation;
    return true;
  };
  if (x < t1) return hold(k1);
  if (x > t2) return hold(k2);
  if (k1.tick >= k2.tick) return hold(k1);
  // Must follow quantisation, since the 9-bit form can flip a quaternion's sign.
  CorrectDirections(k0.orientation, k1.orientation, k2.orientation, k3.orientation);
  const float u = static_cast<float>(std::clamp((x - t1) / (t2 - t1), 0.0, 1.0));
  const TCameraPathNode& n1 = *k1.node;
  const TCameraPathNode& n2 = *k2.node;
  const float eased =
      EaseInOut(u, static_cast<float>(n1.EaseIn) / 255.0f, static_cast<float>(n1.EaseOut) / 255.0f);
  switch (n2.Interpolation) {
    case cpiLinear:
      Vector3Lerp(state.Position, k1.position, k2.position, eased);
      QuaternionSlerp(state.Orientation, k1.orientation, k2.orientation, eased);
      break;
    case cpiKochanekBartelsSpline: {
      // With the emulation flag set (the default) the end node's continuity
      // enters the incoming tangent negated, as the paths were authored with.
      const float sign = path.KochanekBartelsSplineBugEmulation ? -1.0f : 1.0f;
      const float ft0 = static_cast<float>(k0.tick), ft1 = static_cast<float>(k1.tick);
      const float ft2 = static_cast<float>(k2.tick), ft3 = static_cast<float>(k3.tick);
      const float tension1 = static_cast<float>(n1.Tension) / 126.0f;
      const float continuity1 = static_cast<float>(n1.Continuity) / 126.0f;
      const float bias1 = static_cast<float>(n1.Bias) / 126.0f;
      const float tension2 = static_cast<float>(n2.Tension) / 126.0f;
      // For a stored 63 the value is 0.5, or -0.5 with emulation, which changes the factor on the
      // step from p1 to p2 from 0.5 to 1.5.
      const float continuity2 = sign * (static_cast<float>(n2.Continuity) / 126.0f);
      const float bias2 = static_cast<float>(n2.Bias) / 126.0f;
      Vector3KochanekBartelsSplineInterpolate(state.Position, eased, ft0, ft1, ft2, ft3, k0.position,
                                              k1.position, k2.position, k3.position, tension1,
                                              continuity1, bias1, tension2, continuity2, bias2);
      QuaternionKochanekBartelsSplineInterpolate(state.Orientation, eased, ft0, ft1, ft2, ft3,
                                                 k0.orientation, k1.orientation, k2.orientation,
                                                 k3.orientation, tension1, continuity1, bias1, tension2,
                                                 continuity2, bias2);
      break;
    }
    default:  // nearest key frame, after the direction correction
      // The earlier frame holds for the whole segment, and the later one takes over exactly at its
      // tick.
      hold(x >= t2 ? k2 : k1);
      break;
  }
  return IsFinite(state.Position) && IsFinite(state.Orientation);
}

}  // namespace

void EvaluateCameraPath(const TCameraPath* path, double tick, TCameraState& state) {
  const std::int32_t n = path ? ValidNodeCount(path->Nodes, path->NodeCount) : 0;
  if (n == 0) {
    SetIdentity(state);
    return;
  }
  state.FieldOfViewAngle = path->FieldOfViewAngle;
  // Evaluated into a copy, so a failure halfway leaves no partly written pose; the field of view
  // set above stays in either case.
  TCameraState result = state;
  if (EvaluateCameraPathAt(*path, n, tick, result)) {
    state = result;
  } else {
    SetIdentity(state);
  }
}

}  // namespace gd
