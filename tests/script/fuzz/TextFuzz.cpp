// libFuzzer target: the script engine's text conversions on arbitrary bytes:
// byte-order-mark detection, the code-page converter between any two
// encodings (chosen by the first two bytes), base64, UTF-8 and JSON quoting.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "script/support/ZEVRAStrings.h"
#include "script/support/ZEVRAUnicode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace gd::script;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string utf8 = DecodeTextWithBOM(bytes);
  // Text behind a UTF-8 mark passes unchanged; everything else comes out
  // well-formed.
  if (bytes.substr(0, 3) != "\xEF\xBB\xBF" && !utf8.empty() && !IsValidUTF8(utf8)) __builtin_trap();
  if (size >= 2) {
    const std::string converted = ConvertCodePage(bytes.substr(2), data[0] % 26, data[1] % 26);
    (void)ConvertCodePage(converted, data[1] % 26, cpUTF8);
  }
  const std::string decoded = ZEVRABase64Decode(bytes);
  if (decoded.size() > size / 4 * 3 + 3) __builtin_trap();
  const std::u16string s = ZEVRAUTF8ToUTF16(bytes);
  const std::string back = UTF16ToUTF8(s);
  if (!back.empty() && !IsValidUTF8(back)) __builtin_trap();
  (void)QuoteJSONString(UnicodeUpperCase(s));
  return 0;
}
