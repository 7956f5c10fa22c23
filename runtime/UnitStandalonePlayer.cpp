/*
 * Plays a packed demo from start to finish: it unscrambles the data, lists the display modes, asks
 * for settings in a dialog, then opens the window, loads the archive behind a progress bar and
 * renders in step with the audio position. RunStandalonePlayer leads through these stages, and
 * RunPlayerWindow ties the window, GL core and loading hook to scope objects. The choices and the
 * window pointer are globals, which the drawing and message code reads. A stop request during
 * loading travels as EDemoAbort and ends in an error box, while during playback it just ends the
 * loop.
 */
#include <epoxy/gl.h>

#include "runtime/UnitStandalonePlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/ArchiveZIP.h"
#include "base/Stream.h"
#include "platform/CrashReport.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "runtime/Audio.h"
#include "runtime/DemoData.h"
#include "runtime/UnitFormDemoSettings.h"
#include "runtime/UnitGLCore.h"

namespace gd {

std::int32_t PreferredWidth = 0;
std::int32_t PreferredHeight = 0;
std::vector<TDisplayMode> DisplayModes;
// Both indices point into DisplayModes; -1 means that no mode was found or chosen.
std::int32_t DefaultDisplayMode = -1;
std::int32_t SelectedDisplayMode = -1;
TDisplayMode SelectedDevMode;
bool FullscreenEnabled = true;
// Zero turns synchronisation off, and with it the pacing in PlayDemo. A negative value is tried
// first and replaced by 1 if the driver refuses it.
std::int32_t VerticalSync = 1;
// PlayerLoadingProgress does nothing while this is false, so it must be set before loading starts.
bool PlayerActive = false;
bool PlayerPreparing = false;

namespace {

constexpr const char* kCaption = ".glimmerdock";

// Zero means there is no program; DrawLoadingBar then returns without drawing.
GLuint LoadingBarProgram = 0;
GLint LoadingBarLocation = -1;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

// Not owned: it points at the window held by RunPlayerWindow and is null outside that window's
// lifetime.
platform::GLWindow* PlayerWindow = nullptr;

// ------------------------------------------------------------ display modes

void BuildDisplayModeTable(const std::vector<platform::DisplayMode>& modes, const platform::DisplayMode& current,
                           std::int32_t preferredWidth, std::int32_t preferredHeight,
                           std::vector<TDisplayMode>& table, std::int32_t& defaultMode) {
  table.clear();
  defaultMode = -1;
  for (const platform::DisplayMode& mode : modes) {
    if (table.size() >= kMaxDisplayModes) break;
    // Two modes are the same only if size, depth and rate all match, so 1920x1080 at 60 Hz and at
    // 144 Hz both stay in the list.
    const bool seen = std::any_of(table.begin(), table.end(), [&](const TDisplayMode& e) {
      return e.Mode.width == mode.width && e.Mode.height == mode.height &&
             e.Mode.bitsPerPixel == mode.bitsPerPixel && e.Mode.refreshRate == mode.refreshRate;
    });
    if (seen) continue;
    if (mode.width < 16 || mode.height < 16) continue;
    if (mode.bitsPerPixel != 16 && mode.bitsPerPixel != 24 && mode.bitsPerPixel != 32) continue;
    TDisplayMode entry;
    entry.Mode = mode;
    entry.Description = std::to_string(mode.width) + "x" + std::to_string(mode.height);
    // Virtual displays do not know their rate.
    if (mode.refreshRate > 0) entry.Description += " (" + std::to_string(mode.refreshRate) + " Hz)";
    table.push_back(std::move(entry));
  }
  // Returns the first match, so the order in which the platform lists the modes decides between
  // equals.
  const auto find = [&](auto&& match) {
    for (std::size_t i = 0; i < table.size(); ++i) {
      if (match(table[i].Mode)) return static_cast<std::int32_t>(i);
    }
    return std::int32_t{-1};
  };
  const auto preferred = [&](const platform::DisplayMode& m) {
    return m.width == preferredWidth && m.height == preferredHeight;
  };
  // The searches go from strict to loose. With 1920x1080 preferred on a 2560x1440 desktop at 32
  // bits and 144 Hz, they try 1080p at 32 bits and 60 Hz, then at 144 Hz, then at any rate, then
  // 1080p at any depth, and last the desktop's own mode. If nothing matches, the index stays -1.
  defaultMode = find([&](const platform::DisplayMode& m) {
    return preferred(m) && m.bitsPerPixel == 32 && m.refreshRate == 60;
  });
  if (defaultMode < 0) {
    defaultMode = find([&](const platform::DisplayMode& m) {
      return preferred(m) && m.bitsPerPixel == current.bitsPerPixel && m.refreshRate == current.refreshRate;
    });
  }
  if (defaultMode < 0) {
    defaultMode = find([&](const platform::DisplayMode& m) {
      return preferred(m) && m.bitsPerPixel == current.bitsPerPixel;
    });
  }
  if (defaultMode < 0) defaultMode = find(preferred);
  if (defaultMode < 0) {
    defaultMode = find([&](const platform::DisplayMode& m) {
      return m.width == current.width && m.height == current.height && m.bitsPerPixel == current.bitsPerPixel &&
             m.refreshRate == current.refreshRate;
    });
  }
}

void EnumerateDisplayModes() {
  const platform::DisplayMode current = platform::DesktopDisplayMode();
  BuildDisplayModeTable(platform::ListDisplayModes(), current, PreferredWidth, PreferredHeight, DisplayModes,
                        DefaultDisplayMode);
  // Some drivers list no usable mode (a virtual display lists one of size
  // 0); the desktop's own mode can always be used.
  if (DisplayModes.empty()) {
    BuildDisplayModeTable({current}, current, PreferredWidth, PreferredHeight, DisplayModes, DefaultDisplayMode);
  }
}

// ------------------------------------------------------------ automation

std::vector<platform::Key> ScriptedKeys(std::string_view script, std::string_view phase, std::vector<char>* letters) {
  // The script is a list of phase:name items split at commas or spaces. In "dialog:A, playing:B"
  // the comma and the space after it enclose an empty item, which has no colon and is skipped.
  std::vector<platform::Key> keys;
  if (letters) letters->clear();
  std::size_t at = 0;
  while (at < script.size()) {
    const std::size_t end = std::min(script.find_first_of(", ", at), script.size());
    const std::string_view item = script.substr(at, end - at);
    at = end + 1;
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos || item.substr(0, colon) != phase) continue;
    platform::Key key;
    char letter = 0;
    if (!platform::KeyFromName(std::string(item.substr(colon + 1)), key, letter)) continue;
    keys.push_back(key);
    // Pushed only together with a key, so that both lists share their indices; QueueScriptedKeys
    // relies on this.
    if (letters) letters->push_back(letter);
  }
  return keys;
}

namespace {

void QueueScriptedKeys(std::string_view phase) {
  const char* script = std::getenv(kPlayerKeysVariable);
  if (script == nullptr) return;
  std::vector<char> letters;
  const auto keys = ScriptedKeys(script, phase, &letters);
  for (std::size_t i = 0; i < keys.size(); ++i) platform::PushKeyPress(keys[i], letters[i]);
}

}  // namespace

// ------------------------------------------------------------ loading bar

namespace {

// The same oversized triangle as in the full-screen passes: t runs from 0 to 1 across the viewport
// and is clipped beyond it.
constexpr const char* kLoadingBarVertex = R"(#version 430
out vec2 t;
void main() {
  int id = gl_VertexID;
  t = vec2(float((id >> 1) * 2), float((id & 1) * 2));
  gl_Position = vec4(float((id >> 1) * 4 - 1), float((id & 1) * 4 - 1), 0.0, 1.0);
}
)";

// The frame of the bar and its fill, as signed distances to boxes; the
// output rectangle's aspect is written into the text when it is built.
std::string LoadingBarFragment(std::int32_t outputWidth, std::int32_t outputHeight) {
  // Scaling y by height over width keeps the bar's proportions: at 1920x1080, p.x spans -1 to 1
  // and p.y spans -0.5625 to 0.5625. The frame is the outer box minus a box 0.01 smaller on each
  // side. The fill keeps its left edge at -0.78 as it grows: for l = 0.5 its centre is -0.39 and
  // its half width 0.39, so it ends at 0.
  return std::string(R"(#version 430
in vec2 t;
layout(location = 0) out vec4 o;
uniform float s;
float b(vec2 p, vec2 h) {
  vec2 d = abs(p) - h;
  return min(max(d.x, d.y), 0.0) + length(max(d, 0.0));
}
void main() {
  vec2 p = (t - 0.5) * vec2(1.0, )") +
         std::to_string(outputHeight) + ".0 / " + std::to_string(outputWidth) + R"(.0) * 2.0;
  float l = clamp(s, 0.0, 1.0);
  float d = min(max(b(p, vec2(0.8, 0.06)), -b(p, vec2(0.79, 0.05))),
                b(p - vec2(0.78 * (l - 1.0), 0.0), vec2(0.78 * l, 0.04)));
  o = vec4(vec3(1.0 - smoothstep(0.0, 1e-5, d)), 1.0);
}
)";
}

GLuint PlayerCompileStage(GLenum type, const std::string& text) {
  const GLuint shader = glCreateShader(type);
  const char* source = text.c_str();
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  return shader;
}

}  // namespace

