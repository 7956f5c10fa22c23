// The audio output: back-end choice and fall-through, what reaches the
// device, the play position and the nesting lock. SDL's dummy driver runs
// the callback in real time, its disk driver captures what was played, and
// a fake ALSA "default" (the file plugin over the null PCM) captures what
// the ALSA back end wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/Audio.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using gd::test::RunProgram;
using gd::test::ScopedEnv;
using gd::test::TempDir;

// Waits (generously) for a condition that real-time playback brings about.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A song of stereo int16 frames that no two places share, so an order or
// offset error shows.
std::vector<std::int16_t> MakeSong(std::int64_t frames) {
  std::vector<std::int16_t> song(static_cast<std::size_t>(frames) * 2);
  std::uint32_t x = 0x12345678u;
  for (auto& s : song) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<std::int16_t>(x >> 16);
    if (s == 0) s = 1;  // silence is what follows the song
  }
  return song;
}

void WriteSong(const std::filesystem::path& file, const std::vector<std::int16_t>& song) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size() * 2));
}

std::vector<std::int16_t> ReadSamples(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The capture holds the song, sample for sample, and silence around it.
// Before it may come whole silent buffers: SDL feeds its device silence
// from the moment it opens until the output starts.
void ExpectCaptureIsSong(const std::vector<std::int16_t>& capture, const std::vector<std::int16_t>& song) {
  constexpr std::size_t kBufferSamples = 4096 * 2;
  std::size_t lead = 0;
  while (lead < capture.size() && capture[lead] == 0) ++lead;
  lead -= lead % kBufferSamples;
  ASSERT_GE(capture.size(), lead + song.size());
  for (std::size_t i = 0; i < song.size(); ++i)
    ASSERT_EQ(capture[lead + i], song[i]) << "sample " << i << " (frame " << i / 2 << ")";
  for (std::size_t i = lead + song.size(); i < capture.size(); ++i) ASSERT_EQ(capture[i], 0) << "sample " << i;
}

std::string AudioTool() { return (gd::test::BinDir() / "glimmerdock-tool").string(); }

// An ALSA configuration whose "default" PCM cannot open: the ALSA back end,
// and PortAudio probing ALSA, find no device, whatever the machine has.
std::filesystem::path WriteNoDeviceALSAConfig(const TempDir& dir) {
  const auto path = dir / "no-device.conf";
  // A sound card that does not exist (an empty configuration would make
  // PortAudio's ALSA host code assert).
  gd::test::WriteText(path, "pcm.!default { type hw card 99 }\n");
  return path;
}

TEST(RuntimeAudio, DiskCaptureHoldsTheFilledSamplesInOrderAfterALSAAndPortAudioFail) {
  TempDir dir;
  const auto song = MakeSong(44100 / 3);
  WriteSong(dir / "song.raw", song);
  const auto r = RunProgram({"env", "ALSA_CONFIG_PATH=" + WriteNoDeviceALSAConfig(dir).string(),
                             "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + (dir / "out.raw").string(), AudioTool(),
                             "play-raw", (dir / "song.raw").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "back end: SDL2 disk\n");
  EXPECT_NE(r.err.find("ALSA"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PortAudio"), std::string::npos) << r.err;
  ExpectCaptureIsSong(ReadSamples(dir / "out.raw"), song);
}

TEST(RuntimeAudio, FakeALSADefaultIsChosenAndWritesTheSong) {
  TempDir dir;
  const auto song = MakeSong(44100 / 4);
  WriteSong(dir / "song.raw", song);
  const auto capture = dir / "alsa.raw";
  gd::test::WriteText(dir / "asoundrc",
                      "pcm.!default {\n"
                      "  type file\n"
                      "  slave.pcm \"null\"\n"
                      "  file \"" + capture.string() + "\"\n"
                      "  format \"raw\"\n"
                      "}\n"
                      "pcm.null { type null }\n");
  const auto r = RunProgram({"env", "ALSA_CONFIG_PATH=" + (dir / "asoundrc").string(), "SDL_AUDIODRIVER=dummy",
                             AudioTool(), "play-raw", (dir / "song.raw").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "back end: ALSA default\n");
  ExpectCaptureIsSong(ReadSamples(capture), song);
}

std::filesystem::path FakePortAudio(const char* variant) {
  return gd::test::BinDir().parent_path() / "fakeportaudio" / variant;
}

std::vector<std::string> ReadLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// PortAudio, through a stand-in library: it plays the song, and every path
// out of it (success, a failed open or start, a missing entry point) leaves
// the library terminated as often as it was initialised.
TEST(RuntimeAudio, PortAudioPlaysAndAlwaysBalancesInitialize) {
  struct Case {
    const char* variant;
    const char* failure;  // environment variable set for the stand-in, or ""
    const char* backEnd;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> played = {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_StartStream",
                                           "Pa_StopStream", "Pa_CloseStream", "Pa_Terminate"};
  const Case cases[] = {
      {"full", "", "PortAudio", played},
      {"full", "FAKE_PA_FAIL_OPEN=1", "SDL2 dummy", {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_Terminate"}},
      {"full", "FAKE_PA_FAIL_START=1", "SDL2 dummy",
       {"Pa_Initialize", "Pa_OpenDefaultStream", "Pa_StartStream", "Pa_CloseStream", "Pa_Terminate"}},
      {"nostreamtime", "", "SDL2 dummy", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant) + " " + c.failure);
    TempDir dir;
    const auto song = MakeSong(44100 / 4);
    WriteSong(dir / "song.raw", song);
    std::vector<std::string> argv = {"env",
                                     "LD_LIBRARY_PATH=" + FakePortAudio(c.variant).string(),
                                     "FAKE_PA_LOG=" + (dir / "calls.log").string(),
                                     "FAKE_PA_CAPTURE=" + (dir / "capture.raw").string(),
                                     "SDL_AUDIODRIVER=dummy"};
    if (*c.failure != 0) argv.emplace_back(c.failure);
    argv.insert(argv.end(), {AudioTool(), "play-raw", (dir / "song.raw").string(), "--no-alsa"});
    const auto r = RunProgram(argv);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, std::string("back end: ") + c.backEnd + "\n");
    EXPECT_EQ(ReadLines(dir / "calls.log"), c.calls);
    if (c.calls == played) ExpectCaptureIsSong(ReadSamples(dir / "capture.raw"), song);
    if (std::string(c.variant) == "nostreamtime") {
      EXPECT_NE(r.err.find("missing entry point Pa_GetStreamTime"), std::string::npos) << r.err;
    }
  }
}

// SDL2 and alsa-lib are opened when the output first needs them: without
// them a command still starts, and the output says why each back end was
// skipped. Stand-ins that are no libraries come first on the search path.
TEST(RuntimeAudio, MissingSDLAndALSALibrariesAreSkippedBackEnds) {
  TempDir dir;
  WriteSong(dir / "song.raw", MakeSong(441));
  gd::test::WriteText(dir / "libSDL2-2.0.so.0", "not a library\n");
  gd::test::WriteText(dir / "libasound.so.2", "not a library\n");
  const auto r = RunProgram({"env", "LD_LIBRARY_PATH=" + dir.Path().string(), AudioTool(), "play-raw",
                             (dir / "song.raw").string(), "--no-portaudio"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "back end: none\n");
  for (const char* reason : {"ALSA: cannot load ALSA: ", "SDL2: cannot load SDL2: "})
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
}

TEST(RuntimeAudio, WithoutAnyBackEndThePositionFollowsTheClock) {
  gd::TOutputAudio audio(44100, 2, 16, 4096, nullptr, nullptr, {false, false, false});
  EXPECT_EQ(audio.API(), gd::oaaNone);
  EXPECT_EQ(audio.BackendName(), "none");
  audio.Play();
  audio.Start();
  std::int64_t last = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::int64_t p = audio.GetPosition();
    EXPECT_GE(p, last);
    last = p;
    return p >= 4410;
  }));
}

// State the fill callback shares with the tests that drive the dummy driver.
struct Recorder {
  std::mutex mutex;
  std::vector<std::pair<std::int64_t, std::int32_t>> calls;  // position, frames
  std::atomic<bool> locked{false};
  std::atomic<int> callsWhileLocked{0};
  std::atomic<bool> bufferWasZero{true};

  static void Fill(void* user, void* buffer, std::int64_t position, std::int32_t frames) {
    auto* self = static_cast<Recorder*>(user);
    if (self->locked.load()) self->callsWhileLocked.fetch_add(1);
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    for (std::int32_t i = 0; i < frames * 4; ++i)
      if (bytes[i] != 0) self->bufferWasZero.store(false);
    std::lock_guard<std::mutex> guard(self->mutex);
    self->calls.emplace_back(position, frames);
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> guard(mutex);
    return calls.size();
  }
};

class RuntimeAudioDummy : public ::testing::Test {
 protected:
  ScopedEnv driver_{"SDL_AUDIODRIVER", "dummy"};
  Recorder recorder_;
  // Small buffers: the dummy driver calls back every 512 frames (~12 ms).
  gd::TOutputAudio audio_{44100, 2, 16, 512, &Recorder::Fill, &recorder_, {false, false, true}};
};

TEST_F(RuntimeAudioDummy, CallbackRunsInOrderAndThePositionOnlyMovesForward) {
  ASSERT_EQ(audio_.API(), gd::oaaSDL2);
  EXPECT_EQ(audio_.BackendName(), "SDL2 dummy");
  audio_.Play();
  audio_.Start();
  std::int64_t last = 0;
  ASSERT_TRUE(WaitUntil([&] {
    const std::int64_t p = audio_.GetPosition();
    EXPECT_GE(p, last);
    last = p;
    return p >= 44100 / 4 && recorder_.Count() >= 8;
  }));
  std::lock_guard<std::mutex> guard(recorder_.mutex);
  std::int64_t expected = 0;
  for (const auto& [position, frames] : recorder_.calls) {
    EXPECT_EQ(position, expected);
    EXPECT_GT(frames, 0);
    expected = position + frames;
  }
  EXPECT_TRUE(recorder_.bufferWasZero.load()) << "buffers reach the callback zeroed";
}

TEST_F(RuntimeAudioDummy, NoCallbackWhilePausedAndStopRestartsAtZero) {
  audio_.Start();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(recorder_.Count(), 0u) << "nothing is filled before Play";
  audio_.Play();
  ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 3; }));
  audio_.Stop();
  const std::size_t afterStop = recorder_.Count();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(recorder_.Count(), afterStop);
  audio_.Play();
  ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() > afterStop; }));
  std::lock_guard<std::mutex> guard(recorder_.mutex);
  EXPECT_EQ(recorder_.calls[afterStop].first, 0) << "the first buffer after Stop starts at position 0";
}

