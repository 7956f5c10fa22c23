/*
 * Writes video frames and optional PCM audio as an AVI file that continues in further RIFF
 * segments once one is full. The constructor checks the settings, writes headers with zero
 * placeholders and opens the first segment. AddVideoFrame and AddAudio then ask RoomFor for space,
 * record an index entry and append a chunk, in that order. Finish closes the last segment and
 * patches lengths and super indexes into the headers, so the stream must be seekable. Throughout,
 * position_ is the end of the output and chunkStarts_ the stack of chunks still open.
 */
#include "export/VexaAVIWriter.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <numeric>

#include "platform/SharedLibrary.h"
#include "project/ResampleImageRGBA.h"

namespace gd {

namespace {

// Little-endian record builder for headers and indexes.
class TLEBytes {
 public:
  // Keeps the low byte only; the wider writers rely on this and pass shifted values without
  // masking. U32(0x12345678) therefore appends 78 56 34 12.
  TLEBytes& U8(std::uint32_t v) {
    data_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  TLEBytes& U16(std::uint32_t v) { return U8(v).U8(v >> 8); }
  TLEBytes& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TLEBytes& U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32)); }
  TLEBytes& FourCC(const char* id) {
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(id[i]));
    return *this;
  }
  TLEBytes& Zeros(std::size_t n) {
    data_.insert(data_.end(), n, 0);
    return *this;
  }
  const std::uint8_t* Data() const { return data_.data(); }
  std::uint32_t Size() const { return static_cast<std::uint32_t>(data_.size()); }

 private:
  std::vector<std::uint8_t> data_;
};

// TurboJPEG's compressor entry points, by their C signatures.
constexpr int kTJPixelFormatRGBX = 2;
constexpr int kTJFlagFastDCT = 2048;
constexpr int kTJFlagAccurateDCT = 4096;

// Holds the library next to the functions taken from it, because the pointers are valid only while
// it stays loaded. Ready demands all five, so a partly resolved library is not used.
struct TTurboCompressor {
  platform::SharedLibrary library;
  void* (*InitCompress)() = nullptr;
  int (*Destroy)(void*) = nullptr;
  unsigned char* (*Alloc)(int) = nullptr;
  void (*Free)(unsigned char*) = nullptr;
  int (*Compress2)(void*, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*, int, int,
                   int) = nullptr;
  bool Ready() const { return InitCompress && Destroy && Alloc && Free && Compress2; }
};

// Loads the library on the first call, once for the whole process even when several writers start
// on different threads. If it cannot be opened the pointers stay null, Ready is false, and it is
// not tried again.
const TTurboCompressor& TurboCompressor() {
  static TTurboCompressor turbo;
  static std::once_flag once;
  std::call_once(once, [] {
    turbo.library = platform::SharedLibrary::TryOpen("libturbojpeg.so.0");
    if (!turbo.library.IsOpen()) return;
    turbo.InitCompress = turbo.library.Get<decltype(turbo.InitCompress)>("tjInitCompress");
    turbo.Destroy = turbo.library.Get<decltype(turbo.Destroy)>("tjDestroy");
    turbo.Alloc = turbo.library.Get<decltype(turbo.Alloc)>("tjAlloc");
    turbo.Free = turbo.library.Get<decltype(turbo.Free)>("tjFree");
    turbo.Compress2 = turbo.library.Get<decltype(turbo.Compress2)>("tjCompress2");
  });
  return turbo;
}

inline std::uint8_t ClampByte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Turns RGBA into the blue-first order of uncompressed AVI frames, in place, four bytes per pixel.
void SwapRedBlue(std::uint8_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i, pixels += 4) std::swap(pixels[0], pixels[2]);
}

// Source row 0 becomes the last target row. The rows are copied with memcpy, so the two buffers
// must not overlap.
void FlipFrameVertically(const std::uint8_t* source, std::uint8_t* target, std::int32_t width, std::int32_t height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::int32_t i = 0; i < height; ++i) {
    std::memcpy(target + static_cast<std::size_t>(height - 1 - i) * stride, source + static_cast<std::size_t>(i) * stride,
                stride);
  }
}

}  // namespace

bool AVITurboJPEGAvailable() { return TurboCompressor().Ready(); }

