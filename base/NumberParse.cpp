// Text to double, correctly rounded in each IEEE 754 direction, for decimal
// text and every base 2..36.
//
// Decimal: the first 19 significant digits are multiplied by a 126-bit power
// of ten (the table the shortest-digit generator uses). The product brackets
// the exact value within 2^64 parts in 2^190; when both ends of the bracket
// round to the same double that double is the answer (nearly always). Else the
// exact value is compared through big integers. Other bases go to the exact
// path directly unless their digits fit 64 bits.
//
// Exactness of the digit cut: a decimal boundary between two doubles (a
// midpoint, or a double for the directed roundings) has at most 767
// significant digits, so beyond kDecimalDigitsKept digits only "is anything
// nonzero left" matters. Other bases can have boundaries with infinite
// expansions; there the kept digits grow until both ends of the cut round
// alike, which stays bounded by the text.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "base/NumberText.h"
#include "base/NumberTextBigInt.h"
#include "base/NumberTextTables.h"

namespace gd::numtext {
namespace {

using detail::BigInt;
using u128 = unsigned __int128;

enum class Mag { Nearest, Truncate, Away };

constexpr std::uint64_t kInfBits = 0x7FF0000000000000ull;
constexpr std::uint64_t kMaxBits = 0x7FEFFFFFFFFFFFFFull;
constexpr int kDecimalDigitsKept = 800;
constexpr std::int64_t kExponentClamp = std::int64_t(1) << 50;

Mag MagnitudeMode(Rounding r, bool negative) {
  switch (r) {
    case Rounding::TowardZero:
      return Mag::Truncate;
    case Rounding::TowardPositive:
      return negative ? Mag::Truncate : Mag::Away;
    case Rounding::TowardNegative:
      return negative ? Mag::Away : Mag::Truncate;
    default:
      return Mag::Nearest;
  }
}

std::uint64_t OverflowBits(Mag m) { return m == Mag::Truncate ? kMaxBits : kInfBits; }
std::uint64_t UnderflowBits(Mag m) { return m == Mag::Away ? 1 : 0; }

// Rounds (q + f) x 2^exp2 to a double's magnitude bits, f in [0, 1) and
// nonzero exactly when sticky. With sticky set, q must have at least 54
// significant bits so that f lies below every kept bit.
std::uint64_t RoundBits(std::uint64_t q, std::int64_t exp2, bool sticky, Mag mode) {
  if (q == 0) return sticky ? UnderflowBits(mode) : 0;
  const int len = 64 - std::countl_zero(q);
  const std::int64_t top = len - 1 + exp2;
  if (top > 1023) return OverflowBits(mode);
  const std::int64_t lsb = std::max<std::int64_t>(top - 52, -1074);
  const std::int64_t shift = lsb - exp2;
  std::uint64_t kept;
  bool up = false;
  if (shift <= 0) {
    kept = q << -shift;
  } else {
    std::uint64_t rem, half;
    bool remBelowHalfOnly = false;
    if (shift > 64) {
      kept = 0;
      rem = q;
      half = 0;
      remBelowHalfOnly = true;
    } else if (shift == 64) {
      kept = 0;
      rem = q;
      half = std::uint64_t(1) << 63;
    } else {
      kept = q >> shift;
      rem = q & ((std::uint64_t(1) << shift) - 1);
      half = std::uint64_t(1) << (shift - 1);
    }
    switch (mode) {
      case Mag::Nearest:
        up = !remBelowHalfOnly && (rem > half || (rem == half && (sticky || (kept & 1))));
        break;
      case Mag::Away:
        up = rem != 0 || sticky;
        break;
      case Mag::Truncate:
        break;
    }
  }
  kept += up;
  const std::uint64_t bits = (std::uint64_t(lsb + 1074) << 52) + kept;
  if (bits >= kInfBits) return OverflowBits(mode);
  return bits;
}

// A 192-bit unsigned number, w[2] most significant.
struct U192 {
  std::uint64_t w[3];
};

U192 Mul(const detail::Pow10Entry& g, std::uint64_t m) {
  u128 p0 = u128(g.lo) * m;
  u128 p1 = u128(g.hi) * m;
  u128 t = (p0 >> 64) + u128(std::uint64_t(p1));
  return U192{{std::uint64_t(p0), std::uint64_t(t), std::uint64_t(p1 >> 64) + std::uint64_t(t >> 64)}};
}

void SubSmall(U192& z, std::uint64_t v) {
  std::uint64_t b = z.w[0] < v;
  z.w[0] -= v;
  std::uint64_t b1 = z.w[1] < b;
  z.w[1] -= b;
  z.w[2] -= b1;
}

void AddShifted(U192& z, const detail::Pow10Entry& g, int s) {
  // z += g << s (s < 64)
  std::uint64_t lo = g.lo << s;
  std::uint64_t mid = s ? (g.hi << s) | (g.lo >> (64 - s)) : g.hi;
  std::uint64_t hi = s ? g.hi >> (64 - s) : 0;
  u128 t = u128(z.w[0]) + lo;
  z.w[0] = std::uint64_t(t);
  t = u128(z.w[1]) + mid + (t >> 64);
  z.w[1] = std::uint64_t(t);
  z.w[2] += hi + std::uint64_t(t >> 64);
}

// Rounds z x 2^exp2 (+ a positive infinitesimal when eps > 0, minus one when
// eps < 0). z has at least 64 significant bits.
std::uint64_t RoundU192(const U192& z, std::int64_t exp2, int eps, Mag mode) {
  int len;
  if (z.w[2]) len = 128 + 64 - std::countl_zero(z.w[2]);
  else if (z.w[1]) len = 64 + 64 - std::countl_zero(z.w[1]);
  else len = 64 - std::countl_zero(z.w[0]);
  const int shift = len - 64;
  std::uint64_t top;
  bool rest;
  if (shift == 0) {
    top = z.w[0];
    rest = false;
  } else if (shift < 64) {
    top = (z.w[1] << (64 - shift)) | (z.w[0] >> shift);
    rest = (z.w[0] << (64 - shift)) != 0;
  } else if (shift == 64) {
    top = z.w[1];
    rest = z.w[0] != 0;
  } else {
    int s = shift - 64;
    top = (z.w[2] << (64 - s)) | (z.w[1] >> s);
    rest = z.w[0] != 0 || (z.w[1] << (64 - s)) != 0;
  }
  exp2 += shift;
  if (eps > 0) rest = true;
  if (eps < 0 && !rest) {
    top -= 1;
    rest = true;
  }
  return RoundBits(top, exp2, rest, mode);
}

// ---------------------------------------------------------------------------
// Exact path: value = N x base^X, N from digit values.
// ---------------------------------------------------------------------------

int FloorLog2(int base) { return 31 - std::countl_zero(unsigned(base)); }

// Rounds N x base^x exactly; eps as in RoundU192.
std::uint64_t RoundExact(const BigInt& n, int base, std::int64_t x, int eps, Mag mode) {
  if (n.IsZero()) return eps > 0 ? UnderflowBits(mode) : 0;
  std::uint64_t q;
  std::int64_t exp2;
  bool sticky;
  const bool pow2 = (base & (base - 1)) == 0;
  BigInt num = n;
  if (pow2) {
    exp2 = x * FloorLog2(base);
  } else if (x >= 0) {
    num.MulPow(std::uint32_t(base), int(x));
    exp2 = 0;
  } else {
    // num / base^-x: a quotient of 64 significant bits and a remainder flag,
    // by shift-and-subtract (this path runs only for hard cases).
    BigInt den(1);
    den.MulPow(std::uint32_t(base), int(-x));
    int t = 64 - (num.BitLength() - den.BitLength());
    exp2 = -t;
    if (t > 0) num.ShiftLeft(t);
    else if (t < 0) den.ShiftLeft(-t);
    // Now 2^63 <= num/den < 2^65.
    BigInt d = den;
    d.ShiftLeft(64);
    u128 quot = 0;
    for (int i = 64; i >= 0; --i) {
      quot <<= 1;
      if (Compare(num, d) >= 0) {
        num.Sub(d);
        quot |= 1;
      }
      d.ShiftRight1();
    }
    sticky = !num.IsZero();
    // Keep 64 bits of the quotient.
    if (quot >> 64) {
      sticky = sticky || (quot & 1);
      quot >>= 1;
      exp2 += 1;
    }
    q = std::uint64_t(quot);
    if (eps > 0) sticky = true;
    if (eps < 0 && !sticky) {
      q -= 1;
      sticky = true;
    }
    return RoundBits(q, exp2, sticky, mode);
  }
  const int len = num.BitLength();
  if (len <= 64) {
    q = num.Low64();
    sticky = false;
    if (eps != 0) {
      // Normalise so that the infinitesimal lies below every kept bit.
      int s = 64 - len;
      q <<= s;
      exp2 -= s;
    }
  } else {
    q = num.Top64(sticky);
    exp2 += len - 64;
  }
  if (eps > 0) sticky = true;
  if (eps < 0 && !sticky) {
    q -= 1;
    sticky = true;
  }
  return RoundBits(q, exp2, sticky, mode);
}

BigInt FromDigits(const std::string& digits, std::size_t count, int base) {
  BigInt n;
  // Fold digits in chunks that fit 32 bits.
  std::uint32_t chunk = 0, mult = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (std::uint64_t(mult) * std::uint32_t(base) > 0xFFFFFFFFu) {
      n.MulAddSmall(mult, chunk);
      chunk = 0;
      mult = 1;
    }
    chunk = chunk * std::uint32_t(base) + std::uint8_t(digits[i]);
    mult *= std::uint32_t(base);
  }
  if (mult > 1) n.MulAddSmall(mult, chunk);
  return n;
}

// value = digits (significant digit values, first nonzero) x base^exp.
std::uint64_t RoundDigits(const std::string& digits, int base, std::int64_t exp, Mag mode) {
  std::size_t n = digits.size();
  while (n > 0 && digits[n - 1] == 0) {
    --n;
    ++exp;
  }
  if (n == 0) return 0;
  const std::int64_t mag = std::int64_t(n) + exp;  // value in [base^(mag-1), base^mag)
  if ((mag - 1) * FloorLog2(base) >= 1024) return OverflowBits(mode);
  if (mag < 0 && mag * FloorLog2(base) <= -1076) return UnderflowBits(mode);
  std::size_t keep = std::min<std::size_t>(n, base == 10 ? kDecimalDigitsKept : 1100);
  for (;;) {
    const std::int64_t x = exp + std::int64_t(n - keep);
    BigInt head = FromDigits(digits, keep, base);
    if (keep == n) return RoundExact(head, base, x, 0, mode);
    // The value lies strictly between head and head + 1 (in units of the
    // last kept digit); when both ends round alike, so does the value.
    std::uint64_t low = RoundExact(head, base, x, +1, mode);
    head.MulAddSmall(1, 1);
    std::uint64_t high = RoundExact(head, base, x, -1, mode);
    if (low == high) return low;
    keep = std::min(n, keep * 2);
  }
}

// ---------------------------------------------------------------------------
// Scanning
// ---------------------------------------------------------------------------

struct Scan {
  std::size_t digitsBegin = 0, digitsEnd = 0;  // the mantissa text
  std::int64_t exponent = 0;                   // explicit exponent
  bool anyDigit = false;
  bool bad = false;  // exponent letter without digits
  std::size_t end = 0;
};

bool IsExponentLetter(unsigned char c, int base) {
  if (base == 10) return c == 'e' || c == 'E';
  if (c != 'e' && c != 'E' && c != 'p' && c != 'P') return false;
  return DigitValue(c, base) < 0;
}

Scan ScanMantissa(std::string_view t, std::size_t pos, int base) {
  Scan s;
  s.digitsBegin = pos;
  bool point = false;
  while (pos < t.size()) {
    unsigned char c = static_cast<unsigned char>(t[pos]);
    if (DigitValue(c, base) >= 0) {
      s.anyDigit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
    ++pos;
  }
  s.digitsEnd = pos;
  s.end = pos;
  if (!s.anyDigit) return s;
  if (pos < t.size() && IsExponentLetter(static_cast<unsigned char>(t[pos]), base)) {
    std::size_t p = pos + 1;
    bool neg = false;
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) neg = t[p++] == '-';
    if (p >= t.size() || t[p] < '0' || t[p] > '9') {
      s.bad = true;
      return s;
    }
    std::int64_t e = 0;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') {
      if (e < kExponentClamp) e = e * 10 + (t[p] - '0');
      ++p;
    }
    s.exponent = neg ? -e : e;
    s.end = p;
  }
  return s;
}

