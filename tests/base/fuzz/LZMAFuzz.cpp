// libFuzzer target: our LZMA decoder on whole streams (header included) and
// on raw data into a fixed buffer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/LZMA.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  gd::LZMADecodeToVector(data, size, out, 1 << 16);
  if (size > 1) {
    gd::LZMAState state;
    if (gd::LZMADecodeProperties(state, data[0])) {
      std::vector<std::uint8_t> buffer(65536);
      std::size_t used = 0, produced = 0;
      gd::LZMADecodeBuffer(state, data + 1, size - 1, used, buffer.data(), buffer.size(), produced);
    }
  }
  return 0;
}
