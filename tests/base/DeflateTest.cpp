/*
 * Tests the deflate encoder and decoder, largely against python's zlib, so that a mistake shared
 * by both sides cannot hide. Packed data goes from Deflated to DoInflate, to a python script or to
 * both; files in a TempDir carry the bytes, and printed lines bring back names and verdicts.
 * BitBuilder writes streams bit by bit, which gives the refusal tests their exact faults. Other
 * tests pin code lengths, match splitting, output limits and Adler-32.
 */
#include "base/Deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "base/HuffmanTable.h"
#include "tests/base/CompressionTestData.h"

namespace {

using namespace gd::test;

const int kLevels[] = {0, 1, 2, 3, 4, 5, 9, 255};

Bytes Deflated(const Bytes& in, int level, bool zlib = false) {
  Bytes out;
  gd::DoDeflate(in.data(), in.size(), out, level, zlib);
  return out;
}

// Bits for hand-made streams: values least significant bit first, Huffman
// codes most significant bit first (RFC 1951, 3.1.1).
class BitBuilder {
 public:
  BitBuilder& Bits(std::uint32_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) Bit((v >> i) & 1);
    return *this;
  }
  // Code(1, 5) appends 0, 0, 0, 0, 1, where Bits(1, 5) would put the 1 first.
  BitBuilder& Code(std::uint32_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) Bit((v >> i) & 1);
    return *this;
  }
  // A symbol of the fixed literal/length code (RFC 1951, 3.2.6).
  BitBuilder& Fixed(unsigned s) {
    // Each range has its own first code and width: 'a' (97) gives 0x30 + 97 = 0x91 in 8 bits, end
    // of block (256) seven zero bits, and 286 gives 0xC6, a code that exists although no length
    // belongs to it.
    if (s < 144) return Code(0x30 + s, 8);
    if (s < 256) return Code(0x190 + s - 144, 9);
    if (s < 280) return Code(s - 256, 7);
    return Code(0xC0 + s - 280, 8);
  }
  // Pads with zero bits, as a stored block needs between its 3 header bits and its length field;
  // does nothing when already aligned.
  BitBuilder& Align() {
    while (count_ % 8 != 0) Bit(0);
    return *this;
  }
  BitBuilder& Byte(std::uint8_t b) { return Bits(b, 8); }
  Bytes Done() { return out_; }

 private:
  void Bit(unsigned b) {
    if (count_ % 8 == 0) out_.push_back(0);
    // New bits go above the earlier ones: Bits(1, 1) and then Bits(1, 2) leave 0b011 in the first
    // byte. Unwritten bits of the last byte stay zero.
    out_.back() |= static_cast<std::uint8_t>(b << (count_ % 8));
    ++count_;
  }
  Bytes out_;
  std::size_t count_ = 0;
};

TEST(BaseDeflate, PythonZlibRestoresEveryLevelAndWrapper) {
  TempDir dir;
  // Names must hold no dot, because the script takes the part before the first dot to find the
  // .plain file. The two bytes of "tiny" are fewer than deflate's shortest match of 3.
  const std::vector<std::pair<std::string, Bytes>> inputs = {
      {"text", SampleText(200000)}, {"mixed", SampleMixed(300000)}, {"random", RandomBytes(70000)},
      {"tiny", ToBytes("ab")},     {"runs", Bytes(100000, 7)},      {"wide", SampleText(140000, 3)},
      {"prose", SampleProse(150000)}};
  std::ostringstream list;
  for (const auto& [name, data] : inputs) {
    WriteFileBytes(dir / (name + ".plain"), data);
    for (int level : kLevels) {
      for (bool zlib : {false, true}) {
        const Bytes packed = Deflated(data, level, zlib);
        ASSERT_FALSE(packed.empty());
        const std::string file = name + "." + std::to_string(level) + (zlib ? ".zlib" : ".raw");
        WriteFileBytes(dir / file, packed);
        list << file << "\n";
        Bytes back;
        // The project's own decoder has to succeed first, so a DIFFERENT from python later means
        // that the two decoders disagree.
        ASSERT_TRUE(gd::DoInflate(packed.data(), packed.size(), back, zlib)) << file;
        ASSERT_EQ(back, data) << file;
      }
    }
  }
  WriteText(dir / "list.txt", list.str());
  const std::string out = RunPython(R"(
import zlib
for f in open('list.txt').read().split():
    plain = open(f.split('.')[0] + '.plain', 'rb').read()
    data = open(f, 'rb').read()
    got = zlib.decompress(data, 15 if f.endswith('.zlib') else -15)
    print(f, 'ok' if got == plain else 'DIFFERENT')
)",
                                    dir.Path());
  EXPECT_EQ(out.find("DIFFERENT"), std::string::npos) << out;
  // One line per file, 7 inputs * 8 levels * 2 wrappers = 112, so a script that skipped files
  // cannot pass for lack of a DIFFERENT.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), static_cast<long>(inputs.size() * std::size(kLevels) * 2));
}