TEST_F(RuntimeAudioDummy, SeekMovesTheFillPosition) {
  audio_.Start();
  audio_.Lock();
  audio_.Seek(1000000);
  audio_.Play();
  audio_.Unlock();
  ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 2; }));
  std::lock_guard<std::mutex> guard(recorder_.mutex);
  EXPECT_EQ(recorder_.calls[0].first, 1000000);
  EXPECT_EQ(recorder_.calls[1].first, 1000000 + recorder_.calls[0].second);
}

TEST_F(RuntimeAudioDummy, NestingLockKeepsTheCallbackOut) {
  audio_.Play();
  audio_.Start();
  ASSERT_TRUE(WaitUntil([&] { return recorder_.Count() >= 2; }));

  audio_.Lock();
  audio_.Lock();
  recorder_.locked.store(true);
  // Another thread's Lock waits until the owner has left both levels.
  std::atomic<bool> otherHasIt{false};
  std::thread other([&] {
    audio_.Lock();
    otherHasIt.store(true);
    audio_.Unlock();
  });
  std::this_thread::sleep_for(80ms);
  audio_.Unlock();  // still held once
  std::this_thread::sleep_for(80ms);
  EXPECT_FALSE(otherHasIt.load());
  EXPECT_EQ(recorder_.callsWhileLocked.load(), 0);
  recorder_.locked.store(false);
  const std::size_t before = recorder_.Count();
  audio_.Unlock();
  other.join();
  EXPECT_TRUE(otherHasIt.load());
  EXPECT_TRUE(WaitUntil([&] { return recorder_.Count() > before; })) << "callbacks resume after the last Unlock";
  EXPECT_THROW(audio_.Unlock(), std::logic_error);
}

