/*
 * Recognises PNG and JPEG data by its leading bytes and decodes it to RGBA pixels in a
 * TDecodedImage. LoadImage tries PNG, then JPEG; the JPEG path takes its entry points from
 * Turbo(), which looks them up once and shares them with later calls, and uses the platform reader
 * when one is missing. A failed decode can leave the image partly changed, so its contents count
 * only after a true result.
 */
#include "runtime/ImageDecoding.h"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "platform/SharedLibrary.h"

namespace gd {

namespace {

constexpr std::uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr int kPixelFormatRGBA = 7;   // TJPF_RGBA
constexpr int kFlagFastDCT = 2048;    // TJFLAG_FASTDCT

// The TurboJPEG entry points used, by their C signatures.
struct TurboJPEG {
  // The pointers below lead into this library and are valid only while it stays loaded.
  platform::SharedLibrary library;
  void* (*InitDecompress)() = nullptr;
  int (*DecompressHeader2)(void*, const unsigned char*, unsigned long, int*, int*, int*) = nullptr;
  int (*Decompress2)(void*, const unsigned char*, unsigned long, unsigned char*, int, int, int, int, int) = nullptr;
  int (*Destroy)(void*) = nullptr;
  // A library that lacks even one entry point counts as absent, so DecodeJPEG never calls through
  // a null pointer.
  bool Ready() const { return InitDecompress && DecompressHeader2 && Decompress2 && Destroy; }
};

const TurboJPEG& Turbo() {
  static TurboJPEG turbo;
  static std::once_flag once;
  // A failed open is remembered too: the lookup is not repeated, and the pointers stay null until
  // the process ends.
  std::call_once(once, [] {
    turbo.library = platform::SharedLibrary::TryOpen("libturbojpeg.so.0");
    if (!turbo.library.IsOpen()) return;
    turbo.InitDecompress = turbo.library.Get<decltype(turbo.InitDecompress)>("tjInitDecompress");
    turbo.DecompressHeader2 = turbo.library.Get<decltype(turbo.DecompressHeader2)>("tjDecompressHeader2");
    turbo.Decompress2 = turbo.library.Get<decltype(turbo.Decompress2)>("tjDecompress2");
    turbo.Destroy = turbo.library.Get<decltype(turbo.Destroy)>("tjDestroy");
  });
  return turbo;
}

}  // namespace

bool TurboJPEGAvailable() { return Turbo().Ready(); }

bool DecodePNG(std::span<const std::uint8_t> data, platform::TDecodedImage& image, bool headerOnly) {
  // The size test comes first because std::equal reads eight bytes of data unchecked.
  if (data.size() <= 8 || !std::equal(std::begin(kPNGSignature), std::end(kPNGSignature), data.begin())) return false;
  if (!platform::DecodePNG(data, image)) return false;
  // The pixels have already been decoded here, so headerOnly saves the caller memory but not
  // decoding time.
  if (headerOnly) image.Pixels.clear();
  return true;
}

bool DecodeJPEG(std::span<const std::uint8_t> data, platform::TDecodedImage& image, bool headerOnly) {
  if (data.size() <= 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
  const TurboJPEG& turbo = Turbo();
  if (!turbo.Ready()) {
    if (!platform::DecodeJPEG(data, image)) return false;
    if (headerOnly) image.Pixels.clear();
    return true;
  }
  void* handle = turbo.InitDecompress();
  if (handle == nullptr) return false;
  int width = 0, height = 0, subsampling = 0;
  bool ok = turbo.DecompressHeader2(handle, data.data(), static_cast<unsigned long>(data.size()), &width, &height,
                                    &subsampling) >= 0;
  // The same limits as the platform reader: a header can claim any size.
  const platform::TImageLimits limits;
  // The signs are tested before the casts, which would turn a negative size into a huge one. The
  // product is taken in 64 bits: 65536 x 65536 would wrap to 0 in 32.
  ok = ok && width > 0 && height > 0 && static_cast<std::uint32_t>(width) <= limits.MaxWidth &&
       static_cast<std::uint32_t>(height) <= limits.MaxHeight &&
       static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= limits.MaxPixels;
  if (ok) {
    image.Width = width;
    image.Height = height;
    image.Pixels.clear();
    if (!headerOnly) {
      image.Pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
      // Pitch 0 means rows packed at width * 4 bytes, which is what the buffer size assumes.
      if (turbo.Decompress2(handle, data.data(), static_cast<unsigned long>(data.size()), image.Pixels.data(), width,
                            0, height, kPixelFormatRGBA, kFlagFastDCT) < 0) {
        image.Pixels.clear();
        ok = false;
      }
    }
  }
  // The failures above clear ok instead of returning, so that the handle is still released here.
  turbo.Destroy(handle);
  return ok;
}

bool LoadImage(std::span<const std::uint8_t> data, platform::TDecodedImage& image, bool headerOnly, bool skipPNG) {
  if (!skipPNG && DecodePNG(data, image, headerOnly)) return true;
  return DecodeJPEG(data, image, headerOnly);
}

}  // namespace gd
