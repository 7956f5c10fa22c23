// See TextDialogsCore.h.
#include "editor/core/TextDialogsCore.h"

#include <algorithm>
#include <cmath>

namespace gd {
namespace {
// Folds only the ASCII letters A to Z; other bytes must match exactly, so accented letters in a
// multi-byte encoding stay case-sensitive.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

std::string JoinTextHistory(const std::vector<std::string>& items) {
  std::string out;
  // The limit is applied here and not in UpdateTextHistory, so a longer list in memory loses its
  // oldest entries only when it is joined.
  for (std::size_t i = 0; i < items.size() && i < kTextHistoryLimit; ++i) {
    if (i) out += "\r\n";
    out += items[i];
  }
  return out;
}

std::vector<std::string> SplitTextHistory(std::string_view text) {
  std::vector<std::string> items;
  // Without this exit the loop would return one empty item for an empty text.
  if (text.empty()) return items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = text.find('\n', start);
    std::string_view item = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (item.ends_with('\r')) item.remove_suffix(1);
    items.emplace_back(item);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
    // A final line break ends the last item and does not open another: "a\r\nb\r\n" gives "a" and
    // "b", while "a\r\n\r\nb" keeps the empty item in the middle.
    if (start == text.size()) break;
  }
  return items;
}

void UpdateTextHistory(std::vector<std::string>& items, const std::string& text) {
  if (text.empty()) return;
  const auto it = std::find_if(items.begin(), items.end(), [&](const std::string& s) { return EqualIgnoringCase(s, text); });
  if (it != items.end()) items.erase(it);
  items.insert(items.begin(), text);
}

TDialogPlace PlaceForHit(const TTextRect& rect, std::int32_t x, std::int32_t y1, std::int32_t y2,
                         std::int32_t dialogWidth, std::int32_t dialogHeight) {
  const std::int64_t w = std::int64_t{rect.Right} - rect.Left;
  const std::int64_t h = std::int64_t{rect.Bottom} - rect.Top;
  std::int64_t px = x;
  if (dialogWidth < w) {
    // Only the right edge is enforced: with Right 500 and a width of 200, a hit at 400 moves to
    // 300.
    if (px + dialogWidth > rect.Right) px = std::int64_t{rect.Right} - dialogWidth;
  } else {
    px = rect.Left - (dialogWidth - w) / 2;
  }
  std::int64_t py;
  // The limit is two thirds of the height, rounded: with Top 0 and a height of 300, a line ending
  // at 201 puts the dialog above and one ending at 200 below, each 4 units away.
  if (y2 > rect.Top + static_cast<std::int64_t>(std::nearbyint(static_cast<double>(h) * 2 / 3))) {
    py = std::int64_t{y1} - dialogHeight - 4;
  } else {
    py = std::int64_t{y2} + 4;
  }
  const auto c = [](std::int64_t v) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); };
  return {c(px), c(py)};
}

std::string ConfirmReplaceText(const std::string& search) { return "Replace this occurence of \"" + search + "\"?"; }

std::size_t ReplaceAll(std::string& text,
                       const std::function<std::optional<TTextMatch>(const std::string&, std::size_t)>& find,
                       const std::function<std::string(std::string_view)>& replacement,
                       const std::function<TReplaceAnswer(const TTextMatch&)>& ask) {
  std::size_t from = 0, count = 0;
  bool all = false;
  // The end position itself is searched too, because an empty match can lie there.
  while (from <= text.size()) {
    const std::optional<TTextMatch> m = find(text, from);
    // The start is checked before the length, so the unsigned subtraction cannot wrap. A match
    // that fails these checks ends the walk like no match.
    if (!m || m->Start < from || m->Start > text.size() || m->Length > text.size() - m->Start) break;
    TReplaceAnswer answer = all ? TReplaceAnswer::Yes : ask(*m);
    if (answer == TReplaceAnswer::Cancel) break;
    if (answer == TReplaceAnswer::All) {
      all = true;
      answer = TReplaceAnswer::Yes;
    }
    std::size_t next = m->Start + m->Length;
    if (answer == TReplaceAnswer::Yes) {
      // The callback gets a view into text, so its result must be complete before the replace
      // below changes that buffer.
      const std::string with = replacement(std::string_view(text).substr(m->Start, m->Length));
      text.replace(m->Start, m->Length, with);
      next = m->Start + with.size();
      ++count;
    }
    // Past an empty match by one character, so the walk always advances.
    if (m->Length == 0) ++next;
    from = std::max(next, from + (m->Length == 0 ? 1 : 0));
  }
  return count;
}

}  // namespace gd
