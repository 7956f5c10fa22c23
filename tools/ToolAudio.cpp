// play-raw: plays 44100 Hz stereo signed 16-bit little-endian frames through
// the audio output and prints the back end that opened.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/Files.h"
#include "runtime/Audio.h"
#include "tools/ToolRegistry.h"

namespace {

constexpr std::int32_t kRate = 44100;
constexpr std::int32_t kBytesPerFrame = 4;

struct RawSong {
  std::vector<std::uint8_t> bytes;
  std::int64_t frames = 0;
  std::atomic<bool> delivered{false};
};

void FillFromSong(void* userData, void* buffer, std::int64_t position, std::int32_t frames) {
  auto* song = static_cast<RawSong*>(userData);
  if (position < 0 || position >= song->frames) {
    song->delivered.store(true);
    return;
  }
  const std::int64_t count = std::min<std::int64_t>(frames, song->frames - position);
  std::memcpy(buffer, song->bytes.data() + position * kBytesPerFrame, static_cast<std::size_t>(count) * kBytesPerFrame);
  if (position + count >= song->frames) song->delivered.store(true);
}

int PlayRaw(const std::vector<std::string>& args) {
  gd::TOutputAudioBackends backends;
  std::string file;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--no-alsa") {
      backends.alsa = false;
    } else if (args[i] == "--no-portaudio") {
      backends.portAudio = false;
    } else if (args[i] == "--no-sdl2") {
      backends.sdl2 = false;
    } else if (file.empty() && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      throw gd::tool::UsageError{"unknown argument " + args[i]};
    }
  }
  if (file.empty()) throw gd::tool::UsageError{"no input file"};
  RawSong song;
  song.bytes = gd::platform::ReadWholeFile(file);
  song.frames = static_cast<std::int64_t>(song.bytes.size() / kBytesPerFrame);

  gd::TOutputAudio audio(kRate, 2, 16, 4096, &FillFromSong, &song, backends);
  if (!audio.SkippedBackends().empty()) std::fprintf(stderr, "skipped: %s\n", audio.SkippedBackends().c_str());
  std::printf("back end: %s\n", audio.BackendName().c_str());
  std::fflush(stdout);
  audio.Play();
  audio.Start();
  // Until the song has been heard; a device that stops taking audio ends the
  // wait ten seconds after the song would have finished.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(song.frames * 1000 / kRate) +
                      std::chrono::seconds(10);
  while (audio.GetPosition() < song.frames || (audio.API() != gd::oaaNone && !song.delivered.load())) {
    if (std::chrono::steady_clock::now() > giveUp) {
      std::fprintf(stderr, "glimmerdock-tool play-raw: playback stalled at frame %lld\n",
                   static_cast<long long>(audio.GetPosition()));
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  audio.Stop();
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("play-raw", "IN.raw [--no-alsa] [--no-portaudio] [--no-sdl2]  (44100 Hz stereo s16le)", PlayRaw);
