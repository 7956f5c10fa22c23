// Fonts made by tests/data/vector/make_test_fonts.py: every character map
// format against fontTools' own reading, composite flag combinations, and
// damaged glyph data.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>

#include "tests/support/TestSupport.h"
#include "tests/vector/TrueTypeTestFonts.h"

namespace gd::vector {
namespace {

class SyntheticFonts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new gd::test::TempDir();
    const auto r = gd::test::RunProgram(
        {gd::test::kPython, (gd::test::DataDir() / "vector" / "make_test_fonts.py").string(), dir_->Path().string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path Path(const std::string& name) { return dir_->Path() / name; }
  static std::map<std::string, std::int32_t> Names() {
    std::map<std::string, std::int32_t> out;
    std::ifstream in(Path("comp.txt"));
    std::string n;
    for (std::int32_t g; in >> n >> g;) out[n] = g;
    return out;
  }
  static gd::test::TempDir* dir_;
};
gd::test::TempDir* SyntheticFonts::dir_ = nullptr;

TEST_F(SyntheticFonts, TrueTypeFontCMapFormatsAgreeWithFontTools) {
  auto font = fonttest::LoadFontFile(Path("cmap.ttf").string());
  std::ifstream in(Path("cmap.txt"));
  std::string line;
  std::int64_t checked = 0;
  std::map<std::int32_t, std::int32_t> formats;
  bool selected = false;
  std::string block;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    if (line[0] == 'T') {
      char t;
      std::int32_t p, e, f;
      l >> t >> p >> e >> f;
      selected = font->SelectCMapSubtable(p, e, f);
      EXPECT_TRUE(selected) << line;
      block = line;
      ++formats[f];
      continue;
    }
    if (!selected) continue;
    std::uint32_t code;
    std::int32_t glyph;
    l >> code >> glyph;
    EXPECT_EQ(font->GetGlyphIndex(code, 0), glyph) << block << ": code " << code;
    EXPECT_EQ(font->LastError, 0);
    ++checked;
  }
  for (const int f : {0, 2, 4, 6, 8, 10, 12, 13, 14}) EXPECT_GT(formats[f], 0) << "format " << f;
  EXPECT_GT(checked, 500);
  // An entry without a subtable: code 7.
  EXPECT_EQ(font->GetGlyphIndex(0x41, 1), 0);
  EXPECT_EQ(font->LastError, 7);
  EXPECT_EQ(font->GetGlyphIndex(0x41, 2), 0);
  EXPECT_EQ(font->LastError, 7);
}

// Reads inside a subtable stay inside it: every subtable cut short, at
// every length, answers without reading past its end (ASan watches).
TEST_F(SyntheticFonts, TrueTypeFontCMapReadsStayInsideTheirSubtable) {
  auto font = fonttest::LoadFontFile(Path("cmap.ttf").string());
  for (const auto& s : std::vector(font->CMapSubtables())) {
    for (std::uint32_t length = 0; length < std::min<std::uint32_t>(s.Length, 700); length += 7) {
      // A copy of the subtable alone, so that the end of the stretch is the
      // end of an allocation.
      std::vector<std::uint8_t> bytes(font->FontData.begin() + s.Position, font->FontData.begin() + s.Position + length);
      auto copy = fonttest::LoadFontFile(Path("cmap.ttf").string());
      copy->FontData = bytes;
      copy->CMaps[0] = {0, length};
      copy->CMapFormat = static_cast<std::int16_t>(s.Format);
      for (const std::uint32_t code : {0x20u, 0x41u, 0x100u, 0x3002u, 0x8145u, 0x10400u, 0x10021u, 0x2003u, 0x20010u})
        copy->GetGlyphIndex(code, 0);
    }
  }
}

TEST_F(SyntheticFonts, TrueTypeFontCompositesPlaceTheirComponents) {
  auto font = fonttest::LoadFontFile(Path("comp.ttf").string());
  const auto names = Names();
  font->SetSize(-1);  // 64 units per em at 1 pixel: one unit is one 26.6 step
  ASSERT_EQ(font->Scale(95), 95);
  TTrueTypeFontGlyphBuffer b;
  auto fill = [&](const char* name) {
    font->ResetGlyphBuffer(b);
    font->FillGlyphBuffer(b, names.at(name));
    std::vector<std::pair<std::int32_t, std::int32_t>> out;
    for (std::int32_t i = 0; i < b.CountPoints; ++i) out.emplace_back(b.Points[static_cast<std::size_t>(i)].X, b.Points[static_cast<std::size_t>(i)].Y);
    return out;
  };
  using P = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // box: (0,0) (0,100) (100,100) (100,0); tri: (0,0) (20,40) (40,0).
  EXPECT_EQ(fill("xy"), (P{{200, 50}, {200, 150}, {300, 150}, {300, 50}, {-10, 7}, {10, 47}, {30, 7}}));
  EXPECT_EQ(fill("scaled"), (P{{5, 10}, {15, 30}, {25, 10}}));  // offsets scaled with the component
  EXPECT_EQ(fill("unscaled"), (P{{10, 20}, {-30, 40}, {10, 60}}));
  EXPECT_EQ(fill("matrix"), (P{{0, 0}, {30, 30}, {60, 0}}));
  EXPECT_EQ(fill("round95")[0], std::make_pair(64, -64));   // 95 rounds down to the grid
  EXPECT_EQ(fill("round96")[0], std::make_pair(128, -64));  // 96 up
  EXPECT_EQ(fill("match"), (P{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {80, 60}, {100, 100}, {120, 60}}));
  EXPECT_EQ(fill("self"), (P{{0, 0}, {0, 100}, {100, 100}, {100, 0}}));  // the self-reference adds nothing
  fill("metrics");
  EXPECT_EQ((std::vector<std::int32_t>{b.XMin, b.YMin, b.XMax, b.YMax}), (std::vector<std::int32_t>{0, 0, 100, 100}));
  const auto& record = font->Glyphs[static_cast<std::size_t>(names.at("metrics"))];
  EXPECT_EQ(record.XMax, 100);  // the box's, not the header's
  EXPECT_EQ(font->LoadGlyphData(names.at("metrics")), 0);  // loaded once, answers at once
}

// A composite graph that shares components: bounded depth, visits and
// points, however deep it is declared.
TEST_F(SyntheticFonts, TrueTypeFontSharedComponentsStayBounded) {
  auto font = fonttest::LoadFontFile(Path("comp.ttf").string());
  const auto names = Names();
  // Rebuild glyph records 1..12 as a chain of doubling composites over box.
  const std::int32_t box = names.at("box");
  ASSERT_EQ(font->LoadGlyphData(box), 0);
  std::vector<std::int32_t> chain;
  for (const auto& [name, g] : names)
    if (g != box && g != 0) chain.push_back(g);
  std::sort(chain.begin(), chain.end());
  std::int32_t below = box;
  for (const std::int32_t g : chain) {
    font->GlyphLoaded[static_cast<std::size_t>(g) / 32] |= 1u << (g % 32);
    auto& glyph = font->Glyphs[static_cast<std::size_t>(g)];
    glyph.Points.clear();
    glyph.EndPointIndices.clear();
    glyph.LoadCode = 0;
    TTrueTypeFontGlyphCompositeSubGlyph c;
    c.Glyph = static_cast<std::uint32_t>(below);
    c.Flags = 0x02;
    glyph.CompositeSubGlyphs.assign(2000, c);
    below = g;
  }
  font->MaxProfile.MaxComponentDepth = 16;
  font->SetSize(-16);
  TTrueTypeFontGlyphBuffer b;
  const auto start = std::chrono::steady_clock::now();
  font->ResetGlyphBuffer(b);
  font->FillGlyphBuffer(b, chain.back());
  EXPECT_LE(b.CountPoints, kMaxGlyphBufferPoints);
  font->ResetGlyphBuffer(b);
  font->FillGlyphBuffer(b, chain.front());  // 2000 boxes
  EXPECT_EQ(b.CountPoints, 8000);
  // Depth: a chain deeper than maxp's depth adds nothing below it.
  font->MaxProfile.MaxComponentDepth = 2;
  font->ResetGlyphBuffer(b);
  font->FillGlyphBuffer(b, chain[2]);
  EXPECT_EQ(b.CountPoints, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Damaged glyph data: each damage gives code 2 (or a bounded parse), the
// glyph stays empty and keeps its code, and polygons never meet contours
// without points.
TEST_F(SyntheticFonts, TrueTypeFontDamagedGlyphsBecomeEmpty) {
  const auto names = Names();
  const auto bytes = fonttest::ReadBytes(Path("comp.ttf").string());
  const auto tables = fonttest::TableOffsets(bytes);
  const bool longLoca = bytes[tables.at("head") + 51] == 1;
  auto loca = [&](const std::vector<std::uint8_t>& b, std::int32_t g) -> std::size_t {
    const std::size_t at = tables.at("loca") + (longLoca ? 4 : 2) * static_cast<std::size_t>(g);
    return longLoca ? (std::size_t{b[at]} << 24 | std::size_t{b[at + 1]} << 16 | std::size_t{b[at + 2]} << 8 | b[at + 3])
                    : 2 * (std::size_t{b[at]} << 8 | b[at + 1]);
  };
  auto setLoca = [&](std::vector<std::uint8_t>& b, std::int32_t g, std::size_t v) {
    const std::size_t at = tables.at("loca") + (longLoca ? 4 : 2) * static_cast<std::size_t>(g);
    if (longLoca) {
      for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
    } else {
      b[at] = static_cast<std::uint8_t>(v / 2 >> 8);
      b[at + 1] = static_cast<std::uint8_t>(v / 2);
    }
  };
  const std::int32_t two = names.at("two"), tri = names.at("tri");
  const std::size_t glyf = tables.at("glyf");
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    std::int32_t glyph;
    bool mustFail;
  };
  const Case cases[] = {
      {"end indices decrease",
       [&](auto& b) {
         const std::size_t at = glyf + loca(b, two) + 10;  // ends 2, 5 become 5, 2
         b[at + 1] = 5;
         b[at + 3] = 2;
       },
       two, true},
      {"flag repeat past the points",
       [&](auto& b) {
         const std::size_t at = glyf + loca(b, tri) + 10 + 2 + 2;  // one contour, no instructions
         b[at] = static_cast<std::uint8_t>(b[at] | 8);
         b[at + 1] = 200;
       },
       tri, false},
      {"loca decreases", [&](auto& b) { setLoca(b, tri + 1, loca(b, tri) - 4); }, tri, true},
      {"glyph cut short", [&](auto& b) { setLoca(b, tri + 1, loca(b, tri) + 12); }, tri, true},
      {"loca past the table", [&](auto& b) { setLoca(b, tri + 1, 0x1FFFE); }, tri, true},
  };
  for (const auto& c : cases) {
    auto b = bytes;
    c.damage(b);
    auto font = TTrueTypeFont::Create(b);
    font->SetSize(-20);
    const std::int32_t code = font->LoadGlyphData(c.glyph);
    if (c.mustFail) {
      EXPECT_EQ(code, 2) << c.name;
    }
    EXPECT_EQ(font->LoadGlyphData(c.glyph), code) << c.name;  // keeps its code
    const auto& g = font->Glyphs[static_cast<std::size_t>(c.glyph)];
    if (code != 0) {
      EXPECT_TRUE(g.Points.empty() && g.EndPointIndices.empty()) << c.name;
    }
    for (const std::int32_t e : g.EndPointIndices) EXPECT_LT(e, static_cast<std::int32_t>(g.Points.size())) << c.name;
    TTrueTypeFontGlyphBuffer buffer;
    TTrueTypeFontPolygonBuffer polygon;
    font->FillGlyphBuffer(buffer, c.glyph);
    font->FillPolygonBuffer(polygon, buffer);
    if (code != 0) {
      EXPECT_EQ(polygon.CountCommands, 1) << c.name;  // the close alone
    }
  }
}

}  // namespace
}  // namespace gd::vector
