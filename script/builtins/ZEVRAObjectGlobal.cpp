/*
 * Builds the global object and supplies its functions: number parsing and tests, URI encoding and
 * decoding, escape and unescape, and the switch for compatibility bits. The constructor registers
 * them; a native function converts its arguments through the engine, then works on UTF-16 text and
 * writes the result. The four URI functions are one template over URIEncode and URIDecode, steered
 * by 128-bit character sets. The shared state is the engine's Compatibility mask: compat changes
 * it, parseInt and escape read it when called, the constructor reads it once.
 */
#include "script/builtins/ZEVRAObjectGlobal.h"

#include <cmath>
#include <limits>

#include "script/builtins/ZEVRABuiltins.h"
#include "script/support/ZEVRAErrors.h"
#include "script/support/ZEVRANumberConversion.h"
#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRAUnicode.h"

namespace gd::script {

namespace {

constexpr double kGlobalNaN = std::numeric_limits<double>::quiet_NaN();
const char16_t kHexDigits[] = u"0123456789abcdef0123456789ABCDEF";

// Bits has two 64-bit words and the index is not checked, so chars must hold only characters below
// 128. The code shifted by six picks the word, its low six bits the bit: "/" (47) is bit 47 of
// word 0, "a" (97) is bit 33 of word 1.
TZEVRAURISet MakeSet(std::u16string_view chars, bool alphanumerics) {
  TZEVRAURISet s;
  const auto add = [&s](char16_t c) { s.Bits[c >> 6] |= std::uint64_t{1} << (c & 63); };
  for (char16_t c : chars) add(c);
  if (alphanumerics) {
    for (char16_t c = u'a'; c <= u'z'; ++c) add(c);
    for (char16_t c = u'A'; c <= u'Z'; ++c) add(c);
    for (char16_t c = u'0'; c <= u'9'; ++c) add(c);
  }
  return s;
}

// With the empty set URIDecode keeps no escape, as decodeURIComponent needs. The sets are
// functions so that they can be template arguments of URIFunction; each static is built once, on
// first use.
const TZEVRAURISet& EmptySet() {
  static const TZEVRAURISet s;
  return s;
}
const TZEVRAURISet& EscapeUnescapedSet() {
  static const TZEVRAURISet s = MakeSet(u"@*+-./_", true);
  return s;
}

// The white space parseInt and compat skip.
bool IsGlobalWhiteSpace(char16_t c) {
  return (c >= 9 && c <= 13) || c == 32 || c == 160 || c == 5760 || c == 6158 || (c >= 8192 && c <= 8203) ||
         c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 12288 || c == 65279 || c == 65534;
}

[[noreturn]] void RaiseURIError(std::u16string_view message) { throw EZEVRAURIError(message); }

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  // Greater than the largest radix, 36, so any other character ends the digit run in ParseInt.
  return 99;
}

void ParseInt(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 1) {
    ValueSetNumber(result, kGlobalNaN);
    return;
  }
  // Both conversions can run script, so their order is visible: text first, then radix, and the
  // range test after both.
  const std::u16string s = e.ToStr(*arguments[0]);
  // ECMA-262 5.1 §15.1.2.2 step 6: the radix is ToInt32 of the argument.
  std::int32_t r = count < 2 ? 0 : e.ToInt32(*arguments[1]);
  if (r != 0 && (r < 2 || r > 36)) {
    ValueSetNumber(result, kGlobalNaN);
    return;
  }
  std::size_t i = 0;
  while (i < s.size() && IsGlobalWhiteSpace(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
  // The prefix is dropped only for radix 0 or 16: "-0x1F" leaves "1F", 31, and the sign makes it
  // -31. With radix 10, "0x1F" stops at the x and gives 0. A bare "0x" has no digits left and
  // gives NaN.
  if ((r == 0 || r == 16) && i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    r = 16;
    i += 2;
  } else if ((e.Compatibility & kZEVRACompatJS) && !e.IsStrict && r == 0 && i < s.size() && s[i] == u'0') {
    // The zero is not skipped but stays in the digit run: "017" gives 15, and "0" alone still has
    // a digit and gives 0.
    r = 8;
  }
  if (r == 0) r = 10;
  std::size_t end = i;
  while (end < s.size() && DigitValue(s[end]) < r) ++end;
  double v = kGlobalNaN;
  if (end > i) {
    const std::u16string_view digits(s.data() + i, end - i);
    // A leading "0" keeps digit runs such as "Infinity" (radix 36) digits.
    v = r == 10 ? StringToNumber(digits, false, false, false, true)
                : StringToNumberBase(u"0" + std::u16string(digits), r);
    if (negative && !std::isnan(v)) v = -v;
  }
  ValueSetNumber(result, v);
}

void ParseFloat(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  ValueSetNumber(result, count < 1 ? kGlobalNaN : StringToNumber(e.ToStr(*arguments[0]), false, false, false, true));
}

void IsNaNFunction(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  ValueSetBoolean(result, count < 1 || std::isnan(e.ToNum(*arguments[0])));
}

void IsFiniteFunction(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count,
                      TZEVRAValue& result) {
  ValueSetBoolean(result, count >= 1 && std::isfinite(e.ToNum(*arguments[0])));
}

// Decode and Set are fixed at compile time, so each instance has the plain native signature. A
// missing argument stands for undefined, whose text is all letters and comes out the same in
// either direction.
template <bool Decode, const TZEVRAURISet& (*Set)()>
void URIFunction(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 1) {
    ValueSetString(result, u"undefined");
    return;
  }
  const std::u16string s = e.ToStr(*arguments[0]);
  ValueSetString(result, Decode ? URIDecode(s, Set()) : URIEncode(s, Set()));
}

void Escape(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 1) {
    ValueSetString(result, u"undefined");
    return;
  }
  const std::u16string s = e.ToStr(*arguments[0]);
  // The worst case is six characters for each unit, "%uXXXX", so one check up front covers the
  // loop.
  CheckStringLength(s.size() * 6);
  const char16_t* hex = kHexDigits + ((e.Compatibility & kZEVRACompatJS) ? 16 : 0);
  std::u16string out;
  out.reserve(s.size());
  // Works on UTF-16 units, so a surrogate pair becomes two "%u" groups. 0x20AC gives "%u20AC" with
  // the js bit set and "%u20ac" without; 0xFC gives "%FC" or "%fc".
  for (char16_t c : s) {
    if (EscapeUnescapedSet().Has(c)) {
      out += c;
    } else if (c > 255) {
      out += u"%u";
      for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
    } else {
      out += u'%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  ValueSetString(result, out);
}

// Reads n hexadecimal digits starting at position at: "41" gives 4 * 16 + 1 = 65. On false, value
// may hold a partial number, so callers use it only on true. More than four digits would overflow
// it.
bool HexRun(std::u16string_view s, std::size_t at, std::size_t n, char16_t& value) {
  if (at + n > s.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!IsHexDigit(s[at + k])) return false;
    value = static_cast<char16_t>(value * 16 + HexDigitValue(s[at + k]));
  }
  return true;
}

// Annex B.2.2: "%uXXXX" and "%XX" with hexadecimal digits decode; any other
// "%" is copied as it stands.
void Unescape(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  if (count < 1) {
    ValueSetString(result, u"undefined");
    return;
  }
  const std::u16string s = e.ToStr(*arguments[0]);
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t k = 0; k < s.size(); ++k) {
    char16_t unit = 0;
    // A "%u" without four digits cannot match the second form either, since u is no hexadecimal
    // digit, so its "%" is copied. The loop itself adds one to k, hence 5 and 2 for escapes of six
    // and three characters.
    if (s[k] == u'%' && k + 1 < s.size() && s[k + 1] == u'u' && HexRun(s, k + 2, 4, unit)) {
      out += unit;
      k += 5;
    } else if (s[k] == u'%' && HexRun(s, k + 1, 2, unit)) {
      out += unit;
      k += 2;
    } else {
      out += s[k];
    }
  }
  ValueSetString(result, out);
}

