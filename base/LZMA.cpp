/*
 * Reads and writes LZMA data that follows a 13-byte header of properties, dictionary size and data
 * length. In memory, the header's properties set up the model and RangeDecoder does the decoding;
 * it keeps its state between calls, so DecodeGrowing can enlarge the output and carry on where it
 * stopped. Compression and the decoding of general streams pass 64 KiB pieces through liblzma's
 * raw coders instead, which know nothing of the header, so it is written and parsed here.
 */
#include "base/LZMA.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/Stream.h"

namespace gd {

namespace {

// Probability model, in the order of the reference decoder's model.
constexpr unsigned kNumStates = 12;
constexpr unsigned kPosStatesMax = 16;
constexpr unsigned kIsMatch = 0;
constexpr unsigned kIsRep = kIsMatch + kNumStates * kPosStatesMax;
constexpr unsigned kIsRepG0 = kIsRep + kNumStates;
constexpr unsigned kIsRepG1 = kIsRepG0 + kNumStates;
constexpr unsigned kIsRepG2 = kIsRepG1 + kNumStates;
constexpr unsigned kIsRep0Long = kIsRepG2 + kNumStates;
constexpr unsigned kPosSlot = kIsRep0Long + kNumStates * kPosStatesMax;
constexpr unsigned kSpecPos = kPosSlot + 4 * 64;
// Slots 4 to 13 share the 114 entries before this: Decode's offset puts slot 4 at index 0 and the
// last entry of slot 13 at 96 - 13 - 1 + 31 = 113.
constexpr unsigned kAlign = kSpecPos + 128 - 14;
constexpr unsigned kLenCoder = kAlign + 16;
constexpr unsigned kRepLenCoder = kLenCoder + 514;
constexpr unsigned kLiteral = kRepLenCoder + 514;
static_assert(kLiteral == 1846);
// Inside a length coder: two choice bits, 16 x 8 low, 16 x 8 mid, 256 high.
constexpr unsigned kLenChoice = 0;
constexpr unsigned kLenChoice2 = 1;
constexpr unsigned kLenLow = 2;
constexpr unsigned kLenMid = kLenLow + 128;
constexpr unsigned kLenHigh = kLenMid + 128;

constexpr std::uint32_t kTopValue = 1u << 24;
constexpr std::uint32_t kEndMarker = 0xFFFFFFFFu;

// The published LZMA decoding algorithm, resumable when the output is full
// (so that a caller can grow the output, which is also the dictionary).
class RangeDecoder {
 public:
  // Limit means that the output is full and Decode may be called again with a higher limit; Error
  // is final.
  enum class Status { Limit, EndMarker, Error };

  // Sizes the model from lc and lp, so these must be set first, and starts each probability at
  // 1024 of 2048, one half. The model is held by reference and must outlive the decoder.
  explicit RangeDecoder(LZMAState& model) : m_(model) {
    m_.probs.assign(LZMAGetNumProbs(m_), 1024);
  }

  // Decodes into out[pos..limit); out[0..pos) holds the data so far. All of
  // the compressed data is in [input, input + inputSize).
  Status Decode(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* out, std::size_t& pos,
                std::size_t limit);
  std::size_t InputUsed() const { return inPos_; }

