// jpeg-encode: a PNG picture through the built-in baseline JPEG encoder.
// avi-write: bottom-up RGBA frames from stdin into an AVI file, with an
// optional raw song sliced 735 sample frames per frame.
// export-video: a project rendered on a headless context into an AVI file,
// the editor's video export from the command line.
#include <epoxy/gl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/TarvoJSON.h"
#include "export/AVIFramePipeline.h"
#include "export/ExportChecks.h"
#include "export/VexaAVIWriter.h"
#include "export/VexaJPEGEncoder.h"
#include "export/VideoExport.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/HeadlessGL.h"
#include "platform/ImageCodec.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemError.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/OutputChecks.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "project/ProjectServices.h"
#include "runtime/UnitGLCore.h"
#include "runtime/UnitStandalonePlayer.h"
#include "tools/ToolEngineScope.h"
#include "tools/ToolRegistry.h"

namespace {

using gd::tool::UsageError;

// 44100 Hz at 60 frames per second.
constexpr std::size_t kSliceFrames = 735;

// Encodes pictures to JPEG, packs raw frames and sound into AVI files, and renders whole projects
// to AVI. The AVI commands write to a temporary file beside the target and commit it after the
// writer is done, with a signal scope active throughout. The project export also needs a strict
// order: load the project, create the GL context, start the engine on it, build the project's
// resources, then run the export loop. That loop calls back into a host object for rendering,
// progress and the stop request, which a signal raises through one global flag.
std::int64_t ParseInteger(const std::string& text, const char* option, std::int64_t low, std::int64_t high) {
  return gd::tool::IntArgument(option, text, low, high);
}

// Both x264 names are accepted here, so that export-video can answer them with its own message
// instead of a usage error.
std::int32_t ParseCodec(const std::string& text) {
  if (text == "rgb2") return gd::acRGB2;
  if (text == "i420") return gd::acI420;
  if (text == "mjpeg" || text == "mjpg") return gd::acMJPG;
  if (text == "x264_420") return gd::acX264_420;
  if (text == "x264_444") return gd::acX264_444;
  throw UsageError{"--codec must be rgb2, i420 or mjpeg"};
}

void ParseFrameSize(const std::string& text, std::int32_t& width, std::int32_t& height) {
  const std::size_t x = text.find('x');
  if (x == std::string::npos) throw UsageError{"--size must be WIDTHxHEIGHT"};
  // Each side may be up to 2^30, which fits 32 bits, and width times height times 4 is then at
  // most 2^62, which fits a 64-bit size. ExportVideo applies narrower limits of its own.
  width = static_cast<std::int32_t>(ParseInteger(text.substr(0, x), "--size width", 1, 1 << 30));
  height = static_cast<std::int32_t>(ParseInteger(text.substr(x + 1), "--size height", 1, 1 << 30));
}

int JPEGEncode(const gd::tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  const auto quality = static_cast<std::int32_t>(args.Int("--quality", 1, 100, 75));
  // The encoder's codes are -1 for automatic, 0 for 444, 1 for 422 and 2 for 420.
  std::int32_t subsampling = -1;
  if (args.Has("--subsampling")) {
    const std::string s = args.Value("--subsampling");
    if (s == "auto") subsampling = -1;
    else if (s == "444") subsampling = 0;
    else if (s == "422") subsampling = 1;
    else if (s == "420") subsampling = 2;
    else throw UsageError{"--subsampling must be auto, 444, 422 or 420"};
  }
  const bool fast = args.Has("--fast");
  gd::CheckOutputFile(files[1], {.Files = {files[0]}});
  gd::platform::TDecodedImage image;
  std::string reason;
  if (!gd::platform::DecodePNG(gd::platform::ReadWholeFile(files[0]), image, &reason)) {
    std::fprintf(stderr, "glimmerdock-tool jpeg-encode: %s: %s\n", files[0].c_str(), reason.c_str());
    return 1;
  }
  // The encoder takes rows bottom-up, as OpenGL reads them back.
  const std::size_t stride = static_cast<std::size_t>(image.Width) * 4;
  std::vector<std::uint8_t> bottomUp(image.Pixels.size());
  for (std::int32_t y = 0; y < image.Height; ++y) {
    // Row y goes to row Height - 1 - y: in a picture three rows high, row 0 is copied to row 2 and
    // row 1 stays in the middle.
    std::memcpy(bottomUp.data() + static_cast<std::size_t>(image.Height - 1 - y) * stride,
                image.Pixels.data() + static_cast<std::size_t>(y) * stride, stride);
  }
  // Room for twice the raw size, and at least 4096 bytes so that tiny pictures still have space
  // for the JPEG headers: 16x16 pixels are 1024 bytes, doubled 2048, so 4096 is used. The encoder
  // is given this size as its limit and returns 0 on failure.
  std::vector<std::uint8_t> out(std::max<std::size_t>(bottomUp.size() * 2, 4096));
  gd::TVexaJPEGEncoder encoder;
  const std::size_t size =
      encoder.Encode(bottomUp.data(), out.data(), image.Width, image.Height, quality, out.size(), fast, subsampling);
  if (size == 0) {
    std::fprintf(stderr, "glimmerdock-tool jpeg-encode: the picture cannot be encoded\n");
    return 1;
  }
  gd::platform::ReplaceFileAtomically(files[1], out.data(), size, gd::platform::kDataFileMode);
  return 0;
}

// Reads all frames from stdin, then adds them one by one, each followed by its slice of the song
// when there is one. Chunks the writer refuses are counted and do not stop the loop: the file is
// still finished and committed, but the exit code is 1.
int AVIWrite(const gd::tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  gd::TVexaAVIWriterSettings settings;
  if (!args.Has("--codec") || !args.Has("--size")) throw UsageError{"expected OUT.avi, --codec and --size"};
  settings.Codec = ParseCodec(args.Value("--codec"));
  ParseFrameSize(args.Value("--size"), settings.Width, settings.Height);
  const std::string audioFile = args.Value("--audio");
  settings.SegmentLimit = args.Int("--segment-limit", 1, gd::kAVIDefaultSegmentLimit, settings.SegmentLimit);
  settings.Quality = static_cast<std::int32_t>(args.Int("--quality", 1, 100, settings.Quality));
  if (args.Has("--no-turbojpeg")) settings.UseTurboJPEG = false;
  std::vector<std::uint32_t> indices;
  if (args.Has("--indices")) {
    // Frame index of each input frame (default 0, 1, 2, ...): a gap makes
    // index entries that repeat the next picture.
    const std::string list = args.Value("--indices");
    // "0,1,3" is cut at positions 1 and 3 and at the end, 5, after which at is 6 and the loop
    // stops. The <= makes an empty item after a last comma reach ParseInteger too, instead of
    // being dropped silently.
    for (std::size_t at = 0; at <= list.size();) {
      const std::size_t comma = std::min(list.find(',', at), list.size());
      indices.push_back(static_cast<std::uint32_t>(ParseInteger(list.substr(at, comma - at), "--indices", 0, 0x7FFFFFFF)));
      at = comma + 1;
    }
  }
  gd::CheckOutputFile(files[0], {.Files = {audioFile}});
  std::vector<std::uint8_t> song;
  if (!audioFile.empty()) {
    song = gd::platform::ReadWholeFile(audioFile);
    // The raw song has no header, so its format is fixed: 44100 Hz, two channels, 16 bits, which
    // makes 4 bytes per sample frame.
    settings.AudioRate = 44100;
    settings.AudioChannels = 2;
    settings.AudioBits = 16;
  }
  const std::vector<std::uint8_t> input = gd::tool::ReadStdin();
  const std::size_t frameBytes = static_cast<std::size_t>(settings.Width) * static_cast<std::size_t>(settings.Height) * 4;
  // Empty input passes this test as zero frames.
  if (input.size() % frameBytes != 0) {
    std::fprintf(stderr, "glimmerdock-tool avi-write: stdin holds %zu bytes, not whole %dx%d RGBA frames\n",
                 input.size(), settings.Width, settings.Height);
    return 1;
  }
  try {
    // Declared before the file so that it is still active when the file object is destroyed, on
    // success as well as on an early return or exception.
    const gd::platform::SignalCleanupScope signals;
    auto file = gd::platform::FileStream::CreateTemporaryFor(files[0]);
    gd::TVexaAVIWriter writer(file, settings);
    std::vector<std::uint8_t> frame(frameBytes);
    std::vector<std::uint8_t> slice(kSliceFrames * 4);
    std::size_t refused = 0;
    const std::size_t frames = input.size() / frameBytes;
    // The indices pair up with the frames by position, so the counts must match. Returning here
    // leaves the temporary file uncommitted.
    if (!indices.empty() && indices.size() != frames) {
      std::fprintf(stderr, "glimmerdock-tool avi-write: %zu indices for %zu frames\n", indices.size(), frames);
      return 1;
    }
    for (std::size_t n = 0; n < frames; ++n) {
      std::memcpy(frame.data(), input.data() + n * frameBytes, frameBytes);
      const std::uint32_t index = indices.empty() ? static_cast<std::uint32_t>(n) : indices[n];
      if (!writer.AddVideoFrame(frame.data(), settings.Width, settings.Height, index)) ++refused;
      if (settings.AudioRate > 0) {
        // Cleared each time, so a short or missing piece of the song becomes silence rather than a
        // repeat of the previous slice.
        std::fill(slice.begin(), slice.end(), 0);
        // The position follows the input frame number n, not the frame index, so gaps in --indices
        // skip no sound. A slice is 735 * 4 = 2940 bytes. With a 5000 byte song, frame 0 takes
        // 2940 bytes, frame 1 takes 2060 and 880 bytes of silence, and later frames are silent.
        // Sound beyond the last frame is not written.
        const std::size_t at = n * slice.size();
        if (at < song.size()) std::memcpy(slice.data(), song.data() + at, std::min(slice.size(), song.size() - at));
        if (!writer.AddAudio(slice.data(), static_cast<std::uint32_t>(slice.size()), index)) ++refused;
      }
    }
    // Finish has to come before Commit, because the file must be complete when it appears under
    // the target's name.
    writer.Finish();
    file.Commit();
    if (refused > 0) {
      std::fprintf(stderr, "glimmerdock-tool avi-write: %zu chunks did not fit into the file\n", refused);
      return 1;
    }
  } catch (const gd::EVexaAVIWriter& e) {
    std::fprintf(stderr, "glimmerdock-tool avi-write: %s\n", e.what());
    return 1;
  }
  return 0;
}

// --- export-video ------------------------------------------------------------

// The signal that asked the export to stop, 0 while none did.
volatile std::sig_atomic_t gInterrupted = 0;

// The render engine on a headless context whose pbuffer is the preview's
// window; the context stays current, so there is nothing to switch.
class HeadlessExportHost final : public gd::IVideoExportHost {
 public:
  // Keeps a reference to the engine core, which must outlive the host. Progress is tied to
  // descriptor 2 being a terminal, so redirected error output gets no progress bar.
  explicit HeadlessExportHost(gd::TGLCore& core) : core_(core), tty_(::isatty(2) != 0) {}
  void Render(double ticks) override { core_.Render(ticks, true); }
  void ClearFrameTimeKnown() override { core_.HasLastTime = false; }
  gd::TVideoOutputRect OutputRect() override {
    return {core_.OutputX, core_.OutputY, core_.OutputWidth, core_.OutputHeight};
  }
  bool MakeCurrent() override { return true; }
  // Stores the text without drawing it; it appears the next time SetProgress draws the bar.
  void ShowPlayTime(const std::string& text) override { playTime_ = text; }
  void SetProgress(std::int32_t position, std::int32_t maximum) override {
    // Repeated positions are dropped to avoid redrawing the same bar, and a maximum of zero or
    // less would break the divisions below.
    if (!tty_ || maximum <= 0 || position == shown_) return;
    shown_ = position;
    const int width = 40;
    // For position 30 of 120 this gives 10 filled cells out of 40, printed with 25%. The carriage
    // return puts the next bar over this one.
    const int filled = position * width / maximum;
    std::fprintf(stderr, "\r[%s%s] %3d%% %s", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), '.').c_str(), position * 100 / maximum,
                 playTime_.c_str());
    std::fflush(stderr);
  }
  void EndProgress() override {
    // Ends the bar's line, so later messages start on a fresh one. Nothing is printed when no bar
    // was drawn.
    if (tty_ && shown_ >= 0) std::fputc('\n', stderr);
  }
  bool AbortRequested() override { return gInterrupted != 0; }

 private:
  gd::TGLCore& core_;
  bool tty_;
  // Last position drawn; -1 means none yet, so that position 0 is still drawn.
  std::int32_t shown_ = -1;
  std::string playTime_;
};

