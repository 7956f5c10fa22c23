#include "project/Music.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numbers>
#include <optional>
#include <string_view>

#include "platform/HugePages.h"

namespace gd {

namespace {

using TFrame = TProjectWaveSampleValue;

// Says why a file is refused (when the caller asked) and fails.
bool Refuse(std::string* failure, std::string why) {
  if (failure != nullptr) *failure = std::move(why);
  return false;
}

// ---------------------------------------------------------------------------
// Work array

// Silent frames the work array stores after the music (the lead-in in front
// is not stored), and the silent frames the song has after the music at
// least, whatever the source rate.
constexpr std::int64_t kWorkTail = 65536 - kMusicLeadIn;
constexpr std::int64_t kSongTail = 32768;

std::int64_t MinimumMusicFrames(std::uint32_t rate) { return (4 * static_cast<std::int64_t>(rate) + 30) / 60; }

// The work array's stored length for `frames` decoded frames at `rate`:
// max((4·rate + 30) div 60, frames) + 65536 frames counting the lead-in.
std::int64_t WorkLength(std::uint32_t rate, std::int64_t frames) {
  return std::max(MinimumMusicFrames(rate), frames) + kWorkTail;
}

const std::string kTooLong = "the song would last longer than " + std::to_string(kMaxMusicFrames) +
                             " frames (about " + std::to_string(kMaxMusicFrames / kSongSampleRate / 60) +
                             " minutes at 44100 Hz)";

// Makes room for `frames` frames that are then appended one block after
// the other: the song is written once, into memory fresh from the kernel.
void ReserveSong(std::vector<TFrame>& song, std::int64_t frames) {
  song.reserve(static_cast<std::size_t>(frames));
  platform::AdviseHugePages(song.data(), song.capacity() * sizeof(TFrame));
}

// Makes room for the work array of `frames` decoded frames at `rate`
// without filling it: the decoder appends the frames, FinishWork the
// silence. False when the array would be too long.
bool ReserveWork(TMusicWork& work, std::uint32_t rate, std::int64_t frames, std::string* failure) {
  const std::int64_t length = WorkLength(rate, frames);
  if (length > kMaxMusicFrames) return Refuse(failure, kTooLong);
  work.Rate = rate;
  work.Frames.clear();
  ReserveSong(work.Frames, length);
  return true;
}

// Appends the silence behind the decoded frames.
bool FinishWork(TMusicWork& work, std::string* failure) {
  const std::int64_t length = WorkLength(work.Rate, static_cast<std::int64_t>(work.Frames.size()));
  if (length > kMaxMusicFrames) return Refuse(failure, kTooLong);
  work.Frames.resize(static_cast<std::size_t>(length), TFrame{0, 0});
  return true;
}

// Converted frames go out in blocks that stay in the first-level cache, so
// the song is written once, by appending, and never filled beforehand.
constexpr std::int64_t kBlockFrames = 2048;

// Appends `count` frames that convert(first, n, out) writes in blocks.
template <class Convert>
void AppendFrames(std::vector<TFrame>& to, std::int64_t count, Convert&& convert) {
  TFrame block[kBlockFrames];
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t n = std::min(kBlockFrames, count - done);
    convert(done, n, block);
    to.insert(to.end(), block, block + n);
    done += n;
  }
}

bool RateAccepted(std::int64_t rate) { return rate >= kMinMusicSampleRate && rate <= kMaxMusicSampleRate; }

std::string RateRefusal(std::int64_t rate) {
  return "sample rate " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinMusicSampleRate) + ".." +
         std::to_string(kMaxMusicSampleRate) + " Hz";
}

std::int16_t Saturate16(std::int64_t v) {
  return static_cast<std::int16_t>(std::clamp<std::int64_t>(v, -32768, 32767));
}

// ---------------------------------------------------------------------------
// RIFF WAVE (Microsoft/IBM Multimedia Programming Interface and Data
// Specifications 1.0, "RIFF" and "WAVE" chapters)

// A read-only view with the behaviour of an in-memory stream: seeking lands
// anywhere, reading past the end delivers fewer bytes.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint64_t Size() const { return data_.size(); }
  std::uint64_t Position() const { return pos_; }
  void Seek(std::uint64_t pos) { pos_ = pos; }
  std::uint64_t Remaining() const { return pos_ < data_.size() ? data_.size() - pos_ : 0; }

  // Reads exactly n bytes into out, or returns false (position unchanged).
  bool Read(void* out, std::size_t n) {
    if (Remaining() < n) return false;
    std::memcpy(out, data_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  const std::uint8_t* At(std::uint64_t pos) const { return data_.data() + pos; }

 private:
  std::span<const std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[3])) << 24;
}
constexpr std::uint32_t kFmtZero = FourCC("fmt ") & 0x00FFFFFFu;  // "fmt" + zero byte
constexpr std::uint32_t kPcmZero = FourCC("pcm ") & 0x00FFFFFFu;