// Needs a current GL context and the final output size, because the aspect is part of the shader
// text; another size needs another program.
void BuildLoadingBarProgram(std::int32_t outputWidth, std::int32_t outputHeight) {
  const GLuint vertex = PlayerCompileStage(GL_VERTEX_SHADER, kLoadingBarVertex);
  const GLuint fragment = PlayerCompileStage(GL_FRAGMENT_SHADER, LoadingBarFragment(outputWidth, outputHeight));
  LoadingBarProgram = glCreateProgram();
  glAttachShader(LoadingBarProgram, vertex);
  glAttachShader(LoadingBarProgram, fragment);
  glLinkProgram(LoadingBarProgram);
  // The program keeps what it needs; the stage objects go with it.
  glDeleteShader(vertex);
  glDeleteShader(fragment);
  LoadingBarLocation = glGetUniformLocation(LoadingBarProgram, "s");
}

// Must run while the context still exists. Resetting the handle makes a second call harmless and
// stops DrawLoadingBar from using a deleted program.
void FreeLoadingBarProgram() {
  if (LoadingBarProgram != 0) glDeleteProgram(LoadingBarProgram);
  LoadingBarProgram = 0;
  LoadingBarLocation = -1;
}

namespace {

}  // namespace

bool PlayerLoadingProgress(float fraction, std::int32_t program, std::int32_t frames) {
  if (!PlayerActive) return false;
  // Maps the hook's 0 to 1 onto 0.1 to 0.9 of the bar, between the 0.0625 shown after unzipping
  // and the 1.0 at the end, so the bar does not run backwards.
  const float f = 0.1f * (1.0f - fraction) + 0.9f * fraction;
  // The exception is how a stop request leaves the resource and shader updates from deep inside;
  // the scope objects in RunPlayerWindow then clean up.
  if (DrawLoadingBar(f, program > 0 ? static_cast<std::uint32_t>(program) : 0u, frames)) throw EDemoAbort();
  return true;
}