// Significant digit values of the mantissa text and the exponent of the last.
void CollectDigits(std::string_view t, const Scan& s, int base, std::string& digits, std::int64_t& exp) {
  exp = s.exponent;
  bool afterPoint = false;
  for (std::size_t i = s.digitsBegin; i < s.digitsEnd; ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == '.') {
      afterPoint = true;
      continue;
    }
    int d = DigitValue(c, base);
    if (afterPoint) --exp;
    if (digits.empty() && d == 0) continue;
    digits.push_back(char(d));
  }
}

inline double FromBits(std::uint64_t bits, bool negative) {
  return std::bit_cast<double>(bits | (negative ? 0x8000000000000000ull : 0));
}


// One pass over decimal text at p: digits, an optional point and digits, an
// optional exponent. Keeps the first 19 significant digits in w.
struct DecimalScan {
  std::uint64_t w = 0;
  int nw = 0;              // digits in w
  std::int64_t n = 0;      // significant digits in all
  std::int64_t exp10 = 0;  // value = (all significant digits) x 10^exp10
  bool truncated = false;  // a nonzero digit beyond w
  bool anyDigit = false;
  bool badExponent = false;
  const char* mantissaEnd = nullptr;
  const char* end = nullptr;
};

inline void TakeDigits(const char*& p, const char* e, DecimalScan& s) {
  // The first 19 digits go into w without per-digit bookkeeping.
  while (p < e && s.nw < 19) {
    unsigned d = unsigned(*p - '0');
    if (d > 9) return;
    s.w = s.w * 10 + d;
    ++s.nw;
    ++p;
  }
  while (p < e) {
    unsigned d = unsigned(*p - '0');
    if (d > 9) return;
    s.truncated |= d != 0;
    ++p;
  }
}

