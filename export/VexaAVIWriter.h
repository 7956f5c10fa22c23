// AVI 2.0 (OpenDML) writer: one video stream (uncompressed 32-bit RGB,
// planar I420 or Motion JPEG) and optionally one 16-bit PCM audio stream,
// written into a seekable gd::Stream.
//
// What it guarantees:
// - Frames arrive as 32-bit RGBA pixels with rows bottom-up (as OpenGL reads
//   them back), at any size: frames whose size differs from the stream's are
//   resized (project/ResampleImageRGBA, alpha 0). The stream's width and
//   height are the requested ones rounded down to even numbers.
// - Each frame carries a frame index. Indices skipped by the caller get index
//   entries that repeat the next written picture; an index already covered
//   is accepted and ignored. Audio chunks are listed before the video chunk
//   of the same frame.
// - The movie data is split into RIFF segments ("AVI ", then "AVIX") of at
//   most `SegmentLimit` bytes of movie data each (1,000,000,000 by default),
//   each with its standard indexes ("ix00", "ix01") referenced from the super
//   indexes in the headers; the first segment also carries "idx1". All
//   positions are 64-bit. After 1024 segments further chunks are refused.
// - Lengths: each stream header and "dmlh" count the whole stream (every
//   index entry of every segment, audio in sample frames); the main header's
//   frame count is the first segment's, for readers of plain AVI.
// - Motion JPEG frames use TurboJPEG ("libturbojpeg.so.0", opened at run
//   time) when present and allowed, else the built-in encoder.
// - Stream errors pass through as the stream's exceptions; the writer never
//   calls a file complete after a failed write. `Finish` completes headers
//   and indexes; a writer destroyed without `Finish` leaves an incomplete
//   file (the caller discards it).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/Stream.h"
#include "export/VexaJPEGEncoder.h"

namespace gd {

// Settings the writer refuses (sizes, codecs without an encoder).
class EVexaAVIWriter : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kAVIWriterSoftwareTag = "VexaAVIWriter";
inline constexpr std::int64_t kAVIDefaultSegmentLimit = 1000000000;
inline constexpr std::int32_t kAVIMaxSegments = 1024;
inline constexpr std::int32_t kAVISuperIndexEntries = 1024;
// Codec numbers shared with the codec dialog and the command line.
enum TVexaAVICodec : std::int32_t { acRGB2 = 0, acI420 = 1, acMJPG = 2, acX264_420 = 3, acX264_444 = 4 };
inline constexpr const char* kH264Unavailable = "H.264 export is not available";

struct TVexaAVIWriterSettings {
  std::int32_t Codec = acMJPG;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
  std::int32_t FPS = 60;
  std::int32_t AudioRate = 0;  // 0: no audio stream
  std::int32_t AudioChannels = 0;
  std::int32_t AudioBits = 0;
  std::int32_t Quality = 95;
  bool Fast = true;
  std::int32_t Subsampling = 0;  // 0 4:4:4, 1 4:2:2, 2 4:2:0, other: by quality
  bool UseTurboJPEG = true;
  std::int64_t SegmentLimit = kAVIDefaultSegmentLimit;
};

// RGBA bottom-up frame to I420 (Y, Cb, Cr planes, top-down rows), integer
// BT.601 studio-range formulas; width and height even.
void ConvertRGBAToI420(const std::uint8_t* pixels, std::uint8_t* target, std::int32_t width, std::int32_t height);

// Whether TurboJPEG was found with all five entry points the writer uses.
bool AVITurboJPEGAvailable();

class TVexaAVIWriter {
 public:
  // Checks the settings (EVexaAVIWriter), then writes the headers and opens
  // the first movie list. The stream stays the caller's and must outlive
  // the writer.
  TVexaAVIWriter(Stream& stream, const TVexaAVIWriterSettings& settings);
  ~TVexaAVIWriter();
  TVexaAVIWriter(const TVexaAVIWriter&) = delete;
  TVexaAVIWriter& operator=(const TVexaAVIWriter&) = delete;

  // True when the frame index was already covered or the frame was written;
  // false when there was nothing to write or the segment limit refused it.
  // The buffer may be changed in place.
  bool AddVideoFrame(std::uint8_t* pixels, std::int32_t pixelWidth, std::int32_t pixelHeight,
                     std::uint32_t frameIndex);
  // One audio chunk under a frame index; false when the segment limit
  // refused it.
  bool AddAudio(const void* buffer, std::uint32_t bytes, std::uint32_t frameIndex);
  // Completes the last segment and patches headers and super indexes.
  void Finish();

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::uint32_t FrameCount() const { return frameCount_; }
  std::size_t SegmentCount() const { return segments_.size(); }
  bool UsingTurboJPEG() const { return turbo_; }

 private:
  struct TIndexEntry {
    std::int32_t Frame;
    std::int32_t StreamNumber;  // 0 video, 1 audio
    std::uint32_t Size;
    std::uint32_t Offset;  // chunk header position - "movi" position
  };
  struct TSegment {
    std::int64_t MoviPosition = 0;
    std::int64_t Ix00Position = 0;
    std::int64_t Ix01Position = 0;
    std::size_t FirstEntry = 0;
    std::uint32_t Ix00Size = 0;
    std::uint32_t Ix01Size = 0;
    std::uint32_t VideoEntries = 0;
    std::uint32_t AudioEntries = 0;
    std::uint64_t AudioBytes = 0;
  };

  void WriteHeaders();
  void BeginChunk(const char* id, std::uint32_t size);
  void BeginList(const char* id, const char* type);
  void EndChunk();
  void WriteChunk(const char* id, const void* data, std::uint32_t size);
  void WriteBytes(const void* data, std::size_t size);
  bool StartSegment();
  void FinishSegment();
  bool RoomFor(std::uint64_t bytes);
  void AddIndexEntry(std::int32_t frame, std::int32_t streamNumber, std::uint32_t size);
  void WriteStandardIndex(TSegment& segment, std::int32_t streamNumber);
  void Patch32(std::int64_t position, std::uint32_t value);
  std::uint32_t EncodeJPEG(const std::uint8_t* pixels);
  std::uint32_t AudioBlockAlign() const;

  Stream& stream_;
  TVexaAVIWriterSettings settings_;
  std::int32_t width_ = 0, height_ = 0;
  std::uint64_t frameSize_ = 0;
  bool turbo_ = false;
  bool finished_ = false;
  std::vector<std::uint8_t> workBuffer_;   // I420 or JPEG output
  std::vector<std::uint8_t> scaleBuffer_;  // resized frames
  std::vector<std::uint8_t> flipBuffer_;   // top-down frames for TurboJPEG
  std::unique_ptr<TVexaJPEGEncoder> jpeg_;
  std::uint32_t frameCount_ = 0;
  std::vector<TIndexEntry> entries_;
  std::vector<TSegment> segments_;
  std::int64_t avihFramesPos_ = 0, dmlhFramesPos_ = 0, videoLengthPos_ = 0, audioLengthPos_ = 0;
  std::int64_t videoSuperIndexPos_ = 0, audioSuperIndexPos_ = 0;
  std::vector<std::int64_t> chunkStarts_;  // data start of each open chunk
  std::int64_t position_ = 0;              // end of the stream, where writes go
};

}  // namespace gd
