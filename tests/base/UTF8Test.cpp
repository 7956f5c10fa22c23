/*
 * Checks UTF-8 validation, decoding under the different policies for ill-formed input, and
 * conversion to and from UTF-16. The same broken bytes run through several policies, so the
 * expected strings show where these differ: Fail refuses, Replace gives one U+FFFD per broken
 * sequence, ReplaceEachByte one per byte, and Latin1 keeps each byte as a character.
 */
#include <gtest/gtest.h>

#include "base/UTF8.h"

namespace {

using namespace gd::utf;

TEST(BaseUTF8, StrictDecoderRejectsIllFormedSequences) {
  // In order: two overlong forms, an encoded surrogate, a value above U+10FFFF, a lead byte that
  // is never valid, a lone continuation byte, a cut-off sequence and the byte 0xFF.
  const char* bad[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                       "\xF5\x80\x80\x80", "\x80", "\xE2\x82", "\xFF"};
  for (const char* s : bad) EXPECT_FALSE(IsValidUTF8(s)) << s;
  EXPECT_TRUE(IsValidUTF8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"));
}

TEST(BaseUTF8, PoliciesForIllFormedInput) {
  std::u32string out;
  EXPECT_FALSE(DecodeUTF8("a\xE2\x82z", out, InvalidPolicy::Fail));
  ASSERT_TRUE(DecodeUTF8("a\xE2\x82z", out, InvalidPolicy::Replace));
  EXPECT_EQ(out, U"a\uFFFDz");  // one maximal subpart, one replacement
  ASSERT_TRUE(DecodeUTF8("a\xE9z", out, InvalidPolicy::Latin1));
  EXPECT_EQ(out, U"a\u00E9z");
}

TEST(BaseUTF8, DecodeNextAppliesThePolicyPerCharacter) {
  const std::string s = "a\xE2\x82z\xF0\x9F\x98\x80";
  const struct {
    InvalidPolicy policy;
    std::u32string expected;
  } cases[] = {{InvalidPolicy::Replace, U"a\uFFFDz\U0001F600"},
               {InvalidPolicy::Latin1, U"a\u00E2\u0082z\U0001F600"}};
  for (const auto& c : cases) {
    std::u32string got;
    std::size_t pos = 0;
    char32_t cp;
    while (DecodeNext(s, pos, cp, c.policy)) got += cp;
    EXPECT_EQ(got, c.expected);
    // The loop must stop because the text is used up, not at the broken bytes.
    EXPECT_EQ(pos, s.size());
  }
  std::size_t pos = 1;
  char32_t cp = 0;
  // A refusal leaves pos on the offending byte, so the caller can tell where it is.
  EXPECT_FALSE(DecodeNext(s, pos, cp, InvalidPolicy::Fail));
  EXPECT_EQ(pos, 1u);
}

TEST(BaseUTF8, UTF16RoundTripWithSurrogatePairs) {
  const std::string text = "x\xF0\x9F\x98\x80y\xE2\x82\xAC";
  std::u16string u16;
  ASSERT_TRUE(UTF8ToUTF16(text, u16, InvalidPolicy::Fail));
  EXPECT_EQ(u16, std::u16string(u"x\U0001F600y\u20AC"));
  EXPECT_EQ(UTF16ToUTF8(u16), text);
  // A surrogate without its partner cannot be encoded and becomes U+FFFD, the bytes EF BF BD.
  const char16_t lone[] = {0xD800, u'a', 0};
  EXPECT_EQ(UTF16ToUTF8(lone), "\xEF\xBF\xBD" "a");
}

TEST(BaseUTF8, ReplaceEachBytePolicyGivesOneReplacementPerByte) {
  // A cut-off three-byte sequence is two replacements here (one under
  // Replace); U+FFFE is a scalar value and stays.
  std::u16string u16;
  ASSERT_TRUE(UTF8ToUTF16("\xE2\x82" "a\xEF\xBF\xBE", u16, InvalidPolicy::ReplaceEachByte));
  EXPECT_EQ(u16, std::u16string(u"\uFFFD\uFFFDa\uFFFE"));
  ASSERT_TRUE(UTF8ToUTF16("\xE2\x82" "a", u16, InvalidPolicy::Replace));
  EXPECT_EQ(u16, std::u16string(u"\uFFFDa"));
}

}  // namespace
