// The main window's arithmetic without a toolkit: transport (ticks to audio
// frames, the play-time text, the loop rule, the ticking pace, the song
// fill), the timeline strip's grid and marks, the window split and the
// report of identifiers renumbered by Open and combine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "project/Globals.h"

namespace gd {

// The sample frame of music tick t: (samplesPerTickFixed x t) shr 32 with
// a 128-bit product (a 64-bit one overflows from about 2^22 ticks at 882
// samples per tick), clamped to the int64 range. Negative ticks give
// negative frames (arithmetic shift).
std::int64_t TickToSampleFrame(std::uint64_t samplesPerTickFixed, std::int64_t tick);

// "mm:ss" of a whole number of seconds: minutes and seconds each padded to
// two digits, minutes not limited (3725 -> "62:05"); negative seconds read
// as 0.
std::string PlayTimeText(std::int64_t seconds);

// The ticking thread's sleep: the render update interval clamped to 1..1000.
std::int32_t TickSleepMilliseconds(std::int32_t renderUpdateInterval);

// Whether the render tick at `ticks` jumps back to the loop start: playing,
// loop box checked, start + ticksPerRow <= end (64-bit sum) and ticks
// outside [start, end).
bool LoopJumpDue(bool playing, bool loopChecked, std::int32_t loopStart, std::int32_t loopEnd,
                 std::int32_t ticksPerRow, double ticks);

// Play at: round(ticksPerRow x rows), ties to even, clamped to int64.
std::int64_t PlayAtTick(std::int32_t ticksPerRow, double rows);

// A loop mark from the cursor: trunc(ticksPerRow x rows) toward zero,
// clamped to the int32 range.
std::int32_t LoopMarkTick(std::int32_t ticksPerRow, double rows);

// The audio fill: copies min(count, frames - position) stereo frames of the
// song from `position` into `buffer` when active, buffer set, count > 0 and
// 0 <= position < frames; writes nothing otherwise.
void FillSongFrames(const TProjectWaveSampleValues& song, bool active, void* buffer, std::int64_t position,
                    std::int32_t count);

// The timeline's grid step for an item of "Align to": 1 beat, 2 bar,
// 3 pattern, 4..24 ticksPerRow shl (index - 4), else 1. 64-bit, so
// "65536 rows" at large ticks per row does not wrap.
std::int64_t AlignStepForItem(std::int32_t index, std::int32_t ticksPerRow, std::int32_t rowsPerBeat,
                              std::int32_t beatsPerBar, std::int32_t rowsPerPattern);
// The 21 items of "Align to".
std::vector<std::string> AlignItems();

// Ticks of a time in seconds: seconds x 44100 / samplesPerTick (0 when
// samplesPerTick is not positive).
double SecondsToTicks(double seconds, double samplesPerTick);

// The preview's width for a top panel height: height x 16 div 9.
inline std::int32_t PreviewWidthForHeight(std::int32_t height) {
  return static_cast<std::int32_t>(static_cast<std::int64_t>(height) * 16 / 9);
}

// Lines of the renumbered-identifiers report, or none when both tables are
// the identity (then no report is shown).
std::vector<std::string> RemappedIDsReport(const TIDRemap& scenes, const TIDRemap& shaders);

}  // namespace gd
