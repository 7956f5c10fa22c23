// Conversions between music ticks, audio samples and timeline pixels.
//
// The tempo grid comes from project files, so every field may be zero or
// negative; none of these conversions divides by zero. A zero ticks-per-row
// counts as the new-project grid (6 ticks per row), a tempo of zero or below
// as the new-project tempo (125 beats per minute), matching the 24 ticks per
// beat that the sample rule assumes when the grid is incomplete.
#pragma once

#include <cstdint>

namespace gd {

// Audio sample frames (44100 Hz) per music tick as 32.32 fixed point, and the
// same as a double. Written by whoever plays the project (the player, the
// editor's music timing), read by the render engine.
extern std::uint64_t SamplesPerTickFixed;
extern double SamplesPerTick;

// (264600000 shl 32) div (bpm x ticksPerRow x rowsPerBeat), with bpm in
// hundredths; bpm x 24 when either grid field is 0. The fraction is dropped
// when inaccurate is set. Never 0: at least 2^-32 samples per tick.
std::uint64_t ComputeSamplesPerTickFixed(std::int32_t bpm, std::int32_t ticksPerRow,
                                         std::int32_t rowsPerBeat, bool inaccurate);
// Sets SamplesPerTickFixed and SamplesPerTick from the project's tempo grid.
void UpdateSamplesPerTick();

// Timeline pixels of a tick count at a zoom: zoom > 0 gives
// ticks x zoom x 2 div ticksPerRow, zoom <= 0 gives
// ticks x 2 div (ticksPerRow x (1 - zoom)); exact integer arithmetic,
// truncating toward zero, clamped to the int32 range.
std::int32_t TicksToPixels(std::int64_t ticks, std::int32_t zoom, std::int32_t ticksPerRow);
// The same with the project's TicksPerRow.
std::int32_t TicksToPixels(std::int64_t ticks, std::int32_t zoom);

}  // namespace gd
