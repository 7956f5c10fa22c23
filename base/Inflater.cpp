/*
 * Decodes raw Deflate data from memory or from a source. Decoder::Run reads a block header, hands
 * the block to Stored, Dynamic or straight to Block, and repeats until the final one; Dynamic
 * first builds the block's own tables, while fixed blocks share one static pair. These methods
 * work on one 64-bit bit buffer and one set of input and output pointers. The derived decoders set
 * those pointers before Run and supply MakeRoom, which may move the output data, so pointers into
 * it are taken afresh afterwards. Byte counts are read out once Run has returned.
 */
#include "base/Inflater.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/HuffmanTable.h"

namespace gd::inflate {

namespace {

using huffman::Table;

// First-level table sizes: large enough that nearly every code resolves in
// one lookup, small enough to stay in the L1 cache.
constexpr unsigned kLitLenRoot = 10;
constexpr unsigned kDistRoot = 8;
constexpr unsigned kCodeLenRoot = 7;

// The fast loop runs while this much input and output room is left: one
// refill (8 bytes) per symbol, and a match of 258 bytes plus the overshoot
// of the 8-byte copy.
constexpr std::ptrdiff_t kFastInMargin = 16;
constexpr std::ptrdiff_t kFastOutMargin = 258 + 16;

// Symbol templates of RFC 1951, 3.2.5.
struct SymbolTables {
  std::array<std::uint32_t, 288> litLen{};
  std::array<std::uint32_t, 32> dist{};
  std::array<std::uint32_t, 19> codeLen{};
};

constexpr SymbolTables MakeSymbolTables() {
  SymbolTables t;
  for (unsigned i = 0; i < 256; ++i) t.litLen[i] = huffman::Symbol(i, 0, huffman::kLiteral);
  t.litLen[256] = huffman::Symbol(0, 0, huffman::kEndOfBlock);
  constexpr unsigned lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  constexpr unsigned lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (unsigned i = 0; i < 29; ++i) t.litLen[257 + i] = huffman::Symbol(lengthBase[i], lengthExtra[i], 0);
  // The fixed code gives these two symbols codes as well, so they need an entry; the invalid flag
  // makes Block refuse them.
  t.litLen[286] = t.litLen[287] = huffman::kInvalidSymbol;
  constexpr unsigned distBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                     193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
  // From symbol 4 on, the extra bits grow by one every two symbols: i = 10 gives 10 / 2 - 1 = 4
  // bits on base 33, distances 33 to 48, and i = 29 gives 13 bits, up to 24577 + 8191 = 32768.
  for (unsigned i = 0; i < 30; ++i) t.dist[i] = huffman::Symbol(distBase[i], i < 4 ? 0 : i / 2 - 1, 0);
  t.dist[30] = t.dist[31] = huffman::kInvalidSymbol;
  for (unsigned i = 0; i < 19; ++i) t.codeLen[i] = huffman::Symbol(i, 0, 0);
  return t;
}

constexpr SymbolTables kSymbols = MakeSymbolTables();

struct FixedTables {
  Table litLen;
  Table dist;
  // Both codes fill their code space exactly, 152/256 + 112/512 + 24/128 = 1 and 32/32 = 1, so no
  // bit pattern is left without an entry.
  FixedTables() {
    std::array<std::uint8_t, 288> lengths{};
    for (unsigned i = 0; i < 144; ++i) lengths[i] = 8;
    for (unsigned i = 144; i < 256; ++i) lengths[i] = 9;
    for (unsigned i = 256; i < 280; ++i) lengths[i] = 7;
    for (unsigned i = 280; i < 288; ++i) lengths[i] = 8;
    huffman::Build(litLen, lengths.data(), 288, kSymbols.litLen.data(), kLitLenRoot);
    std::array<std::uint8_t, 32> distLengths;
    distLengths.fill(5);
    huffman::Build(dist, distLengths.data(), 32, kSymbols.dist.data(), kDistRoot);
  }
};

const FixedTables& Fixed() {
  static const FixedTables tables;
  return tables;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian host
}

// The decoder proper. Input arrives in [in_, inEnd_) and is topped up by
// MoreInput; output goes to [out_, outEnd_) with outBase_ the oldest byte a
// distance may reach, and MakeRoom provides more room (growing a buffer or
// flushing and sliding a window).
class Decoder {
 public:
  virtual ~Decoder() = default;
  Status Run();

