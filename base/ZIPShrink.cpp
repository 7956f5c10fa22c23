/*
 * Compresses a stream with LZW, keeping the dictionary as a trie of codes. ShrinkCompress feeds
 * the source byte by byte to ShrinkEncoder, which walks down the trie while the string is known;
 * when it is not, it writes the code of the longest match and adds the longer string under a free
 * code. Unshrink rebuilds the same table from the codes alone, so the order of writing codes,
 * adding strings and clearing has to stay in step with it. Finish must come last, as it writes the
 * pending code and the buffered bytes.
 */
#include "base/ZIPShrink.h"

#include <array>
#include <vector>

#include "base/Stream.h"

namespace gd {

namespace {

constexpr unsigned kCodes = 8192;
constexpr unsigned kFirstString = 257;
constexpr unsigned kEscape = 256;

class ShrinkEncoder {
 public:
  explicit ShrinkEncoder(Stream& destination) : destination_(destination), nodes_(kCodes), free_(kCodes), inUse_(kCodes) {
    for (unsigned i = 0; i < 256; ++i) nodes_[i].byte = static_cast<std::uint8_t>(i);
    for (unsigned i = kFirstString; i < kCodes; ++i) free_[i] = static_cast<std::uint16_t>(i);
  }

  void Byte(std::uint8_t c) {
    if (first_) {
      first_ = false;
      prefix_ = c;
      return;
    }
    if (tableFull_) {
      // The prefix is a single byte here (it was set right after the add that
      // filled the table), so the clear below can never free it.
      Code(prefix_);
      // Unshrink defines a string one code later than the encoder does, so the prefix code above
      // goes out before the clear to let it fill its last slot. The string added after the clear
      // then gets the same code on both sides.
      Code(kEscape);
      Code(2);
      PartialClear();
      AddChild(prefix_, c);
      prefix_ = c;
      return;
    }
    for (std::int32_t child = nodes_[prefix_].firstChild; child >= 0; child = nodes_[child].nextSibling) {
      if (nodes_[child].byte == c) {
        prefix_ = static_cast<unsigned>(child);
        return;
      }
    }
    Code(prefix_);
    AddChild(prefix_, c);
    prefix_ = c;
    // Widens as soon as the next code to hand out no longer fits. Once 511 is assigned, 512 > 511,
    // so 256 and 1 still go out in 9 bits and later codes take 10.
    if (nextFree_ < kCodes && free_[nextFree_] > maxCode_ && codeSize_ < 13) {
      Code(kEscape);
      Code(1);
      ++codeSize_;
      maxCode_ = (1u << codeSize_) - 1;
    }
  }

  void Finish() {
    if (!first_) Code(prefix_);
    if (bitCount_ > 0) out_.push_back(static_cast<std::uint8_t>(bits_));
    Flush();
  }

 private:
  struct Node {
    std::int32_t firstChild = -1;
    std::int32_t lastChild = -1;
    std::int32_t nextSibling = -1;
    std::uint8_t byte = 0;
  };

  // Packs the code above the waiting bits, lowest bit first. At most 7 bits wait between calls, so
  // 13 more fit in 32. Code 65 at 9 bits puts out 0x41 and leaves one zero bit waiting.
  void Code(unsigned code) {
    bits_ |= code << bitCount_;
    bitCount_ += codeSize_;
    while (bitCount_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(bits_));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
    if (out_.size() >= 65536) Flush();
  }

  void Flush() {
    destination_.WriteBuffer(out_.data(), out_.size());
    out_.clear();
  }

  void AddChild(unsigned parent, std::uint8_t c) {
    if (nextFree_ >= kCodes) {
      tableFull_ = true;
      return;
    }
    const unsigned code = free_[nextFree_++];
    nodes_[code] = Node{};
    nodes_[code].byte = c;
    inUse_[code] = 1;
    Node& p = nodes_[parent];
    if (p.lastChild < 0) {
      p.firstChild = static_cast<std::int32_t>(code);
    } else {
      nodes_[p.lastChild].nextSibling = static_cast<std::int32_t>(code);
    }
    p.lastChild = static_cast<std::int32_t>(code);
    if (nextFree_ >= kCodes) tableFull_ = true;
  }

  // Frees every string code without children (as they were before the
  // clear) and unlinks it; the free list then holds the freed codes in
  // increasing order.
  void PartialClear() {
    std::vector<std::uint8_t> freed(kCodes, 0);
    unsigned count = 0;
    for (unsigned c = kFirstString; c < kCodes; ++c) {
      if (inUse_[c] && nodes_[c].firstChild < 0) {
        freed[c] = 1;
        ++count;
      }
    }
    for (unsigned n = 0; n < kCodes; ++n) {
      if (n == kEscape || (n >= kFirstString && (!inUse_[n] || freed[n]))) continue;
      Node& node = nodes_[n];
      std::int32_t last = -1;
      std::int32_t child = node.firstChild;
      node.firstChild = -1;
      while (child >= 0) {
        // Links of freed nodes are still followed here, so nodes are reset only in the last loop.
        const std::int32_t next = nodes_[child].nextSibling;
        if (!freed[child]) {
          if (last < 0) {
            node.firstChild = child;
          } else {
            nodes_[last].nextSibling = child;
          }
          nodes_[child].nextSibling = -1;
          last = child;
        }
        child = next;
      }
      node.lastChild = last;
    }
    // Filled from the top down: with 300 and 400 freed, positions 8190 and 8191 hold them and
    // nextFree_ becomes 8190. The clear runs only when the table is full, so no other code is
    // free.
    unsigned position = kCodes;
    for (unsigned c = kCodes - 1; c >= kFirstString; --c) {
      if (!freed[c]) continue;
      nodes_[c] = Node{};
      inUse_[c] = 0;
      free_[--position] = static_cast<std::uint16_t>(c);
    }
    nextFree_ = position;
    if (count > 0) tableFull_ = false;
  }

  Stream& destination_;
  std::vector<Node> nodes_;
  std::vector<std::uint16_t> free_;  // indexed by position 257..8191
  std::vector<std::uint8_t> inUse_;
  // A position in free_, not a code; kCodes means none is left.
  unsigned nextFree_ = kFirstString;
  bool tableFull_ = false;
  bool first_ = true;
  unsigned codeSize_ = 9;
  unsigned maxCode_ = 511;
  // Code of the string matched so far but not yet written.
  unsigned prefix_ = 0;
  std::uint32_t bits_ = 0;
  unsigned bitCount_ = 0;
  std::vector<std::uint8_t> out_;
};

}  // namespace

bool ShrinkCompress(Stream& source, Stream& destination) {
  ShrinkEncoder encoder(destination);
  source.Seek(0, SeekOrigin::Begin);
  std::vector<std::uint8_t> buffer(65536);
  for (;;) {
    const std::size_t n = source.Read(buffer.data(), buffer.size());
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i) encoder.Byte(buffer[i]);
  }
  encoder.Finish();
  return true;
}

}  // namespace gd
