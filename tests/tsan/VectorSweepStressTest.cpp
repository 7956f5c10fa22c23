// The rasteriser's parallel row sweep under ThreadSanitizer: many shapes
// through a per-pixel paint source on several workers, each picture equal
// to the one a single worker paints.
#include <gtest/gtest.h>

#include <random>

#include "base/Velmar.h"
#include "vector/VectorRender.h"

namespace {

// Alternates colours in squares 1024 units wide: (1023, 0) gives 0x80FFFFFF, (1024, 0) the tint.
// It only reads through `data`, so several workers can call it at once.
std::uint32_t Checker(void* data, std::int32_t x, std::int32_t y) noexcept {
  const auto tint = *static_cast<const std::uint32_t*>(data);
  return (((x >> 10) ^ (y >> 10)) & 1) ? tint : 0x80FFFFFFu;
}

std::vector<std::uint32_t> Paint(gd::TVelmar& velmar, std::uint32_t seed) {
  gd::vector::TVexaVectorRenderAnalytical r(false, &velmar);
  r.MinParallelCells = 0;
  r.SetSize(160, 120);
  r.Clear(0);
  // The seed alone decides the shapes, so both pools are given the same polygons.
  std::mt19937 rng(seed);
  std::uint32_t tint = 0xC0204080u;
  r.PaintSource = Checker;
  r.PaintSourceData = &tint;
  for (int shape = 0; shape < 30; ++shape) {
    r.SetFillRule(static_cast<std::uint8_t>(shape & 1));
    for (int p = 0; p < 3; ++p) {
      // The modulo comes before the cast, so subtracting 1280 can go negative: x spans -1280 to
      // 42239, or -5 to just under 165 pixels at 256 units each, overhanging both edges.
      r.MoveTo(static_cast<int>(rng() % (170 * 256)) - 1280, static_cast<int>(rng() % (130 * 256)) - 1280);
      for (int i = 0; i < 5; ++i)
        r.LineTo(static_cast<int>(rng() % (170 * 256)) - 1280, static_cast<int>(rng() % (130 * 256)) - 1280);
      r.ClosePolygon();
    }
    r.Render();
  }
  return std::vector<std::uint32_t>(r.Buffer, r.Buffer + 160 * 120);
}

TEST(VectorSweepStress, ParallelSweepsWithAPaintSourceMatchOneWorker) {
  gd::TVelmar one(1, 0, false, true, false, false);
  gd::TVelmar many(4, 0, false, true, false, false);
  // Comparing inside EXPECT_TRUE makes a mismatch print the seed, not 19200 pixels.
  for (std::uint32_t seed = 0; seed < 8; ++seed) EXPECT_TRUE(Paint(one, seed) == Paint(many, seed)) << seed;
}

}  // namespace