 protected:
  // Adds input after [in_, inEnd_) (keeping the unread bytes); false when
  // the input has ended.
  virtual bool MoreInput() { return false; }
  // Makes outEnd_ - out_ >= need if it can; gives as much room as allowed
  // even when that is less.
  virtual Status MakeRoom(std::size_t need) = 0;

  const std::uint8_t* in_ = nullptr;
  const std::uint8_t* inEnd_ = nullptr;
  bool inputEnded_ = false;
  // The next unread bit is bit 0. Bits at and above bitcount_ may already hold the start of the
  // byte at in_; Refill ORs the same bits in again, which changes nothing.
  std::uint64_t bitbuf_ = 0;
  unsigned bitcount_ = 0;
  unsigned overrun_ = 0;  // zero bytes supplied past the end of the input

  std::uint8_t* outBase_ = nullptr;
  std::uint8_t* out_ = nullptr;
  std::uint8_t* outEnd_ = nullptr;

 private:
  bool Refill();
  // Padding sits above the real bits, so it has been used once it exceeds what is left: with
  // overrun_ = 2 and bitcount_ = 12, 4 of the 16 padding bits are gone.
  bool Overran() const { return overrun_ * 8 > bitcount_; }
  // The caller must make sure that bitcount_ >= n, or the count wraps. n = 0 gives 0, which lets
  // symbols without extra bits take the same path.
  std::uint32_t Bits(unsigned n) {
    const auto v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
    bitbuf_ >>= n;
    bitcount_ -= n;
    return v;
  }
  void TopUpInput() {
    // MoreInput comes last in the test because it may move the unread bytes; once it reports no
    // more, inputEnded_ keeps it from being asked again.
    if (!inputEnded_ && inEnd_ - in_ < kFastInMargin && !MoreInput()) inputEnded_ = true;
  }
  Status Stored();
  Status Dynamic();
  Status Block(const Table& litLen, const Table& dist);

