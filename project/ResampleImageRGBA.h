// Resizes a picture of 32-bit pixels (four independent 8-bit channels, rows
// tightly packed, top row first) into a buffer the caller allocated. Three
// methods: an exact 2:1 reduction whose rounding remainders carry on from
// pixel to pixel, an area-weighted box filter in 24.8 fixed point, and a
// bilinear interpolation when the picture grows in both directions. Sample
// positions have no half-pixel offset: destination pixel x starts at source
// position x * sourceWidth / destinationWidth.
#pragma once

#include <cstdint>

namespace gd {

enum class TResampleMethod {
  Half,      // destination exactly half the source in both directions
  Area,      // box filter: each source pixel weighted by the area the destination pixel covers
  Bilinear,  // four-tap interpolation
};

// The method ResampleImageRGBA picks for these sizes.
TResampleMethod ChooseResampleMethod(std::int32_t sourceWidth, std::int32_t sourceHeight,
                                     std::int32_t destinationWidth, std::int32_t destinationHeight);

// Writes every destination pixel. A destination with a size below 1 is left
// alone; a source with a size below 1 (or no pixels) gives a destination of
// zero bytes. No pixel outside the source is ever read.
void ResampleImageRGBA(const void* source, std::int32_t sourceWidth, std::int32_t sourceHeight, void* destination,
                       std::int32_t destinationWidth, std::int32_t destinationHeight);

// The same with a chosen method. Half needs a destination of exactly half the
// source's size (std::invalid_argument otherwise).
void ResampleImageRGBA(TResampleMethod method, const void* source, std::int32_t sourceWidth,
                       std::int32_t sourceHeight, void* destination, std::int32_t destinationWidth,
                       std::int32_t destinationHeight);

}  // namespace gd
