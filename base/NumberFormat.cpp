// Double to text: shortest digits (Giulietti's Schubfach method: three
// round-to-odd 126-bit products decide the shortest correctly rounded digits
// without any fallback), exact digits by big-integer expansion for the counted
// and fixed modes, free-format radix digits (Steele & White), and the
// ECMAScript layouts (ECMA-262 5.1 s. 9.8.1 and 15.7.4).
#include <bit>
#include <cstring>

#include "base/NumberText.h"
#include "base/NumberTextBigInt.h"
#include "base/NumberTextTables.h"

namespace gd::numtext {
namespace {

using detail::BigInt;
using u128 = unsigned __int128;

constexpr char kDigitAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Floor of log10(2^q) in fixed point with 41 fraction bits. The arithmetic shift rounds down for
// negative q too: q = 10 gives 3, q = -1 gives -1.
inline int FloorLog10Pow2(int q) { return int((std::int64_t(q) * 661971961083LL) >> 41); }
// The same for 3/4 of 2^q, which is the width of the rounding interval around a power of two,
// whose lower neighbour is only half as far away as the upper one.
inline int FloorLog10ThreeQuartersPow2(int q) {
  return int((std::int64_t(q) * 661971961083LL - 274743187321LL) >> 41);
}

// floor(g * cp / 2^127) with the bits from 2^64 to 2^127 of the product
// folded into the lowest bit (round to odd), g being a 126-bit table entry.
// The product's lowest 64 bits hold only the table's excess over the exact
// power (g - beta < 1, cp < 2^64) and are left out, so that exact values
// stay exact and ties are seen as ties.
inline std::uint64_t RoundToOdd(const detail::Pow10Entry& g, std::uint64_t cp) {
  u128 p0 = u128(g.lo) * cp;
  u128 p1 = u128(g.hi) * cp;
  u128 mid = p1 + std::uint64_t(p0 >> 64);
  // mid is the product already shifted right by 64, so 63 more bits complete the division by
  // 2^127; what those bits held survives only as the sticky lowest bit.
  std::uint64_t vbp = std::uint64_t(mid >> 63);
  bool sticky = (std::uint64_t(mid) & 0x7FFFFFFFFFFFFFFFull) != 0;
  return vbp | std::uint64_t(sticky);
}

constexpr int kQMin = -1074;
constexpr std::uint64_t kCMin = std::uint64_t(1) << 52;
// Subnormal significands below this are scaled by ten first so that the
// products carry enough digits (Schubfach, section 9.1).
constexpr std::uint64_t kCTiny = 3;

// Shortest decimal d x 10^exp10 of c x 2^q (c >= 1).
void ToDecimal(int q, std::uint64_t c, int dk, std::uint64_t& d, int& exp10) {
  // Half-even reading returns a boundary value to an even c but not to an odd one, so for odd c
  // this 1 turns the <= tests below into strict ones.
  const std::uint64_t out = c & 1;
  // Counting in quarters of 2^q keeps the interval bounds whole: half the usual gap is 2, and half
  // the narrower gap below a power of two is 1.
  const std::uint64_t cb = c << 2;
  const std::uint64_t cbr = cb + 2;
  std::uint64_t cbl;
  int k;
  if (c != kCMin || q == kQMin) {
    cbl = cb - 2;
    k = FloorLog10Pow2(q);
  } else {
    cbl = cb - 1;
    k = FloorLog10ThreeQuartersPow2(q);
  }
  // q nearly cancels against the binary exponent of 10^-k, so the shift stays small and the
  // shifted bounds still fit in 64 bits.
  const int h = q + detail::FloorLog2Pow10(-k) + 2;
  const detail::Pow10Entry& g = detail::Pow10(-k);
  const std::uint64_t vb = RoundToOdd(g, cb << h);
  const std::uint64_t vbl = RoundToOdd(g, cbl << h);
  const std::uint64_t vbr = RoundToOdd(g, cbr << h);
  // vb, vbl and vbr are four times the scaled value and its bounds, so s is the whole part; the
  // two bits dropped here still count in the comparisons, which therefore multiply candidates by
  // four.
  const std::uint64_t s = vb >> 2;
  {
    // One digit fewer: u' = 10 floor(s/10), w' = u' + 10.
    const std::uint64_t sp10 = (s / 10) * 10;
    const std::uint64_t tp10 = sp10 + 10;
    // The interval is narrower than ten units, so at most one of these two multiples of ten lies
    // inside it. If one does, it is the shorter text and wins even when s or t is nearer.
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) {
      d = upin ? sp10 : tp10;
      exp10 = k + dk;
      return;
    }
  }
  const std::uint64_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) {
    d = uin ? s : t;
    exp10 = k + dk;
    return;
  }
  // With both candidates readable as the same double, the nearer one wins: vb is compared with
  // four times their midpoint, and a tie goes to the even one. The unsigned difference may wrap;
  // the cast restores its sign.
  const std::int64_t cmp = std::int64_t(vb - ((s + t) << 1));
  d = (cmp < 0 || (cmp == 0 && (s & 1) == 0)) ? s : t;
  exp10 = k + dk;
}

