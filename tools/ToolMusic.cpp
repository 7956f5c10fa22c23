// decode-music: a WAVE or Ogg Vorbis file as the project's song, 44100 Hz
// stereo signed 16-bit little-endian frames.
// module-pattern-data: a tracker module as the 4 MiB music pattern data.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "project/Music.h"
#include "project/OutputChecks.h"
#include "project/TrackerModule.h"
#include "tools/ToolRegistry.h"

namespace {

void CheckOutput(const gd::tool::Arguments& args) {
  if (args.Count() == 2) gd::CheckOutputFile(args[1], {.Files = {args[0]}});
}

void Emit(const gd::tool::Arguments& args, const void* data, std::size_t size) {
  if (args.Count() == 2) {
    gd::platform::WriteWholeFile(args[1], data, size);
  } else {
    gd::tool::WriteStdout(data, size);
  }
}

int DecodeMusic(const gd::tool::Arguments& args) {
  CheckOutput(args);
  const auto source = gd::platform::ReadWholeFile(args[0]);
  gd::TProjectWaveSampleValues song;
  std::unique_ptr<gd::TMemoryStream> oggData;
  std::string failure;
  if (!gd::LoadMusicFromStream(source, song, oggData, &failure)) {
    std::fprintf(stderr, "glimmerdock-tool decode-music: %s does not decode: %s\n", args[0].c_str(),
                 failure.c_str());
    return 1;
  }
  // Frames are two int16 values, left first; this host is little-endian.
  Emit(args, song.data(), song.size() * sizeof(gd::TProjectWaveSampleValue));
  return 0;
}

int ModulePatternData(const gd::tool::Arguments& args) {
  CheckOutput(args);
  const auto source = gd::platform::ReadWholeFile(args[0]);
  std::vector<std::uint8_t> data(gd::kMusicPatternDataSize);
  if (!gd::LoadMusicPatternDataFromModule(source, gd::TMusicPatternDataView(data.data(), data.size()))) {
    std::fprintf(stderr, "glimmerdock-tool module-pattern-data: %s: not a module that loads\n",
                 args[0].c_str());
    return 1;
  }
  Emit(args, data.data(), data.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("decode-music", "IN.wav|IN.ogg [OUT.raw]  (default: standard output)", DecodeMusic);
GD_TOOL_COMMAND("module-pattern-data", "IN.kxm [OUT.bin]  (default: standard output)", ModulePatternData);
