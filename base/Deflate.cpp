#include "base/Deflate.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/Inflater.h"

namespace gd {

namespace {

inline std::uint32_t DeflateLoad32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // little-endian host
}

// Collects bits least significant first, as RFC 1951 3.1.1 packs them.
class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  void Put(std::uint32_t value, unsigned bits) {
    buffer_ |= std::uint64_t{value} << count_;
    count_ += bits;
    if (count_ >= 32) {
      const auto word = static_cast<std::uint32_t>(buffer_);
      const std::size_t at = out_.size();
      out_.resize(at + 4);
      std::memcpy(out_.data() + at, &word, 4);
      buffer_ >>= 32;
      count_ -= 32;
    }
  }
  // Writes out the whole bytes; a last partial byte stays behind.
  void FlushWholeBytes() {
    while (count_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(buffer_));
      buffer_ >>= 8;
      count_ -= 8;
    }
  }
  // Pads with zero bits to the next byte boundary and writes everything.
  void AlignAndFlush() {
    count_ = (count_ + 7) & ~7u;
    FlushWholeBytes();
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

unsigned ReverseBits(unsigned code, unsigned length) {
  unsigned r = 0;
  for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1u);
  return r;
}

// RFC 1951, 3.2.6: the fixed literal/length code, bit-reversed for the
// LSB-first writer, and the 5-bit distance codes.
struct FixedCodes {
  std::array<std::uint16_t, 288> litCode{};
  std::array<std::uint8_t, 288> litBits{};
  std::array<std::uint8_t, 30> distCode{};
  FixedCodes() {
    for (unsigned s = 0; s < 288; ++s) {
      unsigned code = 0;
      unsigned bits = 0;
      if (s < 144) {
        code = 0x30 + s;
        bits = 8;
      } else if (s < 256) {
        code = 0x190 + (s - 144);
        bits = 9;
      } else if (s < 280) {
        code = s - 256;
        bits = 7;
      } else {
        code = 0xC0 + (s - 280);
        bits = 8;
      }
      litCode[s] = static_cast<std::uint16_t>(ReverseBits(code, bits));
      litBits[s] = static_cast<std::uint8_t>(bits);
    }
    for (unsigned d = 0; d < 30; ++d) distCode[d] = static_cast<std::uint8_t>(ReverseBits(d, 5));
  }
};

const FixedCodes& Codes() {
  static const FixedCodes codes;
  return codes;
}

// RFC 1951, 3.2.5. Length code 284 covers 227..257, so 258 is always 285.
constexpr unsigned kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

struct LengthIndex {
  std::array<std::uint8_t, 259> row{};
  LengthIndex() {
    for (unsigned r = 0; r < 28; ++r) {
      for (unsigned len = kLengthBase[r]; len < kLengthBase[r + 1] && len < 258; ++len) row[len] = static_cast<std::uint8_t>(r);
    }
    row[258] = 28;
  }
};

const LengthIndex& Lengths() {
  static const LengthIndex index;
  return index;
}

// Distance code of a distance 1..32768: two codes per power of two.
inline unsigned DistanceCode(unsigned distance) {
  const unsigned d = distance - 1;
  if (d < 4) return d;
  const unsigned top = 31 - static_cast<unsigned>(__builtin_clz(d));
  return 2 * top + ((d >> (top - 1)) & 1u);
}

inline unsigned DistanceBase(unsigned code) {
  if (code < 4) return code + 1;
  const unsigned top = code / 2;
  return (1u << top) + ((code & 1u) << (top - 1)) + 1;
}

class Compressor {
 public:
  Compressor(const std::uint8_t* in, std::size_t size, BitWriter& writer) : in_(in), size_(size), w_(writer) {}

  void Literal(std::uint8_t c) { w_.Put(codes_.litCode[c], codes_.litBits[c]); }