// Writes a full-size Y plane, then Cb and Cr planes of half the width and height, turning the
// bottom-up source into top-down rows. Width and height must be even, which the writer's
// constructor ensures. A 4x2 frame takes 8 + 2 + 2 = 12 bytes.
void ConvertRGBAToI420(const std::uint8_t* pixels, std::uint8_t* target, std::int32_t width, std::int32_t height) {
  const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  const std::size_t stride = w * 4;
  std::uint8_t* y = target;
  std::uint8_t* cb = target + w * h;
  std::uint8_t* cr = cb + (w / 2) * (h / 2);
  for (std::size_t r = 0; r < h; ++r) {
    // The factors are scaled by 4096, and 65536 adds the offset 16. Black gives 65536 >> 12 = 16;
    // white gives (255 * 3518 + 65536) >> 12 = 235, so luma uses the limited video range.
    const std::uint8_t* s = pixels + (h - 1 - r) * stride;
    for (std::size_t x = 0; x < w; ++x, s += 4) {
      *y++ = ClampByte((1052 * s[0] + 2065 * s[1] + 401 * s[2] + 65536) >> 12);
    }
    // Chroma is made once for each pair of rows, on the even one; the rows a and b below are this
    // output row and the next.
    if ((r & 1) != 0) continue;
    const std::uint8_t* a = pixels + (h - 2 - r) * stride;
    const std::uint8_t* b = pixels + (h - 1 - r) * stride;
    for (std::size_t x = 0; x + 1 < w; x += 2, a += 8, b += 8) {
      // Sums of a 2x2 block, not averages: the chroma factors are a quarter of full scale to make
      // up for it. 524288 adds 128, and since each set of factors sums to zero, any grey gives
      // exactly 128.
      const std::int32_t r4 = a[0] + a[4] + b[0] + b[4];
      const std::int32_t g4 = a[1] + a[5] + b[1] + b[5];
      const std::int32_t b4 = a[2] + a[6] + b[2] + b[6];
      *cb++ = ClampByte((450 * b4 - 152 * r4 - 298 * g4 + 524288) >> 12);
      *cr++ = ClampByte((450 * r4 - 377 * g4 - 73 * b4 + 524288) >> 12);
    }
  }
}

