/*
 * Decodes the compressed data of one ZIP entry into a destination stream while updating a CRC and
 * counting the bytes written. ZIPDecodeEntry picks the decoder by method number. Stored and
 * deflated data go straight from BoundedInput to Output, whereas the older methods read codes
 * through BitReader and write through Window, which passes its bytes on to Output in 32 KiB
 * blocks. Window.Finish therefore has to follow a successful run of those decoders, or the last
 * partial block is lost. Input is taken from the source's current position, without a seek.
 */
#include "base/ZIPStreamDecoders.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/CRC32.h"
#include "base/DecodeLimits.h"
#include "base/HuffmanTable.h"
#include "base/Inflater.h"
#include "base/Stream.h"

namespace gd {

namespace {

// The entry's compressed bytes: at most `left` more from the stream.
class BoundedInput final : public inflate::Source {
 public:
  BoundedInput(Stream& stream, std::uint64_t limit) : stream_(stream), left_(limit) {}
  // Returns 0 both when the entry's bytes are used up and when the stream delivers nothing, so
  // callers see one kind of end.
  std::size_t Read(std::uint8_t* buffer, std::size_t count) override {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, left_));
    if (n == 0) return 0;
    const std::size_t got = stream_.Read(buffer, n);
    left_ -= got;
    return got;
  }

 private:
  Stream& stream_;
  std::uint64_t left_;
};

// The destination: counts, checks the limit and feeds the CRC.
class Output final : public inflate::Sink {
 public:
  Output(Stream& stream, std::uint32_t& crc, std::uint64_t limit) : stream_(stream), crc_(crc), limit_(limit) {}
  // The sink interface has room only for success or failure, so the reason for a refusal is lost
  // here; Inflate maps it back to one code.
  bool Write(const std::uint8_t* data, std::size_t count) override { return Put(data, count) == kZIPDecodeOk; }
  int Put(const std::uint8_t* data, std::size_t count) {
    // written_ never exceeds limit_, so the subtraction can't wrap. A block that doesn't fit is
    // refused whole: with a limit of 10 and 8 written, 3 bytes fail and none goes out.
    if (count > limit_ - written_) return kZIPDecodeBadData;
    std::size_t done = 0;
    while (done < count) {
      const std::size_t n = stream_.Write(data + done, count - done);
      if (n == 0) break;
      done += n;
    }
    // After a short write the CRC and the count cover just the bytes that reached the stream.
    crc_ = CRC32Update(crc_, data, done);
    written_ += done;
    return done == count ? kZIPDecodeOk : kZIPDecodeShortWrite;
  }
  std::uint64_t Written() const { return written_; }
  std::uint64_t Limit() const { return limit_; }

 private:
  Stream& stream_;
  // Refers to the caller's variable, so the CRC continues from whatever value it held on entry.
  std::uint32_t& crc_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
};

// A window of 32 KiB in front of the output, zero-filled at the start so
// that a reference before the start of the data yields zero bytes (as the
// legacy methods' decoders always did).
class Window {
 public:
  static constexpr std::size_t kSize = 32768;
  explicit Window(Output& out) : out_(out), data_(kSize, 0) {}

  int Put(std::uint8_t b) {
    // The limit is checked per byte here because Output sees the data only when a block is
    // flushed, up to 32 KiB later.
    if (total_ >= out_.Limit()) return kZIPDecodeBadData;
    data_[pos_++] = b;
    ++total_;
    if (pos_ == kSize) {
      pos_ = 0;
      // The block stays in data_ after the flush, so Back can still reach it until new bytes
      // overwrite it.
      return out_.Put(data_.data(), kSize);
    }
    return kZIPDecodeOk;
  }
  // Distance 1 is the byte put last and 32768 the oldest one kept. Adding kSize before masking
  // handles the wrap: with pos_ 0, distance 1 gives index 32767.
  std::uint8_t Back(std::size_t distance) const { return data_[(pos_ + kSize - distance) & (kSize - 1)]; }
  int Finish() { return pos_ > 0 ? out_.Put(data_.data(), pos_) : kZIPDecodeOk; }
  std::uint64_t Total() const { return total_; }

