// Clocks with made-up zones for the date tests: a fixed offset, and one
// with a daylight-saving season given by two UTC instants per year.
#pragma once

#include <cstdint>

#include "platform/WallClock.h"

namespace gd::script::test {

class FixedZoneClock final : public gd::platform::WallClock {
 public:
  explicit FixedZoneClock(std::int64_t offsetSeconds, std::int64_t nowMs = 0) : offset_(offsetSeconds), now_(nowMs) {}
  std::int64_t NowMilliseconds() const override { return now_; }
  std::int64_t LocalOffsetSeconds(std::int64_t) const override { return offset_; }

 private:
  std::int64_t offset_, now_;
};

// Standard time +01:00; daylight time +02:00 from 2021-03-28 01:00 UTC to
// 2021-10-31 01:00 UTC (and in no other year).
class SeasonClock final : public gd::platform::WallClock {
 public:
  static constexpr std::int64_t kSpring = 1616893200;  // 2021-03-28T01:00:00Z
  static constexpr std::int64_t kAutumn = 1635642000;  // 2021-10-31T01:00:00Z
  explicit SeasonClock(std::int64_t nowMs) : now_(nowMs) {}
  std::int64_t NowMilliseconds() const override { return now_; }
  std::int64_t LocalOffsetSeconds(std::int64_t t) const override { return t >= kSpring && t < kAutumn ? 7200 : 3600; }

 private:
  std::int64_t now_;
};

}  // namespace gd::script::test
