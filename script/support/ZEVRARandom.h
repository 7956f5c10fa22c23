// The pseudo-random source of one script-engine instance (Math.random):
// Marsaglia's complementary multiply-with-carry generator with a lag of 4,096
// words (CMWC4096), its table filled from a millisecond seed through a linear
// congruential generator, Marsaglia's 32-bit xorshift and the TT800 twisted
// GFSR.
//
// The default seed is the current local time in milliseconds, so two
// generators made in the same millisecond give the same sequence; tests seed
// with a fixed millisecond count. Not for cryptography.
#pragma once

#include <array>
#include <cstdint>

#include "platform/WallClock.h"

namespace gd::script {

class TZEVRARandomGenerator {
 public:
  // Seeded from the local time of the clock.
  explicit TZEVRARandomGenerator(const gd::platform::WallClock& clock = gd::platform::SystemClock());
  // Seeded from localMilliseconds (local time in milliseconds since
  // 1970-01-01).
  static TZEVRARandomGenerator FromMilliseconds(std::int64_t localMilliseconds);

  void Seed(std::int64_t localMilliseconds);
  // The next 32-bit output.
  std::uint32_t Next();
  // Next() * 2^-32: in [0, 1) with 32 random bits.
  double GetNumber() { return Next() * 2.3283064365386963e-10; }

 private:
  struct NoSeed {};
  explicit TZEVRARandomGenerator(NoSeed) {}

  std::array<std::uint32_t, 4096> q_{};
  std::uint32_t index_ = 0;
  std::uint32_t carry_ = 0;
};

}  // namespace gd::script