inline int DecimalLength(std::uint64_t v) {
  const int bits = 64 - std::countl_zero(v | 1);
  const int t = (bits * 1233) >> 12;  // floor(bits * log10(2)), within one
  // The estimate is corrected against the actual power of ten: 999 and 1000 both have 10 bits and
  // t = 3, giving lengths 3 and 4.
  return t + 1 - (v < detail::kPow10U64[t] ? 1 : 0);
}

// Writes the `len` decimal digits of v ending at end (exclusive).
inline void WriteDigits(char* end, std::uint64_t v, int len) {
  while (len >= 2) {
    unsigned r = unsigned(v % 100);
    v /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + 2 * r, 2);
    len -= 2;
  }
  if (len) *--end = char('0' + v);
}

inline std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Decomposes a finite v > 0 into c x 2^q (c < 2^53; subnormals have no
// hidden bit).
inline void Decompose(double v, std::uint64_t& c, int& q) {
  std::uint64_t bits = Bits(v) & 0x7FFFFFFFFFFFFFFFull;
  int be = int(bits >> 52);
  std::uint64_t t = bits & (kCMin - 1);
  if (be) {
    c = t | kCMin;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits, since c is a whole number: 1.0
    // becomes 2^52 x 2^-52.
    q = be - 1075;
  } else {
    c = t;
    q = kQMin;
  }
}

void AppendExponent(std::string& out, int e, char mark) {
  out += mark;
  out += e < 0 ? '-' : '+';
  out += std::to_string(e < 0 ? -e : e);
}

}  // namespace

// Writes the digits without a terminator, returns their count and sets point so that the value is
// 0.ddd x 10^point. The sign is ignored. v must be finite and nonzero, which the formatting
// functions here ensure by handling the other values first.
int ShortestDigits(double v, char* out, int& point) {
  std::uint64_t bits = Bits(v) & 0x7FFFFFFFFFFFFFFFull;
  int be = int(bits >> 52);
  std::uint64_t t = bits & (kCMin - 1);
  std::uint64_t d;
  int e10;
  if (be) {
    const std::uint64_t c = t | kCMin;
    const int q = be - 1075;
    // Integers below 2^53 are their own shortest digits.
    if (q < 0 && q > -53 && (c & ((std::uint64_t(1) << -q) - 1)) == 0) {
      // 120 has q = -46, so the shift yields d = 120; stripping the zero leaves 12 with e10 = 1,
      // and point becomes 2 + 1 = 3.
      d = c >> -q;
      e10 = 0;
    } else {
      ToDecimal(q, c, 0, d, e10);
    }
  } else if (t < kCTiny) {
    // The smallest double has t = 1: c = 10 gives s = 49 in units of 10^-324, only 50 lies in the
    // interval, and dk = -1 makes it 50 x 10^-325. Stripping the zero leaves digit 5 with point
    // -323, printed as 5e-324.
    ToDecimal(kQMin, 10 * t, -1, d, e10);
  } else {
    ToDecimal(kQMin, t, 0, d, e10);
  }
  // Drop trailing zeros.
  if (d % 100000000 == 0 && d != 0) {
    while (d % 100000000 == 0) {
      d /= 100000000;
      e10 += 8;
    }
  }
  while (d % 10 == 0) {
    d /= 10;
    ++e10;
  }
  int len = DecimalLength(d);
  WriteDigits(out + len, d, len);
  // Each stripped zero lowers len and raises e10 by one, so the point position does not depend on
  // the stripping.
  point = len + e10;
  return len;
}

