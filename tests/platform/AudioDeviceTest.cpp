// The audio back ends on their own: clean failure without a device, SDL's
// driver fall-through, and the ALSA back end's writes and Reset on a fake
// "default" PCM (the file plugin over the null PCM).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/AudioDevice.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using gd::platform::AudioFormat;
using gd::platform::EAudioDevice;
using gd::test::ScopedEnv;
using gd::test::TempDir;

// Renders frames numbered from 0 (left = number, right = -number, in int16
// wrapping) and counts them.
class CountingRenderer : public gd::platform::IAudioRenderer {
 public:
  std::atomic<std::int64_t> next{0};
  std::atomic<int> calls{0};
  void RenderAudio(void* buffer, std::int32_t frames, const gd::platform::AudioBufferTime*) noexcept override {
    auto* s = static_cast<std::int16_t*>(buffer);
    std::int64_t n = next.load();
    for (std::int32_t i = 0; i < frames; ++i, ++n) {
      s[2 * i] = static_cast<std::int16_t>(n);
      s[2 * i + 1] = static_cast<std::int16_t>(-n);
    }
    next.store(n);
    calls.fetch_add(1);
  }
};

AudioFormat Format(std::int32_t framesPerBuffer = 1024) {
  AudioFormat f;
  f.framesPerBuffer = framesPerBuffer;
  return f;
}

TEST(PlatformAudioDevice, ALSAAndPortAudioFailCleanlyWithoutADevice) {
  TempDir dir;
  // A "default" PCM on a sound card that does not exist. (Not an empty
  // configuration: PortAudio's ALSA host code asserts on one.)
  gd::test::WriteText(dir / "no-card.conf", "pcm.!default { type hw card 99 }\n");
  ScopedEnv config("ALSA_CONFIG_PATH", (dir / "no-card.conf").string());
  CountingRenderer renderer;
  EXPECT_THROW(gd::platform::OpenAudioDeviceALSA(Format(), renderer), EAudioDevice);
  EXPECT_THROW(gd::platform::OpenAudioDevicePortAudio(Format(), renderer), EAudioDevice);
  // Twice: a failed attempt leaves nothing behind that spoils the next.
  EXPECT_THROW(gd::platform::OpenAudioDevicePortAudio(Format(), renderer), EAudioDevice);
  EXPECT_EQ(renderer.calls.load(), 0);
}