// Prose of a few megabytes: at every level within 1.2 times what python's
// zlib makes of it at the same level (9 for the levels above), and read
// back by python's zlib. Levels 1 and 2 once stepped over ever longer
// stretches after the first misses and came out near the input's size;
// levels above 4 once compressed worse than levels 3 and 4.
TEST(BaseDeflate, LargeTextCompressesLikeZlibAtEveryLevel) {
  TempDir dir;
  const Bytes prose = SampleProse(2 << 20);
  WriteFileBytes(dir / "plain", prose);
  const std::vector<int> levels = {1, 2, 3, 4, 5, 9};
  std::map<int, std::size_t> ours;
  std::ostringstream list;
  for (int level : levels) {
    const Bytes packed = Deflated(prose, level);
    WriteFileBytes(dir / std::to_string(level), packed);
    ours[level] = packed.size();
    list << level << " ";
  }
  WriteText(dir / "levels.txt", list.str());
  const std::string out = RunPython(R"(
import zlib
plain = open('plain', 'rb').read()
for level in open('levels.txt').read().split():
    got = zlib.decompress(open(level, 'rb').read(), -15)
    c = zlib.compressobj(min(int(level), 9), zlib.DEFLATED, -15)
    print(level, 'ok' if got == plain else 'DIFFERENT', len(c.compress(plain) + c.flush()))
)",
                                    dir.Path());
  std::istringstream lines(out);
  int level = 0;
  std::string verdict;
  std::size_t zlibSize = 0;
  int count = 0;
  // A malformed line ends the loop too, so the count below is what shows that each level got its
  // verdict.
  while (lines >> level >> verdict >> zlibSize) {
    EXPECT_EQ(verdict, "ok") << level;
    EXPECT_LE(static_cast<double>(ours[level]), 1.2 * static_cast<double>(zlibSize))
        << "level " << level << ": " << ours[level] << " bytes, zlib " << zlibSize;
    ++count;
  }
  EXPECT_EQ(count, static_cast<int>(levels.size())) << out;
  // A higher level never compresses worse.
  for (std::size_t i = 1; i < levels.size(); ++i) {
    EXPECT_LE(ours[levels[i]], ours[levels[i - 1]]) << "level " << levels[i];
  }
}