DigitString ShortestDigits(double v) {
  char buf[kMaxShortestDigits + 3];
  DigitString r;
  int n = ShortestDigits(v, buf, r.point);
  r.digits.assign(buf, std::size_t(n));
  return r;
}

// Every finite double has a finite decimal expansion, and this returns all of it, so later
// rounding sees the true binary value and never a value already rounded once.
DigitString ExactDigits(double v) {
  std::uint64_t c;
  int q;
  Decompose(v, c, q);
  DigitString r;
  BigInt n(c);
  if (q >= 0) {
    n.ShiftLeft(q);
    r.digits = n.ToDecimal();
    r.point = int(r.digits.size());
  } else {
    // c / 2^-q = c * 5^-q / 10^-q
    n.MulPow(5, -q);
    r.digits = n.ToDecimal();
    // The division by 10^-q only moves the point. 0.5 is 2^52 x 2^-53, giving 5 followed by 52
    // zeros: 53 digits, point 53 - 53 = 0. Trimming the zeros afterwards leaves the point valid,
    // as it counts from the left.
    r.point = int(r.digits.size()) + q;
  }
  while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
  return r;
}

namespace {
// Keeps the first `keep` digits of an exact expansion, rounding half-way up on
// everything after them.
DigitString RoundHalfUp(DigitString x, std::ptrdiff_t keep) {
  // A short expansion is returned without padding; the layout functions add the missing zeros.
  if (keep >= std::ptrdiff_t(x.digits.size())) return x;
  if (keep < 0) {
    x.digits.clear();
    return x;
  }
  // The digits are exact, so the first dropped one alone tells whether the rest reaches one half.
  bool up = x.digits[std::size_t(keep)] >= '5';
  x.digits.resize(std::size_t(keep));
  if (up) {
    std::size_t i = x.digits.size();
    while (i > 0 && x.digits[i - 1] == '9') --i;
    // The kept digits were all nines, so the carry creates a new leading digit: 9.75 kept to one
    // digit turns 9 into 1 and moves the point from 1 to 2, which is 10.
    if (i == 0) {
      x.digits.assign("1");
      x.point += 1;
    } else {
      x.digits.resize(i);
      x.digits[i - 1]++;
    }
  }
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
  return x;
}
}  // namespace

// Halves round away from zero, but on the stored value: 2.5 to one digit gives 3, while 1.005 to
// three digits gives 1.00 because the double lies slightly below 1.005. The result may hold fewer
// than count digits.
DigitString PrecisionDigits(double v, int count) {
  if (count < 1) count = 1;
  return RoundHalfUp(ExactDigits(v), count);
}

