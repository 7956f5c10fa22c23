/*
 * Checks the helpers that turn strings, envelope nodes, camera-path nodes and an Ogg song into a
 * form that can go into generated C source. Escaping and packing are each tested twice: first
 * against small tables worked out by hand, then on pseudo-random data judged by outside programs,
 * gcc and tcc for the literals and a Python script for the packed bytes. Those tests write their
 * input into a temporary folder, run the program there or on it, and judge by its output or exit
 * status. The random generators have fixed seeds, and the Ogg test derives its bad inputs from one
 * good song.
 */
#include "export/CSourceExportSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "project/EnvelopeEvaluation.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// C's hex escapes take in as many hex digits as follow, and octal escapes up to three octal
// digits. So "~a" needs the literal closed and reopened after \x7e, while "~g" does not, and \0
// must be cut off from a '7' but not from an '8'.
TEST(CSourceExportSupport, EscapeCStringCases) {
  const struct {
    // A std::string, because some inputs hold a NUL byte in the middle and need their explicit
    // length; the expected text has NUL only in escaped form.
    std::string in;
    const char* out;
  } kCases[] = {
      {"", "\"\""},
      {"~", "\"\\x7e\""},
      {"\xE4", "\"\xE4\""},
      {"\xAD", "\"\\xad\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      // An escape never swallows the following character.
      {"~a", "\"\\x7e\" \"a\""},
      {"~g", "\"\\x7eg\""},
      {"\x1f" "F0", "\"\\x1f\" \"F0\""},
      {std::string("\0" "7", 2), "\"\\0\" \"7\""},
      {std::string("\0" "8", 2), "\"\\08\""},
      // No trigraphs: every second '?' of a pair is escaped.
      {"?" "?=", "\"?\\?=\""},
      {"?" "?" "?/", "\"?\\?\\?/\""},
      {"?a?", "\"?a?\""},
      {"\"\\\t\n\r\b\v\f", "\"\\\"\\\\\\t\\n\\r\\b\\v\\f\""},
      {"*/ x", "\"*/ x\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(gd::EscapeCString(c.in), c.out) << c.out;
}

// The literals compiled by gcc in strict C11 (trigraphs on) and by tcc, the
// program printing them back: every string must come back byte for byte.
TEST(CSourceExportSupport, EscapeCStringReadBackByCompilers) {
  std::vector<std::string> strings;
  std::string all;
  // Byte 0 comes first here, so anything that measured this string with strlen would see it as
  // empty.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  strings.push_back(all);
  // The 'a' behind each byte is a hex digit that an open \x escape would take in.
  for (int b = 0; b < 256; ++b) strings.push_back(std::string(1, static_cast<char>(b)) + "a0?");
  // Every trigraph, after one, two and three question marks.
  for (const char c : std::string("=/'()!<>-")) {
    // The pieces are joined by the compiler after trigraph replacement, so this source file holds
    // no trigraph itself. The last prefix is an x with four question marks.
    for (const char* prefix : {"?", "?" "?", "?" "?" "?", "x?" "?" "?" "?"}) strings.push_back(prefix + std::string(1, c));
  }
  std::mt19937 random(4711);
  const std::string kTricky = "?~0178aAfFgG\\\"\x7f\x80\xad\xff=/'()!<>-";
  // Lengths run from 0 to 39, so empty strings can occur too. About half of the characters come
  // from kTricky, which makes awkward neighbours far more frequent than evenly drawn bytes would.
  for (int n = 0; n < 300; ++n) {
    std::string s;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i)
      s += random() % 2 ? kTricky[random() % kTricky.size()] : static_cast<char>(random() % 256);
    strings.push_back(s);
  }
  std::ostringstream program;
  program << "#include <stdio.h>\nstatic const char* const s[] = {\n";
  for (const auto& s : strings) program << gd::EscapeCString(s) << ",\n";
  program << "};\nstatic const unsigned long n[] = {\n";
  // The lengths go into a second array in the same order as the literals, since the strings
  // contain NUL bytes and the C program could not find their ends by itself.
  for (const auto& s : strings) program << s.size() << "ul,\n";
  program << "};\nint main(void) {\n  unsigned i;\n"
             "  for (i = 0; i < sizeof n / sizeof n[0]; ++i) fwrite(s[i], 1, n[i], stdout);\n  return 0;\n}\n";
  std::string expected;
  for (const auto& s : strings) expected += s;

  gd::test::TempDir dir;
  {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a compiler opens it.
    std::ofstream(dir / "strings.c", std::ios::binary) << program.str();
  }
  int compilers = 0;
  // With -Werror a trigraph left in a literal already stops the gcc build through -Wtrigraphs,
  // before any bytes are compared.
  for (const std::vector<std::string>& cc :
       {std::vector<std::string>{"gcc", "-std=c11", "-pedantic", "-Werror", "-Wall", "-Wtrigraphs"},
        std::vector<std::string>{"tcc", "-Wall", "-Werror"}}) {
    if (!gd::test::HaveProgram(cc[0])) continue;
    ++compilers;
    auto argv = cc;
    argv.insert(argv.end(), {"-o", (dir / ("strings_" + cc[0])).string(), (dir / "strings.c").string()});
    const auto built = gd::test::RunProgram(argv, dir.Path());
    ASSERT_EQ(built.exitCode, 0) << cc[0] << ": " << built.out << built.err;
    const auto run = gd::test::RunProgram({(dir / ("strings_" + cc[0])).string()}, dir.Path());
    ASSERT_EQ(run.exitCode, 0) << cc[0];
    // Comparing inside EXPECT_TRUE keeps a failure message down to the compiler's name instead of
    // the whole binary output.
    EXPECT_TRUE(run.out == expected) << cc[0] << " printed different bytes";
  }
  if (compilers == 0) GTEST_SKIP() << "no C compiler";
}

// The packing cases in one table: two envelopes sharing planes, camera-path
// quantisation, clamps and the "quantization" word.
TEST(CSourceExportSupport, PackingCases) {
  // Envelopes of 3 and 2 nodes, stride 5, offsets 0 and 3.
  const gd::TEnvelopeNode a[3] = {{0x0102, 10, 1}, {0x0305, 20, 2}, {0x0301, 5, 0}};
  const gd::TEnvelopeNode b[2] = {{7, 200, 3}, {9, 100, 5}};
  // Six planes of five bytes, one plane for each byte of a node record. The fill value 0xEE
  // differs from the expected bytes, so a slot that was not written shows up.
  std::vector<std::uint8_t> planes(6 * 5, 0xEE);
  gd::PackEnvelopeNodes(planes, a, 3, 0, 5);
  gd::PackEnvelopeNodes(planes, b, 2, 3, 5);
  // Each byte is stored as the difference from the same byte of the previous node, modulo 256:
  // 0x02, 0x05 - 0x02 = 3, 0x01 - 0x05 = 0xFC. The second envelope starts afresh with 7, then 9 -
  // 7 = 2.
  const std::vector<std::uint8_t> plane0 = {0x02, 0x03, 0xFC, 7, 2};
  EXPECT_EQ(std::vector<std::uint8_t>(planes.begin(), planes.begin() + 5), plane0);
  // The second byte of the ticks has its own differences, with no borrow from plane 0: 1, 3 - 1 =
  // 2, 3 - 3 = 0.
  const std::vector<std::uint8_t> plane1 = {0x01, 0x02, 0x00, 0, 0};
  EXPECT_EQ(std::vector<std::uint8_t>(planes.begin() + 5, planes.begin() + 10), plane1);
  const std::vector<std::uint8_t> plane4 = {10, 10, static_cast<std::uint8_t>(-15), 200, static_cast<std::uint8_t>(-100)};
  EXPECT_EQ(std::vector<std::uint8_t>(planes.begin() + 20, planes.begin() + 25), plane4);
  // Nothing for no nodes; refused when the planes do not fit.
  std::vector<std::uint8_t> small(4, 0xEE);
  gd::PackEnvelopeNodes(small, a, 0, 0, 5);
  EXPECT_EQ(small, std::vector<std::uint8_t>(4, 0xEE));
  // Three nodes at stride 5 need all six planes, 30 bytes, and only 4 are there.
  EXPECT_THROW(gd::PackEnvelopeNodes(small, a, 3, 0, 5), std::out_of_range);
  // Here the buffer is large enough, but first node 3 plus 3 nodes passes the stride of 5; the
  // last node would land in the first slot of the next plane.
  EXPECT_THROW(gd::PackEnvelopeNodes(planes, a, 3, 3, 5), std::out_of_range);

  // Offsets such as 10 and 14 are not multiples of four, so the value is copied out rather than
  // read through a cast pointer.
  auto int32At = [](const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  gd::TCameraPathNode node;
  node.Position = {1.5f, -2.5f, 2.5e9f};
  node.Orientation = {-1.0f, 1.0f, 0.5f, 0.0f};
  std::uint8_t r[gd::kPackedCameraPathNodeSize];
  // Mode 0 maps a component to round(c * 127) + 128: -1 gives 1, 1 gives 255 and 0 gives 128.
  // Positions are multiplied by the scale, so 1.5 becomes 1500.
  gd::CameraPathNodeRecord(r, node, 1000, 0);
  EXPECT_EQ(int32At(r + 10), 1500);
  EXPECT_EQ(int32At(r + 14), -2500);
  EXPECT_EQ(int32At(r + 18), std::numeric_limits<std::int32_t>::max());  // clamped
  EXPECT_EQ(int32At(r + 22), 0);
  EXPECT_EQ(int32At(r + 26), 1);
  EXPECT_EQ(int32At(r + 30), 255);
  EXPECT_EQ(int32At(r + 34), 64 + 128);  // 63.5 to even
  EXPECT_EQ(int32At(r + 38), 128);
  // Mode 2 does the same with 16 bits, round(c * 32767) + 32768, so -1 gives 1 and 1 gives 65535.
  gd::CameraPathNodeRecord(r, node, 1, 2);
  EXPECT_EQ(int32At(r + 10), 2);  // 1.5 to even
  EXPECT_EQ(int32At(r + 14), -2);
  EXPECT_EQ(int32At(r + 26), 1);
  EXPECT_EQ(int32At(r + 30), 65535);
  node.Position = {-3e12f, std::numeric_limits<float>::quiet_NaN(), 0.0f};
  gd::CameraPathNodeRecord(r, node, 7, 1);
  EXPECT_EQ(int32At(r + 10), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(int32At(r + 14), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(int32At(r + 26)), gd::PackQuaternion32(node.Orientation));
  // Mode 1 needs a single word. The buffer still held the mode 2 components, so these zeros prove
  // that the rest of the record is overwritten.
  for (int k = 30; k < 42; ++k) EXPECT_EQ(r[k], 0) << k;

  // The scale takes the low 30 bits and the mode the top two: 2 << 30 is 0x80000000. Hence 1 << 30
  // and mode 4 are the first values refused.
  EXPECT_EQ(gd::CameraPathQuantization(1000, 2), 1000u | 0x80000000u);
  EXPECT_THROW(gd::CameraPathQuantization(1u << 30, 0), std::invalid_argument);
  EXPECT_THROW(gd::CameraPathQuantization(1, 4), std::invalid_argument);
}

// numpy undoes the running deltas and the planes and quantises the nodes on
// its own (float32 rint, clamps): tests/data/export/cexport_pack_oracle.py.
TEST(CSourceExportSupport, PackingAgainstNumpy) {
  std::mt19937 random(99);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
  gd::test::TempDir dir;
  std::ofstream description(dir / "nodes.txt");
  // Envelopes.
  const std::size_t envelopeCounts[] = {3, 0, 1, 17, 40};
  // The stride is the total over all envelopes, here 61, and must be known before the first one is
  // packed. The empty envelope takes no slots and shares its offset with the next.
  std::size_t envelopeStride = 0;
  for (auto n : envelopeCounts) envelopeStride += n;
  std::vector<std::uint8_t> envelopePlanes(envelopeStride * gd::kPackedEnvelopeNodeSize);
  std::size_t offset = 0;
  for (auto n : envelopeCounts) {
    std::vector<gd::TEnvelopeNode> nodes(n);
    description << "envelope " << offset << ' ' << n << '\n';
    for (auto& node : nodes) {
      node.Tick = static_cast<std::int32_t>(random());
      node.Value = static_cast<std::uint8_t>(random());
      node.Interpolation = static_cast<std::uint8_t>(random() % 6);
      // The casts make the stream print numbers; a std::uint8_t would come out as a character.
      description << node.Tick << ' ' << int(node.Value) << ' ' << int(node.Interpolation) << '\n';
    }
    gd::PackEnvelopeNodes(envelopePlanes, nodes.data(), n, offset, envelopeStride);
    offset += n;
  }
  // Camera paths in every mode, with and without position scale.
  const struct {
    std::size_t count;
    std::uint32_t scale, mode;
  } kPaths[] = {{5, 0, 0}, {9, 1000, 1}, {4, 1, 2}, {12, (1u << 30) - 1, 3}, {1, 65536, 0}};
  std::size_t cameraStride = 0;
  for (const auto& p : kPaths) cameraStride += p.count;
  std::vector<std::uint8_t> cameraPlanes(cameraStride * gd::kPackedCameraPathNodeSize);
  offset = 0;
  // Floats are handed over as their bit patterns, so no decimal rounding comes between the two
  // sides.
  auto bits = [](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
  };
  for (const auto& p : kPaths) {
    std::vector<gd::TCameraPathNode> nodes(p.count);
    description << "camera " << offset << ' ' << p.count << ' ' << p.scale << ' ' << p.mode << '\n';
    for (auto& node : nodes) {
      node.Tick = static_cast<std::int32_t>(random());
      node.Interpolation = static_cast<std::uint8_t>(random() % 3);
      node.EaseIn = static_cast<std::uint8_t>(random());
      node.EaseOut = static_cast<std::uint8_t>(random());
      node.Tension = static_cast<std::int8_t>(random());
      node.Continuity = static_cast<std::int8_t>(random());
      node.Bias = static_cast<std::int8_t>(random());
      // About a quarter of the nodes get a range up to 1e10, far enough to pass the 32-bit limits
      // even at scale 1 and reach the clamps.
      const float range = random() % 4 == 0 ? 1e10f : 100.0f;
      // z always ends in exactly .5, which at scale 1 exercises rounding to even; x of the
      // orientation may pass 1 in size.
      node.Position = {uniform(-range, range), uniform(-range, range), std::round(uniform(-50, 50)) + 0.5f};
      node.Orientation = {uniform(-1.1f, 1.1f), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
      description << node.Tick << ' ' << int(node.Interpolation) << ' ' << int(node.EaseIn) << ' '
                  << int(node.EaseOut) << ' ' << int(node.Tension) << ' ' << int(node.Continuity) << ' '
                  << int(node.Bias);
      for (float f : {node.Position.x, node.Position.y, node.Position.z, node.Orientation.x, node.Orientation.y,
                      node.Orientation.z, node.Orientation.w})
        description << ' ' << bits(f);
      description << ' ' << gd::PackQuaternion32(node.Orientation) << '\n';
    }
    gd::PackCameraPathNodes(cameraPlanes, nodes.data(), p.count, offset, cameraStride, p.scale, p.mode);
    offset += p.count;
  }
  // Closed by hand because the stream lives on until the end of the test, while the script needs
  // the complete text now.
  description.close();
  std::ofstream(dir / "envelopes.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(envelopePlanes.data()), static_cast<std::streamsize>(envelopePlanes.size()));
  std::ofstream(dir / "cameras.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(cameraPlanes.data()), static_cast<std::streamsize>(cameraPlanes.size()));
  const auto r = gd::test::RunProgram({gd::test::kPython, (gd::test::DataDir() / "export/cexport_pack_oracle.py").string(),
                                       dir.Path().string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Only a whole, single-stream Ogg file of one or two channels goes into the
// intro as it is: the example's song does; chained to itself, cut short,
// followed by other bytes or with a byte of a page changed it does not.
TEST(CSourceExportSupport, OggSongIntroMismatchCases) {
  std::ifstream f(gd::test::SourceDir() / "examples" / "glimmer" / "glimmer.ogg", std::ios::binary);
  const std::vector<std::uint8_t> song{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  // A song that could not be opened reads as empty; stopping here also keeps size() - 10 below
  // from wrapping around.
  ASSERT_GT(song.size(), 10000u);
  // An empty result means that the song fits; otherwise the text names the reason.
  EXPECT_EQ(gd::OggSongIntroMismatch(song), "");
  std::vector<std::uint8_t> chain = song;
  chain.insert(chain.end(), song.begin(), song.end());
  EXPECT_EQ(gd::OggSongIntroMismatch(chain), "it is a chain of 2 links, of which the intro's Ogg decoder plays only the first");
  const std::string broken = "its Ogg pages do not run whole from the file's start to its end";
  EXPECT_EQ(gd::OggSongIntroMismatch(std::span(song).first(song.size() - 10)), broken);
  std::vector<std::uint8_t> trailing = song;
  trailing.push_back(0);
  EXPECT_EQ(gd::OggSongIntroMismatch(trailing), broken);
  EXPECT_EQ(gd::OggSongIntroMismatch(std::span(song).subspan(1)), broken);
  std::vector<std::uint8_t> damaged = song;
  // One flipped bit leaves the page lengths intact, so only the checksum can tell.
  damaged.back() ^= 0x40;  // in the last page's body
  EXPECT_NE(gd::OggSongIntroMismatch(damaged).find("is damaged (the checksum does not match)"), std::string::npos);
  EXPECT_EQ(gd::OggSongIntroMismatch({}), broken);
}

}  // namespace