 private:
  Output& out_;
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
  // Bytes put so far, including those not yet flushed, so it can run ahead of Output's count.
  std::uint64_t total_ = 0;
};

// Bits least significant first (APPNOTE 5.x packs all legacy codes so).
// Past the end of the compressed data it yields zero bits and remembers it.
class BitReader {
 public:
  explicit BitReader(BoundedInput& in) : in_(in) {}
  std::uint32_t Get(unsigned n) {
    if (n == 0) return 0;
    Need(n);
    const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    bits_ >>= n;
    count_ -= n;
    consumed_ += n;
    return v;
  }
  // At least n valid bits (n <= 32) for a table lookup.
  std::uint64_t Peek(unsigned n) {
    // The result is the whole buffer and may hold more than n bits. Loading zero padding here
    // doesn't count as overrun until Drop uses it.
    Need(n);
    return bits_;
  }
  void Drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
    consumed_ += n;
  }
  // True once bits past the end of the data have been used.
  bool Overran() const { return overrun_ * 8 > count_; }
  std::uint64_t Consumed() const { return consumed_; }

 private:
  void Need(unsigned n) {
    // Tops up by whole bytes. With n at most 32 the buffer never holds more than 39 bits, so the
    // 64-bit word can't overflow.
    while (count_ < n) {
      bits_ |= std::uint64_t{NextByte()} << count_;
      count_ += 8;
    }
  }
  std::uint8_t NextByte() {
    if (pos_ == end_) {
      end_ = in_.Read(buffer_.data(), buffer_.size());
      pos_ = 0;
      if (end_ == 0) {
        ++overrun_;
        return 0;
      }
    }
    return buffer_[pos_++];
  }

  BoundedInput& in_;
  std::array<std::uint8_t, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned overrun_ = 0;
  std::uint64_t consumed_ = 0;
};

int Stored(BoundedInput& in, Output& out, std::int64_t compressedSize) {
  std::vector<std::uint8_t> buffer(32768);
  std::uint64_t left = static_cast<std::uint64_t>(compressedSize);
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t got = 0;
    // Read may return less than asked, so it is repeated until the block is full or the input
    // ends.
    while (got < want) {
      const std::size_t n = in.Read(buffer.data() + got, want - got);
      if (n == 0) break;
      got += n;
    }
    // What did arrive is written even if the input stops short, and only then is the end reported.
    if (const int r = out.Put(buffer.data(), got); r != kZIPDecodeOk) return r;
    if (got < want) return kZIPDecodeInputEnded;
    left -= got;
  }
  return kZIPDecodeOk;
}

