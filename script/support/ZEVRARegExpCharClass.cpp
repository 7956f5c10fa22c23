// Character classes of the regular-expression engine.
#include <algorithm>
#include <array>

#include "script/support/ZEVRARegExp.h"
#include "script/support/ZEVRAUnicode.h"

namespace gd::script {

namespace {

// The BMP code points that have a simple upper- or lower-case mapping.
const std::vector<char16_t>& CasedCodePoints() {
  // Built once, on first use, in ascending order; AppendFolded's binary search depends on that
  // order.
  static const std::vector<char16_t> cased = [] {
    std::vector<char16_t> v;
    for (char32_t c = 0; c < 0x10000; ++c)
      if (UnicodeProperties(c) & (kUnicodeUpperFlag | kUnicodeLowerFlag)) v.push_back(char16_t(c));
    return v;
  }();
  return cased;
}

}  // namespace

void TZEVRARegExpCharClass::AppendFolded(std::uint32_t low, std::uint32_t high) {
  // The range itself, plus the lower and upper forms of its cased members
  // (only BMP code points have case here).
  ranges_.push_back({low, high});
  // The appended ranges may overlap and are out of order, so the caller has to run Optimize.
  // Folding 'a'..'b' appends the range itself, then a, A, b and B as single ranges.
  sorted_ = false;
  const auto& cased = CasedCodePoints();
  for (auto it = std::lower_bound(cased.begin(), cased.end(), low); it != cased.end() && *it <= high; ++it) {
    const char32_t l = UnicodeToLower(*it), u = UnicodeToUpper(*it);
    ranges_.push_back({l, l});
    ranges_.push_back({u, u});
  }
}

void TZEVRARegExpCharClass::AddRange(std::uint32_t low, std::uint32_t high, bool fold) {
  sealed_ = false;
  if (fold) {
    AppendFolded(low, high);
    Optimize();
    return;
  }
  // A range already covered by one stored range changes nothing, which spares the sort.
  for (const Range& r : ranges_)
    if (r.Low <= low && high <= r.High) return;
  ranges_.push_back({low, high});
  sorted_ = false;
  Optimize();
}

void TZEVRARegExpCharClass::Optimize() {
  if (sorted_) return;
  std::sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.Low < b.Low; });
  std::size_t out = 0;
  for (std::size_t i = 0; i < ranges_.size(); ++i) {
    // The 64-bit sum keeps High = 0xFFFFFFFF from wrapping to 0. Touching ranges join as well:
    // {1,3} and {4,6} become {1,6}.
    if (out > 0 && std::uint64_t(ranges_[i].Low) <= std::uint64_t(ranges_[out - 1].High) + 1) {
      // The later range may lie wholly inside the earlier one, so the larger bound is kept.
      ranges_[out - 1].High = std::max(ranges_[out - 1].High, ranges_[i].High);
    } else {
      ranges_[out++] = ranges_[i];
    }
  }
  ranges_.resize(out);
  sorted_ = true;
}

void TZEVRARegExpCharClass::Invert() {
  Optimize();
  sealed_ = false;
  inverted_ = !inverted_;
  std::vector<Range> gaps;
  // Lowest value not yet covered, in 64 bits so that a range ending at 0xFFFFFFFF leaves 2^32 and
  // adds no last gap. '0'..'9' gives {0,0x2F} and {0x3A,0xFFFFFFFF}; an empty class gives the full
  // range.
  std::uint64_t next = 0;
  for (const Range& r : ranges_) {
    if (r.Low > next) gaps.push_back({std::uint32_t(next), r.Low - 1});
    next = std::uint64_t(r.High) + 1;
  }
  if (next <= 0xFFFFFFFFull) gaps.push_back({std::uint32_t(next), 0xFFFFFFFFu});
  ranges_ = std::move(gaps);
}

void TZEVRARegExpCharClass::Canonicalize() {
  if (canonical_) return;
  const bool wasInverted = inverted_;
  // Folding an inverted class directly would undo it: the ranges of "not a" contain A, whose lower
  // form would bring a back.
  if (wasInverted) Invert();
  // Merge first so overlapping ranges are folded once, then fold every
  // range and merge the result once (not once per code point).
  Optimize();
  std::vector<Range> old = std::move(ranges_);
  ranges_.clear();
  for (const Range& r : old) AppendFolded(r.Low, r.High);
  Optimize();
  if (wasInverted) Invert();
  canonical_ = true;
  sealed_ = false;
}

void TZEVRARegExpCharClass::TakeOver(TZEVRARegExpCharClass& other) {
  canonical_ = ranges_.empty() ? other.canonical_ : (canonical_ && other.canonical_);
  if (!other.ranges_.empty()) {
    ranges_.insert(ranges_.end(), other.ranges_.begin(), other.ranges_.end());
    // Equal sizes mean this class was empty before, so the order of other still holds; appending
    // to existing ranges may break it.
    sorted_ = ranges_.size() == other.ranges_.size() && other.sorted_;
  }
  other.ranges_.clear();
  sealed_ = false;
}

void TZEVRARegExpCharClass::Seal() {
  Optimize();
  ascii_[0] = ascii_[1] = 0;
  // Stopping at 128 keeps a range that runs to 0xFFFFFFFF cheap and the bitmap index within its
  // two words.
  for (const Range& r : ranges_)
    for (std::uint32_t c = r.Low; c <= r.High && c < 128; ++c) ascii_[c >> 6] |= std::uint64_t(1) << (c & 63);
  sealed_ = true;
}

bool TZEVRARegExpCharClass::Contains(std::uint32_t c) const {
  if (sealed_ && c < 128) return (ascii_[c >> 6] >> (c & 63)) & 1;
  if (!sorted_) {
    for (const Range& r : ranges_)
      if (r.Low <= c && c <= r.High) return true;
    return false;
  }
  // Finds the last range that starts at or below c; since sorted ranges are disjoint, no other
  // range can hold c.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c, [](std::uint32_t v, const Range& r) { return v < r.Low; });
  return it != ranges_.begin() && c <= std::prev(it)->High;
}

// Compares the lists as stored, so equal sets are sure to give 0 only when both have been
// optimized.
int CompareCharClasses(const TZEVRARegExpCharClass& a, const TZEVRARegExpCharClass& b) {
  const auto& x = a.Ranges();
  const auto& y = b.Ranges();
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (x[i].Low != y[i].Low) return x[i].Low < y[i].Low ? -1 : 1;
    if (x[i].High != y[i].High) return x[i].High < y[i].High ? -1 : 1;
  }
  return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
}

}  // namespace gd::script
