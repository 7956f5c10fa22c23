// The text dialogs' logic without a toolkit: search/replace history,
// the placement of the replace confirmation next to a hit, and the
// replace-all walk that always moves forward.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gd {

inline constexpr std::size_t kTextHistoryLimit = 10;

// The history as one text: the first ten items joined with CR LF.
std::string JoinTextHistory(const std::vector<std::string>& items);
// Items from a CR LF separated text (a lone LF separates too).
std::vector<std::string> SplitTextHistory(std::string_view text);
// On OK with a non-empty text: an item equal to it without regard to letter
// case is removed, and the text becomes the first item.
void UpdateTextHistory(std::vector<std::string>& items, const std::string& text);

struct TTextRect {
  std::int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
struct TDialogPlace {
  std::int32_t X = 0, Y = 0;
};
// Where the replace confirmation goes for a hit at x with the line spanning
// y1..y2 in the editor rectangle: kept inside the rectangle's right edge when
// narrower than it, else centred on it; above the hit's line when the line
// ends in the lower third, else below it.
TDialogPlace PlaceForHit(const TTextRect& rect, std::int32_t x, std::int32_t y1, std::int32_t y2,
                         std::int32_t dialogWidth, std::int32_t dialogHeight);
// The confirmation's question for a search text.
std::string ConfirmReplaceText(const std::string& search);

// One match: start and length in the text being searched.
struct TTextMatch {
  std::size_t Start = 0;
  std::size_t Length = 0;
};
enum class TReplaceAnswer { Yes, No, Cancel, All };

// Replace-all over `text`: find(text, from) gives the next match at or after
// `from` (or none, also when the matcher gave up), replacement(match text)
// the text to insert, ask(match) the user's answer (not called after "All").
// The walk always continues after the inserted text and steps past an empty
// match, so it ends for any matcher and any replacement. Returns the number
// of replacements.
std::size_t ReplaceAll(std::string& text,
                       const std::function<std::optional<TTextMatch>(const std::string&, std::size_t)>& find,
                       const std::function<std::string(std::string_view)>& replacement,
                       const std::function<TReplaceAnswer(const TTextMatch&)>& ask);

}  // namespace gd
