/*
 * Copies, converts and compares tagged values, with ValueType deciding in each switch which field
 * is read. The numeric conversions build on ToNumber: ToInteger truncates its result, and ToInt,
 * ToInt32, ToUInt32 and ToUInt16 then bring it into their range. The equality functions end in
 * StrictEquals, after handling the pairs they treat differently. The last functions turn array
 * indices into text and back and guard array lengths against overflow.
 */
#include "script/support/ZEVRAValue.h"

#include <cmath>
#include <limits>

#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRANumberHelpers.h"

namespace gd::script {

const TZEVRAValue UndefinedValue;
const TZEVRAValue NullValue = TZEVRAValue::Null();

// Fields of other kinds are left alone, so a number copied over a string leaves dest.Str holding
// that string until something overwrites it.
void ValueCopy(TZEVRAValue& dest, const TZEVRAValue& source) {
  if (&dest == &source) return;
  dest.ValueType = source.ValueType;
  switch (source.ValueType) {
    case vkBoolean: dest.Bool = source.Bool; break;
    case vkNumber: dest.Num = source.Num; break;
    case vkString: dest.Str = source.Str; break;
    case vkObject: dest.Obj = source.Obj; break;
    case vkEnvironmentRecord: dest.EnvRec = source.EnvRec; break;
    case vkReference:
      dest.Str = source.Str;
      dest.Base = source.Base;
      dest.ReferenceIsStrict = source.ReferenceIsStrict;
      dest.ReferenceDepth = source.ReferenceDepth;
      // ReferenceHash shares its storage with ReferenceStructureID, so this carries over whichever
      // of the two the reference uses.
      dest.ReferenceHash = source.ReferenceHash;
      dest.ReferenceIndex = source.ReferenceIndex;
      dest.ReferenceID = source.ReferenceID;
      break;
    case vkLocal: dest.LocalIndex = source.LocalIndex; break;
    default: break;
  }
}

void ValueSetString(TZEVRAValue& v, TZEVRAString s) {
  v.ValueType = vkString;
  v.Str = std::move(s);
}
void ValueSetObjectOrNull(TZEVRAValue& v, TZEVRAObject* obj) {
  if (obj) ValueSetObject(v, obj);
  else v.ValueType = vkNull;
}

void ReferenceBaseCopy(TZEVRAReferenceBaseValue& dest, const TZEVRAReferenceBaseValue& source) {
  if (&dest == &source) return;
  dest.ValueType = source.ValueType;
  switch (source.ValueType) {
    case rbkBoolean: dest.Bool = source.Bool; break;
    case rbkNumber: dest.Num = source.Num; break;
    case rbkString: dest.Str = source.Str; break;
    case rbkObject: dest.Obj = source.Obj; break;
    case rbkEnvironmentRecord: dest.EnvRec = source.EnvRec; break;
    default: break;
  }
}

void ValueToReferenceBase(const TZEVRAValue& v, TZEVRAReferenceBaseValue& base) {
  switch (v.ValueType) {
    case vkBoolean: base.ValueType = rbkBoolean; base.Bool = v.Bool; break;
    case vkNumber: base.ValueType = rbkNumber; base.Num = v.Num; break;
    case vkString: base.ValueType = rbkString; base.Str = v.Str; break;
    case vkObject: base.ValueType = rbkObject; base.Obj = v.Obj; break;
    case vkEnvironmentRecord: base.ValueType = rbkEnvironmentRecord; base.EnvRec = v.EnvRec; break;
    default: base.ValueType = rbkUndefined; break;
  }
}

// Not a full inverse of ValueToReferenceBase: null became an undefined base there, so it comes
// back as undefined.
void ReferenceBaseToValue(const TZEVRAReferenceBaseValue& base, TZEVRAValue& v) {
  switch (base.ValueType) {
    case rbkBoolean: v.ValueType = vkBoolean; v.Bool = base.Bool; break;
    case rbkNumber: v.ValueType = vkNumber; v.Num = base.Num; break;
    case rbkString: v.ValueType = vkString; v.Str = base.Str; break;
    case rbkObject: v.ValueType = vkObject; v.Obj = base.Obj; break;
    case rbkEnvironmentRecord: v.ValueType = vkEnvironmentRecord; v.EnvRec = base.EnvRec; break;
    default: v.ValueType = vkUndefined; break;
  }
}

std::uint64_t RoundUpToPowerOfTwo(std::uint64_t n) {
  // 0 and 1 give 1, and 5 gives 8. Above 2^63 the shift pushes the only set bit out, the p != 0
  // test ends the loop, and the result is 0.
  std::uint64_t p = 1;
  while (p < n && p != 0) p <<= 1;
  return p;
}

bool ToBoolean(const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkUndefined:
    case vkNull: return false;
    case vkBoolean: return v.Bool != 0;
    case vkNumber: return !(std::isnan(v.Num) || v.Num == 0);
    case vkString: return !v.Str.empty();
    case vkObject: return true;
    default: RaiseTypeError(u"Bad to boolean conversation");
  }
}

double ToNumber(const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkUndefined: return std::numeric_limits<double>::quiet_NaN();
    case vkNull: return 0;
    case vkBoolean: return v.Bool ? 1 : 0;
    case vkNumber: return v.Num;
    case vkString: return StringToNumber(v.Str, true, true, true, false);
    default: RaiseTypeError(u"Bad to number conversation");
  }
}

double NumberToInteger(double x) {
  if (std::isnan(x)) return 0;
  if (x == 0 || std::isinf(x)) return x;
  // Flooring the magnitude and restoring the sign truncates toward zero: -3.7 gives -3, where a
  // plain floor would give -4. -0.5 gives -0.
  return std::copysign(std::floor(std::fabs(x)), x);
}

