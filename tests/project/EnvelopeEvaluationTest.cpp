/*
 * Tests the evaluation of envelopes and camera paths in two ways: generated cases are compared
 * with a Python reference, and small hand-made inputs are compared with values worked out by hand.
 * For the first way, case builders fill envelopes or paths with query ticks, the Json overloads
 * turn them into one array, and RunOracle returns one line of text per query. The comparing tests
 * then walk cases and ticks in the order in which they were serialised, with one running line
 * index, so a change to that order on one side shifts the results that follow. Sorting, easing and
 * quaternion quantisation are tested directly, without the reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "project/EnvelopeEvaluation.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;

// ------------------------------------------------------------ building cases

TEnvelope MakeEnvelope(std::uint8_t neg, std::uint8_t pos,
                       const std::vector<std::tuple<std::int32_t, std::uint8_t, std::uint8_t>>& nodes) {
  TEnvelope e;
  e.NegValue = neg;
  e.PosValue = pos;
  for (const auto& [tick, value, mode] : nodes) e.Nodes.push_back({tick, value, mode});
  // The count follows from the list, so both agree here; tests of a mismatched count overwrite it
  // afterwards.
  e.NodeCount = static_cast<std::int32_t>(e.Nodes.size());
  return e;
}

// One envelope and the ticks to query it at. Each tick yields one line of reference output, so the
// order in the vector matters.
struct EnvelopeCase {
  TEnvelope envelope;
  std::vector<double> ticks;
};

// The same pairing for a camera path; here a reference line holds a whole pose instead of one
// number.
struct CameraCase {
  TCameraPath path;
  std::vector<double> ticks;
};

// Seventeen significant digits bring a double back exactly when parsed, so the reference works on
// the same tick as the C++ code: 0.1 becomes 0.10000000000000001. std::to_string would cut to six
// decimals. The longest finite result has 24 characters, which fits the buffer.
std::string Num(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// Walks NodeCount and not the size of the array, so the count must not exceed the nodes present;
// MakeEnvelope guarantees that for the cases sent.
std::string Json(const EnvelopeCase& c) {
  std::string s = "{\"kind\":\"envelope\",\"neg\":" + std::to_string(c.envelope.NegValue) +
                  ",\"pos\":" + std::to_string(c.envelope.PosValue) + ",\"nodes\":[";
  for (std::int32_t i = 0; i < c.envelope.NodeCount; ++i) {
    const TEnvelopeNode& n = c.envelope.Nodes[static_cast<std::size_t>(i)];
    s += (i ? ",[" : "[") + std::to_string(n.Tick) + "," + std::to_string(n.Value) + "," +
         std::to_string(n.Interpolation) + "]";
  }
  s += "],\"ticks\":[";
  // The comma goes before an element unless it is the first, because JSON allows no trailing
  // comma. An empty list comes out as [].
  for (std::size_t i = 0; i < c.ticks.size(); ++i) s += (i ? "," : "") + Num(c.ticks[i]);
  return s + "]}";
}

// The field of view is not sent: the comparing test checks it against the path itself. Positions
// and orientations go through Num, so the float values arrive unrounded.
std::string Json(const CameraCase& c) {
  const TCameraPath& p = c.path;
  std::string s = "{\"kind\":\"camera\",\"emulation\":" + std::string(p.KochanekBartelsSplineBugEmulation ? "true" : "false") +
                  ",\"qmode\":" + std::to_string(p.QuaternionQuantizationMode) +
                  ",\"scale\":" + std::to_string(p.PositionQuantizationScale) + ",\"nodes\":[";
  for (std::int32_t i = 0; i < p.NodeCount; ++i) {
    const TCameraPathNode& n = p.Nodes[static_cast<std::size_t>(i)];
    // The separator is wrapped in std::string because two character pointers cannot be added; the
    // first operand starts the string concatenation.
    s += std::string(i ? "," : "") + "{\"tick\":" + std::to_string(n.Tick) +
         ",\"interp\":" + std::to_string(n.Interpolation) + ",\"easein\":" + std::to_string(n.EaseIn) +
         ",\"easeout\":" + std::to_string(n.EaseOut) + ",\"tension\":" + std::to_string(n.Tension) +
         ",\"continuity\":" + std::to_string(n.Continuity) + ",\"bias\":" + std::to_string(n.Bias) +
         ",\"p\":[" + Num(n.Position.x) + "," + Num(n.Position.y) + "," + Num(n.Position.z) + "],\"q\":[" +
         Num(n.Orientation.x) + "," + Num(n.Orientation.y) + "," + Num(n.Orientation.z) + "," +
         Num(n.Orientation.w) + "]}";
  }
  s += "],\"ticks\":[";
  for (std::size_t i = 0; i < c.ticks.size(); ++i) s += (i ? "," : "") + Num(c.ticks[i]);
  return s + "]}";
}

// Runs the numpy reference on the cases; one output line per query tick.
std::vector<std::string> RunOracle(const std::string& json) {
  const auto run = gd::test::RunProgram(
      {gd::test::kPython, (gd::test::DataDir() / "project" / "evaluation_oracle.py").string()}, {}, json);
  // Throws instead of using ASSERT, which needs a function returning void. GoogleTest reports the
  // exception as a failure of the calling test, with the script's error text in it.
  if (run.exitCode != 0) throw std::runtime_error("evaluation_oracle.py failed: " + run.err);
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  // A newline at the end of the output adds no empty last line, so the number of lines can be
  // compared exactly with the number of queries.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Adds the step repeatedly, so the upper bound is included only when the sum hits it: from -3 to
// 65 by 0.37 gives 184 ticks and ends near 64.71, while -25 to 95 by 0.5 is exact and ends on 95.
// The step must be positive, or the loop does not end.
std::vector<double> Ticks(double from, double to, double step) {
  std::vector<double> ticks;
  for (double t = from; t <= to; t += step) ticks.push_back(t);
  return ticks;
}

// ------------------------------------------------------------ envelopes

std::vector<EnvelopeCase> EnvelopeCases() {
  std::vector<EnvelopeCase> cases;
  // Starts before the first node at 0 and runs past the last ones at 40 and 60, so the stretches
  // outside the nodes are compared too.
  const std::vector<double> sweep = Ticks(-3.0, 65.0, 0.37);
  // Mode 9 lies outside the run 0 to 5, so the evaluator and the reference must also agree on a
  // mode number like that.
  for (std::uint8_t mode : {0, 1, 2, 3, 4, 5, 9}) {
    // Evenly spaced nodes, NegValue and PosValue shaping the end segments.
    cases.push_back({MakeEnvelope(30, 220, {{0, 10, mode}, {10, 200, mode}, {20, 50, mode}, {30, 255, mode}, {40, 0, mode}}),
                     sweep});
    // Uneven spacing: the non-uniform tangents differ from the uniform ones here.
    cases.push_back({MakeEnvelope(0, 0, {{0, 0, mode}, {3, 255, mode}, {20, 128, mode}, {22, 64, mode}, {60, 255, mode}}),
                     sweep});
    // One node: NegValue until one tick before it.
    cases.push_back({MakeEnvelope(0, 77, {{100, 255, mode}}), {50, 98.9, 99, 99.25, 99.5, 99.75, 100, 100.5, 5000}});
    // Two nodes, large ticks near the end of the int32 range.
    cases.push_back({MakeEnvelope(255, 0, {{2147483000, 40, 1}, {2147483647, 180, mode}}),
                     {2147482999.5, 2147483000.0, 2147483100.25, 2147483600.0, 2147483647.0, 3e9}});
  }
  // Every mode in one envelope, so that each segment takes its end node's mode.
  cases.push_back({MakeEnvelope(12, 240, {{-20, 90, 3}, {-5, 10, 1}, {7, 250, 2}, {8, 0, 3}, {19, 255, 4}, {40, 30, 5}, {41, 200, 0}, {90, 100, 4}}),
                   Ticks(-25, 95, 0.5)});
  // Seven modes with four cases each and the mixed envelope make 29 cases. They hold 7 · (184 +
  // 184 + 9 + 6) + 241 = 2922 queries, which is also the number of lines the reference has to
  // return.
  return cases;
}

// Sends the cases in a single array, so Python starts once for the whole test.
TEST(ProjectEnvelopeEvaluation, AgreesWithTheReference) {
  const auto cases = EnvelopeCases();
  std::string json = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) json += (i ? "," : "") + Json(cases[i]);
  const std::vector<std::string> expected = RunOracle(json + "]");
  // Not reset between cases: the reference output is one flat list over the cases and their ticks.
  std::size_t line = 0;
  for (const EnvelopeCase& c : cases) {
    for (const double tick : c.ticks) {
      // Ends the test if the output is too short, before the index below would run past it.
      ASSERT_LT(line, expected.size());
      const double reference = std::stod(expected[line++]);
      EXPECT_NEAR(EvaluateEnvelope(&c.envelope, tick), reference, 2e-6)
          << "tick " << tick << " mode " << int(c.envelope.Nodes.back().Interpolation) << " case " << Json(c);
    }
  }
  // Catches surplus output, which the check inside the loop cannot see.
  EXPECT_EQ(line, expected.size());
}

TEST(ProjectEnvelopeEvaluation, EdgeCases) {
  EXPECT_EQ(EvaluateEnvelope(nullptr, 5.0), 0.0f);
  TEnvelope empty;
  EXPECT_EQ(EvaluateEnvelope(&empty, 5.0), 0.0f);

  // One linear node at 100: 0 up to 99, 0.5 at 99.5, 1 from 100 on, whatever PosValue is.
  TEnvelope one = MakeEnvelope(0, 200, {{100, 255, eiLinear}});
  // These results can be compared exactly, since 0, 0.5 and 1 have exact float forms.
  EXPECT_EQ(EvaluateEnvelope(&one, 10.0), 0.0f);
  EXPECT_EQ(EvaluateEnvelope(&one, 99.0), 0.0f);
  EXPECT_EQ(EvaluateEnvelope(&one, 99.5), 0.5f);
  EXPECT_EQ(EvaluateEnvelope(&one, 100.0), 1.0f);
  EXPECT_EQ(EvaluateEnvelope(&one, 1e12), 1.0f);

  // Mode 0 holds the earlier value until the end node's tick.
  TEnvelope step = MakeEnvelope(0, 0, {{0, 51, eiLinear}, {10, 102, eiNone}});
  // Values are divided by 255: 51 / 255 is 0.2 and 102 / 255 is 0.4. The hold comes from the end
  // node's eiNone; the start node's eiLinear has no say in this segment.
  EXPECT_EQ(EvaluateEnvelope(&step, 9.999), 0.2f);
  EXPECT_EQ(EvaluateEnvelope(&step, 10.0), 0.4f);

  // Cosine at the middle is the mean; the curved modes pass through their nodes.
  for (std::uint8_t mode : {eiCosine, eiCubic, eiCatmullRom, eiUniformCatmullRom}) {
    // The gaps of 16, 1 and 33 ticks are uneven on purpose for the non-uniform mode, and the
    // values 90 and 10 outside the nodes differ from those of the end nodes.
    TEnvelope e = MakeEnvelope(90, 10, {{0, 20, mode}, {16, 220, mode}, {17, 60, mode}, {50, 140, mode}});
    for (std::size_t i = 0; i < 4; ++i) {
      const double tick = e.Nodes[i].Tick;
      const float value = e.Nodes[i].Value / 255.0f;
      EXPECT_NEAR(EvaluateEnvelope(&e, tick), value, 1e-6) << int(mode);
      // Just before a node the query falls into the segment that ends there, so this checks the
      // approach from the left. For the first node that is the lead-in from NegValue. The steepest
      // segment changes by 160 / 255 in one tick, about 6e-8 over this distance, well inside the
      // tolerance.
      EXPECT_NEAR(EvaluateEnvelope(&e, tick - 1e-7), value, 1e-5) << int(mode);
    }
    if (mode == eiCosine) {
      // Tick 8 is halfway between 0 and 16, so the result is 120 / 255, about 0.47.
      EXPECT_FLOAT_EQ(EvaluateEnvelope(&e, 8.0), (20.0f + 220.0f) / 2 / 255.0f);
    }
  }

  // Only the first NodeCount nodes count; a count beyond the array uses the array.
  TEnvelope capacity = MakeEnvelope(0, 0, {{0, 0, eiLinear}, {10, 255, eiLinear}, {20, 0, eiLinear}});
  // With two nodes counted, tick 15 lies past the last one at 10 and gives its 255 / 255. The
  // third node would have pulled the value down to 0.5.
  capacity.NodeCount = 2;
  EXPECT_EQ(EvaluateEnvelope(&capacity, 15.0), 1.0f);
  // Capped at the three nodes present: tick 15 is halfway from 255 down to 0.
  capacity.NodeCount = 50;
  EXPECT_EQ(EvaluateEnvelope(&capacity, 15.0), 0.5f);
  // A negative count acts like an envelope without nodes.
  capacity.NodeCount = -3;
  EXPECT_EQ(EvaluateEnvelope(&capacity, 15.0), 0.0f);

  // NaN is neither before nor after a node and has to give 0. The infinities act as ticks far
  // outside: NegValue 0 on the left, the node's full value on the right.
  EXPECT_EQ(EvaluateEnvelope(&one, std::numeric_limits<double>::quiet_NaN()), 0.0f);
  EXPECT_EQ(EvaluateEnvelope(&one, -std::numeric_limits<double>::infinity()), 0.0f);
  EXPECT_EQ(EvaluateEnvelope(&one, std::numeric_limits<double>::infinity()), 1.0f);
}

TEST(ProjectEnvelopeEvaluation, UnsortedNodesWithoutATickDistanceGiveZero) {
  // The segment 0..10 ends at a non-uniform Catmull-Rom node whose outer
  // neighbour sits on the segment's start tick: the tangent divides by zero.
  TEnvelope nan = MakeEnvelope(0, 0, {{0, 100, eiLinear}, {10, 255, eiCatmullRom}, {0, 100, eiLinear}});
  // In the envelope above, the start and outer nodes share the value 100, so the tangent is 0 / 0.
  // Here they hold 0 and 200, so a non-zero difference is divided by zero. Both kinds of
  // non-finite result must come out as 0.
  TEnvelope inf = MakeEnvelope(0, 0, {{0, 0, eiLinear}, {10, 255, eiCatmullRom}, {0, 200, eiLinear}});
  for (const double tick : {0.5, 5.0, 9.5}) {
    EXPECT_EQ(EvaluateEnvelope(&nan, tick), 0.0f) << tick;
    EXPECT_EQ(EvaluateEnvelope(&inf, tick), 0.0f) << tick;
  }
  EXPECT_NEAR(EvaluateEnvelope(&inf, 10.0), 1.0f, 1e-7);  // at the node itself no tangent is needed
}

TEST(ProjectEnvelopeEvaluation, EaseInOut) {
  // With both parameters 0 the input must come back bit for bit, hence the exact comparison.
  for (const float t : {0.0f, 0.1f, 0.5f, 0.99f, 1.0f}) EXPECT_EQ(EaseInOut(t, 0, 0), t);
  // Continuous in value and slope, 0 -> 0 and 1 -> 1.
  const std::pair<float, float> eases[] = {{0.3f, 0.2f}, {0.0f, 0.5f}, {0.5f, 0.0f}, {0.8f, 0.6f}, {1.0f, 1.0f}};
  for (const auto& [a, b] : eases) {
    EXPECT_NEAR(EaseInOut(0, a, b), 0.0, 1e-7);
    EXPECT_NEAR(EaseInOut(1, a, b), 1.0, 1e-6);
    float previous = 0;
    // Summing 0.01 in floats may stop just short of 1, so the end point has its own check above.
    for (float t = 0.01f; t <= 1.0f; t += 0.01f) {
      const float v = EaseInOut(t, a, b);
      EXPECT_GE(v, previous);
      // A straight line gains 0.01 per step. The limit leaves room for the steeper middle that
      // slow ends cause, but not for a break in the curve.
      EXPECT_LT(v - previous, 0.03f);  // no jumps
      previous = v;
    }
  }
  // Sums above 1 are scaled to 1: no linear middle, the two ramps meet.
  EXPECT_NEAR(EaseInOut(4.0f / 7.0f, 0.8f, 0.6f), 4.0f / 7.0f, 1e-6);
  // These parameters add up to exactly 1 and need no scaling. The ramps meet at 0.5, and the value
  // at a quarter is 2 · 0.25² = 0.125.
  EXPECT_NEAR(EaseInOut(0.25f, 0.5f, 0.5f), 0.125f, 1e-7);
}

TEST(ProjectEnvelopeEvaluation, SortsAreStableAndFollowTheSelection) {
  TEnvelope e = MakeEnvelope(0, 0, {{10, 1, 0}, {20, 2, 0}, {15, 3, 0}});
  // Index 1 is the node at tick 20. Sorting puts tick 15 before it, so the selection has to move
  // to index 2.
  std::int32_t selected = 1;
  SortEnvelopeNodes(&e, &selected);
  EXPECT_EQ(e.Nodes[0].Tick, 10);
  EXPECT_EQ(e.Nodes[1].Tick, 15);
  EXPECT_EQ(e.Nodes[2].Tick, 20);
  EXPECT_EQ(selected, 2);

  // The values 1 to 6 number the nodes in their starting order, which shows where each one ends up
  // among equal ticks.
  TEnvelope ties = MakeEnvelope(0, 0, {{5, 1, 0}, {3, 2, 0}, {5, 3, 0}, {3, 4, 0}, {1, 5, 0}, {9, 6, 0}});
  ties.NodeCount = 5;  // the last node is beyond the count and stays
  for (std::int32_t sel = 0; sel < 5; ++sel) {
    // Sorting works in place, so each selection starts from a fresh copy of the unsorted nodes.
    TEnvelope copy = ties;
    std::int32_t s = sel;
    SortEnvelopeNodes(&copy, &s);
    // Tick 1 holds value 5, the two at tick 3 hold 2 and 4, and the two at tick 5 hold 1 and 3.
    // Equal ticks keep their order, and value 6 stays last although nothing sorted it there.
    const std::uint8_t values[] = {5, 2, 4, 1, 3, 6};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(copy.Nodes[i].Value, values[i]);
    // Values are unique, so equal values prove that the index still points at the same node.
    EXPECT_EQ(copy.Nodes[static_cast<std::size_t>(s)].Value, ties.Nodes[static_cast<std::size_t>(sel)].Value);
  }
  // Null for both arguments must be accepted without effect.
  SortEnvelopeNodes(nullptr, nullptr);

  TCameraPath path;
  for (std::int32_t tick : {30, 10, 20, 10}) {
    TCameraPathNode n;
    n.Tick = tick;
    // Read before the push, the size is the node's starting index, so Position.x labels the nodes
    // 0 to 3.
    n.Position.x = static_cast<float>(path.Nodes.size());
    path.Nodes.push_back(n);
  }
  path.NodeCount = 4;
  std::int32_t sel = 0;
  SortCameraPathNodes(&path, &sel);
  // Ticks 30, 10, 20, 10 sort to the starting indices 1, 3, 2, 0. The selected node 0 has the
  // largest tick and lands at index 3.
  const float order[] = {1, 3, 2, 0};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(path.Nodes[i].Position.x, order[i]);
  EXPECT_EQ(sel, 3);
  SortCameraPathNodes(&path, nullptr);
}

// ------------------------------------------------------------ quantisation

TEST(ProjectEnvelopeEvaluation, QuaternionQuantisation) {
  // The top two bits name the largest component, here w with index 3; the other three follow in
  // ten bits each. They map the range ±1/√2 to 0..1023, so a zero component becomes 511.5 before
  // rounding.
  const std::uint32_t identity = PackQuaternion32({0, 0, 0, 1});
  EXPECT_EQ(identity >> 30, 3u);
  EXPECT_EQ((identity >> 20) & 1023, 512u);  // 511.5 goes to the even 512
  EXPECT_EQ((identity >> 10) & 1023, 512u);
  EXPECT_EQ(identity & 1023, 512u);
  // Ties for the largest component go to the lower index; a negative largest flips the rest.
  const std::uint32_t tie = PackQuaternion32({-0.5f, 0.5f, -0.5f, 0.5f});
  EXPECT_EQ(tie >> 30, 0u);
  // x wins the tie and is negative, so y is stored as -0.5: (0.2071 / 1.4142) · 1023 is about
  // 149.8 and rounds to 150.
  EXPECT_EQ((tie >> 20) & 1023, static_cast<std::uint32_t>(std::nearbyint((-0.5 + 0.70710678118) / 1.41421356236 * 1023)));

  TQuaternion q;
  // Components are clamped to -1..1 before they are scaled by 127, which is why -3 comes back as
  // -1.
  QuantizeQuaternion8Bit(q, {1.0f, 0.5f, -3.0f, -0.5f});
  EXPECT_EQ(q.x, 1.0f);
  EXPECT_EQ(q.y, 64.0f / 127.0f);  // 63.5 goes to the even 64
  EXPECT_EQ(q.z, -1.0f);
  EXPECT_EQ(q.w, -64.0f / 127.0f);
  // The same scheme with 32767 steps: 0.25 gives 8191.75, stored as 8192, and -0.75 gives
  // -24575.25, stored as -24575.
  QuantizeQuaternion16Bit(q, {0.25f, 2.0f, 0.0f, -0.75f});
  EXPECT_EQ(q.x, std::nearbyint(0.25f * 32767.0f) / 32767.0f);
  EXPECT_EQ(q.y, 1.0f);
  EXPECT_EQ(q.w, std::nearbyint(-0.75f * 32767.0f) / 32767.0f);

  std::mt19937 engine(7);
  std::uniform_real_distribution<float> u(-1, 1);
  for (int i = 0; i < 200; ++i) {
    TQuaternion unit{u(engine), u(engine), u(engine), u(engine)};
    // Must come first: the component that is not stored can be recovered only from the unit length
    // of the whole.
    QuaternionNormalizeInPlace(unit);
    QuantizeQuaternion9Bit(q, unit);
    // The dropped component comes back positive: the same rotation, maybe negated.
    const float sign = QuaternionDot(q, unit) < 0 ? -1.0f : 1.0f;
    EXPECT_NEAR(q.x, sign * unit.x, 2e-3);
    EXPECT_NEAR(q.y, sign * unit.y, 2e-3);
    EXPECT_NEAR(q.z, sign * unit.z, 2e-3);
    EXPECT_NEAR(q.w, sign * unit.w, 2e-3);
    EXPECT_NEAR(QuaternionDot(q, q), 1.0f, 1e-5);
  }
}

// ------------------------------------------------------------ camera paths

TCameraPathNode Node(std::int32_t tick, std::uint8_t interp, const TVector3& p, const TQuaternion& q) {
  // Easing, tension, continuity and bias keep their defaults; callers that need other values set
  // them on the result.
  TCameraPathNode n;
  n.Tick = tick;
  n.Interpolation = interp;
  n.Position = p;
  n.Orientation = q;
  return n;
}

std::vector<CameraCase> CameraCases() {
  // One engine feeds the whole function, so adding or removing a draw changes the cases that come
  // after it.
  std::mt19937 engine(42);
  std::uniform_real_distribution<float> u(-1, 1);
  // Drawn as int because the standard distributions do not accept byte types. The ranges fit the
  // signed and unsigned bytes they are cast to below.
  std::uniform_int_distribution<int> param(-126, 126), ease(0, 255);
  const auto unit = [&] {
    TQuaternion q{u(engine), u(engine), u(engine), u(engine)};
    QuaternionNormalizeInPlace(q);
    return q;
  };
  std::vector<CameraCase> cases;
  // Uneven gaps, among them a segment of a single tick from 30 to 31.
  const std::int32_t ticks[] = {0, 12, 30, 31, 55, 90};
  for (std::uint8_t interp : {0, 1, 2, 7}) {  // none, linear, spline, unknown
    for (std::uint8_t qmode : {qqm8Bit, qqm9Bit, qqm16Bit, qqm32BitFloat}) {
      for (bool emulation : {true, false}) {
        for (std::uint32_t scale : {0u, 64u}) {
          CameraCase c;
          c.path.QuaternionQuantizationMode = qmode;
          c.path.KochanekBartelsSplineBugEmulation = emulation;
          c.path.PositionQuantizationScale = scale;
          c.path.FieldOfViewAngle = 70;
          TQuaternion q = unit();
          for (std::size_t i = 0; i < std::size(ticks); ++i) {
            // Neighbouring key frames turn by less than a right angle; every
            // other one is stored negated to exercise the direction correction.
            TQuaternion turn{0.4f * u(engine), 0.4f * u(engine), 0.4f * u(engine), 1.0f};
            // At the extreme the vector part has length 0.4 · √3, about 0.69, against w = 1. That
            // is a half angle of about 34.7 degrees, so a turn of about 69.4.
            QuaternionNormalizeInPlace(turn);
            TQuaternion next;
            QuaternionMultiply(next, q, turn);
            // The unsigned-flipped q carries on to the next key frame; the negation below touches
            // only the stored copy.
            q = next;
            TQuaternion stored = q;
            if (i % 2) QuaternionNegate(stored, q);
            TCameraPathNode n = Node(ticks[i], interp, {5 * u(engine), 5 * u(engine), 5 * u(engine)}, stored);
            // The remainder of the index picks the mix: 0 has no ease-in, 1 no ease-out, 2 has
            // random values for both.
            n.EaseIn = static_cast<std::uint8_t>(i % 3 ? ease(engine) : 0);
            n.EaseOut = static_cast<std::uint8_t>(i % 3 == 1 ? 0 : ease(engine));
            n.Tension = static_cast<std::int8_t>(param(engine));
            n.Continuity = static_cast<std::int8_t>(param(engine));
            n.Bias = static_cast<std::int8_t>(param(engine));
            c.path.Nodes.push_back(n);
          }
          c.path.NodeCount = static_cast<std::int32_t>(c.path.Nodes.size());
          c.ticks = Ticks(-2.0, 92.0, 0.83);
          // The 0.83 step seldom meets a key frame, so their exact ticks are queried as well.
          for (std::int32_t t : ticks) c.ticks.push_back(t);
          cases.push_back(c);
        }
      }
    }
  }
  // One key frame: its pose everywhere.
  CameraCase single;
  single.path.QuaternionQuantizationMode = qqm32BitFloat;
  single.path.Nodes.push_back(Node(10, cpiKochanekBartelsSpline, {1, 2, 3}, unit()));
  single.path.NodeCount = 1;
  single.ticks = {-100, 9, 9.5, 10, 11, 1e9};
  cases.push_back(single);
  // Four interpolations, four quantisation modes, two flags and two scales make 64 paths with 114
  // + 6 ticks each. With the six ticks of the single key frame the reference returns 64 · 120 + 6
  // = 7686 lines.
  return cases;
}

// Compares a state with one reference line: either the word "identity" or seven numbers, position
// x, y, z and then orientation x, y, z, w. Positions get the wider tolerance because their
// coordinates reach 5 and more, while components of a unit quaternion stay within 1.
void ExpectState(const TCameraState& state, const std::string& line, const std::string& context) {
  if (line == "identity") {
    EXPECT_EQ(state.Position.x, 0.0f) << context;
    EXPECT_EQ(state.Orientation.w, 1.0f) << context;
    return;
  }
  std::istringstream in(line);
  double v[7];
  for (double& x : v) in >> x;
  const float got[7] = {state.Position.x, state.Position.y, state.Position.z, state.Orientation.x,
                        state.Orientation.y, state.Orientation.z, state.Orientation.w};
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(got[i], v[i], i < 3 ? 1e-4 : 2e-5) << "component " << i << " " << context;
}

TEST(ProjectEnvelopeEvaluation, CameraPathsAgreeWithTheReference) {
  const auto cases = CameraCases();
  std::string json = "[";
  for (std::size_t i = 0; i < cases.size(); ++i) json += (i ? "," : "") + Json(cases[i]);
  const std::vector<std::string> expected = RunOracle(json + "]");
  std::size_t line = 0;
  for (const CameraCase& c : cases) {
    for (const double tick : c.ticks) {
      ASSERT_LT(line, expected.size());
      TCameraState state;
      // Differs from the angles of the paths, so the check below proves that the call wrote the
      // field.
      state.FieldOfViewAngle = 5;
      EvaluateCameraPath(&c.path, tick, state);
      EXPECT_EQ(state.FieldOfViewAngle, c.path.FieldOfViewAngle);
      // The index 1 % size picks the second node, or the first when the path has just one.
      ExpectState(state, expected[line++],
                  "tick " + Num(tick) + " interp " + std::to_string(c.path.Nodes[1 % c.path.Nodes.size()].Interpolation) +
                      " qmode " + std::to_string(c.path.QuaternionQuantizationMode) + " emulation " +
                      std::to_string(c.path.KochanekBartelsSplineBugEmulation) + " scale " +
                      std::to_string(c.path.PositionQuantizationScale));
    }
  }
  EXPECT_EQ(line, expected.size());
}

TEST(ProjectEnvelopeEvaluation, CameraPathEdgeCases) {
  TCameraState state;
  state.FieldOfViewAngle = 33;
  // Non-zero beforehand, so that the reset to the origin is visible.
  state.Position = {4, 5, 6};
  EvaluateCameraPath(nullptr, 1.0, state);
  EXPECT_EQ(state.Position.x, 0.0f);
  EXPECT_EQ(state.Orientation.w, 1.0f);
  EXPECT_EQ(state.FieldOfViewAngle, 33.0);  // left as it was
  TCameraPath empty;
  state.Position = {4, 5, 6};
  EvaluateCameraPath(&empty, 1.0, state);
  EXPECT_EQ(state.Position.x, 0.0f);

  // A Kochanek-Bartels segment passes through its key frames whatever its parameters.
  TCameraPath kb;
  kb.QuaternionQuantizationMode = qqm32BitFloat;
  const TVector3 points[] = {{0, 0, 0}, {3, 1, -2}, {4, 5, 6}, {-1, 2, 0}};
  for (int i = 0; i < 4; ++i) {
    TCameraPathNode n = Node(i * 10, cpiKochanekBartelsSpline, points[i], {0, 0, 0, 1});
    // Over the four key frames tension runs -60, -20, 20, 60, continuity 100, 50, 0, -50 and bias
    // 0, 30, 60, 90, so both signs and zero occur.
    n.Tension = static_cast<std::int8_t>(40 * i - 60);
    n.Continuity = static_cast<std::int8_t>(100 - 50 * i);
    n.Bias = static_cast<std::int8_t>(i * 30);
    n.EaseIn = static_cast<std::uint8_t>(i * 60);
    n.EaseOut = 90;
    kb.Nodes.push_back(n);
  }
  kb.NodeCount = 4;
  for (int i = 0; i < 4; ++i) {
    EvaluateCameraPath(&kb, i * 10.0, state);
    EXPECT_NEAR(state.Position.x, points[i].x, 1e-5);
    EXPECT_NEAR(state.Position.y, points[i].y, 1e-5);
    EXPECT_NEAR(state.Position.z, points[i].z, 1e-5);
  }
  // The emulation flag only matters when the end node has a continuity.
  TCameraState flagged, plain;
  // Tick 14.5 lies in the segment from 10 to 20, whose end node is this one.
  kb.Nodes[2].Continuity = 0;
  kb.KochanekBartelsSplineBugEmulation = true;
  EvaluateCameraPath(&kb, 14.5, flagged);
  kb.KochanekBartelsSplineBugEmulation = false;
  EvaluateCameraPath(&kb, 14.5, plain);
  EXPECT_EQ(flagged.Position.x, plain.Position.x);
  EXPECT_EQ(flagged.Position.y, plain.Position.y);
  // With a continuity set, the same tick must now give different positions with and without the
  // flag.
  kb.Nodes[2].Continuity = 80;
  EvaluateCameraPath(&kb, 14.5, plain);
  kb.KochanekBartelsSplineBugEmulation = true;
  EvaluateCameraPath(&kb, 14.5, flagged);
  EXPECT_NE(flagged.Position.x, plain.Position.x);

  // Key frames are never modified by the quantisation applied while evaluating.
  TCameraPath quantised = kb;
  quantised.QuaternionQuantizationMode = qqm8Bit;
  quantised.PositionQuantizationScale = 3;
  // 0.1 is no multiple of 1 / 127: it would quantise to 13 / 127, about 0.102, so writing the
  // result back into the node would show.
  quantised.Nodes[1].Orientation = {0.1f, 0.2f, 0.3f, 0.9f};
  EvaluateCameraPath(&quantised, 12.0, state);
  EXPECT_EQ(quantised.Nodes[1].Orientation.x, 0.1f);
  EXPECT_EQ(quantised.Nodes[1].Position.y, 1.0f);
}

TEST(ProjectEnvelopeEvaluation, CameraPathsWithoutFiniteResultsGiveTheIdentity) {
  TCameraPath path;
  path.QuaternionQuantizationMode = qqm32BitFloat;
  // The path's angle is expected in the state even when the pose falls back to the identity.
  path.FieldOfViewAngle = 50;
  path.Nodes = {Node(0, cpiLinear, {1, 1, 1}, {0, 0, 0, 1}), Node(10, cpiLinear, {2, 2, 2}, {0, 0, 0, 1}),
                Node(20, cpiKochanekBartelsSpline, {3, 3, 3}, {0, 0, 0, 1}), Node(10, cpiLinear, {4, 4, 4}, {0, 0, 0, 1})};
  path.NodeCount = 4;
  TCameraState state;
  // The segment 10..20 has its outer neighbour on tick 10: the incoming
  // tangent divides by a zero tick distance.
  EvaluateCameraPath(&path, 15.0, state);
  EXPECT_EQ(state.Position.x, 0.0f);
  EXPECT_EQ(state.Orientation.w, 1.0f);
  EXPECT_EQ(state.FieldOfViewAngle, 50.0);
  EvaluateCameraPath(&path, 5.0, state);  // a sound segment of the same path
  // Halfway between x = 1 and x = 2. This linear segment does not need the outer neighbour that
  // spoils the next one.
  EXPECT_NEAR(state.Position.x, 1.5f, 1e-6);

  // A position whose quantised form has no integer value.
  path.PositionQuantizationScale = 4000000000u;
  // Even before scaling, 3e30 is far beyond the 64-bit integer range of about 9.2e18.
  path.Nodes[0].Position.x = 3e30f;
  EvaluateCameraPath(&path, 5.0, state);
  EXPECT_EQ(state.Position.x, 0.0f);
  path.PositionQuantizationScale = 0;
  path.Nodes[0].Position.x = std::numeric_limits<float>::infinity();
  EvaluateCameraPath(&path, 5.0, state);
  EXPECT_EQ(state.Position.x, 0.0f);
  // Finite again, so the NaN tick is the sole cause of the next fallback.
  path.Nodes[0].Position.x = 1;
  EvaluateCameraPath(&path, std::numeric_limits<double>::quiet_NaN(), state);
  EXPECT_EQ(state.Position.x, 0.0f);
  EXPECT_EQ(state.Orientation.w, 1.0f);
}

}  // namespace