// APPNOTE 5.1: Shrink, LZW with 9..13-bit codes and partial clearing. The
// code table follows the reference decoder's rules (the next code defined is
// the lowest free one above the last defined; a partial clear frees every
// code that is no other code's prefix), which is what encoders produce.
int Unshrink(BitReader& bits, Window& window, std::int64_t compressedSize) {
  constexpr unsigned kCodes = 8192;
  constexpr std::int32_t kFree = -1;
  constexpr std::int32_t kRoot = -2;
  // Holds the parent code of each string, or kRoot for a single byte, or kFree for an unassigned
  // code. suffix holds the string's last byte.
  std::vector<std::int32_t> prefix(kCodes, kFree);
  std::vector<std::uint8_t> suffix(kCodes, 0);
  std::vector<std::uint8_t> stack(kCodes + 1);
  std::vector<std::uint8_t> isPrefix(kCodes);
  for (unsigned c = 0; c < 256; ++c) {
    prefix[c] = kRoot;
    suffix[c] = static_cast<std::uint8_t>(c);
  }
  prefix[256] = kRoot;  // the escape code is never defined

  const std::uint64_t budget = compressedSize > 0 ? static_cast<std::uint64_t>(compressedSize) * 8 : 0;
  unsigned codeSize = 9;
  // Bits of the entry not yet read. The loop stops when they can't hold another code, which skips
  // the final padding: three 9-bit codes take 27 of 32 bits, and the 5 left are ignored.
  auto remaining = [&]() { return budget - std::min(budget, bits.Consumed()); };
  if (remaining() < codeSize) return kZIPDecodeOk;

  unsigned lastDefined = 256;
  // Returns kCodes when the table is full. No code can equal that, and nothing is defined then.
  auto nextFree = [&]() {
    unsigned c = lastDefined + 1;
    while (c < kCodes && prefix[c] != kFree) ++c;
    return c;
  };

  unsigned old = bits.Get(codeSize);
  if (bits.Overran()) return kZIPDecodeInputEnded;
  // The table is empty at this point, so the first code has to be a plain byte. It defines no
  // string, since there is no previous one to extend.
  if (old > 255) return kZIPDecodeBadData;
  std::uint8_t firstOfOld = static_cast<std::uint8_t>(old);
  if (const int r = window.Put(firstOfOld); r != kZIPDecodeOk) return r;

  while (remaining() >= codeSize) {
    const unsigned code = bits.Get(codeSize);
    if (bits.Overran()) return kZIPDecodeInputEnded;
    if (code == 256) {
      if (remaining() < codeSize) break;
      const unsigned sub = bits.Get(codeSize);
      if (bits.Overran()) return kZIPDecodeInputEnded;
      if (sub == 1) {
        // Codes of at most 13 bits stay below 8192, which keeps every table index in range.
        if (++codeSize > 13) return kZIPDecodeBadData;
      } else if (sub == 2) {
        // All prefixes are marked before any code is freed, so a string whose only extensions
        // vanish now survives this clear, just as in PartialClear of the encoder.
        std::fill(isPrefix.begin(), isPrefix.end(), 0);
        for (unsigned c = 257; c < kCodes; ++c) {
          if (prefix[c] >= 257) isPrefix[static_cast<unsigned>(prefix[c])] = 1;
        }
        for (unsigned c = 257; c < kCodes; ++c) {
          if (prefix[c] != kFree && !isPrefix[c]) prefix[c] = kFree;
        }
        // The search for free codes starts again from the lowest, 257.
        lastDefined = 256;
      } else {
        return kZIPDecodeBadData;
      }
      continue;
    }

    const unsigned next = nextFree();
    // Expand the code onto the stack, last byte first.
    std::size_t top = stack.size();
    unsigned c = code;
    if (prefix[code] == kFree) {
      // The one code the decoder does not know yet: the previous string
      // followed by its own first byte (the KwKwK case of LZW).
      if (code != next) return kZIPDecodeBadData;
      // Example: the codes 65, 257 at the start. 257 is still free and equals next, so it expands
      // to the byte 65 twice, and the output is three such bytes in all.
      stack[--top] = firstOfOld;
      c = old;
    }
    while (prefix[c] != kRoot) {
      // A clear can free old itself, and the next string may then take that very code and name
      // itself as its prefix. The bound on top ends such a loop and keeps one slot for the root
      // byte.
      if (prefix[c] == kFree || top <= 1) return kZIPDecodeBadData;  // broken or looping chain
      stack[--top] = suffix[c];
      c = static_cast<unsigned>(prefix[c]);
    }
    stack[--top] = suffix[c];
    const std::uint8_t first = stack[top];
    for (std::size_t i = top; i < stack.size(); ++i) {
      if (const int r = window.Put(stack[i]); r != kZIPDecodeOk) return r;
    }
    // The new string is the previous one plus the first byte of this one. It is stored after the
    // expansion because that byte isn't known earlier.
    if (next < kCodes) {
      prefix[next] = static_cast<std::int32_t>(old);
      suffix[next] = first;
      lastDefined = next;
    }
    old = code;
    firstOfOld = first;
  }
  return kZIPDecodeOk;
}