// The encoder's code lengths: complete codes (every reader accepts them),
// within the limit, rarer symbols never shorter, and Huffman's own lengths
// where the limit does not bind.
TEST(BaseDeflate, CodeLengthsAreCompleteAndLimited) {
  // Each count is the sum of the two before it, the classic worst case for Huffman's method: every
  // merge adds a level, so 25 symbols go 24 deep and the limit of 15 has to bind.
  std::vector<std::uint32_t> fibonacci = {1, 1};
  while (fibonacci.size() < 25) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> counts;
    unsigned limit;
    std::vector<std::uint8_t> expected;  // empty: only the general rules
  };
  // {1, 1, 2, 4} merges 1 + 1 = 2, 2 + 2 = 4 and 4 + 4 = 8, which gives lengths 3, 3, 2, 1. With
  // one or no used symbol, unused ones get 1-bit codes as well, since a single 1-bit code fills
  // only half of the code space.
  const std::vector<Case> cases = {
      {"Fibonacci counts, 24 levels deep unlimited", fibonacci, 15, {}},
      {"Fibonacci counts, code-length code", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7, {}},
      {"limit not reached", {1, 1, 2, 4}, 15, {3, 3, 2, 1}},
      {"unused symbols", {0, 7, 0, 1, 1, 0}, 15, {0, 1, 0, 2, 2, 0}},
      {"one symbol used", {0, 0, 5}, 15, {1, 0, 1}},
      {"none used", {0, 0, 0}, 15, {1, 1, 0}},
      {"all 286 equal", std::vector<std::uint32_t>(286, 3), 15, {}},
  };
  for (const Case& c : cases) {
    // 99 is above both limits in use, so an entry left unwritten fails the check below.
    std::vector<std::uint8_t> lengths(c.counts.size(), 99);
    gd::huffman::LimitedLengths(c.counts.data(), static_cast<unsigned>(c.counts.size()), c.limit, lengths.data());
    if (!c.expected.empty()) {
      EXPECT_EQ(lengths, c.expected) << c.name;
    }
    // The Kraft sum, scaled by 2^limit to stay in integers. Lengths 3, 3, 2, 1 with limit 15 add
    // 4096 + 4096 + 8192 + 16384 = 32768 = 2^15; a smaller sum leaves codes unassigned, a larger
    // one cannot be decoded uniquely.
    std::uint64_t kraft = 0;
    for (std::size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_LE(lengths[s], c.limit) << c.name;
      if (lengths[s] != 0) kraft += std::uint64_t{1} << (c.limit - lengths[s]);
      for (std::size_t t = 0; t < lengths.size(); ++t) {
        // Unused symbols are skipped as s: their length is normally 0, which would break the rule
        // for rarer symbols.
        if (c.counts[s] != 0 && c.counts[s] < c.counts[t]) {
          EXPECT_GE(lengths[s], lengths[t]) << c.name;
        }
      }
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << c.limit) << c.name;
  }
  std::vector<std::uint8_t> lengths(25);
  gd::huffman::LimitedLengths(fibonacci.data(), 25, 15, lengths.data());
  // A flat code of 4 and 5 bits would also be complete and within the limit, so the depth is
  // checked on its own.
  EXPECT_EQ(*std::max_element(lengths.begin(), lengths.end()), 15);
}

// Data that does not compress goes out as stored blocks, a few bytes per
// block above its own size (fixed codes alone would add a sixteenth).
TEST(BaseDeflate, IncompressibleDataCostsLittleMore) {
  const Bytes noise = RandomBytes(1 << 20, 9);
  for (int level : {1, 2, 3, 4, 9}) {
    const Bytes packed = Deflated(noise, level);
    EXPECT_LE(packed.size(), noise.size() + noise.size() / 1000) << level;
    Bytes back;
    ASSERT_TRUE(gd::DoInflate(packed.data(), packed.size(), back, false)) << level;
    EXPECT_EQ(back, noise) << level;
  }
}

TEST(BaseDeflate, LevelZeroWritesStoredBlocks) {
  const Bytes data = SampleText(200000);
  const Bytes raw = Deflated(data, 0);
  // RFC 1951 3.2.4: blocks of at most 65535 bytes, each with 5 header bytes.
  ASSERT_EQ(raw.size(), data.size() + 4 * 5);
  // 200000 = 3 * 65535 + 3395: three full blocks and a short one. The first byte holds just the 3
  // header bits and padding; the two after it are the block length, 0xFFFF.
  EXPECT_EQ(raw[0], 0x00);  // not final, stored
  EXPECT_EQ(raw[1], 0xFF);
  EXPECT_EQ(raw[2], 0xFF);
  // A full block takes 5 + 65535 = 65540 bytes, so the fourth header is at 196620.
  EXPECT_EQ(raw[3 * 65540], 0x01);  // the last block is final
  const Bytes zlib = Deflated(data, 0, true);
  EXPECT_EQ(zlib[0], 0x78);
  EXPECT_EQ(zlib[1], 0x01);
}

