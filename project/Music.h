// Music decoding: a RIFF WAVE or Ogg Vorbis file becomes the project's song,
// stereo 16-bit frames at 44100 Hz followed by at least 32768 silent frames.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "project/Globals.h"

namespace gd {

// The song's frame type TProjectWaveSampleValue(s) is the project record's
// (project/Globals.h).

inline constexpr std::uint32_t kSongSampleRate = 44100;

// Silent frames in front of the decoded music in the work array. The
// resampler's taps reach that far back before the first frame.
inline constexpr std::int64_t kMusicLeadIn = 32768;

// Source rates outside this range are refused: below it the fixed 65536
// frames of silence alone would resample into gigabytes, above it the
// minimum work length would.
inline constexpr std::uint32_t kMinMusicSampleRate = 1000;
inline constexpr std::uint32_t kMaxMusicSampleRate = 768000;

// Largest work array or song, in frames (about 101 minutes at 44100 Hz,
// 1 GiB). A file whose music would exceed it is refused.
inline constexpr std::int64_t kMaxMusicFrames = std::int64_t{1} << 28;

// What a decoder hands to the resampler: the work array without its lead-in
// (the lead-in is silence and is not stored), so `Frames` holds the decoded
// frames followed by silence, max((4·rate + 30) div 60, frames) + 32768 in
// all, and source frame m is Frames[m] (silence outside the vector).
struct TMusicWork {
  std::vector<TProjectWaveSampleValue> Frames;
  std::uint32_t Rate = kSongSampleRate;
};

// Decodes `source` (read from its start; it stays the caller's) into
// `waveSampleValues`. On success the song is replaced, `oggData` holds a copy
// of an Ogg Vorbis file (and is reset for a WAVE file) and `MusicDataStream`,
// when it exists, a copy of the source. On failure nothing is touched and
// `failure`, when given, says why in a few words ("3 channels: WAVE songs
// with more than 2 channels are not read"), for messages that name the file.
bool LoadMusicFromStream(std::span<const std::uint8_t> source,
                         TProjectWaveSampleValues& waveSampleValues,
                         std::unique_ptr<TMemoryStream>& oggData, std::string* failure = nullptr);

// Whether the bytes are an Ogg file (by its capture pattern), decodable or
// not: a song kept as bytes travels under ".ogg" then, else under ".wav".
bool IsOggFile(std::span<const std::uint8_t> bytes);

// The two decoders; each fills `work` and returns true, or returns false,
// says why in `failure` (when given) and leaves `work` in an unspecified
// state. A chained Ogg stream whose links differ in rate is resampled link
// by link, so its work comes at 44100 Hz.
bool DecodeOggVorbis(std::span<const std::uint8_t> source, TMusicWork& work, std::string* failure = nullptr);
bool ReadRiffWave(std::span<const std::uint8_t> source, TMusicWork& work, std::string* failure = nullptr);

// The resampler: 4096 phases × 8 taps of a Blackman-windowed sinc whose
// cutoff follows min(1, 44100 / rate), scale 32768. Each phase's taps sum
// to exactly 32768 (the weights scaled to unity, the rounding remainder on
// the largest tap), so every rate keeps the level of its source.
inline constexpr int kResamplerPhases = 4096;
inline constexpr int kResamplerTaps = 8;
using TResamplerCoefficients = std::vector<std::int32_t>;  // [phase * 8 + tap]

TResamplerCoefficients BuildResamplerTable(std::uint32_t rate);

// Resamples `work` (lead-in included in its length) to 44100 Hz: the music,
// then silence, at least 32768 frames of it after the music's end at any
// rate. Returns false when the song would be longer than kMaxMusicFrames.
bool ResampleSongTo44100(const TMusicWork& work, const TResamplerCoefficients& coefficients,
                         TProjectWaveSampleValues& song);

}  // namespace gd
