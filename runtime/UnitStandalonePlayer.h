// The standalone player of an exported demo: from the demo data in memory
// to the end of the process. Settings dialog, display mode and window, the
// loading bar and its progress hook, loading the project from the archive,
// the precalculation pass, playback in step with the audio, tear-down.
// Everything runs on the main thread; the only other thread is the audio
// output's.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/SDLWindow.h"

namespace gd {

// The display mode switch, the window or its OpenGL context could not be
// set up. The message is always "Error!"; Detail() says what failed.
class EDemoLoading : public std::runtime_error {
 public:
  explicit EDemoLoading(std::string detail) : std::runtime_error("Error!"), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// One entry of the dialog's resolution list.
struct TDisplayMode {
  platform::DisplayMode Mode;
  std::string Description;  // "1920x1080 (60 Hz)", "1920x1080" when the rate is unknown
};
inline constexpr std::size_t kMaxDisplayModes = 65536;

// Player state (one player per process).
extern std::int32_t PreferredWidth;
extern std::int32_t PreferredHeight;
extern std::vector<TDisplayMode> DisplayModes;
extern std::int32_t DefaultDisplayMode;   // -1 none
extern std::int32_t SelectedDisplayMode;  // -1 none
extern TDisplayMode SelectedDevMode;
extern bool FullscreenEnabled;
extern std::int32_t VerticalSync;  // 0 off, 1 on, -1 adaptive
// True from the start of set-up to the end of tear-down; the loading hook
// draws only then.
extern bool PlayerActive;
// True while the first resource and shader build runs.
extern bool PlayerPreparing;

// The dialog's list from the display's modes: duplicates (same size, depth
// and rate) dropped, sizes below 16, depths other than 16/24/32 skipped, at
// most kMaxDisplayModes entries. The default is the first entry matching, in
// this order: the preferred size at 32 bits and 60 Hz; at the current depth
// and rate; at the current depth; at any; else the current mode; else -1.
void BuildDisplayModeTable(const std::vector<platform::DisplayMode>& modes, const platform::DisplayMode& current,
                           std::int32_t preferredWidth, std::int32_t preferredHeight,
                           std::vector<TDisplayMode>& table, std::int32_t& defaultMode);
// Fills DisplayModes and DefaultDisplayMode from the display (an SDLVideo
// must exist). A display that lists no usable mode offers its current one.
void EnumerateDisplayModes();

// The player's window (none outside the player), where the loading bar and
// the demo are drawn.
extern platform::GLWindow* PlayerWindow;
// The loading bar's program for an output rectangle of this size (its
// aspect is built into the program text); on the current context.
void BuildLoadingBarProgram(std::int32_t outputWidth, std::int32_t outputHeight);
void FreeLoadingBarProgram();
// Draws the loading bar at `fraction` (0..1) `frames` times, first running
// `extraProgram` (0 none) on a 16 x 16 corner of the output, and takes one
// waiting message per frame. True when the user asked to abort (Escape, or
// closing the window); the drawing stops at that frame. Without a player
// window it draws nothing and returns false.
bool DrawLoadingBar(float fraction, std::uint32_t extraProgram, std::int32_t frames);
// The loaders' progress hook while the player runs: their fraction f drawn
// as the bar at 0.1 + 0.8 f; raises EDemoAbort when the user aborts. Does
// nothing (false) unless PlayerActive.
bool PlayerLoadingProgress(float fraction, std::int32_t program, std::int32_t frames);
// Takes at most one waiting message; true for a quit, a close or Escape.
bool PumpMessages();

// The song for the audio output: frames of WaveSampleValues from `position`,
// the rest of the buffer left silent.
void AudioFillCallback(void* userData, void* buffer, std::int64_t position, std::int32_t frames);

// How long each step of a load took, in seconds.
struct TDemoLoadTimings {
  double Unzip = 0.0;          // archive directory and "project.xml" decompressed
  double ProjectLoad = 0.0;    // project text, payloads, music
  double Build = 0.0;          // GPU resources and shaders
  double Precalculation = 0.0; // the precalculation pass, finished on the GPU
};

// Builds the loaded project's GPU resources and shaders (PlayerPreparing set
// meanwhile) and runs the precalculation pass, each step finished on the
// GPU. GLCore on a current context; the project was loaded and its shaders
// marked for building.
void PrepareLoadedProject(TDemoLoadTimings* timings = nullptr);

// Loads the demo's archive into the project and prepares the engine (GLCore,
// on a current context): "project.xml" from the archive with its side files
// and music, resources, shaders and the precalculation pass, drawing the
// loading bar between the steps when a player window exists. An archive
// without "project.xml" leaves the empty project.
void LoadDemoArchive(std::span<const std::uint8_t> zip, TDemoLoadTimings* timings = nullptr);

// Plays until Escape, a quit, or one second after the song ends.
void PlayDemo();

// Runs the player on DemoData/DemoSize. Returns when the demo has ended or
// the dialog was left without Start. A demo blob that cannot be played, a
// failed set-up or an aborted load show the crash report in a message box
// and end the process with exit code 1; other exceptions pass after the
// tear-down.
void RunStandalonePlayer();

// Automated runs (tests, demos recorded unattended) name key presses that
// the player queues as if the user had typed them, in the environment
// variable GLIMMERDOCK_PLAYER_KEYS: "phase:Key" items separated by commas
// or spaces, phase one of "dialog", "loading", "playing" (e.g.
// "dialog:Return,playing:Escape"). Unknown items are ignored.
inline constexpr const char* kPlayerKeysVariable = "GLIMMERDOCK_PLAYER_KEYS";
std::vector<platform::Key> ScriptedKeys(std::string_view script, std::string_view phase,
                                        std::vector<char>* letters = nullptr);

}  // namespace gd