// Takes at most one event per call and returns true if it asks to stop. Callers poll once per
// frame, so waiting events are handled over several frames.
bool PumpMessages() {
  platform::InputEvent event;
  if (!platform::PollInputEvent(event)) return false;
  using Type = platform::InputEvent::Type;
  // A close request counts for the player's own window only (the settings
  // dialog's window is gone by then, but its events may still wait).
  const bool close = event.type == Type::Close &&
                     (PlayerWindow == nullptr || event.window == 0 || event.window == PlayerWindow->ID());
  return event.type == Type::Quit || close || (event.type == Type::KeyDown && event.key == platform::Key::Escape);
}

// Returns true if the user asked to stop, and false without drawing if the window, the program or
// the core is absent. The caller must turn true into an abort.
bool DrawLoadingBar(float fraction, std::uint32_t extraProgram, std::int32_t frames) {
  if (PlayerWindow == nullptr || LoadingBarProgram == 0 || !GLCore) return false;
  TGLCore& core = *GLCore;
  bool abort = false;
  // A core profile context refuses draws without a bound vertex array, even when the shader reads
  // no attributes.
  glBindVertexArray(core.EmptyVertexArray);
  for (std::int32_t frame = 0; frame < frames; ++frame) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, core.WindowWidth, core.WindowHeight);
    // glClear obeys the write masks, so masks left off by earlier rendering would keep old pixels
    // or depth values.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (extraProgram != 0) {
      // A freshly linked program runs once on the GPU while the bar shows.
      glViewport(core.OutputX, core.OutputY, 16, 16);
      glUseProgram(extraProgram);
      glDrawArrays(GL_TRIANGLES, 0, 12);
    }
    glViewport(core.OutputX, core.OutputY, core.OutputWidth, core.OutputHeight);
    glUseProgram(LoadingBarProgram);
    glUniform1f(LoadingBarLocation, fraction);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    PlayerWindow->SwapBuffers();
    if (PumpMessages()) {
      // Leaves the loop instead of returning, so that the bindings below are still reset.
      abort = true;
      break;
    }
  }
  glBindVertexArray(0);
  glUseProgram(0);
  PlayerWindow->Focus();
  return abort;
}

