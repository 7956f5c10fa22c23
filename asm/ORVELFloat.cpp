// Float constants of 8 to 512 bits, packed BCD, and their binary text.
//
// Decimal constants are converted exactly with the number-text engine's big
// integers: the digits D and the power 10^k give D*10^k or D/10^-k, whose
// top 768 bits plus a sticky bit are rounded once, to nearest with ties to
// even, into the target format. Binary, octal and hexadecimal constants are
// exact by construction.
#include <cstring>

#include "asm/ORVELCore.h"
#include "base/NumberTextBigInt.h"
#include "shadersource/WEXLI.h"

namespace gd::orvel {

// Converts numeric text to the bytes of a chosen float format and back, with small text helpers at
// the end. Parsing has two stages: a radix-specific reader yields a fraction with its top bit set
// and a binary exponent, so that the value is 0.1xxx * 2^exponent, and StringToFloat then shifts
// that fraction into place, rounds it once and adds exponent and sign. An all-zero fraction stands
// for zero. FloatToString runs the other way and writes binary text that the same parser accepts.
// Malformed constants are reported by throwing EStringToFloat.
const TFloatFormat* FloatFormatOfBits(int bits) {
  switch (bits) {
    case 8: return &FloatFormat8;
    case 16: return &FloatFormat16;
    case 32: return &FloatFormat32;
    case 64: return &FloatFormat64;
    case 80: return &FloatFormat80;
    case 128: return &FloatFormat128;
    case 256: return &FloatFormat256;
    case 512: return &FloatFormat512;
    default: return nullptr;
  }
}

// The upper bound also keeps bytes * 8 from overflowing. 10 bytes select the 80-bit format; a size
// without a format, such as 3, gives null, so callers must check the result.
const TFloatFormat* FloatFormatOfBytes(int bytes) { return bytes > 0 && bytes <= 64 ? FloatFormatOfBits(bytes * 8) : nullptr; }

namespace {

constexpr int kMantissaLimbs = 24;
constexpr int kMantissaBits = kMantissaLimbs * 32;

// 768-bit fraction, limb 0 most significant; bit 0 is the top bit (1/2).
struct Mantissa {
  std::array<std::uint32_t, kMantissaLimbs> L{};
  // Positions outside the fraction read as 0, and Set and Clear ignore them, so callers may step
  // past either end.
  bool Bit(int b) const { return b >= 0 && b < kMantissaBits && ((L[std::size_t(b / 32)] >> (31 - b % 32)) & 1); }
  void Set(int b) {
    if (b >= 0 && b < kMantissaBits) L[std::size_t(b / 32)] |= 0x80000000u >> (b % 32);
  }
  void Clear(int b) {
    if (b >= 0 && b < kMantissaBits) L[std::size_t(b / 32)] &= ~(0x80000000u >> (b % 32));
  }
  bool IsZero() const {
    for (auto l : L)
      if (l) return false;
    return true;
  }
};

// Logical right shift; bits shifted out are kept as a sticky last bit so that
// rounding still sees them.
void MantissaShiftRight(Mantissa& m, int count) {
  if (count <= 0) return;
  bool sticky = false;
  if (count >= kMantissaBits) {
    sticky = !m.IsZero();
    m.L.fill(0);
  } else {
    // Looks at the bits about to fall off before the limbs are overwritten; afterwards they could
    // no longer be seen.
    for (int b = kMantissaBits - count; b < kMantissaBits; ++b)
      if (m.Bit(b)) {
        sticky = true;
        break;
      }
    const int words = count / 32, bits = count % 32;
    // Runs from the last limb to the first because each limb is rebuilt in place from limbs of
    // lower index, which must still hold their old values.
    for (int i = kMantissaLimbs - 1; i >= 0; --i) {
      std::uint32_t v = 0;
      if (i - words >= 0) {
        v = m.L[std::size_t(i - words)] >> bits;
        // With bits == 0 the neighbour adds nothing, and a shift by 32 would be undefined.
        if (bits && i - words - 1 >= 0) v |= m.L[std::size_t(i - words - 1)] << (32 - bits);
      }
      m.L[std::size_t(i)] = v;
    }
  }
  if (sticky) m.Set(kMantissaBits - 1);
}

// Rounds to p leading bits, to nearest with ties to even; bits from p on are
// cleared.
void RoundMantissa(Mantissa& m, int p) {
  // At p >= 768 there is nothing below the rounding point, so the value stays as it is.
  if (p >= kMantissaBits || p < 0) return;
  // Is any bit below p set?  Whole limbs first, then the rest of p's limb.
  bool below = false;
  const int limb = p / 32, bit = p % 32;
  // Selects the bits after p in its own limb. For bit 31 there are none, and the general formula
  // would shift by 32.
  const std::uint32_t lowMask = bit == 31 ? 0 : (0xFFFFFFFFu >> (bit + 1));
  if (m.L[std::size_t(limb)] & lowMask) below = true;
  for (int i = limb + 1; i < kMantissaLimbs && !below; ++i)
    if (m.L[std::size_t(i)]) below = true;
  // Bit p is worth half a unit. With nothing below it the value is a tie, and it goes up only if
  // bit p - 1 is odd: keeping two bits, 01|1 becomes 10, while 10|1 stays 10.
  const bool roundUp = m.Bit(p) && (below || m.Bit(p - 1));
  // Clear bits p and below.
  m.L[std::size_t(limb)] &= bit == 0 ? 0 : ~(0xFFFFFFFFu >> bit);
  for (int i = limb + 1; i < kMantissaLimbs; ++i) m.L[std::size_t(i)] = 0;
  if (roundUp && p > 0) {
    // Add one unit at bit p - 1, carrying toward bit 0.
    const int last = p - 1;
    // The 64-bit sum keeps the overflow of each limb for the next one up. A carry out of bit 0
    // would be lost; StringToFloat leaves zero bits above the leading one before it rounds, so the
    // carry has room.
    std::uint64_t carry = std::uint64_t(0x80000000u >> (last % 32));
    for (int i = last / 32; i >= 0 && carry; --i) {
      carry += m.L[std::size_t(i)];
      m.L[std::size_t(i)] = std::uint32_t(carry);
      carry >>= 32;
    }
  }
}

std::string InvalidCharacter(std::string_view text, char c) {
  return "Invalid character in floating-point constant " + std::string(text) + ": '" + std::string(1, c) + "'";
}

// Reads an optional sign and decimal digits up to the end of the text, leaving i there. No digits
// at all give 0. The whole constant is passed only for the error message.
std::int32_t ReadFloatExponent(std::string_view whole, std::string_view text, std::size_t& i, std::int32_t limit) {
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int32_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw EStringToFloat(InvalidCharacter(whole, c));
    // Saturates instead of overflowing: with limit 5000, "99999" reaches 9999, is cut to 5000 and
    // stays there, while the remaining characters are still checked.
    if (v < limit) {
      v = v * 10 + (c - '0');
      if (v > limit) v = limit;
    }
  }
  return negative ? -v : v;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Digits of radix 2^r with an optional point and "p" exponent.
void ConvertBinaryFloatDigits(std::string_view whole, std::string_view text, int r, Mantissa& m,
                              std::int32_t& exponent) {
  m = Mantissa();
  exponent = 0;
  bool point = false, seen = false, lost = false;
  int write = 0;
  std::int64_t exp = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.') {
      if (point) throw EStringToFloat("Too many periods in floating-point constant");
      point = true;
      continue;
    }
    if (c == 'p' || c == 'P') {
      ++i;
      // The limit covers the exponent range of the 512-bit format, so that
      // every binary text of a finite value reads back.
      exp += ReadFloatExponent(whole, text, i, 20000000);
      break;
    }
    const int v = HexDigit(c);
    if (v < 0 || v >= (1 << r)) throw EStringToFloat(InvalidCharacter(whole, c));
    if (!seen) {
      if (v == 0) {
        // A zero before the first significant digit changes the value only after the point, where
        // it moves the next digit down by r bits.
        if (point) exp -= r;
        continue;
      }
      int l = 3;
      while (!((v >> l) & 1)) --l;
      seen = true;
      // The digit's leading zero bits get negative positions. Hex "1" has l = 0, so write is -3
      // and exp -3; the digit then adds 4, giving 0.1 binary * 2^1 = 1.
      write = -(r - 1 - l);  // the highest set bit lands on bit 0
      exp += l + 1 - r;
    }
    for (int k = r - 1; k >= 0; --k) {
      const int b = write + (r - 1 - k);
      if ((v >> k) & 1) {
        if (b < kMantissaBits)
          m.Set(b);
        else
          lost = true;
      }
    }
    write += r;
    if (!point) exp += r;
  }
  if (!seen) {
    m = Mantissa();
    exponent = 0;
    return;
  }
  // Set bits beyond the 768 kept ones survive as the sticky last bit, so a value just above a tie
  // is not mistaken for the tie.
  if (lost) m.Set(kMantissaBits - 1);
  // A long run of digits moves exp as well as the written exponent does, so the 64-bit sum is
  // clamped before it is narrowed to 32 bits.
  if (exp > 40000000) exp = 40000000;
  if (exp < -40000000) exp = -40000000;
  exponent = std::int32_t(exp);
}

