/*
 * Turns the project's tempo grid into audio samples per tick, and tick counts into timeline
 * pixels, using integer division with 128-bit intermediates. The samples-per-tick globals are a
 * cached result that does not follow the project by itself, so UpdateSamplesPerTick has to run
 * again after a tempo or grid change. The pixel conversion without a grid argument reads the
 * project at each call.
 */
#include "project/MusicTiming.h"

#include <cstdint>
#include <limits>

#include "project/Globals.h"

namespace gd {

std::uint64_t SamplesPerTickFixed = 0;
double SamplesPerTick = 0.0;

namespace {
using Int128 = __int128;

std::int32_t ClampToInt32(Int128 v) {
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}
}  // namespace

std::uint64_t ComputeSamplesPerTickFixed(std::int32_t bpm, std::int32_t ticksPerRow,
                                         std::int32_t rowsPerBeat, bool inaccurate) {
  // 44100 samples x 60 seconds x 100 (bpm in hundredths), as 32.32 fixed point.
  constexpr Int128 kNumerator = static_cast<Int128>(264600000) << 32;
  constexpr std::int64_t kTicksPerBeatWithoutGrid = 24;
  const std::int64_t tempo = bpm > 0 ? bpm : kNewProjectBPM;
  std::int64_t ticksPerBeat = kTicksPerBeatWithoutGrid;
  if (ticksPerRow != 0 && rowsPerBeat != 0) {
    ticksPerBeat = static_cast<std::int64_t>(ticksPerRow) * rowsPerBeat;
    // One negative field lands here; two negative ones multiply to a positive count and are used.
    if (ticksPerBeat < 0) ticksPerBeat = kTicksPerBeatWithoutGrid;
  }
  // 12500 x 24 gives 882 samples per tick. The divisor can reach about 2^93, hence 128 bits.
  auto result = static_cast<std::uint64_t>(kNumerator / (static_cast<Int128>(tempo) * ticksPerBeat));
  if (inaccurate) result &= ~std::uint64_t{0xFFFFFFFF};
  // Callers divide sample positions by this; an absurd tempo grid must not
  // give them zero.
  if (result == 0) result = inaccurate ? std::uint64_t{1} << 32 : 1;
  return result;
}

void UpdateSamplesPerTick() {
  SamplesPerTickFixed = ComputeSamplesPerTickFixed(Project.BPM, Project.TicksPerRow, Project.RowsPerBeat,
                                                   Project.InaccurateBPM);
  SamplesPerTick = static_cast<double>(SamplesPerTickFixed) * 0x1p-32;
}

std::int32_t TicksToPixels(std::int64_t ticks, std::int32_t zoom, std::int32_t ticksPerRow) {
  constexpr std::int32_t kRowWidth = 2;  // pixels per row at zoom 1
  const Int128 perRow = ticksPerRow != 0 ? ticksPerRow : kNewProjectTicksPerRow;
  if (zoom > 0) return ClampToInt32(static_cast<Int128>(ticks) * zoom * kRowWidth / perRow);
  // Widened before the subtraction, as 1 - zoom overflows 32 bits at the lowest zoom. With 6 ticks
  // per row, 48 ticks give 16 pixels at zoom 0 and 8 at zoom -1.
  return ClampToInt32(static_cast<Int128>(ticks) * kRowWidth / (perRow * (1 - static_cast<Int128>(zoom))));
}

std::int32_t TicksToPixels(std::int64_t ticks, std::int32_t zoom) {
  return TicksToPixels(ticks, zoom, Project.TicksPerRow);
}

}  // namespace gd