DecimalScan ScanDecimal(const char* p, const char* e) {
  DecimalScan s;
  const char* start = p;
  while (p < e && *p == '0') ++p;
  const char* sig = p;
  TakeDigits(p, e, s);
  s.n = p - sig;
  s.anyDigit = p > start;
  if (p < e && *p == '.') {
    ++p;
    const char* frac = p;
    if (s.n == 0)
      while (p < e && *p == '0') ++p;
    const char* fsig = p;
    TakeDigits(p, e, s);
    s.n += p - fsig;
    s.exp10 = -(p - frac);
    s.anyDigit = s.anyDigit || p > frac;
  }
  s.mantissaEnd = p;
  s.end = p;
  if (!s.anyDigit) return s;
  if (p < e && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool neg = false;
    if (q < e && (*q == '+' || *q == '-')) neg = *q++ == '-';
    if (q >= e || unsigned(*q - '0') > 9) {
      s.badExponent = true;
      return s;
    }
    std::int64_t x = 0;
    for (; q < e && unsigned(*q - '0') <= 9; ++q)
      if (x < kExponentClamp) x = x * 10 + (*q - '0');
    s.exp10 += neg ? -x : x;
    s.end = q;
  }
  return s;
}

// Every significant digit through big integers (kept out of line: rare).
[[gnu::noinline]] std::uint64_t DecimalBitsExact(const DecimalScan& s, const char* begin, Mag mode) {
  std::string digits;
  for (const char* p = begin; p < s.mantissaEnd; ++p) {
    if (*p == '.') continue;
    if (digits.empty() && *p == '0') continue;
    digits.push_back(char(*p - '0'));
  }
  // The last digit has exponent exp10 (the explicit exponent less the
  // fraction digits).
  return RoundDigits(digits, 10, s.exp10, mode);
}

