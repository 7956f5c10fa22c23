/*
 * Turns a whole text into a signed integer. Both public functions run ParseInteger at their own
 * width, which skips blanks, reads sign and radix, then adds up digits with an overflow test
 * before each, and they store the result only on success.
 */
#include "base/IntegerText.h"

namespace gd {

namespace {

// bits: 32 or 64. On success result holds the value as a bit pattern of
// `bits` bits (sign-extended into 64).
bool ParseInteger(std::string_view text, int bits, std::int64_t& result) {
  if (text.size() >= 256) return false;
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int radix = 10;
  if (i < text.size()) {
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      radix = 16;
      ++i;
    } else if (c == '%') {
      radix = 2;
      ++i;
    } else if (c == '&') {
      radix = 8;
      ++i;
    } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      radix = 16;
      i += 2;
    }
  }
  // Refuses an empty text and one that ends after its sign or prefix.
  if (i >= text.size()) return false;
  const std::uint64_t mask = bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  // Decimal: magnitude limit 2^(bits-1) - 1, or 2^(bits-1) when negative.
  const std::uint64_t decimalLimit = (std::uint64_t{1} << (bits - 1)) - (negative ? 0 : 1);
  std::uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    if (d >= radix) return false;
    if (radix == 10) {
      // Tested before multiplying, so v can't wrap. In 32 bits the positive limit is 2147483647:
      // after 214748364 a digit 7 passes, but 8 gives 2147483639 / 10 = 214748363 and is refused.
      if (v > (decimalLimit - std::uint64_t(d)) / 10) return false;
    } else {
      const int shift = radix == 16 ? 4 : radix == 8 ? 3 : 1;
      if ((v >> (bits - shift)) != 0) return false;
    }
    v = v * std::uint64_t(radix) + std::uint64_t(d);
  }
  // Negation works modulo 2^64 and the mask cuts it to the width, so "-$1" gets every bit set and
  // reads as -1.
  if (negative) v = 0 - v;
  v &= mask;
  if (bits == 32) result = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  else result = static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

bool ParseIntegerText64(std::string_view text, std::int64_t& value) {
  std::int64_t r;
  if (!ParseInteger(text, 64, r)) return false;
  value = r;
  return true;
}

bool ParseIntegerText32(std::string_view text, std::int32_t& value) {
  std::int64_t r;
  if (!ParseInteger(text, 32, r)) return false;
  value = static_cast<std::int32_t>(r);
  return true;
}

}  // namespace gd