  void Match(std::size_t length, unsigned distance) {
    const unsigned dcode = DistanceCode(distance);
    const unsigned dextra = dcode < 4 ? 0 : dcode / 2 - 1;
    const unsigned dvalue = distance - DistanceBase(dcode);
    while (length > 0) {
      // No piece may leave a remainder of 1 or 2, which no length code covers.
      std::size_t piece = length;
      if (length > 258) piece = length <= 260 ? length - 3 : 258;
      const unsigned row = lengths_.row[piece];
      const unsigned sym = 257 + row;
      w_.Put(codes_.litCode[sym], codes_.litBits[sym]);
      if (kLengthExtra[row] > 0) w_.Put(static_cast<unsigned>(piece) - kLengthBase[row], kLengthExtra[row]);
      w_.Put(codes_.distCode[dcode], 5);
      if (dextra > 0) w_.Put(dvalue, dextra);
      length -= piece;
    }
  }

  void Run(unsigned maxChainSteps, unsigned skipStrength, bool insertAll) {
    // Positions are kept plus one, so that 0 means "none".
    std::vector<std::uint32_t> head(65536, 0);
    std::vector<std::uint32_t> chain(32768, 0);
    std::uint32_t skip = skipStrength < 32 ? (1u << skipStrength) : 0;
    std::size_t p = 0;
    const std::uint8_t* in = in_;
    const std::size_t n = size_;
    auto hashAt = [in](std::size_t q) { return ((DeflateLoad32(in + q) & 0xFFFFFFu) * 0x1E35A7BDu) >> 16; };
    auto insert = [&](std::size_t q, std::uint32_t h) {
      chain[q & 32767] = head[h];
      head[h] = static_cast<std::uint32_t>(q + 1);
    };
    while (p + 4 < n) {
      const std::uint32_t h = hashAt(p);
      std::uint32_t candidate = head[h];
      std::size_t bestLength = 1;
      unsigned bestDistance = 0;
      unsigned steps = 0;
      const std::uint32_t first3 = DeflateLoad32(in + p) & 0xFFFFFFu;
      while (candidate != 0) {
        const std::size_t c = candidate - 1;
        if (c >= p || p - c >= 32768) break;
        if ((DeflateLoad32(in + c) & 0xFFFFFFu) == first3 && p + bestLength <= n &&
            in[c + bestLength - 1] == in[p + bestLength - 1]) {
          std::size_t offset = 3;
          while (p + offset + 3 < n) {
            const std::uint32_t diff = DeflateLoad32(in + c + offset) ^ DeflateLoad32(in + p + offset);
            if (diff != 0) {
              offset += static_cast<unsigned>(__builtin_ctz(diff)) / 8;
              break;
            }
            offset += 4;
          }
          if (offset > bestLength) {
            bestLength = offset;
            bestDistance = static_cast<unsigned>(p - c);
            if (p + offset + 3 >= n) break;  // reaches the end: nothing can beat it
          }
        }
        if (++steps >= maxChainSteps) break;
        candidate = chain[c & 32767];
      }

      std::size_t advance = 0;
      if (bestDistance > 0 && bestLength >= 3) {
        Match(bestLength, bestDistance);
        advance = bestLength;
      } else if (skipStrength < 32) {
        advance = std::min<std::size_t>(skip >> skipStrength, (n - 4) - p);
        for (std::size_t k = 0; k < advance; ++k) Literal(in[p + k]);
        if (skip != 0xFFFFFFFFu) ++skip;
      } else {
        Literal(in[p]);
        advance = 1;
      }
      insert(p, h);
      if (insertAll) {
        for (std::size_t q = p + 1; q < p + advance && q + 4 < n; ++q) insert(q, hashAt(q));
      }
      p += advance;
    }
    for (; p < n; ++p) Literal(in[p]);
  }

 private:
  const std::uint8_t* in_;
  std::size_t size_;
  BitWriter& w_;
  const FixedCodes& codes_ = Codes();
  const LengthIndex& lengths_ = Lengths();
};

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// RFC 1951, 3.2.4: stored blocks of at most 65535 bytes.
void Stored(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
  out.reserve(out.size() + size + 5 * (size / 65535 + 1) + 4);
  std::size_t p = 0;
  do {
    const std::size_t n = std::min<std::size_t>(size - p, 65535);
    const bool final = p + n == size;
    out.push_back(final ? 1 : 0);
    out.push_back(static_cast<std::uint8_t>(n));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(~n));
    out.push_back(static_cast<std::uint8_t>(~n >> 8));
    out.insert(out.end(), in + p, in + p + n);
    p += n;
  } while (p < size);
}

}  // namespace

