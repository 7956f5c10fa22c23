// decode-music: a WAVE or Ogg Vorbis file as the project's song, 44100 Hz
// stereo signed 16-bit little-endian frames.
// module-pattern-data: a tracker module as the 4 MiB music pattern data.
#include <cstdio>
#include <memory>

#include "platform/Files.h"
#include "project/Music.h"
#include "project/OutputChecks.h"
#include "project/TrackerModule.h"
#include "tools/ToolRegistry.h"

namespace {

void CheckOutput(const std::vector<std::string>& args) {
  if (args.size() == 3) gd::CheckOutputFile(args[2], {.Files = {args[1]}});
}

void Emit(const std::vector<std::string>& args, const void* data, std::size_t size) {
  if (args.size() == 3) {
    gd::platform::WriteWholeFile(args[2], data, size);
  } else {
    gd::tool::WriteStdout(data, size);
  }
}

int DecodeMusic(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) throw gd::tool::UsageError{"wrong number of arguments"};
  CheckOutput(args);
  const auto source = gd::platform::ReadWholeFile(args[1]);
  gd::TProjectWaveSampleValues song;
  std::unique_ptr<gd::TMemoryStream> oggData;
  if (!gd::LoadMusicFromStream(source, song, oggData)) {
    std::fprintf(stderr, "glimmerdock-tool decode-music: %s: not a music file that decodes\n",
                 args[1].c_str());
    return 1;
  }
  // Frames are two int16 values, left first; this host is little-endian.
  Emit(args, song.data(), song.size() * sizeof(gd::TProjectWaveSampleValue));
  return 0;
}

int ModulePatternData(const std::vector<std::string>& args) {
  if (args.size() != 2 && args.size() != 3) throw gd::tool::UsageError{"wrong number of arguments"};
  CheckOutput(args);
  const auto source = gd::platform::ReadWholeFile(args[1]);
  std::vector<std::uint8_t> data(gd::kMusicPatternDataSize);
  if (!gd::LoadMusicPatternDataFromModule(source, gd::TMusicPatternDataView(data.data(), data.size()))) {
    std::fprintf(stderr, "glimmerdock-tool module-pattern-data: %s: not a module that loads\n",
                 args[1].c_str());
    return 1;
  }
  Emit(args, data.data(), data.size());
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("decode-music", "IN.wav|IN.ogg [OUT.raw]  (default: standard output)", DecodeMusic);
GD_TOOL_COMMAND("module-pattern-data", "IN.kxm [OUT.bin]  (default: standard output)", ModulePatternData);
