// TIFF through libtiff, read from memory, first picture only.
//
// Grey and RGB pictures, with or without alpha, are unpacked here from
// libtiff's decoded strips or tiles: 1, 2, 4, 8 or 16 bits a sample, samples
// interleaved or in planes, either byte order (libtiff swaps 16-bit samples
// to the machine's order). Every sample is widened to 16 bits first, an
// associated (premultiplied) alpha is divided back out there, and each
// channel is then rounded to 8 bits, v * 255 / 65535 to the nearest (what
// ImageMagick's 16-bit quantum gives when it stores a char). Unassociated
// alpha and the colours under it reach the caller as stored.
//
// Other photometric kinds (palette, YCbCr, CMYK, CIE L*a*b* and the rest)
// go through libtiff's RGBA interface, which is exact only without alpha:
// it premultiplies whatever alpha it finds. Such a picture with extra
// samples is refused by name rather than loaded with altered colours, as
// are signed and floating-point samples and depths the interface would
// misread.
//
// Rows come in the order the file stores them, whatever its orientation
// tag says, as ImageMagick reads them.
#include <tiffio.h>

#include <algorithm>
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
  // libtiff asked for bytes past the end: the file was cut short. It only
  // warns when that hits a tag it then ignores, but the file is damaged
  // all the same.
  bool shortRead = false;
};

tmsize_t MemoryRead(thandle_t h, void* out, tmsize_t n) {
  auto* m = static_cast<TMemoryTIFF*>(h);
  if (n <= 0) return 0;
  if (m->pos >= m->data.size()) {
    m->shortRead = true;
    return 0;
  }
  const std::uint64_t count = std::min<std::uint64_t>(std::uint64_t(n), m->data.size() - m->pos);
  if (count < std::uint64_t(n)) m->shortRead = true;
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

// libtiff's own message when it gave one (it says what was damaged), else
// ours.
bool TiffFail(std::string* error, const TMemoryTIFF& m, const std::string& reason) {
  if (error) *error = m.error.empty() ? reason : m.error;
  return false;
}

// A refusal of what the file is, not of damage: our words, whatever
// libtiff said on the way.
bool TiffRefuse(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return false;
}

const char* PhotometricName(std::uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_PALETTE:
      return "palette";
    case PHOTOMETRIC_SEPARATED:
      return "CMYK";
    case PHOTOMETRIC_YCBCR:
      return "YCbCr";
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB:
    case PHOTOMETRIC_ITULAB:
      return "L*a*b*";
    case PHOTOMETRIC_LOGL:
    case PHOTOMETRIC_LOGLUV:
      return "LogLuv";
    default:
      return "this colour model's";
  }
}

// What the direct reader needs to know of a grey or RGB picture.
struct TLayout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 8;
  std::uint16_t samples = 1;  // per pixel
  std::uint16_t colours = 1;  // 1 grey, 3 RGB
  bool minIsWhite = false;
  bool alpha = false;         // the sample after the colours
  bool associated = false;    // premultiplied
  bool planar = false;        // one plane per sample
};

// Sample k of a row of `bits`-bit samples, widened to 16 bits. Rows of
// fewer than 8 bits a sample are packed from the high bit down.
std::uint16_t Sample16(const std::uint8_t* row, std::size_t k, std::uint16_t bits) {
  if (bits == 16) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * k, 2);
    return v;
  }
  if (bits == 8) return std::uint16_t(row[k] * 257u);
  const std::size_t bit = k * bits;
  const unsigned max = (1u << bits) - 1;
  const unsigned v = (row[bit / 8] >> (8 - bits - bit % 8)) & max;
  return std::uint16_t(v * (65535u / max));  // 1, 2 and 4 bits divide 65535
}