std::uint32_t Adler32(const void* data, std::size_t count, std::uint32_t adler) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  constexpr std::uint32_t kBase = 65521;
  constexpr std::size_t kRun = 5552;  // the longest run whose sums cannot overflow 32 bits
  while (count > 0) {
    std::size_t n = std::min(count, kRun);
    count -= n;
    while (n >= 8) {
      s1 += p[0]; s2 += s1;
      s1 += p[1]; s2 += s1;
      s1 += p[2]; s2 += s1;
      s1 += p[3]; s2 += s1;
      s1 += p[4]; s2 += s1;
      s1 += p[5]; s2 += s1;
      s1 += p[6]; s2 += s1;
      s1 += p[7]; s2 += s1;
      p += 8;
      n -= 8;
    }
    while (n-- > 0) {
      s1 += *p++;
      s2 += s1;
    }
    s1 %= kBase;
    s2 %= kBase;
  }
  return (s2 << 16) | s1;
}

bool DoDeflate(const void* input, std::size_t size, std::vector<std::uint8_t>& output, int level,
               bool zlibWrapper) {
  output.clear();
  if (size == 0) return false;
  const auto* in = static_cast<const std::uint8_t*>(input);
  if (zlibWrapper) {
    output.push_back(0x78);
    output.push_back(level <= 0 ? 0x01 : 0x9C);
  }
  if (level <= 0) {
    Stored(in, size, output);
  } else {
    output.reserve(output.size() + size / 2 + 16);
    BitWriter writer(output);
    writer.Put(1, 1);  // final block
    writer.Put(1, 2);  // fixed Huffman codes
    Compressor compressor(in, size, writer);
    switch (level) {
      case 1: compressor.Run(1, 7, false); break;
      case 2: compressor.Run(128, 7, false); break;
      case 3: compressor.Run(128, 32, true); break;
      case 4: compressor.Run(32768, 32, true); break;
      default: compressor.Run(128, 32, false); break;
    }
    writer.Put(0, 7);  // end of block (code 256)
    writer.Put(0, 7);  // pushes out the last partial byte
    writer.FlushWholeBytes();
  }
  if (zlibWrapper) PutBigEndian32(output, Adler32(in, size));
  output.shrink_to_fit();
  return !output.empty();
}

bool DoInflate(const void* input, std::size_t size, std::vector<std::uint8_t>& output, bool zlibWrapper,
               std::uint64_t maxOutput, std::size_t sizeHint) {
  const auto* in = static_cast<const std::uint8_t*>(input);
  std::size_t dataSize = size;
  std::uint32_t expectedAdler = 0;
  if (zlibWrapper) {
    // RFC 1950, 2.2: CM 8, CINFO <= 7, header check, no preset dictionary.
    if (size < 6) {
      output.clear();
      return false;
    }
    const unsigned cmf = in[0];
    const unsigned flg = in[1];
    if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) > 7 || (flg & 0x20) != 0) {
      output.clear();
      return false;
    }
    const std::uint8_t* t = in + size - 4;
    expectedAdler = (std::uint32_t{t[0]} << 24) | (std::uint32_t{t[1]} << 16) | (std::uint32_t{t[2]} << 8) | t[3];
    in += 2;
    dataSize = size - 6;
  }
  const inflate::Result result = inflate::InflateToVector(in, dataSize, output, maxOutput, sizeHint);
  bool ok = result.status == inflate::Status::Ok;
  if (ok && zlibWrapper) ok = Adler32(output.data(), output.size()) == expectedAdler;
  if (!ok) {
    output.clear();
    output.shrink_to_fit();
  }
  return ok;
}

}  // namespace gd
