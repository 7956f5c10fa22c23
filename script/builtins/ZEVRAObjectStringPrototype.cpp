// String.prototype's methods without regular expressions (ECMA-262 5.1
// §15.5.4). Positions and lengths count UTF-16 code units; integers stay
// doubles until clamped to 0…length, so no position wraps.
#include <algorithm>
#include <cmath>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/builtins/ZEVRAObjectString.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRAUnicode.h"

namespace gd::script {

// A null thisArgument counts as undefined and raises the TypeError. The returned view reads from
// holder, so a caller declares holder first and leaves it unchanged for as long as it uses the
// view.
std::u16string_view CoercedThisString(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAString& holder) {
  if (!thisArgument || thisArgument->ValueType == vkUndefined || thisArgument->ValueType == vkNull)
    RaiseTypeError(u"CheckObjectCoercible failed");
  return StringOf(e, *thisArgument, holder);
}

// Both branches fill holder and the view is made from holder, not from v, so it is holder's
// lifetime that counts. Use a separate holder for each text that must stay readable at the same
// time.
std::u16string_view StringOf(TZEVRA& e, const TZEVRAValue& v, TZEVRAString& holder) {
  if (v.ValueType == vkString) holder = v.Str;
  else holder = e.ToStr(v);
  return holder;
}

namespace {

// An explicit undefined counts as absent, so slice(1, undefined) runs to the end just as slice(1)
// does. A null is present and converts to 0.
bool Present(TZEVRAValuePointer* arguments, std::int32_t count, std::int32_t i) {
  return i < count && arguments[i]->ValueType != vkUndefined;
}

// ToInteger of argument i, or fallback when it is absent or undefined.
double IntegerArg(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count, std::int32_t i, double fallback) {
  return Present(arguments, count, i) ? e.ToIntegerNum(*arguments[i]) : fallback;
}

// Infinities land on 0 or len. x must not be NaN, because std::max and std::min would pass it
// through to the callers' casts to size_t; IntegerArg meets this, as ToInteger maps NaN to 0.
double Clamp(double x, double len) { return std::min(std::max(x, 0.0), len); }

// Expects from at 0 or above and to at most the length. The early return gives the empty text for
// reversed bounds and keeps a negative difference from reaching the unsigned cast.
std::u16string_view Part(std::u16string_view s, double from, double to) {
  if (to <= from) return {};
  return s.substr(std::size_t(from), std::size_t(to - from));
}

// Serves both toString and valueOf, and unlike the other string methods does not convert its this
// value: only a string primitive or a String object is accepted, so calling it on the number 5
// raises a TypeError. A null object pointer fails the dynamic_cast and ends in the same error.
void StringToString(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  if (thisArgument->ValueType == vkString) {
    ValueSetString(result, thisArgument->Str);
    return;
  }
  if (thisArgument->ValueType == vkObject)
    if (auto* s = dynamic_cast<TZEVRAObjectString*>(thisArgument->Obj)) {
      ValueSetString(result, s->Value);
      return;
    }
  RaiseTypeError(u"Not a string object");
}

void CharAt(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const double p = IntegerArg(e, arguments, count, 0, 0);
  // The range is tested on the double before the cast, so -1 or 1e300 gives the empty string
  // instead of a wrapped index.
  if (p >= 0 && p < double(s.size()))
    ValueSetString(result, e.CharacterString(s[std::size_t(p)]));
  else
    ValueSetString(result, u"");
}

void CharCodeAt(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const double p = IntegerArg(e, arguments, count, 0, 0);
  // Differs from charAt out of range: the answer is NaN, since 0 is a valid code unit.
  ValueSetNumber(result, p >= 0 && p < double(s.size()) ? double(s[std::size_t(p)]) : std::nan(""));
}

void StringConcat(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  TZEVRAString holder;
  TZEVRATextBuilder s(&e.StringRoom);
  s.Append(CoercedThisString(e, thisArgument, holder));
  // The this value is converted first and then the arguments from left to right, which scripts can
  // observe through their own toString functions.
  for (std::int32_t i = 0; i < count; ++i) {
    TZEVRAString t;
    s.Append(StringOf(e, *arguments[i], t));
  }
  ValueSetString(result, s.Take());
}

// ToString of the search argument: an absent one is undefined, so it
// searches for "undefined" (ECMA-262 5.1 §15.5.4.7 step 3).
std::u16string SearchText(TZEVRA& e, TZEVRAValuePointer* arguments, std::int32_t count) {
  return e.ToStr(Arg(arguments, count, 0));
}

void StringIndexOf(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
             TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const std::u16string t = SearchText(e, arguments, count);
  // Clamping keeps the start within the text: for "abc" a position of 10 becomes 3 and -5 becomes
  // 0.
  const double start = Clamp(IntegerArg(e, arguments, count, 1, 0), double(s.size()));
  const std::size_t at = FindPolled(e, s, t, std::size_t(start));
  ValueSetNumber(result, at == std::u16string::npos ? -1.0 : double(at));
}

void StringLastIndexOf(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                 TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const std::u16string t = SearchText(e, arguments, count);
  double pos = std::numeric_limits<double>::infinity();
  // NaN must mean "search from the end", but ToInteger would turn it into 0, so the number is
  // tested before it is rounded. For "abcabc", lastIndexOf("a", NaN) therefore starts at 6 and
  // finds 3, while a position of 2 finds 0.
  if (Present(arguments, count, 1)) {
    const double n = e.ToNum(*arguments[1]);
    if (!std::isnan(n)) pos = NumberToInteger(n);
  }
  const double start = Clamp(pos, double(s.size()));
  const std::size_t at = FindLastPolled(e, s, t, std::size_t(start));
  ValueSetNumber(result, at == std::u16string::npos ? -1.0 : double(at));
}

// Code-unit order, no locale (ECMA-262 5.1 §15.5.4.9 leaves the order to the
// implementation).
void LocaleCompare(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
                   TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const std::u16string t = count > 0 ? e.ToStr(*arguments[0]) : std::u16string(u"undefined");
  // compare promises only a sign, so the result is reduced to -1, 0 or 1. "a" against "B" gives 1,
  // because 97 is above 66.
  const int c = s.compare(t);
  ValueSetNumber(result, c < 0 ? -1 : c > 0 ? 1 : 0);
}

void StringSlice(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
           TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const double len = double(s.size());
  const double a = IntegerArg(e, arguments, count, 0, 0), b = IntegerArg(e, arguments, count, 1, len);
  // Negative positions count from the end and stop at 0. For "abcdef", slice(-3, -1) gives from 3
  // and to 5, hence "de". Bounds in the wrong order, as in slice(4, 2), are not swapped; Part
  // answers them with the empty text.
  const double from = a < 0 ? std::max(len + a, 0.0) : std::min(a, len);
  const double to = b < 0 ? std::max(len + b, 0.0) : std::min(b, len);
  ValueSetString(result, Part(s, from, to));
}

void Substring(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
               TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const double len = double(s.size());
  const double a = Clamp(IntegerArg(e, arguments, count, 0, 0), len);
  const double b = Clamp(IntegerArg(e, arguments, count, 1, len), len);
  // Here reversed bounds are swapped, and negative ones have already become 0: for "abcdef",
  // substring(4, 1) equals substring(1, 4) and gives "bcd".
  ValueSetString(result, Part(s, std::min(a, b), std::max(a, b)));
}

// substr (ECMA-262 5.1 §B.2.3).
void Substr(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer* arguments, std::int32_t count,
            TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  const double len = double(s.size());
  const double a = IntegerArg(e, arguments, count, 0, 0);
  const double begin = a < 0 ? std::max(len + a, 0.0) : std::min(a, len);
  // The second argument is a length, not an end. Capping it at len - begin keeps begin + n inside
  // the text, and a negative length becomes 0. For "abcdef", substr(-4, 2) has begin 2 and n 2,
  // which gives "cd".
  const double n = Present(arguments, count, 1) ? std::min(std::max(e.ToIntegerNum(*arguments[1]), 0.0), len - begin)
                                                 : len - begin;
  ValueSetString(result, Part(s, begin, begin + n));
}

// Case mapping unit by unit through the support library's tables (ECMA-262
// 5.1 §15.5.4.16: code units as BMP code points, surrogates copied as they
// are; a unit whose mapping would leave the BMP stays).
// Mapped into the engine's heap in pieces, each counted as work for the
// host's periodic hook.
TZEVRAString MapCase(TZEVRA& e, std::u16string_view s, bool upper) {
  TZEVRATextBuilder out(&e.StringRoom);
  out.Reserve(s.size());
  constexpr std::size_t kPiece = std::size_t(1) << 16;
  // substr shortens the last piece by itself: 150000 units go through as 65536, 65536 and 18928.
  for (std::size_t at = 0; at < s.size(); at += kPiece) {
    const std::u16string_view piece = s.substr(at, kPiece);
    // Each unit read writes exactly one unit, so the loop below fills precisely the room asked for
    // here and the result is as long as the input. A mapping to several units would break that
    // count.
    char16_t* to = out.Extend(piece.size());
    for (char16_t c : piece) {
      if (c >= 0xD800 && c <= 0xDFFF) {
        *to++ = c;
        continue;
      }
      const char32_t m = upper ? UnicodeToUpper(c) : UnicodeToLower(c);
      *to++ = m > 0xFFFF ? c : char16_t(m);
    }
  }
  return out.Take();
}

void ToLowerCase(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  TZEVRAString holder;
  ValueSetString(result, MapCase(e, CoercedThisString(e, thisArgument, holder), false));
}

void ToUpperCase(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  TZEVRAString holder;
  ValueSetString(result, MapCase(e, CoercedThisString(e, thisArgument, holder), true));
}

}  // namespace

// White space and line terminators of ECMA-262 5.1 §7.2, §7.3 as trim
// removes them (U+FFFE included, as the engine has always done).
bool IsTrimmedUnit(char16_t c) {
  // The range 2000 to 200B ends with the zero width space, so that is removed too. StringSplit
  // uses this same test to skip leading white space, so a change here also alters split.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0xFEFF || c == 0xFFFE;
}

namespace {

void Trim(TZEVRA& e, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  TZEVRAString holder;
  std::u16string_view s = CoercedThisString(e, thisArgument, holder);
  std::size_t a = 0, b = s.size();
  // The front is scanned first and the back stops at a, so text made only of white space ends with
  // a equal to b and gives the empty string.
  while (a < b && IsTrimmedUnit(s[a])) {
    // Work is reported once per 65536 units, when the index reaches a multiple of that, so
    // trimming a huge text still lets the host's hook run.
    if ((++a & 0xFFFF) == 0) e.Heap.PollWork(ZEVRACharsAsWork(0x10000));
  }
  while (b > a && IsTrimmedUnit(s[b - 1])) {
    if ((--b & 0xFFFF) == 0) e.Heap.PollWork(ZEVRACharsAsWork(0x10000));
  }
  ValueSetString(result, std::u16string_view(s).substr(a, b - a));
}

// Builds no markup: any object as this value gives the empty string, whatever the arguments. The
// this value is checked but not converted, so a primitive raises a TypeError.
void HtmlStub(TZEVRA&, TZEVRAValue* thisArgument, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) {
  if (thisArgument->ValueType != vkObject || !thisArgument->Obj) RaiseTypeError(u"Null this object");
  ValueSetString(result, u"");
}

}  // namespace

TZEVRAObjectStringPrototype::TZEVRAObjectStringPrototype(TZEVRA* instance, TZEVRAObject* prototype)
    : TZEVRAObjectString(instance, prototype, u"") {
  SetClassName(kZEVRATextString);
  SetObjectName(kZEVRATextString);
  const bool js = (instance->Compatibility & kZEVRACompatJS) != 0;
  if (js) OverwriteData(u"name", TZEVRAValue::String(u"String"), 0);
  UpdateLength();
  RegisterBuiltin(this, u"toString", StringToString, 0);
  RegisterBuiltin(this, u"valueOf", StringToString, 0);
  RegisterBuiltin(this, u"charAt", CharAt, 1);
  RegisterBuiltin(this, u"charCodeAt", CharCodeAt, 1);
  RegisterBuiltin(this, u"concat", StringConcat, 1);
  RegisterBuiltin(this, u"indexOf", StringIndexOf, 1);
  RegisterBuiltin(this, u"lastIndexOf", StringLastIndexOf, 1);
  RegisterBuiltin(this, u"localeCompare", LocaleCompare, 1);
  RegisterBuiltin(this, u"match", StringMatch, 1);
  RegisterBuiltin(this, u"replace", StringReplace, 1);
  RegisterBuiltin(this, u"search", StringSearch, 1);
  RegisterBuiltin(this, u"slice", StringSlice, 2);
  RegisterBuiltin(this, u"split", StringSplit, 2);
  RegisterBuiltin(this, u"substring", Substring, 2);
  // The locale variants share the plain functions, so the host's locale has no influence on them.
  RegisterBuiltin(this, u"toLowerCase", ToLowerCase, 0);
  RegisterBuiltin(this, u"toLocaleLowerCase", ToLowerCase, 0);
  RegisterBuiltin(this, u"toUpperCase", ToUpperCase, 0);
  RegisterBuiltin(this, u"toLocaleUpperCase", ToUpperCase, 0);
  RegisterBuiltin(this, u"trim", Trim, 0);
  RegisterBuiltin(this, u"substr", Substr, 2);
  if (js) {
    const std::pair<const char16_t*, std::int32_t> html[] = {
        {u"anchor", 1}, {u"big", 0},    {u"blink", 0},   {u"bold", 0},  {u"fixed", 0}, {u"fontcolor", 1}, {u"fontsize", 1},
        {u"italics", 0}, {u"link", 1}, {u"small", 0}, {u"strike", 0}, {u"sub", 0},   {u"sup", 1}};
    for (const auto& [name, length] : html) RegisterBuiltin(this, name, HtmlStub, length);
  }
}

}  // namespace gd::script
