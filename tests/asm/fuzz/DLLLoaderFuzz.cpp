// libFuzzer target: any bytes through the PE library reader, then a lookup.
#include <cstddef>
#include <cstdint>

#include "asm/ORVELDLLLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::MemoryStream stream(data, size);
  gd::orvel::TDLLLoader loader;
  if (loader.LoadFromStream(&stream)) {
    void* address = nullptr;
    std::int32_t ordinal = 0;
    loader.FindExport("f", address, ordinal);
    for (const auto& e : loader.ExportTable) loader.RelativeAddressOf(e.Address);
  }
  return 0;
}
