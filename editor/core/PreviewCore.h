// The preview window's logic without a toolkit: the profiler ring's pace
// and the curve editors' follow-scroll.
#pragma once

#include <cstdint>

namespace gd {

class TGLCore;

// Advances the engine's GPU-timing ring when more than 16.67 ms (in timer
// ticks: 1667 x ticksPerMillisecond div 100) passed since lastAdvance:
// position + 1 modulo 1024, and the new slot of every ring in use marked
// invalid. Returns whether it advanced.
bool AdvanceProfilerRing(TGLCore& core, std::int64_t now, std::int64_t& lastAdvance, std::int64_t ticksPerMillisecond);

// The scroll position (ticks) of a curve editor following a watched curve
// evaluated at local tick t: back while p > t (not below 0), then on while
// p x scale + width div 2 - 18 < scale x t.
std::int32_t FollowScrollPosition(std::int32_t p, std::int32_t t, double scale, std::int32_t width);

// The interface the envelope and camera-path editors implement so that the
// preview can make them follow what the engine evaluated.
class ICurveFollower {
 public:
  virtual ~ICurveFollower() = default;
  virtual bool FollowEnabled() const = 0;  // the editor's "scroll" box
  virtual std::int32_t ScrollPosition() const = 0;
  virtual void SetScrollPosition(std::int32_t ticks) = 0;
  virtual double PixelsPerTick() const = 0;
  virtual std::int32_t ViewWidth() const = 0;
  virtual void Invalidate() = 0;
};

// Step 4 of a preview frame for one editor: when the engine evaluated the
// shown curve this frame (localTick >= 0), follow it and invalidate.
void FollowCurve(ICurveFollower* editor, double localTick);

}  // namespace gd
