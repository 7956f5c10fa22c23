/*
 * Turns integer and byte-string keys into 32-bit hashes with wrapping unsigned arithmetic. The
 * hash map takes its first cell from the high bits of the result and its step from the low bits,
 * so both ends need good mixing.
 */
#include "base/TarvoHashMaps.h"

#include <cstring>

namespace gd::tarvo_detail {

std::uint32_t HashInteger(std::int32_t key) {
  std::uint32_t h = std::uint32_t(key);
  h = (h << 15) + ~h;
  h ^= h >> 15;
  h *= 5;
  h ^= h >> 4;
  h *= 2057;
  h ^= h >> 16;
  return h;
}

std::uint32_t HashBytes(std::string_view key) {
  auto word32 = [](const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);  // little-endian on every target we build for
    return v;
  };
  const std::size_t n = key.size();
  // The length seeds both halves, so keys that differ just in trailing zero bytes start from
  // different states.
  std::uint32_t a = std::uint32_t(n);
  std::uint32_t b = std::uint32_t(n) + 0x5052ACDCu;
  const char* p = key.data();
  std::size_t left = n;
  if (n != 0) {
    while (left >= 8) {
      std::uint64_t P = std::uint64_t(word32(p)) * 0x5052ACDBu;
      a ^= std::uint32_t(P);
      b ^= std::uint32_t(P >> 32);
      std::uint64_t Q = std::uint64_t(word32(p + 4)) * 0x57559429u;
      b ^= std::uint32_t(Q);
      a ^= std::uint32_t(Q >> 32);
      p += 8;
      left -= 8;
    }
    if (left >= 4) {
      std::uint64_t P = std::uint64_t(word32(p)) * 0x5052ACDBu;
      a ^= std::uint32_t(P);
      b ^= std::uint32_t(P >> 32);
      p += 4;
      left -= 4;
    }
    if (left > 0) {
      std::uint32_t v = 0;
      if (left >= 2) {
        v = std::uint32_t(static_cast<unsigned char>(p[0])) | (std::uint32_t(static_cast<unsigned char>(p[1])) << 8);
        p += 2;
        left -= 2;
      }
      // Three left-over bytes fill bits 0 to 23 in order; a single one goes to bits 16 to 23, with
      // the lower bits left at 0.
      if (left == 1) v |= std::uint32_t(static_cast<unsigned char>(p[0])) << 16;
      std::uint64_t Q = std::uint64_t(v) * 0x57559429u;
      b ^= std::uint32_t(Q);
      a ^= std::uint32_t(Q >> 32);
    }
  }
  std::uint64_t R = (std::uint64_t(b) + 0x5052ACDBu) ^ a;
  R *= 0x5052ACDBu;
  a ^= std::uint32_t(R);
  b ^= std::uint32_t(R >> 32);
  const std::uint32_t h = a ^ b;
  return h ? h : 0xFFFFFFFFu;
}

}  // namespace gd::tarvo_detail