// The same probe on a machine where a JACK client was stopped while making
// its metadata store (/dev/shm/jack_db-UID holding an empty __db.001): the
// test processes load the stand-in JACK library, so the probe never joins
// the store. With the machine's library each PortAudio probe waited 18 s,
// printed "BDB1546 unable to join the environment" and leaked (run as root
// in a mount namespace of its own, over a private /dev/shm).
TEST(PlatformAudioDevice, AStaleJACKDatabaseIsNeverJoined) {
  if (::geteuid() != 0 || !gd::test::HaveProgram("unshare")) GTEST_SKIP() << "needs root and unshare(1)";
  const std::string uid = std::to_string(::getuid());
  const auto r = gd::test::RunProgram(
      {"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
       "mount -t tmpfs tmpfs /dev/shm || exit 77; mkdir -m 750 /dev/shm/jack_db-" + uid +
           " && : > /dev/shm/jack_db-" + uid + "/__db.001 && exec \"$0\" \"$@\"",
       std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=PlatformAudioDevice.ALSAAndPortAudioFailCleanlyWithoutADevice"});
  if (r.exitCode == 77 || r.err.find("unshare failed") != std::string::npos)
    GTEST_SKIP() << "no mount namespace here: " << r.err;
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("BDB"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << r.err;
}

TEST(PlatformAudioDevice, SDLFallsThroughToTheDummyDriver) {
  CountingRenderer renderer;
  struct Case {
    const char* driver;
    const char* diskFile;
  };
  // A disk driver that cannot create its file, and a driver SDL does not
  // have: either way the next drivers are tried and "dummy" opens (the disk
  // driver is never a fall-back: it would write a file nobody asked for).
  for (const Case& c : {Case{"disk", "/nonexistent-folder/out.raw"}, Case{"no-such-driver", ""}}) {
    ScopedEnv driver("SDL_AUDIODRIVER", c.driver);
    ScopedEnv file("SDL_DISKAUDIOFILE", c.diskFile);
    auto device = gd::platform::OpenAudioDeviceSDL(Format(), renderer);
    EXPECT_EQ(device->Backend(), gd::platform::AudioBackend::SDL2);
    EXPECT_NE(device->Name(), "SDL2 disk") << c.driver;
    device->Start();
    EXPECT_TRUE([&] {
      for (int i = 0; i < 2000 && renderer.calls.load() == 0; ++i) device->Pump(10);
      return renderer.calls.load() > 0;
    }()) << device->Name();
    renderer.calls = 0;
  }
}

TEST(PlatformAudioDevice, SDLRejectsFormatsItCannotPlay) {
  ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
  CountingRenderer renderer;
  for (const std::int32_t bits : {24, 64}) {
    AudioFormat f = Format();
    f.bitsPerSample = bits;
    EXPECT_THROW(gd::platform::OpenAudioDeviceSDL(f, renderer), EAudioDevice) << bits;
  }
}

class PlatformAudioDeviceFakeALSA : public ::testing::Test {
 protected:
  PlatformAudioDeviceFakeALSA() {
    gd::test::WriteText(dir_ / "asoundrc",
                        "pcm.!default {\n"
                        "  type file\n"
                        "  slave.pcm \"null\"\n"
                        "  file \"" + Capture().string() + "\"\n"
                        "  format \"raw\"\n"
                        "}\n"
                        "pcm.null { type null }\n");
  }
  std::filesystem::path Capture() const { return dir_ / "capture.raw"; }
  std::vector<std::int16_t> ReadCapture() const {
    std::ifstream in(Capture(), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
  }

  TempDir dir_;
  ScopedEnv config_{"ALSA_CONFIG_PATH", (dir_ / "asoundrc").string()};
  CountingRenderer renderer_;
};

TEST_F(PlatformAudioDeviceFakeALSA, WritesWhatWasRenderedInOrder) {
  {
    auto device = gd::platform::OpenAudioDeviceALSA(Format(1024), renderer_);
    EXPECT_EQ(device->Backend(), gd::platform::AudioBackend::ALSA);
    EXPECT_EQ(device->Name(), "ALSA default");
    device->Start();
    for (int i = 0; i < 5000 && renderer_.next.load() < 20000; ++i) device->Pump(10);
    ASSERT_GE(renderer_.next.load(), 20000);
    const auto played = device->PlayedFrames();
    ASSERT_TRUE(played.has_value());
    EXPECT_LE(*played, renderer_.next.load());
  }
  const auto capture = ReadCapture();
  ASSERT_EQ(static_cast<std::int64_t>(capture.size()), 2 * renderer_.next.load());
  for (std::size_t i = 0; i < capture.size() / 2; ++i) {
    ASSERT_EQ(capture[2 * i], static_cast<std::int16_t>(i)) << "frame " << i;
    ASSERT_EQ(capture[2 * i + 1], static_cast<std::int16_t>(-static_cast<std::int64_t>(i))) << "frame " << i;
  }
}

TEST_F(PlatformAudioDeviceFakeALSA, ResetRestartsThePlayedCount) {
  auto device = gd::platform::OpenAudioDeviceALSA(Format(1024), renderer_);
  device->Start();
  for (int i = 0; i < 5000 && renderer_.next.load() < 8192; ++i) device->Pump(10);
  device->Reset();
  const auto played = device->PlayedFrames();
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(*played, 0);
  // Pumping goes on after a Reset.
  const std::int64_t before = renderer_.next.load();
  for (int i = 0; i < 5000 && renderer_.next.load() < before + 4096; ++i) device->Pump(10);
  EXPECT_GE(renderer_.next.load(), before + 4096);
}

TEST(PlatformAudioDevice, ALSARejectsFormatsItCannotPlay) {
  CountingRenderer renderer;
  AudioFormat f = Format();
  f.bitsPerSample = 12;
  EXPECT_THROW(gd::platform::OpenAudioDeviceALSA(f, renderer), EAudioDevice);
}

}  // namespace
