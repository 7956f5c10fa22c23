/*
 * Moves rendered frames to a writer thread and brings their buffers back. AcquireFrame and Submit
 * run on the rendering side, while Execute takes items off the queue, writes each with its piece
 * of the song and returns the buffer. Finish queues an end marker behind the frames already
 * submitted, so those are handled before the thread ends.
 */
#include "export/AVIFramePipeline.h"

#include <algorithm>
#include <cstring>

namespace gd {

TAVIWriterThread::TAVIWriterThread(TAVIFramePipeline& pipeline)
    : TVelmarThread(kAVIWriterThreadStack), pipeline_(pipeline) {
  Start();
}

TAVIWriterThread::~TAVIWriterThread() {
  Terminate();
  // Without this signal the join could last until the 1000 ms wait runs out.
  NewFrameEvent.SetEvent();
  WaitFor();
}

void TAVIWriterThread::Execute() {
  for (;;) {
    TAVIFrameQueueItem item;
    if (pipeline_.frameQueue_.Dequeue(item)) {
      if (item.FrameIndex < 0 || item.Frame == nullptr) break;
      pipeline_.WriteAVIFrame(item);
      // The buffer goes back even when WriteAVIFrame skipped it after a failure; otherwise
      // AcquireFrame would wait without end.
      pipeline_.dataQueue_.Enqueue(item.Frame);
      FrameDoneEvent.SetEvent();
      // The queue is emptied before the next wait, because several signals can merge into one on
      // an automatic-reset event.
      continue;
    }
    // The end marker is the normal way out; a thread destroyed without one
    // (its owner unwinding) stops once nothing is queued.
    if (Terminated()) break;
    NewFrameEvent.WaitFor(1000);
  }
}

TAVIFramePipeline::TAVIFramePipeline(TVexaAVIWriter& writer, std::span<const std::uint8_t> song, std::int32_t width,
                                     std::int32_t height, std::int32_t poolSize)
    : writer_(writer), song_(song) {
  const std::size_t bytes =
      std::max<std::size_t>(static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4, 4);
  for (std::int32_t i = 0; i < poolSize; ++i) {
    auto frame = std::make_unique<TAVIQueuedFrame>();
    frame->Data.resize(bytes);
    frame->Width = width;
    frame->Height = height;
    dataQueue_.Enqueue(frame.get());
    pool_.push_back(std::move(frame));
  }
  // Started last, since the thread uses the queues at once.
  thread_ = std::make_unique<TAVIWriterThread>(*this);
}

TAVIFramePipeline::~TAVIFramePipeline() {
  try {
    Finish();
  } catch (...) {
    // The owner is unwinding from its own failure or has seen Failed(); the
    // writer thread's error adds nothing to it.
  }
}

PAVIQueuedFrame TAVIFramePipeline::AcquireFrame(std::int32_t width, std::int32_t height) {
  PAVIQueuedFrame frame = nullptr;
  while (!dataQueue_.Dequeue(frame)) thread_->FrameDoneEvent.WaitFor(1000);
  if (frame->Width != width || frame->Height != height) {
    frame->Data.resize(std::max<std::size_t>(
        static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0)) * 4, 4));
    frame->Width = width;
    frame->Height = height;
  }
  return frame;
}

void TAVIFramePipeline::Submit(std::int64_t frameIndex, PAVIQueuedFrame frame, std::int64_t audioPosition,
                               std::int64_t audioFrames) {
  frameQueue_.Enqueue(TAVIFrameQueueItem{frameIndex, frame, audioPosition, audioFrames});
  thread_->NewFrameEvent.SetEvent();
}

void TAVIFramePipeline::Finish() {
  if (finished_) return;
  // Set before the join and the rethrow, so a second call, such as the destructor's, returns
  // without raising again.
  finished_ = true;
  frameQueue_.Enqueue(TAVIFrameQueueItem{});
  thread_->NewFrameEvent.SetEvent();
  thread_->WaitFor();
  if (error_) std::rethrow_exception(error_);
}

void TAVIFramePipeline::WriteAVIFrame(const TAVIFrameQueueItem& item) {
  if (failed_.load()) return;
  try {
    const TAVIQueuedFrame& frame = *item.Frame;
    if (writer_.AddVideoFrame(item.Frame->Data.data(), frame.Width, frame.Height,
                              static_cast<std::uint32_t>(item.FrameIndex))) {
      written_.fetch_add(1);
    } else {
      refusedVideo_.fetch_add(1);
    }
    if (song_.empty()) return;
    const std::int64_t frames = std::max<std::int64_t>(item.AudioFrames, 0);
    const std::size_t bytes = static_cast<std::size_t>(frames) * 4;
    if (audioSlice_.size() < bytes) audioSlice_.resize(bytes);
    // Silence first, then the song over it: with a song of 1000 frames, position 735 and 735
    // frames asked, 265 are copied and 470 stay silent.
    std::fill_n(audioSlice_.begin(), bytes, 0);
    const std::int64_t songFrames = static_cast<std::int64_t>(song_.size() / 4);
    if (item.AudioPosition >= 0 && item.AudioPosition < songFrames) {
      const std::int64_t count = std::min(frames, songFrames - item.AudioPosition);
      std::memcpy(audioSlice_.data(), song_.data() + item.AudioPosition * 4, static_cast<std::size_t>(count) * 4);
    }
    if (!writer_.AddAudio(audioSlice_.data(), static_cast<std::uint32_t>(bytes),
                          static_cast<std::uint32_t>(item.FrameIndex))) {
      refusedAudio_.fetch_add(1);
    }
  } catch (...) {
    // Finish reads this after the join, so it needs no lock of its own.
    error_ = std::current_exception();
    failed_.store(true);
  }
}

}  // namespace gd
