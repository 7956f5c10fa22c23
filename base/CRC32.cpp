#include "base/CRC32.h"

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

}  // namespace

std::uint32_t CRC32Update(std::uint32_t state, const void* data, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(data);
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