 private:
  LZMAState& m_;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint32_t code_ = 0;
  unsigned state_ = 0;
  // Distances less one: 0 means the byte just written.
  std::uint32_t rep0_ = 0, rep1_ = 0, rep2_ = 0, rep3_ = 0;
  std::size_t inPos_ = 0;
  std::uint32_t pending_ = 0;  // bytes of the last match not yet copied
  bool started_ = false;
  // Set when a byte beyond the input was needed and 0xFF was supplied in its place.
  bool exhausted_ = false;
  bool failed_ = false;
};

// One byte is always enough. Probabilities stay between 31 and 2017 of 2048, so from a range of at
// least 2^24 a bit leaves at least 2^13 * 31 = 253952, and 8 more bits bring that back above 2^24.
#define GD_LZMA_NORMALIZE                                            \
  if (range < kTopValue) {                                           \
    range <<= 8;                                                     \
    code = (code << 8) | (in < inEnd ? *in++ : (exhausted = true, 0xFFu)); \
  }

// Decodes one bit with probability *p; runs onZero or onOne.
#define GD_LZMA_BIT(p, onZero, onOne)                                  \
  {                                                                    \
    std::uint16_t* const prob_ = (p);                                  \
    const std::uint32_t ttt_ = *prob_;                                 \
    const std::uint32_t bound_ = (range >> 11) * ttt_;                 \
    if (code < bound_) {                                               \
      range = bound_;                                                  \
      *prob_ = static_cast<std::uint16_t>(ttt_ + ((2048 - ttt_) >> 5)); \
      GD_LZMA_NORMALIZE                                                \
      onZero;                                                          \
    } else {                                                           \
      range -= bound_;                                                 \
      code -= bound_;                                                  \
      *prob_ = static_cast<std::uint16_t>(ttt_ - (ttt_ >> 5));         \
      GD_LZMA_NORMALIZE                                                \
      onOne;                                                           \
    }                                                                  \
  }

// A bit tree of n levels: leaves m - (1 << n).
#define GD_LZMA_TREE(base, n, result)                               \
  {                                                                 \
    unsigned m_ = 1;                                                \
    for (unsigned i_ = 0; i_ < (n); ++i_) GD_LZMA_BIT((base) + m_, m_ = 2 * m_, m_ = 2 * m_ + 1) \
    (result) = m_ - (1u << (n));                                    \
  }

// Decodes symbols until the limit or the end marker, working on local copies of the state that are
// stored on the way out. To go on after Limit, call it again with the same input and pos; out may
// have moved but must hold the same data, since matches are copied from it.
RangeDecoder::Status RangeDecoder::Decode(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* out,
                                          std::size_t& posRef, std::size_t limit) {
  if (failed_) return Status::Error;
  const std::uint8_t* in = input + inPos_;
  const std::uint8_t* const inEnd = input + inputSize;
  std::size_t pos = posRef;
  // Records pos so that the caller can keep what was decoded; the rest of the state is dropped, as
  // failed_ bars further calls.
  auto fail = [&]() {
    failed_ = true;
    posRef = pos;
    return Status::Error;
  };

  if (!started_) {
    // The encoder's first byte is always 0; the next four start the code.
    if (inputSize < 5 || in[0] != 0) return fail();
    code_ = (std::uint32_t{in[1]} << 24) | (std::uint32_t{in[2]} << 16) | (std::uint32_t{in[3]} << 8) | in[4];
    range_ = 0xFFFFFFFFu;
    in += 5;
    started_ = true;
    // The code must lie below the range; the later steps rely on this and preserve it.
    if (code_ == range_) return fail();
  }

  std::uint32_t range = range_;
  std::uint32_t code = code_;
  unsigned state = state_;
  std::uint32_t rep0 = rep0_, rep1 = rep1_, rep2 = rep2_, rep3 = rep3_;
  bool exhausted = exhausted_;
  std::uint16_t* const probs = m_.probs.data();
  const unsigned lc = m_.lc;
  const std::size_t lpMask = (std::size_t{1} << m_.lp) - 1;
  const std::size_t pbMask = (std::size_t{1} << m_.pb) - 1;
  Status status = Status::Limit;

  // Copies what fits below limit and leaves the remainder in pending_ for the next call: length 10
  // with 4 bytes of room copies 4 and leaves 6. rep0 must be below pos, which is checked before a
  // match is started.
  auto copyMatch = [&](std::uint32_t length) {
    const std::size_t n = std::min<std::size_t>(length, limit - pos);
    std::uint8_t* d = out + pos;
    const std::uint8_t* s = d - rep0 - 1;
    if (std::size_t{rep0} + 1 >= n) {
      std::memcpy(d, s, n);
    } else {
      // A distance shorter than the copy repeats its own output, which needs this order, byte by
      // byte.
      for (std::size_t k = 0; k < n; ++k) d[k] = s[k];
    }
    pos += n;
    pending_ = static_cast<std::uint32_t>(length - n);
  };

  if (pending_ > 0) copyMatch(pending_);

  while (pos < limit) {
    if (exhausted) return fail();
    const std::size_t posState = pos & pbMask;
    std::uint16_t* p = probs + kIsMatch + state * kPosStatesMax + posState;
    bool isMatch = false;
    GD_LZMA_BIT(p, isMatch = false, isMatch = true)
    if (!isMatch) {
      // Literal, with the matched-literal coder right after a match.
      const unsigned prev = pos > 0 ? out[pos - 1] : 0;
      // The coder is chosen by the low lp bits of the position and the high lc bits of the
      // previous byte: with lc = 3, lp = 0 and previous byte 97, 97 >> 5 = 3 selects the fourth
      // block of 0x300 entries.
      std::uint16_t* lit = probs + kLiteral + 0x300 * (((pos & lpMask) << lc) + (prev >> (8 - lc)));
      unsigned symbol = 1;
      // States 7 to 11 follow a match or repeat, so rep0 has been checked against pos and the byte
      // at that distance exists.
      if (state >= 7) {
        unsigned matchByte = out[pos - rep0 - 1];
        do {
          const unsigned matchBit = (matchByte >> 7) & 1;
          matchByte <<= 1;
          unsigned bit = 0;
          GD_LZMA_BIT(lit + ((1 + matchBit) << 8) + symbol, bit = 0, bit = 1)
          symbol = (symbol << 1) | bit;
          // After the first difference the old byte no longer serves as context, and the plain
          // loop below reads the remaining bits.
          if (matchBit != bit) break;
        } while (symbol < 0x100);
      }
      while (symbol < 0x100) GD_LZMA_BIT(lit + symbol, symbol = symbol << 1, symbol = (symbol << 1) | 1)
      out[pos++] = static_cast<std::uint8_t>(symbol);
      state = state < 4 ? 0 : (state < 10 ? state - 3 : state - 6);
      continue;
    }

    std::uint32_t length = 0;
    std::uint16_t* lenCoder = nullptr;
    bool isRep = false;
    GD_LZMA_BIT(probs + kIsRep + state, isRep = false, isRep = true)
    if (isRep) {
      if (pos == 0) return fail();
      bool g0 = false;
      GD_LZMA_BIT(probs + kIsRepG0 + state, g0 = false, g0 = true)
      if (!g0) {
        bool longRep = false;
        GD_LZMA_BIT(probs + kIsRep0Long + state * kPosStatesMax + posState, longRep = false, longRep = true)
        if (!longRep) {
          // Short repeat: one byte at the last distance.
          if (rep0 >= pos) return fail();
          out[pos] = out[pos - rep0 - 1];
          ++pos;
          state = state < 7 ? 9 : 11;
          continue;
        }
      } else {
        // The chosen distance moves to the front and those before it step back: taking c from (a,
        // b, c, d) gives (c, a, b, d).
        std::uint32_t distance = 0;
        bool g1 = false;
        GD_LZMA_BIT(probs + kIsRepG1 + state, g1 = false, g1 = true)
        if (!g1) {
          distance = rep1;
        } else {
          bool g2 = false;
          GD_LZMA_BIT(probs + kIsRepG2 + state, g2 = false, g2 = true)
          if (!g2) {
            distance = rep2;
          } else {
            distance = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = distance;
      }
      lenCoder = probs + kRepLenCoder;
      state = state < 7 ? 8 : 11;
    } else {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      lenCoder = probs + kLenCoder;
      state = state < 7 ? 7 : 10;
    }

    // Length: 2..9 low, 10..17 mid, 18..273 high.
    bool choice = false;
    GD_LZMA_BIT(lenCoder + kLenChoice, choice = false, choice = true)
    if (!choice) {
      // The three trees give 0 to 7, 8 to 15 and 16 to 271; the minimum length of 2 is added after
      // the end marker test.
      GD_LZMA_TREE(lenCoder + kLenLow + posState * 8, 3, length)
    } else {
      bool choice2 = false;
      GD_LZMA_BIT(lenCoder + kLenChoice2, choice2 = false, choice2 = true)
      if (!choice2) {
        GD_LZMA_TREE(lenCoder + kLenMid + posState * 8, 3, length)
        length += 8;
      } else {
        GD_LZMA_TREE(lenCoder + kLenHigh, 8, length)
        length += 16;
      }
    }

    if (!isRep) {
      // Distance: a 6-bit slot per length state, then reverse-coded or
      // direct bits with 4 reverse-coded align bits.
      const unsigned lenState = length < 3 ? length : 3;
      unsigned slot = 0;
      GD_LZMA_TREE(probs + kPosSlot + lenState * 64, 6, slot)
      std::uint32_t distance = slot;
      // Slots 0 to 3 are the distance itself; higher slots give its two top bits and the number of
      // bits below. Slot 10 has 4 such bits and starts at 2 << 4 = 32, so it spans 32 to 47.
      if (slot >= 4) {
        const unsigned directBits = (slot >> 1) - 1;
        distance = (2u | (slot & 1u)) << directBits;
        if (slot < 14) {
          std::uint16_t* spec = probs + kSpecPos + distance - slot - 1;
          unsigned m = 1;
          for (unsigned i = 0; i < directBits; ++i) {
            // Bits arrive lowest first, and m walks the tree of the bits read so far.
            GD_LZMA_BIT(spec + m, m = 2 * m, (m = 2 * m + 1, distance |= 1u << i))
          }
        } else {
          std::uint32_t direct = 0;
          // Direct bits are close to random: decoded without a branch
          // (code < 2 * range, so code - range wraps exactly when the bit is 0).
          for (unsigned i = 0; i < directBits - 4; ++i) {
            // With range halved to 4, code 5 becomes 1, zero is 0 and a 1 is appended; code 3
            // wraps, zero is all ones, which restores the code and appends 0.
            range >>= 1;
            code -= range;
            const std::uint32_t zero = 0u - (code >> 31);
            code += range & zero;
            direct = (direct << 1) + (zero + 1);
            GD_LZMA_NORMALIZE
          }
          // Slot 63 starts at 3 << 30; 26 direct bits of ones and four align bits of ones bring it
          // to 0xFFFFFFFF, the end marker.
          distance += direct << 4;
          unsigned m = 1;
          for (unsigned i = 0; i < 4; ++i) {
            GD_LZMA_BIT(probs + kAlign + m, m = 2 * m, (m = 2 * m + 1, distance |= 1u << i))
          }
        }
      }
      rep0 = distance;
      if (rep0 == kEndMarker) {
        status = exhausted ? Status::Error : Status::EndMarker;
        break;
      }
    }
    // rep0 = pos - 1 still reaches the first byte; anything larger would read in front of the
    // output.
    if (rep0 >= pos) return fail();
    length += 2;
    copyMatch(length);
  }

  // Filling the output is no success when padding was needed on the way.
  if (status == Status::Limit && exhausted) return fail();
  range_ = range;
  code_ = code;
  state_ = state;
  rep0_ = rep0;
  rep1_ = rep1;
  rep2_ = rep2;
  rep3_ = rep3;
  exhausted_ = exhausted;
  inPos_ = static_cast<std::size_t>(in - input);
  posRef = pos;
  if (status == Status::Error) failed_ = true;
  return status;
}

#undef GD_LZMA_TREE
#undef GD_LZMA_BIT
#undef GD_LZMA_NORMALIZE

struct Header {
  std::uint8_t properties = 0;
  std::uint32_t dictionary = 0;
  std::uint64_t size = 0;
};

// Expects 13 bytes and assembles the numbers lowest byte first, whatever the host's byte order.
Header ParseHeader(const std::uint8_t* p) {
  Header h;
  h.properties = p[0];
  for (int i = 0; i < 4; ++i) h.dictionary |= std::uint32_t{p[1 + i]} << (8 * i);
  for (int i = 0; i < 8; ++i) h.size |= std::uint64_t{p[5 + i]} << (8 * i);
  return h;
}

// Decodes data (after the header) into output, growing it with the data
// up to the stored size (or, for an unknown size, up to maxOutput).
bool DecodeGrowing(LZMAState& model, std::uint64_t storedSize, const std::uint8_t* data, std::size_t dataSize,
                   std::vector<std::uint8_t>& output, std::uint64_t maxOutput) {
  const bool known = storedSize != kLZMAUnknownSize;
  output.clear();
  if (known && storedSize > maxOutput) return false;
  const std::uint64_t target = known ? storedSize : maxOutput;
  RangeDecoder decoder(model);
  // The stored size is a claim; the first allocation is bounded by what the
  // input can plausibly expand to, and the buffer doubles from there.
  const std::uint64_t plausible = std::max<std::uint64_t>(std::uint64_t{1} << 20, std::uint64_t{dataSize} * 64);
  // 1000 bytes of input that claim 4 GiB get 1 MiB at first; 1 MiB of input gets up to 64 MiB.
  output.resize(static_cast<std::size_t>(std::min(target, plausible)));
  std::size_t pos = 0;
  for (;;) {
    // output.data() is taken anew each round because resize may move the storage; the old
    // contents, which serve as dictionary, are kept.
    const auto status = decoder.Decode(data, dataSize, output.data(), pos, output.size());
    if (status == RangeDecoder::Status::Error) {
      output.resize(pos);
      return false;
    }
    if (status == RangeDecoder::Status::EndMarker) {
      output.resize(pos);
      return !known || pos == storedSize;
    }
    if (pos == target) {
      output.resize(pos);
      // Unknown size: the data went on past the limit without an end marker.
      return known;
    }
    // The size isn't 0 here, since a target of 0 has returned above, so doubling makes progress
    // each time.
    output.resize(static_cast<std::size_t>(std::min<std::uint64_t>(target, std::uint64_t{output.size()} * 2)));
  }
}

void PutLE(Stream& s, std::uint64_t v, int bytes) {
  std::uint8_t b[8];
  for (int i = 0; i < bytes; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  s.WriteBuffer(b, static_cast<std::size_t>(bytes));
}

struct LevelParameters {
  std::uint32_t dictionary;
  std::uint32_t fastBytes;
};

constexpr LevelParameters kLevels[4] = {{32768, 32}, {2u << 20, 32}, {8u << 20, 64}, {32u << 20, 64}};

// liblzma's decoder allocates the dictionary the header asks for; it never
// needs to be larger than the data, and an unknown size gets this much at most.
constexpr std::uint32_t kMaxUnknownSizeDictionary = 256u << 20;

class LzmaStreamGuard {
 public:
  lzma_stream s = LZMA_STREAM_INIT;
  // Frees the coder on each return path; LZMA_STREAM_INIT makes this valid even when no coder was
  // set up.
  ~LzmaStreamGuard() { lzma_end(&s); }
};

}  // namespace

// Each of the 2^(lc + lp) literal contexts has three sets of 256: lc = 3 and lp = 0 give 1846 +
// 6144 = 7990.
std::size_t LZMAGetNumProbs(const LZMAState& state) { return 1846 + (std::size_t{768} << (state.lc + state.lp)); }

// The byte is (pb * 5 + lp) * 9 + lc, at most (4 * 5 + 4) * 9 + 8 = 224. 93 gives lc = 3, lp = 0
// and pb = 2.
bool LZMADecodeProperties(LZMAState& state, std::uint8_t properties) {
  if (properties > 224) return false;
  state.lc = properties % 9;
  state.lp = (properties / 9) % 5;
  state.pb = properties / 45;
  return true;
}

// Decodes data without a header in one go, so lc, lp and pb of the state must be set beforehand. A
// full output is a success as well as an end marker; on failure both counts stay 0.
bool LZMADecodeBuffer(LZMAState& state, const std::uint8_t* input, std::size_t inputSize, std::size_t& inputUsed,
                      std::uint8_t* output, std::size_t outputSize, std::size_t& outputProduced) {
  inputUsed = 0;
  outputProduced = 0;
  RangeDecoder decoder(state);
  std::size_t pos = 0;
  const auto status = decoder.Decode(input, inputSize, output, pos, outputSize);
  if (status == RangeDecoder::Status::Error) return false;
  inputUsed = decoder.InputUsed();
  outputProduced = pos;
  return true;
}

bool LZMADecodeToVector(const std::uint8_t* stream, std::size_t size, std::vector<std::uint8_t>& output,
                        std::uint64_t maxOutput) {
  output.clear();
  if (size < 13) return false;
  const Header header = ParseHeader(stream);
  LZMAState model;
  if (!LZMADecodeProperties(model, header.properties)) return false;
  return DecodeGrowing(model, header.size, stream + 13, size - 13, output, maxOutput);
}

// Source and destination must be different streams, as bytes refers to the source's own storage
// while the destination is cleared and filled.
bool LZMADecompressMemoryStreams(MemoryStream& source, MemoryStream& destination, std::uint64_t maxOutput) {
  if (source.Seek(0, SeekOrigin::Begin) != 0) return false;
  const auto& bytes = source.Bytes();
  destination.Clear();
  if (bytes.size() < 13) return false;
  const Header header = ParseHeader(bytes.data());
  LZMAState model;
  if (!LZMADecodeProperties(model, header.properties)) return false;
  source.Seek(13, SeekOrigin::Begin);
  const bool ok = DecodeGrowing(model, header.size, bytes.data() + 13, bytes.size() - 13, destination.Bytes(), maxOutput);
  destination.Seek(0, SeekOrigin::Begin);
  return ok;
}

bool LZMACompressStream(Stream& source, Stream& destination, int level, const LZMAProgress& progress) {
  const LevelParameters& params = kLevels[std::clamp(level, 0, 3)];
  const std::int64_t sourceSize = std::max<std::int64_t>(source.Size(), 0);

  lzma_options_lzma options;
  // A true result means failure. The preset fills the fields that aren't set below.
  if (lzma_lzma_preset(&options, 6)) return false;
  // A dictionary larger than the data finds nothing more; the header still
  // names the level's size, which any decoder may allocate up to.
  options.dict_size = static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(sourceSize, LZMA_DICT_SIZE_MIN, params.dictionary));
  options.lc = 3;
  options.lp = 0;
  options.pb = 2;
  options.mode = LZMA_MODE_NORMAL;
  options.nice_len = params.fastBytes;
  options.mf = LZMA_MF_BT4;
  options.depth = 0;
  options.ext_flags = 0;  // no end marker: the size is in the header
  options.ext_size_low = 0;
  options.ext_size_high = 0;
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  LzmaStreamGuard guard;
  // The encoder is set up before the header goes out, so a failure up to here leaves the
  // destination untouched.
  if (lzma_raw_encoder(&guard.s, filters) != LZMA_OK) return false;

  const std::uint8_t properties = static_cast<std::uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  destination.WriteBuffer(&properties, 1);
  PutLE(destination, params.dictionary, 4);
  source.Seek(0, SeekOrigin::Begin);
  PutLE(destination, static_cast<std::uint64_t>(sourceSize), 8);
  if (auto* memory = dynamic_cast<MemoryStream*>(&destination)) {
    memory->Bytes().reserve(static_cast<std::size_t>(memory->Position() + sourceSize / 2 + 64));
  }

  if (progress) progress(0, static_cast<std::uint32_t>(sourceSize));
  // Gives about 50 reports over the whole source; it is at least 1, or the loop that advances
  // nextReport would never end.
  const std::uint64_t step = std::max<std::uint64_t>(static_cast<std::uint64_t>(sourceSize) / 50, 1);
  std::uint64_t nextReport = step;
  std::uint64_t consumed = 0;
  std::vector<std::uint8_t> in(1 << 16);
  std::vector<std::uint8_t> out(1 << 16);
  bool finishing = false;
  guard.s.next_in = nullptr;
  guard.s.avail_in = 0;
  for (;;) {
    if (guard.s.avail_in == 0 && !finishing) {
      const std::size_t n = source.Read(in.data(), in.size());
      guard.s.next_in = in.data();
      guard.s.avail_in = n;
      // Once set this stays set, because liblzma expects LZMA_FINISH to be repeated until the
      // stream ends.
      if (n == 0) finishing = true;
    }
    guard.s.next_out = out.data();
    guard.s.avail_out = out.size();
    const std::uint64_t before = guard.s.total_in;
    const lzma_ret ret = lzma_code(&guard.s, finishing ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = out.size() - guard.s.avail_out;
    // Written before ret is examined, since the call that ends the stream can still deliver bytes.
    if (produced > 0) destination.WriteBuffer(out.data(), produced);
    consumed += guard.s.total_in - before;
    if (progress && consumed >= nextReport) {
      progress(1, static_cast<std::uint32_t>(consumed));
      while (nextReport <= consumed) nextReport += step;
    }
    if (ret == LZMA_STREAM_END) break;
    if (ret != LZMA_OK) return false;
  }
  if (progress) progress(1, static_cast<std::uint32_t>(consumed));

  if (auto* memory = dynamic_cast<MemoryStream*>(&destination)) memory->SetSize(memory->Position());
  destination.Seek(0, SeekOrigin::Begin);
  return destination.Size() > 0;
}

bool LZMADecompressStream(Stream& source, Stream& destination, const LZMAProgress& progress) {
  // Two memory streams without a callback go to RangeDecoder; other combinations go through
  // liblzma in pieces.
  if (!progress) {
    auto* sourceMemory = dynamic_cast<MemoryStream*>(&source);
    auto* destinationMemory = dynamic_cast<MemoryStream*>(&destination);
    if (sourceMemory != nullptr && destinationMemory != nullptr) {
      return LZMADecompressMemoryStreams(*sourceMemory, *destinationMemory);
    }
  }
  if (source.Seek(0, SeekOrigin::Begin) != 0) return false;
  std::uint8_t raw[13];
  // Read byte by byte, so a source that returns short counts can still supply the header.
  for (std::uint8_t& b : raw) {
    if (source.Read(&b, 1) != 1) return false;
  }
  const Header header = ParseHeader(raw);
  const bool known = header.size != kLZMAUnknownSize;
  if (known && header.size > kMaxDecodedSize) return false;

  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6)) return false;
  LZMAState model;
  if (!LZMADecodeProperties(model, header.properties)) return false;
  options.lc = model.lc;
  options.lp = model.lp;
  options.pb = model.pb;
  std::uint64_t dictionary = header.dictionary;
  // No distance can exceed the data, so a small file whose header names a large dictionary needs
  // little memory.
  if (known) dictionary = std::min<std::uint64_t>(dictionary, header.size);
  if (!known && dictionary > kMaxUnknownSizeDictionary) return false;
  options.dict_size = static_cast<std::uint32_t>(std::max<std::uint64_t>(dictionary, LZMA_DICT_SIZE_MIN));
  options.preset_dict = nullptr;
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  lzma_set_ext_size(options, header.size);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  LzmaStreamGuard guard;
  if (lzma_raw_decoder(&guard.s, filters) != LZMA_OK) return false;

  // Emptied only now, after the header and the decoder's settings have been accepted.
  destination.SetSize(0);
  destination.Seek(0, SeekOrigin::Begin);
  std::vector<std::uint8_t> in(1 << 16);
  std::vector<std::uint8_t> out(1 << 16);
  bool inputEnded = false;
  bool ok = false;
  for (;;) {
    if (guard.s.avail_in == 0 && !inputEnded) {
      const std::size_t n = source.Read(in.data(), in.size());
      guard.s.next_in = in.data();
      guard.s.avail_in = n;
      inputEnded = n == 0;
    }
    guard.s.next_out = out.data();
    guard.s.avail_out = out.size();
    const lzma_ret ret = lzma_code(&guard.s, inputEnded ? LZMA_FINISH : LZMA_RUN);
    const std::size_t produced = out.size() - guard.s.avail_out;
    // Tested before writing, so the piece that passes the limit is dropped.
    if (guard.s.total_out > kMaxDecodedSize) break;
    if (produced > 0) destination.WriteBuffer(out.data(), produced);
    if (ret == LZMA_STREAM_END) {
      // With a stored size, the total must match it exactly.
      ok = !known || guard.s.total_out == header.size;
      break;
    }
    if (ret != LZMA_OK) break;
    if (inputEnded && produced == 0) break;  // truncated: no progress is possible
  }
  destination.Seek(0, SeekOrigin::Begin);
  return ok;
}

}  // namespace gd
