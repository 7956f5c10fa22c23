// libFuzzer target: the ".vid" video container reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "base/ReadError.h"
#include "project/Globals.h"
#include "project/ProjectHousekeeping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::Project.FBOs.assign(1, gd::TFBO{});
  const gd::TFBOData bytes(data, data + size);
  try {
    if (gd::LoadFBOVideoData(0, bytes)) {
      const gd::TFBO& fbo = gd::Project.FBOs[0];
      if (fbo.Data.size() != static_cast<std::size_t>(fbo.Width) * static_cast<std::size_t>(fbo.Height) * 4 &&
          !fbo.VideoFrames.empty()) {
        __builtin_trap();
      }
    }
  } catch (const gd::EReadError&) {
    // Damaged containers are expected here; anything else escapes and is reported.
  }
  return 0;
}