// APPNOTE 5.2: Reduce with compression factor 1..4 (follower sets, DLE 144
// escapes for matches).
int Unreduce(BitReader& bits, Window& window, unsigned factor, std::uint64_t size) {
  std::array<std::uint8_t, 256> counts{};
  std::vector<std::array<std::uint8_t, 64>> followers(256);
  // The sets are stored from byte 255 down to 0. A 6-bit count is at most 63, so it fits the 64
  // entries.
  for (int j = 255; j >= 0; --j) {
    counts[j] = static_cast<std::uint8_t>(bits.Get(6));
    for (unsigned i = 0; i < counts[j]; ++i) followers[j][i] = static_cast<std::uint8_t>(bits.Get(8));
  }
  if (bits.Overran()) return kZIPDecodeInputEnded;
  // B(n): bits needed to pick one of n followers.
  auto indexBits = [](unsigned n) {
    unsigned b = 1;
    while ((1u << b) < n) ++b;
    return b;
  };
  // Splits the byte after a 144 into length (low bits) and distance (high bits). Factor 1 gives 7
  // length bits and 1 distance bit, factor 4 gives 4 and 4.
  const unsigned lengthMask = 127u >> (factor - 1);
  const unsigned distanceShift = 8 - factor;
  unsigned last = 0;
  // 0 expects a literal or 144, 1 the byte after 144, 2 an extra length byte, 3 the low byte of
  // the distance.
  int state = 0;
  unsigned v = 0;
  unsigned length = 0;
  // The data has no end mark, so the known size ends the loop. Total is used because part of the
  // output is still in the window.
  while (window.Total() < size) {
    unsigned c = 0;
    // An empty follower set has no flag bit in the data, so the test of the count must come first.
    if (counts[last] == 0 || bits.Get(1) != 0) {
      c = bits.Get(8);
    } else {
      const unsigned index = bits.Get(indexBits(counts[last]));
      if (index >= counts[last]) return bits.Overran() ? kZIPDecodeInputEnded : kZIPDecodeBadData;
      c = followers[last][index];
    }
    if (bits.Overran()) return kZIPDecodeInputEnded;
    // The follower sets apply to the byte stream before matches are expanded, so escape, length
    // and distance bytes count as predecessors too, while copied bytes don't.
    last = c;
    switch (state) {
      case 0:
        if (c == 144) {
          state = 1;
        } else if (const int r = window.Put(static_cast<std::uint8_t>(c)); r != kZIPDecodeOk) {
          return r;
        }
        break;
      case 1:
        if (c == 0) {
          // 144 followed by 0 stands for a literal 144.
          if (const int r = window.Put(144); r != kZIPDecodeOk) return r;
          state = 0;
        } else {
          v = c;
          length = v & lengthMask;
          state = length == lengthMask ? 2 : 3;
        }
        break;
      case 2:
        length += c;
        state = 3;
        break;
      default: {
        // With factor 2, v = 69 and c = 10: the length is 69 & 63 = 5, plus 3 makes 8, and the
        // distance is 1 * 256 + 10 + 1 = 267.
        const std::size_t distance = ((v >> distanceShift) << 8) + c + 1;
        length += 3;
        // Copying byte by byte lets a match overlap its own output: distance 1 repeats the last
        // byte. A match running past the size is cut off there.
        for (unsigned k = 0; k < length && window.Total() < size; ++k) {
          if (const int r = window.Put(window.Back(distance)); r != kZIPDecodeOk) return r;
        }
        state = 0;
        break;
      }
    }
  }
  return kZIPDecodeOk;
}

