/*
 * Turns one bottom-up RGBA picture into a baseline JPEG held in a caller's buffer. `Encode`
 * chooses the sampling mode, lets `Initialise` set up sizes and tables, and then feeds rows from
 * the top of the picture down. Rows collect in three full-resolution planes until one MCU row is
 * full; `CodeBand` then cuts them into 8x8 blocks, which are transformed, quantised and coded. In
 * fast mode one pass codes with the standard Huffman tables; otherwise a first pass counts
 * symbols, `EndPass` builds tables from the counts, and the same rows are fed again. `pass_`
 * steers this: 1 counts, 2 codes, 3 is complete. Output goes through a staging buffer, and a lack
 * of room is remembered and reported at the end as length 0.
 */
#include "export/VexaJPEGEncoder.h"

#include <algorithm>
#include <cstring>

namespace gd {

namespace {

// Natural (row-major) index of each zigzag position (T.81 Figure A.6).
constexpr std::array<std::uint8_t, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// T.81 Annex K, Tables K.1 (luminance) and K.2 (chrominance), natural order.
constexpr std::array<std::array<std::uint8_t, 64>, 2> kBaseQuant = {{
    {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
     14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
     18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
     49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
     99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99},
}};

// T.81 Annex K.3, Tables K.3 to K.6: code-length counts and symbols, in the
// table numbering 0 DC luminance, 1 DC chrominance, 2 AC luminance, 3 AC
// chrominance.
constexpr std::array<std::uint8_t, 16> kDCLumCounts = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr std::array<std::uint8_t, 16> kDCChromCounts = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
// A DC symbol is the bit length of the difference to the previous block's DC value. Both DC tables
// share this list, so the counts of each must add up to 12.
constexpr std::array<std::uint8_t, 12> kDCSymbols = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::array<std::uint8_t, 16> kACLumCounts = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
// The high four bits are the number of zeros skipped, the low four the bit length of the value
// that follows. 0x00 ends the block and 0xF0 stands for sixteen zeros. The counts above add up to
// 162: 16 runs times 10 sizes, plus these two.
constexpr std::array<std::uint8_t, 162> kACLumSymbols = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::array<std::uint8_t, 16> kACChromCounts = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr std::array<std::uint8_t, 162> kACChromSymbols = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

// Copies a standard table into the same form the optimised tables use, so that header writing and
// code building need no second path. Entries behind the first N keep their old contents; readers
// must stop at the symbol count.
template <std::size_t N>
void LoadSpec(std::array<std::uint8_t, 16>& counts, std::array<std::uint8_t, 256>& symbols, std::int32_t& n,
              const std::array<std::uint8_t, 16>& c, const std::array<std::uint8_t, N>& s) {
  counts = c;
  std::copy(s.begin(), s.end(), symbols.begin());
  n = static_cast<std::int32_t>(N);
}

// The clamp is needed at the top of the chroma range: pure blue gives (32768 * 255 + 32768) >> 16
// = 128, plus 128 is 256, which would wrap to 0 in a byte.
inline std::uint8_t JPEGClampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Number of bits of a magnitude (the Huffman category).
inline std::int32_t BitLength(std::uint32_t v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// Fixed-point constants of the 13-bit islow DCT: round(x * 2^13).
constexpr std::int32_t kFix_0_298631336 = 2446;
constexpr std::int32_t kFix_0_390180644 = 3196;
// For example 0.5411961 * 8192 = 4433.48, stored as 4433.
constexpr std::int32_t kFix_0_541196100 = 4433;
constexpr std::int32_t kFix_0_765366865 = 6270;
constexpr std::int32_t kFix_0_899976223 = 7373;
constexpr std::int32_t kFix_1_175875602 = 9633;
constexpr std::int32_t kFix_1_501321110 = 12299;
constexpr std::int32_t kFix_1_847759065 = 15137;
constexpr std::int32_t kFix_1_961570560 = 16069;
constexpr std::int32_t kFix_2_053119869 = 16819;
constexpr std::int32_t kFix_2_562915447 = 20995;
constexpr std::int32_t kFix_3_072711026 = 25172;

// Divides by 2^n with rounding to nearest by adding half the divisor first; n must be at least 1.
// With n = 2, 5 becomes 7 >> 2 = 1 and -5 becomes -3 >> 2 = -1.
inline std::int32_t Descale(std::int32_t x, int n) { return (x + (1 << (n - 1))) >> n; }

// The Loeffler-Ligtenberg-Moschytz forward DCT, integer form with 13-bit
// constants and two extra fraction bits between the passes. The result keeps
// the factor 8 of the 2-D transform: it is removed together with the
// quantisation step, so each coefficient is rounded once, not twice (a
// second rounding costs about 0.7 dB at quality 95, where the steps are 2
// to 5). With 8-bit samples every intermediate value stays within 32 bits
// (the factorisation was laid out for 32-bit arithmetic).
void ForwardDCT(const std::uint8_t* in, std::int32_t* out) {
  constexpr int kConstBits = 13, kPass1Bits = 2;
  std::int32_t w[64];
  // Row pass. A flat block of samples 138 shows the scaling: each row sums to 80 and stores 80 * 4
  // = 320; the column pass adds eight of these to 2560 and descales by 2 bits to 640, which is 8
  // times the true DC value of 80.
  for (int r = 0; r < 8; ++r) {
    const std::uint8_t* s = in + r * 8;
    // Subtracting 128 centres the samples on zero, the level shift that JPEG decoders undo by
    // adding 128.
    const std::int32_t d0 = s[0] - 128, d1 = s[1] - 128, d2 = s[2] - 128, d3 = s[3] - 128;
    const std::int32_t d4 = s[4] - 128, d5 = s[5] - 128, d6 = s[6] - 128, d7 = s[7] - 128;
    // Sums of mirrored samples feed the even coefficients, differences feed the odd ones.
    std::int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
    std::int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;
    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    std::int32_t* o = w + r * 8;
    // A multiplication instead of a left shift, because the sums can be negative. The factor
    // matches the two extra fraction bits that the other outputs keep by descaling 11 bits instead
    // of 13.
    o[0] = (tmp10 + tmp11) * (1 << kPass1Bits);
    o[4] = (tmp10 - tmp11) * (1 << kPass1Bits);
    // The shared product lets coefficients 2 and 6 be computed with three multiplications instead
    // of four.
    std::int32_t z1 = (tmp12 + tmp13) * kFix_0_541196100;
    o[2] = Descale(z1 + tmp13 * kFix_0_765366865, kConstBits - kPass1Bits);
    o[6] = Descale(z1 - tmp12 * kFix_1_847759065, kConstBits - kPass1Bits);
    // Odd part: the four differences are combined through shared products z1 to z5. The sums must
    // be taken before `tmp4` to `tmp7` are overwritten by their scaled values.
    z1 = tmp4 + tmp7;
    std::int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const std::int32_t z5 = (z3 + z4) * kFix_1_175875602;
    tmp4 *= kFix_0_298631336;
    tmp5 *= kFix_2_053119869;
    tmp6 *= kFix_3_072711026;
    tmp7 *= kFix_1_501321110;
    z1 *= -kFix_0_899976223;
    z2 *= -kFix_2_562915447;
    z3 = z3 * -kFix_1_961570560 + z5;
    z4 = z4 * -kFix_0_390180644 + z5;
    o[7] = Descale(tmp4 + z1 + z3, kConstBits - kPass1Bits);
    o[5] = Descale(tmp5 + z2 + z4, kConstBits - kPass1Bits);
    o[3] = Descale(tmp6 + z2 + z3, kConstBits - kPass1Bits);
    o[1] = Descale(tmp7 + z1 + z4, kConstBits - kPass1Bits);
  }
  // Column pass: the same arithmetic on elements 8 apart. Descaling removes both the constants' 13
  // bits and the 2 extra bits of the row pass, so only the factor 8 is left in the result.
  for (int c = 0; c < 8; ++c) {
    const std::int32_t* s = w + c;
    std::int32_t tmp0 = s[0] + s[56], tmp7 = s[0] - s[56], tmp1 = s[8] + s[48], tmp6 = s[8] - s[48];
    std::int32_t tmp2 = s[16] + s[40], tmp5 = s[16] - s[40], tmp3 = s[24] + s[32], tmp4 = s[24] - s[32];
    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    std::int32_t* o = out + c;
    o[0] = (Descale(tmp10 + tmp11, kPass1Bits));
    o[32] = (Descale(tmp10 - tmp11, kPass1Bits));
    std::int32_t z1 = (tmp12 + tmp13) * kFix_0_541196100;
    o[16] = (Descale(z1 + tmp13 * kFix_0_765366865, kConstBits + kPass1Bits));
    o[48] = (Descale(z1 - tmp12 * kFix_1_847759065, kConstBits + kPass1Bits));
    z1 = tmp4 + tmp7;
    std::int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const std::int32_t z5 = (z3 + z4) * kFix_1_175875602;
    tmp4 *= kFix_0_298631336;
    tmp5 *= kFix_2_053119869;
    tmp6 *= kFix_3_072711026;
    tmp7 *= kFix_1_501321110;
    z1 *= -kFix_0_899976223;
    z2 *= -kFix_2_562915447;
    z3 = z3 * -kFix_1_961570560 + z5;
    z4 = z4 * -kFix_0_390180644 + z5;
    o[56] = (Descale(tmp4 + z1 + z3, kConstBits + kPass1Bits));
    o[40] = (Descale(tmp5 + z2 + z4, kConstBits + kPass1Bits));
    o[24] = (Descale(tmp6 + z2 + z3, kConstBits + kPass1Bits));
    o[8] = (Descale(tmp7 + z1 + z4, kConstBits + kPass1Bits));
  }
}

// Minimum-redundancy code lengths in place (Moffat and Katajainen, "In-Place
// Calculation of Minimum-Redundancy Codes", 1995): `a` holds n weights sorted
// ascending and receives the code length of each.
void MinimumRedundancyLengths(std::uint32_t* a, std::int32_t n) {
  if (n == 0) return;
  if (n == 1) {
    // A lone weight needs no bits to tell it apart, so its length is 0; a caller that needs a real
    // code has to correct that.
    a[0] = 0;
    return;
  }
  // First phase: merge the two lightest nodes again and again. Entries from `root` up to `next`
  // hold weights of merged nodes, entries from `leaf` on hold unused weights, and a merged node
  // that has been consumed is overwritten with its parent's index. The weights 1, 1, 2, 4 leave
  // the array as 1, 2, 8, 4.
  a[0] += a[1];
  std::int32_t root = 0, leaf = 2;
  for (std::int32_t next = 1; next < n - 1; ++next) {
    // On equal weights the leaf is taken, which keeps the tree as shallow as possible.
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] = a[leaf++];
    }
    // The first pick may have used up the last finished merged node, so `root` must be checked
    // against `next` here; entry `next` is still being built.
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = static_cast<std::uint32_t>(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  // Second phase: the root gets depth 0 and, going downwards, each parent index is replaced by the
  // parent's depth plus one. Parents have higher indices, so their depth is known by then. In the
  // example the merged nodes become 2, 1, 0.
  a[n - 2] = 0;
  for (std::int32_t next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  // Third phase: at each depth `avail` is the number of places and `used` the number taken by
  // merged nodes; the rest are leaves. Lengths are written from the end, so the heaviest weights
  // get the shortest codes. The example ends as 3, 3, 2, 1.
  std::int32_t avail = 1, used = 0, depth = 0;
  root = n - 2;
  std::int32_t next = n - 1;
  while (avail > 0) {
    while (root >= 0 && static_cast<std::int32_t>(a[root]) == depth) {
      ++used;
      --root;
    }
    while (avail > used) {
      a[next--] = static_cast<std::uint32_t>(depth);
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

// Values 0 to 2 fix the chroma sampling; others let the quality decide, with limits at 95 and 50.
// Grey is not chosen here but by `Encode` after looking at the pixels.
TVexaJPEGEncoder::TMode TVexaJPEGEncoder::ModeFor(std::int32_t subsampling, std::int32_t quality) {
  switch (subsampling) {
    case 0: return jm444;
    case 1: return jm422;
    case 2: return jm420;
    default: return quality >= 95 ? jm444 : quality >= 50 ? jm422 : jm420;
  }
}

std::array<std::int32_t, 64> TVexaJPEGEncoder::ScaledQuantTable(std::int32_t table, std::int32_t quality) {
  quality = std::clamp(quality, 1, 100);
  // Quality 50 gives scale 100 and leaves the base table unchanged; 95 gives 10, so the base step
  // 16 becomes (160 + 50) / 100 = 2.
  const std::int32_t scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::array<std::int32_t, 64> result{};
  for (int k = 0; k < 64; ++k) {
    const std::int32_t base = kBaseQuant[static_cast<std::size_t>(table)][kZigzagToNatural[k]];
    // At quality 100 the scale is 0, and the lower limit keeps the step at 1 so that later
    // divisions stay valid. The upper limit fits the 8-bit entries of the DQT segment. Results are
    // stored in zigzag order, as the header writer and the quantiser expect.
    result[k] = std::clamp((base * scale + 50) / 100, 1, 255);
  }
  return result;
}

// Returns the number of bytes written, or 0 when the arguments are refused or the output does not
// fit `capacity`. In the latter case the buffer may already hold the beginning of a picture, so
// its contents must not be used.
std::size_t TVexaJPEGEncoder::Encode(const std::uint8_t* pixels, std::uint8_t* output, std::int32_t width,
                                     std::int32_t height, std::int32_t quality, std::size_t capacity, bool fast,
                                     std::int32_t subsampling) {
  output_ = output;
  outputLength_ = 0;
  outputCapacity_ = capacity;
  overflow_ = false;
  pass_ = 0;
  // The frame header holds 16-bit sizes (T.81 B.2.2); 0 lines would need a
  // DNL marker, which baseline decoders need not accept.
  if (pixels == nullptr || output == nullptr || width < 1 || height < 1 || width > 65535 || height > 65535) {
    output_ = nullptr;
    return 0;
  }
  quality_ = std::clamp(quality, 1, 100);
  optimize_ = !fast;
  mode_ = ModeFor(subsampling, quality_);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // A picture whose pixels have equal red, green and blue is coded with one component, whatever
  // subsampling was asked for. The scan stops at the first coloured pixel. Fast mode skips the
  // test. Alpha plays no part.
  if (optimize_) {
    bool grey = true;
    for (std::int32_t y = 0; y < height && grey; ++y) {
      const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride;
      for (std::int32_t x = 0; x < width; ++x, p += 4) {
        if (p[0] != p[1] || p[1] != p[2]) {
          grey = false;
          break;
        }
      }
    }
    if (grey) mode_ = jmGrey;
  }
  // Needs `mode_`, `quality_` and `optimize_` to be settled first, since sizes, quantisation
  // tables and the starting pass follow from them.
  Initialise(width, height);
  bool ok = true;
  const int passes = optimize_ ? 2 : 1;
  for (int p = 0; p < passes && ok; ++p) {
    // The last row in memory is the top of the picture, so going backwards delivers the rows
    // top-down, as JPEG stores them.
    for (std::int32_t y = height - 1; y >= 0 && ok; --y) ok = FeedRow(pixels + static_cast<std::size_t>(y) * stride);
    ok = ok && EndPass();
  }
  // Running out of room does not stop the passes; it only sets `overflow_`, so the flag must be
  // checked here as well as the pass state.
  const std::size_t length = ok && !overflow_ && pass_ == 3 ? outputLength_ : 0;
  // The buffer belongs to the caller, so its address is not kept after the call.
  output_ = nullptr;
  outputLength_ = 0;
  return length;
}

void TVexaJPEGEncoder::Initialise(std::int32_t width, std::int32_t height) {
  componentCount_ = mode_ == jmGrey ? 1 : 3;
  // Sampling factors are relative: luma 2 with chroma 1 means that chroma has half the resolution
  // in that direction.
  hSampling_ = {1, 1, 1};
  vSampling_ = {1, 1, 1};
  mcuWidth_ = mcuHeight_ = 8;
  if (mode_ == jm422 || mode_ == jm420) {
    hSampling_[0] = 2;
    mcuWidth_ = 16;
  }
  if (mode_ == jm420) {
    vSampling_[0] = 2;
    mcuHeight_ = 16;
  }
  width_ = width;
  height_ = height;
  // Rounds up to whole MCUs. A 1920x1080 picture in 4:2:0 has 16x16 MCUs, giving a padded size of
  // 1920x1088 and 120 MCUs per row.
  paddedWidth_ = (width + mcuWidth_ - 1) / mcuWidth_ * mcuWidth_;
  paddedHeight_ = (height + mcuHeight_ - 1) / mcuHeight_ * mcuHeight_;
  mcusPerRow_ = paddedWidth_ / mcuWidth_;
  // Each plane holds one MCU row at full resolution, chroma included; chroma is reduced only when
  // the band is coded.
  const std::size_t planeSize = static_cast<std::size_t>(paddedWidth_) * static_cast<std::size_t>(mcuHeight_);
  // The block only grows, so frames of the same size reuse it. The plane pointers must be set
  // after this line because resizing can move the data.
  if (planeBlock_.size() < 3 * planeSize) planeBlock_.resize(3 * planeSize);
  for (std::size_t c = 0; c < 3; ++c) planes_[c] = planeBlock_.data() + c * planeSize;
  quant_[0] = ScaledQuantTable(0, quality_);
  quant_[1] = ScaledQuantTable(1, quality_);
  for (std::size_t t = 0; t < 2; ++t) {
    for (std::size_t k = 0; k < 64; ++k) {
      // The divisor is the step times the factor 8 left in the DCT result. Step 3 gives d = 24 and
      // the reciprocal 2^32 / 24 rounded up, 178956971.
      const std::uint64_t d = static_cast<std::uint64_t>(quant_[t][k]) * 8;
      reciprocal_[t][k] = ((std::uint64_t{1} << 32) + d - 1) / d;
    }
  }
  stagingFill_ = 0;
  // With optimisation nothing is written yet: the headers contain the Huffman tables, which are
  // known only after the counting pass. Without it the standard tables are loaded and coding
  // begins at once.
  if (optimize_) {
    for (auto& f : frequencies_) f.fill(0);
    lastDC_.fill(0);
    bandRows_ = 0;
    pass_ = 1;
  } else {
    LoadSpec(specs_[0].Counts, specs_[0].Symbols, specs_[0].SymbolCount, kDCLumCounts, kDCSymbols);
    LoadSpec(specs_[1].Counts, specs_[1].Symbols, specs_[1].SymbolCount, kDCChromCounts, kDCSymbols);
    LoadSpec(specs_[2].Counts, specs_[2].Symbols, specs_[2].SymbolCount, kACLumCounts, kACLumSymbols);
    LoadSpec(specs_[3].Counts, specs_[3].Symbols, specs_[3].SymbolCount, kACChromCounts, kACChromSymbols);
    PrepareCodingPass();
  }
}

// For the luminance DC counts 0, 1, 5, 1 the symbol 0 gets 00, symbols 1 to 5 get 010 to 110 and
// symbol 6 gets 1110. Symbols not in the table keep length 0.
void TVexaJPEGEncoder::BuildCodes(const THuffmanSpec& spec, THuffmanCodes& codes) {
  // Canonical codes (T.81 Annex C): increasing length, counting up within a
  // length, doubling when the length grows.
  codes.Code.fill(0);
  codes.Length.fill(0);
  std::uint32_t code = 0;
  std::int32_t k = 0;
  for (std::int32_t length = 1; length <= 16; ++length) {
    for (std::int32_t i = 0; i < spec.Counts[static_cast<std::size_t>(length - 1)] && k < spec.SymbolCount; ++i) {
      const std::uint8_t symbol = spec.Symbols[static_cast<std::size_t>(k++)];
      codes.Code[symbol] = code++;
      codes.Length[symbol] = static_cast<std::uint8_t>(length);
    }
    code <<= 1;
  }
}

// Switches to coding, from `Initialise` in fast mode or from `EndPass` after counting. The Huffman
// specs must be filled before this is called.
void TVexaJPEGEncoder::PrepareCodingPass() {
  BuildCodes(specs_[0], codes_[0]);
  BuildCodes(specs_[2], codes_[2]);
  if (componentCount_ == 3) {
    BuildCodes(specs_[1], codes_[1]);
    BuildCodes(specs_[3], codes_[3]);
  }
  bitBuffer_ = 0;
  bitCount_ = 0;
  // DC prediction has to restart at 0, both because decoders begin there and because the counting
  // pass did; other differences would produce symbols that were not counted.
  lastDC_.fill(0);
  bandRows_ = 0;
  pass_ = 1;
  WriteHeaders();
  pass_ = 2;
}

void TVexaJPEGEncoder::WriteByte(std::uint8_t b) { StageByte(b); }

// JPEG stores 16-bit values with the high byte first.
void TVexaJPEGEncoder::WriteWord(std::uint16_t w) {
  StageByte(static_cast<std::uint8_t>(w >> 8));
  StageByte(static_cast<std::uint8_t>(w));
}

void TVexaJPEGEncoder::WriteHeaders() {
  // SOI, then APP0 "JFIF" 1.1 without thumbnail (JFIF 1.02 specification).
  WriteWord(0xFFD8);
  WriteWord(0xFFE0);
  // Segment lengths include their own two bytes: 2 + 5 for the name, 2 version, 1 unit, 4 density
  // and 2 thumbnail size make 16.
  WriteWord(16);
  for (char c : {'J', 'F', 'I', 'F', '\0'}) WriteByte(static_cast<std::uint8_t>(c));
  WriteByte(1);
  WriteByte(1);
  // Unit 0 makes the two densities of 1 a pixel aspect ratio of 1:1, not a resolution.
  WriteByte(0);
  WriteWord(1);
  WriteWord(1);
  WriteByte(0);
  WriteByte(0);
  // DQT, one segment per table (T.81 B.2.4.1), entries in zigzag order.
  for (std::int32_t t = 0; t < (componentCount_ == 3 ? 2 : 1); ++t) {
    WriteWord(0xFFDB);
    // 67 is 2 length bytes, 1 table byte and 64 entries. The table byte's high half is 0, meaning
    // 8-bit entries.
    WriteWord(67);
    WriteByte(static_cast<std::uint8_t>(t));
    for (std::int32_t v : quant_[static_cast<std::size_t>(t)]) WriteByte(static_cast<std::uint8_t>(v));
  }
  // SOF0 (T.81 B.2.2).
  WriteWord(0xFFC0);
  WriteWord(static_cast<std::uint16_t>(8 + 3 * componentCount_));
  WriteByte(8);
  WriteWord(static_cast<std::uint16_t>(height_));
  WriteWord(static_cast<std::uint16_t>(width_));
  WriteByte(static_cast<std::uint8_t>(componentCount_));
  for (std::int32_t c = 0; c < componentCount_; ++c) {
    WriteByte(static_cast<std::uint8_t>(c + 1));
    // Horizontal factor in the high half, vertical in the low: luma is 0x22 for 4:2:0 and 0x21 for
    // 4:2:2, chroma stays 0x11. The block order in `CodeBand` must agree with these values.
    WriteByte(static_cast<std::uint8_t>((hSampling_[static_cast<std::size_t>(c)] << 4) |
                                        vSampling_[static_cast<std::size_t>(c)]));
    WriteByte(c == 0 ? 0 : 1);
  }
  // DHT (T.81 B.2.4.2): DC 0, AC 0, then DC 1, AC 1.
  const std::int32_t order[4][2] = {{0, 0x00}, {2, 0x10}, {1, 0x01}, {3, 0x11}};
  for (std::int32_t i = 0; i < (componentCount_ == 3 ? 4 : 2); ++i) {
    const THuffmanSpec& spec = specs_[static_cast<std::size_t>(order[i][0])];
    WriteWord(0xFFC4);
    // 19 is 2 length bytes, 1 table byte and 16 counts; the symbols follow.
    WriteWord(static_cast<std::uint16_t>(19 + spec.SymbolCount));
    WriteByte(static_cast<std::uint8_t>(order[i][1]));
    for (std::uint8_t n : spec.Counts) WriteByte(n);
    for (std::int32_t k = 0; k < spec.SymbolCount; ++k) WriteByte(spec.Symbols[static_cast<std::size_t>(k)]);
  }
  // SOS (T.81 B.2.3).
  WriteWord(0xFFDA);
  WriteWord(static_cast<std::uint16_t>(6 + 2 * componentCount_));
  WriteByte(static_cast<std::uint8_t>(componentCount_));
  for (std::int32_t c = 0; c < componentCount_; ++c) {
    WriteByte(static_cast<std::uint8_t>(c + 1));
    // Selects the DC table in the high half and the AC table in the low half; component numbers
    // must match those in the frame header.
    WriteByte(c == 0 ? 0x00 : 0x11);
  }
  // Coefficients 0 to 63 in a single scan without successive approximation, as baseline requires.
  WriteByte(0);
  WriteByte(63);
  WriteByte(0);
}

// Converts one row, given in top-down order, into the planes at position `bandRows_`, and codes
// the band once it is full. Refuses rows when no pass is running.
bool TVexaJPEGEncoder::FeedRow(const std::uint8_t* row) {
  if (pass_ != 1 && pass_ != 2) return false;
  const std::size_t offset = static_cast<std::size_t>(bandRows_) * static_cast<std::size_t>(paddedWidth_);
  std::uint8_t* y = planes_[0] + offset;
  if (componentCount_ == 1) {
    for (std::int32_t x = 0; x < width_; ++x, row += 4) {
      // The weights are 0.299, 0.587 and 0.114 times 65536 and add up to exactly 65536, so a grey
      // pixel keeps its value and 255 stays 255.
      y[x] = JPEGClampByte((19595 * row[0] + 38470 * row[1] + 7471 * row[2] + 32768) >> 16);
    }
  } else {
    // JFIF full-range conversion (JFIF 1.02, "Conversion to and from RGB").
    std::uint8_t* cb = planes_[1] + offset;
    std::uint8_t* cr = planes_[2] + offset;
    for (std::int32_t x = 0; x < width_; ++x, row += 4) {
      const std::int32_t r = row[0], g = row[1], b = row[2];
      y[x] = JPEGClampByte((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
      // The positive and negative chroma weights cancel out, so a grey pixel gives exactly 128 in
      // both planes.
      cb[x] = JPEGClampByte(((32768 * b - 11059 * r - 21709 * g + 32768) >> 16) + 128);
      cr[x] = JPEGClampByte(((32768 * r - 27439 * g - 5329 * b + 32768) >> 16) + 128);
    }
  }
  for (std::int32_t c = 0; c < componentCount_; ++c) {
    std::uint8_t* p = planes_[static_cast<std::size_t>(c)] + offset;
    // Fills up to the MCU border with the last pixel. Repeating it avoids an artificial edge
    // inside the last blocks, which would cost bits and disturb the visible pixels.
    std::memset(p + width_, p[width_ - 1], static_cast<std::size_t>(paddedWidth_ - width_));
  }
  if (++bandRows_ == mcuHeight_) {
    CodeBand();
    bandRows_ = 0;
  }
  return true;
}

// Closes the current pass. After counting it builds the tables, writes the headers and leaves the
// encoder ready to take the same rows again; after coding it completes the file.
bool TVexaJPEGEncoder::EndPass() {
  if (pass_ != 1 && pass_ != 2) return false;
  // A last band that is not full is completed by repeating its last row. With 1080 rows and 16-row
  // MCUs, 67 bands are full and 8 rows remain, so 8 copies are added.
  if (bandRows_ > 0) {
    const std::size_t w = static_cast<std::size_t>(paddedWidth_);
    for (std::int32_t c = 0; c < componentCount_; ++c) {
      std::uint8_t* p = planes_[static_cast<std::size_t>(c)];
      for (std::int32_t r = bandRows_; r < mcuHeight_; ++r) {
        std::memcpy(p + static_cast<std::size_t>(r) * w, p + static_cast<std::size_t>(bandRows_ - 1) * w, w);
      }
    }
    CodeBand();
    bandRows_ = 0;
  }
  if (pass_ == 1) {
    // The tables can be built only now, as the partial band above still adds to the counts. DC
    // symbols run from 0 to 11, while AC symbols use the whole byte.
    BuildOptimisedSpec(0, 12);
    BuildOptimisedSpec(2, 256);
    if (componentCount_ == 3) {
      BuildOptimisedSpec(1, 12);
      BuildOptimisedSpec(3, 256);
    }
    PrepareCodingPass();
    return true;
  }
  // Fills the last byte with 1-bits. With 3 bits pending, five ones complete the byte and the
  // other two are dropped; with none pending no byte is produced.
  PutBits(0x7F, 7);
  FlushStaging();
  // The end marker bypasses `PutBits`, as a stuffed zero after its 0xFF would destroy it. The
  // flush after it also catches the case where just these two bytes no longer fit.
  WriteWord(0xFFD9);
  FlushStaging();
  pass_ = 3;
  return true;
}

// Codes one MCU row from the planes. Within an MCU the luma blocks come first, left to right and
// top to bottom, then Cb, then Cr; decoders rely on this order.
void TVexaJPEGEncoder::CodeBand() {
  const std::int32_t w = paddedWidth_;
  for (std::int32_t m = 0; m < mcusPerRow_; ++m) {
    const std::int32_t x0 = m * mcuWidth_;
    switch (mode_) {
      case jmGrey: CodeBlock(planes_[0] + x0, w, 0); break;
      case jm444:
        for (std::int32_t c = 0; c < 3; ++c) CodeBlock(planes_[static_cast<std::size_t>(c)] + x0, w, c);
        break;
      case jm422:
        CodeBlock(planes_[0] + x0, w, 0);
        CodeBlock(planes_[0] + x0 + 8, w, 0);
        for (std::int32_t c = 1; c < 3; ++c) {
          // Pairs averaged with a bias alternating 0, 1 along the row: on
          // average the sum is rounded, not cut (a plain shift would darken
          // the chroma by a quarter step).
          const std::uint8_t* p = planes_[static_cast<std::size_t>(c)] + x0;
          for (std::int32_t r = 0; r < 8; ++r) {
            const std::uint8_t* s = p + static_cast<std::size_t>(r) * static_cast<std::size_t>(w);
            for (std::int32_t x = 0; x < 8; ++x) {
              // For the pair 10 and 11, even columns give 21 >> 1 = 10 and odd columns 22 >> 1 =
              // 11.
              block_[static_cast<std::size_t>(r * 8 + x)] =
                  static_cast<std::uint8_t>((s[2 * x] + s[2 * x + 1] + (x & 1)) >> 1);
            }
          }
          CodeBlockSamples(c);
        }
        break;
      case jm420:
        CodeBlock(planes_[0] + x0, w, 0);
        CodeBlock(planes_[0] + x0 + 8, w, 0);
        // The lower pair of luma blocks starts 8 plane rows further down.
        CodeBlock(planes_[0] + 8 * w + x0, w, 0);
        CodeBlock(planes_[0] + 8 * w + x0 + 8, w, 0);
        for (std::int32_t c = 1; c < 3; ++c) {
          // Groups of four averaged with a bias alternating 1, 2 (swapped
          // from row to row): zero-mean rounding of the sum.
          const std::uint8_t* p = planes_[static_cast<std::size_t>(c)] + x0;
          for (std::int32_t r = 0; r < 8; ++r) {
            const std::uint8_t* s0 = p + static_cast<std::size_t>(2 * r) * static_cast<std::size_t>(w);
            const std::uint8_t* s1 = s0 + w;
            for (std::int32_t x = 0; x < 8; ++x) {
              // For a sum of 42, bias 1 gives 43 >> 2 = 10 and bias 2 gives 44 >> 2 = 11.
              const std::int32_t bias = 1 + ((x + r) & 1);
              block_[static_cast<std::size_t>(r * 8 + x)] = static_cast<std::uint8_t>(
                  (s0[2 * x] + s0[2 * x + 1] + s1[2 * x] + s1[2 * x + 1] + bias) >> 2);
            }
          }
          CodeBlockSamples(c);
        }
        break;
    }
  }
}

// Gathers 8x8 samples from a plane into `block_`, where `stride` is the plane's row length.
// Reduced chroma skips this step, since `CodeBand` fills `block_` itself.
void TVexaJPEGEncoder::CodeBlock(const std::uint8_t* samples, std::int32_t stride, std::int32_t component) {
  for (std::int32_t r = 0; r < 8; ++r) {
    std::memcpy(block_.data() + r * 8, samples + static_cast<std::size_t>(r) * static_cast<std::size_t>(stride), 8);
  }
  CodeBlockSamples(component);
}

// Transforms and quantises `block_`, then either counts its symbols or writes them, depending on
// `pass_`. Component 0 uses the luma tables, the others share the chroma tables. Blocks must
// arrive in file order because each DC value is coded against the previous one of its component.
void TVexaJPEGEncoder::CodeBlockSamples(std::int32_t component) {
  ForwardDCT(block_.data(), dct_.data());
  const auto& q = quant_[component == 0 ? 0 : 1];
  const auto& reciprocal = reciprocal_[component == 0 ? 0 : 1];
  std::uint64_t nonzero = 0;
  for (int k = 0; k < 64; ++k) {
    // The transform's output is in natural order, the quantisation tables in zigzag order; `k` is
    // the zigzag position.
    const std::int32_t c = dct_[kZigzagToNatural[k]];
    const std::int32_t d = q[static_cast<std::size_t>(k)] * 8;
    // (|c| + d div 2) div d by a multiply with the rounded-up reciprocal:
    // exact for dividends below 2^16 (|c| stays near 2^13 for 8-bit
    // samples); anything larger divides.
    const std::uint32_t n = static_cast<std::uint32_t>(c >= 0 ? c : -c) + static_cast<std::uint32_t>(d / 2);
    const std::int32_t magnitude =
        n < 65536 ? static_cast<std::int32_t>((n * reciprocal[static_cast<std::size_t>(k)]) >> 32)
                  : static_cast<std::int32_t>(n / static_cast<std::uint32_t>(d));
    // Baseline categories stop at 11 bits for DC differences and 10 for AC
    // values (T.81 F.1.2); 8-bit samples stay inside, the clamp keeps a
    // symbol from leaving its table whatever happens.
    const std::int32_t v = std::min(magnitude, 1023) * (c >= 0 ? 1 : -1);
    quantised_[static_cast<std::size_t>(k)] = static_cast<std::int16_t>(v);
    nonzero |= static_cast<std::uint64_t>(v != 0) << k;
  }
  // The AC positions holding a value: runs of zeros are the gaps between
  // set bits, so the coder visits only the values.
  nonzero &= ~std::uint64_t{1};
  // Trailing zeros end the block with one end-of-block symbol.
  const bool endOfBlock = (nonzero >> 63) == 0;
  const std::size_t dcTable = component == 0 ? 0 : 1, acTable = component == 0 ? 2 : 3;
  std::int32_t& last = lastDC_[static_cast<std::size_t>(component)];
  std::int32_t diff = quantised_[0] - last;
  last = quantised_[0];
  // Counting must produce exactly the symbols that the coding branch below writes. A symbol missed
  // here would have no code, and `PutBits` silently drops a code of length 0.
  if (pass_ == 1) {
    auto& dcf = frequencies_[dcTable];
    auto& acf = frequencies_[acTable];
    ++dcf[static_cast<std::size_t>(BitLength(static_cast<std::uint32_t>(diff < 0 ? -diff : diff)))];
    std::int32_t previous = 0;
    for (std::uint64_t bits = nonzero; bits != 0; bits &= bits - 1) {
      const std::int32_t k = __builtin_ctzll(bits);
      const std::int32_t v = quantised_[static_cast<std::size_t>(k)];
      // `previous` starts at the DC position 0, so the first run is k - 1. A value 5 at position
      // 20 after one at position 2 has a run of 17: one 0xF0 takes sixteen zeros, the rest gives
      // the symbol (1 << 4) + 3 = 0x13.
      std::int32_t run = k - previous - 1;
      for (; run > 15; run -= 16) ++acf[0xF0];
      ++acf[static_cast<std::size_t>((run << 4) + BitLength(static_cast<std::uint32_t>(v < 0 ? -v : v)))];
      previous = k;
    }
    if (endOfBlock) ++acf[0];
    return;
  }
  const THuffmanCodes& dc = codes_[dcTable];
  const THuffmanCodes& ac = codes_[acTable];
  {
    std::int32_t t = diff;
    // Negative values are sent as the low n bits of the value minus one, so their first bit is 0.
    // For -5, n = 3 and -6 & 7 = 010, while +5 is sent as 101.
    if (t < 0) {
      t = -t;
      --diff;
    }
    const std::int32_t n = BitLength(static_cast<std::uint32_t>(t));
    PutBits(dc.Code[static_cast<std::size_t>(n)], dc.Length[static_cast<std::size_t>(n)]);
    // A difference of 0 is described by its symbol alone and has no extra bits.
    if (n > 0) PutBits(static_cast<std::uint32_t>(diff) & ((1u << n) - 1), n);
  }
  std::int32_t previous = 0;
  for (std::uint64_t bits = nonzero; bits != 0; bits &= bits - 1) {
    const std::int32_t k = __builtin_ctzll(bits);
    std::int32_t v = quantised_[static_cast<std::size_t>(k)];
    std::int32_t run = k - previous - 1;
    previous = k;
    for (; run > 15; run -= 16) PutBits(ac.Code[0xF0], ac.Length[0xF0]);
    std::int32_t t = v;
    if (t < 0) {
      t = -t;
      --v;
    }
    const std::int32_t n = BitLength(static_cast<std::uint32_t>(t));
    const std::size_t symbol = static_cast<std::size_t>((run << 4) + n);
    PutBits(ac.Code[symbol], ac.Length[symbol]);
    PutBits(static_cast<std::uint32_t>(v) & ((1u << n) - 1), n);
  }
  if (endOfBlock) PutBits(ac.Code[0], ac.Length[0]);
}

// Appends the low `length` bits. At most 7 bits are pending between calls, so up to 17 new ones
// fit the window; codes have at most 16. With 3 bits pending, 5 new ones are shifted by 24 - 3 - 5
// = 16 and complete the top byte.
void TVexaJPEGEncoder::PutBits(std::uint32_t bits, std::int32_t length) {
  if (length <= 0) return;
  // A 24-bit window: new bits go right behind the pending ones; whole bytes
  // leave from the top, each 0xFF followed by a stuffed 0x00 (T.81 F.1.2.3).
  bitBuffer_ |= (bits & ((1u << length) - 1)) << (24 - bitCount_ - length);
  bitCount_ += length;
  while (bitCount_ >= 8) {
    const auto b = static_cast<std::uint8_t>(bitBuffer_ >> 16);
    StageByte(b);
    if (b == 0xFF) StageByte(0);
    bitBuffer_ = (bitBuffer_ << 8) & 0xFFFFFF;
    bitCount_ -= 8;
  }
}

void TVexaJPEGEncoder::FlushStaging() {
  if (stagingFill_ == 0) return;
  // A staged piece is copied whole or not at all. Once one has been dropped, later ones are
  // dropped too, even if they would fit, so the output never has a gap.
  if (!overflow_ && outputLength_ + stagingFill_ <= outputCapacity_) {
    std::memcpy(output_ + outputLength_, staging_.data(), stagingFill_);
    outputLength_ += stagingFill_;
  } else {
    overflow_ = true;
  }
  stagingFill_ = 0;
}

// Builds a Huffman table from the counts of the first pass: optimal code lengths first, then a
// limit of 16 bits, then the symbols in order of frequency.
void TVexaJPEGEncoder::BuildOptimisedSpec(std::int32_t table, std::int32_t symbolCount) {
  const auto& freq = frequencies_[static_cast<std::size_t>(table)];
  // The placeholder symbol (count 1) first, then every used symbol.
  std::array<std::uint32_t, 257> count{};
  std::array<std::int32_t, 257> symbol{};
  std::int32_t n = 0;
  // Count 1 is the lowest possible, and being first in a stable sort the placeholder ends up with
  // a code of the greatest length.
  count[0] = 1;
  symbol[0] = -1;
  n = 1;
  for (std::int32_t s = 0; s < symbolCount; ++s) {
    if (freq[static_cast<std::size_t>(s)] == 0) continue;
    count[static_cast<std::size_t>(n)] = freq[static_cast<std::size_t>(s)];
    symbol[static_cast<std::size_t>(n)] = s;
    ++n;
  }
  // Stable sort by count, ascending (equal counts keep ascending symbols).
  std::array<std::int32_t, 257> order{};
  for (std::int32_t i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
  // The length calculation requires ascending weights. Sorting indices instead of counts keeps the
  // link to the symbols.
  std::stable_sort(order.begin(), order.begin() + n, [&](std::int32_t a, std::int32_t b) {
    return count[static_cast<std::size_t>(a)] < count[static_cast<std::size_t>(b)];
  });
  std::array<std::uint32_t, 257> lengths{};
  for (std::int32_t i = 0; i < n; ++i) lengths[static_cast<std::size_t>(i)] = count[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
  MinimumRedundancyLengths(lengths.data(), n);
  if (n == 1) lengths[0] = 1;  // only the placeholder: one code of length 1
  std::array<std::int32_t, 33> perLength{};
  for (std::int32_t i = 0; i < n; ++i) ++perLength[std::min<std::uint32_t>(lengths[static_cast<std::size_t>(i)], 32)];
  // JPEG allows code lengths up to 16, so longer codes are first counted as 16 bits. That makes
  // the set too large for a prefix code, which the loop further down corrects.
  for (std::int32_t l = 17; l <= 32; ++l) {
    perLength[16] += perLength[static_cast<std::size_t>(l)];
    perLength[static_cast<std::size_t>(l)] = 0;
  }
  // Restore the Kraft sum to exactly 2^16 after folding: each step drops a
  // 16-bit code and splits the longest shorter code into two one level down.
  const auto kraft = [&] {
    std::int64_t sum = 0;
    for (std::int32_t l = 1; l <= 16; ++l) sum += std::int64_t{perLength[static_cast<std::size_t>(l)]} << (16 - l);
    return sum;
  };
  // Dropping a 16-bit code lowers the sum by 1, while splitting a code of length j into two of
  // length j + 1 leaves it unchanged. So `sum` can simply be decremented, and the number of codes
  // stays the same: two removed, two added.
  for (std::int64_t sum = kraft(); sum > 65536; --sum) {
    std::int32_t j = 15;
    while (j > 0 && perLength[static_cast<std::size_t>(j)] == 0) --j;
    if (j == 0 || perLength[16] == 0) break;
    --perLength[16];
    --perLength[static_cast<std::size_t>(j)];
    perLength[static_cast<std::size_t>(j + 1)] += 2;
  }
  // The placeholder takes one code of the longest length: no real code is
  // all 1-bits (T.81 C, the reserved all-ones code).
  std::int32_t longest = 16;
  while (longest > 0 && perLength[static_cast<std::size_t>(longest)] == 0) --longest;
  // Canonical numbering gives the all-ones code to the last code of the longest length, so
  // lowering that count leaves it unassigned.
  if (longest > 0) --perLength[static_cast<std::size_t>(longest)];
  THuffmanSpec& spec = specs_[static_cast<std::size_t>(table)];
  for (std::int32_t l = 1; l <= 16; ++l) spec.Counts[static_cast<std::size_t>(l - 1)] = static_cast<std::uint8_t>(perLength[static_cast<std::size_t>(l)]);
  // Most frequent first; equal counts in descending symbol order.
  spec.SymbolCount = 0;
  // Only the counts per length are kept, not which symbol had which length. Going through the
  // sorted order backwards hands the shortest codes to the most frequent symbols; the placeholder
  // is skipped, which matches the count removed above.
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const std::int32_t s = symbol[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])];
    if (s < 0) continue;
    spec.Symbols[static_cast<std::size_t>(spec.SymbolCount++)] = static_cast<std::uint8_t>(s);
  }
}

}  // namespace gd
