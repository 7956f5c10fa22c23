/*
 * Fills a 4,096-word table from a millisecond count, then produces 32-bit outputs by rewriting one
 * table word per call. Both ways of construction end in Seed, which has to run before Next because
 * NoSeed leaves the table at zero. Table, index and carry are the whole state, so an equal seed
 * replays an equal sequence.
 */
#include "script/support/ZEVRARandom.h"

#include "script/support/ZEVRADateArithmetic.h"

namespace gd::script {

TZEVRARandomGenerator::TZEVRARandomGenerator(const gd::platform::WallClock& clock) {
  const std::int64_t now = clock.NowMilliseconds();
  const std::int64_t offset = static_cast<std::int64_t>(LocalTZAMilliseconds(static_cast<double>(now), clock));
  Seed(now + offset);
}

TZEVRARandomGenerator TZEVRARandomGenerator::FromMilliseconds(std::int64_t localMilliseconds) {
  TZEVRARandomGenerator g{NoSeed{}};
  g.Seed(localMilliseconds);
  return g;
}

void TZEVRARandomGenerator::Seed(std::int64_t localMilliseconds) {
  const std::uint64_t t = static_cast<std::uint64_t>(localMilliseconds);
  const std::uint32_t lo = static_cast<std::uint32_t>(t), hi = static_cast<std::uint32_t>(t >> 32);
  const std::uint32_t s = lo + hi;
  std::uint32_t x = ~lo ^ hi;
  std::uint32_t l = ~s;
  auto lcg = [&l] { l = l * 1664525u + 1013904223u; };
  auto xorshift = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
  };
  // TT800 state.
  std::uint32_t m[25];
  for (int i = 0; i < 25; ++i) {
    lcg();
    xorshift();
    m[i] = ~x ^ l;
  }
  const std::uint32_t x0 = ~lo ^ hi;
  // k starts at the last word, so the first ++k gives 25 and the state is twisted before a word is
  // read from it.
  int k = 24;
  l = s;
  x = ~x0;
  for (int i = 0; i < 4096; ++i) {
    lcg();
    xorshift();
    if (++k > 24) {
      constexpr std::uint32_t kMag = 0x8EBFD028u;
      for (int j = 0; j < 18; ++j) m[j] = m[j + 7] ^ (m[j] >> 1) ^ ((m[j] & 1) ? kMag : 0);
      // These seven words read m[0] to m[6] as just renewed by the loop above, so the order of the
      // two loops matters.
      for (int j = 18; j < 25; ++j) m[j] = m[j - 18] ^ (m[j] >> 1) ^ ((m[j] & 1) ? kMag : 0);
      k = 0;
    }
    std::uint32_t y = m[k];
    y ^= (y << 7) & 0x2B5B2500u;
    y ^= (y << 15) & 0xDB8B0000u;
    q_[i] = (l + x) ^ y;
  }
  index_ = (m[x & 15] ^ q_[l & 4095]) & 4095;
  carry_ = 0;
}

std::uint32_t TZEVRARandomGenerator::Next() {
  index_ = (index_ + 1) & 4095;
  const std::uint64_t p = 18782ull * q_[index_] + carry_;
  carry_ = static_cast<std::uint32_t>(p >> 32);
  std::uint32_t r = static_cast<std::uint32_t>(p) + carry_;
  // A sum below carry_ has wrapped past 2^32; the lost unit goes back into both r and the carry.
  if (r < carry_) {
    ++r;
    ++carry_;
  }
  q_[index_] = 0xFFFFFFFEu - r;
  return q_[index_];
}

}  // namespace gd::script
