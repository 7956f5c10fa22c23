// The text dialogs' core: history update and read-back, confirmation
// placement, and replace-all walks that must end.
#include "editor/core/TextDialogsCore.h"

#include <gtest/gtest.h>


namespace gd::test {
namespace {

using Items = std::vector<std::string>;

TEST(TextDialogsCore, HistoryDedupesWithoutCaseAndReadsTen) {
  Items h = {"x", "ABC", "y"};
  UpdateTextHistory(h, "abc");
  EXPECT_EQ(h, (Items{"abc", "x", "y"}));
  UpdateTextHistory(h, "");
  EXPECT_EQ(h, (Items{"abc", "x", "y"}));
  Items twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back("i" + std::to_string(i));
  const std::string joined = JoinTextHistory(twelve);
  EXPECT_EQ(SplitTextHistory(joined).size(), 10u);
  EXPECT_EQ(joined.substr(0, 8), "i0\r\ni1\r\n");
  EXPECT_EQ(SplitTextHistory("a\r\nb\nc"), (Items{"a", "b", "c"}));
  EXPECT_TRUE(SplitTextHistory("").empty());
}

TEST(TextDialogsCore, ConfirmationPlacement) {
  struct Case {
    TTextRect rect;
    std::int32_t x, y1, y2;
    TDialogPlace want;
  };
  const Case cases[] = {
      {{0, 0, 800, 600}, 700, 100, 116, {800 - 328, 120}},   // kept inside the right edge
      {{0, 0, 800, 600}, 100, 100, 116, {100, 120}},         // room: stays at x
      {{100, 0, 400, 600}, 150, 100, 116, {100 - 14, 120}},  // 300 wide: centred
      {{0, 0, 800, 600}, 100, 500, 516, {100, 500 - 120 - 4}},  // lower third: above
      {{0, 0, 800, 600}, 100, 384, 400, {100, 404}},         // exactly two thirds: below
  };
  for (const Case& c : cases) {
    const TDialogPlace p = PlaceForHit(c.rect, c.x, c.y1, c.y2, 328, 120);
    EXPECT_EQ(p.X, c.want.X) << c.x << "," << c.y2;
    EXPECT_EQ(p.Y, c.want.Y) << c.x << "," << c.y2;
  }
  EXPECT_EQ(ConfirmReplaceText("abc"), "Replace this occurence of \"abc\"?");
}

// A literal search; the empty pattern matches empty text at every place (as
// a regular expression like "x*" does on text without x).
std::optional<TTextMatch> RegexFind(const std::string& pattern, const std::string& text, std::size_t from) {
  const std::size_t at = text.find(pattern, from);
  if (at == std::string::npos) return std::nullopt;
  return TTextMatch{at, pattern.size()};
}

TEST(TextDialogsCore, ReplaceAllAlwaysEnds) {
  struct Case {
    std::string text, pattern, with;
    std::string want;
    std::size_t count;
  };
  const Case cases[] = {
      {"a b a", "a", "aa", "aa b aa", 2},        // replacement holds the search text
      {"abc", "", "-", "-a-b-c-", 4},            // empty matches everywhere
      {"", "", "-", "-", 1},
      {"foo bar", "o", "", "f bar", 2},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    const std::size_t n = ReplaceAll(
        text, [&](const std::string& t, std::size_t from) { return RegexFind(c.pattern, t, from); },
        [&](std::string_view) { return c.with; }, [](const TTextMatch&) { return TReplaceAnswer::All; });
    EXPECT_EQ(text, c.want) << c.pattern;
    EXPECT_EQ(n, c.count) << c.pattern;
  }
  // Answers: No skips, Cancel stops; a matcher that gives up ends the walk.
  std::string text = "a a a a";
  int asked = 0;
  const std::size_t n = ReplaceAll(
      text, [](const std::string& t, std::size_t from) { return RegexFind("a", t, from); },
      [](std::string_view) { return std::string("b"); },
      [&](const TTextMatch&) {
        ++asked;
        return asked == 1 ? TReplaceAnswer::No : asked == 2 ? TReplaceAnswer::Yes : TReplaceAnswer::Cancel;
      });
  EXPECT_EQ(text, "a b a a");
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(ReplaceAll(text, [](const std::string&, std::size_t) { return std::optional<TTextMatch>{}; },
                       [](std::string_view) { return std::string(); }, [](const TTextMatch&) { return TReplaceAnswer::All; }),
            0u);
}

}  // namespace
}  // namespace gd::test