TEST(RuntimeAudio, DestroyingWhileLockedDoesNotHang) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  Recorder recorder;
  auto audio = std::make_unique<gd::TOutputAudio>(44100, 2, 16, 512, &Recorder::Fill, &recorder,
                                                  gd::TOutputAudioBackends{false, false, true});
  ASSERT_EQ(audio->API(), gd::oaaSDL2);
  audio->Play();
  audio->Start();
  ASSERT_TRUE(WaitUntil([&] { return recorder.Count() >= 4; }));
  audio->Lock();
  audio->Lock();
  std::this_thread::sleep_for(30ms);  // the callback thread now waits for the lock
  audio.reset();
}

TEST(RuntimeAudio, TwoOutputsAtOnce) {
  // The second may find the driver busy; it must neither take the first
  // one's device away nor fail for it.
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  Recorder first, second;
  gd::TOutputAudio a(44100, 2, 16, 512, &Recorder::Fill, &first, {false, false, true});
  gd::TOutputAudio b(44100, 2, 16, 512, &Recorder::Fill, &second, {false, false, true});
  ASSERT_EQ(a.API(), gd::oaaSDL2);
  a.Play();
  a.Start();
  b.Play();
  b.Start();
  EXPECT_TRUE(WaitUntil([&] { return first.Count() >= 4; }));
  if (b.API() == gd::oaaSDL2) {
    EXPECT_TRUE(WaitUntil([&] { return second.Count() >= 4; }));
  }
}

