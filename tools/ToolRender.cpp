// render: one frame of a project at a music time, as a PNG picture.
//
// The frame is drawn the way the standalone player draws it: the project is
// loaded, its GPU resources and shaders are built, the precalculation pass
// runs at time -1, and then the engine renders the asked moment into the
// default framebuffer of a headless context the size of the window. The PNG
// holds the whole window (the 16:9 output rectangle and the black bars
// around it), fully opaque, as a screen shows it.
#include <epoxy/gl.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/TarvoJSON.h"
#include "platform/Files.h"
#include "platform/HeadlessGL.h"
#include "platform/ImageCodec.h"
#include "project/Globals.h"
#include "project/OutputChecks.h"
#include "project/MusicTiming.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitStandalonePlayer.h"
#include "tools/ToolEngineScope.h"
#include "tools/ToolPictures.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::tool::UsageError;

// The window must hold the engine's smallest output rectangle (16 x 9), and
// the picture must stay within what the PNG reader accepts.
constexpr std::int32_t kMinWidth = 16;
constexpr std::int32_t kMinHeight = 9;
const gd::platform::TImageLimits kPictureLimits{};

constexpr std::int32_t kFallbackWidth = 1280;
constexpr std::int32_t kFallbackHeight = 720;

bool SaneSize(std::int64_t width, std::int64_t height) {
  return width >= kMinWidth && height >= kMinHeight && width <= kPictureLimits.MaxWidth &&
         height <= kPictureLimits.MaxHeight &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kPictureLimits.MaxPixels;
}

double ParseTime(const std::string& text, const char* option) { return gd::tool::FloatArgument(option, text, 0, 1e15); }

struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

WindowSize ParseSize(const std::string& text) {
  const auto fail = [] {
    return UsageError{"--size must be WIDTHxHEIGHT, from " + std::to_string(kMinWidth) + "x" +
                      std::to_string(kMinHeight) + " to " + std::to_string(kPictureLimits.MaxWidth) + "x" +
                      std::to_string(kPictureLimits.MaxHeight) + " and at most " +
                      std::to_string(kPictureLimits.MaxPixels) + " pixels"};
  };
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw fail();
  std::int64_t width = 0, height = 0;
  const char* begin = text.data();
  const char* mid = begin + x;
  const char* end = begin + text.size();
  const auto w = std::from_chars(begin, mid, width);
  const auto h = std::from_chars(mid + 1, end, height);
  if (w.ec != std::errc() || w.ptr != mid || h.ec != std::errc() || h.ptr != end || !SaneSize(width, height)) {
    throw fail();
  }
  return {static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)};
}

void PrintResourceLog(gd::TGLCore& core) {
  if (core.ResourceErrorLog.empty()) return;
  std::fwrite(core.ResourceErrorLog.data(), 1, core.ResourceErrorLog.size(), stderr);
  core.ResourceErrorLog.clear();
}

int Render(const gd::tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  std::optional<double> tick, seconds;
  std::optional<WindowSize> size;
  if (args.Has("--tick")) tick = ParseTime(args.Value("--tick"), "--tick");
  if (args.Has("--seconds")) seconds = ParseTime(args.Value("--seconds"), "--seconds");
  if (args.Has("--size")) size = ParseSize(args.Value("--size"));
  if (tick.has_value() == seconds.has_value()) throw UsageError{"give either --tick or --seconds"};
  gd::CheckOutputFile(files[1], {.Project = files[0]});

  try {
    gd::tool::LoadProjectWithWarnings("render", files[0]);
  } catch (...) {
    return gd::tool::ReportProjectError("render", files[0]);
  }
  WindowSize window;
  {
    std::lock_guard lock(gd::ProjectLock);
    // As the player does after loading: every shader is built, the
    // per-playback state starts afresh.
    gd::Project.ShaderUpdatePending = true;
    gd::ResetProjectRuntimeState();
    if (size) {
      window = *size;
    } else if (SaneSize(gd::Project.DefaultPresentWidth, gd::Project.DefaultPresentHeight)) {
      window = {gd::Project.DefaultPresentWidth, gd::Project.DefaultPresentHeight};
    } else {
      std::fprintf(stderr, "glimmerdock-tool render: the project's size %dx%d is unusable; rendering %dx%d\n",
                   gd::Project.DefaultPresentWidth, gd::Project.DefaultPresentHeight, kFallbackWidth,
                   kFallbackHeight);
      window = {kFallbackWidth, kFallbackHeight};
    }
  }

  gd::platform::HeadlessGLContext context(
      gd::platform::HeadlessGLOptions{.pbufferWidth = window.width, .pbufferHeight = window.height});
  // The driver may give a smaller surface than asked; the viewport of a
  // freshly bound surface is its size.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[2] != window.width || viewport[3] != window.height) {
    std::fprintf(stderr, "glimmerdock-tool render: the GL driver cannot draw %dx%d pixels\n", window.width,
                 window.height);
    return 1;
  }

  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(window.width) * static_cast<std::size_t>(window.height) *
                                   4);
  {
    gd::tool::EngineScope core;
    core->InitializeGL();
    core->WindowWidth = window.width;
    core->WindowHeight = window.height;
    core->UpdateViewport();
    core.CreateBuiltinResources();
    // Resources, shaders and the precalculation pass, as the player does.
    gd::PrepareLoadedProject();
    if (!core->ShaderErrorLog.empty()) {
      std::fwrite(core->ShaderErrorLog.data(), 1, core->ShaderErrorLog.size(), stderr);
      std::fprintf(stderr, "glimmerdock-tool render: shaders failed to build; nothing written\n");
      return 1;
    }
    PrintResourceLog(*core);

    // The player derives the tick rate from the tempo when playback starts,
    // after the precalculation pass.
    {
      std::lock_guard lock(gd::ProjectLock);
      gd::UpdateSamplesPerTick();
    }
    const double ticks = tick ? *tick : *seconds * 44100.0 / gd::SamplesPerTick;
    core->Render(ticks, true);
    glFinish();
    PrintResourceLog(*core);
    // A later pass (a resource rebuilt during the frame) may have built
    // shaders again; its log is the final word.
    if (!core->ShaderErrorLog.empty()) {
      std::fwrite(core->ShaderErrorLog.data(), 1, core->ShaderErrorLog.size(), stderr);
      std::fprintf(stderr, "glimmerdock-tool render: shaders failed to build; nothing written\n");
      return 1;
    }

    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, window.width, window.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }

  gd::tool::WriteFramebufferAsPNG(files[1], pixels, window.width, window.height, kPictureLimits);
  return 0;
}

}  // namespace

GD_TOOL_COMMAND("render", "PROJECT.vlq (--tick T | --seconds S) [--size WxH] OUT.png", Render);