  Table litLen_;
  Table dist_;
  Table codeLen_;
};

// Tops the bit buffer up to at least 56 bits. Past the end of the input it
// supplies zero bytes and counts them; a stream that needs more than eight
// of them has run past its end and is cut off there.
bool Decoder::Refill() {
  // Loads 8 bytes but advances in_ just by the whole bytes that fit: at bitcount_ = 13 that is 50
  // >> 3 = 6 bytes, and 13 + 48 = 61 = 13 | 56.
  if (inEnd_ - in_ >= 8) {
    bitbuf_ |= Load64(in_) << bitcount_;
    in_ += (63 - bitcount_) >> 3;
    bitcount_ |= 56;
    return true;
  }
  while (bitcount_ < 56) {
    if (in_ == inEnd_) {
      if (!inputEnded_ && MoreInput()) continue;
      inputEnded_ = true;
      // A valid stream can need padding, since 56 bits are asked for even when its last code is
      // shorter. The count is never reset, so decoding can't go on for ever on padding alone.
      if (++overrun_ > 8) return false;
      bitcount_ += 8;
    } else {
      bitbuf_ |= std::uint64_t{*in_++} << bitcount_;
      bitcount_ += 8;
    }
  }
  return true;
}

Status Decoder::Run() {
  for (;;) {
    TopUpInput();
    if (!Refill()) return Status::Truncated;
    const std::uint32_t final = Bits(1);
    const std::uint32_t type = Bits(2);
    // Tested before the type is acted on, because padding reads as type 0 and would pass for a
    // stored block.
    if (Overran()) return Status::Truncated;
    Status s = Status::BadData;
    if (type == 0) s = Stored();
    if (type == 1) s = Block(Fixed().litLen, Fixed().dist);
    if (type == 2) s = Dynamic();
    if (s != Status::Ok) return s;
    if (final) return Status::Ok;
  }
}

// RFC 1951, 3.2.4: a stored block starts at the next byte boundary.
Status Decoder::Stored() {
  // in_ is at a byte boundary, so the surplus over whole bytes in the buffer is the rest of the
  // current byte: 61 bits drop 5 and leave 7 bytes.
  Bits(bitcount_ & 7);
  if (bitcount_ < 32 && !Refill()) return Status::Truncated;
  const std::uint32_t len = Bits(16);
  const std::uint32_t nlen = Bits(16);
  if (Overran()) return Status::Truncated;
  if (len != (~nlen & 0xFFFF)) return Status::BadData;
  std::uint32_t left = len;
  // Refill has read ahead, so the first bytes of the block are in the bit buffer and have to be
  // written before those at in_.
  while (left > 0 && bitcount_ >= 8) {
    // Stricter than Overran: when nothing but padding is left, the next byte would already be a
    // false one.
    if (overrun_ * 8 >= bitcount_) return Status::Truncated;
    if (out_ == outEnd_) {
      const Status s = MakeRoom(1);
      if (out_ == outEnd_) return s;
    }
    *out_++ = static_cast<std::uint8_t>(Bits(8));
    --left;
  }
  if (left == 0) return Status::Ok;
  // The bit buffer holds no whole byte any more (only, perhaps, the low
  // bits of the byte at in_), so the copy continues from the input.
  bitbuf_ = 0;
  // The copy below moves in_, so leftover low bits would be ORed into an unrelated byte by the
  // next Refill.
  bitcount_ = 0;
  while (left > 0) {
    if (in_ == inEnd_) {
      if (inputEnded_ || !MoreInput()) {
        inputEnded_ = true;
        return Status::Truncated;
      }
      continue;
    }
    // The cap keeps each request to MakeRoom well below what StreamDecoder's window can free at
    // once.
    std::size_t n = std::min<std::size_t>({left, static_cast<std::size_t>(inEnd_ - in_), 16384});
    if (static_cast<std::size_t>(outEnd_ - out_) < n) {
      const Status s = MakeRoom(n);
      n = std::min<std::size_t>(n, static_cast<std::size_t>(outEnd_ - out_));
      if (n == 0) return s;
    }
    std::memcpy(out_, in_, n);
    out_ += n;
    in_ += n;
    left -= static_cast<std::uint32_t>(n);
  }
  return Status::Ok;
}

// RFC 1951, 3.2.7.
Status Decoder::Dynamic() {
  if (!Refill()) return Status::Truncated;
  // The counts come to 257 to 288, 1 to 32 and 4 to 19, so they stay within the arrays below.
  const unsigned hlit = Bits(5) + 257;
  const unsigned hdist = Bits(5) + 1;
  const unsigned hclen = Bits(4) + 4;
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::array<std::uint8_t, 19> codeLengths{};
  for (unsigned i = 0; i < hclen; ++i) {
    if (bitcount_ < 3 && !Refill()) return Status::Truncated;
    codeLengths[kOrder[i]] = static_cast<std::uint8_t>(Bits(3));
  }
  if (Overran()) return Status::Truncated;
  // Completeness matters here: the loop below looks symbols up without testing for invalid
  // entries.
  if (!huffman::Build(codeLen_, codeLengths.data(), 19, kSymbols.codeLen.data(), kCodeLenRoot) ||
      codeLen_.completeness != huffman::Completeness::Complete) {
    return Status::BadData;
  }

  // Literal/length and distance lengths form one sequence, because a repeat may run across the
  // boundary between them.
  std::array<std::uint8_t, 288 + 32> lengths{};
  const unsigned total = hlit + hdist;
  unsigned i = 0;
  while (i < total) {
    // 14 bits cover a code of up to 7 bits and the up to 7 extra bits of a repeat.
    if (bitcount_ < 14 && !Refill()) return Status::Truncated;
    const std::uint32_t e = codeLen_.Lookup(bitbuf_);
    Bits(huffman::CodeLength(e));
    const unsigned sym = huffman::Value(e);
    unsigned repeat = 0;
    std::uint8_t value = 0;
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 16) {
      // Symbol 16 copies the previous length, and at the start there is none.
      if (i == 0) return Status::BadData;
      value = lengths[i - 1];
      repeat = 3 + Bits(2);
    } else if (sym == 17) {
      repeat = 3 + Bits(3);
    } else {
      repeat = 11 + Bits(7);
    }
    if (repeat > total - i) return Status::BadData;
    std::fill_n(lengths.begin() + i, repeat, value);
    i += repeat;
  }
  if (Overran()) return Status::Truncated;
  if (lengths[256] == 0) return Status::BadData;  // no end-of-block code