TEST(BaseDeflate, EmptyInputGivesNoOutputAtAnyLevel) {
  for (int level : kLevels) {
    for (bool zlib : {false, true}) {
      // Starts non-empty to show that DoDeflate clears it. With the wrapper on, not even a zlib
      // header is written.
      Bytes out = {1, 2, 3};
      EXPECT_FALSE(gd::DoDeflate(nullptr, 0, out, level, zlib)) << level;
      EXPECT_TRUE(out.empty());
    }
  }
}

// The fixed-code symbols, listed by an independent parser.
std::string Tokens(const Bytes& data, int level) {
  // In the returned line, L carries a byte value, M a length and a distance, and E is the end of
  // block.
  TempDir dir;
  WriteFileBytes(dir / "s.raw", Deflated(data, level));
  const RunResult r = RunProgram({kPython, (DataDir() / "deflate" / "fixed_tokens.py").string(), "s.raw"}, dir.Path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return r.out.substr(0, r.out.find('\n'));
}

TEST(BaseDeflate, MatchPiecesAndShortInputs) {
  for (int level : {1, 3, 4}) {
    EXPECT_EQ(Tokens(ToBytes("abcd"), level), "L97 L98 L99 L100 E");
    EXPECT_EQ(Tokens(ToBytes("x"), level), "L120 E");
    // 1000 equal bytes: one literal and one match of 999 in pieces that
    // leave no remainder of 1 or 2.
    EXPECT_EQ(Tokens(Bytes(1000, 'a'), level), "L97 M258,1 M258,1 M258,1 M225,1 E") << level;
  }
  // 260 equal bytes leave a match of 259 after the first literal. 258 + 1 would leave a piece
  // below the shortest match of 3, so 256 + 3 is expected; one byte more turns 258 + 2 into 257 +
  // 3.
  Bytes m259(260, 'a');
  for (char c : std::string("bcdefgh")) m259.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(Tokens(m259, 3), "L97 M256,1 M3,1 L98 L99 L100 L101 L102 L103 L104 E");
  Bytes m260(261, 'a');
  for (char c : std::string("bcdefgh")) m260.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(Tokens(m260, 3), "L97 M257,1 M3,1 L98 L99 L100 L101 L102 L103 L104 E");
}

TEST(BaseDeflate, InflatesEveryKindOfZlibOutput) {
  TempDir dir;
  // Must stay longer than 90000 bytes: the script cuts it at 30000, 60000 and 90000 for the mixed
  // stream.
  WriteFileBytes(dir / "a.plain", SampleMixed(120000));
  WriteFileBytes(dir / "b.plain", SampleText(3000, 5));
  const std::string list = RunPython(R"(
import zlib
names = []
strategies = [zlib.Z_DEFAULT_STRATEGY, zlib.Z_FILTERED, zlib.Z_HUFFMAN_ONLY, zlib.Z_RLE, zlib.Z_FIXED]
for src in ('a', 'b'):
    data = open(src + '.plain', 'rb').read()
    for level in range(10):
        for wbits in range(9, 16):
            for s, strategy in enumerate(strategies):
                c = zlib.compressobj(level, zlib.DEFLATED, -wbits, 8, strategy)
                name = '%s-%d-%d-%d' % (src, level, wbits, s)
                open(name, 'wb').write(c.compress(data) + c.flush())
                names.append(name)
# Stored, fixed and dynamic blocks in one stream: flushes end each part on a
# byte boundary with a non-final empty stored block.
data = open('a.plain', 'rb').read()
parts = []
for level, strategy, piece, flush in ((0, 0, data[:30000], zlib.Z_FULL_FLUSH),
                                      (9, zlib.Z_FIXED, data[30000:60000], zlib.Z_FULL_FLUSH),
                                      (9, 0, data[60000:90000], zlib.Z_SYNC_FLUSH),
                                      (1, zlib.Z_HUFFMAN_ONLY, data[90000:], zlib.Z_FINISH)):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 8, strategy)
    parts.append(c.compress(piece) + c.flush(flush))
open('a-mixed', 'wb').write(b''.join(parts))
names.append('a-mixed')
print('\n'.join(names))
)",
                                     dir.Path());
  std::istringstream names(list);
  std::string name;
  int count = 0;
  const Bytes a = ReadFileBytes(dir / "a.plain");
  const Bytes b = ReadFileBytes(dir / "b.plain");
  while (std::getline(names, name)) {
    const Bytes packed = ReadFileBytes(dir / name);
    Bytes out;
    ASSERT_TRUE(gd::DoInflate(packed.data(), packed.size(), out, false)) << name;
    // The first letter of the name picks the source, also for a-mixed, whose four parts together
    // cover a.plain once.
    ASSERT_EQ(out, name[0] == 'a' ? a : b) << name;
    ++count;
  }
  // 2 sources * 10 levels * 7 window sizes * 5 strategies, plus a-mixed: 701.
  EXPECT_EQ(count, 2 * 10 * 7 * 5 + 1);
}

