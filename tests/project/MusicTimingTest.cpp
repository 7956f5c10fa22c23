#include <gtest/gtest.h>

#include <limits>

#include "project/Globals.h"
#include "project/MusicTiming.h"

namespace {

using namespace gd;

TEST(ProjectMusicTiming, SamplesPerTick) {
  struct Case {
    std::int32_t bpm, ticksPerRow, rowsPerBeat;
    bool inaccurate;
    std::uint64_t expected;
  };
  constexpr std::uint64_t kOne = std::uint64_t{1} << 32;
  const Case cases[] = {
      // 125 bpm, 24 ticks per beat: 50 ticks per second, 882 samples each.
      {12500, 6, 4, false, 882 * kOne},
      {12500, 6, 4, true, 882 * kOne},
      // 120 bpm, 8 x 4: 64 ticks per second, 689.0625 samples.
      {12000, 8, 4, false, 689 * kOne + kOne / 16},
      {12000, 8, 4, true, 689 * kOne},
      // An incomplete grid counts as 24 ticks per beat.
      {12500, 0, 4, false, 882 * kOne},
      {12500, 6, 0, false, 882 * kOne},
      // A file without tempo, or a nonsense one, plays at the new-project tempo.
      {0, 6, 4, false, 882 * kOne},
      {-500, 6, 4, false, 882 * kOne},
      {0, 0, 0, false, 882 * kOne},
      {12500, -6, 4, false, 882 * kOne},
      {12500, -6, -4, false, 882 * kOne},
      // Absurd grids never give zero samples per tick.
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::max(), false, 1},
      {std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::max(), true, kOne},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeSamplesPerTickFixed(c.bpm, c.ticksPerRow, c.rowsPerBeat, c.inaccurate), c.expected)
        << c.bpm << " " << c.ticksPerRow << " " << c.rowsPerBeat << " " << c.inaccurate;
  }
  // An odd tempo whose fraction the inaccurate flag drops.
  const std::uint64_t exact = ComputeSamplesPerTickFixed(13333, 6, 4, false);
  EXPECT_EQ(exact, (std::uint64_t{264600000} << 32) / (13333u * 24u));
  EXPECT_EQ(ComputeSamplesPerTickFixed(13333, 6, 4, true), exact & ~std::uint64_t{0xFFFFFFFF});
}

TEST(ProjectMusicTiming, UpdateSamplesPerTickReadsTheProject) {
  Project.BPM = 12000;
  Project.TicksPerRow = 8;
  Project.RowsPerBeat = 4;
  Project.InaccurateBPM = false;
  UpdateSamplesPerTick();
  EXPECT_DOUBLE_EQ(SamplesPerTick, 689.0625);
  Project.BPM = Project.TicksPerRow = Project.RowsPerBeat = 0;
  UpdateSamplesPerTick();
  EXPECT_DOUBLE_EQ(SamplesPerTick, 882.0);
}

TEST(ProjectMusicTiming, TicksToPixels) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    std::int64_t ticks;
    std::int32_t zoom, ticksPerRow, expected;
  };
  const Case cases[] = {
      {60, 1, 6, 20},   {7, 1, 6, 2},      {-7, 1, 6, -2},  // truncates toward zero
      {60, 0, 6, 20},   {60, -1, 6, 10},   {60, -2, 6, 6},  {61, -2, 6, 6},
      {60, 5, 0, 100},  {60, -1, 0, 10},   // no grid: six ticks per row
      {60, 1, -6, -20},
      {kMax, kMax, 1, kMax},  {kMin, kMax, 1, kMin},  // clamped, no overflow
      {kMax, kMin, 1, 1},     {kMin, kMin, 1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TicksToPixels(c.ticks, c.zoom, c.ticksPerRow), c.expected)
        << c.ticks << " " << c.zoom << " " << c.ticksPerRow;
  }
  Project.TicksPerRow = 3;
  EXPECT_EQ(TicksToPixels(30, 2), 40);
  Project.TicksPerRow = 0;
  EXPECT_EQ(TicksToPixels(30, 2), 20);
}

}  // namespace