  if (!huffman::Build(litLen_, lengths.data(), hlit, kSymbols.litLen.data(), kLitLenRoot)) return Status::BadData;
  // An incomplete literal/length code is refused, except the degenerate
  // code of one symbol with a 1-bit code that other decoders accept too.
  if (litLen_.completeness != huffman::Completeness::Complete &&
      !(litLen_.usedCodes == 1 && litLen_.maxLength == 1)) {
    return Status::BadData;
  }
  // Distance codes may be incomplete (RFC 1951 3.2.7 allows one code, or
  // none for a block of literals); unreachable entries are invalid.
  if (!huffman::Build(dist_, lengths.data() + hlit, hdist, kSymbols.dist.data(), kDistRoot)) return Status::BadData;
  return Block(litLen_, dist_);
}

// Decodes symbols until the end-of-block code, choosing anew between two paths as the margins
// allow. Both keep the same state in the members between symbols, so a block can change over
// wherever the room runs out or returns. The tables must have been built with kLitLenRoot and
// kDistRoot, because the fast loop masks with these constants and not with Table::rootBits.
Status Decoder::Block(const Table& litLenTable, const Table& distTable) {
  const std::uint32_t* const lit = litLenTable.entries.data();
  const std::uint32_t* const dst = distTable.entries.data();
  constexpr std::uint64_t litMask = (1u << kLitLenRoot) - 1;
  constexpr std::uint64_t distMask = (1u << kDistRoot) - 1;

  for (;;) {
    if (inEnd_ - in_ >= kFastInMargin && outEnd_ - out_ >= kFastOutMargin) {
      // Fast loop: no input or output checks beyond the margins.
      const std::uint8_t* in = in_;
      // Work is done on local copies, since a store through a byte pointer could alias the
      // members. The loop is left by its condition or by break, never by return, so the copies get
      // written back.
      std::uint64_t bitbuf = bitbuf_;
      unsigned bitcount = bitcount_;
      std::uint8_t* out = out_;
      const std::uint8_t* const inLimit = inEnd_ - kFastInMargin;
      std::uint8_t* const outLimit = outEnd_ - kFastOutMargin;
      Status status = Status::Ok;
      bool endOfBlock = false;
      do {
        // One refill serves a whole match: 15 bits of length code, 5 extra, 15 of distance code
        // and 13 extra are 48, and at least 56 are present.
        bitbuf |= Load64(in) << bitcount;
        in += (63 - bitcount) >> 3;
        bitcount |= 56;

        std::uint32_t e = lit[bitbuf & litMask];
        if (e & huffman::kLink) {
          // A link's value is where its sub-table starts and its length field is the index width.
          // The entry found there holds the length of the whole code, root bits included.
          e = lit[huffman::Value(e) + ((bitbuf >> kLitLenRoot) & ((1u << huffman::CodeLength(e)) - 1))];
        }
        if (e & huffman::kLiteral) {
          bitbuf >>= huffman::CodeLength(e);
          bitcount -= huffman::CodeLength(e);
          *out++ = static_cast<std::uint8_t>(huffman::Value(e));
          // A second literal fits the bits already present more often than not.
          e = lit[bitbuf & litMask];
          // An entry of another kind, a link included, is not consumed and is looked up again
          // after the next refill.
          if ((e & huffman::kLiteral) && huffman::CodeLength(e) <= bitcount) {
            bitbuf >>= huffman::CodeLength(e);
            bitcount -= huffman::CodeLength(e);
            *out++ = static_cast<std::uint8_t>(huffman::Value(e));
          }
          continue;
        }
        if (e & (huffman::kEndOfBlock | huffman::kInvalid)) {
          if (e & huffman::kInvalid) {
            status = Status::BadData;
          } else {
            bitbuf >>= huffman::CodeLength(e);
            bitcount -= huffman::CodeLength(e);
            endOfBlock = true;
          }
          break;
        }
        bitbuf >>= huffman::CodeLength(e);
        bitcount -= huffman::CodeLength(e);
        const unsigned lengthExtra = huffman::ExtraBits(e);
        const unsigned length = huffman::Value(e) + static_cast<unsigned>(bitbuf & ((1u << lengthExtra) - 1));
        bitbuf >>= lengthExtra;
        bitcount -= lengthExtra;

        e = dst[bitbuf & distMask];
        if (e & huffman::kLink) {
          e = dst[huffman::Value(e) + ((bitbuf >> kDistRoot) & ((1u << huffman::CodeLength(e)) - 1))];
        }
        if (e & huffman::kInvalid) {
          status = Status::BadData;
          break;
        }
        bitbuf >>= huffman::CodeLength(e);
        bitcount -= huffman::CodeLength(e);
        const unsigned distExtra = huffman::ExtraBits(e);
        const std::size_t distance = huffman::Value(e) + static_cast<unsigned>(bitbuf & ((1u << distExtra) - 1));
        bitbuf >>= distExtra;
        bitcount -= distExtra;
        if (distance > static_cast<std::size_t>(out - outBase_)) {
          status = Status::BadData;
          break;
        }
        const std::uint8_t* src = out - distance;
        std::uint8_t* const end = out + length;
        if (distance >= 8) {
          // Whole words; the last one may run up to 7 bytes past the match,
          // inside the margin, and is overwritten later.
          do {
            std::memcpy(out, src, 8);
            out += 8;
            src += 8;
          } while (out < end);
        } else if (distance == 1) {
          std::memset(out, *src, length);
        } else {
          // Source and target overlap, and bytes just written are read again: distance 2 after
          // "ab" with length 5 gives "ababa".
          for (std::uint8_t* p = out; p < end; ++p, ++src) *p = *src;
        }
        out = end;
      } while (in <= inLimit && out <= outLimit);
      in_ = in;
      bitbuf_ = bitbuf;
      bitcount_ = bitcount;
      out_ = out;
      if (status != Status::Ok) return status;
      if (endOfBlock) return Status::Ok;
      continue;
    }

    // Careful path: one symbol with every check, near the ends of the
    // input and output.
    if (inEnd_ - in_ < kFastInMargin && !inputEnded_) {
      TopUpInput();
      if (inEnd_ - in_ >= kFastInMargin && outEnd_ - out_ >= kFastOutMargin) continue;
    }
    if (outEnd_ - out_ < kFastOutMargin) {
      // A shortage isn't an error yet, because the rest of the block may still fit or be just its
      // end code; the writes below check their exact need.
      const Status s = MakeRoom(kFastOutMargin);
      if (s == Status::OutputRejected) return s;
      if (inEnd_ - in_ >= kFastInMargin && outEnd_ - out_ >= kFastOutMargin) continue;
    }
    if (!Refill()) return Status::Truncated;
    std::uint32_t e = litLenTable.Lookup(bitbuf_);
    if (e & huffman::kInvalid) return Overran() ? Status::Truncated : Status::BadData;
    Bits(huffman::CodeLength(e));
    if (e & huffman::kLiteral) {
      if (Overran()) return Status::Truncated;
      if (out_ == outEnd_) {
        const Status s = MakeRoom(1);
        if (out_ == outEnd_) return s;
      }
      *out_++ = static_cast<std::uint8_t>(huffman::Value(e));
      continue;
    }
    if (e & huffman::kEndOfBlock) return Overran() ? Status::Truncated : Status::Ok;
    const unsigned length = huffman::Value(e) + Bits(huffman::ExtraBits(e));
    e = distTable.Lookup(bitbuf_);
    if (e & huffman::kInvalid) return Overran() ? Status::Truncated : Status::BadData;
    Bits(huffman::CodeLength(e));
    const std::size_t distance = huffman::Value(e) + Bits(huffman::ExtraBits(e));
    if (Overran()) return Status::Truncated;
    if (distance > static_cast<std::size_t>(out_ - outBase_)) return Status::BadData;
    if (static_cast<std::size_t>(outEnd_ - out_) < length) {
      const Status s = MakeRoom(length);
      if (static_cast<std::size_t>(outEnd_ - out_) < length) return s;
    }
    // Taken after MakeRoom, which may have moved the data. The copy goes byte by byte, both for
    // overlapping matches and because there may be no room for an overshoot here.
    const std::uint8_t* src = out_ - distance;
    for (unsigned k = 0; k < length; ++k) out_[k] = src[k];
    out_ += length;
  }
}

// Input from one block of memory.
class MemoryInputDecoder : public Decoder {
 public:
  MemoryInputDecoder(const std::uint8_t* input, std::size_t size) : start_(input) {
    in_ = input;
    inEnd_ = input + size;
    inputEnded_ = true;
  }
  // With in_ 20 bytes along and bitcount_ = 61, 7 whole bytes are unused and 13 were consumed; a
  // byte used in part counts as consumed. Padding bytes are taken off first, as they never
  // advanced in_.
  std::uint64_t Consumed() const {
    // Whole bytes still in the bit buffer were read ahead, not used.
    const std::size_t ahead = bitcount_ / 8 - std::min(overrun_, bitcount_ / 8);
    return static_cast<std::uint64_t>(in_ - start_) - ahead;
  }

