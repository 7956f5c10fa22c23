// The demo-data blob of an exported executable and its scrambler. The
// executable export writes it and the standalone player reads it; both take
// every constant from this header, so the two can never disagree.
//
// Blob layout before scrambling (little-endian):
//   0  int32  preferred width  (the project's "defaultpresentwidth")
//   4  int32  preferred height (the project's "defaultpresentheight")
//   8  ...    a ZIP archive holding "project.xml", the music and side files
// The whole blob, header included, is scrambled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace gd {

// ---- Scrambler constants --------------------------------------------------
// Changing any of these makes every exported demo unreadable by the player.

// Marsaglia's xorshift128: four words of state, never all zero.
inline constexpr std::array<std::uint32_t, 4> kDemoDataXorShiftSeed = {0x4912D193u, 0x4B92DD19u,
                                                                       0x28D72EFCu, 0xE1A98942u};
// A 32-bit linear congruential generator: full period needs the multiplier
// to be 1 mod 4 and the increment odd (Hull-Dobell).
inline constexpr std::uint32_t kDemoDataLCGSeed = 0xDDACD0B1u;
inline constexpr std::uint32_t kDemoDataLCGMultiplier = 0x2C1B3C6Du;
inline constexpr std::uint32_t kDemoDataLCGIncrement = 0x7295FCB1u;
// A 31-bit add-with-carry generator: two words below 2^31 and a carry bit.
inline constexpr std::array<std::uint32_t, 2> kDemoDataAWCSeed = {0x1F1C1BF4u, 0x075578ACu};
// The three outputs are weighted and added into one 32-bit word.
inline constexpr std::uint32_t kDemoDataWeightXorShift = 1u;
inline constexpr std::uint32_t kDemoDataWeightLCG = 0x00010DCDu;
inline constexpr std::uint32_t kDemoDataWeightAWC = 0x83B96BADu;
// The fixed table every byte is also XORed with (byte i takes entry i mod
// its size) comes from splitmix64 started at this seed.
inline constexpr std::size_t kDemoDataTableSize = 1024;
inline constexpr std::uint64_t kDemoDataTableSeed = 0x9CC3FF1CCB7C18DCull;

constexpr std::array<std::uint8_t, kDemoDataTableSize> MakeDemoDataTable() {
  std::array<std::uint8_t, kDemoDataTableSize> table{};
  std::uint64_t state = kDemoDataTableSeed;
  for (std::size_t i = 0; i < table.size(); i += 8) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (std::size_t k = 0; k < 8; ++k) table[i + k] = static_cast<std::uint8_t>(z >> (8 * k));
  }
  return table;
}
inline constexpr std::array<std::uint8_t, kDemoDataTableSize> kDemoDataTable = MakeDemoDataTable();

// The keystream: one 32-bit word per byte, all three generators advanced once.
class TDemoDataKeystream {
 public:
  constexpr std::uint32_t Next() {
    // xorshift128 (Marsaglia, "Xorshift RNGs", 2003).
    std::uint32_t t = xs_[0] ^ (xs_[0] << 11);
    xs_[0] = xs_[1];
    xs_[1] = xs_[2];
    xs_[2] = xs_[3];
    xs_[3] = xs_[3] ^ (xs_[3] >> 19) ^ t ^ (t >> 8);
    lcg_ = lcg_ * kDemoDataLCGMultiplier + kDemoDataLCGIncrement;
    const std::uint32_t sum = awc_[0] + awc_[1] + carry_;
    carry_ = sum >> 31;
    awc_[0] = awc_[1];
    awc_[1] = sum & 0x7FFFFFFFu;
    return xs_[3] * kDemoDataWeightXorShift + lcg_ * kDemoDataWeightLCG +
           awc_[1] * kDemoDataWeightAWC;
  }

 private:
  std::array<std::uint32_t, 4> xs_ = kDemoDataXorShiftSeed;
  std::uint32_t lcg_ = kDemoDataLCGSeed;
  std::array<std::uint32_t, 2> awc_ = kDemoDataAWCSeed;
  std::uint32_t carry_ = 0;
};

// Scrambles or unscrambles `size` bytes at `data` in place: byte i is XORed
// with byte (i mod 4) of keystream word i (lowest byte first) and with table
// entry i mod 1024. The keystream starts afresh on every call and does not
// depend on the data, so the operation is its own inverse; `direction`
// (false when exporting, true in the player) changes nothing. A size of 0 or
// less does nothing.
void ScrambleDemoData(void* data, std::int64_t size, bool direction);

// ---- Blob layout ------------------------------------------------------------

// The section of an exported executable that holds the scrambled blob.
inline constexpr const char* kDemoSectionName = ".demodat";

inline constexpr std::size_t kDemoBlobHeaderSize = 8;
// The player refuses anything shorter: the header and the smallest ZIP
// (an end-of-central-directory record is 22 bytes) do not fit below this.
inline constexpr std::size_t kDemoBlobMinSize = 16;
// The editor offers preferred sizes up to this edge length.
inline constexpr std::int32_t kDemoMaxPresentSize = 16384;
inline constexpr const char* kDemoProjectEntryName = "project.xml";

// A demo blob that cannot be played: too short, not unscrambled to a ZIP
// archive, or without the project.
class EDemoData : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The unscrambled blob for `zip`.
std::vector<std::uint8_t> MakeDemoBlob(std::int32_t width, std::int32_t height,
                                       std::span<const std::uint8_t> zip);

struct TDemoBlob {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::span<const std::uint8_t> zip;  // into the blob given to ReadDemoBlob
};

// Checks an unscrambled blob: at least kDemoBlobMinSize bytes, a preferred
// size within 0..kDemoMaxPresentSize, a ZIP archive after the header whose
// central directory (ZIP APPNOTE 4.3.12 to 4.3.16, ZIP64 included) lies
// inside it and names "project.xml". Throws EDemoData with a message that
// says which check failed.
TDemoBlob ReadDemoBlob(std::span<const std::uint8_t> blob);

// Checks that `zip` is what an exported demo must carry, read as the player
// reads it: a ZIP archive that holds "project.xml" and unpacks it. Throws
// EDemoData saying what it is instead, worded to follow the file's name
// ("is empty", "is not a ZIP archive (...)", "is a ZIP archive without
// project.xml", "holds a project.xml that does not unpack (...)").
void CheckDemoArchive(std::span<const std::uint8_t> zip);

}  // namespace gd