TEST(BaseDeflate, ZlibWrapperChecksHeaderAndAdler) {
  const Bytes data = SampleText(50000);
  const Bytes packed = Deflated(data, 3, true);
  Bytes out;
  ASSERT_TRUE(gd::DoInflate(packed.data(), packed.size(), out, true));
  EXPECT_EQ(out, data);
  Bytes damaged = packed;
  // The wrapper ends with the low byte of Adler-32, so this spoils the checksum and leaves the
  // deflate data intact. The content from the earlier success must be gone after the failure.
  damaged.back() ^= 1;
  EXPECT_FALSE(gd::DoInflate(damaged.data(), damaged.size(), out, true));
  EXPECT_TRUE(out.empty());
  // The header, read as a 16-bit number, must be a multiple of 31. 0x8898 (31 * 1128) and 0x78BB
  // (31 * 997) are, so the check bits cannot be what gets these two refused.
  const std::vector<Bytes> badHeaders = {
      {0x78, 0x9D},  // check bits
      {0x79, 0x9C},  // not CM 8 (and check bits)
      {0x88, 0x98},  // window above 32 KiB (CINFO 8)
      {0x78, 0xBB},  // preset dictionary
  };
  for (const Bytes& h : badHeaders) {
    Bytes s = packed;
    s[0] = h[0];
    s[1] = h[1];
    EXPECT_FALSE(gd::DoInflate(s.data(), s.size(), out, true));
  }
  // 0x03 0x00 is a final fixed block holding nothing but its end; one byte follows where Adler-32
  // needs four.
  const Bytes shortInput = {0x78, 0x9C, 0x03, 0x00, 0x00};
  EXPECT_FALSE(gd::DoInflate(shortInput.data(), shortInput.size(), out, true));
  // Adler-32 of no data is 1, stored high byte first. An empty result can thus be a success, and
  // callers must look at the return value.
  const Bytes empty = {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};
  EXPECT_TRUE(gd::DoInflate(empty.data(), empty.size(), out, true));
  EXPECT_TRUE(out.empty());
}