DigitString FixedDigits(double v, int fractionDigits) {
  if (fractionDigits < 0) fractionDigits = 0;
  DigitString x = ExactDigits(v);
  // Number of digits that survive, counted from the first significant one; 64 bits keep the sum
  // from overflowing for a huge fractionDigits.
  std::int64_t keep = std::int64_t(x.point) + fractionDigits;
  // The value is below a tenth of the last place and rounds to zero. An empty digit string with
  // this point makes LayoutFixed write a zero with the requested number of fraction zeros.
  if (keep < 0) return DigitString{std::string(), -fractionDigits};
  if (keep == 0) {
    // v < 10^-f: it rounds to 10^-f when v >= half of it.
    if (x.digits[0] >= '5') return DigitString{"1", x.point + 1};
    return DigitString{std::string(), -fractionDigits};
  }
  DigitString r = RoundHalfUp(std::move(x), std::ptrdiff_t(keep));
  if (r.digits.empty()) r.point = -fractionDigits;
  return r;
}

// Generates digits with exact integers, stopping as soon as the text identifies v among its
// neighbours. Throughout, r / s is the scaled remainder and mp / s and mm / s are the distances to
// the upper and lower rounding boundaries, so all three numerators must be scaled together.
DigitString ShortestRadixDigits(double v, int radix) {
  if (radix == 10) return ShortestDigits(v);
  static constexpr std::int64_t kLogFactor[37] = {
      0,          0,          4294967296, 2709822658, 2147483648, 1849741732, 1661520155, 1529898219,
      1431655765, 1354911329, 1292913986, 1241523975, 1198050829, 1160664035, 1128071163, 1099331346,
      1073741824, 1050766077, 1029986701, 1011073584, 993761859,  977836272,  963119891,  949465783,
      936750801,  924870866,  913737342,  903274219,  893415894,  884105413,  875293062,  866935226,
      858993459,  851433729,  844225782,  837342623,  830760078};
  std::uint64_t f;
  int q;
  Decompose(v, f, q);
  // For an even significand the boundaries themselves read back as v, so they count as inside the
  // interval.
  const bool even = (f & 1) == 0;
  const bool lowerCloser = f == kCMin && q > kQMin;
  // Normalised exponent: v lies in [2^(qn + 52), 2^(qn + 53)).
  const int qn = q - (std::countl_zero(f) - 11);
  // k = ceil-ish(log_radix(v)); exact or one too small, fixed below either way.
  int k = int(((std::int64_t(qn + 52) * kLogFactor[radix] - 4096) >> 32) + 1);

  BigInt r, s, mp, mm;
  // r / s = v, mp / s and mm / s the half-gaps to the neighbours.
  if (q >= 0) {
    // The extra factor of two in r and s lets half a gap be a whole number: mp / s = 2^q / 2.
    r.Set(f);
    r.ShiftLeft(q + 1);
    s.Set(2);
    mp.Set(1);
    mp.ShiftLeft(q);
    mm = mp;
  } else {
    r.Set(f);
    r.ShiftLeft(1);
    s.Set(1);
    s.ShiftLeft(1 - q);
    mp.Set(1);
    mm.Set(1);
  }
  // Below a power of two the gap is half as wide. Doubling everything except mm halves mm / s and
  // leaves the other ratios alone.
  if (lowerCloser) {
    r.ShiftLeft(1);
    s.ShiftLeft(1);
    mp.ShiftLeft(1);
  }
  if (k >= 0) {
    s.MulPow(std::uint32_t(radix), k);
  } else {
    r.MulPow(std::uint32_t(radix), -k);
    mp.MulPow(std::uint32_t(radix), -k);
    mm.MulPow(std::uint32_t(radix), -k);
  }
  // True when the upper boundary reaches sCmp. It serves both to correct the scale and to decide
  // when a digit may be rounded up.
  auto highHolds = [&](const BigInt& sCmp) {
    int c = CompareSum(r, mp, sCmp);
    return even ? c >= 0 : c > 0;
  };
  // Guard against an estimate too large (first digit would be zero after the
  // scaling step) or too small by more than one.
  for (;;) {
    BigInt sR = s;
    sR.MulSmall(std::uint32_t(radix));
    if (!highHolds(sR)) break;
    s = std::move(sR);
    ++k;
  }
  DigitString out;
  // The upper boundary already reaches one unit of radix^k, so the first digit comes straight from
  // r / s. For 0.5 in radix 2, k is -1 and the point becomes 0, giving the digit 1 right after the
  // point.
  if (highHolds(s)) {
    out.point = k + 1;
  } else {
    out.point = k;
    r.MulSmall(std::uint32_t(radix));
    mp.MulSmall(std::uint32_t(radix));
    mm.MulSmall(std::uint32_t(radix));
    while (!highHolds(s)) {  // estimate was too large
      --out.point;
      r.MulSmall(std::uint32_t(radix));
      mp.MulSmall(std::uint32_t(radix));
      mm.MulSmall(std::uint32_t(radix));
    }
  }
  for (;;) {
    int digit = 0;
    while (Compare(r, s) >= 0) {
      r.Sub(s);
      ++digit;
    }
    // low means the digits so far already read back as v when cut off here; high means they do
    // when the last digit is raised by one. With neither, another digit is needed.
    int lc = Compare(r, mm);
    bool low = even ? lc <= 0 : lc < 0;
    bool high = highHolds(s);
    if (!low && !high) {
      out.digits += kDigitAlphabet[digit];
      r.MulSmall(std::uint32_t(radix));
      mp.MulSmall(std::uint32_t(radix));
      mm.MulSmall(std::uint32_t(radix));
      continue;
    }
    // Both endings are valid, so twice the remainder is compared with s to pick the nearer; an
    // exact half goes to the even digit.
    if (low && high) {
      BigInt r2 = r;
      r2.ShiftLeft(1);
      int c = Compare(r2, s);
      if (c > 0 || (c == 0 && (digit & 1))) ++digit;
    } else if (high) {
      ++digit;
    }
    out.digits += kDigitAlphabet[digit];
    break;
  }
  return out;
}