// The scanned mantissa at begin rounded in `mode`.
std::uint64_t DecimalBits(const DecimalScan& s, const char* begin, Mag mode) {
  const std::uint64_t w = s.w;
  if (w == 0) return 0;
  const std::int64_t q = s.exp10 + (s.n - s.nw);  // value ~ w x 10^q
  if (s.nw + q - 1 >= 309) return OverflowBits(mode);
  if (s.nw + q <= -324) return UnderflowBits(mode);
  std::uint64_t exact;
  if (!s.truncated && q >= 0 && q <= 19 && !__builtin_mul_overflow(w, detail::kPow10U64[q], &exact))
    return RoundBits(exact, 0, false, mode);
  const int sh = std::countl_zero(w);
  const std::uint64_t wn = w << sh;
  const detail::Pow10Entry& g = detail::Pow10(int(q));
  // value = wn x beta x 2^(r - sh), r = FloorLog2Pow10(q) - 125; the table
  // entry g = floor(beta) + 1, beta being an integer for 0 <= q <= 54.
  const std::int64_t exp2 = std::int64_t(detail::FloorLog2Pow10(int(q))) - 125 - sh;
  const U192 z = Mul(g, wn);
  const bool exactPower = q >= 0 && q <= 54;
  U192 lowEnd = z;
  SubSmall(lowEnd, wn);
  // Common case: the true value lies in (z - wn, z); when both ends have the
  // same top 64 bits, so does every value between, with a nonzero rest below
  // them (z >= 2^188: the top 64 bits come from the two upper words).
  if (!s.truncated && !exactPower && lowEnd.w[2] == z.w[2]) {
    const int len = 128 + 64 - std::countl_zero(z.w[2]);
    const int shift = len - 128;  // low bits of z.w[1] below the top 64
    if ((lowEnd.w[1] >> shift) == (z.w[1] >> shift)) {
      const std::uint64_t top = (z.w[2] << (64 - shift)) | (z.w[1] >> shift);
      return RoundBits(top, exp2 + len - 64, true, mode);
    }
  }
  if (exactPower && !s.truncated) return RoundU192(lowEnd, exp2, 0, mode);
  U192 highEnd = z;
  if (s.truncated) AddShifted(highEnd, g, sh);
  const std::uint64_t a = RoundU192(lowEnd, exp2, +1, mode);
  const std::uint64_t b = RoundU192(highEnd, exp2, -1, mode);
  if (a == b) return a;
  return DecimalBitsExact(s, begin, mode);
}

}  // namespace