// Exports one project and turns the outcome into an exit code: 0 when complete, 128 plus the
// signal number when interrupted, otherwise 1. Options, codec and target are checked first, before
// the project is loaded and a GL context is created.
int ExportVideo(const gd::tool::Arguments& args) {
  const std::vector<std::string>& files = args.Words();
  const std::int32_t codec = args.Has("--codec") ? ParseCodec(args.Value("--codec")) : gd::acMJPG;
  // Zero stands for "no --size given", since ParseFrameSize accepts nothing below 1; the project's
  // own size is used later.
  std::int32_t width = 0, height = 0;
  if (args.Has("--size")) {
    ParseFrameSize(args.Value("--size"), width, height);
    if (width < 16 || height < 9 || width > 16384 || height > 16384) {
      throw UsageError{"--size must be from 16x9 to 16384x16384"};
    }
  }
  gd::TVideoExportOptions options;
  if (args.Has("--no-turbojpeg")) options.UseTurboJPEG = false;
  if (args.Has("--max-seconds"))
    options.MaxLength = static_cast<std::int64_t>(std::ldexp(args.Float("--max-seconds", 0, 1e9, 0), 32));
  options.SegmentLimit = args.Int("--segment-limit", 1, gd::kAVIDefaultSegmentLimit, options.SegmentLimit);
  const char* me = "glimmerdock-tool export-video";
  if (codec == gd::acX264_420 || codec == gd::acX264_444) {
    std::fprintf(stderr, "%s: %s\n", me, gd::kH264Unavailable);
    return 1;
  }
  try {
    gd::CheckExportTarget(files[1], files[0]);
  } catch (const gd::EExportRefused& e) {
    std::fprintf(stderr, "%s: %s\n", me, e.what());
    return 1;
  }
  try {
    gd::tool::LoadProjectWithWarnings("export-video", files[0], false);
  } catch (...) {
    return gd::tool::ReportProjectError("export-video", files[0]);
  }
  {
    // The lock is held for this block alone and released before the GL context and the engine are
    // set up.
    std::lock_guard lock(gd::ProjectLock);
    if (const std::string missing = gd::MissingMusicMessage(files[0]); !missing.empty())
      std::fprintf(stderr, "%s: warning: %s; the video is silent\n", me, missing.c_str());
    gd::Project.ShaderUpdatePending = true;
    gd::ResetProjectRuntimeState();
    if (width == 0) {
      width = gd::Project.DefaultPresentWidth;
      height = gd::Project.DefaultPresentHeight;
      // An unusable size stored in the project falls back to 1280x720 with a message, whereas the
      // same size given by --size is a usage error.
      if (width < 16 || height < 9 || width > 16384 || height > 16384) {
        std::fprintf(stderr, "%s: the project's size %dx%d is unusable; rendering 1280x720\n", me, width, height);
        width = 1280;
        height = 720;
      }
    }
  }
  // Must exist before the engine, whose setup makes GL calls. Being declared first, it is also
  // destroyed after the engine.
  gd::platform::HeadlessGLContext context(
      gd::platform::HeadlessGLOptions{.pbufferWidth = width, .pbufferHeight = height});
  // A new context's viewport starts at the size of its surface, so a difference here shows that
  // the driver gave a smaller surface than requested. Checking now avoids rendering cropped
  // frames.
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  if (viewport[2] != width || viewport[3] != height) {
    std::fprintf(stderr, "%s: the GL driver cannot draw %dx%d pixels\n", me, width, height);
    return 1;
  }
  gd::tool::EngineScope core;
  core->InitializeGL();
  // The window size is set to the video size before UpdateViewport, which has to run again if
  // these values change.
  core->WindowWidth = width;
  core->WindowHeight = height;
  core->UpdateViewport();
  core.CreateBuiltinResources();
  gd::PrepareLoadedProject();
  // PrepareLoadedProject has just run, so the log now covers the project's shaders. Any entry ends
  // the export before an output file is created.
  if (!core->ShaderErrorLog.empty()) {
    std::fwrite(core->ShaderErrorLog.data(), 1, core->ShaderErrorLog.size(), stderr);
    std::fprintf(stderr, "%s: shaders failed to build; nothing written\n", me);
    return 1;
  }
  {
    std::lock_guard lock(gd::ProjectLock);
    gd::UpdateSamplesPerTick();
  }
  HeadlessExportHost host(*core);
  gd::TVideoExportResult result;
  try {
    // SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the export to stop: the file
    // is completed, shorter; a second one, or any other terminating signal,
    // removes the temporary file and ends the process at once.
    gInterrupted = 0;
    gd::platform::SignalCleanupScope signals({SIGINT, SIGTERM, SIGHUP, SIGQUIT}, &gInterrupted);
    // Written beside the target and renamed when complete: a failed export
    // leaves no file under the target's name.
    auto file = gd::platform::FileStream::CreateTemporaryFor(files[1]);
    result = gd::ExportVideoAVI(host, file, codec, options);
    // An uncommitted file never takes the target's name. An aborted export can still be committed
    // when its shortened file is complete.
    if (result.FileComplete()) file.Commit();
  } catch (const gd::EVexaAVIWriter& e) {
    std::fprintf(stderr, "%s: %s\n", me, e.what());
    return 1;
  } catch (const gd::platform::ESystemError& e) {
    std::fprintf(stderr, "%s: %s\n", me, e.what());
    return 1;
  }
  // Resource errors are passed on as messages and leave the exit code alone, unlike shader errors
  // above.
  if (!core->ResourceErrorLog.empty()) std::fwrite(core->ResourceErrorLog.data(), 1, core->ResourceErrorLog.size(), stderr);
  // A stop signal that came after the last frame was read still ends the
  // run as interrupted: the caller asked for it, and exit 0 would say
  // otherwise.
  if (gInterrupted != 0 && result.Outcome == gd::TVideoExportResult::eoCompleted)
    result.Outcome = gd::TVideoExportResult::eoAborted;
  // Success is reported on stdout and all other outcomes on stderr, so a caller can read the frame
  // count without filtering.
  switch (result.Outcome) {
    case gd::TVideoExportResult::eoEmpty:
      std::fprintf(stderr, "%s: the project has neither music nor pattern orders; nothing written\n", me);
      return 1;
    case gd::TVideoExportResult::eoAborted:
    {
      // Only a signal aborts here; exit as shells report a signal's end.
      const int signal = gInterrupted != 0 ? static_cast<int>(gInterrupted) : SIGINT;
      if (result.FramesWritten == 0)
        std::fprintf(stderr, "%s: interrupted by SIG%s before the first frame; nothing written\n", me,
                     sigabbrev_np(signal));
      else
        std::fprintf(stderr, "%s: interrupted by SIG%s; %u frames written\n", me, sigabbrev_np(signal),
                     result.FramesWritten);
      // SIGINT, number 2, gives 130 and SIGTERM, number 15, gives 143.
      return 128 + signal;
    }
    case gd::TVideoExportResult::eoFileFull:
      std::fprintf(stderr, "%s: the AVI file is full: %llu frames and %llu audio slices were refused\n", me,
                   static_cast<unsigned long long>(result.RefusedVideoFrames),
                   static_cast<unsigned long long>(result.RefusedAudioSlices));
      return 1;
    case gd::TVideoExportResult::eoCompleted:
      std::printf("%u frames %dx%d%s\n", result.FramesWritten, result.Width, result.Height,
                  result.TurboJPEG ? " turbojpeg" : "");
      return 0;
    default:
      return 1;
  }
}

}  // namespace

GD_TOOL_COMMAND("export-video",
                "PROJECT.vlq OUT.avi [--codec rgb2|i420|mjpeg] [--size WxH] [--no-turbojpeg] [--max-seconds S] "
                "[--segment-limit N]",
                ExportVideo);
GD_TOOL_COMMAND("jpeg-encode", "IN.png OUT.jpg [--quality Q] [--subsampling auto|444|422|420] [--fast]", JPEGEncode);
GD_TOOL_COMMAND("avi-write",
                "OUT.avi --codec rgb2|i420|mjpeg --size WxH [--audio IN.raw] [--segment-limit N] [--quality Q] "
                "[--no-turbojpeg] [--indices I,I,...] < frames.rgba",
                AVIWrite);
