// The TrueType engine against FreeType in the same run: every glyph of
// DejaVu Sans at 16 px unhinted (load, glyph buffer, polygon commands
// against FT_Load_Glyph and FT_Outline_Decompose), with a cold face (set-up
// included) and a warm one; Liberation Sans hinted at 12 px (FreeType's v35
// interpreter, no autohinter); layout of a 10 KB paragraph with kerning.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <fstream>
#include <iterator>

#include "bench/base/BenchRatio.h"
#include "vector/TrueTypeFont.h"

namespace {

using namespace gd::vector;

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kLiberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

std::vector<std::uint8_t> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int Move(const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
int Line(const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
int Conic(const FT_Vector*, const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
int Cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
const FT_Outline_Funcs kFuncs{Move, Line, Conic, Cubic, 0, 0};

std::int64_t OursAll(TTrueTypeFont& font, std::int32_t px) {
  font.SetSize(-px);
  TTrueTypeFontGlyphBuffer b;
  TTrueTypeFontPolygonBuffer p;
  std::int64_t n = 0;
  for (std::int32_t g = 0; g < font.CountGlyphs; ++g) {
    font.ResetGlyphBuffer(b);
    font.FillGlyphBuffer(b, g);
    font.ResetPolygonBuffer(p);
    font.FillPolygonBuffer(p, b);
    n += p.CountCommands;
  }
  return n;
}

std::int64_t FreeTypeAll(FT_Face face, std::int32_t px, FT_Int32 flags) {
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
  int n = 0;
  for (FT_Long g = 0; g < face->num_glyphs; ++g) {
    if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), flags) != 0) continue;
    FT_Outline_Decompose(&face->glyph->outline, &kFuncs, &n);
  }
  return n;
}

std::string Paragraph() {
  std::string s;
  while (s.size() < 10240) s += "AVATAR Wave: To Yvonne, a lovely Type of Kerning. ";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FT_Library library;
  FT_Init_FreeType(&library);
  FT_UInt v35 = TT_INTERPRETER_VERSION_35;
  FT_Property_Set(library, "truetype", "interpreter-version", &v35);
  const auto dejavu = Read(kDejaVu), liberation = Read(kLiberation);

  benchmark::RegisterBenchmark("ours/dejavu16/cold", [&](benchmark::State& state) {
    for (auto _ : state) {
      auto font = TTrueTypeFont::Create(dejavu);
      font->IgnoreHinting = true;
      benchmark::DoNotOptimize(OursAll(*font, 16));
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("freetype/dejavu16/cold", [&](benchmark::State& state) {
    for (auto _ : state) {
      FT_Face face;
      FT_New_Memory_Face(library, dejavu.data(), static_cast<FT_Long>(dejavu.size()), 0, &face);
      benchmark::DoNotOptimize(FreeTypeAll(face, 16, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP));
      FT_Done_Face(face);
    }
  })->Unit(benchmark::kMillisecond);
  auto warmOurs = TTrueTypeFont::Create(dejavu);
  warmOurs->IgnoreHinting = true;
  benchmark::RegisterBenchmark("ours/dejavu16/warm", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(OursAll(*warmOurs, 16));
  })->Unit(benchmark::kMillisecond);
  FT_Face warmFace;
  FT_New_Memory_Face(library, dejavu.data(), static_cast<FT_Long>(dejavu.size()), 0, &warmFace);
  benchmark::RegisterBenchmark("freetype/dejavu16/warm", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(FreeTypeAll(warmFace, 16, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP));
  })->Unit(benchmark::kMillisecond);

  auto hinted = TTrueTypeFont::Create(liberation);
  hinted->Hinting = true;
  benchmark::RegisterBenchmark("ours/liberation12/hinted", [&](benchmark::State& state) {
    for (auto _ : state) {
      try {
        benchmark::DoNotOptimize(OursAll(*hinted, 12));
      } catch (const ETrueTypeFont&) {
      }
    }
  })->Unit(benchmark::kMillisecond);
  FT_Face hintedFace;
  FT_New_Memory_Face(library, liberation.data(), static_cast<FT_Long>(liberation.size()), 0, &hintedFace);
  benchmark::RegisterBenchmark("freetype/liberation12/hinted", [&](benchmark::State& state) {
    for (auto _ : state)
      benchmark::DoNotOptimize(FreeTypeAll(hintedFace, 12, FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP));
  })->Unit(benchmark::kMillisecond);

  const std::string text = Paragraph();
  auto layout = TTrueTypeFont::Create(dejavu);
  layout->IgnoreHinting = true;
  layout->SetSize(16);
  benchmark::RegisterBenchmark("ours/layout10k", [&](benchmark::State& state) {
    TTrueTypeFontPolygonBuffer p;
    for (auto _ : state) {
      layout->ResetPolygonBuffer(p);
      layout->FillTextPolygonBuffer(p, text, 0, 0);
      benchmark::DoNotOptimize(p.CountCommands);
    }
  })->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("freetype/layout10k", [&](benchmark::State& state) {
    FT_Set_Pixel_Sizes(warmFace, 0, 16);
    for (auto _ : state) {
      int n = 0;
      FT_UInt previous = 0;
      FT_Pos pen = 0;
      for (const char c : text) {
        const FT_UInt g = FT_Get_Char_Index(warmFace, static_cast<unsigned char>(c));
        FT_Vector k{0, 0};
        if (previous != 0) FT_Get_Kerning(warmFace, previous, g, FT_KERNING_UNSCALED, &k);
        FT_Load_Glyph(warmFace, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP);
        FT_Outline_Translate(&warmFace->glyph->outline, pen + k.x, 0);
        FT_Outline_Decompose(&warmFace->glyph->outline, &kFuncs, &n);
        pen += k.x + warmFace->glyph->advance.x;
        previous = g;
      }
      benchmark::DoNotOptimize(n);
    }
  })->Unit(benchmark::kMillisecond);

  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* row : {"dejavu16/cold", "dejavu16/warm", "liberation12/hinted", "layout10k"})
    reporter.PrintRatio(std::string("ours/") + row, std::string("freetype/") + row);
  FT_Done_Face(warmFace);
  FT_Done_Face(hintedFace);
  FT_Done_FreeType(library);
  return 0;
}
