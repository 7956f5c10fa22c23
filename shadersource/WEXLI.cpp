#include "shadersource/WEXLI.h"

namespace gd {

char32_t DecodeUTF8CharAndAdvance(std::string_view text, std::size_t& pos, utf::InvalidPolicy policy) {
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

std::u16string UTF8ToUTF16(std::string_view text) {
  std::u16string out;
  utf::UTF8ToUTF16(text, out, utf::InvalidPolicy::Replace);
  for (char16_t& unit : out) {
    if (unit == 0xFFFE || unit == 0xFFFF) unit = static_cast<char16_t>(utf::kReplacement);
  }
  return out;
}

}  // namespace gd