// Lays out n digits with the point after position p. For digits 123: p = 5 gives 12300, p = 2
// gives 12.3, p = -1 gives 0.0123, and p = 22 or p = -6 switch to 1.23e+21 and 1.23e-7 when mark
// is 'e'.
void LayoutShortest(std::string& out, const char* digits, int n, int p, char mark) {
  if (n <= p && p <= 21) {
    out.append(digits, std::size_t(n));
    out.append(std::size_t(p - n), '0');
  } else if (0 < p && p <= 21) {
    out.append(digits, std::size_t(p));
    out += '.';
    out.append(digits + p, std::size_t(n - p));
  } else if (-6 < p && p <= 0) {
    out += "0.";
    out.append(std::size_t(-p), '0');
    out.append(digits, std::size_t(n));
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, std::size_t(n - 1));
    }
    AppendExponent(out, p - 1, mark);
  }
}

// Writes the text into the caller's buffer without a terminator and returns its end. The layout
// branches repeat those of LayoutShortest with mark 'e', so a change to one must be made in the
// other as well.
char* FormatShortest(double v, char* out) {
  std::uint64_t bits = Bits(v);
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) {
    const char* t = (bits & 0x000FFFFFFFFFFFFFull) ? "NaN" : (bits >> 63) ? "-Infinity" : "Infinity";
    std::size_t l = std::strlen(t);
    std::memcpy(out, t, l);
    return out + l;
  }
  // The sign bit is masked off, so negative zero also prints as a plain 0.
  if ((bits & 0x7FFFFFFFFFFFFFFFull) == 0) {
    *out = '0';
    return out + 1;
  }
  // v keeps its sign after this; ShortestDigits masks it off itself.
  if (bits >> 63) *out++ = '-';
  char d[kMaxShortestDigits + 3];
  int p;
  int n = ShortestDigits(v, d, p);
  if (n <= p && p <= 21) {
    std::memcpy(out, d, std::size_t(n));
    out += n;
    std::memset(out, '0', std::size_t(p - n));
    return out + (p - n);
  }
  if (0 < p && p <= 21) {
    std::memcpy(out, d, std::size_t(p));
    out += p;
    *out++ = '.';
    std::memcpy(out, d + p, std::size_t(n - p));
    return out + (n - p);
  }
  if (-6 < p && p <= 0) {
    *out++ = '0';
    *out++ = '.';
    std::memset(out, '0', std::size_t(-p));
    out += -p;
    std::memcpy(out, d, std::size_t(n));
    return out + n;
  }
  *out++ = d[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, d + 1, std::size_t(n - 1));
    out += n - 1;
  }
  *out++ = 'e';
  int e = p - 1;
  *out++ = e < 0 ? '-' : '+';
  if (e < 0) e = -e;
  // A double's decimal exponent has at most three digits: 324 is written as 3 and then the pair
  // 24.
  if (e >= 100) {
    *out++ = char('0' + e / 100);
    e %= 100;
    std::memcpy(out, kDigitPairs + 2 * e, 2);
    return out + 2;
  }
  if (e >= 10) {
    std::memcpy(out, kDigitPairs + 2 * e, 2);
    return out + 2;
  }
  *out++ = char('0' + e);
  return out;
}