constexpr std::uint16_t kTagPCM = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagALaw = 6;
constexpr std::uint16_t kTagMuLaw = 7;
constexpr std::uint16_t kTagIMAADPCM = 17;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The rest of the sub-format GUID of WAVE_FORMAT_EXTENSIBLE after its first
// two bytes (Microsoft, "Multiple Channel Audio Data and WAVE Files": the
// sub-format {0000xxxx-0000-0010-8000-00AA00389B71} carries the plain
// format tag xxxx).
constexpr std::uint8_t kSubFormatBase[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

struct WaveFormat {
  std::uint16_t Tag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t Rate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t Bits = 0;
  // Extensible only: whether the chunk holds the sub-format, and the GUID.
  bool HaveSubFormat = false;
  std::uint8_t SubFormat[16] = {};
};

// Reads the 16-byte format header at the reader's position; `chunkSize` is
// the chunk's declared size, used to reach the extensible sub-format.
bool ReadFormat(ByteReader& r, std::uint32_t chunkSize, WaveFormat& f) {
  std::uint8_t h[16];
  if (!r.Read(h, sizeof h)) return false;
  f.Tag = Le16(h);
  f.Channels = Le16(h + 2);
  f.Rate = Le32(h + 4);
  f.BlockAlign = Le16(h + 12);
  f.Bits = Le16(h + 14);
  // WAVEFORMATEXTENSIBLE: cbSize, valid bits and channel mask, then the
  // 16-byte sub-format GUID at offset 24 of the chunk.
  if (f.Tag == kTagExtensible && chunkSize >= 40 && r.Remaining() >= 24) {
    f.HaveSubFormat = true;
    std::memcpy(f.SubFormat, r.At(r.Position() + 8), sizeof f.SubFormat);
  }
  return true;
}

// What format tags are called (the registered tags of RFC 2361, Appendix A),
// for refusals: a user who gave a song learns what it holds.
std::string TagName(std::uint32_t tag) {
  static const std::map<std::uint32_t, const char*> names = {
      {0x0001, "PCM"},          {0x0002, "Microsoft ADPCM"},  {0x0003, "IEEE float"},
      {0x0006, "A-law"},        {0x0007, "µ-law"},       {0x0011, "IMA ADPCM"},
      {0x0022, "TrueSpeech"},   {0x0031, "GSM 6.10"},         {0x0040, "G.721 ADPCM"},
      {0x0050, "MPEG audio"},   {0x0055, "MPEG Layer III"},   {0x0160, "Windows Media Audio 1"},
      {0x0161, "Windows Media Audio"}, {0x0162, "Windows Media Audio Pro"}, {0x0163, "Windows Media Audio Lossless"},
      {0x00FF, "AAC"},          {0x1610, "AAC (ADTS)"},       {0x2000, "AC-3"},
      {0x2001, "DTS"},          {0xF1AC, "FLAC"},             {0x674F, "Ogg Vorbis"},
      {0x6750, "Ogg Vorbis"},   {0x6751, "Ogg Vorbis"},       {0x676F, "Ogg Vorbis"},
      {0x6770, "Ogg Vorbis"},   {0x6771, "Ogg Vorbis"},       {0xFFFE, "extensible"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(tag));
  const auto it = names.find(tag);
  return it == names.end() ? std::string(hex) : std::string(hex) + " (" + it->second + ")";
}

std::string GuidText(const std::uint8_t* g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", Le32(g), Le16(g + 4),
                Le16(g + 6), g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
  return text;
}

constexpr const char* kWaveFormatsRead = "WAVE songs are PCM, IEEE float, A-law, µ-law or IMA ADPCM";

// G.711 (ITU-T Recommendation G.711, tables 1a and 2a) expanded to 16-bit
// linear samples: A-law codes have their even bits inverted, µ-law codes
// all bits; both carry a sign, a 3-bit segment and a 4-bit step.
constexpr std::int16_t ALawSample(std::uint8_t code) {
  const int a = code ^ 0x55;
  int t = (a & 0x0F) << 4;
  const int segment = (a & 0x70) >> 4;
  if (segment == 0) {
    t += 8;
  } else {
    t = (t + 0x108) << (segment - 1);
  }
  return static_cast<std::int16_t>((a & 0x80) ? t : -t);
}

constexpr std::int16_t MuLawSample(std::uint8_t code) {
  const int u = ~code & 0xFF;
  const int t = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
  return static_cast<std::int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

template <std::int16_t (*Expand)(std::uint8_t)>
constexpr std::array<std::int16_t, 256> G711Table() {
  std::array<std::int16_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = Expand(static_cast<std::uint8_t>(i));
  return t;
}
constexpr auto kALawTable = G711Table<ALawSample>();
constexpr auto kMuLawTable = G711Table<MuLawSample>();

// IMA ADPCM (IMA Digital Audio Focus and Technical Working Groups,
// "Recommended Practices for Enhancing Digital Audio Compatibility in
// Multimedia Systems", 1992), in the Microsoft WAVE block layout: per block a
// 16-bit first sample, a step index and a reserved byte, then 4-bit codes,
// low nibble first.
constexpr std::int32_t kImaStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kImaIndexTable[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Samples that one block of `bytes` bytes holds (a block needs its 4-byte
// header; a shorter tail holds nothing).
std::int64_t ImaBlockSamples(std::int64_t bytes) { return bytes >= 4 ? 2 * bytes - 7 : 0; }

// Decodes one block into out; returns the number of samples written.
std::int64_t DecodeImaBlock(const std::uint8_t* p, std::int64_t bytes, TProjectWaveSampleValue* out) {
  if (bytes < 4) return 0;
  std::int32_t predictor = static_cast<std::int16_t>(Le16(p));
  // The stored index is untrusted; the step table has 89 entries.
  int index = std::min<int>(p[2], 88);
  std::int64_t n = 0;
  out[n++] = {static_cast<std::int16_t>(predictor), static_cast<std::int16_t>(predictor)};
  for (std::int64_t i = 4; i < bytes; ++i) {
    for (int half = 0; half < 2; ++half) {
      const int code = half == 0 ? (p[i] & 0x0F) : (p[i] >> 4);
      const std::int32_t step = kImaStepTable[index];
      std::int32_t diff = step >> 3;
      if (code & 4) diff += step;
      if (code & 2) diff += step >> 1;
      if (code & 1) diff += step >> 2;
      predictor += (code & 8) ? -diff : diff;
      predictor = std::clamp(predictor, -32768, 32767);
      index = std::clamp(index + kImaIndexTable[code & 7], 0, 88);
      out[n++] = {static_cast<std::int16_t>(predictor), static_cast<std::int16_t>(predictor)};
    }
  }
  return n;
}

// The "smpl", "list" and "xtra" chunks carry nothing the song needs, but a
// file whose such chunk cannot be read is refused.
bool ValidateSampler(ByteReader& r, std::uint64_t at) {
  std::uint8_t buf[36];
  r.Seek(at);
  if (!r.Read(buf, 8) || !r.Read(buf, 36)) return false;
  const std::uint32_t loops = Le32(buf + 28);
  std::uint8_t loop[24];
  if (loops > 1 && !r.Read(loop, sizeof loop)) return false;
  if (loops != 0 && !r.Read(loop, sizeof loop)) return false;
  return true;
}

bool ValidateList(ByteReader& r, std::uint64_t at) {
  std::uint8_t h[8], type[4];
  r.Seek(at);
  if (!r.Read(h, 8) || !r.Read(type, 4)) return false;
  if (Le32(type) != FourCC("INFO")) return true;
  const std::uint64_t end = r.Position() + Le32(h + 4);
  while (r.Position() + 8 < end) {
    std::uint8_t sub[8];
    if (!r.Read(sub, 8)) return false;
    const std::uint32_t size = Le32(sub + 4);
    r.Seek(r.Position() + size + (size & 1));  // sub-chunks are padded like chunks
  }
  return true;
}

bool ValidateExtra(ByteReader& r, std::uint64_t at) {
  std::uint8_t buf[16];
  r.Seek(at);
  return r.Read(buf, 8) && r.Read(buf, 16);
}

// Whether a chunk header could start at `at`: an identifier of four
// printable ASCII characters and a size that ends within the file.
bool PlausibleChunkHeader(const ByteReader& r, std::uint64_t at) {
  if (at + 8 > r.Size()) return false;
  const std::uint8_t* h = r.At(at);
  for (int i = 0; i < 4; ++i) {
    if (h[i] < 0x20 || h[i] > 0x7E) return false;
  }
  return Le32(h + 4) <= r.Size() - at - 8;
}

// Where the chunk after one whose data ends at `end` starts. RIFF follows an
// odd-sized chunk with one pad byte; some writers leave it out. The padded
// position wins unless it holds no plausible header and the unpadded one does.
std::uint64_t NextChunk(const ByteReader& r, std::uint64_t end, std::uint32_t size) {
  if ((size & 1) == 0) return end;
  if (!PlausibleChunkHeader(r, end + 1) && PlausibleChunkHeader(r, end)) return end;
  return end + 1;
}

// How the samples of a WAVE "data" chunk become 16-bit values.
enum class SampleKind { Unsigned8, Signed16, Signed24, Signed32, Float32, ALaw, MuLaw };

template <SampleKind K>
constexpr unsigned kSampleBytes = K == SampleKind::Signed16 ? 2 : K == SampleKind::Signed24 ? 3
                                  : K == SampleKind::Signed32 || K == SampleKind::Float32 ? 4 : 1;

template <SampleKind K>
std::int16_t SampleAt(const std::uint8_t* p) {
  if constexpr (K == SampleKind::Unsigned8) {
    return static_cast<std::int16_t>((p[0] - 128) * 256);
  } else if constexpr (K == SampleKind::Signed16) {
    return static_cast<std::int16_t>(Le16(p));
  } else if constexpr (K == SampleKind::Signed24) {
    // The top 16 of the 24 bits.
    return static_cast<std::int16_t>(p[1] | p[2] << 8);
  } else if constexpr (K == SampleKind::Signed32) {
    return static_cast<std::int16_t>(Le16(p + 2));
  } else if constexpr (K == SampleKind::Float32) {
    const std::uint32_t bits = Le32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isnan(v)) return 0;
    // Round to nearest, ties to even (the default rounding mode).
    return static_cast<std::int16_t>(std::nearbyint(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0));
  } else if constexpr (K == SampleKind::ALaw) {
    return kALawTable[p[0]];
  } else {
    return kMuLawTable[p[0]];
  }
}

// Appends `frames` frames of `channels` (1 or 2) interleaved samples.
template <SampleKind K>
void AppendSamples(std::vector<TFrame>& to, const std::uint8_t* data, std::int64_t frames, unsigned channels) {
  constexpr unsigned bytes = kSampleBytes<K>;
  const std::size_t frameBytes = bytes * channels;
  AppendFrames(to, frames, [&](std::int64_t first, std::int64_t n, TFrame* out) {
    const std::uint8_t* p = data + static_cast<std::size_t>(first) * frameBytes;
    if constexpr (K == SampleKind::Signed16) {
      // Interleaved little-endian pairs are the frame layout of this
      // (little-endian) host: one copy.
      if (channels == 2) {
        std::memcpy(out, p, static_cast<std::size_t>(n) * sizeof(TFrame));
        return;
      }
    }
    if (channels == 2) {
      for (std::int64_t i = 0; i < n; ++i, p += 2 * bytes) out[i] = {SampleAt<K>(p), SampleAt<K>(p + bytes)};
    } else {
      for (std::int64_t i = 0; i < n; ++i, p += bytes) {
        const std::int16_t v = SampleAt<K>(p);
        out[i] = {v, v};
      }
    }
  });
}
static_assert(sizeof(TFrame) == 4 && std::endian::native == std::endian::little);

}  // namespace

bool ReadRiffWave(std::span<const std::uint8_t> source, TMusicWork& work, std::string* failure) {
  ByteReader r(source);
  std::uint8_t head[12];
  if (!r.Read(head, sizeof head)) return Refuse(failure, "the RIFF header is cut short");
  if (Le32(head) != FourCC("RIFF")) return Refuse(failure, "not a RIFF file");
  const std::uint32_t form = Le32(head + 8);
  if (form != FourCC("WAVE") && form != FourCC("wave")) {
    std::string name;
    for (int i = 8; i < 12; ++i) name += head[i] >= 0x20 && head[i] < 0x7F ? static_cast<char>(head[i]) : '?';
    return Refuse(failure, "a RIFF file of form \"" + name + "\", not WAVE");
  }

  std::optional<WaveFormat> fmt, pcm;
  bool haveFact = false;
  std::optional<std::uint64_t> dataAt, smplAt, xtraAt, listAt;
  // A header that ends exactly at the end of the file still counts: an empty
  // "data" chunk there is silence.
  while (r.Position() + 8 <= r.Size()) {
    const std::uint64_t at = r.Position();
    std::uint8_t h[8];
    if (!r.Read(h, sizeof h)) return Refuse(failure, "a chunk header is cut short");
    const std::uint32_t id = Le32(h);
    const std::uint32_t size = Le32(h + 4);
    if (id == FourCC("fmt ") || id == kFmtZero) {
      if (!fmt && !ReadFormat(r, size, fmt.emplace())) return Refuse(failure, "the \"fmt \" chunk is cut short");
    } else if (id == FourCC("pcm ") || id == kPcmZero) {
      if (!pcm && !ReadFormat(r, size, pcm.emplace())) return Refuse(failure, "the \"pcm \" chunk is cut short");
    } else if (id == FourCC("fact")) {
      std::uint8_t v[4];
      if (!haveFact && !r.Read(v, sizeof v)) return Refuse(failure, "the \"fact\" chunk is cut short");
      haveFact = true;
    } else if (id == FourCC("data")) {
      if (!dataAt) dataAt = at;
    } else if (id == FourCC("smpl")) {
      if (!smplAt) smplAt = at;
    } else if (id == FourCC("xtra")) {
      if (!xtraAt) xtraAt = at;
    } else if (id == FourCC("list")) {
      if (!listAt) listAt = at;
    }
    r.Seek(NextChunk(r, at + 8 + size, size));
  }

  if (!fmt) return Refuse(failure, "the WAVE file has no \"fmt \" chunk");
  WaveFormat f = *fmt;
  if (pcm && f.Tag != kTagPCM && f.Tag != kTagFloat) f = *pcm;

  // The format the samples are in: an extensible file says it in its
  // sub-format, which must be one of the plain tags read here.
  std::uint16_t tag = f.Tag;
  if (tag == kTagExtensible) {
    if (!f.HaveSubFormat) return Refuse(failure, "the extensible \"fmt \" chunk ends before its sub-format");
    if (std::memcmp(f.SubFormat + 2, kSubFormatBase, sizeof kSubFormatBase) != 0)
      return Refuse(failure, "extensible sub-format " + GuidText(f.SubFormat) + " is not read; " + kWaveFormatsRead);
    tag = Le16(f.SubFormat);
    if (tag != kTagPCM && tag != kTagFloat && tag != kTagALaw && tag != kTagMuLaw)
      return Refuse(failure, "extensible sub-format " + TagName(tag) + " is not read; " + kWaveFormatsRead);
  } else if (tag != kTagPCM && tag != kTagFloat && tag != kTagALaw && tag != kTagMuLaw && tag != kTagIMAADPCM) {
    return Refuse(failure, "format tag " + TagName(tag) + " is not read; " + kWaveFormatsRead);
  }
  if (f.Channels == 0) return Refuse(failure, "the format says 0 channels");
  const std::string bitsText = std::to_string(f.Bits) + " bits per sample";
  if (tag == kTagIMAADPCM) {
    if (f.Channels != 1)
      return Refuse(failure, std::to_string(f.Channels) + " channels: IMA ADPCM songs are read in mono only");
    if (f.Bits != 4) return Refuse(failure, "IMA ADPCM with " + bitsText + " (4 expected)");
  } else {
    if (f.Channels > 2)
      return Refuse(failure, std::to_string(f.Channels) + " channels: WAVE songs with more than 2 channels are not read");
    if ((tag == kTagALaw || tag == kTagMuLaw) && f.Bits != 8)
      return Refuse(failure, TagName(tag) + " with " + bitsText + " (8 expected)");
    if (f.Bits != 8 && f.Bits != 16 && f.Bits != 24 && f.Bits != 32) {
      return Refuse(failure, bitsText + ": " + (tag == kTagFloat ? "IEEE float is read with 32 bits"
                                                                   : "PCM is read with 8, 16, 24 or 32 bits"));
    }
  }
  if (!RateAccepted(f.Rate)) return Refuse(failure, RateRefusal(f.Rate));
  if (!dataAt) return Refuse(failure, "the WAVE file has no \"data\" chunk");

  std::uint8_t h[8];
  r.Seek(*dataAt);
  if (!r.Read(h, sizeof h)) return Refuse(failure, "the \"data\" chunk header is cut short");
  const std::uint64_t declared = Le32(h + 4);
  const std::uint64_t body = r.Position();

  if (smplAt && !ValidateSampler(r, *smplAt)) return Refuse(failure, "the \"smpl\" chunk is cut short");
  if (listAt && !ValidateList(r, *listAt)) return Refuse(failure, "the \"list\" chunk is cut short");
  if (xtraAt && !ValidateExtra(r, *xtraAt)) return Refuse(failure, "the \"xtra\" chunk is cut short");

  if (tag == kTagIMAADPCM) {
    // The whole declared chunk must be present.
    if (declared > source.size() - body || declared < 4) {
      return Refuse(failure, "the IMA ADPCM \"data\" chunk is cut short (" +
                                 std::to_string(source.size() - body) + " of " + std::to_string(declared) +
                                 " bytes)");
    }
    const std::int64_t size = static_cast<std::int64_t>(declared);
    // Blocks of nBlockAlign bytes each restart the predictor; a block
    // alignment that cannot hold a header makes the chunk one block.
    const std::int64_t block = f.BlockAlign >= 4 && f.BlockAlign < size ? f.BlockAlign : size;
    const std::int64_t frames =
        (size / block) * ImaBlockSamples(block) + ImaBlockSamples(size % block);
    if (!ReserveWork(work, f.Rate, frames, failure)) return false;
    work.Frames.resize(static_cast<std::size_t>(frames));
    TFrame* out = work.Frames.data();
    for (std::int64_t off = 0; off < size; off += block) {
      out += DecodeImaBlock(source.data() + body + off, std::min(block, size - off), out);
    }
    return FinishWork(work, failure);
  }

  // A declared size beyond the end of the file (streaming writers leave
  // 0xFFFFFFFF there) counts only the bytes that are present.
  const std::uint64_t present = std::min<std::uint64_t>(declared, source.size() - body);
  const unsigned frameBytes = f.Bits / 8 * f.Channels;
  const std::int64_t frames = static_cast<std::int64_t>(present / frameBytes);
  if (!ReserveWork(work, f.Rate, frames, failure)) return false;

  const std::uint8_t* data = source.data() + body;
  std::vector<TFrame>& to = work.Frames;
  if (tag == kTagALaw) {
    AppendSamples<SampleKind::ALaw>(to, data, frames, f.Channels);
  } else if (tag == kTagMuLaw) {
    AppendSamples<SampleKind::MuLaw>(to, data, frames, f.Channels);
  } else if (f.Bits == 8) {
    AppendSamples<SampleKind::Unsigned8>(to, data, frames, f.Channels);
  } else if (f.Bits == 16) {
    AppendSamples<SampleKind::Signed16>(to, data, frames, f.Channels);
  } else if (f.Bits == 24) {
    AppendSamples<SampleKind::Signed24>(to, data, frames, f.Channels);
  } else if (tag == kTagFloat) {
    AppendSamples<SampleKind::Float32>(to, data, frames, f.Channels);
  } else {
    AppendSamples<SampleKind::Signed32>(to, data, frames, f.Channels);
  }
  return FinishWork(work, failure);
}

// ---------------------------------------------------------------------------
// Ogg Vorbis through Tremor

namespace {

struct OggSource {
  std::span<const std::uint8_t> data;
  std::int64_t pos = 0;
};

std::size_t OggRead(void* ptr, std::size_t size, std::size_t count, void* source) {
  auto* s = static_cast<OggSource*>(source);
  if (size == 0 || count == 0) return 0;
  const std::int64_t total = static_cast<std::int64_t>(s->data.size());
  const std::int64_t left = s->pos < total ? total - s->pos : 0;
  const std::int64_t wanted =
      count > static_cast<std::size_t>(left) / size ? left : static_cast<std::int64_t>(size * count);
  if (wanted <= 0) return 0;
  std::memcpy(ptr, s->data.data() + s->pos, static_cast<std::size_t>(wanted));
  s->pos += wanted;
  return static_cast<std::size_t>(wanted);
}

// Tremor expects fseek's convention: 0 on success, -1 when the seek is not
// possible (before the start or past the end of the memory).
int OggSeek(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<OggSource*>(source);
  const std::int64_t total = static_cast<std::int64_t>(s->data.size());
  std::int64_t target = s->pos;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = s->pos + offset; break;
    case SEEK_END: target = total + offset; break;
    default: break;
  }
  if (target < 0 || target > total) return -1;
  s->pos = target;
  return 0;
}

int OggClose(void*) { return 0; }

long OggTell(void* source) { return static_cast<long>(static_cast<OggSource*>(source)->pos); }

struct OggFileCloser {
  void operator()(OggVorbis_File* f) const {
    ov_clear(f);
    delete f;
  }
};

// Mixes one interleaved frame of `channels` samples down to stereo, with the
// channel orders of the Vorbis I specification, section 4.3.9: every
// loudspeaker on a side goes to that side, the centre, the rear centre and
// the low-frequency channel to both, with equal weights.
TFrame MixFrame(const std::int16_t* s, int channels) {
  std::int32_t l, r;
  switch (channels) {
    case 1: l = r = s[0]; break;
    // L, C, R
    case 3: l = (s[0] + s[1]) >> 1; r = (s[1] + s[2]) >> 1; break;
    // FL, FR, RL, RR
    case 4: l = (s[0] + s[2]) >> 1; r = (s[1] + s[3]) >> 1; break;
    // FL, C, FR, RL, RR
    case 5: l = (s[0] + s[1] + s[3]) / 3; r = (s[1] + s[2] + s[4]) / 3; break;
    // FL, C, FR, RL, RR, LFE
    case 6: l = (s[0] + s[1] + s[3] + s[5]) >> 2; r = (s[1] + s[2] + s[4] + s[5]) >> 2; break;
    // FL, C, FR, SL, SR, RC, LFE
    case 7: l = (s[0] + s[1] + s[3] + s[5] + s[6]) / 5; r = (s[2] + s[1] + s[4] + s[5] + s[6]) / 5; break;
    // FL, C, FR, SL, SR, RL, RR, LFE
    case 8: l = (s[0] + s[1] + s[3] + s[5] + s[7]) / 5; r = (s[2] + s[1] + s[4] + s[6] + s[7]) / 5; break;
    // 2, and above 8 (an order the application defines): the first two.
    default: l = s[0]; r = s[1]; break;
  }
  return {Saturate16(l), Saturate16(r)};
}

// Mixes `n` interleaved frames into `out`.
void MixFrames(const std::int16_t* s, std::int64_t n, int channels, TFrame* out) {
  if (channels == 2) {
    // Tremor's interleaved native pairs are the frame layout.
    std::memcpy(out, s, static_cast<std::size_t>(n) * sizeof(TFrame));
  } else if (channels == 1) {
    for (std::int64_t i = 0; i < n; ++i) out[i] = {s[i], s[i]};
  } else {
    for (std::int64_t i = 0; i < n; ++i) out[i] = MixFrame(s + i * channels, channels);
  }
}

// The codec of an Ogg file's first logical stream, from the start of its
// first packet (RFC 3533, section 6: 27 header bytes and the segment table
// precede the packet), "" when the page does not say.
std::string OggFirstCodec(std::span<const std::uint8_t> data) {
  if (data.size() < 27 || std::memcmp(data.data(), "OggS", 4) != 0) return "";
  const std::size_t start = 27 + std::size_t{data[26]};
  if (start >= data.size()) return "";
  const std::span<const std::uint8_t> packet = data.subspan(start);
  static const std::pair<std::string_view, const char*> codecs[] = {
      {"\x01vorbis", "Vorbis"},  {"OpusHead", "Opus"},         {"\x7f" "FLAC", "FLAC"},
      {"Speex   ", "Speex"},     {"\x80theora", "Theora video"}, {"fishead", "Skeleton"},
      {"PCM     ", "PCM"},       {"\x80" "daala", "Daala video"}, {"\x80kate", "Kate"}};
  for (const auto& [magic, name] : codecs) {
    if (packet.size() >= magic.size() && std::memcmp(packet.data(), magic.data(), magic.size()) == 0) return name;
  }
  return "";
}

std::string OggOpenRefusal(std::span<const std::uint8_t> source, int error) {
  const std::string codec = OggFirstCodec(source);
  if (!codec.empty() && codec != "Vorbis")
    return "the Ogg file's first stream is " + codec + ": only Ogg Vorbis songs are read";
  switch (error) {
    case OV_ENOTVORBIS: return "the Ogg file holds no Vorbis stream: only Ogg Vorbis songs are read";
    case OV_EBADHEADER: return "the Vorbis headers are damaged";
    case OV_EVERSION: return "the Vorbis stream has a version that is not read";
    case OV_EREAD: return "the Ogg pages cannot be read";
    default: return "the Ogg Vorbis stream does not open (decoder error " + std::to_string(error) + ")";
  }
}

// A run of decoded frames that came from one link of a chained stream.
struct LinkRun {
  std::int64_t First;
  std::int64_t Rate;
};

// Resamples each run of `frames` to 44100 Hz on its own (the links of a
// chain are separate recordings) and appends it to `song`.
bool ResampleLinks(const std::vector<TFrame>& frames, const std::vector<LinkRun>& runs, std::vector<TFrame>& song,
                   std::string* failure);

void AppendResampled(const TFrame* frames, std::int64_t stored, std::uint64_t rate,
                     const TResamplerCoefficients& coefficients, std::vector<TFrame>& out, std::uint64_t count);

}  // namespace

bool IsOggFile(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= 4 && std::memcmp(bytes.data(), "OggS", 4) == 0;
}

bool DecodeOggVorbis(std::span<const std::uint8_t> source, TMusicWork& work, std::string* failure) {
  OggSource src{source, 0};
  const ov_callbacks callbacks{OggRead, OggSeek, OggClose, OggTell};
  auto raw = std::make_unique<OggVorbis_File>();
  // On failure Tremor has already released what it built.
  if (const int error = ov_open_callbacks(&src, raw.get(), nullptr, 0, callbacks); error != 0)
    return Refuse(failure, OggOpenRefusal(source, error));
  std::unique_ptr<OggVorbis_File, OggFileCloser> file(raw.release());

  // Each link of a chained stream has its own rate and channel count.
  const long links = std::max(ov_streams(file.get()), 1L);
  for (long i = 0; i < links; ++i) {
    const vorbis_info* info = ov_info(file.get(), static_cast<int>(i));
    if (info == nullptr || info->channels < 1) return Refuse(failure, "the Vorbis stream has no channels");
    if (!RateAccepted(info->rate)) {
      return Refuse(failure, (links > 1 ? "link " + std::to_string(i + 1) + " of the chained stream: " : "") +
                                 RateRefusal(info->rate));
    }
  }
  // After its scan of a chained stream Tremor is set up for the last link:
  // without a seek back to the start it skips the first link's pages as
  // another stream's whenever that link's rate or channels differ.
  if (links > 1 && ov_raw_seek(file.get(), 0) != 0) return Refuse(failure, "the chained Ogg stream cannot be rewound");
  const vorbis_info* first = ov_info(file.get(), 0);
  const auto rate = static_cast<std::uint32_t>(first->rate);
  // The total comes from the last page's granule position, which the file
  // states; it caps the decoding but sizes nothing beyond what the file
  // can plausibly hold (Vorbis rarely goes below a few bits per frame).
  const ogg_int64_t total = ov_pcm_total(file.get(), -1);
  if (total <= 0) return Refuse(failure, "the Ogg Vorbis stream holds no sample");
  const std::int64_t wanted = std::min<std::int64_t>(total, kMaxMusicFrames);
  const std::int64_t plausible =
      std::min<std::int64_t>(wanted, static_cast<std::int64_t>(source.size()) * 16 + 4096);
  if (!ReserveWork(work, rate, std::min(plausible, kMaxMusicFrames - kWorkTail), failure)) return false;

  std::vector<TFrame>& frames = work.Frames;
  std::vector<LinkRun> runs;
  int runSection = -1;
  // One call of ov_read returns at most one packet of one link.
  std::vector<std::int16_t> buffer(4096 * 8);
  std::int64_t got = 0;
  while (got < wanted) {
    int section = -1;
    const long r = ov_read(file.get(), reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(buffer.size() * sizeof(std::int16_t)), &section);
    if (r == OV_HOLE) continue;  // a gap in the stream; the decoder moves on
    if (r <= 0) break;           // end of stream, a bad link, or a read error
    const vorbis_info* info = ov_info(file.get(), section);
    if (info == nullptr) info = ov_info(file.get(), -1);
    const int channels = info->channels;
    if (runs.empty() || section != runSection) {
      if (!RateAccepted(info->rate)) return Refuse(failure, "a link of the chained stream: " + RateRefusal(info->rate));
      runs.push_back({got, info->rate});
      runSection = section;
    }
    const std::int64_t n = std::min<std::int64_t>(r / (2 * channels), wanted - got);
    const std::int16_t* samples = buffer.data();
    AppendFrames(frames, n, [&](std::int64_t at, std::int64_t count, TFrame* out) {
      MixFrames(samples + at * channels, count, channels, out);
    });
    got += n;
  }
  if (got == 0) return Refuse(failure, "the Ogg Vorbis stream yields no sample");

  // Frames the stream announced but did not deliver are not padded in: the
  // song ends where the music does, followed by the usual silence.
  const bool oneRate =
      std::all_of(runs.begin(), runs.end(), [&](const LinkRun& run) { return run.Rate == runs[0].Rate; });
  if (oneRate) {
    work.Rate = static_cast<std::uint32_t>(runs[0].Rate);
    return FinishWork(work, failure);
  }
  // Links at several rates: each is brought to the song's rate on its own,
  // so that every link plays at its own speed.
  std::vector<TFrame> song;
  if (!ResampleLinks(frames, runs, song, failure)) return false;
  work.Frames = std::move(song);
  work.Rate = kSongSampleRate;
  return FinishWork(work, failure);
}

// ---------------------------------------------------------------------------
// Resampling

TResamplerCoefficients BuildResamplerTable(std::uint32_t rate) {
  TResamplerCoefficients table(static_cast<std::size_t>(kResamplerPhases) * kResamplerTaps);
  const double ratio = std::min(std::max(44100.0 / rate, 0.0), 1.0);
  constexpr double pi = std::numbers::pi;
  for (int p = 0; p < kResamplerPhases; ++p) {
    double w[kResamplerTaps];
    double sum = 0;
    for (int j = 0; j < kResamplerTaps; ++j) {
      const double x = j - (p / 4096.0 - 0.5);
      const double d = x - 4;
      if (std::fabs(d) < 1e-12) {
        w[j] = ratio;
      } else {
        // A sinc with its cutoff at `ratio` of the Nyquist frequency under a
        // Blackman window spanning the eight taps.
        w[j] = std::sin(ratio * pi * d) / (pi * d) *
               (0.42 - 0.5 * std::cos(pi * x / 4) + 0.08 * std::cos(pi * x / 2));
      }
      sum += w[j];
    }
    // Eight taps of a sinc whose cutoff lies far below the Nyquist frequency
    // sum to much less than one (0.19 at 768 kHz): scaled to unity, every
    // phase passes the source's level, and the remainder of the rounding
    // goes to the largest tap so that the integer taps sum to 32768 exactly.
    std::int32_t* row = &table[static_cast<std::size_t>(p) * kResamplerTaps];
    std::int32_t total = 0;
    int largest = 0;
    for (int j = 0; j < kResamplerTaps; ++j) {
      row[j] = static_cast<std::int32_t>(std::nearbyint(w[j] / sum * 32768.0));
      total += row[j];
      if (row[j] > row[largest]) largest = j;
    }
    row[largest] += 32768 - total;
  }
  return table;
}

namespace {

// Appends `count` frames at 44100 Hz made from the `stored` source frames at
// `rate` (silence before and after them): output frame i reads the source at
// (i + 1)·step, step being source frames per output frame in 32.32 fixed
// point.
void AppendResampled(const TFrame* frames, std::int64_t stored, std::uint64_t rate,
                     const TResamplerCoefficients& coefficients, std::vector<TFrame>& out, std::uint64_t count) {
  const std::uint64_t step = ((rate << 32) + 22050) / 44100;
  std::uint64_t pos = 0;
  AppendFrames(out, static_cast<std::int64_t>(count), [&](std::int64_t, std::int64_t n, TFrame* block) {
    for (std::int64_t b = 0; b < n; ++b) {
      pos += step;
      const std::int64_t k = static_cast<std::int32_t>(pos >> 32);
      const std::int32_t* c = &coefficients[((pos >> 20) & 4095) * kResamplerTaps];
      std::int64_t al = 0, bl = 0, ar = 0, br = 0;
      const std::int64_t first = k - 4;
      if (first >= 0 && first + kResamplerTaps <= stored) {
        const TFrame* s = frames + first;
        for (int j = 0; j < 4; ++j) {
          al += std::int64_t{s[j].Left} * c[j];
          ar += std::int64_t{s[j].Right} * c[j];
        }
        for (int j = 4; j < 8; ++j) {
          bl += std::int64_t{s[j].Left} * c[j];
          br += std::int64_t{s[j].Right} * c[j];
        }
      } else {
        for (int j = 0; j < 8; ++j) {
          const std::int64_t m = first + j;
          if (m < 0 || m >= stored) continue;  // the lead-in and the end are silence
          std::int64_t& a = j < 4 ? al : bl;
          std::int64_t& r = j < 4 ? ar : br;
          a += std::int64_t{frames[m].Left} * c[j];
          r += std::int64_t{frames[m].Right} * c[j];
        }
      }
      // The filter's overshoot on full-scale material saturates instead of
      // wrapping around.
      block[b] = {Saturate16((al >> 15) + (bl >> 15)), Saturate16((ar >> 15) + (br >> 15))};
    }
  });
}

// Output frames for `frames` source frames at `rate`, rounded to nearest.
std::uint64_t FramesAt44100(std::int64_t frames, std::uint64_t rate) {
  return (static_cast<std::uint64_t>(frames) * 44100 + rate / 2) / rate;
}

bool ResampleLinks(const std::vector<TFrame>& frames, const std::vector<LinkRun>& runs, std::vector<TFrame>& song,
                   std::string* failure) {
  std::uint64_t length = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::int64_t end = i + 1 < runs.size() ? runs[i + 1].First : static_cast<std::int64_t>(frames.size());
    length += FramesAt44100(end - runs[i].First, static_cast<std::uint64_t>(runs[i].Rate));
  }
  if (length + kWorkTail > static_cast<std::uint64_t>(kMaxMusicFrames)) return Refuse(failure, kTooLong);
  ReserveSong(song, static_cast<std::int64_t>(length) + kWorkTail);
  std::map<std::int64_t, TResamplerCoefficients> tables;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::int64_t begin = runs[i].First;
    const std::int64_t end = i + 1 < runs.size() ? runs[i + 1].First : static_cast<std::int64_t>(frames.size());
    const auto rate = static_cast<std::uint64_t>(runs[i].Rate);
    if (rate == kSongSampleRate) {
      song.insert(song.end(), frames.begin() + begin, frames.begin() + end);
      continue;
    }
    auto table = tables.find(runs[i].Rate);
    if (table == tables.end())
      table = tables.emplace(runs[i].Rate, BuildResamplerTable(static_cast<std::uint32_t>(rate))).first;
    AppendResampled(frames.data() + begin, end - begin, rate, table->second, song, FramesAt44100(end - begin, rate));
  }
  return true;
}

}  // namespace

