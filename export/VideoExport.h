// The video export: renders the open project from music time 0 to its end at
// 60 frames per second and writes it with its song into an AVI file.
//
// Rendering and readback run on the calling thread, which owns the OpenGL
// context of the host's preview; frames travel through a ring of four
// pixel-pack buffers (a frame read in one pass is mapped four passes later,
// so the copy does not wait for the GPU) into the frame pool of a
// `TAVIFramePipeline`, whose writer thread encodes and writes them.
//
// Frame n shows the production at n x 0x4444444 / 2^32 seconds and carries
// 735 sample frames of the song (silence past its end). The length is the
// song's, extended to the end of the last pattern order.
//
// The host (the editor's main window with its preview, or the command line's
// headless context) is reached only through `IVideoExportHost`.
#pragma once

#include <cstdint>
#include <string>

#include "base/Stream.h"
#include "export/VexaAVIWriter.h"

namespace gd {

// 2^32 / 60, truncated: one frame of music time in 32.32 seconds.
inline constexpr std::int64_t kVideoExportStep = 0x4444444;

struct TVideoOutputRect {
  std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
};

class IVideoExportHost {
 public:
  virtual ~IVideoExportHost() = default;
  // The codec for a negative codec argument (the codec dialog); negative:
  // cancelled.
  virtual std::int32_t ChooseCodec() { return -1; }
  // Before anything else: the host's render state reset.
  virtual void ResetRenderState() {}
  // Playing flag cleared, audio output stopped, ticking thread notified.
  virtual void StopPlayback() {}
  // One frame through the preview at a music time in ticks, as playing.
  virtual void Render(double ticks) = 0;
  // Clears the engine's "previous frame time known" flag.
  virtual void ClearFrameTimeKnown() = 0;
  // The render engine's output rectangle (in the preview's framebuffer 0).
  virtual TVideoOutputRect OutputRect() = 0;
  // Makes the preview's context current, remembering the previous one;
  // false when there is no context to read from.
  virtual bool MakeCurrent() = 0;
  virtual void RestoreContext() {}
  virtual void SetTimelinePosition(double rows) { (void)rows; }
  virtual void ShowPlayTime(const std::string& text) { (void)text; }
  // Shows the progress window at 0 of 100 with its abort flag cleared.
  virtual void BeginProgress() {}
  virtual void SetProgress(std::int32_t position, std::int32_t maximum) { (void)position, (void)maximum; }
  virtual void EndProgress() {}
  virtual bool AbortRequested() = 0;
  virtual bool Terminating() { return false; }
};

struct TVideoExportOptions {
  std::int32_t Quality = 95;
  bool Fast = true;
  std::int32_t Subsampling = 0;  // 4:4:4
  bool UseTurboJPEG = true;
  std::int64_t SegmentLimit = kAVIDefaultSegmentLimit;
  // Stops after this much music time (32.32 seconds); negative: no limit.
  std::int64_t MaxLength = -1;
};

struct TVideoExportResult {
  enum TOutcome {
    eoBusy,       // another file operation runs; nothing happened
    eoCancelled,  // no codec chosen
    eoEmpty,      // neither music nor pattern orders: nothing written
    eoCompleted,  // rendered to the end
    eoAborted,    // stopped by the user or the application's end; the file is complete and shorter
    eoFileFull,   // the file's segment limit refused frames or audio; complete up to there
  };
  TOutcome Outcome = eoBusy;
  std::int32_t Codec = -1;
  std::int64_t Length = 0;          // 32.32 seconds
  std::uint32_t FramesRead = 0;     // frames read back and handed to the writer
  std::uint32_t FramesWritten = 0;  // video chunks written
  std::uint64_t RefusedVideoFrames = 0;
  std::uint64_t RefusedAudioSlices = 0;
  std::int32_t Width = 0, Height = 0;  // of the stream
  bool TurboJPEG = false;
  // Whether the stream holds a complete AVI file worth keeping: an export
  // stopped before its first frame leaves none.
  bool FileComplete() const {
    return Outcome == eoCompleted || (Outcome == eoAborted && FramesWritten > 0) || Outcome == eoFileFull;
  }
};

// Length of the production in 32.32 seconds: the song's frames and the end
// of every pattern order ((time + duration) x SamplesPerTickFixed div 44100,
// in 128-bit arithmetic, clamped to the 64-bit range). Resets the project's
// run-time state first. Takes ProjectLock.
std::int64_t ComputeVideoExportLength();
// Frames an export of that length has: floor(length / step) + 1 (0 for 0).
std::int64_t VideoExportFrameCount(std::int64_t length);

// Renders the project into `stream` as AVI (codec numbers of
// TVexaAVICodec; negative asks the host). Sets FileOperationBusy and
// VideoExportActive while it runs (returns eoBusy when the first is set) and
// clears both in all cases. Stream and writer errors, and EVexaAVIWriter for
// codecs without an encoder, leave as exceptions after the pipeline has
// stopped; the stream then holds no usable file.
TVideoExportResult ExportVideoAVI(IVideoExportHost& host, Stream& stream, std::int32_t codec,
                                  const TVideoExportOptions& options = {});

}  // namespace gd
