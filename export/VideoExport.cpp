/*
 * Renders the project frame by frame on a fixed time step and turns the pictures, with the
 * matching slices of the song, into an AVI stream. Lengths and times are seconds in 32.32 fixed
 * point, so the loop converts them to ticks for the host and to rows for the timeline. Pixels
 * travel from the framebuffer into a ring of pack buffers, a few frames later into the pipeline,
 * and from there to the writer. The pipeline has to be finished before the writer, and the busy
 * flags are held until everything else has been torn down.
 */
#include "export/VideoExport.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>

#include "export/AVIFramePipeline.h"
#include "project/EnginePattern.h"
#include "project/EngineTrack.h"
#include "project/Globals.h"
#include "project/MusicTiming.h"
#include "project/ProjectHousekeeping.h"

namespace gd {

namespace {

// Negative, so it differs from a real output size and makes the loop's first pass take over the
// current rectangle.
constexpr std::int32_t kImpossibleSize = -1234;
constexpr std::int32_t kPackBufferCount = 4;

// Clears the busy and export flags and hides the progress window however
// the export leaves.
struct TExportFlags {
  IVideoExportHost& host;
  // Stays false on exits before BeginProgress, so that EndProgress is not called for a window that
  // was never opened.
  bool progressShown = false;
  ~TExportFlags() {
    if (progressShown) host.EndProgress();
    FileOperationBusy = false;
    VideoExportActive = false;
  }
};

// One pixel-pack buffer of the readback ring and the frame it holds.
struct TPackSlot {
  GLuint Buffer = 0;
  std::int64_t FrameIndex = -1;  // -1: empty
  std::int64_t AudioPosition = 0;
  std::int64_t AudioFrames = 0;
  std::int32_t Width = 0, Height = 0;  // of the frame it holds
  std::size_t Capacity = 0;            // bytes of storage
};

// Bytes of a tightly packed RGBA picture. A negative side counts as 0, and widening before the
// multiplication keeps large sizes from overflowing 32 bits.
std::size_t FrameBytes(std::int32_t width, std::int32_t height) {
  return static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4;
}

// Minutes are not folded into hours: 125 gives "02:05" and 3725 gives "62:05".
std::string PlayTimeText(std::int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

// Frames lie at 0, one step, two steps and so on up to and including the length, hence the extra
// one: a length of 2.5 steps gives 3 frames. The export loop runs on the same inclusive bound.
std::int64_t VideoExportFrameCount(std::int64_t length) {
  return length <= 0 ? 0 : length / kVideoExportStep + 1;
}

// The longer of the song and the last pattern order's end, in 32.32 seconds. 88200 song frames,
// for example, give 2 << 32. Orders can only extend the song's length, never shorten it.
std::int64_t ComputeVideoExportLength() {
  std::lock_guard lock(ProjectLock);
  const auto songFrames = static_cast<std::int64_t>(Project.WaveSampleValues.size());
  std::int64_t length = songFrames > 0 ? (songFrames << 32) / 44100 : 0;
  ResetProjectRuntimeState();
  if (!Project.Tracks) return length;
  constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
  for (std::int32_t t = 0; t < Project.Tracks->Count(); ++t) {
    const TEngineTrack* track = Project.Tracks->GetTrack(t);
    if (track == nullptr) continue;
    for (std::int32_t o = 0; o < track->Orders.Count(); ++o) {
      const TEnginePatternOrder* order = track->Orders.GetOrder(o);
      if (order == nullptr) continue;
      // Ticks from a project times 32.32 samples per tick overflow 64 bits
      // long before they stop being plausible: the product is 128-bit.
      const __int128 end = (static_cast<__int128>(order->Time) + order->Duration) *
                           static_cast<__int128>(SamplesPerTickFixed) / 44100;
      // Clamping while still in 128 bits keeps the narrowing cast within range.
      length = std::max<std::int64_t>(length, static_cast<std::int64_t>(std::clamp<__int128>(end, -kMax, kMax)));
    }
  }
  return length;
}

TVideoExportResult ExportVideoAVI(IVideoExportHost& host, Stream& stream, std::int32_t codec,
                                  const TVideoExportOptions& options) {
  TVideoExportResult result;
  // Must come before the flag guard exists, otherwise a refused second call would clear the flags
  // of the operation that is still running.
  if (FileOperationBusy) return result;
  FileOperationBusy = true;
  VideoExportActive = true;
  // Declared first and so destroyed last: the flags drop only after the pipeline, the pack buffers
  // and the writer are gone, also when an exception leaves the function.
  TExportFlags flags{host};

  if (codec < 0) codec = host.ChooseCodec();
  result.Codec = codec;
  if (codec < 0) {
    result.Outcome = TVideoExportResult::eoCancelled;
    return result;
  }
  // Codecs without an encoder are refused before anything is rendered.
  if (codec == acX264_420 || codec == acX264_444) throw EVexaAVIWriter(kH264Unavailable);

  host.ResetRenderState();
  host.BeginProgress();
  flags.progressShown = true;
  host.StopPlayback();

  std::int64_t length = ComputeVideoExportLength();
  // A negative limit means no limit, while 0 ends in the empty outcome below.
  if (options.MaxLength >= 0) length = std::min(length, options.MaxLength);
  result.Length = length;
  if (length <= 0) {
    result.Outcome = TVideoExportResult::eoEmpty;
    return result;
  }

  std::span<const std::uint8_t> song;
  std::int32_t ticksPerRow = 0;
  {
    std::lock_guard lock(ProjectLock);
    // The span borrows the project's samples instead of copying them, so they have to stay in
    // place until the pipeline is done.
    song = {reinterpret_cast<const std::uint8_t*>(Project.WaveSampleValues.data()),
            Project.WaveSampleValues.size() * sizeof(TProjectWaveSampleValue)};
    ticksPerRow = Project.TicksPerRow > 0 ? Project.TicksPerRow : kNewProjectTicksPerRow;
  }
  // One frame is two 16-bit channels, 4 bytes.
  const std::int64_t songFrames = static_cast<std::int64_t>(song.size() / 4);

  const TVideoOutputRect first = host.OutputRect();
  TVexaAVIWriterSettings settings;
  settings.Codec = codec;
  settings.Width = first.Width;
  settings.Height = first.Height;
  settings.FPS = 60;
  // Without a song the audio settings keep their defaults.
  if (songFrames > 0) {
    settings.AudioRate = 44100;
    settings.AudioChannels = 2;
    settings.AudioBits = 16;
  }
  settings.Quality = options.Quality;
  settings.Fast = options.Fast;
  settings.Subsampling = options.Subsampling;
  settings.UseTurboJPEG = options.UseTurboJPEG;
  settings.SegmentLimit = options.SegmentLimit;
  TVexaAVIWriter writer(stream, settings);
  result.Width = writer.Width();
  result.Height = writer.Height();
  result.TurboJPEG = writer.UsingTurboJPEG();

  // Warm-up: the first exported frame and these renders all see a frame
  // time difference of 0.
  for (double ticks : {-1.0, 0.0, 0.0, 0.0}) {
    host.ClearFrameTimeKnown();
    host.Render(ticks);
  }
  host.ClearFrameTimeKnown();

  std::int32_t w = host.OutputRect().Width, h = host.OutputRect().Height;
  std::array<TPackSlot, kPackBufferCount> ring{};
  bool buffersMade = false;
  // Deletes the pack buffers with the preview's context current.
  struct TRingGuard {
    IVideoExportHost& host;
    std::array<TPackSlot, kPackBufferCount>& ring;
    bool& made;
    ~TRingGuard() {
      if (!made) return;
      if (host.MakeCurrent()) {
        for (TPackSlot& slot : ring) glDeleteBuffers(1, &slot.Buffer);
        host.RestoreContext();
      }
      made = false;
    }
  } ringGuard{host, ring, buffersMade};
  if (host.MakeCurrent()) {
    for (TPackSlot& slot : ring) {
      glGenBuffers(1, &slot.Buffer);
      glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.Buffer);
      // At least 4 bytes, so that an empty output still gets a buffer with storage.
      slot.Capacity = std::max<std::size_t>(FrameBytes(w, h), 4);
      glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(slot.Capacity), nullptr, GL_STREAM_DRAW);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    buffersMade = true;
    host.RestoreContext();
  }
  TAVIFramePipeline pipeline(writer, song, w, h);
  w = h = kImpossibleSize;

  std::int64_t time = 0;
  std::uint32_t exportFrame = 0;
  std::int64_t audioPosition = 0;
  std::int32_t ringPosition = 0;
  std::int32_t inFlight = 0;
  std::int64_t lastSecond = -1;
  TVideoOutputRect rect;
  // Ends the reading of new frames only; the loop goes on until the frames still in the ring have
  // been handed over.
  const auto stopReading = [&] {
    return time > length || host.Terminating() || host.AbortRequested() || pipeline.Failed() || pipeline.Full();
  };
  bool stoppedEarly = false;
  while (!stopReading() || inFlight > 0) {
    // A stop request counts as an abort only while frames remain to be read; one that arrives
    // during the final drain leaves the video complete.
    if (!stoppedEarly && time <= length && (host.Terminating() || host.AbortRequested())) stoppedEarly = true;
    // Seconds times 44100 gives samples, and dividing by the samples per tick gives ticks.
    const double t = static_cast<double>(time) * (1.0 / 4294967296.0) * 44100.0 / SamplesPerTick;
    host.SetTimelinePosition(t / ticksPerRow);
    host.Render(t);
    rect = host.OutputRect();
    if (rect.Width != w || rect.Height != h) {
      w = rect.Width;
      h = rect.Height;
    }
    if (buffersMade && host.MakeCurrent()) {
      glMemoryBarrier(GL_ALL_BARRIER_BITS);
      TPackSlot& slot = ring[static_cast<std::size_t>(ringPosition)];
      glBindBuffer(GL_PIXEL_PACK_BUFFER, slot.Buffer);
      // The slot about to be reused holds the oldest frame. With 4 slots, frame 0 is mapped when
      // the fifth pass returns to slot 0, which gives the GPU time to finish the copy and keeps
      // frames in order.
      if (slot.FrameIndex >= 0 && slot.AudioFrames > 0) {
        PAVIQueuedFrame frame = pipeline.AcquireFrame(slot.Width, slot.Height);
        const std::size_t bytes = FrameBytes(slot.Width, slot.Height);
        const void* mapped =
            bytes > 0 ? glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(bytes), GL_MAP_READ_BIT)
                      : nullptr;
        if (mapped != nullptr) {
          std::memcpy(frame->Data.data(), mapped, bytes);
          glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        } else {
          // A failed mapping still submits a zeroed picture, so the frame index and its audio
          // slice are not lost.
          std::fill(frame->Data.begin(), frame->Data.end(), 0);
        }
        pipeline.Submit(slot.FrameIndex, frame, slot.AudioPosition, slot.AudioFrames);
        ++result.FramesRead;
        --inFlight;
      }
      // Marks the slot empty even if nothing new is read, so that draining passes do not submit it
      // twice.
      slot.FrameIndex = -1;
      if (!stopReading() && w > 0 && h > 0) {
        // The output may have grown since the buffer got its storage: it is
        // empty now, so it takes storage for the new size.
        const std::size_t bytes = FrameBytes(w, h);
        if (bytes > slot.Capacity) {
          glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_DRAW);
          slot.Capacity = bytes;
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        // With a pack buffer bound, the null pointer is offset 0 in that buffer, and the call need
        // not wait for the pixels.
        glReadPixels(rect.X, rect.Y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        slot.FrameIndex = exportFrame;
        slot.AudioPosition = audioPosition;
        slot.AudioFrames = kAudioFramesPerVideoFrame;
        slot.Width = w;
        slot.Height = h;
        // Stops at the song's end: with 100 frames left and a larger slice, the position moves by
        // 100 and then stays put. The slot still asks for a full slice.
        audioPosition += std::clamp<std::int64_t>(songFrames - audioPosition, 0, kAudioFramesPerVideoFrame);
        ++inFlight;
      }
      glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
      ringPosition = (ringPosition + 1) % kPackBufferCount;
      host.RestoreContext();
    }
    host.SetTimelinePosition(t / ticksPerRow);
    const std::int64_t second = time >> 32;
    if (second != lastSecond) {
      lastSecond = second;
      host.ShowPlayTime(PlayTimeText(second));
    }
    // Counts passes rather than reads, so the index stays tied to the time even when an empty
    // output yields no picture.
    ++exportFrame;
    time += kVideoExportStep;
    // Draining passes push the time beyond the length, hence the cap at 100. The length is above 0
    // here because empty exports returned earlier.
    host.SetProgress(static_cast<std::int32_t>(std::min<double>(std::round(static_cast<double>(time) / length * 100.0), 100.0)), 100);
  }

  // A stop asked for before the loop read its first frame ends it at once;
  // it is an abort all the same, not a video of no frames "completed".
  if (!stoppedEarly && time <= length && (host.Terminating() || host.AbortRequested())) stoppedEarly = true;
  pipeline.Finish();  // raises what failed on the writer thread
  host.SetProgress(100, 100);
  writer.Finish();
  result.FramesWritten = static_cast<std::uint32_t>(pipeline.FramesWritten());
  result.RefusedVideoFrames = pipeline.RefusedVideoFrames();
  result.RefusedAudioSlices = pipeline.RefusedAudioSlices();
  // A full file takes precedence over an abort when both happened.
  result.Outcome = pipeline.Full() ? TVideoExportResult::eoFileFull
                   : stoppedEarly   ? TVideoExportResult::eoAborted
                                    : TVideoExportResult::eoCompleted;
  return result;
}

}  // namespace gd
