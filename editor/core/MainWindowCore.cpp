/*
 * Turns music ticks, cursor positions and user settings into frame numbers, grid steps, loop
 * decisions and display text. The functions keep no state between calls and depend only on their
 * arguments, so they need no order. The conversions to frames and ticks compute in a wider type or
 * in double and narrow last, with a clamp, so extreme input saturates.
 */
#include "editor/core/MainWindowCore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace gd {

std::int64_t TickToSampleFrame(std::uint64_t samplesPerTickFixed, std::int64_t tick) {
  const __int128 product = static_cast<__int128>(samplesPerTickFixed) * static_cast<__int128>(tick);
  // The factor has 32 fractional bits, so the shift leaves whole frames and rounds down: at 1.5
  // samples per tick, tick 3 gives 4 and tick -1 gives -2.
  const __int128 frame = product >> 32;  // arithmetic for negative ticks
  if (frame > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (frame < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(frame);
}

std::string PlayTimeText(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  auto two = [](std::int64_t v) {
    std::string s = std::to_string(v);
    // The size test keeps the unsigned 2 - s.size() from wrapping when there are three or more
    // digits.
    if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
    return s;
  };
  return two(seconds / 60) + ":" + two(seconds % 60);
}

std::int32_t TickSleepMilliseconds(std::int32_t renderUpdateInterval) {
  return renderUpdateInterval < 1 ? 1 : renderUpdateInterval > 1000 ? 1000 : renderUpdateInterval;
}

bool LoopJumpDue(bool playing, bool loopChecked, std::int32_t loopStart, std::int32_t loopEnd,
                 std::int32_t ticksPerRow, double ticks) {
  if (!playing || !loopChecked) return false;
  // With the end at or before the start, every position would count as outside and playback would
  // jump each time.
  if (static_cast<std::int64_t>(loopStart) + ticksPerRow > loopEnd) return false;
  return ticks < static_cast<double>(loopStart) || ticks >= static_cast<double>(loopEnd);
}

namespace {
template <class T>
T ClampToInt(double v) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // The int64 maximum becomes 2^63 as a double, one too many for the type, so >= is needed to keep
  // 2^63 from the cast.
  if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(v);
}
}  // namespace

std::int64_t PlayAtTick(std::int32_t ticksPerRow, double rows) {
  return ClampToInt<std::int64_t>(std::nearbyint(static_cast<double>(ticksPerRow) * rows));
}

std::int32_t LoopMarkTick(std::int32_t ticksPerRow, double rows) {
  return ClampToInt<std::int32_t>(std::trunc(static_cast<double>(ticksPerRow) * rows));
}

void FillSongFrames(const TProjectWaveSampleValues& song, bool active, void* buffer, std::int64_t position,
                    std::int32_t count) {
  const auto frames = static_cast<std::int64_t>(song.size());
  if (!active || buffer == nullptr || count <= 0 || position < 0 || position >= frames) return;
  // With 1000 frames, position 900 and count 256, 100 frames are copied and the rest of the buffer
  // keeps what it held.
  const std::int64_t n = std::min<std::int64_t>(count, frames - position);
  std::memcpy(buffer, song.data() + position, static_cast<std::size_t>(n) * sizeof(TProjectWaveSampleValue));
}

std::int64_t AlignStepForItem(std::int32_t index, std::int32_t ticksPerRow, std::int32_t rowsPerBeat,
                              std::int32_t beatsPerBar, std::int32_t rowsPerPattern) {
  const std::int64_t tpr = ticksPerRow;
  switch (index) {
    case 1: return tpr * rowsPerBeat;
    case 2: return tpr * rowsPerBeat * beatsPerBar;
    case 3: return tpr * rowsPerPattern;
    default:
      if (index >= 4 && index <= 24) return tpr * (std::int64_t{1} << (index - 4));
      return 1;
  }
}

std::vector<std::string> AlignItems() {
  std::vector<std::string> items{"Tick", "Beat", "Bar", "Pattern", "1 row"};
  // The order must match AlignStepForItem: item 4 + shift stands for 2^shift rows, so index 10 is
  // "64 rows".
  for (int shift = 1; shift <= 16; ++shift) items.push_back(std::to_string(1u << shift) + " rows");
  return items;
}

double SecondsToTicks(double seconds, double samplesPerTick) {
  // At 882 samples per tick, 2 seconds give 100 ticks.
  return samplesPerTick > 0.0 ? seconds * 44100.0 / samplesPerTick : 0.0;
}

std::vector<std::string> RemappedIDsReport(const TIDRemap& scenes, const TIDRemap& shaders) {
  auto identity = [](const TIDRemap& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] != i) return false;
    }
    return true;
  };
  if (identity(scenes) && identity(shaders)) return {};
  // Both headings appear once either table differs, so one of the lists may be empty.
  std::vector<std::string> lines{std::string(20, '='), "Remapped scenes IDs:", std::string(20, '='), ""};
  auto list = [&lines](const TIDRemap& t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
      if (t[i] != i) lines.push_back(std::to_string(i) + " => " + std::to_string(t[i]));
    }
  };
  list(scenes);
  for (const char* l : {"", "=====================", "Remapped shaders IDs:", "=====================", ""}) lines.push_back(l);
  list(shaders);
  return lines;
}

}  // namespace gd
