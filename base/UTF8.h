// UTF-8 and UTF-16 codecs shared by every module that reads or writes text.
// One strict decoder; callers choose what happens to bytes that are not
// well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, <= U+10FFFF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gd::utf {

enum class InvalidPolicy {
  Fail,     // the conversion reports failure
  Replace,  // each maximal ill-formed subpart becomes U+FFFD
  Latin1,   // each byte of an ill-formed sequence stands for itself (U+0000..U+00FF)
  ReplaceEachByte,  // each byte that starts no complete well-formed sequence becomes U+FFFD
};

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes one well-formed sequence at s[pos]. On success advances pos and
// returns true; on failure leaves pos unchanged and returns false.
bool DecodeOne(std::string_view s, std::size_t& pos, char32_t& cp);

// Decodes the character at s[pos] under the given policy and advances pos.
// A well-formed sequence gives its code point. At an ill-formed one: Replace
// gives U+FFFD and skips the maximal ill-formed subpart; Latin1 gives the
// byte's own value and skips one byte; Fail returns false and leaves pos
// unchanged. Returns false at the end of s.
bool DecodeNext(std::string_view s, std::size_t& pos, char32_t& cp, InvalidPolicy policy);

// Length in bytes of the maximal ill-formed subpart at s[pos] (at least 1),
// as Unicode's "substitution of maximal subparts" counts it.
std::size_t IllFormedLength(std::string_view s, std::size_t pos);

bool IsValidUTF8(std::string_view s);

// Appends the UTF-8 form of cp; surrogates and values above U+10FFFF are
// written as U+FFFD.
void AppendUTF8(std::string& out, char32_t cp);
std::string EncodeUTF8(char32_t cp);

// Return false (Fail policy only) when the input is not well-formed.
bool DecodeUTF8(std::string_view s, std::u32string& out, InvalidPolicy policy);
bool UTF8ToUTF16(std::string_view s, std::u16string& out, InvalidPolicy policy);

// Joins surrogate pairs; a lone surrogate becomes U+FFFD.
std::string UTF16ToUTF8(std::u16string_view s);
void AppendUTF16(std::u16string& out, char32_t cp);

}  // namespace gd::utf