void AppendShortest(std::string& out, double v) {
  char buf[kMaxShortestText];
  char* end = FormatShortest(v, buf);
  out.append(buf, std::size_t(end - buf));
}

// Needs at least one digit, and no more digits than count. Digits 15 with point 3 and count 4 give
// 1.500e+2: one digit stands before the point, so the exponent is the point position minus one.
void LayoutExponential(std::string& out, const DigitString& d, int count) {
  const int n = int(d.digits.size());
  out += d.digits[0];
  if (count > 1) {
    out += '.';
    out.append(d.digits, 1, std::string::npos);
    if (count > n) out.append(std::size_t(count - n), '0');
  }
  AppendExponent(out, d.point - 1, 'e');
}

void LayoutFixed(std::string& out, const DigitString& d, int fractionDigits) {
  const int n = int(d.digits.size());
  int p = d.point;
  int lead = 0;
  // Values below one get leading zeros so that one digit always precedes the point. Digit 5 with
  // point -1 and three fraction digits has lead 2 and trail 1, so the body 0050 is split into
  // 0.050.
  if (p < 1) {
    lead = 1 - p;
    p = 1;
  }
  int trail = std::max(0, p + fractionDigits - n - lead);
  std::string body(std::size_t(lead), '0');
  body += d.digits;
  body.append(std::size_t(trail), '0');
  if (fractionDigits >= 1) {
    out.append(body, 0, std::size_t(p));
    out += '.';
    out.append(body, std::size_t(p), std::string::npos);
  } else {
    out += body;
  }
}

// Chooses between fixed and exponential text by the point position, with both limits inclusive for
// fixed. The limits are parameters because callers use different thresholds; the point is one
// above the scientific exponent.
void LayoutPrecision(std::string& out, const DigitString& d, int count, int minFixedPoint,
                     int maxFixedPoint) {
  const int n = int(d.digits.size());
  const int p = d.point;
  if (p < minFixedPoint || p > maxFixedPoint) {
    LayoutExponential(out, d, count);
    return;
  }
  if (p <= 0) {
    out += "0.";
    out.append(std::size_t(-p), '0');
    out += d.digits;
    if (count > n) out.append(std::size_t(count - n), '0');
    return;
  }
  std::string body = d.digits;
  if (count > n) body.append(std::size_t(count - n), '0');
  // With p equal to count the digits end exactly at the units place, so no point is written.
  if (p < count) {
    out.append(body, 0, std::size_t(p));
    out += '.';
    out.append(body, std::size_t(p), std::string::npos);
  } else {
    out += body;
  }
}

