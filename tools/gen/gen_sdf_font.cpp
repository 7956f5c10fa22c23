// Renders the 2D canvas's signed-distance-field font from a monospaced
// TrueType face: gen_sdf_font FONT.ttf TABLE.bin TABLE.cpp
//
// Each glyph is rendered by FreeType at kOversample times the cell
// resolution, thresholded, and turned into exact Euclidean distances with
// the separable transform of Felzenszwalb and Huttenlocher ("Distance
// Transforms of Sampled Functions", Theory of Computing 8, 2012), sampled
// at the texel centres. TABLE.cpp embeds TABLE.bin with .incbin; it also
// carries the table's FNV-1a hash so that a compiler cache never hands out
// an object with old data.
//
// FreeType is used here only; the program that embeds the table never links
// it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/SDFFontTable.h"

namespace {

using gd::kSDFFontCellHeight;
using gd::kSDFFontCellWidth;

// Odd, so that every texel centre is the centre of one high-resolution pixel.
constexpr int kOversample = 9;
// Distances saturate 127 / 7.25 = 17.5 texels from the outline; ink up to
// this far outside the cell still counts.
constexpr int kMarginTexels = 18;
constexpr int kCanvasWidth = (kSDFFontCellWidth + 2 * kMarginTexels) * kOversample;
constexpr int kCanvasHeight = (kSDFFontCellHeight + 2 * kMarginTexels) * kOversample;
constexpr float kFar = 1e20f;

// Unicode code point of every byte: Windows-1252, with the code page 437
// symbols for the control codes (0 stays empty) and for 127. 0 marks an
// empty cell: 0x81, 0x8D, 0x8F, 0x90, 0x9D have no character, and the two
// spaces have no ink.
std::uint32_t CodePoint(int byte) {
  static const std::uint32_t kControl[32] = {
      0,      0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
      0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
      0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
  static const std::uint32_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  if (byte < 32) return kControl[byte];
  if (byte == 32 || byte == 160) return 0;
  if (byte == 127) return 0x2302;
  if (byte >= 128 && byte < 160) return kHigh[byte - 128];
  return static_cast<std::uint32_t>(byte);
}

// One-dimensional squared-distance transform of f (n samples, `stride`
// apart), evaluated at the positions first, first + step, ... (count of
// them) into d (`outStride` apart). Only the lower envelope needs every
// sample.
class Transform1D {
 public:
  void Run(const float* f, int n, int stride, int first, int step, int count, float* d, int outStride) {
    v_.resize(static_cast<std::size_t>(n));
    z_.resize(static_cast<std::size_t>(n) + 1);
    auto at = [&](int q) { return f[static_cast<std::ptrdiff_t>(q) * stride]; };
    // Most lines of a cell are all ink or all blank: nothing to transform.
    int same = 1;
    while (same < n && at(same) == at(0)) ++same;
    if (same == n && (at(0) == 0.0f || at(0) == kFar)) {
      for (int i = 0; i < count; ++i) d[static_cast<std::ptrdiff_t>(i) * outStride] = at(0);
      return;
    }
    std::size_t k = 0;
    v_[0] = 0;
    z_[0] = -std::numeric_limits<float>::infinity();
    z_[1] = std::numeric_limits<float>::infinity();
    for (int q = 1; q < n; ++q) {
      const float fq = at(q) + float(q) * float(q);
      float s;
      for (;;) {
        const int p = v_[k];
        s = (fq - (at(p) + float(p) * float(p))) / (2.0f * float(q - p));
        if (s <= z_[k] && k > 0) {
          --k;
          continue;
        }
        break;
      }
      ++k;
      v_[k] = q;
      z_[k] = s;
      z_[k + 1] = std::numeric_limits<float>::infinity();
    }
    k = 0;
    for (int i = 0; i < count; ++i) {
      const int q = first + i * step;
      while (z_[k + 1] < float(q)) ++k;
      const int p = v_[k];
      d[static_cast<std::ptrdiff_t>(i) * outStride] = float(q - p) * float(q - p) + at(p);
    }
  }

 private:
  std::vector<int> v_;
  std::vector<float> z_;
};

// Squared distances, in high-resolution pixels, from every texel centre of
// the cell to the nearest pixel whose ink is `target`.
class DistanceField {
 public:
  void Compute(const std::vector<std::uint8_t>& ink, bool target, std::vector<float>& out) {
    f_.resize(ink.size());
    columns_.resize(std::size_t{kCanvasWidth} * kSDFFontCellHeight);
    for (std::size_t i = 0; i < ink.size(); ++i) f_[i] = (ink[i] != 0) == target ? 0.0f : kFar;
    // Pass 1 down the columns, kept only at the rows of texel centres.
    for (int x = 0; x < kCanvasWidth; ++x) {
      transform_.Run(&f_[static_cast<std::size_t>(x)], kCanvasHeight, kCanvasWidth,
                     kMarginTexels * kOversample + kOversample / 2, kOversample, kSDFFontCellHeight,
                     &columns_[static_cast<std::size_t>(x)], kCanvasWidth);
    }
    // Pass 2 along those rows, at the texel centres.
    out.resize(gd::kSDFFontLayerSize);
    for (int ty = 0; ty < kSDFFontCellHeight; ++ty) {
      transform_.Run(&columns_[static_cast<std::size_t>(ty) * kCanvasWidth], kCanvasWidth, 1,
                     kMarginTexels * kOversample + kOversample / 2, kOversample, kSDFFontCellWidth,
                     &out[static_cast<std::size_t>(ty) * kSDFFontCellWidth], 1);
    }
  }

 private:
  std::vector<float> f_, columns_;
  Transform1D transform_;
};

void Check(FT_Error error, const char* what) {
  if (error) throw std::runtime_error(std::string(what) + " failed (FreeType error " + std::to_string(error) + ")");
}

class Face {
 public:
  explicit Face(const char* path) {
    Check(FT_Init_FreeType(&library_), "FT_Init_FreeType");
    if (FT_Error error = FT_New_Face(library_, path, 0, &face_)) {
      FT_Done_FreeType(library_);
      throw std::runtime_error(std::string(path) + ": cannot open font (FreeType error " + std::to_string(error) + ")");
    }
  }
  ~Face() {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

std::string AssemblerString(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += "\\\\\\";  // escaped for C++, then for the assembler
    out += c;
  }
  return out;
}

struct CellLayout {
  int originX = 0;    // pen position of every glyph, canvas pixels
  int baselineY = 0;
};

// Scales the face so that capitals ("H") are kSDFFontCapHeight texels tall
// and centres the advance in the cell.
CellLayout SetUpFace(FT_Face f, const char* fontPath) {
  if (!FT_IS_SCALABLE(f)) throw std::runtime_error(std::string(fontPath) + ": not a scalable font");
  Check(FT_Load_Char(f, 'H', FT_LOAD_NO_SCALE), "FT_Load_Char(H)");
  const double capUnits = double(f->glyph->metrics.height);
  const double advanceUnits = double(f->glyph->metrics.horiAdvance);
  if (capUnits <= 0 || advanceUnits <= 0) throw std::runtime_error(std::string(fontPath) + ": no usable H");
  const double texelsPerUnit = gd::kSDFFontCapHeight / capUnits;
  const double pixelsPerEm = double(f->units_per_EM) * texelsPerUnit * kOversample;
  Check(FT_Set_Char_Size(f, 0, static_cast<FT_F26Dot6>(std::lround(pixelsPerEm * 64.0)), 72, 72),
        "FT_Set_Char_Size");
  const double advanceTexels = advanceUnits * texelsPerUnit;
  CellLayout layout;
  layout.originX = static_cast<int>(
      std::lround((kMarginTexels + (kSDFFontCellWidth - advanceTexels) / 2.0) * kOversample));
  layout.baselineY = (kMarginTexels + gd::kSDFFontBaselineRow) * kOversample;
  return layout;
}

// Renders the layers that `next` hands out into `table`, with a face of its
// own (a FreeType face serves one thread at a time).
void RenderLayers(const char* fontPath, std::vector<std::uint8_t>& table, std::atomic<int>& next) {
  Face face(fontPath);
  FT_Face f = face.get();
  const CellLayout layout = SetUpFace(f, fontPath);
  std::vector<std::uint8_t> ink(std::size_t{kCanvasWidth} * kCanvasHeight);
  DistanceField field;
  std::vector<float> toInk, toBlank;
  for (int byte = next++; byte < gd::kSDFFontLayers; byte = next++) {
    const std::uint32_t code = CodePoint(byte);
    if (code == 0) continue;
    const FT_UInt index = FT_Get_Char_Index(f, code);
    if (index == 0) continue;  // the face lacks it: the cell stays empty
    Check(FT_Load_Glyph(f, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), "FT_Load_Glyph");
    Check(FT_Render_Glyph(f->glyph, FT_RENDER_MODE_NORMAL), "FT_Render_Glyph");
    const FT_Bitmap& bitmap = f->glyph->bitmap;
    std::fill(ink.begin(), ink.end(), 0);
    bool any = false;
    for (unsigned r = 0; r < bitmap.rows; ++r) {
      const int y = layout.baselineY - f->glyph->bitmap_top + static_cast<int>(r);
      if (y < 0 || y >= kCanvasHeight) continue;
      const unsigned char* line = bitmap.buffer + static_cast<std::ptrdiff_t>(r) * bitmap.pitch;
      for (unsigned c = 0; c < bitmap.width; ++c) {
        const int x = layout.originX + f->glyph->bitmap_left + static_cast<int>(c);
        if (x < 0 || x >= kCanvasWidth || line[c] < 128) continue;
        ink[static_cast<std::size_t>(y) * kCanvasWidth + static_cast<std::size_t>(x)] = 1;
        any = true;
      }
    }
    if (!any) continue;
    field.Compute(ink, true, toInk);
    field.Compute(ink, false, toBlank);
    std::uint8_t* layer = table.data() + static_cast<std::size_t>(byte) * gd::kSDFFontLayerSize;
    for (std::size_t i = 0; i < gd::kSDFFontLayerSize; ++i) {
      // Pixel centres lie half a pixel from the outline on either side.
      const double distance =
          toInk[i] > 0 ? std::sqrt(double(toInk[i])) - 0.5 : 0.5 - std::sqrt(double(toBlank[i]));
      const double value = 128.0 + gd::kSDFFontUnitsPerTexel * distance / kOversample;
      layer[i] = static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
    }
  }
}

void Run(const char* fontPath, const std::string& tablePath, const std::string& sourcePath) {
  std::vector<std::uint8_t> table(gd::kSDFFontTableSize, 255);
  std::atomic<int> next{0};
  const unsigned threadCount = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::exception_ptr> errors(threadCount);
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < threadCount; ++i) {
      threads.emplace_back([&, i] {
        try {
          RenderLayers(fontPath, table, next);
        } catch (...) {
          errors[i] = std::current_exception();
          next = gd::kSDFFontLayers;  // the others stop early
        }
      });
    }
  }
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }

  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::uint8_t b : table) hash = (hash ^ b) * 0x100000001b3ull;
  {
    std::ofstream out(tablePath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(table.data()), static_cast<std::streamsize>(table.size()));
    if (!out.flush()) throw std::runtime_error(tablePath + ": cannot write");
  }
  char hashText[32];
  std::snprintf(hashText, sizeof hashText, "%016llx", static_cast<unsigned long long>(hash));
  std::ofstream out(sourcePath, std::ios::trunc);
  out << "// Generated by gen_sdf_font; do not edit.\n"
         "// Table FNV-1a 64: "
      << hashText
      << "\n"
         "#include \"runtime/SDFFontTable.h\"\n\n"
         "asm(\".section .rodata\\n\"\n"
         "    \".balign 64\\n\"\n"
         "    \".globl gd_sdf_font_table\\n\"\n"
         "    \".hidden gd_sdf_font_table\\n\"\n"
         "    \".type gd_sdf_font_table, @object\\n\"\n"
         "    \"gd_sdf_font_table:\\n\"\n"
         "    \".incbin \\\""
      << AssemblerString(tablePath)
      << "\\\"\\n\"\n"
         "    \".size gd_sdf_font_table, "
      << gd::kSDFFontTableSize
      << "\\n\"\n"
         "    \".previous\\n\");\n\n"
         "extern \"C\" __attribute__((visibility(\"hidden\"))) const std::uint8_t gd_sdf_font_table[];\n\n"
         "const std::uint8_t* gd::SDFFontTable() { return gd_sdf_font_table; }\n";
  if (!out.flush()) throw std::runtime_error(sourcePath + ": cannot write");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: gen_sdf_font FONT.ttf TABLE.bin TABLE.cpp\n");
    return 2;
  }
  try {
    Run(argv[1], argv[2], argv[3]);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "gen_sdf_font: %s\n", error.what());
    return 1;
  }
  return 0;
}