TVexaAVIWriter::TVexaAVIWriter(Stream& stream, const TVexaAVIWriterSettings& settings)
    : stream_(stream), settings_(settings) {
  // This must come before the range check below, which accepts the H.264 values as valid. Any
  // codec outside the range falls back to acRGB2.
  if (settings_.Codec == acX264_420 || settings_.Codec == acX264_444) throw EVexaAVIWriter(kH264Unavailable);
  if (settings_.Codec < acRGB2 || settings_.Codec > acX264_444) settings_.Codec = acRGB2;
  // Odd sizes are rounded down, 641 to 640, because I420 halves both dimensions. Frames of the
  // original odd size no longer match width_ and height_, so AddVideoFrame resamples them.
  width_ = settings_.Width & ~1;
  height_ = settings_.Height & ~1;
  settings_.Quality = std::clamp(settings_.Quality, 1, 100);
  // The JPEG frame header holds 16-bit sizes; the others share the bound so
  // that a stream never changes its limits with its codec.
  if (settings_.Width < 2 || settings_.Height < 2 || width_ > 65534 || height_ > 65534) {
    throw EVexaAVIWriter("AVI frame size " + std::to_string(settings_.Width) + "x" + std::to_string(settings_.Height) +
                         " is outside 2x2 to 65535x65535");
  }
  // WriteHeaders divides by the frame rate, so zero must not get past here.
  if (settings_.FPS < 1) throw EVexaAVIWriter("AVI frame rate must be at least 1");
  // A rate of 0 means a file without audio, and channels and bits are then not looked at. Their
  // upper bound comes from the 16-bit fields of the audio format header.
  if (settings_.AudioRate < 0 || (settings_.AudioRate > 0 && (settings_.AudioChannels < 1 || settings_.AudioBits < 1 ||
                                                              settings_.AudioChannels > 65535 || settings_.AudioBits > 65535))) {
    throw EVexaAVIWriter("AVI audio format is not usable");
  }
  if (settings_.SegmentLimit < 1 || settings_.SegmentLimit > kAVIDefaultSegmentLimit) {
    throw EVexaAVIWriter("AVI segment limit must be from 1 to 1000000000 bytes");
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
  switch (settings_.Codec) {
    case acI420: frameSize_ = pixels + 2 * static_cast<std::uint64_t>(width_ / 2) * static_cast<std::uint64_t>(height_ / 2); break;
    // For MJPG this is only a nominal size for the format header; the real chunk size comes from
    // EncodeJPEG for each frame.
    case acMJPG: frameSize_ = pixels * 3; break;
    default: frameSize_ = pixels * 4; break;
  }
  // A frame chunk must fit into one segment's movie data (and its 32-bit
  // size field), or no frame could ever be written.
  if (settings_.Codec != acMJPG && frameSize_ + 8 + 4 > static_cast<std::uint64_t>(settings_.SegmentLimit)) {
    throw EVexaAVIWriter("AVI frames of " + std::to_string(width_) + "x" + std::to_string(height_) +
                         " do not fit into a segment");
  }
  if (settings_.Codec == acMJPG) {
    turbo_ = settings_.UseTurboJPEG && TurboCompressor().Ready();
    // Created even when TurboJPEG is in use, since EncodeJPEG falls back to it if a frame fails
    // there.
    jpeg_ = std::make_unique<TVexaJPEGEncoder>();
  }
  // The stream need not start at 0: all later patches seek to absolute positions counted from
  // here.
  position_ = stream_.Position();
  WriteHeaders();
  StartSegment();
}

// Does not call Finish. Without that call the header lengths and super indexes keep their zero
// placeholders and the last segment stays unclosed.
TVexaAVIWriter::~TVexaAVIWriter() = default;

// All appended output goes through here so that position_ stays equal to the end of the stream;
// Patch32 bypasses it because it overwrites bytes already counted.
void TVexaAVIWriter::WriteBytes(const void* data, std::size_t size) {
  stream_.WriteBuffer(data, size);
  position_ += static_cast<std::int64_t>(size);
}

// Opens a chunk whose size is not known yet. The position pushed is that of the first payload
// byte, so the size field lies 4 bytes before it, where EndChunk patches it. Calls must be paired
// with EndChunk, innermost chunk first.
void TVexaAVIWriter::BeginChunk(const char* id, std::uint32_t size) {
  TLEBytes b;
  b.FourCC(id).U32(size);
  WriteBytes(b.Data(), b.Size());
  chunkStarts_.push_back(position_);
}

void TVexaAVIWriter::BeginList(const char* id, const char* type) {
  BeginChunk(id, 0);
  TLEBytes b;
  b.FourCC(type);
  WriteBytes(b.Data(), b.Size());
}

// The length is taken before the pad byte, since RIFF aligns chunks to even positions but does not
// count the padding in the size. The enclosing chunk does count it, because its own length is
// measured from position_.
void TVexaAVIWriter::EndChunk() {
  const std::int64_t start = chunkStarts_.back();
  const std::int64_t length = position_ - start;
  if (length > 0xFFFFFFFFLL) throw EVexaAVIWriter("AVI chunk larger than 4 GiB");
  Patch32(start - 4, static_cast<std::uint32_t>(length));
  if ((length & 1) != 0) {
    const std::uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
  chunkStarts_.pop_back();
}

// Overwrites four bytes and returns to the end, so the next WriteBytes appends again. position_ is
// left alone.
void TVexaAVIWriter::Patch32(std::int64_t position, std::uint32_t value) {
  TLEBytes b;
  b.U32(value);
  stream_.Seek(position, SeekOrigin::Begin);
  stream_.WriteBuffer(b.Data(), 4);
  stream_.Seek(position_, SeekOrigin::Begin);
}

// For payloads whose size is known in advance: nothing is pushed on chunkStarts_ and nothing needs
// patching. An odd payload gets the same uncounted pad byte as in EndChunk.
void TVexaAVIWriter::WriteChunk(const char* id, const void* data, std::uint32_t size) {
  TLEBytes b;
  b.FourCC(id).U32(size);
  WriteBytes(b.Data(), b.Size());
  if (size > 0) WriteBytes(data, size);
  if ((size & 1) != 0) {
    const std::uint8_t pad = 0;
    WriteBytes(&pad, 1);
  }
}

// Bytes of one sample over all channels, rounded up: 16 bits in stereo give (32 + 7) >> 3 = 4.
std::uint32_t TVexaAVIWriter::AudioBlockAlign() const {
  return static_cast<std::uint32_t>((settings_.AudioBits * settings_.AudioChannels + 7) >> 3);
}

// Writes the whole "hdrl" list and leaves the outer RIFF chunk open for the first segment. Values
// known only at the end are written as zero and their stream positions remembered for Finish. Each
// such position must be taken before its WriteChunk call, as position_ plus 8 for the chunk header
// plus the bytes built so far.
void TVexaAVIWriter::WriteHeaders() {
  const auto& s = settings_;
  const bool audio = s.AudioRate > 0;
  const char* handler = s.Codec == acI420 ? "I420" : s.Codec == acMJPG ? "MJPG" : "RGB2";
  BeginList("RIFF", "AVI ");
  BeginList("LIST", "hdrl");
  {
    // Main header (OpenDML 1.02 / AVI "avih").
    TLEBytes h;
    // The first field is the frame duration in whole microseconds, so 30 frames per second give
    // 33333.
    h.U32(1000000u / static_cast<std::uint32_t>(s.FPS)).U32(0).U32(0).U32(0x30);
    const std::int64_t data = position_ + 8;
    avihFramesPos_ = data + h.Size();
    h.U32(0).U32(0).U32(audio ? 2 : 1).U32(0).U32(static_cast<std::uint32_t>(width_)).U32(static_cast<std::uint32_t>(height_)).Zeros(16);
    WriteChunk("avih", h.Data(), h.Size());
  }
  const auto writeSuperIndex = [&](const char* chunkId, std::int64_t& where) {
    TLEBytes x;
    x.U16(4).U8(0).U8(0);
    where = position_ + 8;
    // Reserves zeroed room for the super index, 16 bytes for each entry. Finish fills it in place,
    // since nothing can be inserted into the headers once movie data follows them.
    x.U32(0).FourCC(chunkId).U32(0).U32(0).U32(0).Zeros(16 * kAVISuperIndexEntries);
    WriteChunk("indx", x.Data(), x.Size());
  };
  BeginList("LIST", "strl");
  {
    TLEBytes h;
    // Scale 1 with the frame rate as rate makes one unit of the stream length one frame, which is
    // why Finish can patch in a plain frame count.
    h.FourCC("vids").FourCC(handler).U32(0).U16(0).U16(0).U32(0).U32(1).U32(static_cast<std::uint32_t>(s.FPS)).U32(0);
    videoLengthPos_ = position_ + 8 + h.Size();
    h.U32(0)
        .U32(s.Codec == acMJPG ? 0x100000u : static_cast<std::uint32_t>(frameSize_))
        .U32(s.Codec == acMJPG ? 0xFFFFFFFFu : 0)
        .U32(0)
        .U16(0)
        .U16(0)
        .U16(static_cast<std::uint32_t>(width_))
        .U16(static_cast<std::uint32_t>(height_));
    WriteChunk("strh", h.Data(), h.Size());
    TLEBytes f;
    f.U32(40).U32(static_cast<std::uint32_t>(width_)).U32(static_cast<std::uint32_t>(height_));
    if (s.Codec == acI420) {
      f.U16(3).U16(12).FourCC("I420");
    } else if (s.Codec == acMJPG) {
      f.U16(1).U16(24).FourCC("MJPG");
    } else {
      f.U16(1).U16(32).U32(0);
    }
    f.U32(static_cast<std::uint32_t>(frameSize_)).U32(0).U32(0).U32(0).U32(0);
    WriteChunk("strf", f.Data(), f.Size());
    writeSuperIndex("00dc", videoSuperIndexPos_);
    // Video properties header (OpenDML 1.02, "vprp").
    const std::uint32_t g = width_ > 0 && height_ > 0 ? static_cast<std::uint32_t>(std::gcd(width_, height_)) : 1;
    TLEBytes v;
    v.U32(0).U32(0).U32(static_cast<std::uint32_t>(s.FPS)).U32(static_cast<std::uint32_t>(width_)).U32(static_cast<std::uint32_t>(height_));
    v.U16(static_cast<std::uint32_t>(height_) / g).U16(static_cast<std::uint32_t>(width_) / g);
    v.U32(static_cast<std::uint32_t>(width_)).U32(static_cast<std::uint32_t>(height_)).U32(1);
    v.U32(static_cast<std::uint32_t>(width_)).U32(static_cast<std::uint32_t>(height_)).U32(static_cast<std::uint32_t>(width_)).U32(static_cast<std::uint32_t>(height_));
    v.U32(0).U32(0).U32(0).U32(0);
    WriteChunk("vprp", v.Data(), v.Size());
  }
  EndChunk();
  if (audio) {
    const std::uint32_t rate = static_cast<std::uint32_t>(s.AudioRate);
    // Computed in 64 bits because rate times bits times channels can exceed 32. At 44100 Hz, 16
    // bits and stereo it is 1411200, from which >> 3 gives 176400 bytes per second and >> 4 a
    // suggested buffer of half a second, 88200 bytes.
    const std::uint64_t bitsPerSecond = static_cast<std::uint64_t>(rate) * static_cast<std::uint32_t>(s.AudioBits) *
                                        static_cast<std::uint32_t>(s.AudioChannels);
    BeginList("LIST", "strl");
    TLEBytes h;
    // The rate is the sample rate over scale 1, so the stream length counts samples over all
    // channels, not bytes; Finish divides by the block alignment to match.
    h.FourCC("auds").U32(1).U32(0).U16(0).U16(0).U32(0).U32(1).U32(rate).U32(0);
    audioLengthPos_ = position_ + 8 + h.Size();
    h.U32(0).U32(static_cast<std::uint32_t>((bitsPerSecond + 7) >> 4)).U32(0).U32(AudioBlockAlign()).U16(0).U16(0).U16(0).U16(0);
    WriteChunk("strh", h.Data(), h.Size());
    TLEBytes f;
    f.U16(1).U16(static_cast<std::uint32_t>(s.AudioChannels)).U32(rate).U32(static_cast<std::uint32_t>((bitsPerSecond + 7) >> 3));
    f.U16(AudioBlockAlign()).U16(static_cast<std::uint32_t>(s.AudioBits)).U16(0);
    WriteChunk("strf", f.Data(), f.Size());
    writeSuperIndex("01wb", audioSuperIndexPos_);
    EndChunk();
  }
  BeginList("LIST", "odml");
  {
    TLEBytes d;
    d.U32(0);
    dmlhFramesPos_ = position_ + 8;
    WriteChunk("dmlh", d.Data(), d.Size());
  }
  EndChunk();
  BeginList("LIST", "INFO");
  WriteChunk("ISTF", kAVIWriterSoftwareTag, static_cast<std::uint32_t>(std::strlen(kAVIWriterSoftwareTag)));
  EndChunk();
  EndChunk();  // hdrl
}

// Opens the next "movi" list, after closing the current segment if there is one. The first call,
// from the constructor, continues the RIFF chunk that WriteHeaders left open; later ones begin an
// "AVIX" chunk. At the segment limit it returns false before closing anything, so the current
// segment stays open for Finish.
bool TVexaAVIWriter::StartSegment() {
  if (!segments_.empty()) {
    if (segments_.size() >= static_cast<std::size_t>(kAVIMaxSegments)) return false;
    FinishSegment();
    BeginList("RIFF", "AVIX");
  }
  BeginList("LIST", "movi");
  TSegment segment;
  // This is the position of the "movi" type itself, the base from which index offsets are counted;
  // the first chunk of a segment thus has offset 4.
  segment.MoviPosition = chunkStarts_.back();
  segment.FirstEntry = entries_.size();
  segments_.push_back(segment);
  return true;
}

void TVexaAVIWriter::WriteStandardIndex(TSegment& segment, std::int32_t streamNumber) {
  std::uint32_t n = 0;
  for (std::size_t i = segment.FirstEntry; i < entries_.size(); ++i) n += entries_[i].StreamNumber == streamNumber;
  // Standard index chunk (OpenDML 1.02, "AVISTDINDEX"): offsets point at the
  // chunk data, relative to the segment's "movi" list type.
  TLEBytes x;
  x.U16(2).U16(0x0100).U32(n).FourCC(streamNumber == 0 ? "00dc" : "01wb").U64(static_cast<std::uint64_t>(segment.MoviPosition)).U32(0);
  for (std::size_t i = segment.FirstEntry; i < entries_.size(); ++i) {
    if (entries_[i].StreamNumber != streamNumber) continue;
    // Entries store the offset of the chunk header, so 8 is added to reach the data.
    x.U32(entries_[i].Offset + 8).U32(entries_[i].Size);
  }
  // Taken before writing, because the super index points at the index chunk's header, and the
  // stored size includes those 8 bytes. With 10 frames the payload is 24 + 10 * 8 = 104 bytes and
  // the stored size 112.
  const std::int64_t at = position_;
  WriteChunk(streamNumber == 0 ? "ix00" : "ix01", x.Data(), x.Size());
  if (streamNumber == 0) {
    segment.Ix00Position = at;
    segment.Ix00Size = x.Size() + 8;
  } else {
    segment.Ix01Position = at;
    segment.Ix01Size = x.Size() + 8;
  }
}

// Closes "movi", tallies the segment, writes its indexes behind the movie data and then closes the
// RIFF chunk. The tally comes first because it decides whether an audio index is written; without
// one, Ix01Position keeps marking the segment as having no audio.
void TVexaAVIWriter::FinishSegment() {
  EndChunk();  // movi
  TSegment& segment = segments_.back();
  for (std::size_t i = segment.FirstEntry; i < entries_.size(); ++i) {
    const TIndexEntry& e = entries_[i];
    if (e.StreamNumber == 0) {
      ++segment.VideoEntries;
    } else {
      ++segment.AudioEntries;
      segment.AudioBytes += e.Size;
    }
  }
  // The old-style index goes into the first segment only, for readers that know just plain AVI. At
  // this moment entries_ holds that segment's entries and no others.
  if (segments_.size() == 1) {
    TLEBytes x;
    for (const TIndexEntry& e : entries_) {
      x.FourCC(e.StreamNumber == 1 ? "01wb" : "00dc").U32(0x10).U32(e.Offset).U32(e.Size);
    }
    WriteChunk("idx1", x.Data(), x.Size());
  }
  WriteStandardIndex(segment, 0);
  if (segment.AudioEntries > 0) WriteStandardIndex(segment, 1);
  EndChunk();  // RIFF
}

// Tells whether a chunk of this payload size can be appended, moving to a new segment when the
// current one would pass the limit. The 8 is the chunk header. It must run before AddIndexEntry,
// which takes its offset from the segment that is current at that time.
bool TVexaAVIWriter::RoomFor(std::uint64_t bytes) {
  const std::uint64_t used = static_cast<std::uint64_t>(position_ - segments_.back().MoviPosition);
  if (used + bytes + 8 <= static_cast<std::uint64_t>(settings_.SegmentLimit)) return true;
  return StartSegment();
}

// Must be called just before the chunk is written, while position_ is still where its header will
// go. Index order may differ from file order: audio for frame 3 arriving after that frame's video
// is listed ahead of it.
void TVexaAVIWriter::AddIndexEntry(std::int32_t frame, std::int32_t streamNumber, std::uint32_t size) {
  const TIndexEntry entry{frame, streamNumber, size,
                          static_cast<std::uint32_t>(position_ - segments_.back().MoviPosition)};
  // Keep the segment's entries ordered by frame, audio before video within a
  // frame: behind the first entry (walking back) with a smaller frame, or the
  // same frame and a larger stream number.
  const std::size_t first = segments_.back().FirstEntry;
  std::size_t at = entries_.size();
  while (at > first) {
    const TIndexEntry& e = entries_[at - 1];
    if (e.Frame < frame || (e.Frame == frame && e.StreamNumber > streamNumber)) break;
    --at;
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

// Leaves the JPEG in workBuffer_ and returns its size, or 0 if both encoders fail. TurboJPEG is
// tried first when enabled; any failure there drops through to the built-in encoder for this
// frame.
std::uint32_t TVexaAVIWriter::EncodeJPEG(const std::uint8_t* pixels) {
  const std::size_t frameBytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  if (turbo_) {
    const TTurboCompressor& tj = TurboCompressor();
    void* handle = tj.InitCompress();
    if (handle != nullptr) {
      if (flipBuffer_.size() < frameBytes) flipBuffer_.resize(frameBytes);
      // TurboJPEG takes rows from the top, so it gets a flipped copy; the built-in encoder is
      // handed the frame as it came.
      FlipFrameVertically(pixels, flipBuffer_.data(), width_, height_);
      const std::int32_t q = settings_.Quality;
      // A setting outside 0 to 2 lets the quality choose: from 95 full chroma, from 50 halved
      // horizontally, below that halved both ways. Quality 80 gives 1.
      const int subsampling = settings_.Subsampling >= 0 && settings_.Subsampling <= 2 ? settings_.Subsampling
                              : q >= 95 ? 0 : q >= 50 ? 1 : 2;
      // A null pointer makes TurboJPEG allocate the output itself, so it must be released with the
      // library's own Free, after the copy into workBuffer_.
      unsigned char* out = nullptr;
      unsigned long outSize = 0;
      const int rc = tj.Compress2(handle, flipBuffer_.data(), width_, 0, height_, kTJPixelFormatRGBX, &out, &outSize,
                                  subsampling, q, settings_.Fast ? kTJFlagFastDCT : kTJFlagAccurateDCT);
      std::uint32_t size = 0;
      if (rc == 0 && out != nullptr && outSize > 0 && outSize < 0xFFFFFFF0ul) {
        if (workBuffer_.size() < outSize) workBuffer_.resize(outSize);
        std::memcpy(workBuffer_.data(), out, outSize);
        size = static_cast<std::uint32_t>(outSize);
      }
      if (out != nullptr) tj.Free(out);
      tj.Destroy(handle);
      if (size > 0) return size;
    }
  }
  // The built-in encoder refuses output past its capacity; the buffer then
  // doubles and the frame is encoded again (w x h x 8 is already far above
  // any baseline JPEG of 8-bit samples, so this is a safety net).
  std::size_t capacity = std::max(workBuffer_.size(), frameBytes * 2);
  for (int attempt = 0; attempt < 4; ++attempt, capacity *= 2) {
    if (workBuffer_.size() < capacity) workBuffer_.resize(capacity);
    const std::size_t size = jpeg_->Encode(pixels, workBuffer_.data(), width_, height_, settings_.Quality,
                                           workBuffer_.size(), settings_.Fast, settings_.Subsampling);
    if (size > 0) return static_cast<std::uint32_t>(size);
  }
  return 0;
}

bool TVexaAVIWriter::AddVideoFrame(std::uint8_t* pixels, std::int32_t pixelWidth, std::int32_t pixelHeight,
                                   std::uint32_t frameIndex) {
  if (finished_) return false;
  // Frames already covered count as success, so a caller may repeat or go back in the index
  // without writing anything.
  if (frameCount_ > frameIndex) return true;
  if (pixels == nullptr || pixelWidth < 1 || pixelHeight < 1) return false;
  const std::size_t frameBytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 4;
  if (pixelWidth != width_ || pixelHeight != height_) {
    if (scaleBuffer_.size() < frameBytes) scaleBuffer_.resize(frameBytes);
    ResampleImageRGBA(pixels, pixelWidth, pixelHeight, scaleBuffer_.data(), width_, height_);
    // Clears the fourth byte of every resampled pixel.
    for (std::size_t i = 3; i < frameBytes; i += 4) scaleBuffer_[i] = 0;
    pixels = scaleBuffer_.data();
  }
  std::uint32_t size = 0;
  const std::uint8_t* payload = nullptr;
  switch (settings_.Codec) {
    case acI420:
      if (workBuffer_.size() < frameSize_) workBuffer_.resize(frameSize_);
      ConvertRGBAToI420(pixels, workBuffer_.data(), width_, height_);
      size = static_cast<std::uint32_t>(frameSize_);
      payload = workBuffer_.data();
      break;
    case acMJPG:
      size = EncodeJPEG(pixels);
      payload = workBuffer_.data();
      break;
    default:
      // Works in the buffer that pixels points at, so without resampling the caller's own frame
      // comes back with red and blue exchanged.
      SwapRedBlue(pixels, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
      size = static_cast<std::uint32_t>(frameSize_);
      payload = pixels;
      break;
  }
  if (size == 0) return false;
  if (!RoomFor(size)) return false;
  // Skipped indexes are filled by repeating this frame: with frameCount_ at 5 and frameIndex 7,
  // entries 5, 6 and 7 all point at the one chunk written below. They must be added before
  // WriteChunk moves position_.
  while (frameCount_ <= frameIndex) {
    AddIndexEntry(static_cast<std::int32_t>(frameCount_), 0, size);
    ++frameCount_;
    if (frameCount_ == 0) break;  // index 2^32 - 1 written: nothing above it
  }
  WriteChunk("00dc", payload, size);
  return true;
}

bool TVexaAVIWriter::AddAudio(const void* buffer, std::uint32_t bytes, std::uint32_t frameIndex) {
  if (finished_ || settings_.AudioRate <= 0) return false;
  if (!RoomFor(bytes)) return false;
  AddIndexEntry(static_cast<std::int32_t>(frameIndex), 1, bytes);
  WriteChunk("01wb", buffer, bytes);
  return true;
}

void TVexaAVIWriter::Finish() {
  if (finished_) return;
  // Set first, so a second call does nothing and later frames or audio are refused.
  finished_ = true;
  FinishSegment();
  if (!segments_.empty()) {
    const TSegment& first = segments_.front();
    // Without audio the alignment can be 0, and the divisions below need at least 1.
    const std::uint32_t align = std::max<std::uint32_t>(AudioBlockAlign(), 1);
    // The main header counts the first segment's frames, as a reader of
    // plain AVI sees them; the stream headers and "dmlh" count the whole
    // stream, which is where OpenDML readers take the length from.
    std::uint64_t videoEntries = 0, audioFrames = 0;
    for (const TSegment& s : segments_) {
      videoEntries += s.VideoEntries;
      audioFrames += s.AudioBytes / align;
    }
    const auto clamp32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFu)); };
    Patch32(avihFramesPos_, first.VideoEntries);
    Patch32(videoLengthPos_, clamp32(videoEntries));
    // audioLengthPos_ is set only when the headers include an audio stream, so it is used only
    // once audio was really written.
    if (audioFrames > 0) Patch32(audioLengthPos_, clamp32(audioFrames));
    Patch32(dmlhFramesPos_, clamp32(videoEntries));
    // Super indexes: entries in use, then (offset, size, duration) each.
    const auto writeSuper = [&](std::int64_t where, bool audio) {
      TLEBytes x;
      std::uint32_t used = 0;
      for (const TSegment& s : segments_) {
        // Segments without an audio index are skipped and not counted, so the entries in use stay
        // contiguous.
        if (audio && s.Ix01Position == 0) continue;
        ++used;
        x.U64(static_cast<std::uint64_t>(audio ? s.Ix01Position : s.Ix00Position));
        x.U32(audio ? s.Ix01Size : s.Ix00Size);
        x.U32(audio ? static_cast<std::uint32_t>(s.AudioBytes / align) : s.VideoEntries);
      }
      Patch32(where + 4, used);
      // The count sits 4 bytes into the super index and the entries start after its 24-byte
      // header, in the zeroed room WriteHeaders reserved.
      stream_.Seek(where + 24, SeekOrigin::Begin);
      stream_.WriteBuffer(x.Data(), x.Size());
      stream_.Seek(position_, SeekOrigin::Begin);
    };
    writeSuper(videoSuperIndexPos_, false);
    bool anyAudio = false;
    for (const TSegment& s : segments_) anyAudio = anyAudio || s.Ix01Position != 0;
    if (anyAudio && settings_.AudioRate > 0) writeSuper(audioSuperIndexPos_, true);
  }
  // Leaves the stream at the end of the AVI data for the caller.
  stream_.Seek(position_, SeekOrigin::Begin);
}

}  // namespace gd
