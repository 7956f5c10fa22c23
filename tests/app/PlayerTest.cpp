// The standalone player end to end: a short demo exported as an executable,
// run on SDL's offscreen video driver with the disk audio driver capturing
// what it plays. Key presses are queued through GLIMMERDOCK_PLAYER_KEYS.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::test::RunProgram;
using gd::test::ScopedEnv;
using gd::test::TempDir;

constexpr std::int64_t kSongFrames = 44100;
constexpr std::int64_t kPaddedFrames = kSongFrames + 32768;  // the decoder's silent tail
// The fewest frames a capture holds when the demo plays to its end: one
// second after the song, less what the device had not yet taken.
constexpr std::int64_t kNaturalEnd = kPaddedFrames + 44100 - 2 * 4096;

class AppPlayer : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto tool = (gd::test::BinDir() / "glimmerdock-tool").string();
    auto r = RunProgram({gd::test::kPython, (gd::test::DataDir() / "player" / "make_short_demo.py").string(),
                         dir_.Path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({tool, "project-pack", (dir_ / "short.vlq").string(), (dir_ / "short.zip").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = RunProgram({tool, "export-blob", (dir_ / "short.zip").string(), demo_.string(), "--width", "640",
                    "--height", "360"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A sound card that does not exist: ALSA, and PortAudio probing ALSA,
    // find no device whatever the machine has, and SDL's driver plays.
    gd::test::WriteText(alsaConfig_, "pcm.!default { type hw card 99 }\n");
  }

  gd::test::RunResult Play(const std::string& keys) {
    ScopedEnv alsa("ALSA_CONFIG_PATH", alsaConfig_.string());
    ScopedEnv video("SDL_VIDEODRIVER", "offscreen");
    ScopedEnv audio("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", capture_.string());
    ScopedEnv script("GLIMMERDOCK_PLAYER_KEYS", keys);
    ScopedEnv preload("LD_PRELOAD", gd::test::MesaDriverPreload());
    return RunProgram({demo_.string()}, dir_.Path());
  }

  // The captured frames as (left, right) pairs.
  std::vector<std::int16_t> Captured() const {
    const auto bytes = gd::platform::ReadWholeFile(capture_);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return samples;
  }

  TempDir dir_;
  std::filesystem::path demo_ = dir_ / "demo";
  std::filesystem::path capture_ = dir_ / "capture.raw";
  std::filesystem::path alsaConfig_ = dir_ / "no-device.conf";
};

TEST_F(AppPlayer, PlaysTheSongInOrderAndEndsASecondAfterIt) {
  const auto start = std::chrono::steady_clock::now();
  const auto r = Play("dialog:Return");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto samples = Captured();
  const auto frames = static_cast<std::int64_t>(samples.size() / 2);
  // Playback runs until the position passes the song (with its silent
  // tail) by one second; the device may have taken a few buffers more.
  // (A generous upper bound: a slow machine may take a while to notice.)
  EXPECT_GE(frames, kNaturalEnd);
  EXPECT_LE(frames, kNaturalEnd + 5 * 44100);
  EXPECT_GE(seconds, 2.0);
  // SDL may feed its device whole silent buffers before the output starts.
  std::int64_t lead = 0;
  while (lead < frames && samples[static_cast<std::size_t>(2 * lead)] == 0) ++lead;
  lead -= lead % 4096;
  std::int64_t wrong = 0;
  for (std::int64_t i = lead; i < frames; ++i) {
    const std::int64_t k = i - lead;
    const std::int16_t left = k < kSongFrames ? static_cast<std::int16_t>(k % 30000) : 0;
    if (samples[static_cast<std::size_t>(2 * i)] != left || samples[static_cast<std::size_t>(2 * i + 1)] != -left) {
      ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

TEST_F(AppPlayer, EscapeWhileLoadingShowsTheReportAndEndsWithOne) {
  const auto r = Play("dialog:Return,loading:Escape");
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Exception class: EDemoAbort"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Message: Error!"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(capture_));  // no sound was played
}

TEST_F(AppPlayer, EscapeWhilePlayingEndsNormally) {
  const auto r = Play("dialog:Return,playing:Escape");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Ended before the demo would have.
  EXPECT_LT(static_cast<std::int64_t>(Captured().size() / 2), kNaturalEnd);
}

TEST_F(AppPlayer, LeavingTheDialogPlaysNothing) {
  for (const char* keys : {"dialog:Escape", "dialog:Tab,dialog:Tab,dialog:Tab,dialog:Tab,dialog:Return"}) {
    const auto r = Play(keys);
    EXPECT_EQ(r.exitCode, 0) << keys << r.err;
    EXPECT_EQ(r.err, "") << keys;
    EXPECT_FALSE(std::filesystem::exists(capture_)) << keys;
  }
}

// Without a display the player says so instead of waiting for input in a
// window nobody sees.
TEST_F(AppPlayer, NoDisplayIsAClearError) {
  ScopedEnv video("SDL_VIDEODRIVER", "");
  ScopedEnv x11("DISPLAY", "");
  ScopedEnv wayland("WAYLAND_DISPLAY", "");
  ScopedEnv script("GLIMMERDOCK_PLAYER_KEYS", "dialog:Escape");  // should a console display exist
  const auto r = RunProgram({demo_.string()}, dir_.Path());
  if (r.exitCode == 0) GTEST_SKIP() << "this machine has a display without X11 or Wayland";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("Exception class: EDemoLoading"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no display found"), std::string::npos) << r.err;
}

// On a real X server (Xvfb) with a key press from outside the process.
TEST_F(AppPlayer, ConfirmedWithARealKeyPressUnderXvfb) {
  if (!gd::test::HaveProgram("xvfb-run") || !gd::test::HaveProgram("xdotool") ||
      !gd::test::HaveProgram("import")) {
    GTEST_SKIP() << "needs xvfb-run, xdotool and ImageMagick";
  }
  const auto shots = dir_ / "shots";
  std::filesystem::create_directory(shots);
  gd::test::RunResult r;
  {
    ScopedEnv alsa("ALSA_CONFIG_PATH", alsaConfig_.string());
    ScopedEnv audio("SDL_AUDIODRIVER", "disk");
    ScopedEnv file("SDL_DISKAUDIOFILE", capture_.string());
    ScopedEnv noScript("GLIMMERDOCK_PLAYER_KEYS", "");
    ScopedEnv preload("DEMO_PRELOAD", gd::test::MesaDriverPreload());
    r = RunProgram({"xvfb-run", "-a", "-n", "134", "-s", "-screen 0 640x360x24",
                    (gd::test::DataDir() / "player" / "play_under_xvfb.sh").string(), demo_.string(),
                    shots.string()});
  }
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(static_cast<std::int64_t>(Captured().size() / 2), kNaturalEnd);
  // While it played, the demo filled the screen with its colour: red 0.2,
  // blue 0.6 (green follows the time).
  r = RunProgram({gd::test::kPython, "-c",
                  "import pathlib, sys\nfrom PIL import Image\n"
                  "seen = set()\n"
                  "for f in pathlib.Path(sys.argv[1]).glob('shot-*.png'):\n"
                  "    img = Image.open(f).convert('RGB')\n"
                  "    r, g, b = img.getpixel((320, 180))\n"
                  "    seen.add((img.size, r, b))\n"
                  "print(((640, 360), 51, 153) in seen)",
                  shots.string()});
  EXPECT_EQ(r.out, "True\n") << r.err;
}

}  // namespace
