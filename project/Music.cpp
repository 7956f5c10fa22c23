#include "project/Music.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace gd {

namespace {

// ---------------------------------------------------------------------------
// Work array

// Lays out the work array for `frames` decoded frames at `rate`: the decoded
// frames, then silence up to max((4·rate + 30) div 60, frames) + 65536 frames
// counting the (unstored) lead-in. False when that would be too long.
bool SizeWork(TMusicWork& work, std::uint32_t rate, std::int64_t frames) {
  const std::int64_t minimum = (4 * static_cast<std::int64_t>(rate) + 30) / 60;
  const std::int64_t length = std::max(minimum, frames) + 65536 - kMusicLeadIn;
  if (length > kMaxMusicFrames) return false;
  work.Rate = rate;
  work.Frames.assign(static_cast<std::size_t>(length), TProjectWaveSampleValue{0, 0});
  return true;
}

bool RateAccepted(std::uint32_t rate) {
  return rate >= kMinMusicSampleRate && rate <= kMaxMusicSampleRate;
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
constexpr std::uint16_t kTagIMAADPCM = 17;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

struct WaveFormat {
  std::uint16_t Tag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t Rate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t Bits = 0;
  bool ExtensibleFloat = false;  // extensible with the IEEE float sub-format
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
  // sub-format GUID whose first two bytes are the plain format tag. Float
  // data under this tag would otherwise be read as integers: loud noise.
  if (f.Tag == kTagExtensible && chunkSize >= 26 && r.Remaining() >= 10) {
    f.ExtensibleFloat = Le16(r.At(r.Position() + 8)) == kTagFloat;
  }
  return true;
}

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

}  // namespace

bool ReadRiffWave(std::span<const std::uint8_t> source, TMusicWork& work) {
  ByteReader r(source);
  std::uint8_t head[12];
  if (!r.Read(head, sizeof head)) return false;
  if (Le32(head) != FourCC("RIFF")) return false;
  const std::uint32_t form = Le32(head + 8);
  if (form != FourCC("WAVE") && form != FourCC("wave")) return false;

  std::optional<WaveFormat> fmt, pcm;
  bool haveFact = false;
  std::optional<std::uint64_t> dataAt, smplAt, xtraAt, listAt;
  // A header that ends exactly at the end of the file still counts: an empty
  // "data" chunk there is silence.
  while (r.Position() + 8 <= r.Size()) {
    const std::uint64_t at = r.Position();
    std::uint8_t h[8];
    if (!r.Read(h, sizeof h)) return false;
    const std::uint32_t id = Le32(h);
    const std::uint32_t size = Le32(h + 4);
    if (id == FourCC("fmt ") || id == kFmtZero) {
      if (!fmt && !ReadFormat(r, size, fmt.emplace())) return false;
    } else if (id == FourCC("pcm ") || id == kPcmZero) {
      if (!pcm && !ReadFormat(r, size, pcm.emplace())) return false;
    } else if (id == FourCC("fact")) {
      std::uint8_t v[4];
      if (!haveFact && !r.Read(v, sizeof v)) return false;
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

  if (!fmt) return false;
  WaveFormat f = *fmt;
  if (pcm && f.Tag != kTagPCM && f.Tag != kTagFloat) f = *pcm;

  const bool integerOrFloat = f.Tag == kTagPCM || f.Tag == kTagFloat || f.Tag == kTagExtensible;
  if (integerOrFloat) {
    if (f.Channels < 1 || f.Channels > 2) return false;
    if (f.Bits != 8 && f.Bits != 16 && f.Bits != 24 && f.Bits != 32) return false;
  } else if (f.Tag == kTagIMAADPCM) {
    if (f.Channels != 1 || f.Bits != 4) return false;
  } else {
    return false;
  }
  if (!RateAccepted(f.Rate)) return false;
  if (!dataAt) return false;

  std::uint8_t h[8];
  r.Seek(*dataAt);
  if (!r.Read(h, sizeof h)) return false;
  const std::uint64_t declared = Le32(h + 4);
  const std::uint64_t body = r.Position();

  if (smplAt && !ValidateSampler(r, *smplAt)) return false;
  if (listAt && !ValidateList(r, *listAt)) return false;
  if (xtraAt && !ValidateExtra(r, *xtraAt)) return false;

  if (f.Tag == kTagIMAADPCM) {
    // The whole declared chunk must be present.
    if (declared > source.size() - body || declared < 4) return false;
    const std::int64_t size = static_cast<std::int64_t>(declared);
    // Blocks of nBlockAlign bytes each restart the predictor; a block
    // alignment that cannot hold a header makes the chunk one block.
    const std::int64_t block = f.BlockAlign >= 4 && f.BlockAlign < size ? f.BlockAlign : size;
    const std::int64_t frames =
        (size / block) * ImaBlockSamples(block) + ImaBlockSamples(size % block);
    if (!SizeWork(work, f.Rate, frames)) return false;
    TProjectWaveSampleValue* out = work.Frames.data();
    for (std::int64_t off = 0; off < size; off += block) {
      out += DecodeImaBlock(source.data() + body + off, std::min(block, size - off), out);
    }
    return true;
  }

  // A declared size beyond the end of the file (streaming writers leave
  // 0xFFFFFFFF there) counts only the bytes that are present.
  const std::uint64_t present = std::min<std::uint64_t>(declared, source.size() - body);
  const unsigned bytesPerSample = f.Bits / 8;
  const unsigned frameBytes = bytesPerSample * f.Channels;
  const std::int64_t frames = static_cast<std::int64_t>(present / frameBytes);
  if (!SizeWork(work, f.Rate, frames)) return false;

  const bool isFloat = f.Bits == 32 && (f.Tag == kTagFloat || f.ExtensibleFloat);
  auto sample = [&](const std::uint8_t* p) -> std::int16_t {
    switch (f.Bits) {
      case 8:
        return static_cast<std::int16_t>((p[0] - 128) * 256);
      case 16:
        return static_cast<std::int16_t>(Le16(p));
      case 24: {
        const std::int32_t v = static_cast<std::int32_t>(p[0] << 8 | p[1] << 16 | p[2] << 24);
        return static_cast<std::int16_t>(v >> 16);
      }
      default: {
        const std::uint32_t bits = Le32(p);
        if (!isFloat) return static_cast<std::int16_t>(static_cast<std::int32_t>(bits) >> 16);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isnan(v)) return 0;
        // Round to nearest, ties to even (the default rounding mode).
        return static_cast<std::int16_t>(
            std::nearbyint(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0));
      }
    }
  };
  const std::uint8_t* p = source.data() + body;
  for (std::int64_t i = 0; i < frames; ++i, p += frameBytes) {
    const std::int16_t left = sample(p);
    const std::int16_t right = f.Channels == 2 ? sample(p + bytesPerSample) : left;
    work.Frames[static_cast<std::size_t>(i)] = {left, right};
  }
  return true;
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

// Tremor's error codes from ov_read.
constexpr long kOggHole = -3;

struct OggFileCloser {
  void operator()(OggVorbis_File* f) const {
    ov_clear(f);
    delete f;
  }
};

// Mixes one interleaved frame of `channels` samples down to stereo, with the
// channel orders of the Vorbis I specification, section 4.3.9.
TProjectWaveSampleValue MixFrame(const std::int16_t* s, int channels) {
  std::int32_t l, r;
  switch (channels) {
    case 1: l = r = s[0]; break;
    case 3: l = (s[0] + s[1]) >> 1; r = (s[1] + s[2]) >> 1; break;
    case 4: l = (s[0] + s[2]) >> 1; r = (s[1] + s[3]) >> 1; break;
    case 5: l = (s[0] + s[1] + s[3]) / 3; r = (s[1] + s[2] + s[4]) / 3; break;
    case 6: l = (s[0] + s[1] + s[3] + s[5]) >> 2; r = (s[1] + s[2] + s[4] + s[5]) >> 2; break;
    default: l = s[0]; r = s[1]; break;  // 2, and 7 or more
  }
  return {Saturate16(l), Saturate16(r)};
}

}  // namespace

bool DecodeOggVorbis(std::span<const std::uint8_t> source, TMusicWork& work) {
  OggSource src{source, 0};
  const ov_callbacks callbacks{OggRead, OggSeek, OggClose, OggTell};
  auto raw = std::make_unique<OggVorbis_File>();
  // On failure Tremor has already released what it built.
  if (ov_open_callbacks(&src, raw.get(), nullptr, 0, callbacks) != 0) return false;
  std::unique_ptr<OggVorbis_File, OggFileCloser> file(raw.release());

  const vorbis_info* info = ov_info(file.get(), -1);
  if (info == nullptr || info->channels < 1) return false;
  const long rateValue = info->rate;
  if (rateValue < kMinMusicSampleRate || rateValue > kMaxMusicSampleRate) return false;
  const auto rate = static_cast<std::uint32_t>(rateValue);
  // The total comes from the last page's granule position, which the file
  // states; it caps the decoding but sizes nothing.
  const ogg_int64_t total = ov_pcm_total(file.get(), -1);
  if (total <= 0) return false;
  const std::int64_t wanted = std::min<std::int64_t>(total, kMaxMusicFrames);

  std::vector<TProjectWaveSampleValue>& frames = work.Frames;
  frames.clear();
  // Room for the music and the silence behind it, as far as the file can
  // plausibly hold (Vorbis rarely goes below a few bits per frame).
  const std::int64_t minimum = (4 * static_cast<std::int64_t>(rate) + 30) / 60;
  const std::int64_t plausible = std::min<std::int64_t>(wanted, static_cast<std::int64_t>(source.size()) * 16 + 4096);
  frames.reserve(static_cast<std::size_t>(std::max(minimum, plausible) + 65536 - kMusicLeadIn));
  std::vector<std::int16_t> buffer(4096 * 8);
  std::int64_t got = 0;
  while (got < wanted) {
    int channels = ov_info(file.get(), -1)->channels;
    const std::int64_t room = static_cast<std::int64_t>(buffer.size()) / channels;
    const std::int64_t ask = std::min<std::int64_t>(room, wanted - got) * channels * 2;
    int section = 0;
    const long r = ov_read(file.get(), reinterpret_cast<char*>(buffer.data()), static_cast<int>(ask),
                           &section);
    if (r == kOggHole) continue;  // a gap in the stream; the decoder moves on
    if (r <= 0) break;            // end of stream, a bad link, or a read error
    // A chained stream may change its channel count at a link.
    channels = ov_info(file.get(), -1)->channels;
    const std::int64_t n = std::min<std::int64_t>(r / (2 * channels), wanted - got);
    for (std::int64_t i = 0; i < n; ++i) frames.push_back(MixFrame(&buffer[i * channels], channels));
    got += n;
  }
  if (got == 0) return false;

  // Frames the stream announced but did not deliver are not padded in: the
  // song ends where the music does, followed by the usual silence.
  const std::int64_t length = std::max(minimum, got) + 65536 - kMusicLeadIn;
  if (length > kMaxMusicFrames) return false;
  frames.resize(static_cast<std::size_t>(length), TProjectWaveSampleValue{0, 0});
  work.Rate = rate;
  return true;
}

// ---------------------------------------------------------------------------
// Resampling

TResamplerCoefficients BuildResamplerTable(std::uint32_t rate) {
  TResamplerCoefficients table(static_cast<std::size_t>(kResamplerPhases) * kResamplerTaps);
  const double ratio = std::min(std::max(44100.0 / rate, 0.0), 1.0);
  constexpr double pi = std::numbers::pi;
  for (int p = 0; p < kResamplerPhases; ++p) {
    for (int j = 0; j < kResamplerTaps; ++j) {
      const double x = j - (p / 4096.0 - 0.5);
      const double d = x - 4;
      double w;
      if (std::fabs(d) < 1e-12) {
        w = ratio;
      } else {
        // A sinc with its cutoff at `ratio` of the Nyquist frequency under a
        // Blackman window spanning the eight taps.
        w = std::sin(ratio * pi * d) / (pi * d) *
            (0.42 - 0.5 * std::cos(pi * x / 4) + 0.08 * std::cos(pi * x / 2));
      }
      table[static_cast<std::size_t>(p) * kResamplerTaps + j] =
          static_cast<std::int32_t>(std::nearbyint(w * 32768.0));
    }
  }
  return table;
}

bool ResampleSongTo44100(const TMusicWork& work, const TResamplerCoefficients& coefficients,
                         TProjectWaveSampleValues& song) {
  const std::uint64_t rate = work.Rate;
  if (rate == 0 || coefficients.size() != static_cast<std::size_t>(kResamplerPhases) * kResamplerTaps) {
    return false;
  }
  const std::int64_t stored = static_cast<std::int64_t>(work.Frames.size());
  const std::uint64_t length = static_cast<std::uint64_t>(stored + kMusicLeadIn);
  const std::uint64_t outLength = (length * 44100 + rate / 2) / rate;
  if (outLength > static_cast<std::uint64_t>(kMaxMusicFrames)) return false;

  TProjectWaveSampleValues out(static_cast<std::size_t>(outLength));
  // Source frames per output frame in 32.32 fixed point.
  const std::uint64_t step = ((rate << 32) + 22050) / 44100;
  const TProjectWaveSampleValue* frames = work.Frames.data();
  std::uint64_t pos = 0;
  for (std::uint64_t i = 0; i < outLength; ++i) {
    pos += step;
    const std::int64_t k = static_cast<std::int32_t>(pos >> 32);
    const std::int32_t* c = &coefficients[((pos >> 20) & 4095) * kResamplerTaps];
    std::int64_t al = 0, bl = 0, ar = 0, br = 0;
    const std::int64_t first = k - 4;
    if (first >= 0 && first + kResamplerTaps <= stored) {
      const TProjectWaveSampleValue* s = frames + first;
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
        std::int64_t& b = j < 4 ? ar : br;
        a += std::int64_t{frames[m].Left} * c[j];
        b += std::int64_t{frames[m].Right} * c[j];
      }
    }
    // Unity gain; the filter's overshoot on full-scale material saturates
    // instead of wrapping around.
    out[i] = {Saturate16((al >> 15) + (bl >> 15)), Saturate16((ar >> 15) + (br >> 15))};
  }
  song = std::move(out);
  return true;
}

// ---------------------------------------------------------------------------

bool LoadMusicFromStream(std::span<const std::uint8_t> source,
                         TProjectWaveSampleValues& waveSampleValues,
                         std::unique_ptr<TMemoryStream>& oggData) {
  if (source.size() < 4) return false;
  TMusicWork work;
  bool ogg = false;
  if (std::memcmp(source.data(), "OggS", 4) == 0) {
    ogg = true;
    if (!DecodeOggVorbis(source, work)) return false;
  } else if (std::memcmp(source.data(), "RIFF", 4) == 0) {
    if (!ReadRiffWave(source, work)) return false;
  } else {
    return false;
  }

  if (work.Rate == kSongSampleRate) {
    // The stored work array starts after the lead-in: it is the song.
    waveSampleValues = std::move(work.Frames);
  } else {
    TProjectWaveSampleValues song;
    if (!ResampleSongTo44100(work, BuildResamplerTable(work.Rate), song)) return false;
    waveSampleValues = std::move(song);
  }
  oggData = ogg ? std::make_unique<TMemoryStream>(source.begin(), source.end()) : nullptr;
  if (MusicDataStream) MusicDataStream->assign(source.begin(), source.end());
  return true;
}

}  // namespace gd