// Reads every strip or tile into `wide`: 4 channels of 16 bits per pixel,
// R, G, B, A, top row first (grey in R). False with a reason.
bool ReadChunks(TIFF* tif, const TLayout& l, const platform::TImageLimits& limits, std::vector<std::uint16_t>& wide,
                const TMemoryTIFF& m, std::string* error) {
  const bool tiled = TIFFIsTiled(tif);
  std::uint32_t chunkWidth = l.width, chunkHeight = l.height;
  if (tiled) {
    if (!TIFFGetField(tif, TIFFTAG_TILEWIDTH, &chunkWidth) || !TIFFGetField(tif, TIFFTAG_TILELENGTH, &chunkHeight) ||
        chunkWidth == 0 || chunkHeight == 0)
      return TiffFail(error, m, "damaged TIFF tile size");
  } else {
    std::uint32_t rowsPerStrip = l.height;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    chunkHeight = rowsPerStrip == 0 || rowsPerStrip > l.height ? l.height : rowsPerStrip;
  }
  const std::uint16_t planes = l.planar ? l.samples : 1;
  const std::uint16_t chunkSamples = l.planar ? 1 : l.samples;
  const std::uint64_t rowBytes = (std::uint64_t(chunkWidth) * chunkSamples * l.bits + 7) / 8;
  // All that is decoded, tiles reaching past the picture included, stays
  // within twice what the largest allowed picture of 16-bit RGBA takes:
  // a small file with many samples a pixel or huge tiles must not cost
  // unbounded time or memory.
  const std::uint64_t across = (l.width + std::uint64_t(chunkWidth) - 1) / chunkWidth;
  const std::uint64_t down = (l.height + std::uint64_t(chunkHeight) - 1) / chunkHeight;
  const std::uint64_t budget = limits.MaxPixels * 16;
  if (std::uint64_t(chunkWidth) * chunkHeight > limits.MaxPixels || rowBytes * chunkHeight > budget ||
      across * down > budget || across * down * planes > budget / (rowBytes * chunkHeight))
    return TiffRefuse(error, "TIFF beyond the size limits");
  // Our row length must be libtiff's, or the samples would be misplaced.
  if (rowBytes != std::uint64_t(tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif)))
    return TiffFail(error, m, "damaged TIFF (row size)");
  std::vector<std::uint8_t> chunk(std::size_t(rowBytes * chunkHeight));
  wide.assign(std::size_t(l.width) * l.height * 4, 65535);

  for (std::uint16_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t top = 0; top < l.height; top += chunkHeight) {
      const std::uint32_t rows = std::min(chunkHeight, l.height - top);
      for (std::uint32_t left = 0; left < l.width; left += chunkWidth) {
        const std::uint32_t columns = std::min(chunkWidth, l.width - left);
        // A strip at the bottom holds only the rows left; a tile is whole.
        const tmsize_t want = tmsize_t(rowBytes * (tiled ? chunkHeight : rows));
        const tmsize_t got =
            tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, left, top, 0, plane), chunk.data(), want)
                  : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, plane), chunk.data(), want);
        if (got != want) return TiffFail(error, m, "truncated TIFF");
        for (std::uint32_t y = 0; y < rows; ++y) {
          const std::uint8_t* row = chunk.data() + std::size_t(y) * rowBytes;
          std::uint16_t* out = wide.data() + (std::size_t(top + y) * l.width + left) * 4;
          for (std::uint32_t x = 0; x < columns; ++x, out += 4) {
            for (std::uint16_t s = 0; s < chunkSamples; ++s) {
              const std::uint16_t sample = l.planar ? plane : s;
              const int channel = sample < l.colours ? sample : (l.alpha && sample == l.colours) ? 3 : -1;
              if (channel < 0) continue;  // an extra sample that is not the alpha
              out[channel] = Sample16(row, std::size_t(x) * chunkSamples + s, l.bits);
            }
          }
        }
      }
    }
  }
  return true;
}

std::uint8_t To8(std::uint32_t v) { return std::uint8_t((v * 255 + 32767) / 65535); }

// Grey to RGB, min-is-white turned round, associated alpha divided out (to
// the nearest, at most full scale), then 8 bits a channel.
void Narrow(const TLayout& l, const std::vector<std::uint16_t>& wide, platform::TDecodedImage& image) {
  image.Pixels.resize(wide.size());
  for (std::size_t i = 0; i < wide.size(); i += 4) {
    std::uint32_t c[3];
    for (int k = 0; k < 3; ++k) c[k] = wide[i + (l.colours == 1 ? 0 : std::size_t(k))];
    const std::uint32_t a = wide[i + 3];
    for (std::uint32_t& v : c) {
      if (l.minIsWhite) v = 65535 - v;
      // Under alpha 0 there is nothing to divide by: what is stored stays.
      if (l.associated && a != 0 && a != 65535) v = std::min<std::uint32_t>(65535, (v * 65535 + a / 2) / a);
    }
    for (int k = 0; k < 3; ++k) image.Pixels[i + std::size_t(k)] = To8(c[k]);
    image.Pixels[i + 3] = To8(a);
  }
}

}  // namespace