 private:
  const std::uint8_t* start_;
};

class VectorDecoder final : public MemoryInputDecoder {
 public:
  VectorDecoder(const std::uint8_t* input, std::size_t size, std::vector<std::uint8_t>& output,
                std::uint64_t maxOutput, std::size_t sizeHint)
      : MemoryInputDecoder(input, size), output_(output), max_(maxOutput) {
    output_.clear();
    const std::uint64_t first = std::min<std::uint64_t>(std::max<std::size_t>(sizeHint, 4096), max_);
    output_.resize(static_cast<std::size_t>(first));
    Point(0);
  }
  std::uint64_t Produced() const { return static_cast<std::uint64_t>(out_ - outBase_); }

 private:
  Status MakeRoom(std::size_t need) override {
    // Kept as an offset, because resize may move the storage and Point then rebuilds the pointers
    // from it.
    const std::size_t produced = static_cast<std::size_t>(out_ - outBase_);
    if (output_.size() - produced >= need) return Status::Ok;
    if (output_.size() < max_) {
      std::uint64_t grown = std::max<std::uint64_t>(output_.size() * 2, produced + need);
      grown = std::min<std::uint64_t>(grown, max_);
      output_.resize(static_cast<std::size_t>(grown));
      Point(produced);
    }
    return output_.size() - produced >= need ? Status::Ok : Status::OutputLimit;
  }
  void Point(std::size_t produced) {
    outBase_ = output_.data();
    out_ = outBase_ + produced;
    outEnd_ = outBase_ + output_.size();
  }