// ------------------------------------------------------------ loading

void PrepareLoadedProject(TDemoLoadTimings* timings) {
  TDemoLoadTimings local;
  TDemoLoadTimings& t = timings ? *timings : local;
  auto start = Clock::now();
  TGLCore& core = *GLCore;
  // The flag covers just the two update calls, and it is cleared on the exception path too before
  // the error goes on to the caller.
  PlayerPreparing = true;
  try {
    core.UpdateResources();
    core.UpdateShaders();
  } catch (...) {
    PlayerPreparing = false;
    throw;
  }
  PlayerPreparing = false;
  // GL calls may return before the GPU has done the work. Waiting here counts that work in the
  // build time and keeps it out of the next measurement.
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  glFinish();
  t.Build = SecondsSince(start);

  start = Clock::now();
  core.HasLastTime = false;
  // Renders once at a time before the song starts, so that work done on a first frame falls into
  // loading and not into playback.
  core.Render(-1.0, true);
  glMemoryBarrier(GL_ALL_BARRIER_BITS);
  glFinish();
  t.Precalculation = SecondsSince(start);
}

void LoadDemoArchive(std::span<const std::uint8_t> zip, TDemoLoadTimings* timings) {
  TDemoLoadTimings local;
  TDemoLoadTimings& t = timings ? *timings : local;
  const auto abortIfAsked = [](float fraction) {
    if (DrawLoadingBar(fraction, 0, 4)) throw EDemoAbort();
  };

  auto start = Clock::now();
  MemoryStream demoStream(zip.data(), zip.size());
  TdkArchiveZIP archive;
  archive.LoadFromStream(demoStream);
  // Clears CurrentZIP on every way out, also when an abort throws. It is declared after the
  // archive and so destroyed first, which keeps the global from pointing at a dead object.
  struct ArchiveScope {
    explicit ArchiveScope(TdkArchiveZIP* a) { CurrentZIP = a; }
    ~ArchiveScope() { CurrentZIP = nullptr; }
  } archiveScope(&archive);

  const TdkArchiveZIPEntry* entry = archive.Entries().Find(kProjectArchiveEntry);
  if (entry == nullptr) return;  // nothing to load: the empty project plays
  MemoryStream projectText;
  entry->SaveToStream(&projectText);
  // Writing left the stream at its end; the project reader has to start from the beginning.
  projectText.Seek(0, SeekOrigin::Begin);
  t.Unzip = SecondsSince(start);
  abortIfAsked(0.0625f);

  start = Clock::now();
  {
    // The lock covers only the change of project data and is released before the long GPU
    // preparation.
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    LoadProjectFromStream(projectText, "", kProjectArchiveBaseName, false);
    Project.ShaderUpdatePending = true;
    ResetProjectRuntimeState();
  }
  t.ProjectLoad = SecondsSince(start);

  PrepareLoadedProject(&t);
  abortIfAsked(1.0f);
}

// ------------------------------------------------------------ playback

void AudioFillCallback(void* /*userData*/, void* buffer, std::int64_t position, std::int32_t frames) {
  // Position and frames count sample frames, and one element of the song is one frame. At position
  // 98000 of a 100000 frame song, a request for 4096 copies 2000 and leaves the rest of the buffer
  // as it was.
  if (buffer == nullptr || frames <= 0 || position < 0) return;
  const TProjectWaveSampleValues& song = Project.WaveSampleValues;
  const auto songFrames = static_cast<std::int64_t>(song.size());
  if (position >= songFrames) return;
  const std::int64_t count = std::min<std::int64_t>(frames, songFrames - position);
  std::memcpy(buffer, song.data() + position, static_cast<std::size_t>(count) * sizeof(TProjectWaveSampleValue));
}

