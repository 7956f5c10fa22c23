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
// Two channels of 16 bits: 2 * 2 = 4 bytes.
constexpr std::int32_t kBytesPerFrame = 4;

// Shared between PlayRaw and the audio callback. bytes and frames are filled in before the output
// is created and do not change afterwards; delivered is the one member written during playback,
// hence atomic.
struct RawSong {
  std::vector<std::uint8_t> bytes;
  std::int64_t frames = 0;
  std::atomic<bool> delivered{false};
};

// Copies at most what is left of the song and leaves the rest of the buffer untouched. With 10000
// frames, a request for 4096 at position 8192 copies 1808 and sets delivered, since 8192 + 1808
// reaches the end.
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

int PlayRaw(const gd::tool::Arguments& args) {
  gd::TOutputAudioBackends backends;
  backends.alsa = !args.Has("--no-alsa");
  backends.portAudio = !args.Has("--no-portaudio");
  backends.sdl2 = !args.Has("--no-sdl2");
  const std::string& file = args[0];
  RawSong song;
  song.bytes = gd::platform::ReadWholeFile(file);
  // The division drops an incomplete last frame: 4003 bytes make 1000 frames.
  song.frames = static_cast<std::int64_t>(song.bytes.size() / kBytesPerFrame);

  // Declared after song, so it is destroyed first and the callback's pointer to song stays valid
  // for as long as the output exists.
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
  // Waits for the position to reach the end and for the callback to have handed over the last
  // frame; with oaaNone the position alone decides.
  while (audio.GetPosition() < song.frames || (audio.API() != gd::oaaNone && !song.delivered.load())) {
    // A song of 441000 frames lasts 10000 ms, so the wait is given up after 20 seconds.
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