  std::vector<std::uint8_t>& output_;
  std::uint64_t max_;
};

class BufferDecoder final : public MemoryInputDecoder {
 public:
  BufferDecoder(const std::uint8_t* input, std::size_t size, std::uint8_t* output, std::size_t capacity)
      : MemoryInputDecoder(input, size) {
    outBase_ = out_ = output;
    outEnd_ = output + capacity;
  }
  std::uint64_t Produced() const { return static_cast<std::uint64_t>(out_ - outBase_); }

 private:
  Status MakeRoom(std::size_t need) override {
    return static_cast<std::size_t>(outEnd_ - out_) >= need ? Status::Ok : Status::OutputLimit;
  }
};

// Streams through a window: 32 KiB of history in front of up to 64 KiB of
// new output; when the new part is full it goes to the sink and the last
// 32 KiB slide to the front.
class StreamDecoder final : public Decoder {
 public:
  // Deflate distances go up to 32768, so this much has to stay in reach after a slide.
  static constexpr std::size_t kHistory = 32768;
  static constexpr std::size_t kPiece = 65536;
  static constexpr std::size_t kInput = 16384;

  // The extra margin leaves kPiece + kFastOutMargin bytes free after a slide, so Block gets the
  // room it asks for. The input starts empty and the first TopUpInput fills it.
  StreamDecoder(Source& source, Sink& sink, std::uint64_t maxOutput)
      : source_(source), sink_(sink), max_(maxOutput), window_(kHistory + kPiece + kFastOutMargin), input_(kInput) {
    outBase_ = out_ = flushed_ = window_.data();
    outEnd_ = window_.data() + window_.size();
    in_ = inEnd_ = input_.data();
  }

