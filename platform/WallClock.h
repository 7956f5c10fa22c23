// The wall clock and the local time zone, behind a small interface so that
// users can be handed another clock or zone (tests inject fixed zones).
//
// The system clock reads clock_gettime(CLOCK_REALTIME); offsets come from the
// C library's zone rules (tzset, then localtime_r's tm_gmtoff), so TZ is
// honoured and a change of TZ is seen at the next call. Offsets are those in
// force at the given instant: every date gets its own daylight-saving state.
//
// Header-only, so that self-contained libraries (the script engine) can use
// the system clock without linking the platform library.
#pragma once

#include <cstdint>
#include <ctime>

namespace gd::platform {

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Milliseconds since 1970-01-01 00:00:00 UTC.
  virtual std::int64_t NowMilliseconds() const = 0;
  // Local time minus UTC in seconds at the UTC instant utcSeconds (seconds
  // since 1970-01-01 00:00:00 UTC); positive east of Greenwich.
  virtual std::int64_t LocalOffsetSeconds(std::int64_t utcSeconds) const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  std::int64_t NowMilliseconds() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  std::int64_t LocalOffsetSeconds(std::int64_t utcSeconds) const override {
    // localtime_r need not look at TZ again (glibc reads it once); tzset
    // re-reads it only when it changed.
    tzset();
    // Beyond about ±2^55 seconds the year no longer fits tm_year; the zone
    // rules have long turned periodic by then.
    constexpr std::int64_t kLimit = std::int64_t(1) << 55;
    if (utcSeconds > kLimit) utcSeconds = kLimit;
    if (utcSeconds < -kLimit) utcSeconds = -kLimit;
    const time_t t = static_cast<time_t>(utcSeconds);
    tm local{};
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
  }
};

// The process's system clock.
inline const WallClock& SystemClock() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace gd::platform
