// Support routines of the C source export: C string literals of arbitrary
// bytes, and the planar, delta-coded tables of envelope and camera-path
// nodes that the exported player unpacks with running sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "project/Globals.h"

namespace gd {

// The C string literal (quotes included) that a C11 compiler reads back as
// exactly these bytes. Control bytes, 126-159 and 173 become two-digit \x
// escapes; 0 is \0; the usual letter escapes for 8-13; quote and backslash
// escaped; everything else copied. Two readings of C are kept apart: an
// escape followed by a character that would extend it (a hexadecimal digit
// after \xNN, an octal digit after \0) closes the literal and opens the next
// one ("\x7e" "a", which the compiler concatenates), and the second '?' of
// every "??" is written as "\?" so that no trigraph forms.
std::string EscapeCString(std::string_view text);

inline constexpr std::size_t kPackedEnvelopeNodeSize = 6;
inline constexpr std::size_t kPackedCameraPathNodeSize = 42;

// Byte j of node i goes to target[offset + j * stride + i], as the
// difference (mod 256) to byte j of node i - 1 (node -1 counting as zero).
// Throws std::out_of_range when the planes do not fit into target or the
// nodes do not fit into the stride.
void PackEnvelopeNodes(std::span<std::uint8_t> target, const TEnvelopeNode* nodes, std::size_t count,
                       std::size_t offset, std::size_t stride);

// The 42-byte records: tick, interpolation, ease in/out, tension, continuity,
// bias; position x, y, z as int32 round-half-even(scale x c) in single
// precision, clamped to the int32 range (NaN gives 0), or with scale 0 the
// raw floats; four zero bytes; the orientation by mode: 0 int32
// clamp(round(127 c), -127, 127) + 128 per component, 1 the 32-bit
// smallest-three packing followed by 12 zero bytes, 2 int32
// clamp(round(32767 c), -32767, 32767) + 32768, 3 the raw floats x, y, z, w.
void PackCameraPathNodes(std::span<std::uint8_t> target, const TCameraPathNode* nodes, std::size_t count,
                         std::size_t offset, std::size_t stride, std::uint32_t positionScale,
                         std::uint32_t orientationMode);

// The camera-path record's "quantization" value: the position scale in bits
// 0-29, the orientation mode in bits 30-31. Throws std::invalid_argument for
// a scale of 2^30 or more or a mode above 3.
std::uint32_t CameraPathQuantization(std::uint32_t positionScale, std::uint32_t orientationMode);

// The record bytes before planarisation (exposed for the exporter's checks).
void CameraPathNodeRecord(std::uint8_t (&record)[kPackedCameraPathNodeSize], const TCameraPathNode& node,
                          std::uint32_t positionScale, std::uint32_t orientationMode);

// Why the intro's Ogg Vorbis decoder would not play these bytes as the demo
// plays them, or "" when it would. That decoder reads only the first link of
// a chained file and hands the channels on in Vorbis order, while the sound
// device takes them in WAVE order from the third one on; it also plays what
// a damaged page holds where the demo's decoder skips the page. So only a
// single Vorbis stream of one or two channels, pages intact and one after
// another from the file's first byte to its last, is embedded as it is.
// The reason names what differs ("it has 6 channels, ...").
std::string OggSongIntroMismatch(std::span<const std::uint8_t> ogg);

}  // namespace gd
