/*
 * Decodes PNG and JPEG data held in memory to tightly packed RGBA8 rows, and encodes such rows as
 * PNG. Each decoder first reads the header and checks the size against the limits, then allocates
 * the pixels, then reads the rows into them; the caller's image is assigned only after all of that
 * succeeded. A fatal library error leaves its text in a struct of the calling function and jumps
 * to the setjmp of the helper then running, which returns false. Each helper sets its own jump
 * target, since one set in a function that has returned is no longer valid.
 */
#include "platform/ImageCodec.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

// clang-format off
#include <png.h>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

// Both libraries report fatal errors through a callback that must not
// return; we leave it with longjmp. Every function below that calls setjmp
// keeps only trivially destructible locals, and everything with a destructor
// lives in its caller, so the jump never skips a destructor.

namespace gd::platform {

namespace {

void SetError(std::string* error, const char* text) {
  if (error) *error = text;
}

// The callers pass sizes of at most 32 bits, so the 64-bit product cannot wrap: 65536 x 65536 is
// 4294967296 here, where 32 bits would give 0 and pass.
bool WithinLimits(std::uint64_t width, std::uint64_t height, const TImageLimits& limits) {
  return width > 0 && height > 0 && width <= limits.MaxWidth && height <= limits.MaxHeight &&
         width * height <= limits.MaxPixels;
}

// ------------------------------------------------------------------ PNG

struct PngSource {
  // Borrowed from the caller's span, which must stay alive while the reader works.
  const std::uint8_t* data;
  std::size_t size;
  // Never goes past size, so size - pos in PngRead cannot underflow.
  std::size_t pos;
  char message[160];
};

// libpng hands back the PngSource given at creation. The text is copied before the jump, since
// libpng may have built it in a stack buffer that the jump abandons; a long one is cut to fit.
void PngFatal(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(source->message, sizeof source->message, "PNG: %s", message);
  png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {
  // Ancillary-chunk trouble (a bad colour profile, a bad CRC in a text
  // chunk) does not change the pixels; libpng already skips the chunk.
}

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to pos, so a huge count cannot overflow. With
  // size 100 and pos 96, a request for 8 exceeds the 4 left and fails before any byte is copied.
  // png_error does not return.
  if (count > source->size - source->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, source->data + source->pos, count);
  source->pos += count;
}

// Reads the header and sets up the conversion to RGBA8.
bool PngReadHeader(png_structp png, png_infop info, const TImageLimits& limits, png_uint_32& width,
                   png_uint_32& height) {
  // Errors from the library and the png_error calls below both land here. width and height refer
  // to the caller's variables.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  // Checked before DecodePNG allocates anything from these numbers.
  if (!WithinLimits(width, height, limits)) png_error(png, "picture too large");
  const int colorType = png_get_color_type(png, info);
  const int bitDepth = png_get_bit_depth(png, info);
  // The colour type and depth were read before any conversion was requested, so these tests see
  // the file's own format. Together the requests turn each format into four 8-bit channels: a
  // palette picture becomes RGB here, and its tRNS entries, if there are any, become alpha below.
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  // Scales as well as unpacks: a 1-bit sample of 1 becomes 255.
  if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (bitDepth == 16) png_set_strip_16(png);  // keeps the high byte
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // Opaque alpha is added only where neither an alpha channel nor a tRNS chunk supplies it.
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  }
  // Has to come before png_read_update_info, which settles the conversions and the row size they
  // lead to.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // libpng writes rows without knowing the buffer's size, and DecodePNG spaces them width * 4
  // bytes apart. For a width of 100 anything but 400 bytes is refused.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected row layout");
  return true;
}

bool PngReadRows(png_structp png, png_infop info, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  // Reads on through the end chunk, so data cut off after the last pixel row still fails.
  png_read_end(png, info);
  return true;
}

// Owns the two libpng structs and frees them on each return of DecodePNG. The source serves as
// both error and read pointer, so it must outlive the reader. Valid must be true before the
// structs are used, as either creation can fail.
class PngReader {
 public:
  explicit PngReader(PngSource* source) {
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, source, PngFatal, PngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (png_) png_set_read_fn(png_, source, PngRead);
  }
  ~PngReader() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  bool Valid() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

struct PngSink {
  // EncodePNG's output vector, borrowed; PngWrite appends to it.
  std::vector<std::uint8_t>* out;
  char message[160];
};

// The write side's counterpart of PngFatal: the error pointer is a PngSink here, so the two
// callbacks cannot be exchanged.
void PngWriteFatal(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "PNG: %s", message);
  png_longjmp(png, 1);
}

void PngWrite(png_structp png, png_bytep data, png_size_t count) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  // No exception may cross libpng's C frames: turn it into libpng's error
  // path once the handler is left.
  bool failed = false;
  try {
    sink->out->insert(sink->out->end(), data, data + count);
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  if (failed) png_error(png, "out of memory");
}

// Memory needs no flush, but the function must exist: given null, libpng falls back to its own,
// which takes the io pointer for a FILE.
void PngFlush(png_structp) {}

// The rows are RGBA8 already, matching the header set here, so no conversion is requested.
bool PngWriteRows(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}

// Owns the write structs as PngReader owns the read ones; the sink must outlive it.
class PngWriter {
 public:
  explicit PngWriter(PngSink* sink) {
    png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, PngWriteFatal, PngWarning);
    if (png_) info_ = png_create_info_struct(png_);
    if (png_) png_set_write_fn(png_, sink, PngWrite, PngFlush);
  }
  ~PngWriter() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
  bool Valid() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

// ------------------------------------------------------------------ JPEG

constexpr int kMaxJpegScans = 1000;  // progressive files with endless scans are a known CPU sink

struct JpegErrorManager {
  jpeg_error_mgr base;  // first, so the library's pointer is ours too
  std::jmp_buf jump;
  // Counted by JpegMessage; DecodeJPEG refuses the picture when it is not zero.
  int warnings;
  char message[JMSG_LENGTH_MAX];
};

void JpegFatal(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, manager->message);
  std::longjmp(manager->jump, 1);
}

void JpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace output
  // A warning means corrupt data (a premature end, a bad Huffman code) that
  // the library would paper over with grey; we refuse the picture.
  auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  // Only the first warning's text is kept, as later ones tend to follow from it. A fatal error
  // still overwrites it.
  if (manager->warnings++ == 0) (*cinfo->err->format_message)(cinfo, manager->message);
}

void JpegProgress(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  // Scan 1000 is still accepted, scan 1001 ends the decode. For a progressive file the scans are
  // taken in during jpeg_start_decompress, so the jump then lands in JpegReadHeader.
  if (d->input_scan_number > kMaxJpegScans) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::snprintf(manager->message, sizeof manager->message, "too many scans");
    std::longjmp(manager->jump, 1);
  }
}

// Keeps all the library's state in DecodeJPEG's frame, where the destructor runs normally after a
// helper was left by a jump.
struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegErrorManager error;
  jpeg_progress_mgr progress;
  bool created = false;

  JpegDecoder() {
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&error, 0, sizeof error);
    std::memset(&progress, 0, sizeof progress);
  }
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
};

bool JpegReadHeader(JpegDecoder& d, std::span<const std::uint8_t> data, const TImageLimits& limits) {
  // The error handlers and the jump target come before jpeg_create_decompress, which can itself
  // fail through them.
  d.cinfo.err = jpeg_std_error(&d.error.base);
  d.error.base.error_exit = JpegFatal;
  d.error.base.emit_message = JpegMessage;
  if (setjmp(d.error.jump)) return false;
  d.created = true;  // destroying a zeroed object is harmless
  jpeg_create_decompress(&d.cinfo);
  // Set after creation, because jpeg_create_decompress clears the struct apart from its error
  // pointer and would drop an earlier progress pointer.
  d.progress.progress_monitor = JpegProgress;
  d.cinfo.progress = &d.progress;
  jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) ERREXIT(&d.cinfo, JERR_NO_IMAGE);
  if (!WithinLimits(d.cinfo.image_width, d.cinfo.image_height, limits)) {
    std::snprintf(d.error.message, sizeof d.error.message, "picture too large");
    return false;
  }
  // A libjpeg-turbo colour space: the library writes four bytes per pixel itself, with alpha 0xFF.
  d.cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d.cinfo);
  // DecodeJPEG's buffer and the stride in JpegReadRows both assume four bytes per pixel.
  return d.cinfo.output_components == 4;
}

bool JpegReadRows(JpegDecoder& d, std::uint8_t* pixels) {
  if (setjmp(d.error.jump)) return false;
  const std::size_t stride = static_cast<std::size_t>(d.cinfo.output_width) * 4;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = pixels + d.cinfo.output_scanline * stride;
    if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) ERREXIT(&d.cinfo, JERR_INPUT_EOF);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

}  // namespace

