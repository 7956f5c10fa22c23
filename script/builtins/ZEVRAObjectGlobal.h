// The global object (ECMA-262 5.1 §15.1 and Annex B.2.1, B.2.2): NaN,
// Infinity, undefined, eval, parseInt, parseFloat, isNaN, isFinite, the four
// URI functions, escape and unescape; with the "zevra" compatibility bit
// also "compat" (and "compatability"), which switches compatibility bits.
#pragma once

#include <string>
#include <string_view>

#include "script/core/ZEVRAObject.h"

namespace gd::script {

class TZEVRAObjectGlobal : public TZEVRAObject {
 public:
  TZEVRAObjectGlobal(TZEVRA* instance, TZEVRAObject* prototype, bool hasPrototypeProperty);
};

// URI character sets: bit c of the 128-bit set is character c.
struct TZEVRAURISet {
  std::uint64_t Bits[2] = {0, 0};
  bool Has(char16_t c) const { return c < 128 && ((Bits[c >> 6] >> (c & 63)) & 1) != 0; }
};
const TZEVRAURISet& URIReservedSet();            // decodeURI: # $ & + , / : ; = ? @
const TZEVRAURISet& URIUnescapedSet();           // encodeURI
const TZEVRAURISet& URIComponentUnescapedSet();  // encodeURIComponent

// ECMA-262 5.1 §15.1.3 Encode and Decode. URIError "Bad UTF16 string",
// "Bad URI hex", "Bad UTF8" (any byte sequence that is not the UTF-8 form of
// one scalar value: overlong forms, surrogates, beyond U+10FFFF, stray
// continuation bytes) and "String too long".
std::u16string URIEncode(std::u16string_view text, const TZEVRAURISet& unescaped);
std::u16string URIDecode(std::u16string_view text, const TZEVRAURISet& reserved);

}  // namespace gd::script