  Status Finish() { return Flush(); }
  std::uint64_t Produced() const { return written_ + static_cast<std::uint64_t>(out_ - flushed_); }
  std::uint64_t Consumed() const {
    const std::size_t ahead = bitcount_ / 8 - std::min(overrun_, bitcount_ / 8);
    return readTotal_ - static_cast<std::uint64_t>(inEnd_ - in_) - ahead;
  }

 private:
  bool MoreInput() override {
    const std::size_t keep = static_cast<std::size_t>(inEnd_ - in_);
    std::memmove(input_.data(), in_, keep);
    std::size_t filled = keep;
    // A source may return fewer bytes than asked, so reading goes on until the buffer is full or
    // the source ends.
    while (filled < input_.size()) {
      const std::size_t n = source_.Read(input_.data() + filled, input_.size() - filled);
      if (n == 0) break;
      filled += n;
    }
    readTotal_ += filled - keep;
    in_ = input_.data();
    inEnd_ = input_.data() + filled;
    return filled > keep;
  }

  Status Flush() {
    const auto n = static_cast<std::size_t>(out_ - flushed_);
    if (n == 0) return Status::Ok;
    // Checked before writing, so the sink never receives more than max_ bytes; a piece that would
    // pass the limit is held back whole.
    if (written_ + n > max_) return Status::OutputLimit;
    if (!sink_.Write(flushed_, n)) return Status::OutputRejected;
    written_ += n;
    flushed_ = out_;
    return Status::Ok;
  }

  Status MakeRoom(std::size_t need) override {
    if (static_cast<std::size_t>(outEnd_ - out_) >= need) return Status::Ok;
    // Flushing must come before the slide, which would overwrite bytes the sink hasn't seen.
    const Status s = Flush();
    if (s != Status::Ok) return s;
    const auto used = static_cast<std::size_t>(out_ - window_.data());
    if (used > kHistory) {
      std::memmove(window_.data(), out_ - kHistory, kHistory);
      out_ = flushed_ = window_.data() + kHistory;
    }
    return static_cast<std::size_t>(outEnd_ - out_) >= need ? Status::Ok : Status::OutputLimit;
  }

  Source& source_;
  Sink& sink_;
  std::uint64_t max_;
  std::vector<std::uint8_t> window_;
  std::vector<std::uint8_t> input_;
  std::uint8_t* flushed_;
  std::uint64_t written_ = 0;
  std::uint64_t readTotal_ = 0;
};

}  // namespace

Result InflateToVector(const std::uint8_t* input, std::size_t inputSize, std::vector<std::uint8_t>& output,
                       std::uint64_t maxOutput, std::size_t sizeHint) {
  VectorDecoder decoder(input, inputSize, output, maxOutput, sizeHint);
  Result result;
  result.status = decoder.Run();
  result.produced = decoder.Produced();
  result.consumed = decoder.Consumed();
  // Cuts off the unused room, after a failure too; the counts are taken first because they come
  // from pointers into this storage.
  output.resize(static_cast<std::size_t>(result.produced));
  return result;
}

Result InflateToBuffer(const std::uint8_t* input, std::size_t inputSize, std::uint8_t* output,
                       std::size_t capacity) {
  BufferDecoder decoder(input, inputSize, output, capacity);
  Result result;
  result.status = decoder.Run();
  result.produced = decoder.Produced();
  result.consumed = decoder.Consumed();
  return result;
}

Result InflateStream(Source& source, Sink& sink, std::uint64_t maxOutput) {
  StreamDecoder decoder(source, sink, maxOutput);
  Result result;
  result.status = decoder.Run();
  // Run leaves the last piece in the window; it is delivered here if the stream was decoded
  // without error.
  if (result.status == Status::Ok) result.status = decoder.Finish();
  result.produced = decoder.Produced();
  result.consumed = decoder.Consumed();
  return result;
}

}  // namespace gd::inflate