using numtext::detail::BigInt;

// Top 768 bits of n (n > 0) with a sticky last bit; returns the bit length.
int TopBits(const BigInt& n, Mantissa& m) {
  // Since n > 0, its highest set bit lands on bit 0, and n equals the fraction times 2^len. That
  // makes the returned length directly usable as the exponent.
  const int len = n.BitLength();
  m = Mantissa();
  for (int b = 0; b < kMantissaBits && b < len; ++b)
    if (n.Bit(len - 1 - b)) m.Set(b);
  for (int i = 0; i < len - kMantissaBits; ++i)
    if (n.Bit(i)) {
      m.Set(kMantissaBits - 1);
      break;
    }
  return len;
}

// Reads the digits as 0.D * 10^decimalExponent, then rewrites that as an integer D times a power
// of ten. "0.05" gives D = 5 and decimalExponent -1, so k = -2 and the value is 5/100; "1200"
// gives D = 12 and k = 2.
void ConvertDecimalFloatDigits(std::string_view whole, std::string_view text, Mantissa& m, std::int32_t& exponent) {
  std::string digits;
  std::int64_t decimalExponent = 0;
  bool point = false;
  std::size_t i = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'e' || c == 'E') break;
    if (c == '.') {
      if (point) throw EStringToFloat("Too many periods in floating-point constant");
      point = true;
      continue;
    }
    if (c < '0' || c > '9') throw EStringToFloat(InvalidCharacter(whole, c));
    if (c == '0' && digits.empty()) {
      if (point) --decimalExponent;
      continue;
    }
    if (digits.size() < 208) digits.push_back(c);  // later digits only count
    if (!point) ++decimalExponent;
  }
  if (i < text.size()) {
    ++i;
    decimalExponent += ReadFloatExponent(whole, text, i, 5000);
  }
  m = Mantissa();
  exponent = 0;
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (digits.empty()) return;
  BigInt d;
  for (char c : digits) d.MulAddSmall(10, std::uint32_t(c - '0'));
  // value = D * 10^k
  const std::int64_t k = decimalExponent - std::int64_t(digits.size());
  if (k >= 0) {
    d.MulPow(10, int(k));
    exponent = TopBits(d, m);
    return;
  }
  BigInt q(1);
  q.MulPow(10, int(-k));
  // Align the bit lengths so that the ratio lies in (1/2, 2).
  int scale = 0;
  // Shifting the shorter number multiplies or divides the ratio by a power of two, which scale
  // records. For 0.1, 1/10 becomes 8/10 with scale -3.
  const int ld = d.BitLength(), lq = q.BitLength();
  if (ld < lq) {
    d.ShiftLeft(lq - ld);
    scale = -(lq - ld);
  } else if (ld > lq) {
    q.ShiftLeft(ld - lq);
    scale = ld - lq;
  }
  // Long division, one quotient bit per step; the first bit weighs 2^0.
  int written = -1;
  bool first = true;
  // Before each step d < 2q, so one subtraction yields the whole quotient bit and leaves d < q for
  // the next doubling. The loop ends when the fraction is full or the division comes out even.
  for (int step = 0; written < kMantissaBits - 1; ++step) {
    bool bit = false;
    if (Compare(d, q) >= 0) {
      d.Sub(q);
      bit = true;
    }
    if (first) {
      first = false;
      if (bit) {
        written = 0;
        m.Set(0);
        // The first quotient bit weighs 1 but bit 0 of the fraction weighs 1/2, hence the extra 1.
        // 0.5 is aligned to 10/10 with scale -1, giving bit 0 and exponent 0.
        exponent = scale + 1;
      } else {
        // A ratio below 1 is still above 1/2, so the next quotient bit is 1 and becomes bit 0. 0.1
        // ends as 0.8 * 2^-3.
        exponent = scale;
      }
    } else if (written >= 0 || bit) {
      ++written;
      if (bit) m.Set(written);
    }
    if (d.IsZero()) break;
    d.ShiftLeft(1);
  }
  // A remainder means the quotient goes on beyond the last bit kept.
  if (!d.IsZero()) m.Set(kMantissaBits - 1);
}