// APPNOTE 5.3: one Shannon-Fano tree: a byte holding the number of bytes
// that follow minus one; each gives (high nibble + 1) codes of (low nibble
// + 1) bits. The codes are the complement of the canonical codes of the same
// lengths, so they decode through a canonical table with inverted bits.
bool ReadTree(BitReader& bits, unsigned symbols, huffman::Table& table, unsigned rootBits) {
  std::array<std::uint8_t, 256> lengths{};
  const unsigned bytes = bits.Get(8) + 1;
  unsigned n = 0;
  for (unsigned i = 0; i < bytes; ++i) {
    const unsigned b = bits.Get(8);
    // The byte 0x23, for instance, gives 3 codes of 4 bits each.
    const unsigned count = (b >> 4) + 1;
    const unsigned length = (b & 15) + 1;
    // Keeps n within lengths, and the test after the loop demands that exactly all symbols got a
    // length.
    if (n + count > symbols) return false;
    for (unsigned k = 0; k < count; ++k) lengths[n++] = static_cast<std::uint8_t>(length);
  }
  if (n != symbols) return false;
  std::array<std::uint32_t, 256> values{};
  for (unsigned s = 0; s < symbols; ++s) values[s] = huffman::Symbol(s, 0, 0);
  return huffman::Build(table, lengths.data(), symbols, values.data(), rootBits) &&
         table.completeness == huffman::Completeness::Complete;
}

int DecodeTree(BitReader& bits, const huffman::Table& table, unsigned& symbol) {
  // Inverting the peeked bits turns the stored complement codes into the canonical ones the table
  // was built for. Near the end of the data the peek may include padding; only the bits of the
  // code found are dropped, so a last short code still decodes.
  const std::uint64_t peek = ~bits.Peek(huffman::kMaxCodeLength);
  const std::uint32_t e = table.Lookup(peek);
  if (e & huffman::kInvalid) return bits.Overran() ? kZIPDecodeInputEnded : kZIPDecodeBadData;
  bits.Drop(huffman::CodeLength(e));
  symbol = huffman::Value(e);
  return kZIPDecodeOk;
}

int Explode(BitReader& bits, Window& window, std::uint16_t flags, std::uint64_t size) {
  const bool bigWindow = (flags & 2) != 0;
  const bool literalTree = (flags & 4) != 0;
  huffman::Table literals, lengths, distances;
  // The trees come in the order literals, lengths, distances. Past the end the reader yields
  // zeros, which can also make a tree look malformed, so Overran decides which error is reported.
  if (literalTree && !ReadTree(bits, 256, literals, 9)) return bits.Overran() ? kZIPDecodeInputEnded : kZIPDecodeBadData;
  if (!ReadTree(bits, 64, lengths, 7)) return bits.Overran() ? kZIPDecodeInputEnded : kZIPDecodeBadData;
  if (!ReadTree(bits, 64, distances, 7)) return bits.Overran() ? kZIPDecodeInputEnded : kZIPDecodeBadData;
  if (bits.Overran()) return kZIPDecodeInputEnded;
  const unsigned lowBits = bigWindow ? 7 : 6;
  const unsigned minMatch = literalTree ? 3 : 2;
  while (window.Total() < size) {
    if (bits.Get(1) != 0) {
      unsigned c = 0;
      if (literalTree) {
        if (const int r = DecodeTree(bits, literals, c); r != kZIPDecodeOk) return r;
      } else {
        c = bits.Get(8);
      }
      if (bits.Overran()) return kZIPDecodeInputEnded;
      if (const int r = window.Put(static_cast<std::uint8_t>(c)); r != kZIPDecodeOk) return r;
      continue;
    }
    const unsigned low = bits.Get(lowBits);
    unsigned high = 0;
    if (const int r = DecodeTree(bits, distances, high); r != kZIPDecodeOk) return r;
    // With the big window, high = 2 and low = 5 give 2 * 128 + 5 + 1 = 262. The largest distance
    // is 63 * 128 + 127 + 1 = 8192, well inside the window.
    const std::size_t distance = (std::size_t{high} << lowBits) + low + 1;
    unsigned length = 0;
    if (const int r = DecodeTree(bits, lengths, length); r != kZIPDecodeOk) return r;
    // The symbol 63 means that another byte is added, so the longest match is 63 + 255 + 3 = 321.
    if (length == 63) length += bits.Get(8);
    length += minMatch;
    // Checked before the copy, so a match built from padding bits puts out nothing.
    if (bits.Overran()) return kZIPDecodeInputEnded;
    for (unsigned k = 0; k < length && window.Total() < size; ++k) {
      if (const int r = window.Put(window.Back(distance)); r != kZIPDecodeOk) return r;
    }
  }
  return kZIPDecodeOk;
}