std::int64_t NumberToInt64Checked(double x) {
  // 2^63 is exactly representable; anything at or beyond it (or NaN) is out
  // of range and gives the processor's indefinite-integer value.
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

double ToInteger(const TZEVRAValue& v) { return NumberToInteger(ToNumber(v)); }
// ToInteger has already turned NaN into 0, so here NaN gives 0, not INT64_MIN.
std::int64_t ToInt(const TZEVRAValue& v) { return NumberToInt64Checked(ToInteger(v)); }
std::int32_t ToInt32(const TZEVRAValue& v) { return DoubleToInt32(ToNumber(v)); }
std::uint32_t ToUInt32(const TZEVRAValue& v) { return DoubleToUInt32(ToNumber(v)); }

std::uint16_t NumberToUInt16(double x) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return 0;
  double m = FloatModulo(std::copysign(std::floor(std::fabs(x)), x), 65536.0);
  // A negative remainder moves up into 0..65535 before the cast, so -1 gives 65535.
  if (m < 0) m += 65536.0;
  return static_cast<std::uint16_t>(m);
}
std::uint16_t ToUInt16(const TZEVRAValue& v) { return NumberToUInt16(ToNumber(v)); }

std::u16string ToString(const TZEVRAValue& v) {
  switch (v.ValueType) {
    case vkUndefined: return u"undefined";
    case vkNull: return u"null";
    case vkBoolean: return v.Bool ? u"true" : u"false";
    case vkNumber: return NumberToString(v.Num);
    case vkString: return v.Str.Text();
    default: RaiseTypeError(u"Bad to string conversation");
  }
}

// Numbers follow IEEE comparison: NaN differs from itself and +0 equals -0. Objects are equal only
// by identity, and two values of an internal kind, such as references, compare unequal.
bool StrictEquals(const TZEVRAValue& x, const TZEVRAValue& y) {
  if (x.ValueType != y.ValueType) return false;
  switch (x.ValueType) {
    case vkUndefined:
    case vkNull: return true;
    case vkNumber: return x.Num == y.Num;
    case vkString: return x.Str == y.Str;
    case vkBoolean: return (x.Bool != 0) == (y.Bool != 0);
    case vkObject: return x.Obj == y.Obj;
    default: return false;
  }
}

// Differs from StrictEquals only for numbers: NaN is the same as NaN, and +0 is not the same as
// -0.
bool SameValue(const TZEVRAValue& x, const TZEVRAValue& y) {
  if (x.ValueType == vkNumber && y.ValueType == vkNumber) {
    if (std::isnan(x.Num) && std::isnan(y.Num)) return true;
    if (x.Num == 0 && y.Num == 0) return std::signbit(x.Num) == std::signbit(y.Num);
  }
  return StrictEquals(x, y);
}

bool EqualityExpressionEquals(const TZEVRAValue& x0, const TZEVRAValue& y0) {
  // Works on copies because a boolean operand is replaced by its number and the rules start again.
  // For true and "1", x becomes 1 and the next pass compares it with ToNumber("1"). Each repeat
  // removes a boolean, so the loop ends.
  TZEVRAValue x = x0, y = y0;
  for (;;) {
    if (x.ValueType == y.ValueType) return StrictEquals(x, y);
    auto nullish = [](const TZEVRAValue& v) { return v.ValueType == vkNull || v.ValueType == vkUndefined; };
    // Null and undefined equal only each other. Null against 0 matches no rule and gives false,
    // although ToNumber(null) is 0.
    if (nullish(x) && nullish(y)) return true;
    if (x.ValueType == vkNumber && y.ValueType == vkString) return x.Num == ToNumber(y);
    if (x.ValueType == vkString && y.ValueType == vkNumber) return ToNumber(x) == y.Num;
    if (x.ValueType == vkBoolean) {
      x = TZEVRAValue::Number(ToNumber(x));
      continue;
    }
    if (y.ValueType == vkBoolean) {
      y = TZEVRAValue::Number(ToNumber(y));
      continue;
    }
    // Objects need ToPrimitive, which the object model provides.
    return false;
  }
}

TZEVRAValue LessThan(const TZEVRAValue& x, const TZEVRAValue& y) {
  if (x.ValueType == vkString && y.ValueType == vkString) return TZEVRAValue::Boolean(x.Str < y.Str);
  const double nx = ToNumber(x), ny = ToNumber(y);
  // Undefined keeps NaN apart from a plain false; a caller that negates the result to get "greater
  // or equal" must test for it first.
  if (std::isnan(nx) || std::isnan(ny)) return TZEVRAValue::Undefined();
  return TZEVRAValue::Boolean(nx < ny);
}

bool StringToArrayIndex(std::u16string_view text, std::int64_t& index) {
  // Accepts only the canonical spelling: "0" passes, "01" does not. The limit of ten digits also
  // keeps n far from overflowing 64 bits.
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == u'0')) return false;
  std::int64_t n = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    n = n * 10 + (c - u'0');
  }
  // The highest index is 2^32 - 2, so that index + 1 still fits a 32-bit length. On failure index
  // keeps its old value.
  if (n > 4294967294LL) return false;
  index = n;
  return true;
}

std::u16string ArrayIndexToString(std::uint32_t index) {
  std::u16string s;
  // The body runs once even for 0, giving "0". Digits come out lowest first and are put in front:
  // 120 builds "0", "20", "120".
  do {
    s.insert(s.begin(), char16_t(u'0' + index % 10));
    index /= 10;
  } while (index);
  return s;
}

std::uint32_t AddArrayLength(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t s = a + b;
  // Unsigned addition wraps, and a wrapped sum is smaller than either operand: 4294967290 + 10
  // gives 4.
  if (s < a) RaiseRangeError(u"Array too long");
  return s;
}

}  // namespace gd::script
