/*
 * Gives scripts the Number function object and the prototype its wrapper objects share. A plain
 * call converts its argument, while new allocates a wrapper and hands it to the garbage collector.
 * The prototype methods unwrap the receiver with ThisNumber, and those that take a radix or digit
 * count then check it. Producing the digits is left to shared conversion helpers, except for whole
 * numbers below 2^53 in a radix other than ten, which are spelled out here.
 */
#include "script/builtins/ZEVRAObjectNumber.h"

#include <cmath>
#include <limits>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"

namespace gd::script {

namespace {

// Accepts a primitive number or a wrapper, so (5).toFixed(1) and new Number(5).toFixed(1) both
// work; Number.prototype passes too, as its class derives from TZEVRAObjectNumber. Other receivers
// raise a TypeError and are not converted, not even a string such as "5".
double ThisNumber(TZEVRAValue* thisArgument) {
  if (thisArgument->ValueType == vkNumber) return thisArgument->Num;
  if (thisArgument->ValueType == vkObject)
    if (auto* n = dynamic_cast<TZEVRAObjectNumber*>(thisArgument->Obj)) return n->Value;
  RaiseTypeError(u"Not a Number object");
}

// Widens byte by byte, which is right only for ASCII text.
void SetText(TZEVRAValue& result, const std::string& ascii) { ValueSetString(result, std::u16string(ascii.begin(), ascii.end())); }

// The exact digits of an integer below 2^53 in the radix (no exponent form).
std::u16string IntegerToRadixString(double x, int radix) {
  std::uint64_t n = static_cast<std::uint64_t>(std::fabs(x));
  std::u16string digits;
  // Digits come out lowest first and go in at the front: 255 in radix 16 gives f and leaves 15,
  // then f and leaves 0, so "ff"; -255 gives "-ff". The do loop yields one digit even for zero.
  do {
    digits.insert(digits.begin(), u"0123456789abcdefghijklmnopqrstuvwxyz"[n % static_cast<std::uint64_t>(radix)]);
    n /= static_cast<std::uint64_t>(radix);
  } while (n);
  if (x < 0) digits.insert(digits.begin(), u'-');
  return digits;
}

void NumberToStringMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                    TZEVRAValue& result) {
  // The receiver is checked before the radix is converted, so a wrong receiver raises before
  // script code in the radix's valueOf can run.
  const double x = ThisNumber(thisArgument);
  // ECMA-262 5.1 §15.7.4.2: an undefined radix is 10, as a missing one.
  const std::int32_t r =
      count < 1 || arguments[0]->ValueType == vkUndefined ? 10 : e.ToInt32(*arguments[0]);
  if (r == 10) {
    ValueSetString(result, NumberToString(x));
  } else if (r >= 2 && r <= 36) {
    // x == 0 also catches -0, which prints without a sign. With NaN, zero and the infinities gone,
    // NumberToRadixString gets only finite fractions and integers from 2^53 on.
    if (std::isnan(x)) ValueSetString(result, u"NaN");
    else if (x == 0) ValueSetString(result, u"0");
    else if (std::isinf(x)) ValueSetString(result, x > 0 ? u"Infinity" : u"-Infinity");
    else if (std::trunc(x) == x && std::fabs(x) < 9007199254740992.0) ValueSetString(result, IntegerToRadixString(x, r));
    else ValueSetString(result, NumberToRadixString(x, r));
  } else {
    RaiseRangeError(u"Bad radix");
  }
}

void NumberToLocaleStringMethod(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetString(result, NumberToLocaleString(ThisNumber(thisArgument)));
}

void NumberValueOfMethod(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  ValueSetNumber(result, ThisNumber(thisArgument));
}

// The integer argument of a formatting method, checked against [low, high];
// RangeError PREFIX + the integer + " out of range" outside.
bool DigitsArgument(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count, double low, double high,
                    const char16_t* prefix, int& digits) {
  // False means that no argument was given and leaves digits as the caller set it; this is how
  // toFixed gets its default of 0.
  if (count < 1 || arguments[0]->ValueType == vkUndefined) return false;
  const double v = e.ToIntegerNum(*arguments[0]);
  // The test runs on the double, before the cast to int, so a huge value or an infinity raises and
  // never reaches the cast. toFixed(21) reports "Fixed width 21 out of range".
  if (std::isnan(v) || v < low || v > high)
    RaiseRangeError(std::u16string(prefix) + NumberToString(v) + u" out of range");
  digits = static_cast<int>(v);
  return true;
}

void ToFixedMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                   TZEVRAValue& result) {
  const double x = ThisNumber(thisArgument);
  int f = 0;
  // The width is checked before x is looked at, so NaN.toFixed(21) raises as well.
  DigitsArgument(e, arguments, count, 0, 20, u"Fixed width ", f);
  // ECMA-262 5.1 §15.7.4.5 step 7: from 10^21 on, ToString.
  if (!std::isfinite(x) || std::fabs(x) >= 1e21) {
    ValueSetString(result, NumberToString(x));
    return;
  }
  // The zero test replaces -0 by +0, so the helper never sees a negative zero; toExponential and
  // toPrecision do likewise.
  SetText(result, NumberToDigits(x == 0 ? 0.0 : x, 2, f));
}

void ToExponentialMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                         TZEVRAValue& result) {
  const double x = ThisNumber(thisArgument);
  const double high = (e.Compatibility & kZEVRACompatZEVRA) ? 1076 : 20;
  int f = 0;
  const bool given = DigitsArgument(e, arguments, count, 0, high, u"Exponent width ", f);
  if (!std::isfinite(x)) {
    ValueSetString(result, NumberToString(x));
    return;
  }
  // f counts the digits after the point, and the one before it makes f + 1: toExponential(2) on
  // 1234 asks for 3 digits, as in 1.23e+3. A missing argument takes another mode, so it must stay
  // distinct from an explicit 0.
  SetText(result, given ? NumberToDigits(x == 0 ? 0.0 : x, 3, f + 1) : NumberToDigits(x == 0 ? 0.0 : x, 1, 0));
}

void ToPrecisionMethod(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                       TZEVRAValue& result) {
  const double x = ThisNumber(thisArgument);
  // ECMA-262 5.1 §15.7.4.7 step 2: without a precision, ToString.
  if (count < 1 || arguments[0]->ValueType == vkUndefined) {
    ValueSetString(result, NumberToString(x));
    return;
  }
  const double high = (e.Compatibility & kZEVRACompatZEVRA) ? 1076 : 21;
  int p = 0;
  // A missing argument has already left above, so this call sets p or raises; the initial 0, below
  // the allowed range, never reaches the helper.
  DigitsArgument(e, arguments, count, 1, high, u"Precision ", p);
  if (!std::isfinite(x)) {
    ValueSetString(result, NumberToString(x));
    return;
  }
  SetText(result, NumberToDigits(x == 0 ? 0.0 : x, 4, p));
}

}  // namespace

TZEVRAObjectNumberConstructor::TZEVRAObjectNumberConstructor(TZEVRA* instance, TZEVRAObject* prototype,
                                                             bool hasPrototypeProperty)
    : TZEVRAObjectFunction(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextNumber);
  OverwriteData(u"MAX_VALUE", TZEVRAValue::Number(std::numeric_limits<double>::max()), 0);
  // denorm_min is the smallest positive double, about 5e-324; numeric_limits::min would give the
  // smallest normal one, about 2.2e-308.
  OverwriteData(u"MIN_VALUE", TZEVRAValue::Number(std::numeric_limits<double>::denorm_min()), 0);
  OverwriteData(u"NaN", TZEVRAValue::Number(std::numeric_limits<double>::quiet_NaN()), 0);
  OverwriteData(u"NEGATIVE_INFINITY", TZEVRAValue::Number(-std::numeric_limits<double>::infinity()), 0);
  OverwriteData(u"POSITIVE_INFINITY", TZEVRAValue::Number(std::numeric_limits<double>::infinity()), 0);
}

void TZEVRAObjectNumberConstructor::Construct(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                              TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  // The count decides, so new Number() wraps 0 while new Number(undefined) wraps NaN. The
  // conversion can run script code and raise, and it comes before anything is allocated.
  const double n = count > 0 ? e.ToNum(*arguments[0]) : 0.0;
  auto* o = new TZEVRAObjectNumber(&e, e.NumberPrototype, n);
  e.GarbageCollector->Add(o);
  ValueSetObject(value, o);
}

void TZEVRAObjectNumberConstructor::Call(TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                                         TZEVRAValue& value) {
  TZEVRA& e = *Instance;
  if (count < 1) {
    ValueSetNumber(value, 0);
    return;
  }
  // With kZEVRACompatJS an array converts to its length: Number([7, 8, 9]) gives 3, where the
  // ordinary conversion gives NaN. Construct has no such case.
  if ((e.Compatibility & kZEVRACompatJS) && arguments[0]->ValueType == vkObject &&
      dynamic_cast<TZEVRAObjectArray*>(arguments[0]->Obj)) {
    TZEVRAValue length;
    arguments[0]->Obj->Get(u"length", length, nullptr, LengthKeyHash());
    ValueSetNumber(value, e.ToNum(length));
    return;
  }
  ValueSetNumber(value, e.ToNum(*arguments[0]));
}

TZEVRAObjectNumberPrototype::TZEVRAObjectNumberPrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectNumber(instance, prototype, 0) {
  SetClassName(kZEVRATextNumber);
  SetObjectName(kZEVRATextNumber);
  if (instance->Compatibility & kZEVRACompatJS) OverwriteData(u"name", TZEVRAValue::String(u"Number"), 0);
  RegisterBuiltin(this, u"toString", NumberToStringMethod, 1);
  RegisterBuiltin(this, u"toLocaleString", NumberToLocaleStringMethod, 0);
  RegisterBuiltin(this, u"valueOf", NumberValueOfMethod, 0);
  RegisterBuiltin(this, u"toFixed", ToFixedMethod, 1);
  RegisterBuiltin(this, u"toExponential", ToExponentialMethod, 1);
  RegisterBuiltin(this, u"toPrecision", ToPrecisionMethod, 1);
}

}  // namespace gd::script