ParseResult ParseNumber(std::string_view t, Rounding rounding, int base) {
  ParseResult r;
  std::size_t pos = 0;
  while (pos < t.size() && static_cast<unsigned char>(t[pos]) <= 0x20) ++pos;
  bool negative = false;
  if (pos < t.size() && (t[pos] == '-' || t[pos] == '+')) negative = t[pos++] == '-';
  const Mag mode = MagnitudeMode(rounding, negative);
  std::string_view rest = t.substr(pos);
  if (rest.substr(0, 8) == "Infinity") {
    r.value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    r.ok = true;
    r.end = pos + 8;
    return r;
  }
  if (rest.substr(0, 3) == "NaN") {
    r.value = std::numeric_limits<double>::quiet_NaN();
    r.ok = true;
    r.end = pos + 3;
    return r;
  }
  bool autoBase = base < 2 || base > 36;
  if (autoBase) {
    base = 10;
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'b' || rest[1] == 'o' || rest[1] == 'x')) {
      base = rest[1] == 'b' ? 2 : rest[1] == 'o' ? 8 : 16;
      pos += 2;
    }
  }
  if (base == 10) {
    const char* begin = t.data() + pos;
    DecimalScan d = ScanDecimal(begin, t.data() + t.size());
    if (!d.anyDigit || d.badExponent) {
      r.value = std::numeric_limits<double>::quiet_NaN();
      r.end = pos;
      return r;
    }
    r.value = FromBits(DecimalBits(d, begin, mode), negative);
    r.ok = true;
    r.end = std::size_t(d.end - t.data());
    return r;
  }
  Scan s = ScanMantissa(t, pos, base);
  if (!s.anyDigit || s.bad) {
    r.value = base == 10 ? std::numeric_limits<double>::quiet_NaN() : 0.0;
    r.end = pos;
    return r;
  }
  std::uint64_t bits;
  {
    std::string digits;
    std::int64_t exp;
    CollectDigits(t, s, base, digits, exp);
    // Integers that fit 64 bits are exact already.
    std::uint64_t v = 0;
    bool small = exp == 0 && digits.size() <= 12;  // 36^12 < 2^64
    if (small) {
      for (char d : digits) v = v * std::uint64_t(base) + std::uint8_t(d);
      bits = RoundBits(v, 0, false, mode);
    } else {
      bits = RoundDigits(digits, base, exp, mode);
    }
  }
  r.value = FromBits(bits, negative);
  r.ok = true;
  r.end = s.end;
  return r;
}

double ParseDecimal(std::string_view t) {
  const char* p = t.data();
  const char* e = p + t.size();
  const bool negative = p < e && *p == '-';
  if (negative) ++p;
  DecimalScan d = ScanDecimal(p, e);
  return FromBits(DecimalBits(d, p, Mag::Nearest), negative);
}

}  // namespace gd::numtext