void PlayDemo() {
  {
    std::lock_guard<std::recursive_mutex> lock(ProjectLock);
    // Must come before the loop, which divides by SamplesPerTick.
    UpdateSamplesPerTick();
  }
  // One second of extra frames at 44100 Hz lets playback run on past the last sample before the
  // loop ends.
  const auto endFrame = static_cast<std::int64_t>(Project.WaveSampleValues.size()) + 44100;

  // Without vertical synchronisation from the driver the loop keeps to the
  // display's rate by itself, unless synchronisation was turned off.
  const bool pace = PlayerWindow != nullptr && VerticalSync != 0 && PlayerWindow->SwapInterval() == 0;
  // An unknown rate counts as 60 Hz, which gives a period of about 16.7 ms.
  const std::int32_t rate = SelectedDevMode.Mode.refreshRate > 0 ? SelectedDevMode.Mode.refreshRate : 60;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  auto nextFrame = Clock::now();

  TOutputAudio audio(44100, 2, 16, 4096, &AudioFillCallback, nullptr);
  audio.Play();
  audio.Start();
  QueueScriptedKeys("playing");
  TGLCore& core = *GLCore;
  for (;;) {
    if (PumpMessages()) break;
    const std::int64_t position = audio.GetPosition();
    if (position >= endFrame) break;
    // The audio position is the clock: a slow frame makes the picture skip ahead and does not
    // delay it against the sound.
    core.Render(static_cast<double>(position) / SamplesPerTick, true);
    if (PlayerWindow) PlayerWindow->SwapBuffers();
    if (pace) {
      nextFrame += period;
      const auto now = Clock::now();
      if (nextFrame < now) nextFrame = now;  // a slow frame does not make later ones hurry
      std::this_thread::sleep_until(nextFrame);
    } else {
      std::this_thread::yield();
    }
  }
  audio.Stop();
}

// ------------------------------------------------------------ the player

namespace {

// std::exit does not unwind the stack, so local objects of the callers are not destroyed. Errors
// from RunPlayerWindow arrive here after its scopes have closed, so the demo window is gone and
// the cursor restored before the message appears.
[[noreturn]] void ReportAndExit(const std::exception& e, const std::string& detail) {
  std::string text;
  platform::FormatExceptionReport(text, &e);
  if (!detail.empty()) text += "\r\n\r\n" + detail;
  platform::ShowErrorMessage(kCaption, text);
  std::exit(1);
}

// Everything from the window to the end of playback. Objects are torn down
// in reverse order of their making, also when a step fails.
void RunPlayerWindow(std::span<const std::uint8_t> zip) {
  struct ActiveScope {
    ActiveScope() { PlayerActive = true; }
    ~ActiveScope() {
      PlayerPreparing = false;
      PlayerActive = false;
    }
  } active;

  const TDisplayMode& mode = SelectedDevMode;
  platform::GLWindowOptions options;
  options.width = mode.Mode.width;
  options.height = mode.Mode.height;
  options.fullscreen = FullscreenEnabled;
  options.mode = mode.Mode;
  options.borderless = true;
  options.depthBits = 24;
  std::unique_ptr<platform::GLWindow> window;
  try {
    window = std::make_unique<platform::GLWindow>(options);
  } catch (const platform::ESDLVideo& e) {
    throw EDemoLoading(std::string("The demo window could not be opened: ") + e.what());
  }
  // Declared after the window, so the global is cleared before the window itself is destroyed.
  struct WindowScope {
    explicit WindowScope(platform::GLWindow* w) {
      PlayerWindow = w;
      platform::ShowMouseCursor(false);
    }
    ~WindowScope() {
      PlayerWindow = nullptr;
      platform::ShowMouseCursor(true);
    }
  } windowScope(window.get());
  window->Show();
  window->Focus();
  if (!window->SetSwapInterval(VerticalSync) && VerticalSync < 0) window->SetSwapInterval(1);

  // Made after the window and thus torn down before it, while the context can still delete GL
  // objects. The destructor also runs if InitializeGL throws, since the scope is complete by then.
  struct CoreScope {
    CoreScope() { CreateGLCore(); }
    ~CoreScope() {
      FreeLoadingBarProgram();
      if (!GLCore) return;
      GLCore->FreeBuiltinResources();
      GLCore->ReleaseGPUResources();
      FreeGLCore();
      // The context goes next: nothing may call GL for the project after it.
      SetGLObjectReleaseHooks({});
    }
  } coreScope;
  TGLCore& core = *GLCore;
  try {
    core.InitializeGL();
  } catch (const EGLCoreUnsupported& e) {
    throw EDemoLoading(e.what());
  }
  // The window size must be known before the viewport is updated, and the output size before the
  // bar's program is built from it.
  window->DrawableSize(core.WindowWidth, core.WindowHeight);
  core.UpdateViewport();

  BuildLoadingBarProgram(core.OutputWidth, core.OutputHeight);
  QueueScriptedKeys("loading");
  if (DrawLoadingBar(0.0f, 0, 4)) throw EDemoAbort();
  core.CreateBuiltinResources();

  // Installed last and removed first, so the hook can draw only while the window, core and bar
  // program exist.
  struct HookScope {
    HookScope() { SetLoadingProgressHook(&PlayerLoadingProgress); }
    ~HookScope() { SetLoadingProgressHook(nullptr); }
  } hookScope;
  LoadDemoArchive(zip);
  PlayDemo();
}

}  // namespace

