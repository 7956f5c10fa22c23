// The process-wide project state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace gd {

// Start and size of the demo-data blob found at start-up; null and 0 when
// there is none. The player unscrambles the blob in place.
extern std::uint8_t* DemoData;
extern std::int64_t DemoSize;

// The editor's byte copies of the last music file and tracker module; null
// in the player. Created and freed by the editor start-up.
using TMemoryStream = std::vector<std::uint8_t>;
extern std::unique_ptr<TMemoryStream> MusicDataStream;
extern std::unique_ptr<TMemoryStream> MusicModuleStream;

}  // namespace gd