bool ResampleSongTo44100(const TMusicWork& work, const TResamplerCoefficients& coefficients,
                         TProjectWaveSampleValues& song) {
  const std::uint64_t rate = work.Rate;
  if (rate == 0 || coefficients.size() != static_cast<std::size_t>(kResamplerPhases) * kResamplerTaps) {
    return false;
  }
  const std::int64_t stored = static_cast<std::int64_t>(work.Frames.size());
  const std::int64_t length = stored + kMusicLeadIn;
  // The work's silence behind the music shrinks with the rate's ratio: at
  // rates above 88200 Hz the song is lengthened to keep kSongTail frames of
  // it after the music.
  const std::int64_t music = std::max<std::int64_t>(stored - kWorkTail, 0);
  const std::uint64_t outLength =
      std::max(FramesAt44100(length, rate), FramesAt44100(music, rate) + static_cast<std::uint64_t>(kSongTail));
  if (outLength > static_cast<std::uint64_t>(kMaxMusicFrames)) return false;

  TProjectWaveSampleValues out;
  ReserveSong(out, static_cast<std::int64_t>(outLength));
  AppendResampled(work.Frames.data(), stored, rate, coefficients, out, outLength);
  song = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// Why bytes that are neither RIFF WAVE nor Ogg are refused, naming the
// formats users most often mistake for them.
std::string SignatureRefusal(std::span<const std::uint8_t> source) {
  if (source.empty()) return "the file is empty";
  const auto starts = [&](std::string_view magic) {
    return source.size() >= magic.size() && std::memcmp(source.data(), magic.data(), magic.size()) == 0;
  };
  constexpr const char* kRead = "songs are WAVE (RIFF) or Ogg Vorbis files";
  if (starts("RF64") || starts("BW64"))
    return std::string("an RF64 WAVE file (the 64-bit form for files over 4 GiB) is not read; ") + kRead;
  if (starts("RIFX")) return std::string("a big-endian RIFF (RIFX) file is not read; ") + kRead;
  if (starts("fLaC")) return std::string("a FLAC file is not read; ") + kRead;
  if (starts("ID3") || (source.size() >= 2 && source[0] == 0xFF && (source[1] & 0xE0) == 0xE0))
    return std::string("an MPEG audio (MP3) file is not read; ") + kRead;
  if (starts("FORM")) return std::string("an AIFF (IFF) file is not read; ") + kRead;
  if (source.size() < 4) return "the file is too short to be a song (" + std::to_string(source.size()) + " bytes)";
  return std::string("not a music file: ") + kRead;
}

}  // namespace

bool LoadMusicFromStream(std::span<const std::uint8_t> source,
                         TProjectWaveSampleValues& waveSampleValues,
                         std::unique_ptr<TMemoryStream>& oggData, std::string* failure) {
  TMusicWork work;
  const bool ogg = IsOggFile(source);
  if (ogg) {
    if (!DecodeOggVorbis(source, work, failure)) return false;
  } else if (source.size() >= 4 && std::memcmp(source.data(), "RIFF", 4) == 0) {
    if (!ReadRiffWave(source, work, failure)) return false;
  } else {
    return Refuse(failure, SignatureRefusal(source));
  }

  if (work.Rate == kSongSampleRate) {
    // The stored work array starts after the lead-in: it is the song.
    waveSampleValues = std::move(work.Frames);
  } else {
    TProjectWaveSampleValues song;
    if (!ResampleSongTo44100(work, BuildResamplerTable(work.Rate), song)) return Refuse(failure, kTooLong);
    waveSampleValues = std::move(song);
  }
  oggData = ogg ? std::make_unique<TMemoryStream>(source.begin(), source.end()) : nullptr;
  if (MusicDataStream) MusicDataStream->assign(source.begin(), source.end());
  return true;
}

}  // namespace gd