TEST(BaseDeflate, MalformedStreamsAreRefused) {
  // Dynamic header with HLIT 257, HDIST 1 and the given code-length code
  // lengths in RFC 1951's permuted order.
  auto dynamic = [](const std::vector<unsigned>& clen) {
    // Both 5-bit fields are 0, which stands for 257 and 1, so 258 lengths must follow. clen needs
    // at least 4 entries, as its count is sent minus 4; its order starts 16, 17, 18, 0.
    BitBuilder b;
    b.Bits(1, 1).Bits(2, 2).Bits(0, 5).Bits(0, 5).Bits(static_cast<unsigned>(clen.size()) - 4, 4);
    for (unsigned l : clen) b.Bits(l, 3);
    return b;
  };
  // Code 18 with 7 bits v stands for v + 11 zeros: 127 gives 138 and 109 gives 120, together
  // exactly 258, while 138 + 138 = 276 overruns. In the last case 2 + 138 + 116 + 2 = 258 lengths
  // give three literal/length symbols 1-bit codes, where two fill the code. Code(1, 5) means
  // distance 2, too far after one byte of output.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"block type 3", BitBuilder().Bits(1, 1).Bits(3, 2).Done()},
      {"stored NLEN not the complement",
       BitBuilder().Bits(1, 1).Bits(0, 2).Align().Byte(5).Byte(0).Byte(0).Byte(0).Byte('h').Byte('e').Byte('l').Byte('l').Byte('o').Done()},
      {"stored block cut short", BitBuilder().Bits(1, 1).Bits(0, 2).Align().Byte(5).Byte(0).Byte(0xFA).Byte(0xFF).Byte('h').Byte('e').Done()},
      {"stored header cut short", BitBuilder().Bits(1, 1).Bits(0, 2).Align().Byte(5).Done()},
      {"distance before the output", BitBuilder().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Code(1, 5).Fixed(256).Done()},
      {"distance code 30", BitBuilder().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Code(30, 5).Fixed(256).Done()},
      {"length symbol 286", BitBuilder().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(286).Code(0, 5).Fixed(256).Done()},
      {"no end of block", BitBuilder().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed('b').Done()},
      {"no final block", BitBuilder().Bits(0, 1).Bits(1, 2).Fixed('a').Fixed(256).Done()},
      {"repeat code 16 first", dynamic({1, 1, 0, 0}).Code(0, 1).Bits(0, 2).Done()},
      {"repeats past HLIT + HDIST", dynamic({0, 0, 1, 1}).Code(1, 1).Bits(127, 7).Code(1, 1).Bits(127, 7).Done()},
      {"over-subscribed code-length code", dynamic({1, 1, 1, 0}).Done()},
      {"incomplete code-length code", dynamic({1, 0, 0, 0}).Code(0, 1).Done()},
      // Symbols 18 and 0 get 1-bit codes (0 first: code 0): every length is 0.
      {"no end-of-block code", dynamic({0, 0, 1, 1}).Code(1, 1).Bits(127, 7).Code(1, 1).Bits(109, 7).Done()},
      // Symbols 1 and 18: lengths 1 for literals 0, 1 and end of block.
      {"over-subscribed literal code",
       dynamic({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})
           .Code(0, 1).Code(0, 1).Code(1, 1).Bits(127, 7).Code(1, 1).Bits(105, 7).Code(0, 1).Code(0, 1)
           .Bits(0, 32).Done()},
  };
  for (const auto& [name, stream] : cases) {
    Bytes out;
    EXPECT_FALSE(gd::DoInflate(stream.data(), stream.size(), out, false)) << name;
    EXPECT_TRUE(out.empty()) << name;
  }
  // The hand-made bits are right: the same stream without the fault decodes.
  const Bytes good = BitBuilder().Bits(1, 1).Bits(1, 2).Fixed('a').Fixed(257).Code(0, 5).Fixed(256).Done();
  Bytes out;
  ASSERT_TRUE(gd::DoInflate(good.data(), good.size(), out, false));
  EXPECT_EQ(out, ToBytes("aaaa"));
}