TEST(RuntimeAudio, FormatsSDLCannotTakeLeaveNoBackEnd) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  for (const std::int32_t bits : {24, 64, 12}) {
    gd::TOutputAudio audio(44100, 2, bits, 4096, nullptr, nullptr, {false, false, true});
    EXPECT_EQ(audio.API(), gd::oaaNone) << bits;
    EXPECT_NE(audio.SkippedBackends().find("SDL2"), std::string::npos) << audio.SkippedBackends();
  }
  gd::TOutputAudio invalid(0, 2, 16, 4096, nullptr, nullptr);
  EXPECT_EQ(invalid.API(), gd::oaaNone);
}

TEST(RuntimeAudio, BufferSizes) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  gd::TOutputAudio audio(44100, 2, 16, 4096, nullptr, nullptr, {false, false, false});
  EXPECT_EQ(audio.BytesPerFrame(), 4);
  EXPECT_EQ(audio.BytesPerBuffer(), 16384);
  gd::TOutputAudio odd(44100, 3, 12, 5, nullptr, nullptr, {false, false, false});
  EXPECT_EQ(odd.BytesPerFrame(), 5);
  EXPECT_EQ(odd.BytesPerBuffer(), 23);
}

TEST(RuntimeAudio, SilentCallbackGivesSilence) {
  TempDir dir;
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", (dir / "silence.raw").string());
  ScopedEnv delay("SDL_DISKAUDIODELAY", "0");
  std::atomic<int> calls{0};
  // A callback that writes nothing: what it leaves is the output's zeroing.
  auto fill = [](void* user, void*, std::int64_t, std::int32_t) { static_cast<std::atomic<int>*>(user)->fetch_add(1); };
  {
    gd::TOutputAudio audio(44100, 2, 16, 1024, fill, &calls, {false, false, true});
    ASSERT_EQ(audio.API(), gd::oaaSDL2);
    audio.Play();
    audio.Start();
    ASSERT_TRUE(WaitUntil([&] { return calls.load() >= 4; }));
  }
  const auto capture = ReadSamples(dir / "silence.raw");
  ASSERT_GE(capture.size(), 4u * 1024 * 2);
  for (std::size_t i = 0; i < capture.size(); ++i) ASSERT_EQ(capture[i], 0) << i;
}

}  // namespace
