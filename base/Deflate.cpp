#include "base/Deflate.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/HuffmanTable.h"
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
  // Bytes of a stored block, after AlignAndFlush.
  void PutStoredBytes(const std::uint8_t* data, std::size_t n) {
    out_.push_back(static_cast<std::uint8_t>(n));
    out_.push_back(static_cast<std::uint8_t>(n >> 8));
    out_.push_back(static_cast<std::uint8_t>(~n));
    out_.push_back(static_cast<std::uint8_t>(~n >> 8));
    out_.insert(out_.end(), data, data + n);
  }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
};

// RFC 1951, 3.2.6: the fixed literal/length code and the 5-bit distance
// codes, both canonical codes of their lengths.
struct FixedCodes {
  std::array<std::uint16_t, 288> litCode{};
  std::array<std::uint8_t, 288> litBits{};
  std::array<std::uint16_t, 30> distCode{};
  std::array<std::uint8_t, 30> distBits{};
  FixedCodes() {
    for (unsigned s = 0; s < 288; ++s) litBits[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    huffman::EncoderCodes(litBits.data(), 288, litCode.data());
    distBits.fill(5);
    huffman::EncoderCodes(distBits.data(), 30, distCode.data());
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

// RFC 1951, 3.2.4: stored blocks of at most 65535 bytes, each starting on a
// byte boundary; the last one is final when `final` is set.
void PutStoredBlocks(BitWriter& w, const std::uint8_t* data, std::size_t size, bool final) {
  std::size_t p = 0;
  do {
    const std::size_t n = std::min<std::size_t>(size - p, 65535);
    w.Put(final && p + n == size ? 1 : 0, 1);
    w.Put(0, 2);
    w.AlignAndFlush();
    w.PutStoredBytes(data + p, n);
    p += n;
  } while (p < size);
}

// RFC 1951, 3.2.7: the order in which the code-length code lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The header of a dynamic block: the two code-length sequences, run-length
// coded with the repeat symbols 16, 17 and 18, and the code that sends them.
struct DynamicHeader {
  unsigned hlit = 257;
  unsigned hdist = 1;
  unsigned hclen = 4;
  std::vector<std::uint16_t> items;  // symbol | extra value << 5
  std::array<std::uint32_t, 19> freq{};
  std::array<std::uint8_t, 19> lengths{};
  std::array<std::uint16_t, 19> codes{};

  void AddRuns(const std::uint8_t* lengths, unsigned n) {
    for (unsigned i = 0; i < n;) {
      const std::uint8_t v = lengths[i];
      unsigned run = 1;
      while (i + run < n && lengths[i + run] == v) ++run;
      i += run;
      if (v == 0) {
        while (run >= 11) {
          const unsigned r = std::min(run, 138u);
          Add(18, r - 11);
          run -= r;
        }
        if (run >= 3) {
          Add(17, run - 3);
          run = 0;
        }
      } else {
        Add(v, 0);
        --run;
        while (run >= 3) {
          const unsigned r = std::min(run, 6u);
          Add(16, r - 3);
          run -= r;
        }
      }
      while (run-- > 0) Add(v, 0);
    }
  }
  void Add(unsigned symbol, unsigned extra) {
    items.push_back(static_cast<std::uint16_t>(symbol | extra << 5));
    ++freq[symbol];
  }
  std::uint64_t Bits() const {
    std::uint64_t bits = 5 + 5 + 4 + 3 * hclen;
    for (unsigned s = 0; s < 19; ++s) bits += std::uint64_t{freq[s]} * lengths[s];
    return bits + 2 * freq[16] + 3 * freq[17] + 7 * freq[18];
  }
};

// Finds matches in one pass and collects them as symbols, a block at a time;
// each block is then written as fixed codes, dynamic codes (RFC 1951, 3.2.7)
// or stored bytes, whichever is shortest.
class Compressor {
 public:
  Compressor(const std::uint8_t* in, std::size_t size, BitWriter& writer) : in_(in), size_(size), w_(writer) {
    symbols_.reserve(kBlockSymbols + 1);
  }

  void Literal(std::uint8_t c) {
    symbols_.push_back(c);
    ++litFreq_[c];
  }

  // Lengths above 258 are sent as several pieces at the same distance; no
  // piece may leave a remainder of 1 or 2, which no length code covers.
  void Match(std::size_t length, unsigned distance) {
    const unsigned dcode = DistanceCode(distance);
    while (length > 0) {
      std::size_t piece = length;
      if (length > 258) piece = length <= 260 ? length - 3 : 258;
      symbols_.push_back(kMatchFlag | static_cast<std::uint32_t>(piece - 3) << 15 | (distance - 1));
      ++litFreq_[257 + lengths_.row[piece]];
      ++distFreq_[dcode];
      length -= piece;
    }
  }

  // One greedy pass: the longest match at each step is taken.
  void Run(unsigned maxChainSteps, unsigned skipStrength, bool insertAll) {
    const std::uint32_t skipStart = skipStrength < 32 ? (1u << skipStrength) : 0;
    std::uint32_t skip = skipStart;
    std::size_t p = 0;
    const std::size_t n = size_;
    while (p + 4 < n) {
      const std::uint32_t h = HashAt(p);
      const Found found = FindMatch(p, h, 1, maxChainSteps);
      std::size_t advance = 0;
      if (found.distance > 0) {
        Match(found.length, found.distance);
        advance = found.length;
        // Skipping is for data that does not compress; a match says this
        // stretch does, so the literal runs start short again.
        skip = skipStart;
      } else if (skipStrength < 32) {
        // Runs stop at the block's end, so a block never outgrows its buffer.
        advance = std::min<std::size_t>({skip >> skipStrength, (n - 4) - p, kBlockSymbols - symbols_.size()});
        for (std::size_t k = 0; k < advance; ++k) Literal(in_[p + k]);
        if (skip != 0xFFFFFFFFu) ++skip;
      } else {
        Literal(in_[p]);
        advance = 1;
      }
      Insert(p, h);
      if (insertAll) {
        for (std::size_t q = p + 1; q < p + advance && q + 4 < n; ++q) Insert(q, HashAt(q));
      }
      p += advance;
      if (symbols_.size() >= kBlockSymbols) FlushBlock(p, false);
    }
    for (; p < n; ++p) Literal(in_[p]);
    FlushBlock(n, true);
  }

  // Lazy matching: a match found at p is held back while the next position
  // is searched; when that one is longer, p goes out as a literal and the
  // longer match is held instead. Once the held match is `goodLength` long,
  // a quarter of the chain is searched for a better one.
  void RunLazy(unsigned maxChainSteps, std::size_t goodLength) {
    const std::size_t n = size_;
    std::size_t p = 0;
    Found held;  // a match starting at p - 1, not yet written
    while (p + 4 < n) {
      const std::uint32_t h = HashAt(p);
      Found found;
      // Matches stop at 258 bytes, so that the rest is searched again and
      // may come from nearer by, with a shorter distance code (a run of
      // equal bytes found far back continues at distance 1).
      if (held.distance == 0) {
        found = FindMatch(p, h, 1, maxChainSteps, 258);
      } else if (held.length < 258) {
        found = FindMatch(p, h, held.length, held.length >= goodLength ? maxChainSteps / 4 + 1 : maxChainSteps, 258);
      }
      // Three bytes from far back cost more than three literals in most
      // data (a distance code with up to 13 extra bits).
      if (found.length == 3 && found.distance > 4096) found = Found{};
      Insert(p, h);
      if (held.distance != 0 && found.distance == 0) {
        Match(held.length, held.distance);
        const std::size_t end = p - 1 + held.length;
        for (std::size_t q = p + 1; q < end && q + 4 < n; ++q) Insert(q, HashAt(q));
        held = Found{};
        p = end;
        if (symbols_.size() >= kBlockSymbols) FlushBlock(p, false);
        continue;
      }
      if (held.distance != 0) Literal(in_[p - 1]);
      held = found;
      if (held.distance == 0) Literal(in_[p]);
      ++p;
      if (held.distance == 0 && symbols_.size() >= kBlockSymbols) FlushBlock(p, false);
    }
    if (held.distance != 0) {
      Match(held.length, held.distance);
      p += held.length - 1;
    }
    for (; p < n; ++p) Literal(in_[p]);
    FlushBlock(n, true);
  }

 private:
  struct Found {
    std::size_t length = 0;
    unsigned distance = 0;  // 0: no match
  };

  std::uint32_t HashAt(std::size_t q) const {
    return ((DeflateLoad32(in_ + q) & 0xFFFFFFu) * 0x1E35A7BDu) >> 16;  // 16 bits of the next 3 bytes
  }
  void Insert(std::size_t q, std::uint32_t h) {
    chain_[q & 32767] = head_[h];
    head_[h] = static_cast<std::uint32_t>(q + 1);
  }

  // The longest match at p longer than `beat` (and at least 3) among the
  // first maxChainSteps candidates within the window, measured up to
  // maxLength; the nearest wins ties.
  Found FindMatch(std::size_t p, std::uint32_t h, std::size_t beat, unsigned maxChainSteps,
                  std::size_t maxLength = SIZE_MAX) const {
    const std::uint8_t* in = in_;
    const std::size_t n = size_;
    std::uint32_t candidate = head_[h];
    std::size_t bestLength = std::max<std::size_t>(beat, 1);
    unsigned bestDistance = 0;
    unsigned steps = 0;
    const std::uint32_t first3 = DeflateLoad32(in + p) & 0xFFFFFFu;
    while (candidate != 0) {
      const std::size_t c = candidate - 1;
      if (c >= p || p - c >= 32768) break;
      // Only a candidate that also agrees at the byte after the best length
      // so far can beat it.
      if ((DeflateLoad32(in + c) & 0xFFFFFFu) == first3 && p + bestLength < n &&
          in[c + bestLength] == in[p + bestLength]) {
        std::size_t offset = 3;
        while (p + offset + 3 < n && offset < maxLength) {
          const std::uint32_t diff = DeflateLoad32(in + c + offset) ^ DeflateLoad32(in + p + offset);
          if (diff != 0) {
            offset += static_cast<unsigned>(__builtin_ctz(diff)) / 8;
            break;
          }
          offset += 4;
        }
        offset = std::min(offset, maxLength);
        if (offset > bestLength) {
          bestLength = offset;
          bestDistance = static_cast<unsigned>(p - c);
          // Reaches the end: nothing can beat it. As long as the longest
          // length code: one more piece gains little and a run of equal
          // bytes would be measured again at every older position.
          if (p + offset + 3 >= n || offset >= 258) break;
        }
      }
      if (++steps >= maxChainSteps) break;
      candidate = chain_[c & 32767];
    }
    if (bestDistance == 0 || bestLength < 3) return {};
    return {bestLength, bestDistance};
  }

  static constexpr std::uint32_t kMatchFlag = 0x80000000u;
  // Symbols per block: short enough that the codes follow changes in the
  // data, long enough that a dynamic header costs little.
  static constexpr std::size_t kBlockSymbols = 16384;

  // Writes the symbols gathered since the last block, which cover the input
  // up to `end`.
  void FlushBlock(std::size_t end, bool final) {
    ++litFreq_[256];
    std::uint64_t extraBits = 0;
    for (unsigned r = 0; r < 29; ++r) extraBits += std::uint64_t{litFreq_[257 + r]} * kLengthExtra[r];
    for (unsigned d = 4; d < 30; ++d) extraBits += std::uint64_t{distFreq_[d]} * (d / 2 - 1);

    std::uint64_t fixedBits = 3 + extraBits;
    for (unsigned s = 0; s < 286; ++s) fixedBits += std::uint64_t{litFreq_[s]} * codes_.litBits[s];
    for (unsigned d = 0; d < 30; ++d) fixedBits += std::uint64_t{distFreq_[d]} * 5;

    huffman::LimitedLengths(litFreq_.data(), 286, 15, litLen_.data());
    huffman::LimitedLengths(distFreq_.data(), 30, 15, distLen_.data());
    DynamicHeader header;
    header.hlit = 286;
    while (header.hlit > 257 && litLen_[header.hlit - 1] == 0) --header.hlit;
    header.hdist = 30;
    while (header.hdist > 1 && distLen_[header.hdist - 1] == 0) --header.hdist;
    header.AddRuns(litLen_.data(), header.hlit);
    header.AddRuns(distLen_.data(), header.hdist);
    huffman::LimitedLengths(header.freq.data(), 19, 7, header.lengths.data());
    header.hclen = 19;
    while (header.hclen > 4 && header.lengths[kCodeLengthOrder[header.hclen - 1]] == 0) --header.hclen;
    std::uint64_t dynamicBits = 3 + header.Bits() + extraBits;
    for (unsigned s = 0; s < 286; ++s) dynamicBits += std::uint64_t{litFreq_[s]} * litLen_[s];
    for (unsigned d = 0; d < 30; ++d) dynamicBits += std::uint64_t{distFreq_[d]} * distLen_[d];

    // Stored: 3 header bits, up to 7 bits to the byte boundary, LEN and
    // NLEN, the bytes; one such block per 65535 bytes.
    const std::size_t raw = end - blockStart_;
    const std::uint64_t storedBits = std::uint64_t{raw} * 8 + (raw / 65535 + 1) * (3 + 7 + 32);

    if (storedBits < fixedBits && storedBits < dynamicBits) {
      PutStoredBlocks(w_, in_ + blockStart_, raw, final);
    } else if (dynamicBits < fixedBits) {
      w_.Put(final ? 1 : 0, 1);
      w_.Put(2, 2);
      huffman::EncoderCodes(litLen_.data(), 286, litCode_.data());
      huffman::EncoderCodes(distLen_.data(), 30, distCode_.data());
      huffman::EncoderCodes(header.lengths.data(), 19, header.codes.data());
      w_.Put(header.hlit - 257, 5);
      w_.Put(header.hdist - 1, 5);
      w_.Put(header.hclen - 4, 4);
      for (unsigned i = 0; i < header.hclen; ++i) w_.Put(header.lengths[kCodeLengthOrder[i]], 3);
      static constexpr unsigned kRepeatBits[3] = {2, 3, 7};
      for (const std::uint16_t item : header.items) {
        const unsigned s = item & 31u;
        w_.Put(header.codes[s], header.lengths[s]);
        if (s >= 16) w_.Put(item >> 5, kRepeatBits[s - 16]);
      }
      WriteSymbols(litCode_.data(), litLen_.data(), distCode_.data(), distLen_.data());
    } else {
      w_.Put(final ? 1 : 0, 1);
      w_.Put(1, 2);
      WriteSymbols(codes_.litCode.data(), codes_.litBits.data(), codes_.distCode.data(), codes_.distBits.data());
    }
    symbols_.clear();
    litFreq_.fill(0);
    distFreq_.fill(0);
    blockStart_ = end;
    if (final) w_.AlignAndFlush();
  }

  void WriteSymbols(const std::uint16_t* litCode, const std::uint8_t* litLen, const std::uint16_t* distCode,
                    const std::uint8_t* distLen) {
    for (const std::uint32_t s : symbols_) {
      if ((s & kMatchFlag) == 0) {
        w_.Put(litCode[s], litLen[s]);
        continue;
      }
      const unsigned length = ((s >> 15) & 0xFFu) + 3;
      const unsigned distance = (s & 0x7FFFu) + 1;
      const unsigned row = lengths_.row[length];
      const unsigned sym = 257 + row;
      w_.Put(litCode[sym] | (length - kLengthBase[row]) << litLen[sym], litLen[sym] + kLengthExtra[row]);
      const unsigned dcode = DistanceCode(distance);
      const unsigned dextra = dcode < 4 ? 0 : dcode / 2 - 1;
      w_.Put(distCode[dcode] | (distance - DistanceBase(dcode)) << distLen[dcode], distLen[dcode] + dextra);
    }
    w_.Put(litCode[256], litLen[256]);
  }

  const std::uint8_t* in_;
  std::size_t size_;
  BitWriter& w_;
  const FixedCodes& codes_ = Codes();
  const LengthIndex& lengths_ = Lengths();
  // Positions are kept plus one, so that 0 means "none".
  std::vector<std::uint32_t> head_ = std::vector<std::uint32_t>(65536, 0);
  std::vector<std::uint32_t> chain_ = std::vector<std::uint32_t>(32768, 0);
  std::vector<std::uint32_t> symbols_;  // literal byte, or kMatchFlag | (length - 3) << 15 | (distance - 1)
  std::size_t blockStart_ = 0;
  std::array<std::uint32_t, 286> litFreq_{};
  std::array<std::uint32_t, 30> distFreq_{};
  std::array<std::uint8_t, 286> litLen_{};
  std::array<std::uint8_t, 30> distLen_{};
  std::array<std::uint16_t, 286> litCode_{};
  std::array<std::uint16_t, 30> distCode_{};
};

void PutBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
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
  BitWriter writer(output);
  if (level <= 0) {
    output.reserve(output.size() + size + 5 * (size / 65535 + 1) + 4);
    PutStoredBlocks(writer, in, size, true);
  } else {
    output.reserve(output.size() + size / 2 + 16);
    Compressor compressor(in, size, writer);
    // Levels above 4 match lazily, so that they never compress worse than
    // level 4. (They once hashed only the first position of each match, as
    // levels 1 and 2 do for speed, which leaves most repeats of text unfound
    // and made them compress worse than levels 3 and 4.)
    switch (level) {
      case 1: compressor.Run(1, 7, false); break;
      case 2: compressor.Run(128, 7, false); break;
      case 3: compressor.Run(128, 32, true); break;
      case 4: compressor.Run(32768, 32, true); break;
      default: compressor.RunLazy(4096, 32); break;
    }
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
