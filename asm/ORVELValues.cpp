// 1024-bit integers and the value operators of the expression language.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "asm/ORVELCore.h"

namespace gd::orvel {

namespace {
// Values hold 32 limbs of 32 bits in two's complement, least significant limb first, so bit n sits
// in limb n / 32 at position n % 32 and bit 1023 is the sign. Arithmetic wraps modulo 2^1024, and
// the bool results of the arithmetic routines tell whether the stored value is exact.
constexpr int kLimbs = 32;
}

// Sign-extends: the upper limbs are filled first, then the low two are overwritten. For -2 limb 0
// becomes 0xFFFFFFFE and every other limb 0xFFFFFFFF.
void IntegerValueSetInt64(TIntegerValue& r, std::int64_t v) {
  r.Limbs.fill(v < 0 ? 0xFFFFFFFFu : 0);
  r.Limbs[0] = std::uint32_t(std::uint64_t(v));
  r.Limbs[1] = std::uint32_t(std::uint64_t(v) >> 32);
}

// Zero-extends, so a value with bit 63 set stays positive here, unlike in IntegerValueSetInt64.
void IntegerValueSetUInt64(TIntegerValue& r, std::uint64_t v) {
  r.Limbs.fill(0);
  r.Limbs[0] = std::uint32_t(v);
  r.Limbs[1] = std::uint32_t(v >> 32);
}

// Takes the low 64 bits and ignores the rest without any range check; callers that care must test
// the range first, as IntegerShiftCount does.
std::uint64_t IntegerValueGetUInt64(const TIntegerValue& a) {
  return std::uint64_t(a.Limbs[0]) | (std::uint64_t(a.Limbs[1]) << 32);
}

std::int64_t IntegerValueGetInt64(const TIntegerValue& a) { return std::int64_t(IntegerValueGetUInt64(a)); }

// Returns false when the signed sum wrapped; r then still holds the wrapped low 1024 bits. r may
// be the same object as a or b, because the signs are saved first and each limb is read before it
// is written.
bool IntegerValueAdd(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  const bool na = IntegerValueIsNegative(a), nb = IntegerValueIsNegative(b);
  std::uint64_t carry = 0;
  for (int i = 0; i < kLimbs; ++i) {
    carry += std::uint64_t(a.Limbs[i]) + b.Limbs[i];
    r.Limbs[i] = std::uint32_t(carry);
    carry >>= 32;
  }
  // Operands of one sign give a sum of that sign unless it wrapped.
  return na != nb || IntegerValueIsNegative(r) == na;
}

bool IntegerValueSub(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  const bool na = IntegerValueIsNegative(a), nb = IntegerValueIsNegative(b);
  std::uint64_t borrow = 0;
  for (int i = 0; i < kLimbs; ++i) {
    // When the limb difference is below zero the 64-bit subtraction wraps and sets bit 63, which
    // becomes the next borrow. For 0 - 1 the limb is 0xFFFFFFFF and the borrow is 1.
    const std::uint64_t d = std::uint64_t(a.Limbs[i]) - b.Limbs[i] - borrow;
    r.Limbs[i] = std::uint32_t(d);
    borrow = (d >> 63) & 1;
  }
  // Operands of one sign cannot overflow a subtraction; with differing signs the result must keep
  // the sign of a.
  return na == nb || IntegerValueIsNegative(r) == na;
}

// Inverts every limb and adds one through the initial carry. Works in place, which Parse relies
// on. Returns false only for -2^1023, which is left unchanged.
bool IntegerValueNegate(TIntegerValue& r, const TIntegerValue& a) {
  const bool na = IntegerValueIsNegative(a);
  std::uint64_t carry = 1;
  for (int i = 0; i < kLimbs; ++i) {
    carry += std::uint32_t(~a.Limbs[i]);
    r.Limbs[i] = std::uint32_t(carry);
    carry >>= 32;
  }
  // Only -2^1023 is its own negation among the non-zero values.
  return !na || !IntegerValueIsNegative(r);
}

void IntegerValueNot(TIntegerValue& r, const TIntegerValue& a) {
  for (int i = 0; i < kLimbs; ++i) r.Limbs[i] = ~a.Limbs[i];
}
void IntegerValueAnd(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  for (int i = 0; i < kLimbs; ++i) r.Limbs[i] = a.Limbs[i] & b.Limbs[i];
}
void IntegerValueOr(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  for (int i = 0; i < kLimbs; ++i) r.Limbs[i] = a.Limbs[i] | b.Limbs[i];
}
void IntegerValueXor(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  for (int i = 0; i < kLimbs; ++i) r.Limbs[i] = a.Limbs[i] ^ b.Limbs[i];
}

bool IntegerValueIsZero(const TIntegerValue& a) {
  for (auto l : a.Limbs)
    if (l) return false;
  return true;
}

bool IntegerValueIsOne(const TIntegerValue& a) {
  if (a.Limbs[0] != 1) return false;
  for (int i = 1; i < kLimbs; ++i)
    if (a.Limbs[i]) return false;
  return true;
}

bool IntegerValueIsNegative(const TIntegerValue& a) { return (a.Limbs[31] >> 31) != 0; }

// Each value has exactly one bit pattern, so comparing limbs is enough.
bool IntegerValueEqual(const TIntegerValue& a, const TIntegerValue& b) { return a.Limbs == b.Limbs; }

// The highest limb that differs decides. Division uses this on magnitudes, where 2^1023 has the
// sign bit set but must count as large rather than negative.
int IntegerValueCompareUnsigned(const TIntegerValue& a, const TIntegerValue& b) {
  for (int i = kLimbs - 1; i >= 0; --i)
    if (a.Limbs[i] != b.Limbs[i]) return a.Limbs[i] < b.Limbs[i] ? -1 : 1;
  return 0;
}

int IntegerValueCompare(const TIntegerValue& a, const TIntegerValue& b) {
  const bool na = IntegerValueIsNegative(a), nb = IntegerValueIsNegative(b);
  if (na != nb) return na ? -1 : 1;
  // Within one sign, two's complement patterns order the same way as unsigned numbers: -2 ends in
  // 0xFFFFFFFE and -1 in 0xFFFFFFFF, so -2 is the smaller.
  return IntegerValueCompareUnsigned(a, b);
}

// Limb 0 is not checked against the sign, so the accepted range is -2^32 to 2^32 - 1, covering
// both signed and unsigned readings of 32 bits.
bool IntegerValueFitsIn32Bits(const TIntegerValue& a) {
  const std::uint32_t fill = IntegerValueIsNegative(a) ? 0xFFFFFFFFu : 0;
  for (int i = 1; i < kLimbs; ++i)
    if (a.Limbs[i] != fill) return false;
  return true;
}

// Accepts -2^n to 2^n - 1, so n does not count the sign bit: with n = 8, 255 and -256 fit and 256
// does not. An n outside 1 to 1023 places no limit and always passes.
bool IntegerValueFitsInBits(const TIntegerValue& a, int n) {
  if (n < 1 || n > 1023) return true;
  // Bits n to 1023 must all equal the sign bit: the upper part of the limb
  // holding bit n, then whole limbs.
  const std::uint32_t fill = IntegerValueIsNegative(a) ? 0xFFFFFFFFu : 0u;
  const int first = n / 32, shift = n % 32;
  const std::uint32_t upper = 0xFFFFFFFFu << shift;
  if ((a.Limbs[std::size_t(first)] & upper) != (fill & upper)) return false;
  for (int i = first + 1; i < kLimbs; ++i)
    if (a.Limbs[std::size_t(i)] != fill) return false;
  return true;
}

// Plain bit shift with zeros coming in and no overflow check. Counts below 0 or from 1024 up give
// zero, which relies on a default-constructed value being zero. The result is built in t so that r
// may be a, as in the division loop.
void IntegerValueShl(TIntegerValue& r, const TIntegerValue& a, int count) {
  TIntegerValue t;
  if (count >= 1024 || count < 0) {
    r = t;
    return;
  }
  const int words = count / 32, bits = count % 32;
  // Limb i is put together from two source limbs. A shift by 40 is words = 1 and bits = 8: limb 1
  // gets limb 0 << 8, and limb 2 gets limb 1 << 8 with the top 8 bits of limb 0 below it.
  for (int i = kLimbs - 1; i >= words; --i) {
    std::uint32_t v = a.Limbs[std::size_t(i - words)] << bits;
    // With bits at 0 the right shift would be by 32, which is undefined for a 32-bit type, so that
    // case is left out.
    if (bits && i - words - 1 >= 0) v |= a.Limbs[std::size_t(i - words - 1)] >> (32 - bits);
    t.Limbs[std::size_t(i)] = v;
  }
  r = t;
}

// Logical shift: zeros enter at the top even for negative values. IntegerValueShiftRightArithmetic
// adds the sign bits afterwards.
void IntegerValueShr(TIntegerValue& r, const TIntegerValue& a, int count) {
  TIntegerValue t;
  if (count >= 1024 || count < 0) {
    r = t;
    return;
  }
  const int words = count / 32, bits = count % 32;
  for (int i = 0; i + words < kLimbs; ++i) {
    std::uint32_t v = a.Limbs[std::size_t(i + words)] >> bits;
    if (bits && i + words + 1 < kLimbs) v |= a.Limbs[std::size_t(i + words + 1)] << (32 - bits);
    t.Limbs[std::size_t(i)] = v;
  }
  r = t;
}

// Signed left shift that reports whether the value was kept. Counts below 1 return a unchanged,
// unlike IntegerValueShl, which turns a negative count into zero.
bool IntegerValueShiftLeft(TIntegerValue& r, const TIntegerValue& a, std::int32_t count) {
  if (count < 1) {
    r = a;
    return true;
  }
  if (count >= 1024) {
    // Everything is shifted out, so only zero survives exactly. This is read before r is written,
    // since r may be a.
    const bool zero = IntegerValueIsZero(a);
    r = TIntegerValue();
    return zero;
  }
  TIntegerValue t;
  IntegerValueShl(t, a, count);
  // Exact when shifting back gives the value again: no bit that differs
  // from the sign was shifted out or into the sign.
  TIntegerValue back;
  // Shifting 1 by 1023 sets just the sign bit and shifts back to -1, so it is inexact; shifting -1
  // by 1023 gives -2^1023 and shifts back to -1, so it is exact.
  IntegerValueShiftRightArithmetic(back, t, count);
  const bool exact = IntegerValueEqual(back, a);
  r = t;
  return exact;
}

// Turns a 1024-bit count into an int32 without wrapping it. With n = 31 the full int32 range
// passes as it is; beyond that, -1 and 1024 stand for "no shift" and "everything shifted out" in
// the two signed shift routines.
std::int32_t IntegerShiftCount(const TIntegerValue& count) {
  if (IntegerValueFitsInBits(count, 31)) return std::int32_t(IntegerValueGetInt64(count));
  return IntegerValueIsNegative(count) ? -1 : 1024;
}

// Rounds toward minus infinity, so -3 shifted by 1 is -2, whereas IntegerValueDiv gives -1 for -3
// / 2. From 1024 up only the sign is left: -1 or 0.
void IntegerValueShiftRightArithmetic(TIntegerValue& r, const TIntegerValue& a, std::int32_t count) {
  if (count < 1) {
    r = a;
    return;
  }
  const bool neg = IntegerValueIsNegative(a);
  if (count >= 1024) {
    r.Limbs.fill(neg ? 0xFFFFFFFFu : 0);
    return;
  }
  TIntegerValue t;
  IntegerValueShr(t, a, count);
  if (neg) {
    // Fill the top `count` bits with ones.
    for (int bit = 1024 - count; bit < 1024; ++bit) t.Limbs[std::size_t(bit / 32)] |= 1u << (bit % 32);
  }
  r = t;
}

namespace {
// Absolute value, to be read as unsigned. For -2^1023 the negation returns the same bits, which
// are 2^1023 unsigned, so the overflow result can be ignored as long as callers avoid signed tests
// on the magnitude.
TIntegerValue Magnitude(const TIntegerValue& a) {
  TIntegerValue m;
  if (IntegerValueIsNegative(a))
    IntegerValueNegate(m, a);
  else
    m = a;
  return m;
}
}  // namespace

namespace {
// Limbs up to the highest non-zero one.
int SignificantLimbs(const TIntegerValue& a) {
  // Zero has no significant limbs, so a zero operand leaves the product array all zero.
  int n = kLimbs;
  while (n > 0 && a.Limbs[std::size_t(n - 1)] == 0) --n;
  return n;
}
}  // namespace

bool IntegerValueMul(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  // Schoolbook product of the magnitudes over their significant limbs; the
  // low 1024 bits are the result of the shift-and-add rule, the limbs above
  // tell whether it is exact.
  const TIntegerValue ma = Magnitude(a), mb = Magnitude(b);
  const bool negative = IntegerValueIsNegative(a) != IntegerValueIsNegative(b);
  const int na = SignificantLimbs(ma), nb = SignificantLimbs(mb);
  // Double width, so that limbs 32 to 63 keep what does not fit and can be tested afterwards.
  std::array<std::uint32_t, 2 * kLimbs> p{};
  for (int i = 0; i < na; ++i) {
    if (!ma.Limbs[std::size_t(i)]) continue;
    std::uint64_t carry = 0;
    for (int j = 0; j < nb; ++j) {
      // This cannot overflow 64 bits: (2^32 - 1)^2 plus two more values of at most 2^32 - 1 is
      // exactly 2^64 - 1.
      const std::uint64_t x = std::uint64_t(ma.Limbs[std::size_t(i)]) * mb.Limbs[std::size_t(j)] +
                              p[std::size_t(i + j)] + carry;
      p[std::size_t(i + j)] = std::uint32_t(x);
      carry = x >> 32;
    }
    // No earlier row has reached this limb, so the last carry is assigned instead of added.
    p[std::size_t(i + nb)] = std::uint32_t(carry);
  }
  TIntegerValue t;
  std::copy_n(p.begin(), kLimbs, t.Limbs.begin());
  bool exact = std::all_of(p.begin() + kLimbs, p.end(), [](std::uint32_t l) { return l == 0; });
  // The magnitude must stay below 2^1023, or equal it for a negative product.
  if (exact && IntegerValueIsNegative(t)) {
    TIntegerValue low = t;
    low.Limbs[std::size_t(kLimbs - 1)] &= 0x7FFFFFFFu;
    // Bit 1023 is set, so the magnitude is at least 2^1023. That is representable only as -2^1023:
    // the product must be negative and all other bits zero.
    exact = negative && IntegerValueIsZero(low);
  }
  if (negative)
    IntegerValueNegate(r, t);
  else
    r = t;
  return exact;
}

// Truncates toward zero by dividing magnitudes and applying the sign at the end: -7 / 2 is -3. A
// zero divisor gives 0 and counts as exact. False is returned only for a quotient of +2^1023.
bool IntegerValueDiv(TIntegerValue& r, const TIntegerValue& a, const TIntegerValue& b) {
  TIntegerValue ma = Magnitude(a), mb = Magnitude(b);
  const bool negative = IntegerValueIsNegative(a) != IntegerValueIsNegative(b);
  TIntegerValue q;
  if (IntegerValueIsZero(mb)) {
    r = q;
    return true;
  }
  // Settles |b| > |a| (quotient 0) and |b| = |a| (quotient 1 or -1) without entering the bit loop,
  // and leaves |a| non-zero for the search for its top bit.
  const int c = IntegerValueCompareUnsigned(mb, ma);
  if (c > 0) {
    r = q;
    return true;
  }
  if (c == 0) {
    IntegerValueSetInt64(r, negative ? -1 : 1);
    return true;
  }
  // Restoring division, one quotient bit per step from the top of |a|.
  int top = 1023;
  while (top > 0 && !((ma.Limbs[std::size_t(top / 32)] >> (top % 32)) & 1)) --top;
  TIntegerValue rem;
  for (int bit = top; bit >= 0; --bit) {
    // rem is below |b|, which is at most 2^1023, so doubling it and adding a bit stays within 1024
    // bits. For 7 / 2 the bits 1, 1, 1 give remainders 1, then 3 - 2 = 1, then 3 - 2 = 1, and
    // quotient bits 0, 1, 1, which is 3.
    IntegerValueShl(rem, rem, 1);
    rem.Limbs[0] |= (ma.Limbs[std::size_t(bit / 32)] >> (bit % 32)) & 1;
    if (IntegerValueCompareUnsigned(rem, mb) >= 0) {
      // The bool result is ignored because both operands are unsigned magnitudes here and the
      // comparison has ensured rem >= |b|.
      IntegerValueSub(rem, rem, mb);
      q.Limbs[std::size_t(bit / 32)] |= 1u << (bit % 32);
    }
  }
  // -2^1023 / -1 is the one quotient beyond the range.
  if (negative)
    IntegerValueNegate(r, q);
  else
    r = q;
  return negative || !IntegerValueIsNegative(q);
}

namespace {
// Computes v * m + add in place, treating v as unsigned. A carry out of the top limb is dropped,
// so overlong numbers wrap modulo 2^1024.
void MulSmallAdd(TIntegerValue& v, std::uint32_t m, std::uint32_t add) {
  std::uint64_t carry = add;
  for (auto& l : v.Limbs) {
    carry += std::uint64_t(l) * m;
    l = std::uint32_t(carry);
    carry >>= 32;
  }
}
}  // namespace

// Reads a number from position start, counted from 1; lower values mean the beginning. Leading
// blanks and control characters, one sign and a radix prefix are accepted, and reading stops at
// the first character that is no digit of the radix. Nothing reports bad input: "12abc" gives 12
// and text without digits gives 0.
void IntegerValueParse(TIntegerValue& r, std::string_view text, int start) {
  TIntegerValue v;
  std::size_t i = start < 1 ? 0 : std::size_t(start - 1);
  // Yields 0 past the end, which is neither sign nor digit, so the look-ahead and the digit loop
  // need no length checks of their own.
  auto at = [&](std::size_t k) -> unsigned char { return k < text.size() ? (unsigned char)text[k] : 0; };
  while (i < text.size() && at(i) >= 1 && at(i) <= 32) ++i;
  bool negative = false;
  if (at(i) == '-') {
    negative = true;
    ++i;
  } else if (at(i) == '+') {
    ++i;
  }
  int radix = 10;
  if (at(i) == '0') {
    switch (at(i + 1)) {
      case 'B': case 'b': case 'Y': case 'y': radix = 2; i += 2; break;
      case 'O': case 'o': case 'Q': case 'q': radix = 8; i += 2; break;
      case 'H': case 'h': case 'X': case 'x': radix = 16; i += 2; break;
      case 'D': case 'd': case 'T': case 't': radix = 10; i += 2; break;
      // A leading 0 with no radix letter is skipped and the number stays decimal, so "010" is 10
      // and not 8.
      default: ++i; break;
    }
  }
  for (;; ++i) {
    const unsigned char c = at(i);
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    // The letters a to f are decoded for every radix, so this test is what ends a decimal number
    // at "a" or a binary one at "2".
    if (d >= radix) break;
    MulSmallAdd(v, std::uint32_t(radix), std::uint32_t(d));
  }
  if (negative) IntegerValueNegate(v, v);
  r = v;
}

std::string IntegerValueToString(const TIntegerValue& a) {
  if (IntegerValueIsZero(a)) return "0";
  // The magnitude of -2^1023 is 2^1023, read as unsigned: exact digits.
  TIntegerValue m = Magnitude(a);
  std::string digits;
  // Each pass divides m by 10^9 in place and takes the remainder as the next nine decimal digits,
  // lowest group first.
  while (!IntegerValueIsZero(m)) {
    std::uint64_t rem = 0;
    for (int i = kLimbs - 1; i >= 0; --i) {
      // rem is below 10^9, so cur / 10^9 is below 2^32 and fits back into the limb.
      const std::uint64_t cur = (rem << 32) | m.Limbs[std::size_t(i)];
      m.Limbs[std::size_t(i)] = std::uint32_t(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    char buf[16];
    const bool more = !IntegerValueIsZero(m);
    // Only the leading group goes without zero padding. 5000000007 leaves remainder 7, written as
    // "000000007", and the next pass puts "5" in front.
    std::snprintf(buf, sizeof buf, more ? "%09u" : "%u", unsigned(rem));
    digits.insert(0, buf);
  }
  if (IntegerValueIsNegative(a)) digits.insert(digits.begin(), '-');
  return digits;
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

TAssemblerValue MakeIntegerValue(std::int64_t v) {
  TAssemblerValue r;
  r.ValueType = avtInteger;
  IntegerValueSetInt64(r.IntegerValue, v);
  return r;
}

TAssemblerValue MakeStringValue(std::string s) {
  TAssemblerValue r;
  r.ValueType = avtString;
  r.StringValue = std::move(s);
  return r;
}

namespace {

// Only 4- and 8-byte floats can be calculated with or compared by magnitude; other sizes are
// handled as raw bytes or refused.
bool IsArithmeticFloat(const TAssemblerValue& v) {
  return v.ValueType == avtFloat && (v.FloatSize == 4 || v.FloatSize == 8);
}

float GetSingle(const TAssemblerValue& v) {
  float f;
  std::memcpy(&f, v.FloatValue.data(), 4);
  return f;
}
double GetDouble(const TAssemblerValue& v) {
  double d;
  std::memcpy(&d, v.FloatValue.data(), 8);
  return d;
}
// The value as a double: an 8-byte float, a widened 4-byte float, or the low
// 64 bits of an integer.
double AsDouble(const TAssemblerValue& v) {
  if (v.ValueType == avtFloat) return v.FloatSize == 4 ? double(GetSingle(v)) : GetDouble(v);
  return double(IntegerValueGetInt64(v.IntegerValue));
}
// Does not look at FloatSize: callers choose single precision only when no operand is an 8-byte
// float. Integers contribute their low 64 bits, as in AsDouble.
float AsSingle(const TAssemblerValue& v) {
  if (v.ValueType == avtFloat) return GetSingle(v);
  return float(IntegerValueGetInt64(v.IntegerValue));
}

// Clears r completely before storing. f is passed by value, so r may be one of the operands it was
// computed from.
void SetSingle(TAssemblerValue& r, float f) {
  r = TAssemblerValue();
  r.ValueType = avtFloat;
  r.FloatSize = 4;
  std::memcpy(r.FloatValue.data(), &f, 4);
}
void SetDouble(TAssemblerValue& r, double d) {
  r = TAssemblerValue();
  r.ValueType = avtFloat;
  r.FloatSize = 8;
  std::memcpy(r.FloatValue.data(), &d, 8);
}

enum class Op { Add, Sub, Mul, Div };

template <typename T>
T Apply(Op op, T a, T b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: return a * b;
    case Op::Div: return a / b;
  }
  return a;
}

// Common ending for type combinations an operator does not accept. r becomes integer 0 even when
// report is false, so the caller always gets a usable value.
void Unsupported(TAssemblerValue& r, TAssembler& as, bool report) {
  if (report) as.AddError(19);
  r = MakeIntegerValue(0);
}

// Tries the pairs in order: two integers, then numbers with at least one float, then concatenation
// for Add; anything else goes to Unsupported. Results are completed before r is assigned, so r may
// be a or b.
void Arithmetic(Op op, TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b,
                bool report) {
  TAssemblerValue out;
  const bool ai = a.ValueType == avtInteger, bi = b.ValueType == avtInteger;
  const bool af = IsArithmeticFloat(a), bf = IsArithmeticFloat(b);
  if (ai && bi) {
    out.ValueType = avtInteger;
    bool exact = true;
    switch (op) {
      case Op::Add: exact = IntegerValueAdd(out.IntegerValue, a.IntegerValue, b.IntegerValue); break;
      case Op::Sub: exact = IntegerValueSub(out.IntegerValue, a.IntegerValue, b.IntegerValue); break;
      case Op::Mul: exact = IntegerValueMul(out.IntegerValue, a.IntegerValue, b.IntegerValue); break;
      case Op::Div:
        // With a zero divisor the division is skipped, out keeps its initial integer and no
        // overflow is signalled.
        if (!IntegerValueIsZero(b.IntegerValue))
          exact = IntegerValueDiv(out.IntegerValue, a.IntegerValue, b.IntegerValue);
        break;
    }
    // The wrapped result is still stored; overflow is signalled whatever report says.
    if (!exact) as.IntegerOverflow();
    r = std::move(out);
    return;
  }
  if ((ai || af) && (bi || bf)) {
    // Size of the float operand(s) picks single or double.
    const bool dbl = (af && a.FloatSize == 8) || (bf && b.FloatSize == 8);
    if (dbl)
      SetDouble(r, Apply(op, AsDouble(a), AsDouble(b)));
    else
      SetSingle(r, Apply(op, AsSingle(a), AsSingle(b)));
    return;
  }
  if (op == Op::Add) {
    const bool as_ = a.ValueType == avtString, bs = b.ValueType == avtString;
    auto text = [](const TAssemblerValue& v) -> std::string {
      if (v.ValueType == avtInteger) return IntegerValueToString(v.IntegerValue);
      if (v.ValueType == avtFloat) return FloatValueText(v);
      return v.StringValue;
    };
    // At least one side must be a string and the other a string, an integer or a 4- or 8-byte
    // float. Numbers are turned into text first, so "abc" + 1 is "abc1".
    if ((as_ && (bi || bf || bs)) || (bs && (ai || af))) {
      std::string s = text(a) + text(b);
      // A length equal to the limit is still allowed. Beyond it the error is raised and the result
      // is an empty string, still of string type.
      if (s.size() > std::size_t(as.Limits.MaxStringLength)) {
        as.AddErrorText("String too long");
        s.clear();
      }
      r = MakeStringValue(std::move(s));
      return;
    }
  }
  Unsupported(r, as, report);
}

}  // namespace

std::string FloatValueText(const TAssemblerValue& a) {
  // Delphi-style scientific text: sign or blank, d.ddd...E+xx(x), right
  // aligned in 16 (single) or 24 (double) characters.
  const bool single = a.FloatSize == 4;
  const double v = single ? double(GetSingle(a)) : GetDouble(a);
  const int width = single ? 16 : 24;
  std::string body;
  if (std::isnan(v)) {
    body = "Nan";
  } else if (std::isinf(v)) {
    body = v < 0 ? "-Inf" : "+Inf";
  } else {
    char buf[64];
    // The precision fills the width exactly: a single has 1 sign + 11 mantissa + 4 exponent
    // characters = 16, a double 1 + 18 + 5 = 24.
    std::snprintf(buf, sizeof buf, "%.*E", single ? 9 : 16, v);
    std::string s = buf;
    const std::size_t e = s.find('E');
    std::string mant = s.substr(0, e), ex = s.substr(e + 1);
    const char sign = ex[0];
    std::string digits = ex.substr(1);
    // printf writes at least two exponent digits, so a double such as 1.0 needs "00" widened to
    // "000" to keep the column width.
    const std::size_t want = single ? 2 : 3;
    while (digits.size() < want) digits.insert(digits.begin(), '0');
    body = (mant[0] == '-' ? "" : " ") + mant + "E" + sign + digits;
  }
  if (int(body.size()) < width) body.insert(0, std::size_t(width) - body.size(), ' ');
  return body;
}

// In this and the next three operators report silences only the error for unsupported types;
// overflow and an overlong string are signalled regardless.
void ValueAdd(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Arithmetic(Op::Add, r, as, a, b, report);
}
void ValueSub(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Arithmetic(Op::Sub, r, as, a, b, report);
}
void ValueMul(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Arithmetic(Op::Mul, r, as, a, b, report);
}
void ValueDiv(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Arithmetic(Op::Div, r, as, a, b, report);
}

void ValueNegate(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, bool report) {
  if (a.ValueType == avtInteger) {
    TAssemblerValue out;
    out.ValueType = avtInteger;
    if (!IntegerValueNegate(out.IntegerValue, a.IntegerValue)) as.IntegerOverflow();
    r = std::move(out);
    return;
  }
  if (a.ValueType == avtFloat && (a.FloatSize == 1 || a.FloatSize == 2 || a.FloatSize == 4 || a.FloatSize == 8 ||
                                  a.FloatSize == 10 || a.FloatSize == 16)) {
    TAssemblerValue out = a;
    // The last byte holds the sign bit in little-endian order, so flipping it negates every listed
    // size, including those Arithmetic refuses. Zero becomes -0.0.
    out.FloatValue[std::size_t(a.FloatSize - 1)] ^= 0x80;
    r = std::move(out);
    return;
  }
  Unsupported(r, as, report);
}

void ValueNot(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, bool report) {
  if (a.ValueType == avtInteger) {
    TAssemblerValue out;
    out.ValueType = avtInteger;
    IntegerValueNot(out.IntegerValue, a.IntegerValue);
    r = std::move(out);
    return;
  }
  Unsupported(r, as, report);
}

namespace {
// Shared frame for operators that need two integers: it checks the types, lets f fill a separate
// result and only then writes r. The shifts use it too, with f doing the count conversion.
template <typename F>
void Bitwise(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report,
             F f) {
  if (a.ValueType == avtInteger && b.ValueType == avtInteger) {
    TAssemblerValue out;
    out.ValueType = avtInteger;
    f(out.IntegerValue, a.IntegerValue, b.IntegerValue);
    r = std::move(out);
    return;
  }
  Unsupported(r, as, report);
}
}  // namespace

void ValueAnd(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Bitwise(r, as, a, b, report, IntegerValueAnd);
}
void ValueOr(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Bitwise(r, as, a, b, report, IntegerValueOr);
}
void ValueXor(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  Bitwise(r, as, a, b, report, IntegerValueXor);
}
void ValueShiftLeft(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b,
                    bool report) {
  Bitwise(r, as, a, b, report, [&as](TIntegerValue& o, const TIntegerValue& x, const TIntegerValue& y) {
    // The count is clamped before shifting, so a huge one overflows any non-zero value and a
    // negative one changes nothing.
    if (!IntegerValueShiftLeft(o, x, IntegerShiftCount(y))) as.IntegerOverflow();
  });
}
void ValueShiftRight(TAssemblerValue& r, TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b,
                     bool report) {
  Bitwise(r, as, a, b, report, [](TIntegerValue& o, const TIntegerValue& x, const TIntegerValue& y) {
    IntegerValueShiftRightArithmetic(o, x, IntegerShiftCount(y));
  });
}

// Returns -1, 0 or 1. Zero is also the result for pairs it cannot order, with error 19 if report
// is set.
int ValueCompare(TAssembler& as, const TAssemblerValue& a, const TAssemblerValue& b, bool report) {
  auto cmp = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };  // NaN: 0
  const bool ai = a.ValueType == avtInteger, bi = b.ValueType == avtInteger;
  const bool af = IsArithmeticFloat(a), bf = IsArithmeticFloat(b);
  if (ai && bi) return IntegerValueCompare(a.IntegerValue, b.IntegerValue);
  if ((ai || af) && (bi || bf)) {
    // Single precision is used unless an 8-byte float takes part, and integers are rounded to it:
    // 16777217 compares equal to the single 16777216.0.
    const bool single = (!af || a.FloatSize == 4) && (!bf || b.FloatSize == 4);
    if (single) return cmp(AsSingle(a), AsSingle(b));
    return cmp(AsDouble(a), AsDouble(b));
  }
  if (a.ValueType == avtString && bi) {
    TIntegerValue v;
    // A string on the left is read as a number with the usual prefixes, so "0x10" equals 16. An
    // integer on the left with a string on the right has no such conversion and ends in the error
    // below.
    IntegerValueParse(v, a.StringValue, 1);
    return IntegerValueCompare(v, b.IntegerValue);
  }
  if (a.ValueType == avtString && b.ValueType == avtString) {
    const int c = a.StringValue.compare(b.StringValue);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  if (report) as.AddError(19);
  return 0;
}

// Reinterprets rather than converts. Integers are cut to 64 bits and floats give their raw bytes:
// the single 1.0 yields 0x3F800000, not 1.
std::int64_t ValueToInt64(TAssembler& as, const TAssemblerValue& a, bool report) {
  switch (a.ValueType) {
    case avtInteger: return IntegerValueGetInt64(a.IntegerValue);
    case avtFloat: {
      std::uint64_t v = 0;
      const int n = a.FloatSize < 8 ? (a.FloatSize < 0 ? 0 : a.FloatSize) : 8;
      std::memcpy(&v, a.FloatValue.data(), std::size_t(n));
      return std::int64_t(v);
    }
    case avtString: {
      std::uint64_t v = 0;
      // The first character ends up most significant, so "AB" is 0x4142. Older characters are
      // pushed out, leaving the last eight of a longer string.
      for (unsigned char c : a.StringValue) v = (v << 8) | c;
      return std::int64_t(v);
    }
    default:
      if (report) as.AddError(19);
      return 0;
  }
}

// The 1024-bit counterpart of ValueToInt64, with the same byte order for floats and strings. It
// never reports: an unhandled type simply gives zero.
void ValueToIntegerValue(TIntegerValue& r, TAssembler&, const TAssemblerValue& a, bool) {
  TIntegerValue v;
  if (a.ValueType == avtInteger) {
    v = a.IntegerValue;
  } else if (a.ValueType == avtFloat) {
    const int n = a.FloatSize < 0 ? 0 : (a.FloatSize > 64 ? 64 : a.FloatSize);
    // Byte i goes to limb i / 4, lowest byte first. The upper limbs stay zero, so a negative float
    // does not give a negative integer. The size is limited to 64 bytes.
    for (int i = 0; i < n; ++i) v.Limbs[std::size_t(i / 4)] |= std::uint32_t(a.FloatValue[std::size_t(i)]) << (8 * (i % 4));
  } else if (a.ValueType == avtString) {
    // Only the last 128 characters survive.
    const std::string& s = a.StringValue;
    const std::size_t from = s.size() > 128 ? s.size() - 128 : 0;
    const std::size_t n = s.size() - from;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t byte = n - 1 - i;  // first character most significant
      v.Limbs[byte / 4] |= std::uint32_t((unsigned char)s[from + i]) << (8 * (byte % 4));
    }
  }
  r = v;
}

// Floats give an empty string here; their text form is made by FloatValueText.
std::string ValueToString(TAssembler&, const TAssemblerValue& a) {
  if (a.ValueType == avtInteger) return IntegerValueToString(a.IntegerValue);
  if (a.ValueType == avtString) return a.StringValue;
  return std::string();
}

// Tests the stored bytes, not the numeric value: -0.0 has its sign bit set and is not zero here,
// while a size of 0 or less counts as zero.
bool FloatValueIsZero(const TAssemblerValue& a) {
  const int n = a.FloatSize < 0 ? 0 : (a.FloatSize > 64 ? 64 : a.FloatSize);
  for (int i = 0; i < n; ++i)
    if (a.FloatValue[std::size_t(i)]) return false;
  return true;
}

// Strict identity without conversion: integer 1 differs from float 1.0, and floats of different
// sizes differ. Floats compare byte by byte, so 0.0 and -0.0 are unequal while identical NaNs are
// equal.
bool ValuesEqual(const TAssemblerValue& a, const TAssemblerValue& b) {
  if (a.ValueType != b.ValueType) return false;
  switch (a.ValueType) {
    case avtInteger: return IntegerValueEqual(a.IntegerValue, b.IntegerValue);
    case avtString: return a.StringValue == b.StringValue;
    case avtFloat:
      // The range test comes before memcmp so that the size is a valid length when it is used.
      return a.FloatSize == b.FloatSize && a.FloatSize >= 0 && a.FloatSize <= 64 &&
             std::memcmp(a.FloatValue.data(), b.FloatValue.data(), std::size_t(a.FloatSize)) == 0;
    default: return false;
  }
}

bool ValueIsIntegerOne(const TAssemblerValue& v) { return v.ValueType == avtInteger && IntegerValueIsOne(v.IntegerValue); }
bool ValueIsIntegerZero(const TAssemblerValue& v) {
  return v.ValueType == avtInteger && IntegerValueIsZero(v.IntegerValue);
}

// Counts bits from the most significant end of each byte: a count of 10 clears byte 0 and keeps
// only the low six bits of byte 1. The buffer must hold at least count / 8 bytes, rounded up.
void ClearBits(std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) bytes[i / 8] &= std::uint8_t(~(0x80u >> (i % 8)));
}

}  // namespace gd::orvel