void RunStandalonePlayer() {
  std::span<const std::uint8_t> zip;
  try {
    // The blob is unscrambled in place: the section copy or the test file's
    // bytes, both owned by the main program for the whole run.
    ScrambleDemoData(DemoData, DemoSize, true);
    // A negative size becomes an empty span; cast directly it would turn into a huge length.
    const TDemoBlob blob =
        ReadDemoBlob(std::span<const std::uint8_t>(DemoData, static_cast<std::size_t>(std::max<std::int64_t>(DemoSize, 0))));
    PreferredWidth = blob.width;
    PreferredHeight = blob.height;
    zip = blob.zip;
  } catch (const EDemoData& e) {
    ReportAndExit(e, {});
  }

  // Declared out here so that it outlives both the dialog and the demo window.
  std::unique_ptr<platform::SDLVideo> video;
  try {
    video = std::make_unique<platform::SDLVideo>();
    EnumerateDisplayModes();
  } catch (const platform::ESDLVideo& e) {
    const EDemoLoading failure(std::string("No display for the demo: ") + e.what());
    ReportAndExit(failure, failure.Detail());
  }

  {
    // Same order as DisplayModes, so the index the dialog returns can be used on that table
    // directly.
    std::vector<std::string> descriptions;
    descriptions.reserve(DisplayModes.size());
    for (const TDisplayMode& mode : DisplayModes) descriptions.push_back(mode.Description);
    TFormDemoSettings form(std::move(descriptions), DefaultDisplayMode);
    form.OnShown = [] { QueueScriptedKeys("dialog"); };
    try {
      form.ShowModal();
    } catch (const platform::ESDLVideo& e) {
      const EDemoLoading failure(std::string("The settings dialog could not be opened: ") + e.what());
      ReportAndExit(failure, failure.Detail());
    }
    SelectedDisplayMode = form.SelectedDisplayMode;
    // Closing the dialog without starting is a normal end and shows no error. The range check also
    // covers an empty table, where there is no mode to pick.
    if (!form.StartPressed || SelectedDisplayMode < 0 ||
        SelectedDisplayMode >= static_cast<std::int32_t>(DisplayModes.size())) {
      return;
    }
    SelectedDevMode = DisplayModes[static_cast<std::size_t>(SelectedDisplayMode)];
    FullscreenEnabled = form.FullscreenEnabled;
    VerticalSync = form.VerticalSync;
  }

  // Only these two exception types are reported here; others pass on to the caller. Stopping
  // during playback throws nothing, so the function then returns normally.
  try {
    RunPlayerWindow(zip);
  } catch (const EDemoLoading& e) {
    ReportAndExit(e, e.Detail());
  } catch (const EDemoAbort& e) {
    ReportAndExit(e, "The loading was aborted.");
  }
}

}  // namespace gd