bool DecodeTIFF(std::span<const std::uint8_t> data, platform::TDecodedImage& image, std::string* error,
                const platform::TImageLimits& limits) {
  image = {};
  TMemoryTIFF m{data, 0, {}, false};
  std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
  if (!options) throw std::bad_alloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, &m);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), IgnoreWarning, &m);
  // No single buffer beyond what the largest allowed picture of 16-bit
  // RGBA needs.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(limits.MaxPixels * 8 + 65536));
  std::unique_ptr<TIFF, TIFFCloser> tif(TIFFClientOpenExt("picture", "rm", &m, MemoryRead, MemoryWrite, MemorySeek,
                                                           MemoryClose, MemorySize, NoMap, NoUnmap, options.get()));
  if (!tif) return TiffFail(error, m, "damaged TIFF");
  TLayout l;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &l.height);
  if (l.width == 0 || l.height == 0 || l.width > limits.MaxWidth || l.height > limits.MaxHeight ||
      std::uint64_t(l.width) * l.height > limits.MaxPixels)
    return TiffFail(error, m, "TIFF beyond the size limits");
  std::uint16_t photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
  const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  std::uint16_t extraCount = 0;
  std::uint16_t* extra = nullptr;
  TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra);

  if (format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_IEEEFP || format == SAMPLEFORMAT_COMPLEXINT ||
      format == SAMPLEFORMAT_COMPLEXIEEEFP)
    return TiffRefuse(error, format == SAMPLEFORMAT_INT || format == SAMPLEFORMAT_COMPLEXINT
                                 ? "TIFF with signed samples is not read"
                                 : "TIFF with floating-point samples is not read");
  const bool greyOrRGB = hasPhotometric && (photometric == PHOTOMETRIC_MINISBLACK ||
                                            photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_RGB);
  if (greyOrRGB) {
    if (l.bits != 1 && l.bits != 2 && l.bits != 4 && l.bits != 8 && l.bits != 16)
      return TiffRefuse(error, "TIFF with " + std::to_string(l.bits) + "-bit samples is not read");
    l.colours = photometric == PHOTOMETRIC_RGB ? 3 : 1;
    if (l.samples < l.colours) return TiffFail(error, m, "damaged TIFF (too few samples a pixel)");
    l.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    // The first extra sample is the alpha, whatever kind the file names
    // (none named counts as unassociated), as ImageMagick takes it.
    l.alpha = l.samples > l.colours;
    l.associated = l.alpha && extraCount > 0 && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    l.planar = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
    std::vector<std::uint16_t> wide;
    if (!ReadChunks(tif.get(), l, limits, wide, m, error)) return false;
    if (m.shortRead) return TiffFail(error, m, "truncated TIFF");
    image.Width = std::int32_t(l.width);
    image.Height = std::int32_t(l.height);
    Narrow(l, wide, image);
    return true;
  }

  // Through libtiff's RGBA interface: only where it cannot premultiply.
  if (extraCount > 0)
    return TiffRefuse(error, std::string("TIFF: alpha in a ") + PhotometricName(photometric) +
                                 " picture is not read (only grey and RGB pictures keep their alpha)");
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), why)) return TiffRefuse(error, std::string("TIFF not read: ") + why);
  // Ask for the orientation the file has, so that libtiff flips nothing
  // and the rows stay in the order stored. It never rotates: it takes the
  // four transposed orientations (5 to 8) as their untransposed twins.
  std::uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
  if (orientation > ORIENTATION_BOTLEFT && orientation <= ORIENTATION_LEFTBOT) orientation -= 4;
  if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_BOTLEFT) orientation = ORIENTATION_TOPLEFT;
  std::vector<std::uint32_t> raster(std::size_t(l.width) * l.height);
  if (!TIFFReadRGBAImageOriented(tif.get(), l.width, l.height, raster.data(), orientation, 1))
    return TiffFail(error, m, "damaged TIFF");
  if (m.shortRead) return TiffFail(error, m, "truncated TIFF");
  image.Width = std::int32_t(l.width);
  image.Height = std::int32_t(l.height);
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
