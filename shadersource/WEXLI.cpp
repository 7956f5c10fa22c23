/*
 * Adapts the shared codec to the conventions of its callers: signed code points, an error value in
 * place of a failure flag, and C escapes for text that goes into a string literal.
 */
#include "shadersource/WEXLI.h"

namespace gd {

char32_t DecodeUTF8CharAndAdvance(std::string_view text, std::size_t& pos, utf::InvalidPolicy policy) {
  // A NUL character also reads as 0, so only pos tells it from the end of the text.
  if (pos >= text.size()) return 0;
  char32_t cp;
  if (!utf::DecodeNext(text, pos, cp, policy)) return kInvalidCharacter;
  return cp;
}

void AppendCodePointUTF8(std::string& out, std::int32_t codePoint) {
  utf::AppendUTF8(out, codePoint < 0 ? utf::kReplacement : static_cast<char32_t>(codePoint));
}

std::string CodePointToUTF8(std::int32_t codePoint) {
  std::string out;
  AppendCodePointUTF8(out, codePoint);
  return out;
}

void AppendCEscapedCodePoint(std::string& out, char32_t c) {
  static const char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case 0: out += "\\0"; break;
    case 7: out += "\\a"; break;
    case 8: out += "\\b"; break;
    case 9: out += "\\t"; break;
    case 10: out += "\\n"; break;
    case 11: out += "\\v"; break;
    case 12: out += "\\f"; break;
    case 13: out += "\\r"; break;
    case '"': out += "\\\""; break;
    case '\'': out += "\\'"; break;
    case '?': out += "\\?"; break;
    case '\\': out += "\\\\"; break;
    default:
      if (c < 128) {
        out += static_cast<char>(c);
      } else {
        const int digits = c <= 0xFFFF ? 4 : 8;
        out += digits == 4 ? "\\u" : "\\U";
        for (int k = digits - 1; k >= 0; --k) out += kHex[(c >> (4 * k)) & 0xF];
      }
      break;
  }
}

std::u16string UTF8ToUTF16(std::string_view text) {
  std::u16string out;
  utf::UTF8ToUTF16(text, out, utf::InvalidPolicy::Replace);
  // Checking single units is enough, since surrogates lie in D800..DFFF and never equal these two
  // values.
  for (char16_t& unit : out) {
    if (unit == 0xFFFE || unit == 0xFFFF) unit = static_cast<char16_t>(utf::kReplacement);
  }
  return out;
}

}  // namespace gd
