#include <gtest/gtest.h>

#include "base/UTF8.h"

namespace {

using namespace gd::utf;

TEST(BaseUTF8, StrictDecoderRejectsIllFormedSequences) {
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

TEST(BaseUTF8, UTF16RoundTripWithSurrogatePairs) {
  const std::string text = "x\xF0\x9F\x98\x80y\xE2\x82\xAC";
  std::u16string u16;
  ASSERT_TRUE(UTF8ToUTF16(text, u16, InvalidPolicy::Fail));
  EXPECT_EQ(u16, std::u16string(u"x\U0001F600y\u20AC"));
  EXPECT_EQ(UTF16ToUTF8(u16), text);
  const char16_t lone[] = {0xD800, u'a', 0};
  EXPECT_EQ(UTF16ToUTF8(lone), "\xEF\xBF\xBD" "a");
}

}  // namespace
