// The TrueType engine against FreeType in the same run: every glyph of
// DejaVu Sans at 16 px unhinted (load, glyph buffer, polygon commands
// against FT_Load_Glyph and FT_Outline_Decompose), with a cold face (set-up
// included) and a warm one; Liberation Sans hinted at 12 px (FreeType's v35
// interpreter, no autohinter); layout of a 10 KB paragraph with kerning;
// 40 lines of text at 16 px drawn into a picture: our layout, curves cut
// into lines and the cell rasteriser (the whole text one shape, as a text
// shape draws it) against FreeType's FT_LOAD_RENDER and a blit.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <fstream>
#include <iterator>

#include "bench/base/BenchRatio.h"
#include "vector/TrueTypeFont.h"
#include "vector/VectorRender.h"

namespace {

using namespace gd::vector;

// Times a font engine and FreeType on the same font bytes, from bare outlines to drawn text.
// OursAll and FreeTypeAll walk a font's glyphs and return a count of outline commands, which keeps
// the work from being optimised away. main opens the fonts and registers lambdas that capture them
// by reference; nothing runs until RunSpecifiedBenchmarks, so these locals have to live until
// then. The ratios are printed afterwards by row name.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kLiberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";

// Gives an empty vector when the file cannot be opened.
std::vector<std::uint8_t> Read(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The comma expression counts the call and returns 0; any other value would make
// FT_Outline_Decompose stop.
int Move(const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
int Line(const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
int Conic(const FT_Vector*, const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
int Cubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) { return ++*static_cast<int*>(u), 0; }
const FT_Outline_Funcs kFuncs{Move, Line, Conic, Cubic, 0, 0};

// One pass over the font at one size. The two buffers serve all glyphs and are reset before each
// fill, and a glyph has to be in b before FillPolygonBuffer can turn it into commands.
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

// Width 0 means the same as the height. A glyph is loaded into the face's slot, which the next
// load overwrites, so it is decomposed at once; glyphs that fail to load are skipped.
std::int64_t FreeTypeAll(FT_Face face, std::int32_t px, FT_Int32 flags) {
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px));
  int n = 0;
  for (FT_Long g = 0; g < face->num_glyphs; ++g) {
    if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), flags) != 0) continue;
    FT_Outline_Decompose(&face->glyph->outline, &kFuncs, &n);
  }
  return n;
}