// Looks at the leading bytes only: the full eight-byte PNG signature, or JPEG's start marker and
// the 0xFF of the next one. Data too short for either is Unknown.
TImageFormat DetectImageFormat(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t kPNG[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (data.size() >= 8 && std::memcmp(data.data(), kPNG, 8) == 0) return TImageFormat::PNG;
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return TImageFormat::JPEG;
  return TImageFormat::Unknown;
}

bool DecodePNG(std::span<const std::uint8_t> data, TDecodedImage& image, std::string* error,
               const TImageLimits& limits) {
  // The initial text is what the caller sees if a failure leaves no message of its own.
  PngSource source{data.data(), data.size(), 0, "PNG: damaged data"};
  PngReader reader(&source);
  if (!reader.Valid()) {
    SetError(error, "PNG: out of memory");
    return false;
  }
  png_uint_32 width = 0, height = 0;
  if (!PngReadHeader(reader.png(), reader.info(), limits, width, height)) {
    SetError(error, source.message);
    return false;
  }
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  std::vector<png_bytep> rows(height);
  // libpng takes one pointer per row; all of them point into the single pixel block, with no gaps.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * 4;
  if (!PngReadRows(reader.png(), reader.info(), rows.data())) {
    SetError(error, source.message);
    return false;
  }
  // PNG limits both sizes to 2^31 - 1, so the casts keep their values.
  image.Width = static_cast<std::int32_t>(width);
  image.Height = static_cast<std::int32_t>(height);
  image.Pixels = std::move(pixels);
  return true;
}

bool DecodeJPEG(std::span<const std::uint8_t> data, TDecodedImage& image, std::string* error,
                const TImageLimits& limits) {
  const auto fail = [error](const char* reason) {
    if (error) *error = std::string("JPEG: ") + reason;
    return false;
  };
  if (data.empty()) return fail("no data");
  JpegDecoder decoder;
  // The message was zeroed at construction, so an empty one means that a check failed without a
  // library error.
  if (!JpegReadHeader(decoder, data, limits)) return fail(decoder.error.message[0] ? decoder.error.message : "damaged data");
  const std::uint32_t width = decoder.cinfo.output_width, height = decoder.cinfo.output_height;
  // The buffer is sized from the output dimensions, set by jpeg_start_decompress, so the limits
  // are applied to these as well as to the header's.
  if (!WithinLimits(width, height, limits)) return fail("picture too large");
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  if (!JpegReadRows(decoder, pixels.data())) return fail(decoder.error.message);
  // Comes after the rows and jpeg_finish_decompress, so a warning from any stage counts, even when
  // every row was delivered.
  if (decoder.error.warnings > 0) return fail(decoder.error.message);
  image.Width = static_cast<std::int32_t>(width);
  image.Height = static_cast<std::int32_t>(height);
  image.Pixels = std::move(pixels);
  return true;
}

bool DecodeImage(std::span<const std::uint8_t> data, TDecodedImage& image, std::string* error,
                 const TImageLimits& limits) {
  switch (DetectImageFormat(data)) {
    case TImageFormat::PNG: return DecodePNG(data, image, error, limits);
    case TImageFormat::JPEG: return DecodeJPEG(data, image, error, limits);
    case TImageFormat::Unknown: break;
  }
  SetError(error, "unknown picture format");
  return false;
}

// Leaves out empty on each failure. As out is cleared first, rgba must not view out's own storage.
bool EncodePNG(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height,
               std::vector<std::uint8_t>& out, std::string* error, const TImageLimits& limits) {
  out.clear();
  // Signs are tested before the casts, where -1 would turn into 18446744073709551615.
  if (width <= 0 || height <= 0 ||
      !WithinLimits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), limits)) {
    SetError(error, "PNG: picture size out of range");
    return false;
  }
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // The size must match exactly, as the row pointers below trust it: 2 x 3 pixels have a stride of
  // 8 and need 24 bytes.
  if (rgba.size() != stride * static_cast<std::size_t>(height)) {
    SetError(error, "PNG: pixel data does not match the picture size");
    return false;
  }
  PngSink sink{&out, "PNG: cannot write"};
  PngWriter writer(&sink);
  if (!writer.Valid()) {
    SetError(error, "PNG: out of memory");
    return false;
  }
  // libpng copies each row before filtering it; the pixels are only read.
  std::vector<png_bytep> rows(static_cast<std::size_t>(height));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(rgba.data() + y * stride);
  if (!PngWriteRows(writer.png(), writer.info(), static_cast<png_uint_32>(width),
                    static_cast<png_uint_32>(height), rows.data())) {
    // The signature and some chunks may have been appended before the error; the partial stream is
    // dropped.
    out.clear();
    SetError(error, sink.message);
    return false;
  }
  return true;
}

}  // namespace gd::platform