const std::pair<const char16_t*, std::uint32_t> kCompatNames[] = {
    {u"utf8_unsafe", kZEVRACompatUTF8Unsafe},
    {u"sgmlcom", kZEVRACompatSGMLComments},
    {u"zevra", kZEVRACompatZEVRA},
    {u"js", kZEVRACompatJS},
};

// At most one prefix is removed, and it turns setting into clearing: "js" sets the bit, "No_JS"
// clears it. A word that matches no name changes nothing, such as "-no_js", which only loses its
// "-".
void ApplyCompatibilityWord(TZEVRA& e, std::u16string word) {
  word = UnicodeLowerCase(word);
  bool on = true;
  for (const char16_t* prefix : {u"no_", u"not_", u"-", u"!", u"~"}) {
    const std::u16string_view p(prefix);
    if (word.compare(0, p.size(), p) == 0) {
      word.erase(0, p.size());
      on = false;
      break;
    }
  }
  for (const auto& [name, bit] : kCompatNames)
    if (word == name) e.Compatibility = on ? (e.Compatibility | bit) : (e.Compatibility & ~bit);
}

// Joining with spaces keeps words of two arguments apart. Words apply from left to right, so "js
// no_js" leaves the bit clear. Without arguments the call only reports the names switched on.
void Compat(TZEVRA& e, TZEVRAValue*, TZEVRAValuePointer* arguments, std::int32_t count, TZEVRAValue& result) {
  std::u16string joined;
  for (std::int32_t i = 0; i < count; ++i) {
    if (i > 0) joined += u' ';
    joined += e.ToStr(*arguments[i]);
    CheckStringLength(joined.size());
  }
  std::u16string word;
  for (std::size_t i = 0; i <= joined.size(); ++i) {
    if (i == joined.size() || IsGlobalWhiteSpace(joined[i])) {
      if (!word.empty()) ApplyCompatibilityWord(e, word);
      word.clear();
    } else {
      word += joined[i];
    }
  }
  std::u16string names;
  for (const auto& [name, bit] : kCompatNames)
    if (e.Compatibility & bit) names += (names.empty() ? u"" : u" ") + std::u16string(name);
  ValueSetString(result, names);
}

}  // namespace

