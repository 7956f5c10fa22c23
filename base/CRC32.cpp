#include "base/CRC32.h"

#include <immintrin.h>

#include <array>
#include <cstring>
#include <vector>

#include "base/Stream.h"

namespace gd {

namespace {

// Slicing-by-16: table[k][b] is the CRC of byte b followed by k zero bytes,
// so sixteen input bytes are folded with sixteen independent lookups.
constexpr int kSlices = 16;
using Tables = std::array<std::array<std::uint32_t, 256>, kSlices>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t b = 0; b < 256; ++b) {
    std::uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    t[0][b] = c;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host (x86-64)
}

std::uint32_t UpdateTables(std::uint32_t state, const std::uint8_t* p, std::size_t count) {
  std::uint32_t c = state;
  const auto& t = kTables;
  while (count >= kSlices) {
    const std::uint32_t a = Load32(p) ^ c;
    const std::uint32_t b = Load32(p + 4);
    const std::uint32_t d = Load32(p + 8);
    const std::uint32_t e = Load32(p + 12);
    c = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
        t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
        t[7][d & 0xFF] ^ t[6][(d >> 8) & 0xFF] ^ t[5][(d >> 16) & 0xFF] ^ t[4][d >> 24] ^
        t[3][e & 0xFF] ^ t[2][(e >> 8) & 0xFF] ^ t[1][(e >> 16) & 0xFF] ^ t[0][e >> 24];
    p += kSlices;
    count -= kSlices;
  }
  while (count-- > 0) c = (c >> 8) ^ t[0][(c ^ *p++) & 0xFF];
  return c;
}

// Folding with carry-less multiplication (Intel, "Fast CRC Computation for
// Generic Polynomials Using PCLMULQDQ Instruction", 2009): four 128-bit lanes
// are folded 512 bits ahead, then into one lane, then reduced to 32 bits
// with a Barrett reduction. The constants are x^k mod P for the reflected
// polynomial: R1 = x^(4*128+32), R2 = x^(4*128-32), R3 = x^(128+32),
// R4 = x^(128-32), R5 = x^64, and P' with mu' = x^64 / P for the reduction.
#define GD_FOLDING_TARGET __attribute__((target("pclmul,sse4.1")))

GD_FOLDING_TARGET inline __m128i Load128(const std::uint8_t* q) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x folded forward by the distance whose constants k holds, plus next.
GD_FOLDING_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// count is a multiple of 16, at least 64.
GD_FOLDING_TARGET std::uint32_t UpdateFolding(std::uint32_t state, const std::uint8_t* p, std::size_t count) {
  const __m128i r2r1 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
  const __m128i r4r3 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
  const __m128i r5 = _mm_set_epi64x(0, 0x163CD6124);
  const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = Load128(p + 16);
  __m128i x3 = Load128(p + 32);
  __m128i x4 = Load128(p + 48);
  p += 64;
  count -= 64;
  while (count >= 64) {
    x1 = Fold(x1, r2r1, Load128(p));
    x2 = Fold(x2, r2r1, Load128(p + 16));
    x3 = Fold(x3, r2r1, Load128(p + 32));
    x4 = Fold(x4, r2r1, Load128(p + 48));
    p += 64;
    count -= 64;
  }
  x1 = Fold(x1, r4r3, x2);
  x1 = Fold(x1, r4r3, x3);
  x1 = Fold(x1, r4r3, x4);
  while (count >= 16) {
    x1 = Fold(x1, r4r3, Load128(p));
    p += 16;
    count -= 16;
  }
  // 128 to 64 bits, 64 to 32 bits, then the Barrett reduction.
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, r4r3, 0x10), _mm_srli_si128(x1, 8));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), r5, 0x00), _mm_srli_si128(x1, 4));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

#undef GD_FOLDING_TARGET

bool HaveFolding() {
  static const bool have = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return have;
}

}  // namespace

std::uint32_t CRC32Update(std::uint32_t state, const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  if (count >= 64 && HaveFolding()) {
    const std::size_t folded = count & ~std::size_t{15};
    state = UpdateFolding(state, p, folded);
    p += folded;
    count -= folded;
  }
  return UpdateTables(state, p, count);
}

std::uint32_t CRC32UpdateFromStream(std::uint32_t state, Stream& stream) {
  if (auto* memory = dynamic_cast<MemoryStream*>(&stream)) {
    return CRC32Update(state, memory->Memory(), memory->Bytes().size());
  }
  stream.Seek(0, SeekOrigin::Begin);
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    const std::size_t n = stream.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    state = CRC32Update(state, buffer.data(), n);
  }
  return state;
}

}  // namespace gd
