// The TrueType engine against fontTools (tables, maps, glyph records,
// metrics, kerning) and FreeType (unhinted outlines and their polygon
// commands), with the scaling and polygon edge cases.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "tests/support/TestSupport.h"
#include "tests/vector/TrueTypeTestFonts.h"
#include "vector/TrueTypeFont.h"

namespace gd::vector {
namespace {

using fonttest::LoadFontFile;
using fonttest::kDebianFonts;

TEST(TrueTypeFontScale, RoundsHalvesAwayFromZeroInPointsAndPixels) {
  auto font = LoadFontFile(kDebianFonts[0]);
  struct Case {
    std::uint16_t upem;
    std::int32_t size, value, expected;
  } cases[] = {
      {1152, 9, 1, 1}, {1152, 9, -1, -1}, {1152, 9, 2, 1}, {1152, 9, 3, 2}, {1152, 9, 0, 0},
      {2048, -16, 2048, 1024}, {2048, -16, 64, 32}, {2048, -16, -64, -32}, {2048, -16, 3, 2}, {2048, -16, -3, -2},
      {1000, 12, 1000, 768}, {1000, -16384, 32767, 34358690},
  };
  for (const auto& c : cases) {
    font->UnitsPerEm = c.upem;
    font->Size = c.size;  // direct: SetSize would also run the font's programs
    EXPECT_EQ(font->Scale(c.value), c.expected) << c.upem << " " << c.size << " " << c.value;
  }
  font->UnitsPerEm = 2048;
  font->Size = -16;
  EXPECT_EQ(font->GetEMSize(), 1024);
  EXPECT_DOUBLE_EQ(font->GetScale(), 0.0078125);
  font->Size = 12;
  font->DPI = 96;
  EXPECT_EQ(font->GetEMSize(), 1024);
  EXPECT_DOUBLE_EQ(font->GetScale(), 12.0 * 96 / (2048.0 * 72));
}

TEST(TrueTypeFontSetUp, ReadsTheDebianFontsWithTheirChosenMaps) {
  for (const auto& path : kDebianFonts) {
    SCOPED_TRACE(path);
    auto font = LoadFontFile(path);
    EXPECT_GT(font->CountGlyphs, 100);
    EXPECT_NE(font->GlyfOffset, 0u);
    EXPECT_NE(font->CMaps[0].Length, 0u);
    EXPECT_FALSE(font->FontName.empty());
    EXPECT_EQ(font->StyleStrength, font->UnitsPerEm / 24);
    EXPECT_EQ(font->DPI, 72);
    EXPECT_FALSE(font->IgnoreHinting) << "font program failed";
  }
  auto ipa = LoadFontFile("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf");
  EXPECT_TRUE(ipa->HasVerticalMetrics);
  EXPECT_EQ(ipa->CMapFormat, 12);
}

TEST(TrueTypeFontSetUp, RefusesDamagedFilesWithAClearError) {
  std::vector<std::uint8_t> dejavu = fonttest::ReadBytes(kDebianFonts[0]);
  auto expectFail = [](std::vector<std::uint8_t> bytes, const char* what) {
    EXPECT_THROW(TTrueTypeFont::Create(std::move(bytes)), ETrueTypeFont) << what;
  };
  expectFail({}, "empty");
  expectFail({0, 1, 0, 0, 0, 20}, "directory cut");
  expectFail({'w', 'O', 'F', 'F', 0, 0, 0, 0, 0, 0, 0, 0}, "other format");
  // UnitsPerEm 0: the head table's field at 18 cleared.
  auto zeroUpem = dejavu;
  const auto tables = fonttest::TableOffsets(dejavu);
  zeroUpem[tables.at("head") + 18] = zeroUpem[tables.at("head") + 19] = 0;
  expectFail(zeroUpem, "units per em 0");
  // A directory whose tables lie past the file.
  auto cut = dejavu;
  cut.resize(4096);
  expectFail(cut, "truncated file");
}

// Every mapped code, glyph record, metric and kerning pair as fontTools
// reads them.
TEST(TrueTypeFontFontTools, MapsGlyphsMetricsAndKerningAgree) {
  for (const auto& path : kDebianFonts) {
    SCOPED_TRACE(path);
    auto font = LoadFontFile(path);
    const auto oracle = fonttest::RunFontTools(path);
    std::int64_t codes = 0, simple = 0, components = 0, pairs = 0, failures = 0;
    std::map<std::int32_t, std::int32_t> componentCount;
    std::istringstream in(oracle);
    std::string line;
    while (std::getline(in, line) && failures < 20) {
      std::istringstream l(line);
      char kind = 0;
      l >> kind;
      if (kind == 'C') {
        std::uint32_t code;
        std::int32_t g;
        l >> code >> g;
        ++codes;
        if (font->GetGlyphIndex(code, 0) != g) {
          ADD_FAILURE() << "code " << code << " gives " << font->GetGlyphIndex(code, 0) << ", fontTools " << g;
          ++failures;
        }
      } else if (kind == 'H' || kind == 'V') {
        std::int32_t g, advance, bearing;
        l >> g >> advance >> bearing;
        const bool h = kind == 'H';
        const std::int32_t a = h ? font->GetGlyphAdvanceWidth(g) : font->GetGlyphAdvanceHeight(g);
        const std::int32_t b = h ? font->GetGlyphLeftSideBearing(g) : font->GetGlyphTopSideBearing(g);
        if (a != advance || b != bearing) {
          ADD_FAILURE() << kind << " glyph " << g << ": " << a << "/" << b << " vs " << advance << "/" << bearing;
          ++failures;
        }
      } else if (kind == 'S') {
        std::int32_t g, box[4];
        std::string bar;
        l >> g >> box[0] >> box[1] >> box[2] >> box[3] >> bar;
        ++simple;
        ASSERT_EQ(font->LoadGlyphData(g), 0) << g;
        const auto& glyph = font->Glyphs[static_cast<std::size_t>(g)];
        EXPECT_EQ((std::vector<std::int32_t>{glyph.XMin, glyph.YMin, glyph.XMax, glyph.YMax}),
                  (std::vector<std::int32_t>{box[0], box[1], box[2], box[3]}))
            << g;
        std::vector<std::int32_t> ends;
        std::string token;
        while (l >> token && token != "|") ends.push_back(std::stoi(token));
        std::vector<std::int32_t> points;
        for (std::int32_t v; l >> v;) points.push_back(v);
        std::vector<std::int32_t> mine;
        for (const auto& p : glyph.Points) mine.insert(mine.end(), {p.X, p.Y, static_cast<std::int32_t>(p.Flags & 1)});
        if (glyph.EndPointIndices != ends || mine != points) {
          ADD_FAILURE() << "glyph " << g << " differs";
          ++failures;
        }
      } else if (kind == 'E') {
        std::int32_t g;
        l >> g;
        EXPECT_EQ(font->LoadGlyphData(g), 0);
        EXPECT_TRUE(font->Glyphs[static_cast<std::size_t>(g)].Points.empty());
      } else if (kind == 'M') {
        std::int32_t g, k, flags, component, a1, a2, m[4];
        l >> g >> k >> flags >> component >> a1 >> a2 >> m[0] >> m[1] >> m[2] >> m[3];
        ++components;
        ASSERT_EQ(font->LoadGlyphData(g), 0) << g;
        const auto& subs = font->Glyphs[static_cast<std::size_t>(g)].CompositeSubGlyphs;
        componentCount[g] = k + 1;
        ASSERT_LT(static_cast<std::size_t>(k), subs.size()) << g;
        const auto& c = subs[static_cast<std::size_t>(k)];
        const std::int32_t keep = 0x4 | 0x200 | 0x800 | 0x1000;
        const std::vector<std::int32_t> mineRecord{static_cast<std::int32_t>(c.Flags) & keep, static_cast<std::int32_t>(c.Glyph),
                                                   c.Argument1, c.Argument2, c.XX, c.XY, c.YX, c.YY};
        const std::vector<std::int32_t> theirs{flags, component, a1, a2, m[0], m[1], m[2], m[3]};
        if (mineRecord != theirs) {
          ADD_FAILURE() << "composite " << g << " component " << k << " differs";
          ++failures;
        }
      } else if (kind == 'K') {
        std::int32_t left, right, value;
        l >> left >> right >> value;
        ++pairs;
        if (font->GetKerning(left, right, true) != value) {
          ADD_FAILURE() << "kerning " << left << " " << right << ": " << font->GetKerning(left, right, true) << " vs " << value;
          ++failures;
        }
      }
    }
    for (const auto& [g, n] : componentCount)
      EXPECT_EQ(font->Glyphs[static_cast<std::size_t>(g)].CompositeSubGlyphs.size(), static_cast<std::size_t>(n)) << g;
    EXPECT_GT(codes, 200);
    EXPECT_GT(simple, 200);
    std::cout << path << ": " << codes << " codes, " << simple << " simple glyphs, " << components << " components, "
              << pairs << " kerning pairs\n";
  }
}

// FreeType without hinting: the same points (±1 in 26.6), composites
// included, and the same polygon commands as FT_Outline_Decompose (±4 in
// 1/256 pixel).
struct Recorded {
  std::vector<std::array<std::int64_t, 5>> commands;
  std::int64_t top = 0;
};

int FTMove(const FT_Vector* to, void* user) {
  auto* r = static_cast<Recorded*>(user);
  r->commands.push_back({pctMoveTo, 4 * to->x, 4 * (r->top - to->y), 0, 0});
  return 0;
}
int FTLine(const FT_Vector* to, void* user) {
  auto* r = static_cast<Recorded*>(user);
  r->commands.push_back({pctLineTo, 4 * to->x, 4 * (r->top - to->y), 0, 0});
  return 0;
}
int FTConic(const FT_Vector* c, const FT_Vector* to, void* user) {
  auto* r = static_cast<Recorded*>(user);
  r->commands.push_back({pctCurveTo, 4 * c->x, 4 * (r->top - c->y), 4 * to->x, 4 * (r->top - to->y)});
  return 0;
}
int FTCubic(const FT_Vector*, const FT_Vector*, const FT_Vector*, void*) { return 1; }

// Whether a composite (or one of its components, at any depth) places a
// component other than FreeType does: offsets rounded to the grid (flag
// 0x04; FreeType rounds only when it hints), or offsets of a transformed
// component scaled by its matrix unless flag 0x1000 says otherwise
// (FreeType leaves them unscaled unless flag 0x800 asks).
bool MovesComponents(TTrueTypeFont& font, std::int32_t g, int depth = 0) {
  if (depth > 16 || font.LoadGlyphData(g) != 0) return false;
  for (const auto& c : font.Glyphs[static_cast<std::size_t>(g)].CompositeSubGlyphs) {
    const bool scaled = (c.Flags & 0xC8) != 0 && (c.Flags & 0x1800) == 0 && (c.Argument1 != 0 || c.Argument2 != 0);
    if ((c.Flags & 0x04) != 0 || scaled || MovesComponents(font, static_cast<std::int32_t>(c.Glyph), depth + 1)) return true;
  }
  return false;
}

TEST(TrueTypeFontFreeType, UnhintedOutlinesAndPolygonsAgree) {
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  const FT_Outline_Funcs funcs{FTMove, FTLine, FTConic, FTCubic, 0, 0};
  for (const auto& path : kDebianFonts) {
    SCOPED_TRACE(path);
    auto font = LoadFontFile(path);
    font->IgnoreHinting = true;  // unhinted: the control value program need not run
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
    const std::int32_t stride = std::max(1, font->CountGlyphs / 700);
    std::int64_t compared = 0, failures = 0;
    TTrueTypeFontGlyphBuffer buffer;
    TTrueTypeFontPolygonBuffer polygon;
    for (const std::int32_t px : {7, 12, 16, 33, 100}) {
      font->SetSize(-px);
      ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(px)), 0);
      for (std::int32_t g = 0; g < font->CountGlyphs && failures < 10; g += stride) {
        if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
        const FT_Outline& o = face->glyph->outline;
        font->ResetGlyphBuffer(buffer);
        font->FillGlyphBuffer(buffer, g);
        ++compared;
        bool same = buffer.CountPoints == o.n_points && buffer.CountEndPointIndices == o.n_contours;
        for (std::int32_t c = 0; same && c < o.n_contours; ++c) same = buffer.EndPointIndices[static_cast<std::size_t>(c)] == o.contours[c];
        // Components placed otherwise (MovesComponents) keep their shape:
        // each contour may sit elsewhere, as a whole.
        const bool rounded = MovesComponents(*font, g);
        // FreeType moves the outline so that its left phantom point (xMin -
        // left side bearing) lies at 0; this engine keeps the design origin.
        // A composite with a metrics source takes that glyph's phantom points.
        std::int32_t source = g;
        for (int k = 0; k < 16 && font->Glyphs[static_cast<std::size_t>(source)].UseMetricsFrom >= 0; ++k)
          source = font->Glyphs[static_cast<std::size_t>(source)].UseMetricsFrom;
        const auto& record = font->Glyphs[static_cast<std::size_t>(source)];
        const std::int64_t origin = font->Scale(record.XMin - record.LeftSideBearing);
        bool exact = true;
        for (std::int32_t c = 0, first = 0; same && c < o.n_contours; first = o.contours[c++] + 1) {
          const std::int64_t sx = buffer.Points[static_cast<std::size_t>(first)].X - origin - o.points[first].x;
          const std::int64_t sy = buffer.Points[static_cast<std::size_t>(first)].Y - o.points[first].y;
          const std::int64_t shiftX = rounded ? sx : 0, shiftY = rounded ? sy : 0;
          exact = exact && shiftX == 0 && shiftY == 0;
          for (std::int32_t i = first; same && i <= o.contours[c]; ++i) {
            const auto& p = buffer.Points[static_cast<std::size_t>(i)];
            same = std::abs(p.X - origin - shiftX - o.points[i].x) <= 1 && std::abs(p.Y - shiftY - o.points[i].y) <= 1 &&
                   (p.Flags & 1) == (o.tags[i] & 1);
          }
        }
        if (same && !exact) continue;
        if (!same) {
          ADD_FAILURE() << "glyph " << g << " at " << px << " px: points differ";
          ++failures;
          continue;
        }
        Recorded theirs;
        theirs.top = font->Scale(font->YMax);
        FT_Outline_Decompose(const_cast<FT_Outline*>(&o), &funcs, &theirs);
        font->ResetPolygonBuffer(polygon);
        font->FillPolygonBuffer(polygon, buffer);
        // FreeType closes each contour itself; ours ends the glyph with one
        // close command.
        same = polygon.CountCommands == static_cast<std::int32_t>(theirs.commands.size()) + 1 &&
               polygon.Commands[static_cast<std::size_t>(polygon.CountCommands - 1)].CommandType == pctClose;
        for (std::size_t i = 0; same && i < theirs.commands.size(); ++i) {
          const auto& c = polygon.Commands[i];
          const auto& t = theirs.commands[i];
          const std::int64_t ox = 4 * origin;
          same = c.CommandType == t[0] && std::abs(c.Points[0].X - ox - t[1]) <= 4 && std::abs(c.Points[0].Y - t[2]) <= 4 &&
                 (c.CommandType != pctCurveTo || (std::abs(c.Points[1].X - ox - t[3]) <= 4 && std::abs(c.Points[1].Y - t[4]) <= 4));
        }
        if (!same) {
          ADD_FAILURE() << "glyph " << g << " at " << px << " px: polygon commands differ";
          ++failures;
        }
      }
    }
    std::cout << path << ": " << compared << " glyph outlines compared\n";
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
}

// Hand-made buffers: the start point rule and the single close.
TEST(TrueTypeFontPolygon, ContoursFollowTheStartPointRule) {
  auto font = LoadFontFile(kDebianFonts[0]);
  font->Size = -2048;  // one font unit = one 26.6 step... top = 64·YMax
  const std::int32_t top = font->Scale(font->YMax);
  auto make = [](std::vector<TTrueTypeFontGlyphPoint> points, std::vector<std::int32_t> ends) {
    TTrueTypeFontGlyphBuffer b;
    b.Points = points;
    b.CountPoints = static_cast<std::int32_t>(points.size());
    b.EndPointIndices = ends;
    b.CountEndPointIndices = static_cast<std::int32_t>(ends.size());
    return b;
  };
  auto types = [&](const TTrueTypeFontGlyphBuffer& b) {
    TTrueTypeFontPolygonBuffer p;
    font->FillPolygonBuffer(p, b);
    std::vector<int> t;
    for (std::int32_t i = 0; i < p.CountCommands; ++i) t.push_back(p.Commands[static_cast<std::size_t>(i)].CommandType);
    return std::make_pair(t, p);
  };
  // Four off-curve points: starts at mid(last, first), four curves.
  {
    auto [t, p] = types(make({{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}}, {3}));
    EXPECT_EQ(t, (std::vector<int>{pctMoveTo, pctCurveTo, pctCurveTo, pctCurveTo, pctCurveTo, pctClose}));
    EXPECT_EQ(p.Commands[0].Points[0].X, 0);
    EXPECT_EQ(p.Commands[0].Points[0].Y, 4 * (top - 50));
    EXPECT_EQ(p.Commands[4].Points[1].Y, p.Commands[0].Points[0].Y);
  }
  // First off, last on: starts and ends at the last point, no extra close.
  {
    auto [t, p] = types(make({{0, 0, 0}, {100, 0, 1}, {50, 100, 1}}, {2}));
    EXPECT_EQ(t, (std::vector<int>{pctMoveTo, pctCurveTo, pctLineTo, pctClose}));
    EXPECT_EQ(p.Commands[0].Points[0].X, 200);
    EXPECT_EQ(p.Commands[2].Points[0].X, 200);
  }
  // A triangle on the curve; two contours still end with one close.
  {
    auto [t, p] = types(make({{0, 0, 1}, {100, 0, 1}, {50, 100, 1}, {0, 0, 1}, {10, 0, 1}, {5, 10, 1}}, {2, 5}));
    EXPECT_EQ(t, (std::vector<int>{pctMoveTo, pctLineTo, pctLineTo, pctLineTo, pctMoveTo, pctLineTo, pctLineTo,
                                   pctLineTo, pctClose}));
  }
  // End indices beyond the points (a damaged buffer) stop at the points.
  {
    auto [t, p] = types(make({{0, 0, 1}, {100, 0, 1}}, {5, 9}));
    EXPECT_EQ(t, (std::vector<int>{pctMoveTo, pctLineTo, pctLineTo, pctClose}));
  }
}

TEST(TrueTypeFontText, MeasuresAndLaysOutWithKerningSpacingAndStyles) {
  auto font = LoadFontFile(kDebianFonts[0]);  // DejaVu Sans: kerns A V
  font->SetSize(-64);
  const std::int32_t a = font->GetGlyphIndex('A', 0), v = font->GetGlyphIndex('V', 0);
  ASSERT_NE(font->GetKerning(a, v, true), 0);
  const std::int32_t av = font->GetTextWidth("AV");
  EXPECT_EQ(av, -font->GetGlyphLeftSideBearing(a) + font->GetGlyphAdvanceWidth(a) + font->GetKerning(a, v, true) +
                    font->GetGlyphAdvanceWidth(v));
  font->LetterSpacingX = 100;
  EXPECT_EQ(font->GetTextWidth("AV"), av + 200);
  font->LetterSpacingX = 0;
  // An empty text measures the font's box and adds nothing.
  EXPECT_EQ(font->GetTextWidth(""), font->XMax - font->XMin);
  EXPECT_EQ(font->GetTextHeight(""), font->YMax - font->YMin);
  TTrueTypeFontPolygonBuffer polygon;
  font->FillTextPolygonBuffer(polygon, "", 0, 0);
  EXPECT_EQ(polygon.CountCommands, 0);
  // Two glyphs of two contours each: one close per glyph; the first glyph
  // starts with its left side bearing off the pen.
  font->FillTextPolygonBuffer(polygon, "oo", 0, 0);
  std::int32_t closes = 0, moves = 0;
  for (std::int32_t i = 0; i < polygon.CountCommands; ++i) {
    closes += polygon.Commands[static_cast<std::size_t>(i)].CommandType == pctClose;
    moves += polygon.Commands[static_cast<std::size_t>(i)].CommandType == pctMoveTo;
  }
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(moves, 4);
  // A budget of commands: a layout that fits it ends on it exactly; one
  // glyph more is refused before the buffer takes anything of it.
  const std::int32_t oo = polygon.CountCommands;
  font->FillTextPolygonBuffer(polygon, "oo", 0, 0, 2 * oo);
  EXPECT_EQ(polygon.CountCommands, 2 * oo);
  EXPECT_THROW(font->FillTextPolygonBuffer(polygon, "o", 0, 0, 2 * oo + oo / 2 - 1), ETrueTypeFontLimit);
  EXPECT_EQ(polygon.CountCommands, 2 * oo);
  font->ResetPolygonBuffer(polygon);
  // Bold grows the advance by StyleStrength; bold italic pushes points out
  // and slants them.
  const std::int32_t o = font->GetGlyphIndex('o', 0);
  const std::int32_t plain = font->GetGlyphAdvanceWidth(o);
  font->Style = 5;
  EXPECT_EQ(font->GetGlyphAdvanceWidth(o), plain + font->StyleStrength);
  font->Style = 2;
  EXPECT_EQ(font->GetGlyphAdvanceWidth(o), plain - font->StyleStrength);
  font->Style = 5;
  TTrueTypeFontGlyphBuffer styled;
  font->Size = 0;  // Scale(v) = 0 would hide the points: keep font units
  font->ResetGlyphBuffer(styled);
  styled.CountPoints = 0;
  font->LoadGlyphData(o);
  const auto& glyph = font->Glyphs[static_cast<std::size_t>(o)];
  styled.Points = glyph.Points;
  styled.EndPointIndices = glyph.EndPointIndices;
  styled.CountPoints = static_cast<std::int32_t>(glyph.Points.size());
  styled.CountEndPointIndices = static_cast<std::int32_t>(glyph.EndPointIndices.size());
  font->ApplyGlyphStyle(styled, 0, 0, styled.CountEndPointIndices - 1);
  std::int64_t bottom = 1 << 30, top = -(1 << 30);
  for (std::int32_t i = 0; i < styled.CountPoints; ++i) {
    bottom = std::min<std::int64_t>(bottom, styled.Points[static_cast<std::size_t>(i)].Y);
    top = std::max<std::int64_t>(top, styled.Points[static_cast<std::size_t>(i)].Y);
  }
  // The outer contour grows by about StyleStrength/2 each way and moves up
  // by StyleStrength.
  EXPECT_NEAR(top - bottom, (glyph.YMax - glyph.YMin) + font->StyleStrength, 6);
  EXPECT_NEAR(static_cast<double>(bottom), glyph.YMin + font->StyleStrength / 2.0, 6);
}

// The command-line faces on a Debian font: ttf-cmap lists fontTools' map.
TEST(TrueTypeFontTool, FacesWorkOnDebianFonts) {
  const std::string tool = (gd::test::BinDir() / "glimmerdock-tool").string();
  const std::string font = kDebianFonts[1];
  auto r = gd::test::RunProgram({tool, "ttf-info", font});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"name\": \"Liberation Sans\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"cmap\": {\"platform\": 3, \"encoding\": 1, \"format\": 4}"), std::string::npos) << r.out;
  r = gd::test::RunProgram({tool, "ttf-cmap", font});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string expected;
  std::istringstream in(fonttest::RunFontTools(font, "--cmap-only"));
  for (std::string kind; in >> kind;) {
    std::uint32_t code;
    std::int32_t g;
    in >> code >> g;
    if (g == 0) continue;
    char line[48];
    std::snprintf(line, sizeof line, "U+%04X %d\n", code, g);
    expected += line;
  }
  EXPECT_EQ(r.out, expected);
  r = gd::test::RunProgram({tool, "ttf-glyph", font, "--char", "U+00C5", "--px", "16", "--hinting", "--polygons"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"commands\": ["), std::string::npos);
  r = gd::test::RunProgram({tool, "ttf-glyph", font, "--glyph", "99999", "--px", "16"});
  EXPECT_NE(r.exitCode, 0);
  gd::test::TempDir dir;
  r = gd::test::RunProgram({tool, "ttf-text", font, "--size", "24", "--style", "bold", "AVA", (dir / "t.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "t.png"));
  r = gd::test::RunProgram({tool, "ttf-info", (gd::test::DataDir() / "vector" / "ttf_oracle.py").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("Not a TrueType font"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace gd::vector