// Handles special values before any digit generation, because the digit functions expect a finite,
// nonzero value. The sign is then written once and the rest works on the magnitude.
std::string FormatNumber(double v, NumberFormat format, int digits) {
  const int mode = int(format);
  if (mode < 0 || mode > 5) return std::string();
  if (mode == 5 && (digits < 2 || digits > 36)) return std::string();
  std::uint64_t bits = Bits(v);
  std::string out;
  if ((bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) {
    out = (bits & 0x000FFFFFFFFFFFFFull) ? "NaN" : (bits >> 63) ? "-Infinity" : "Infinity";
    return out;
  }
  if ((bits & 0x7FFFFFFFFFFFFFFFull) == 0) {
    // Zero of either sign, laid out as ECMA-262 15.7.4.5-7 lay out +0.
    const DigitString zero{"0", 1};
    switch (format) {
      case NumberFormat::ShortestExponential:
        return "0e+0";
      case NumberFormat::Fixed:
        // Empty digits with a negative point are the form FixedDigits uses for a value rounded to
        // zero, so two fraction digits give 0.00 here as well.
        LayoutFixed(out, DigitString{std::string(), -std::max(digits, 0)}, std::max(digits, 0));
        return out;
      case NumberFormat::Exponential:
        if (digits <= 0) return "0e+0";
        LayoutExponential(out, zero, digits);
        return out;
      case NumberFormat::Precision:
        if (digits <= 0) return "0";
        LayoutPrecision(out, zero, digits, -5, digits);
        return out;
      default:
        return "0";
    }
  }
  if (bits >> 63) {
    out += '-';
    v = -v;
  }
  // This must follow the sign removal, or large negative values would miss the 1e21 limit.
  if ((mode == 2 && v >= 1e21) || (mode == 5 && digits == 10) || mode == 0) {
    AppendShortest(out, v);
    return out;
  }
  switch (format) {
    case NumberFormat::ShortestExponential: {
      DigitString d = ShortestDigits(v);
      LayoutExponential(out, d, int(d.digits.size()));
      break;
    }
    case NumberFormat::Fixed:
      LayoutFixed(out, FixedDigits(v, std::max(digits, 0)), std::max(digits, 0));
      break;
    case NumberFormat::Exponential:
    case NumberFormat::Precision: {
      // Without a digit count, the number of shortest digits becomes the count, so the layout adds
      // no padding inside the fraction.
      DigitString d = digits <= 0 ? ShortestDigits(v) : PrecisionDigits(v, digits);
      int count = digits <= 0 ? int(d.digits.size()) : digits;
      if (format == NumberFormat::Exponential)
        LayoutExponential(out, d, count);
      else
        LayoutPrecision(out, d, count, -5, count);  // ECMA-262 15.7.4.7: e < -6 or e >= p
      break;
    }
    case NumberFormat::Radix: {
      // ECMA-262 15.7.4.2 leaves non-integer radix text to the implementation:
      // integers below 2^32 - 1 are written by division, everything else as
      // shortest radix digits in the mode-0 layout with 'p' marking the
      // exponent (counted in radix digits).
      if (v < 4294967295.0 && v == double(std::uint64_t(v))) {
        std::uint64_t n = std::uint64_t(v);
        char buf[40];
        char* e = buf + sizeof buf;
        char* b = e;
        // Digits come out lowest first, so the buffer is filled from its end.
        do {
          *--b = kDigitAlphabet[n % unsigned(digits)];
          n /= unsigned(digits);
        } while (n);
        out.append(b, e);
        break;
      }
      DigitString d = ShortestRadixDigits(v, digits);
      std::string text;
      LayoutShortest(text, d.digits.data(), int(d.digits.size()), d.point, 'p');
      std::size_t start = 0;
      while (text.size() - start >= 2 && text[start] == '0' &&
             ((text[start + 1] >= '0' && text[start + 1] <= '9') ||
              (text[start + 1] >= 'a' && text[start + 1] <= 'f')))
        ++start;
      out.append(text, start, std::string::npos);
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace gd::numtext
