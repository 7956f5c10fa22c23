// libFuzzer target: the tracker module reader and the pattern data builder.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "project/TrackerModule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One state and one block for the whole run: each is megabytes.
  static const auto state = std::make_unique<gd::TTrackerModuleState>();
  static std::vector<std::uint8_t> patternData(gd::kMusicPatternDataSize);
  gd::InitTrackerModuleState(*state, 44100);
  if (gd::LoadTrackerModule(*state, std::span(data, size))) {
    gd::BuildMusicPatternData(*state, gd::TMusicPatternDataView(patternData.data(), patternData.size()));
  }
  return 0;
}