void PackedBCD(std::string_view whole, std::string_view digits, std::uint8_t* out, const TFloatFormat& format,
               bool negative) {
  if (format.Bytes != 10) throw EStringToFloat("Packed BCD requires an 80-bit format");
  for (char c : digits)
    if (c < '0' || c > '9')
      throw EStringToFloat("Invalid character in packed BCD constant " + std::string(whole) + ": '" +
                           std::string(1, c) + "'");
  std::uint8_t bytes[10] = {};
  int nibble = 0;
  // Walks from the last digit back, two digits a byte with the later one in the low half: "1234"
  // starts with bytes 0x34, 0x12. At most 18 digits fit, and byte 9 holds only the sign.
  for (std::size_t i = digits.size(); i-- > 0 && nibble < 18; ++nibble) {
    const std::uint8_t v = std::uint8_t(digits[i] - '0');
    bytes[nibble / 2] |= (nibble % 2) ? std::uint8_t(v << 4) : v;
  }
  bytes[9] = negative ? 0x80 : 0;
  std::memcpy(out, bytes, 10);
}

}  // namespace

// Sign and leading blanks come off first, then the prefix picks the reader; text without a known
// prefix is read as decimal. The out bytes are written only at the very end, so a throw leaves
// them untouched.
bool StringToFloat(std::string_view text, std::uint8_t* out, const TFloatFormat& format) {
  const int E = format.ExponentBits, X = format.ExplicitOne, M = format.MantissaBits, B = format.Bytes;
  const std::int64_t emax = std::int64_t(1) << (E - 1);
  std::size_t i = 0;
  while (i < text.size() && (unsigned char)text[i] >= 1 && (unsigned char)text[i] <= 32) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view rest = text.substr(i);
  enum { kNumber, kInf, kQNaN, kSNaN } kind = kNumber;
  Mantissa m;
  std::int32_t exponent = 0;
  auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
  auto prefix2 = [&](const char* set) {
    return rest.size() >= 2 && rest[0] == '0' && std::strchr(set, rest[1]) != nullptr;
  };
  if (starts("Inf")) {
    kind = kInf;
  } else if (starts("NaN") || starts("QNaN")) {
    kind = kQNaN;
  } else if (starts("SNaN")) {
    kind = kSNaN;
  } else if (prefix2("xXhH")) {
    ConvertBinaryFloatDigits(text, rest.substr(2), 4, m, exponent);
  } else if (starts("$")) {
    ConvertBinaryFloatDigits(text, rest.substr(1), 4, m, exponent);
  } else if (prefix2("oOqQ")) {
    ConvertBinaryFloatDigits(text, rest.substr(2), 3, m, exponent);
  } else if (starts("&")) {
    ConvertBinaryFloatDigits(text, rest.substr(1), 3, m, exponent);
  } else if (prefix2("bByY")) {
    ConvertBinaryFloatDigits(text, rest.substr(2), 1, m, exponent);
  } else if (starts("%")) {
    ConvertBinaryFloatDigits(text, rest.substr(1), 1, m, exponent);
  } else if (prefix2("dDtT")) {
    ConvertDecimalFloatDigits(text, rest.substr(2), m, exponent);
  } else if (prefix2("pP")) {
    PackedBCD(text, rest.substr(2), out, format, negative);
    return true;
  } else {
    ConvertDecimalFloatDigits(text, rest, m, exponent);
  }

  // Here bit 0 is the sign, bits 1 to E the exponent, then the explicit one if X is 1, then the
  // fraction.
  Mantissa r;  // the output bits, top 8*B bits
  auto putExponent = [&](std::int64_t biased) {
    for (int b = 1; b <= E; ++b)
      if ((biased >> (E - b)) & 1)
        r.Set(b);
      else
        r.Clear(b);
  };
  if (kind == kNumber && m.Bit(0)) {
    // The fraction starts at 1/2, so the exponent of the 1.xxx form is one less.
    const std::int64_t e = std::int64_t(exponent) - 1;
    if (e >= emax) {
      kind = kInf;
    } else if (e >= 2 - emax) {
      r = m;
      std::int64_t biased = e + emax - 1;
      // Puts the leading one at E + X, just ahead of the fraction field, and leaves zero bits
      // above it for a rounding carry.
      MantissaShiftRight(r, E + X);
      RoundMantissa(r, 8 * B);
      // Rounding carried past the leading one, as 1.11...1 turning into 10.0. The fraction is now
      // all zeros, so moving it back by one loses nothing.
      if (r.Bit(E + X - 1)) {
        MantissaShiftRight(r, 1);
        ++biased;
      }
      // Rounding may have pushed the largest finite exponent into the all-ones value, which is
      // reserved for Inf and NaN.
      if (biased >= 2 * emax - 1) {
        kind = kInf;
      } else {
        // Without an explicit one the leading bit sits on the lowest exponent bit, so it must go
        // before the exponent is written.
        if (X != 1) r.Clear(E + X);
        putExponent(biased);
      }
    } else {
      r = m;
      // Too small for a normal number: the extra shift fixes the exponent at its minimum and gives
      // up leading bits instead. For the 64-bit layout with E = 11, X = 0 and e = -1023 it is 12,
      // which puts the leading one on the top fraction bit.
      const std::int64_t shift = E + X - e - emax + 2;
      MantissaShiftRight(r, shift > kMantissaBits ? kMantissaBits : int(shift));
      RoundMantissa(r, 8 * B);
      // Rounding up reached the place of the leading one, so the result is the smallest normal
      // number and needs exponent 1 rather than 0.
      if (r.Bit(E + X)) {
        if (X != 1) r.Clear(E + X);
        putExponent(1);
      }
    }
  }
  if (kind != kNumber) {
    r = Mantissa();
    putExponent((std::int64_t(1) << E) - 1);
    if (X == 1) r.Set(E + 1);
    // The top fraction bit marks a quiet NaN. A signalling NaN sets the lowest one instead,
    // because an empty fraction would read as Inf.
    if (kind == kQNaN) r.Set(E + X + 1);
    if (kind == kSNaN) r.Set(E + X + M);
  }
  // Applied last, so -0, -Inf and negative NaNs keep their sign too.
  if (negative) r.Set(0);
  for (int byte = 0; byte < B; ++byte) {
    std::uint8_t v = 0;
    // Output is little-endian: byte 0 takes the last eight bits of r. As a 64-bit float, 1.0 ends
    // with 0xF0, 0x3F.
    const int top = 8 * (B - 1 - byte);
    for (int k = 0; k < 8; ++k)
      if (r.Bit(top + k)) v |= std::uint8_t(0x80 >> k);
    out[byte] = v;
  }
  (void)M;
  return true;
}

