// The curve paint's column evaluation (binary search and a window of nodes)
// gives exactly what EvaluateEnvelope gives, on sorted envelopes with equal
// ticks, every kind (also unknown ones), at node ticks, between them and
// outside them; unsorted envelopes take the evaluation's own walk.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "editor/core/CurveGLPainter.h"
#include "project/EnvelopeEvaluation.h"

namespace gd::test {
namespace {

TEST(CurveEditorPaint, ColumnValueEqualsTheEvaluation) {
  std::mt19937 rng(26);
  for (int round = 0; round < 300; ++round) {
    TEnvelope e;
    const int n = 1 + static_cast<int>(rng() % 40);
    e.NodeCount = n;
    e.Nodes.resize(static_cast<std::size_t>(n) + rng() % 3);  // capacity beyond the count
    e.NegValue = static_cast<std::uint8_t>(rng());
    e.PosValue = static_cast<std::uint8_t>(rng());
    std::int32_t tick = static_cast<std::int32_t>(rng() % 5);
    for (int i = 0; i < n; ++i) {
      tick += static_cast<std::int32_t>(rng() % 3 == 0 ? 0 : rng() % 20);  // equal ticks too
      e.Nodes[static_cast<std::size_t>(i)] = {tick, static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng() % 8)};
    }
    if (round % 10 == 9) std::swap(e.Nodes[0].Tick, e.Nodes[static_cast<std::size_t>(n - 1)].Tick);  // unsorted
    for (double x = -3.0; x <= tick + 3.0; x += 0.25) {
      const float want = EvaluateEnvelope(&e, x);
      const double got = EnvelopeColumnValue(e, x);
      ASSERT_EQ(static_cast<double>(want), got) << "round " << round << " x " << x;
    }
  }
}

}  // namespace
}  // namespace gd::test
