// The hand-over between the thread that reads frames back from OpenGL and the
// thread that converts, encodes and writes them.
//
// A pool of frame buffers circulates through two lock-free queues: the
// rendering thread takes a free buffer (AcquireFrame), fills it and queues it
// with its frame index and audio slice (Submit); the writer thread
// (`TAVIWriterThread`) writes the frame and the slice of the song through
// `TVexaAVIWriter` and hands the buffer back. Two automatic-reset events pace
// the threads (a frame was queued; a frame is done), with waits of 1000 ms.
// A buffer belongs to exactly one side at a time, so at most `poolSize`
// frames are between readback and file.
//
// The song is read on the writer thread without any lock: nothing may
// replace it while a pipeline exists.
//
// Errors on the writer thread (a failed write) stop the writing; buffers keep
// circulating so the renderer never waits for ever, `Failed()` tells the
// renderer to stop, and `Finish()` raises the error again on the caller's
// thread. Frames and audio chunks the writer refuses (the file's segment
// limit) are counted, and `Full()` tells the renderer to stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <vector>

#include "base/Velmar.h"
#include "export/VexaAVIWriter.h"

namespace gd {

// 44100 Hz sample frames per video frame at 60 frames per second.
inline constexpr std::int64_t kAudioFramesPerVideoFrame = 735;
inline constexpr std::int32_t kAVIFramePoolSize = 8;
inline constexpr std::size_t kAVIWriterThreadStack = 4194304;

// One reusable frame buffer: Width x Height RGBA pixels, rows bottom-up.
struct TAVIQueuedFrame {
  std::vector<std::uint8_t> Data;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};
using PAVIQueuedFrame = TAVIQueuedFrame*;

// One frame handed to the writer thread; a negative index (no frame) ends it.
struct TAVIFrameQueueItem {
  std::int64_t FrameIndex = -1;
  PAVIQueuedFrame Frame = nullptr;
  std::int64_t AudioPosition = 0;
  std::int64_t AudioFrames = 0;
};

using TAVIFrameQueue = TVelmarUnboundedQueue<TAVIFrameQueueItem>;
using TAVIFrameDataQueue = TVelmarUnboundedQueue<PAVIQueuedFrame>;

class TAVIFramePipeline;

class TAVIWriterThread final : public TVelmarThread {
 public:
  explicit TAVIWriterThread(TAVIFramePipeline& pipeline);
  ~TAVIWriterThread() override;

  TVelmarEvent NewFrameEvent{false, false};
  TVelmarEvent FrameDoneEvent{false, false};

 protected:
  void Execute() override;

 private:
  TAVIFramePipeline& pipeline_;
};

class TAVIFramePipeline {
 public:
  // `song`: 44100 Hz stereo 16-bit frames (4 bytes each), empty for none;
  // audio is written only when the writer has an audio stream. Starts the
  // writer thread; the pool buffers get width x height pixels.
  TAVIFramePipeline(TVexaAVIWriter& writer, std::span<const std::uint8_t> song, std::int32_t width,
                    std::int32_t height, std::int32_t poolSize = kAVIFramePoolSize);
  // Ends the writer thread (Finish without raising).
  ~TAVIFramePipeline();
  TAVIFramePipeline(const TAVIFramePipeline&) = delete;
  TAVIFramePipeline& operator=(const TAVIFramePipeline&) = delete;

  // A free buffer of width x height pixels (reallocated when its size
  // differs), waiting for the writer to hand one back.
  PAVIQueuedFrame AcquireFrame(std::int32_t width, std::int32_t height);
  // Queues a filled buffer with its audio slice and wakes the writer.
  void Submit(std::int64_t frameIndex, PAVIQueuedFrame frame, std::int64_t audioPosition, std::int64_t audioFrames);
  // Queues the end marker, waits for the writer thread and raises what
  // failed on it. Idempotent.
  void Finish();

  bool Failed() const { return failed_.load(); }
  bool Full() const { return refusedVideo_.load() + refusedAudio_.load() > 0; }
  std::uint64_t RefusedVideoFrames() const { return refusedVideo_.load(); }
  std::uint64_t RefusedAudioSlices() const { return refusedAudio_.load(); }
  std::uint64_t FramesWritten() const { return written_.load(); }

 private:
  friend class TAVIWriterThread;
  // Writer thread: one queued frame into the file.
  void WriteAVIFrame(const TAVIFrameQueueItem& item);

  TVexaAVIWriter& writer_;
  std::span<const std::uint8_t> song_;
  std::vector<std::unique_ptr<TAVIQueuedFrame>> pool_;
  TAVIFrameQueue frameQueue_;
  TAVIFrameDataQueue dataQueue_;
  std::vector<std::uint8_t> audioSlice_;  // writer thread only
  std::atomic<bool> failed_{false};
  std::exception_ptr error_;  // written by the writer thread before it ends
  std::atomic<std::uint64_t> refusedVideo_{0}, refusedAudio_{0}, written_{0};
  std::unique_ptr<TAVIWriterThread> thread_;
  bool finished_ = false;
};

}  // namespace gd
