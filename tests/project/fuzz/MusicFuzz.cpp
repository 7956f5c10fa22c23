// libFuzzer target: the music decoder on arbitrary bytes (WAVE and Ogg).
#include <cstddef>
#include <cstdint>

#include "project/Music.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gd::TProjectWaveSampleValues song;
  std::unique_ptr<gd::TMemoryStream> ogg;
  (void)gd::LoadMusicFromStream(std::span(data, size), song, ogg);
  return 0;
}
