// libFuzzer target: any text through ParseString and the flat binary writer,
// with small limits so that each input stays quick.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "asm/ORVELCore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::orvel::TAssembler as;
  as.Limits.MaxExpressionNodes = 20000;
  as.Limits.MaxLoopIterations = 2000;
  as.Limits.MaxStringLength = 1 << 16;
  as.Limits.MaxMacroExpansion = 1 << 16;
  as.Limits.MaxParsedText = 1 << 20;
  as.Limits.MaxImageSize = 1 << 20;
  as.Limits.MaxPasses = 12;
  as.Target = 0;
  as.ParseString(std::string_view(reinterpret_cast<const char*>(data), size));
  gd::MemoryStream out;
  as.Write(&out);
  return 0;
}