const TZEVRAURISet& URIReservedSet() {
  static const TZEVRAURISet s = MakeSet(u"#$&+,/:;=?@", false);
  return s;
}
const TZEVRAURISet& URIUnescapedSet() {
  static const TZEVRAURISet s = MakeSet(u"@!#$&'()*+,-./:;=?_~", true);
  return s;
}
const TZEVRAURISet& URIComponentUnescapedSet() {
  static const TZEVRAURISet s = MakeSet(u"!'()*-._~", true);
  return s;
}

std::u16string URIEncode(std::u16string_view text, const TZEVRAURISet& unescaped) {
  std::u16string out;
  out.reserve(text.size());
  // ECMA-262 5.1 §15.1.3 Encode step 4.d.iii.3: upper-case digits.
  const auto byte = [&out](std::uint32_t b) {
    out += u'%';
    out += kHexDigits[16 + ((b >> 4) & 15)];
    out += kHexDigits[16 + (b & 15)];
  };
  for (std::size_t k = 0; k < text.size(); ++k) {
    const char16_t c = text[k];
    if (c < 128 && unescaped.Has(c)) {
      out += c;
      continue;
    }
    std::uint32_t cp = c;
    if (c >= 0xDC00 && c <= 0xDFFF) throw EZEVRAURIError(u"Bad UTF16 string");
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (k + 1 >= text.size() || text[k + 1] < 0xDC00 || text[k + 1] > 0xDFFF) throw EZEVRAURIError(u"Bad UTF16 string");
      // Joins the pair and moves k onto its second half: D83D DE00 gives 0x10000 + 0xF400 + 0x200
      // = 0x1F600, written below as %F0%9F%98%80.
      cp = 0x10000 + ((c - 0xD800u) << 10) + (text[++k] - 0xDC00u);
    }
    if (cp < 0x80) {
      byte(cp);
    } else if (cp < 0x800) {
      byte(0xC0 | (cp >> 6));
      byte(0x80 | (cp & 63));
    } else if (cp < 0x10000) {
      byte(0xE0 | (cp >> 12));
      byte(0x80 | ((cp >> 6) & 63));
      byte(0x80 | (cp & 63));
    } else {
      byte(0xF0 | (cp >> 18));
      byte(0x80 | ((cp >> 12) & 63));
      byte(0x80 | ((cp >> 6) & 63));
      byte(0x80 | (cp & 63));
    }
    CheckStringLength(out.size());
  }
  return out;
}