int Inflate(BoundedInput& in, Output& out) {
  const inflate::Result r = inflate::InflateStream(in, out, out.Limit());
  switch (r.status) {
    case inflate::Status::Ok: return kZIPDecodeOk;
    case inflate::Status::Truncated: return kZIPDecodeInputEnded;
    // Covers each refusal by Output.Write, whether the stream took too little or the limit was
    // hit.
    case inflate::Status::OutputRejected: return kZIPDecodeShortWrite;
    default: return kZIPDecodeBadData;
  }
}

}  // namespace

ZIPDecodeOutcome ZIPDecodeEntry(Stream& source, Stream& destination, std::uint16_t flags, std::uint16_t method,
                                std::int64_t compressedSize, std::int64_t uncompressedSize, std::uint32_t& crc) {
  ZIPDecodeOutcome outcome;
  if (compressedSize < 0 || compressedSize == kZIPUnknownSize || uncompressedSize < 0) {
    outcome.result = kZIPDecodeUnsupported;
    return outcome;
  }
  const bool sizeKnown = uncompressedSize != kZIPUnknownSize;
  // Without a known size, kMaxDecodedSize caps the output instead.
  const std::uint64_t limit = sizeKnown ? static_cast<std::uint64_t>(uncompressedSize) : kMaxDecodedSize;
  BoundedInput in(source, static_cast<std::uint64_t>(compressedSize));
  Output out(destination, crc, limit);
  Window window(out);
  // BitReader fetches nothing until its first Get or Peek, so Stored and Inflate still find the
  // input at its first byte.
  BitReader bits(in);
  int result = kZIPDecodeUnsupported;
  switch (method) {
    case 0: result = Stored(in, out, compressedSize); break;
    case 1:
      result = Unshrink(bits, window, compressedSize);
      if (result == kZIPDecodeOk) result = window.Finish();
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      if (sizeKnown) {
        // Methods 2 to 5 become factors 1 to 4. With an unknown size the result stays
        // kZIPDecodeUnsupported, as it does for Explode, since both stop only at the size.
        result = Unreduce(bits, window, method - 1u, limit);
        if (result == kZIPDecodeOk) result = window.Finish();
      }
      break;
    case 6:
      if (sizeKnown) {
        result = Explode(bits, window, flags, limit);
        if (result == kZIPDecodeOk) result = window.Finish();
      }
      break;
    case 8: result = Inflate(in, out); break;
    default: break;
  }
  outcome.result = result;
  // After a failure, bytes still held in the window are not counted, because they never reached
  // the destination.
  outcome.produced = out.Written();
  return outcome;
}

// Reduces the outcome to success or failure. The CRC is updated but not compared with an expected
// value here, so that check is left to the caller.
bool ExtractEntryData(Stream& source, Stream& destination, std::uint16_t flags, std::uint16_t method,
                      std::int64_t compressedSize, std::int64_t uncompressedSize, std::uint32_t& crc) {
  return ZIPDecodeEntry(source, destination, flags, method, compressedSize, uncompressedSize, crc).result ==
         kZIPDecodeOk;
}

}  // namespace gd
