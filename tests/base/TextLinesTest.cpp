/*
 * Checks that LF, CR LF and CR each end a line, that a final line end adds no empty line, that
 * joining closes each line with CR LF, and that trimming removes blanks and control characters,
 * zero bytes included, but keeps 0x7F.
 */
#include "base/TextLines.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseTextLines, SplitJoinTrim) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(gd::SplitTextLines(""), V{});
  EXPECT_EQ(gd::SplitTextLines("a"), V{"a"});
  EXPECT_EQ(gd::SplitTextLines("a\r\n"), V{"a"});
  EXPECT_EQ(gd::SplitTextLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(gd::SplitTextLines("\n\r\r\n"), (V{"", "", ""}));
  EXPECT_EQ(gd::SplitTextLines("a\n\nb\n"), (V{"a", "", "b"}));
  EXPECT_EQ(gd::JoinTextLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(gd::JoinTextLines({}), "");
  EXPECT_EQ(gd::TrimText(" \t\x01word\x7f \x20\x1f"), "word\x7f");
  EXPECT_EQ(gd::TrimText(std::string_view("\0 \0", 3)), "");
}

}  // namespace
