// Reading picture files into 8-bit RGBA, straight alpha, top row first,
// without Qt: the one reader behind the editor's Load graphics, the mono
// bitmap pages and their command-line faces, so a file gives the same
// pixels whichever face loads it.
//
// Decoded here, by content: PNG and JPEG (the platform codec), Windows
// bitmaps (1, 4, 8, 16, 24 and 32 bits; uncompressed, run-length coded 4-
// and 8-bit, or bit fields of any contiguous masks; every header from the
// oldest 12-byte one), icons and cursors (bitmap or PNG entries), GIF (the
// first picture) and TIFF (libtiff; the first picture: grey and RGB in
// strips or tiles, interleaved or planar, 1 to 16 bits a sample, with
// straight or associated alpha; other colour models only without alpha).
// Other kinds go to the caller's decoder; without one they are refused.
//
// Every reader is strict: a file cut short or damaged gives false with a
// reason, never a picture with rows that were not read. Alpha is never
// premultiplied on the way, so colours under low or zero alpha survive.
//
// The fourth byte of a 32-bit bitmap counts as alpha only when the file
// says so (bit fields with an alpha mask, or a bitmap inside an icon or a
// cursor); in an uncompressed bitmap it is reserved and the picture is
// opaque.
#pragma once

#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "platform/ImageCodec.h"

namespace gd {

// Reads a picture file; false with a reason (naming no file) on failure.
using TPictureReader =
    std::function<bool(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error)>;

// Decodes the kinds the readers here leave to their caller (the editor
// passes Qt's readers): the file's bytes, its name for the kind by
// extension; false with a reason.
using TOtherPictureDecoder = std::function<bool(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                                                platform::TDecodedImage& image, std::string& error)>;

// Bitmap files.
bool DecodeBMP(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error = nullptr,
               const platform::TImageLimits& limits = {});
// Icons and cursors: the entry with the most pixels (then the most bits a
// pixel), a PNG or a bitmap with its AND mask (32-bit entries carry alpha).
bool DecodeICO(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error = nullptr,
               const platform::TImageLimits& limits = {});
// The first picture of a TIFF file, its rows in stored order; 16-bit
// samples round to the nearest 8-bit level. What cannot be read without
// altering its colours (alpha in a palette, CMYK or YCbCr picture, signed
// or floating-point samples) is refused by name.
bool DecodeTIFF(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error = nullptr,
                const platform::TImageLimits& limits = {});
// The first picture of a GIF; its data must hold every pixel.
bool DecodeGIF(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error = nullptr,
               const platform::TImageLimits& limits = {});

// Any kind above by content; others go to `others` when given.
bool DecodePicture(const std::filesystem::path& file, std::span<const std::uint8_t> bytes,
                   platform::TDecodedImage& image, std::string& error, const TOtherPictureDecoder& others = {});
// Reads the file whole and decodes it as DecodePicture does.
bool ReadPictureFileWith(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error,
                         const TOtherPictureDecoder& others);
// A TPictureReader: the kinds decoded here, others refused.
bool ReadPictureFile(const std::filesystem::path& file, platform::TDecodedImage& image, std::string& error);

}  // namespace gd