// The sentence is 50 characters long, so 205 repeats give 10250. Pairs such as AV, Wa, To and Yv
// are ones that fonts usually kern.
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
  // The property belongs to the library's truetype module, so it is set once here, before a face
  // is opened, and holds for the hinted loads below.
  FT_Property_Set(library, "truetype", "interpreter-version", &v35);
  // FT_New_Memory_Face keeps pointing into these bytes instead of copying them, so both vectors
  // must outlive the faces.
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
  // Shared by the warm benchmark and layout10k. Each sets the pixel size itself, so either can run
  // alone or first.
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
  // A font of its own, because OursAll changes the size of the font it is given.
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
        // 0 means that no glyph came before or that the font lacked it, so there is no pair to
        // kern.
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

  // Baselines lie at rows 19, 38 and so on up to 40 * 19 = 760, which leaves 40 rows for
  // descenders below the last line.
  constexpr int kTextW = 1024, kTextH = 800, kLines = 40, kLineStep = 19;
  const std::string line = "AVATAR Wave: To Yvonne, a lovely Type of Kerning. Quick zephyrs blow, vexing daft Jim!";
  auto text16 = TTrueTypeFont::Create(dejavu);
  text16->IgnoreHinting = true;
  text16->SetSize(-16);
  benchmark::RegisterBenchmark("ours/text16", [&](benchmark::State& state) {
    TVexaVectorRenderAnalytical r(false);
    r.SetSize(kTextW, kTextH);
    r.SetFillRule(1);
    r.SetColor(0xFF000000);
    TTrueTypeFontPolygonBuffer p;
    for (auto _ : state) {
      r.Clear(0xFFFFFFFF);
      for (int l = 0; l < kLines; ++l) {
        text16->ResetPolygonBuffer(p);
        text16->FillTextPolygonBuffer(p, line, 0, 0);
        // Coordinates have 256 units to a pixel, so the first line moves down by 19 * 256 = 4864.
        // The 256 added to x is a margin of one pixel, the same as pen = 64 on the FreeType side.
        const std::int32_t dy = (l + 1) * kLineStep * 256;
        // The last point reached, in picture coordinates. A curve command holds just its control
        // and end points and starts from here.
        std::int32_t cx = 0, cy = 0;
        for (std::int32_t i = 0; i < p.CountCommands; ++i) {
          const auto& c = p.Commands[static_cast<std::size_t>(i)];
          const std::int32_t x = c.Points[c.CommandType == pctCurveTo ? 1 : 0].X + 256;
          const std::int32_t y = c.Points[c.CommandType == pctCurveTo ? 1 : 0].Y + dy;
          if (c.CommandType == pctMoveTo) {
            r.MoveTo(x, y);
          } else if (c.CommandType == pctLineTo) {
            r.LineTo(x, y);
          } else if (c.CommandType == pctCurveTo) {
            const std::int64_t qx = c.Points[0].X + 256, qy = c.Points[0].Y + dy;
            for (int k = 1; k <= 4; ++k) {  // four chords: within 1/8 px at this size
              // Weights of the quadratic curve at t = k/4, times 16. For k = 2 they are 4, 8 and
              // 4: from 256 with control 512 and end 512, x becomes (1024 + 4096 + 2048) / 16 =
              // 448. At k = 4 they are 0, 0 and 16, so the last chord lands exactly on the end
              // point.
              const std::int64_t a = (4 - k) * (4 - k), b = 2 * k * (4 - k), d = k * k;
              r.LineTo(static_cast<std::int32_t>((a * cx + b * qx + d * x) / 16), static_cast<std::int32_t>((a * cy + b * qy + d * y) / 16));
            }
          } else {
            r.ClosePolygon();
          }
          if (c.CommandType != pctClose) {
            cx = x;
            cy = y;
          }
        }
      }
      r.Render();
      benchmark::DoNotOptimize(r.Buffer[0]);
    }
  })->Unit(benchmark::kMillisecond);
  FT_Face textFace;
  FT_New_Memory_Face(library, dejavu.data(), static_cast<FT_Long>(dejavu.size()), 0, &textFace);
  benchmark::RegisterBenchmark("freetype/text16", [&](benchmark::State& state) {
    FT_Set_Pixel_Sizes(textFace, 0, 16);
    std::vector<std::uint32_t> picture(std::size_t{kTextW} * kTextH);
    for (auto _ : state) {
      std::fill(picture.begin(), picture.end(), 0xFFFFFFFFu);
      for (int l = 0; l < kLines; ++l) {
        FT_Pos pen = 64;
        for (const char ch : line) {
          if (FT_Load_Char(textFace, static_cast<unsigned char>(ch), FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) continue;
          const FT_GlyphSlot g = textFace->glyph;
          // pen counts 1/64 pixels and keeps its fraction; only the placement drops it. bitmap_top
          // is measured upwards from the baseline: on the first line a glyph with bitmap_top 12
          // starts at row 19 - 12 = 7.
          const int left = static_cast<int>(pen >> 6) + g->bitmap_left, top = (l + 1) * kLineStep - g->bitmap_top;
          for (unsigned y = 0; y < g->bitmap.rows; ++y) {
            const int py = top + static_cast<int>(y);
            if (py < 0 || py >= kTextH) continue;
            for (unsigned x = 0; x < g->bitmap.width; ++x) {
              const int px = left + static_cast<int>(x);
              if (px < 0 || px >= kTextW) continue;
              const std::uint32_t a = g->bitmap.buffer[y * static_cast<unsigned>(g->bitmap.pitch) + x];
              std::uint32_t& d = picture[static_cast<std::size_t>(py) * kTextW + static_cast<std::size_t>(px)];
              // Black over grey: the three colour bytes are equal, so reading one is enough.
              // Adding 127 rounds the division: 255 under coverage 128 gives (255 * 127 + 127) /
              // 255 = 127, and coverage 255 gives 0.
              const std::uint32_t v = ((d & 255) * (255 - a) + 127) / 255;
              d = 0xFF000000u | v * 0x010101u;
            }
          }
          pen += g->advance.x;
        }
      }
      benchmark::DoNotOptimize(picture[0]);
    }
  })->Unit(benchmark::kMillisecond);

  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* row : {"dejavu16/cold", "dejavu16/warm", "liberation12/hinted", "layout10k", "text16"})
    reporter.PrintRatio(std::string("ours/") + row, std::string("freetype/") + row);
  // FT_Done_FreeType also destroys faces that are still open, so these have to be released before
  // it.
  FT_Done_Face(warmFace);
  FT_Done_Face(hintedFace);
  FT_Done_Face(textFace);
  FT_Done_FreeType(library);
  return 0;
}
