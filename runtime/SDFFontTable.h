// The built-in glyph table of the 2D canvas: one signed-distance-field cell
// per byte value of the Windows-1252 code page, rendered from a monospaced
// face at build time (tools/gen/gen_sdf_font.cpp).
//
// Layer c (kSDFFontCellWidth x kSDFFontCellHeight bytes, row 0 at the top)
// holds the glyph of byte c. A texel is 128 on the outline, lower inside and
// higher outside, kSDFFontUnitsPerTexel per texel of distance, clamped to
// 0..255; an empty cell is all 255.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gd {

inline constexpr int kSDFFontCellWidth = 64;
inline constexpr int kSDFFontCellHeight = 128;
inline constexpr int kSDFFontLayers = 256;
inline constexpr std::size_t kSDFFontLayerSize = std::size_t{kSDFFontCellWidth} * kSDFFontCellHeight;
inline constexpr std::size_t kSDFFontTableSize = kSDFFontLayerSize * kSDFFontLayers;  // 2 MiB
inline constexpr double kSDFFontUnitsPerTexel = 7.25;
// Cell geometry: the baseline is the top edge of this row; capitals reach
// up kSDFFontCapHeight rows from it.
inline constexpr int kSDFFontBaselineRow = 100;
inline constexpr int kSDFFontCapHeight = 76;

// The kSDFFontTableSize bytes of the table, embedded in the executable.
const std::uint8_t* SDFFontTable();

}  // namespace gd
