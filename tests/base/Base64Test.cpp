// Base64 of inline project payloads: the decoder's stop rules, and python3's
// base64 module as the oracle for encoding and well-formed decoding.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "base/Base64.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace gd;

std::vector<std::uint8_t> BytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(BaseBase64, DecoderStopsWhereTheTextStopsBeingBase64) {
  struct Case {
    const char* text;
    const char* bytes;
  };
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QQ", "A"},                // the end of the text counts as padding
      {"QUI", "AB"},
      {"QUJD\r\nQUJD", "ABC"},    // a line break ends decoding; earlier groups stay
      {"QUJD QUJD", "ABC"},
      {"Q===", ""},               // three padding positions end decoding
      {"====", ""},
      {"Q", ""},
      {"", ""},
      {"QUJ=QUJD", "ABABC"},      // padding inside the text only shortens its group
      {"QUJDQU*D", "ABC"},
      {"YWJjZGVm", "abcdef"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeBase64(std::string_view(c.text)), BytesOf(c.bytes)) << c.text;
    std::u16string wide(c.text, c.text + std::char_traits<char>::length(c.text));
    EXPECT_EQ(DecodeBase64(std::u16string_view(wide)), BytesOf(c.bytes)) << c.text;
  }
  // Characters beyond ASCII are outside the alphabet, also when their low
  // byte would be a letter.
  EXPECT_EQ(DecodeBase64(std::u16string_view(u"QUJD\u0151UJD")), BytesOf("ABC"));
}

TEST(BaseBase64, EncodingMatchesPython) {
  std::mt19937 rng(5);
  std::vector<std::vector<std::uint8_t>> inputs;
  std::ostringstream script;
  script << "import base64, sys\n";
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    inputs.push_back(data);
  }
  std::string hex;
  for (const auto& data : inputs) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::uint8_t b : data) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    hex += '\n';
  }
  script << "for line in sys.stdin.read().split('\\n')[:-1]:\n"
            "    print(base64.b64encode(bytes.fromhex(line)).decode())\n";
  const auto r = test::RunProgram({test::kPython, "-c", script.str()}, {}, hex);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream lines(r.out);
  for (const auto& data : inputs) {
    std::string expected;
    std::getline(lines, expected);
    const std::string encoded = EncodeBase64(data);
    EXPECT_EQ(encoded, expected) << data.size();
    EXPECT_EQ(encoded.size(), (data.size() + 2) / 3 * 4);
    EXPECT_EQ(DecodeBase64(encoded), data) << data.size();
  }
}

}  // namespace
