// TIFF through libtiff, read from memory. 8-bit RGB, RGBA, grey and grey
// with alpha in strips are unpacked here; other layouts go through
// libtiff's RGBA interface, which would premultiply an unassociated alpha,
// so those with alpha are rare enough to take that (without alpha it is
// exact).
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "editor/core/PictureFileReader.h"

namespace gd {

namespace {

struct TMemoryTIFF {
  std::span<const std::uint8_t> data;
  std::uint64_t pos = 0;
  std::string error;  // libtiff's first error
};

tmsize_t MemoryRead(thandle_t h, void* out, tmsize_t n) {
  auto* m = static_cast<TMemoryTIFF*>(h);
  if (n <= 0 || m->pos >= m->data.size()) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(n), m->data.size() - m->pos);
  std::memcpy(out, m->data.data() + m->pos, std::size_t(count));
  m->pos += count;
  return tmsize_t(count);
}

tmsize_t MemoryWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t MemorySeek(thandle_t h, toff_t offset, int whence) {
  auto* m = static_cast<TMemoryTIFF*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = m->pos;
  else if (whence == SEEK_END) base = m->data.size();
  if (offset > UINT64_MAX - base) return toff_t(-1);
  m->pos = base + offset;  // past the end reads nothing
  return m->pos;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t h) { return static_cast<TMemoryTIFF*>(h)->data.size(); }
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

int KeepError(TIFF*, void* user, const char* module, const char* format, va_list args) {
  auto* m = static_cast<TMemoryTIFF*>(user);
  if (m->error.empty()) {
    char text[256];
    std::vsnprintf(text, sizeof text, format, args);
    m->error = std::string("TIFF: ") + (module ? std::string(module) + ": " : "") + text;
  }
  return 1;  // handled: nothing on stderr
}

int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TIFFCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFreer {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

bool TiffFail(std::string* error, const TMemoryTIFF& m, const char* reason) {
  if (error) *error = m.error.empty() ? reason : m.error;
  return false;
}

// Strips of 8-bit samples, interleaved: grey (1), grey + alpha (2), RGB (3)
// or RGBA (4); `associated` alpha is divided out as other readers do.
bool ReadStrips(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t samples, bool associated,
                platform::TDecodedImage& image) {
  std::uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  if (rowsPerStrip == 0 || rowsPerStrip > height) rowsPerStrip = height;
  const std::size_t rowBytes = std::size_t(width) * samples;
  std::vector<std::uint8_t> strip(rowBytes * rowsPerStrip);
  image.Pixels.resize(std::size_t(width) * height * 4);
  for (std::uint32_t top = 0; top < height; top += rowsPerStrip) {
    const std::uint32_t rows = std::min(rowsPerStrip, height - top);
    const tmsize_t want = tmsize_t(rowBytes * rows);
    if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, 0), strip.data(), want) != want) return false;
    for (std::size_t i = 0; i < std::size_t(width) * rows; ++i) {
      const std::uint8_t* s = strip.data() + i * samples;
      std::uint8_t* p = image.Pixels.data() + (std::size_t(top) * width + i) * 4;
      const bool grey = samples <= 2;
      p[0] = s[0];
      p[1] = grey ? s[0] : s[1];
      p[2] = grey ? s[0] : s[2];
      p[3] = samples == 2 ? s[1] : samples == 4 ? s[3] : 255;
      if (associated && p[3] != 255) {
        for (int c = 0; c < 3; ++c) p[c] = p[3] ? std::uint8_t(std::min(255, p[c] * 255 / p[3])) : 0;
      }
    }
  }
  return true;
}

}  // namespace

bool DecodeTIFF(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error,
                const platform::TImageLimits& limits) {
  image = {};
  TMemoryTIFF m{data, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, &m);
  // No single buffer beyond what the largest allowed picture needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(limits.MaxPixels * 4 + 65536));
  std::unique_ptr<TIFF, TIFFCloser> tif(TIFFClientOpenExt("picture", "rm", &m, MemoryRead, MemoryWrite, MemorySeek,
                                                           MemoryClose, MemorySize, NoMap, NoUnmap, options.get()));
  if (!tif) return TiffFail(error, m, "damaged TIFF");
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (width == 0 || height == 0 || width > limits.MaxWidth || height > limits.MaxHeight ||
      std::uint64_t(width) * height > limits.MaxPixels)
    return TiffFail(error, m, "TIFF beyond the size limits");
  std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
  const std::uint16_t colourSamples = photometric == PHOTOMETRIC_RGB ? 3 : 1;
  const bool plain = hasPhotometric && bits == 8 && format == SAMPLEFORMAT_UINT && planar == PLANARCONFIG_CONTIG &&
                     !TIFFIsTiled(tif.get()) &&
                     (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK) &&
                     (samples == colourSamples || (samples == colourSamples + 1 && extraCount == 1));
  image.Width = std::int32_t(width);
  image.Height = std::int32_t(height);
  if (plain) {
    const bool associated = samples > colourSamples && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    if (!ReadStrips(tif.get(), width, height, samples, associated, image)) {
      image = {};
      return TiffFail(error, m, "truncated TIFF");
    }
    return true;
  }
  std::vector<std::uint32_t> raster(std::size_t(width) * height);
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
    image = {};
    return TiffFail(error, m, "damaged TIFF");
  }
  image.Pixels.resize(raster.size() * 4);
  for (std::size_t i = 0; i < raster.size(); ++i) {
    image.Pixels[4 * i] = std::uint8_t(TIFFGetR(raster[i]));
    image.Pixels[4 * i + 1] = std::uint8_t(TIFFGetG(raster[i]));
    image.Pixels[4 * i + 2] = std::uint8_t(TIFFGetB(raster[i]));
    image.Pixels[4 * i + 3] = std::uint8_t(TIFFGetA(raster[i]));
  }
  return true;
}

}  // namespace gd
