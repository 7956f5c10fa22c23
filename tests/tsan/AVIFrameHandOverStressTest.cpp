// The video export's hand-over under ThreadSanitizer: the rendering thread
// fills pool buffers and queues them, the writer thread encodes and writes
// them and hands them back, the song is read on the writer thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "export/AVIFramePipeline.h"

namespace {

using namespace gd;

struct Chunk {
  std::string Id;
  std::vector<std::uint8_t> Data;
};

// The "00dc" and "01wb" chunks of every movie list, in file order.
std::vector<Chunk> MovieChunks(const std::vector<std::uint8_t>& b) {
  std::vector<Chunk> out;
  for (std::size_t i = 0; i + 12 <= b.size(); ++i) {
    if (std::memcmp(b.data() + i, "movi", 4) != 0) continue;
    std::uint32_t listSize;
    std::memcpy(&listSize, b.data() + i - 4, 4);
    const std::size_t end = i + listSize;
    for (std::size_t p = i + 4; p + 8 <= end;) {
      std::uint32_t size;
      std::memcpy(&size, b.data() + p + 4, 4);
      out.push_back({std::string(reinterpret_cast<const char*>(b.data() + p), 4),
                     std::vector<std::uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(p + 8),
                                               b.begin() + static_cast<std::ptrdiff_t>(p + 8 + size))});
      p += 8 + size + (size & 1);
    }
    i = end;
  }
  return out;
}

TEST(VideoExportHandOverStress, EveryFrameAndSliceArrivesInOrder) {
  for (std::int32_t codec : {acRGB2, acMJPG}) {
    constexpr std::int32_t kFrames = 300;
    constexpr std::int32_t kW = 32, kH = 16;
    // A song shorter than the video: the last slices are zero-padded.
    std::vector<std::uint8_t> song(static_cast<std::size_t>(kFrames - 20) * kAudioFramesPerVideoFrame * 4);
    for (std::size_t i = 0; i < song.size(); ++i) song[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
    MemoryStream stream;
    TVexaAVIWriterSettings s;
    s.Codec = codec;
    s.Width = kW;
    s.Height = kH;
    s.AudioRate = 44100;
    s.AudioChannels = 2;
    s.AudioBits = 16;
    s.UseTurboJPEG = false;
    s.SegmentLimit = 200000;  // several AVIX segments
    {
      TVexaAVIWriter writer(stream, s);
      TAVIFramePipeline pipeline(writer, song, kW, kH);
      for (std::int32_t n = 0; n < kFrames; ++n) {
        // Every 50 frames the output doubles in width for a while: pool
        // buffers are reallocated and the writer resizes.
        const std::int32_t w = (n / 50) % 2 == 1 ? 2 * kW : kW;
        PAVIQueuedFrame frame = pipeline.AcquireFrame(w, kH);
        ASSERT_EQ(frame->Width, w);
        ASSERT_GE(frame->Data.size(), static_cast<std::size_t>(w) * kH * 4);
        for (std::size_t i = 0; i < frame->Data.size(); i += 4) {
          frame->Data[i] = static_cast<std::uint8_t>(n);
          frame->Data[i + 1] = static_cast<std::uint8_t>(n >> 8);
          frame->Data[i + 2] = 77;
          frame->Data[i + 3] = 255;
        }
        pipeline.Submit(n, frame, static_cast<std::int64_t>(n) * kAudioFramesPerVideoFrame, kAudioFramesPerVideoFrame);
      }
      pipeline.Finish();
      EXPECT_EQ(pipeline.FramesWritten(), static_cast<std::uint64_t>(kFrames));
      EXPECT_FALSE(pipeline.Failed());
      EXPECT_FALSE(pipeline.Full());
      writer.Finish();
      EXPECT_GT(writer.SegmentCount(), 2u);
    }
    const auto chunks = MovieChunks(stream.Bytes());
    ASSERT_EQ(chunks.size(), static_cast<std::size_t>(2 * kFrames));
    for (std::int32_t n = 0; n < kFrames; ++n) {
      const Chunk& video = chunks[static_cast<std::size_t>(2 * n)];
      const Chunk& audio = chunks[static_cast<std::size_t>(2 * n + 1)];
      ASSERT_EQ(video.Id, "00dc");
      ASSERT_EQ(audio.Id, "01wb");
      if (codec == acRGB2) {
        // BGRA: red (the frame number's low byte) lands in byte 2.
        ASSERT_EQ(video.Data.size(), static_cast<std::size_t>(kW) * kH * 4);
        EXPECT_EQ(video.Data[2], static_cast<std::uint8_t>(n)) << n;
        EXPECT_EQ(video.Data[1], static_cast<std::uint8_t>(n >> 8)) << n;
        EXPECT_EQ(video.Data[0], 77) << n;
      } else {
        ASSERT_GE(video.Data.size(), 4u);
        EXPECT_EQ(video.Data[0], 0xFF);
        EXPECT_EQ(video.Data[1], 0xD8);
      }
      std::vector<std::uint8_t> want(static_cast<std::size_t>(kAudioFramesPerVideoFrame) * 4, 0);
      const std::size_t at = static_cast<std::size_t>(n) * want.size();
      if (at < song.size()) std::memcpy(want.data(), song.data() + at, std::min(want.size(), song.size() - at));
      ASSERT_EQ(audio.Data, want) << n;
    }
  }
}

}  // namespace
