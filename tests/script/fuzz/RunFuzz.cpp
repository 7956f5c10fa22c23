// libFuzzer target: scripts compiled and run (code generator, interpreter,
// collector, eval, JSON evaluation) on arbitrary bytes; see RunFuzzInput.h
// for the mode byte and the bounds of a run.
#include <cstddef>
#include <cstdint>

#include "tests/script/fuzz/RunFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::script::fuzz::RunScriptInput(data, size);
  return 0;
}
