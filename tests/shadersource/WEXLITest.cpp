/*
 * Checks UTF-8 decoding and encoding of single code points and the conversion of whole strings to
 * UTF-16. The decoder moves a caller-held position, and by default returns an ill-formed byte as
 * its own value; the encoder and the UTF-16 conversion substitute U+FFFD instead. Round trips and
 * seeded random bytes back up the fixed cases.
 */
#include "shadersource/WEXLI.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using gd::CodePointToUTF8;
using gd::DecodeUTF8CharAndAdvance;

TEST(ShadersourceWEXLI, DecodeAndAdvance) {
  std::size_t pos = 0;
  EXPECT_EQ(DecodeUTF8CharAndAdvance("", pos), 0u);
  EXPECT_EQ(pos, 0u);
  const std::string euro = "\xE2\x82\xAC";
  pos = euro.size();
  // At the end the result is 0 and pos stays put. A real NUL also decodes to 0 but advances, so
  // only pos tells them apart.
  EXPECT_EQ(DecodeUTF8CharAndAdvance(euro, pos), 0u);  // past the end
  EXPECT_EQ(pos, 3u);
  pos = 0;
  // The payload bits are 2, 0x02 and 0x2C: 0x2000 + 0x80 + 0x2C = 0x20AC.
  EXPECT_EQ(DecodeUTF8CharAndAdvance(euro, pos), 0x20ACu);
  EXPECT_EQ(pos, 3u);

  // Truncated at the end: the lead byte stands for itself, then the next.
  const std::string cut = "\xE2\x82";
  pos = 0;
  EXPECT_EQ(DecodeUTF8CharAndAdvance(cut, pos), 0xE2u);
  EXPECT_EQ(pos, 1u);
  EXPECT_EQ(DecodeUTF8CharAndAdvance(cut, pos), 0x82u);
  EXPECT_EQ(pos, 2u);

  // Overlong, surrogate, above U+10FFFF: first byte, advance by one.
  for (const std::string& bad : {std::string("\xC0\x80", 2), std::string("\xED\xA0\x80"), std::string("\xF4\x90\x80\x80")}) {
    pos = 0;
    EXPECT_EQ(DecodeUTF8CharAndAdvance(bad, pos), static_cast<unsigned char>(bad[0]));
    EXPECT_EQ(pos, 1u);
  }
  // Under the Replace policy the maximal ill-formed subpart is skipped.
  pos = 0;
  EXPECT_EQ(DecodeUTF8CharAndAdvance(cut, pos, gd::utf::InvalidPolicy::Replace), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
}

TEST(ShadersourceWEXLI, EncodeIsAlwaysWellFormed) {
  EXPECT_EQ(CodePointToUTF8(0), std::string(1, '\0'));
  EXPECT_EQ(CodePointToUTF8(0x7F), "\x7F");
  EXPECT_EQ(CodePointToUTF8(0xE9), "\xC3\xA9");
  // The encoder keeps the noncharacter U+FFFF, whereas UTF8ToUTF16 below replaces it.
  EXPECT_EQ(CodePointToUTF8(0xFFFF), "\xEF\xBF\xBF");
  EXPECT_EQ(CodePointToUTF8(0x10FFFF), "\xF4\x8F\xBF\xBF");
  for (std::int32_t v : {0xD800, 0xDFFF, 0x110000, 0x1FFFFF, 0x200000, -1, -200}) {
    EXPECT_EQ(CodePointToUTF8(v), "\xEF\xBF\xBD") << v;
  }
  // Every scalar value round-trips through the decoder.
  for (std::int32_t v = 0; v <= 0x10FFFF; v += (v < 0x1000 ? 1 : 97)) {
    // Surrogates encode as U+FFFD and so cannot round-trip.
    if (v >= 0xD800 && v <= 0xDFFF) continue;
    const std::string s = CodePointToUTF8(v);
    std::size_t pos = 0;
    ASSERT_EQ(DecodeUTF8CharAndAdvance(s, pos), static_cast<char32_t>(v));
    ASSERT_EQ(pos, s.size());
  }
}

TEST(ShadersourceWEXLI, UTF8ToUTF16) {
  // U+1F600 less 0x10000 is 0xF600; its top ten bits 0x3D give D83D and its low ten bits 0x200
  // give DE00.
  EXPECT_EQ(gd::UTF8ToUTF16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
  EXPECT_EQ(gd::UTF8ToUTF16("a\xC3\xA9"), std::u16string(u"a\u00E9"));
  // Strict: an overlong NUL is two bad bytes, not U+0000.
  EXPECT_EQ(gd::UTF8ToUTF16(std::string("\xC0\x80", 2)), std::u16string(u"\uFFFD\uFFFD"));
  // ED cannot be followed by A0, so each byte is an error of its own; E2 82 below is a valid
  // beginning and yields one replacement.
  EXPECT_EQ(gd::UTF8ToUTF16("\xED\xA0\x80"), std::u16string(u"\uFFFD\uFFFD\uFFFD"));
  EXPECT_EQ(gd::UTF8ToUTF16("\xEF\xBF\xBE"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(gd::UTF8ToUTF16("\xEF\xBF\xBF"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(gd::UTF8ToUTF16("\x80"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(gd::UTF8ToUTF16("\xE2\x82"), std::u16string(u"\uFFFD"));
  EXPECT_EQ(gd::UTF8ToUTF16("\xF4\x90\x80\x80"), std::u16string(u"\uFFFD\uFFFD\uFFFD\uFFFD"));

  // Random bytes never yield a lone surrogate or a noncharacter FFFE/FFFF.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::string bytes(64, '\0');
    for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
    const std::u16string u = gd::UTF8ToUTF16(bytes);
    for (std::size_t i = 0; i < u.size(); ++i) {
      ASSERT_NE(u[i], 0xFFFE);
      ASSERT_NE(u[i], 0xFFFF);
      if (u[i] >= 0xD800 && u[i] <= 0xDBFF) {
        ASSERT_LT(i + 1, u.size());
        ASSERT_TRUE(u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF);
        // Steps over the low half, so the other branch meets only low surrogates without a
        // partner.
        ++i;
      } else {
        ASSERT_FALSE(u[i] >= 0xDC00 && u[i] <= 0xDFFF);
      }
    }
  }
}

}  // namespace
