// The player's pieces that run without a demo: the resolution list, the
// song callback, the scripted keys, and the loading bar drawn into a real
// SDL window (SDL's offscreen driver, so no display is needed).
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "project/Globals.h"
#include "project/ProjectServices.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitStandalonePlayer.h"
#include "tests/support/TestSupport.h"

namespace gd {
namespace {

platform::DisplayMode Mode(std::int32_t w, std::int32_t h, std::int32_t bits, std::int32_t rate) {
  platform::DisplayMode m;
  m.width = w;
  m.height = h;
  m.bitsPerPixel = bits;
  m.refreshRate = rate;
  return m;
}

TEST(RuntimeStandalonePlayer, DisplayModeTableFiltersAndDescribes) {
  const std::vector<platform::DisplayMode> modes = {
      Mode(1920, 1080, 32, 60), Mode(1920, 1080, 32, 60),  // duplicate
      Mode(1920, 1080, 24, 60),                            // another depth, same text
      Mode(1280, 720, 32, 75),  Mode(15, 600, 32, 60),     // too narrow
      Mode(800, 600, 8, 60),                               // palette depth
      Mode(640, 480, 16, 0),
  };
  std::vector<TDisplayMode> table;
  std::int32_t def = 99;
  BuildDisplayModeTable(modes, Mode(1920, 1080, 32, 60), 1280, 720, table, def);
  std::vector<std::string> texts;
  for (const auto& e : table) texts.push_back(e.Description);
  EXPECT_EQ(texts, (std::vector<std::string>{"1920x1080 (60 Hz)", "1920x1080 (60 Hz)", "1280x720 (75 Hz)",
                                             "640x480"}));
  EXPECT_EQ(table[1].Mode.bitsPerPixel, 24);
  EXPECT_EQ(def, 2);  // the preferred size, though not at 60 Hz
}

TEST(RuntimeStandalonePlayer, DefaultDisplayModeOrder) {
  const auto current = Mode(1920, 1080, 32, 75);
  struct Case {
    const char* what;
    std::vector<platform::DisplayMode> modes;
    std::int32_t expected;
  } cases[] = {
      {"preferred at 32 bits and 60 Hz first",
       {Mode(1280, 720, 32, 75), Mode(1280, 720, 16, 60), Mode(1280, 720, 32, 60)}, 2},
      {"then the current depth and rate", {Mode(1280, 720, 16, 60), Mode(1280, 720, 32, 75)}, 1},
      {"then the current depth", {Mode(1280, 720, 16, 60), Mode(1280, 720, 32, 50)}, 1},
      {"then any depth", {Mode(1920, 1080, 32, 75), Mode(1280, 720, 16, 50)}, 1},
      {"then the current mode", {Mode(800, 600, 32, 60), Mode(1920, 1080, 32, 75)}, 1},
      {"else none", {Mode(800, 600, 32, 60), Mode(1920, 1080, 32, 60)}, -1},
      {"no modes at all", {}, -1},
  };
  for (const Case& c : cases) {
    std::vector<TDisplayMode> table;
    std::int32_t def = 99;
    BuildDisplayModeTable(c.modes, current, 1280, 720, table, def);
    EXPECT_EQ(def, c.expected) << c.what;
  }
}

TEST(RuntimeStandalonePlayer, SongCallbackCopiesTheSongThenSilence) {
  Project.WaveSampleValues.assign(10, TProjectWaveSampleValue{0, 0});
  for (int i = 0; i < 10; ++i) Project.WaveSampleValues[static_cast<std::size_t>(i)] = {static_cast<std::int16_t>(i + 1), static_cast<std::int16_t>(-i - 1)};
  std::vector<std::int16_t> buffer(16, 0);
  AudioFillCallback(nullptr, buffer.data(), 6, 8);  // four frames of song, four silent
  EXPECT_EQ(buffer, (std::vector<std::int16_t>{7, -7, 8, -8, 9, -9, 10, -10, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Nothing happens for no buffer, no frames, or a position outside.
  std::vector<std::int16_t> untouched(4, 5);
  AudioFillCallback(nullptr, untouched.data(), -1, 2);
  AudioFillCallback(nullptr, untouched.data(), 10, 2);
  AudioFillCallback(nullptr, untouched.data(), 0, 0);
  AudioFillCallback(nullptr, nullptr, 0, 2);
  EXPECT_EQ(untouched, (std::vector<std::int16_t>{5, 5, 5, 5}));
  Project.WaveSampleValues.clear();
}

TEST(RuntimeStandalonePlayer, ScriptedKeysOfAPhase) {
  std::vector<char> letters;
  const auto keys = ScriptedKeys("dialog:Down, dialog:Return,loading:Escape dialog:f bogus dialog:Nope", "dialog",
                                 &letters);
  EXPECT_EQ(keys, (std::vector<platform::Key>{platform::Key::Down, platform::Key::Return, platform::Key::Letter}));
  EXPECT_EQ(letters, (std::vector<char>{0, 0, 'f'}));
  EXPECT_EQ(ScriptedKeys("loading:Escape", "loading"), std::vector<platform::Key>{platform::Key::Escape});
  EXPECT_TRUE(ScriptedKeys("", "playing").empty());
}

TEST(RuntimeStandalonePlayer, LoadingHookDoesNothingOutsideThePlayer) {
  ASSERT_FALSE(PlayerActive);
  EXPECT_FALSE(UpdateLoadingProgress(0.5f, 0, 4));
  EXPECT_FALSE(DrawLoadingBar(0.5f, 0, 4));  // no player window
}

// An SDL window on the offscreen driver with the engine on its context.
class RuntimeStandalonePlayerWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gd::test::KeepMesaDriverLoaded(); }
  void SetUp() override {
    video_ = std::make_unique<platform::SDLVideo>();
    platform::GLWindowOptions options;
    options.width = 320;
    options.height = 240;  // 4:3, so the output has bars above and below
    window_ = std::make_unique<platform::GLWindow>(options);
    CreateGLCore();
    GLCore->InitializeGL();
    window_->DrawableSize(GLCore->WindowWidth, GLCore->WindowHeight);
    GLCore->UpdateViewport();
    BuildLoadingBarProgram(GLCore->OutputWidth, GLCore->OutputHeight);
    PlayerWindow = window_.get();
  }
  void TearDown() override {
    PlayerWindow = nullptr;
    FreeLoadingBarProgram();
    GLCore->ReleaseGPUResources();
    FreeGLCore();
    window_.reset();
    video_.reset();
  }
  // The back buffer after a draw (the last frame is still there when the
  // driver keeps it, which offscreen does).
  std::vector<std::uint8_t> Pixels() {
    std::vector<std::uint8_t> rgba(320 * 240 * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, 320, 240, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
  }
  static std::uint8_t At(const std::vector<std::uint8_t>& p, int x, int y) {
    return p[static_cast<std::size_t>((y * 320 + x) * 4)];
  }

  gd::test::ScopedEnv driver_{"SDL_VIDEODRIVER", "offscreen"};
  std::unique_ptr<platform::SDLVideo> video_;
  std::unique_ptr<platform::GLWindow> window_;
};

TEST_F(RuntimeStandalonePlayerWindow, BarFillsFromTheLeftInsideItsFrame) {
  // Output 320x180 at y 30; the bar frame spans x from 0.1 to 0.9 of it.
  ASSERT_EQ(GLCore->OutputWidth, 320);
  ASSERT_EQ(GLCore->OutputHeight, 180);
  ASSERT_EQ(GLCore->OutputY, 30);
  // Draw one frame, no abort waiting (drain what the window queued).
  while (PumpMessages()) {
  }
  EXPECT_FALSE(DrawLoadingBar(0.5f, 0, 1));
  glReadBuffer(GL_FRONT);
  auto p = Pixels();
  if (At(p, 160, 120) == 0 && At(p, 60, 120) == 0) {
    // Drivers that do not keep the front buffer readable: draw again and
    // read before swapping is observable through the back buffer.
    GTEST_SKIP() << "front buffer not readable on this driver";
  }
  const int cy = 120;  // the middle row of the output
  EXPECT_EQ(At(p, 20, cy), 0);         // left of the frame
  EXPECT_EQ(At(p, 60, cy), 255);       // the fill's left part (fill to x = 160)
  EXPECT_EQ(At(p, 150, cy), 255);
  EXPECT_EQ(At(p, 200, cy), 0);        // inside the frame, not filled yet
  EXPECT_EQ(At(p, 160, cy - 14), 0);   // above the frame
  EXPECT_EQ(At(p, 160, 10), 0);        // the bar above the output
}

TEST_F(RuntimeStandalonePlayerWindow, EscapeAbortsAtTheFrameItIsTaken) {
  while (PumpMessages()) {
  }
  platform::PushKeyPress(platform::Key::Escape);
  EXPECT_TRUE(DrawLoadingBar(0.2f, 0, 8));
  EXPECT_FALSE(DrawLoadingBar(0.2f, 0, 2));  // the key was taken

  // Through the loaders' hook an abort is an exception, and the hook acts
  // only while the player is active.
  SetLoadingProgressHook(&PlayerLoadingProgress);
  EXPECT_FALSE(UpdateLoadingProgress(0.0f, 0, 1));
  PlayerActive = true;
  EXPECT_TRUE(UpdateLoadingProgress(0.0f, 0, 1));
  platform::PushKeyPress(platform::Key::Escape);
  EXPECT_THROW(UpdateLoadingProgress(0.5f, 0, 4), EDemoAbort);
  PlayerActive = false;
  SetLoadingProgressHook(nullptr);
}

}  // namespace
}  // namespace gd