TEST(BaseDeflate, EveryTruncationFails) {
  const Bytes data = SampleMixed(20000);
  for (int level : {0, 3}) {
    const Bytes packed = Deflated(data, level);
    // Starts at the empty prefix. Level 3 is cut at every length, level 0 at every 97th.
    for (std::size_t n = 0; n < packed.size(); n += (level == 0 ? 97 : 1)) {
      Bytes out;
      ASSERT_FALSE(gd::DoInflate(packed.data(), n, out, false)) << level << " " << n;
    }
  }
}

TEST(BaseDeflate, OutputStopsAtTheLimit) {
  const Bytes data(100000, 'z');
  const Bytes packed = Deflated(data, 3);
  Bytes out;
  // The limit is inclusive: one byte below the content's size fails, the exact size passes.
  EXPECT_FALSE(gd::DoInflate(packed.data(), packed.size(), out, false, data.size() - 1));
  EXPECT_TRUE(gd::DoInflate(packed.data(), packed.size(), out, false, data.size()));
  EXPECT_EQ(out, data);
  // A size hint far beyond the data only sizes the first allocation within the limit.
  EXPECT_TRUE(gd::DoInflate(packed.data(), packed.size(), out, false, data.size(), std::size_t{1} << 40));
}

TEST(BaseDeflate, DamagedStreamsNeverReadOrWriteOutOfBounds) {
  std::vector<Bytes> streams = {Deflated(SampleMixed(30000), 3), Deflated(SampleText(30000), 0)};
  TempDir dir;
  WriteFileBytes(dir / "p", SampleMixed(30000));
  RunPython("import zlib\nc=zlib.compressobj(9,zlib.DEFLATED,-15)\n"
            "open('z','wb').write(c.compress(open('p','rb').read())+c.flush())",
            dir.Path());
  streams.push_back(ReadFileBytes(dir / "z"));
  std::uint32_t x = 12345;
  // Wraps modulo 2^32 from a fixed start, so each run draws the same numbers and a failure can be
  // repeated.
  auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
  for (const Bytes& original : streams) {
    for (int round = 0; round < 300; ++round) {
      Bytes s = original;
      const int flips = 1 + static_cast<int>(next() % 4);
      for (int k = 0; k < flips; ++k) s[next() % s.size()] ^= static_cast<std::uint8_t>(1u << (next() % 8));
      if (round % 3 == 0) s.resize(next() % s.size());
      Bytes out;
      // Success is allowed: a flip may hit stored bytes, or two flips may cancel, and a raw stream
      // has no checksum to notice. The output must still keep to the limit, and a failure must
      // leave none.
      const bool ok = gd::DoInflate(s.data(), s.size(), out, false, 100000);
      EXPECT_LE(out.size(), 100000u);
      if (!ok) {
        EXPECT_TRUE(out.empty());
      }
    }
  }
}

TEST(BaseDeflate, Adler32AgreesWithPythonZlib) {
  TempDir dir;
  const Bytes data = SampleMixed(200000);
  WriteFileBytes(dir / "d", data);
  const std::string out = RunPython(R"(
import zlib
d = open('d', 'rb').read()
for n in (0, 1, 5551, 5552, 5553, 65536, len(d)):
    print(zlib.adler32(d[:n]))
)",
                                    dir.Path());
  std::istringstream lines(out);
  // Must repeat the script's lengths in the same order, since its lines carry no labels. zlib's
  // adler32 sums up to 5552 bytes before it reduces modulo 65521, so the neighbours of 5552 test
  // that edge.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5551}, std::size_t{5552}, std::size_t{5553},
                        std::size_t{65536}, data.size()}) {
    unsigned long expected = 0;
    lines >> expected;
    EXPECT_EQ(gd::Adler32(data.data(), n), expected) << n;
  }
  // Continuing over a second piece gives the checksum of the whole.
  EXPECT_EQ(gd::Adler32(data.data() + 1000, data.size() - 1000, gd::Adler32(data.data(), 1000)),
            gd::Adler32(data.data(), data.size()));
}

}  // namespace