// Writes finite values other than zero as an exact binary constant such as "0b1.01p3" for 10,
// without trailing zeros. A NaN's payload is not kept, only its kind and sign.
std::string FloatToString(const std::uint8_t* bytes, const TFloatFormat& format) {
  const int E = format.ExponentBits, X = format.ExplicitOne, M = format.MantissaBits, B = format.Bytes;
  const std::int64_t emax = std::int64_t(1) << (E - 1);
  auto bit = [&](int b) -> bool { return b >= 0 && b < 8 * B && ((bytes[b / 8] >> (b % 8)) & 1); };
  // F holds the low M + X bits; bit M of F is the leading one.
  std::vector<bool> F(std::size_t(M + 1), false);
  for (int b = 0; b < M + X; ++b) F[std::size_t(b)] = bit(b);
  std::int64_t ex = 0;
  for (int b = 0; b < E; ++b)
    if (bit(M + X + b)) ex |= std::int64_t(1) << b;
  const bool sign = bit(M + X + E);
  std::string s = sign ? "-" : "";
  auto fzero = [&] {
    for (bool v : F)
      if (v) return false;
    return true;
  };
  const std::int64_t allOnes = (std::int64_t(1) << E) - 1;
  if (ex == allOnes) {
    // The explicit one is set for Inf as well, so it must not count as a NaN payload.
    if (X == 1) F[std::size_t(M)] = false;
    if (fzero()) return s + "Inf";
    return s + (F[std::size_t(M - 1)] ? "QNaN" : "SNaN");
  }
  if (ex == 0 && fzero()) return s + "0";
  if (ex == 0 && X == 1) {
    s += "0p";
    const int groups = (M + 1 + 3) / 4;
    bool started = false;
    for (int g = groups - 1; g >= 0; --g) {
      int v = 0;
      for (int k = 3; k >= 0; --k) v = v * 2 + ((4 * g + k <= M) && F[std::size_t(4 * g + k)] ? 1 : 0);
      if (v) started = true;
      if (started) s.push_back(char('0' + v));
    }
    return s;
  }
  std::int64_t exponent;
  int lead = 0;
  if (ex == 0 || (X == 1 && !F[std::size_t(M)])) {
    // With a zero exponent field the value has no leading one in place, so each zero skipped
    // lowers the exponent. The smallest 64-bit value skips 52 and prints as "0b1.0p-1074".
    exponent = 2 - emax;
    while (lead <= M && !F[std::size_t(M - lead)]) {
      --exponent;
      ++lead;
    }
  } else {
    // The implied one is not stored, so it is added here for the digits below.
    if (X == 0) F[std::size_t(M)] = true;
    exponent = ex - (emax - 1);
  }
  int last = M;
  while (last > lead && !F[std::size_t(M - last)]) --last;
  s += "0b";
  for (int idx = lead; idx <= last; ++idx) {
    if (idx == lead + 1) s += ".";
    s += F[std::size_t(M - idx)] ? "1" : "0";
  }
  if (lead == last) s += ".0";
  s += "p";
  s += std::to_string(exponent);
  return s;
}

