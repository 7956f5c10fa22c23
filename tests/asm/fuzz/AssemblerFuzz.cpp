// libFuzzer target: any text through ParseString and one of the writers
// (chosen by the first byte; never the run-time target, which would load
// the libraries a source names), with small limits so that each input stays
// quick.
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
  // The default expression depth (1,000): every walk of a tree takes little
  // stack per level, under this build's instrumentation too.
  static constexpr std::uint8_t kTargets[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16};
  as.Target = 0;
  if (size > 0 && data[0] >= 0xF0) {
    as.Target = kTargets[(data[0] - 0xF0) % sizeof kTargets];
    ++data;
    --size;
  }
  as.ParseString(std::string_view(reinterpret_cast<const char*>(data), size));
  if (as.Target == 14) as.Target = 0;
  gd::MemoryStream out;
  as.Write(&out);
  return 0;
}