std::u16string URIDecode(std::u16string_view text, const TZEVRAURISet& reserved) {
  std::u16string out;
  out.reserve(text.size());
  // Indexes text[at] unchecked, so each call comes after a test that two more characters follow.
  const auto hexByte = [&text](std::size_t at) -> std::uint32_t {
    char16_t v = 0;
    if (text[at] != u'%' || !HexRun(text, at + 1, 2, v)) RaiseURIError(u"Bad URI hex");
    return v;
  };
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text[k] != u'%') {
      // Plain text, surrogates included, is copied as it stands (§15.1.3 Decode step 4.c).
      out += text[k];
      continue;
    }
    const std::size_t start = k;
    if (k + 2 >= text.size()) RaiseURIError(u"Bad URI hex");
    const std::uint32_t b = hexByte(k);
    k += 2;
    if (!(b & 0x80)) {
      // A reserved character keeps its escape exactly as written, digit case included: decodeURI
      // leaves "%2f" alone, since a bare "/" would read as a separator, while decodeURIComponent
      // gives "/".
      if (reserved.Has(static_cast<char16_t>(b))) out.append(text.substr(start, 3));
      else out += static_cast<char16_t>(b);
      continue;
    }
    // One UTF-8 form of one scalar value: lead bytes C2..F4 only, then the
    // continuation bytes, no overlong form, no surrogate, at most U+10FFFF.
    int n;
    // The lead byte supplies the number of continuation bytes, its own payload bits and the least
    // value that needs this length. For "%E2%82%AC": n = 2, cp = 2, then (2 << 6) | 2 = 130, then
    // (130 << 6) | 0x2C = 8364, or U+20AC, above the minimum 0x800.
    std::uint32_t cp, minimum;
    if ((b & 0xE0) == 0xC0) n = 1, cp = b & 0x1F, minimum = 0x80;
    else if ((b & 0xF0) == 0xE0) n = 2, cp = b & 0x0F, minimum = 0x800;
    else if ((b & 0xF8) == 0xF0) n = 3, cp = b & 0x07, minimum = 0x10000;
    else RaiseURIError(u"Bad UTF8");
    for (int j = 0; j < n; ++j) {
      ++k;
      if (k + 2 >= text.size()) RaiseURIError(u"Bad URI hex");
      const std::uint32_t c = hexByte(k);
      k += 2;
      if ((c & 0xC0) != 0x80) RaiseURIError(u"Bad UTF8");
      cp = (cp << 6) | (c & 0x3F);
    }
    // The minimum catches overlong forms: "%C0%80" yields 0, below 0x80.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) RaiseURIError(u"Bad UTF8");
    if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

TZEVRAObjectGlobal::TZEVRAObjectGlobal(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty)
    : TZEVRAObject(instance, prototype, hasPrototypeProperty) {
  SetObjectName(kZEVRATextGlobal);
  // Value properties (ECMA-262 5.1 §15.1.1): not writable, not enumerable,
  // not configurable; first, before the functions.
  OverwriteData(u"NaN", TZEVRAValue::Number(std::numeric_limits<double>::quiet_NaN()), 0);
  OverwriteData(u"Infinity", TZEVRAValue::Number(std::numeric_limits<double>::infinity()), 0);
  OverwriteData(u"undefined", TZEVRAValue(), 0);
  // The global eval: eval code runs only where a call recognises it.
  RegisterNativeFunction(
      u"eval", [](TZEVRAValue*, TZEVRAValuePointer*, std::int32_t, TZEVRAValue& result) { result = TZEVRAValue{}; },
      1, kZEVRAWritable | kZEVRAConfigurable);
  RegisterBuiltin(this, u"parseInt", ParseInt, 2);
  RegisterBuiltin(this, u"parseFloat", ParseFloat, 1);
  RegisterBuiltin(this, u"isNaN", IsNaNFunction, 1);
  RegisterBuiltin(this, u"isFinite", IsFiniteFunction, 1);
  RegisterBuiltin(this, u"decodeURI", URIFunction<true, URIReservedSet>, 1);
  RegisterBuiltin(this, u"decodeURIComponent", URIFunction<true, EmptySet>, 1);
  RegisterBuiltin(this, u"encodeURI", URIFunction<false, URIUnescapedSet>, 1);
  RegisterBuiltin(this, u"encodeURIComponent", URIFunction<false, URIComponentUnescapedSet>, 1);
  RegisterBuiltin(this, u"escape", Escape, 1);
  RegisterBuiltin(this, u"unescape", Unescape, 1);
  // Tested once, at construction: changing the bit later through compat neither adds nor removes
  // these two names.
  if (instance->Compatibility & kZEVRACompatZEVRA) {
    RegisterBuiltin(this, u"compat", Compat, 1);
    RegisterBuiltin(this, u"compatability", Compat, 1);
  }
}

}  // namespace gd::script