std::string EscapeString(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The decoder moves pos forward; the loop ends only because of that.
    AppendCEscapedCodePoint(out, DecodeUTF8CharAndAdvance(text, pos));
  }
  return out;
}

// Uses the original UTF-8 scheme of up to six bytes for values to 0x7FFFFFFF; larger ones become
// U+FFFD. Surrogates are encoded like other values, and 0 gives one zero byte. 0x20AC yields E2 82
// AC.
std::string EncodeUTF8CodePoint(std::uint32_t c) {
  std::string s;
  if (c <= 0x7F) {
    s.push_back(char(c));
  } else if (c <= 0x7FF) {
    s.push_back(char(0xC0 | (c >> 6)));
    s.push_back(char(0x80 | (c & 0x3F)));
  } else if (c <= 0xFFFF) {
    s.push_back(char(0xE0 | (c >> 12)));
    s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(char(0x80 | (c & 0x3F)));
  } else if (c <= 0x1FFFFF) {
    s.push_back(char(0xF0 | (c >> 18)));
    s.push_back(char(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(char(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(char(0x80 | (c & 0x3F)));
  } else if (c <= 0x3FFFFFF) {
    s.push_back(char(0xF8 | (c >> 24)));
    for (int k = 18; k >= 0; k -= 6) s.push_back(char(0x80 | ((c >> k) & 0x3F)));
  } else if (c <= 0x7FFFFFFF) {
    s.push_back(char(0xFC | (c >> 30)));
    for (int k = 24; k >= 0; k -= 6) s.push_back(char(0x80 | ((c >> k) & 0x3F)));
  } else {
    s = "\xEF\xBF\xBD";
  }
  return s;
}

}  // namespace gd::orvel
