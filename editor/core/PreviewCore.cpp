/*
 * Paces the profiler ring by clearing one timing slot per step, and works out where a curve editor
 * should scroll to; the last function applies that position before it asks the editor to redraw.
 */
#include "editor/core/PreviewCore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "runtime/UnitGLCore.h"

namespace gd {

bool AdvanceProfilerRing(TGLCore& core, std::int64_t now, std::int64_t& lastAdvance, std::int64_t ticksPerMillisecond) {
  // The absolute difference lets a clock that jumped backwards advance the ring too, instead of
  // stalling it until the old time is reached again.
  if (std::llabs(now - lastAdvance) <= 1667 * ticksPerMillisecond / 100) return false;
  lastAdvance = now;
  core.ProfilerRingPosition = (core.ProfilerRingPosition + 1) & 1023;
  const auto slot = static_cast<std::size_t>(core.ProfilerRingPosition);
  const std::int32_t inUse = std::min<std::int32_t>(core.QueryCountersInUse, static_cast<std::int32_t>(core.QueryCounters.size()));
  for (std::int32_t i = 0; i < inUse; ++i) core.QueryCounters[static_cast<std::size_t>(i)].Valid[slot] = 0;
  return true;
}

std::int32_t FollowScrollPosition(std::int32_t p, std::int32_t t, double scale, std::int32_t width) {
  // Closed forms of the two one-step walks, so a far jump costs nothing.
  if (p > t) p = std::max(0, t);
  if (scale > 0.0) {
    // With width 236 the lag is 100 pixels: at scale 2, p 0 and t 100 the result is 50, since 50 x
    // 2 + 100 = 200.
    const double lag = width / 2 - 18;
    if (p * scale + lag < scale * t) {
      // Smallest p with p x scale + lag >= scale x t.
      const double need = std::ceil((scale * t - lag) / scale);
      if (need > p) p = static_cast<std::int32_t>(std::min(need, 2147483647.0));
      while (p > 0 && (p - 1) * scale + lag >= scale * t) --p;
      while (p * scale + lag < scale * t && p < 2147483647) ++p;
    }
  }
  return p;
}

void FollowCurve(ICurveFollower* editor, double localTick) {
  // The negated comparison turns NaN away along with negative ticks.
  if (editor == nullptr || !(localTick >= 0.0)) return;
  if (editor->FollowEnabled()) {
    const double t = std::min(std::trunc(localTick), 2147483647.0);
    editor->SetScrollPosition(
        FollowScrollPosition(editor->ScrollPosition(), static_cast<std::int32_t>(t), editor->PixelsPerTick(), editor->ViewWidth()));
  }
  editor->Invalidate();
}

}  // namespace gd
