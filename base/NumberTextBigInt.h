// Internal to the number-text engine: a small unsigned big integer for the
// exact paths (exact decimal expansion, radix digits, the reader's slow path).
// Only these rare paths use it; the common cases stay on 64/128-bit integers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace gd::numtext::detail {

// Holds an unsigned integer as base 2^32 limbs and works on it in place, with readouts as bits or
// decimal text. The limb vector is the only state, and its rule is that the top limb is nonzero,
// with zero as an empty vector. Operations that can clear high limbs end with Trim to restore
// that, because comparison and bit length go by the limb count. Nothing is negative, so Sub needs
// the larger value on the left.
class BigInt {
 public:
  BigInt() = default;
  explicit BigInt(std::uint64_t v) { Set(v); }

  void Set(std::uint64_t v) {
    limbs_.clear();
    while (v) {
      limbs_.push_back(static_cast<std::uint32_t>(v));
      v >>= 32;
    }
  }
  bool IsZero() const { return limbs_.empty(); }

  void MulSmall(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (auto& l : limbs_) {
      // The sum fits in 64 bits: (2^32 - 1)^2 + (2^32 - 1) is below 2^64. The carry stays below
      // 2^32, so at most one new limb follows.
      std::uint64_t p = std::uint64_t(l) * m + carry;
      l = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
    Trim();
  }
  // Appends one digit in base m: 12 with m = 10 and add = 3 becomes 123. On zero the loop is
  // skipped and add becomes the first limb. m must be nonzero, as no Trim follows.
  void MulAddSmall(std::uint32_t m, std::uint32_t add) {
    std::uint64_t carry = add;
    for (auto& l : limbs_) {
      std::uint64_t p = std::uint64_t(l) * m + carry;
      l = static_cast<std::uint32_t>(p);
      carry = p >> 32;
    }
    if (carry) limbs_.push_back(static_cast<std::uint32_t>(carry));
  }
  // this *= base^n
  void MulPow(std::uint32_t base, int n) {
    // Largest power of base that fits 32 bits, applied in chunks.
    std::uint32_t chunk = base;
    int per = 1;
    // base must be at least 2, or this loop does not end. Base 10 stops at chunk = 10^9 and per =
    // 9, so n = 20 takes two chunks and then rest = 10^2.
    while (std::uint64_t(chunk) * base <= 0xFFFFFFFFu) {
      chunk *= base;
      ++per;
    }
    while (n >= per) {
      MulSmall(chunk);
      n -= per;
    }
    std::uint32_t rest = 1;
    while (n-- > 0) rest *= base;
    if (rest != 1) MulSmall(rest);
  }
  void ShiftLeft(int bits) {
    if (IsZero() || bits <= 0) return;
    int words = bits / 32, b = bits % 32;
    // A shift by 35 is one whole limb and 3 bits. With b = 0 this step is skipped, since shifting
    // a 32-bit limb by 32 is undefined.
    if (b) {
      std::uint32_t carry = 0;
      for (auto& l : limbs_) {
        std::uint32_t n = (l << b) | carry;
        carry = l >> (32 - b);
        l = n;
      }
      if (carry) limbs_.push_back(carry);
    }
    limbs_.insert(limbs_.begin(), words, 0u);
  }
  void ShiftRight1() {
    std::uint32_t carry = 0;
    // Goes from the top down so that each lowest bit can become bit 31 of the limb below: 2^32,
    // limbs {0, 1}, ends as {0x80000000}.
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      std::uint32_t l = limbs_[i];
      limbs_[i] = (l >> 1) | (carry << 31);
      carry = l & 1;
    }
    Trim();
  }
  void Add(const BigInt& o) {
    if (limbs_.size() < o.limbs_.size()) limbs_.resize(o.limbs_.size(), 0);
    std::uint64_t carry = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::uint64_t s = std::uint64_t(limbs_[i]) + (i < o.limbs_.size() ? o.limbs_[i] : 0) + carry;
      limbs_[i] = static_cast<std::uint32_t>(s);
      carry = s >> 32;
      if (!carry && i >= o.limbs_.size()) break;
    }
    if (carry) limbs_.push_back(1);
  }
  // this -= o; requires this >= o.
  void Sub(const BigInt& o) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t d = std::int64_t(limbs_[i]) - (i < o.limbs_.size() ? o.limbs_[i] : 0) - borrow;
      // A negative difference borrows 2^32 from the next limb: for 2^32 - 1 the low limb gives -1,
      // stored as 0xFFFFFFFF, and the high limb drops to 0.
      borrow = d < 0;
      limbs_[i] = static_cast<std::uint32_t>(d + (borrow << 32));
      if (!borrow && i >= o.limbs_.size()) break;
    }
    Trim();
  }
  friend int Compare(const BigInt& a, const BigInt& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;)
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    return 0;
  }
  // Compare(a + b, c)
  friend int CompareSum(const BigInt& a, const BigInt& b, const BigInt& c) {
    BigInt s = a;
    s.Add(b);
    return Compare(s, c);
  }
  int BitLength() const {
    if (IsZero()) return 0;
    // __builtin_clz is undefined for 0, which the nonzero top limb rules out. Limbs {0, 1} give 32
    // + (32 - 31) = 33.
    return int(limbs_.size() - 1) * 32 + (32 - __builtin_clz(limbs_.back()));
  }
  // Divides by d (d >= 1), returns the remainder.
  std::uint32_t DivSmall(std::uint32_t d) {
    std::uint64_t rem = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      std::uint64_t cur = (rem << 32) | limbs_[i];
      // rem is below d from the step before, so cur / d fits in 32 bits.
      limbs_[i] = static_cast<std::uint32_t>(cur / d);
      rem = cur % d;
    }
    Trim();
    return static_cast<std::uint32_t>(rem);
  }
  // Decimal digits, most significant first ("" for zero).
  std::string ToDecimal() const {
    BigInt t = *this;
    std::vector<std::uint32_t> chunks;  // base 10^9, least significant first
    while (!t.IsZero()) chunks.push_back(t.DivSmall(1000000000u));
    std::string s;
    if (chunks.empty()) return s;
    s = std::to_string(chunks.back());
    // The top chunk has no padding, but lower ones need all nine digits: 5000000007 splits into 7
    // and 5 and prints as "5" then "000000007".
    for (std::size_t i = chunks.size() - 1; i-- > 0;) {
      char buf[9];
      std::uint32_t c = chunks[i];
      for (int j = 8; j >= 0; --j) {
        buf[j] = char('0' + c % 10);
        c /= 10;
      }
      s.append(buf, 9);
    }
    return s;
  }
  // The top 64 bits (bit length >= 64 required) and whether any bit below
  // them is set.
  std::uint64_t Top64(bool& sticky) const {
    int len = BitLength();
    int shift = len - 64;
    std::uint64_t r = 0;
    for (int i = 63; i >= 0; --i) r |= std::uint64_t(Bit(shift + i)) << i;
    sticky = false;
    for (int i = 0; i < shift && !sticky; ++i) {
      // Skips a zero limb that lies wholly below the kept bits; i += 31 and the loop's ++i
      // together move on 32 bits.
      if (i % 32 == 0 && shift - i >= 32 && limbs_[i / 32] == 0) {
        i += 31;
        continue;
      }
      sticky = Bit(i);
    }
    return r;
  }
  bool Bit(int i) const {
    if (i < 0) return false;
    std::size_t w = std::size_t(i) / 32;
    return w < limbs_.size() && ((limbs_[w] >> (i % 32)) & 1);
  }
  std::uint64_t Low64() const {
    std::uint64_t r = 0;
    if (limbs_.size() > 0) r = limbs_[0];
    if (limbs_.size() > 1) r |= std::uint64_t(limbs_[1]) << 32;
    return r;
  }

 private:
  void Trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }
  std::vector<std::uint32_t> limbs_;  // least significant first
};

}  // namespace gd::numtext::detail
