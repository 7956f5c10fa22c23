// libFuzzer target: StringToFloat in every format; a value it accepts must
// read back from its binary text to the same bytes (finite values).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "asm/ORVELCore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 4096) return 0;
  using namespace gd::orvel;
  const TFloatFormat* formats[] = {&FloatFormat8,   &FloatFormat16,  &FloatFormat32,  &FloatFormat64,
                                   &FloatFormat80,  &FloatFormat128, &FloatFormat256, &FloatFormat512};
  const TFloatFormat& f = *formats[data[0] % 8];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::uint8_t bytes[64], back[64];
  try {
    StringToFloat(text, bytes, f);
  } catch (const EStringToFloat&) {
    return 0;
  }
  const std::string binary = FloatToString(bytes, f);
  if (binary.find("NaN") != std::string::npos || binary.find("Inf") != std::string::npos) return 0;
  // 80-bit encodings without the explicit one (packed BCD, unnormals) have
  // no binary text of their own.
  if (f.Bytes == 10 && !(bytes[7] & 0x80)) return 0;
  StringToFloat(binary, back, f);
  if (std::memcmp(bytes, back, std::size_t(f.Bytes)) != 0) std::abort();
  return 0;
}
