// The hinting interpreter: hostile programs end with their messages, the
// edge cases of rounding, deltas, calls and stack instructions, and hinted
// glyphs against FreeType's v35 interpreter as a ratchet.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <fstream>
#include <map>

#include "tests/support/TestSupport.h"
#include "tests/vector/TrueTypeTestFonts.h"
#include "vector/TrueTypeFontByteCodeInterpreter.h"

namespace gd::vector {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Interpreter {
 public:
  Interpreter() : font(fonttest::LoadFontFile(fonttest::kDebianFonts[0])) {
    font->SetSize(-16);
    // Four points of a square, 64 apart, one contour; then the phantoms.
    TTrueTypeFontGlyphPoints square{{0, 0, 1}, {64, 0, 1}, {64, 64, 1}, {0, 64, 1}, {0, 0, 0}, {640, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    zone.CurrentPoints = zone.UnhintedPoints = square;
    zone.UnscaledPoints = square;
    for (auto& p : zone.UnscaledPoints) {
      p.X *= 2;  // 16 px at 2048 units per em: 26.6 = font units / 2
      p.Y *= 2;
    }
    zone.EndPointIndices = {3};
  }
  // The message of the run, or "" when it ended normally.
  std::string Run(const Bytes& program) {
    try {
      font->Interpreter->Run(program, &zone);
    } catch (const ETrueTypeFont& e) {
      return e.what();
    }
    return "";
  }
  std::int32_t Top(std::size_t i) const { return font->Interpreter->Stack[i]; }

  std::unique_ptr<TTrueTypeFont> font;
  TTrueTypeFontGlyphZone zone;
};

TEST(TrueTypeFontByteCodeInterpreter, HostileProgramsEndWithTheirMessages) {
  Interpreter in;
  Bytes long_(50001, 0x4F);
  Bytes flipLoop = {0xB0, 0x00, 0xB8, 0x7F, 0xFF, 0xB8, 0x7F, 0xFF, 0x60, 0xB0, 0x01, 0x60, 0x81};
  const struct {
    const char* name;
    Bytes program;
    const char* message;
  } cases[] = {
      {"JMPR back to its own push", {0xB8, 0xFF, 0xFD, 0x1C}, "Too many steps"},
      {"JMPR 0 until the stack runs dry", {0xB3, 0, 0, 0, 0, 0x1C}, "Stack underflow"},
      {"33 nested calls", {0xB0, 0x00, 0x2C, 0xB0, 0x00, 0x2B, 0x2D, 0xB0, 0x00, 0x2B}, "Call stack overflow"},
      {"POP on empty", {0x21}, "Stack underflow"},
      {"DUP forever", {0xB0, 0x00, 0x20, 0xB8, 0xFF, 0xFC, 0x1C}, "Stack overflow"},
      {"DIV 0", {0xB1, 0x01, 0x00, 0x62}, "Division by zero"},
      {"undefined opcode", {0x28}, "Unimplemented instruction"},
      {"INSTCTRL", {0xB1, 0x01, 0x01, 0x8E}, "Unimplemented instruction"},
      {"IDEF", {0xB0, 0x00, 0x89}, "Unsupported IDEF instruction"},
      {"CALL outside the table", {0xB8, 0x70, 0x00, 0x2B}, "Undefined function"},
      {"FDEF outside the table", {0xB8, 0x70, 0x00, 0x2C, 0x2D}, "Undefined function"},
      {"negative DELTA count", {0xB8, 0xFF, 0xFF, 0x5D}, "Stack underflow"},
      {"IF without EIF", {0xB0, 0x00, 0x58, 0x20}, "Unbalanced IF"},
      {"ELSE without EIF", {0xB0, 0x01, 0x58, 0x1B, 0x20}, "Unbalanced ELSE"},
      {"IF skip over cut push data", {0xB0, 0x00, 0x58, 0x40}, "Unbalanced IF"},
      {"FDEF without ENDF", {0xB0, 0x00, 0x2C, 0x20}, "Unbalanced FDEF"},
      {"nested FDEF", {0xB0, 0x00, 0x2C, 0xB0, 0x01, 0x2C, 0x2D, 0x2D}, "Nested FDEF"},
      {"ENDF outside a call", {0x2D}, "Call stack underflow"},
      {"SLOOP 0", {0xB0, 0x00, 0x17}, "Invalid data"},
      {"CINDEX 0", {0xB0, 0x00, 0x25}, "Invalid data"},
      {"MINDEX past the depth", {0xB0, 0x05, 0x26}, "Invalid data"},
      {"RS outside storage", {0xB8, 0x7F, 0xFF, 0x43}, "Invalid data"},
      {"PUSHB past the end", {0xB1, 0x01}, "Insufficient data"},
      {"NPUSHB count past the end", {0x40}, "Insufficient data"},
      {"program too long", long_, "Too many instructions"},
      {"SHC outside the contours", {0xB0, 0x05, 0x34}, "Contour range underflow"},
      {"SHZ zone 3", {0xB0, 0x03, 0x36}, "Zone range underflow"},
      {"MDAP point outside", {0xB0, 0x50, 0x2F}, "Out of point bounds"},
      {"zone pointer 7", {0xB1, 0x01, 0x07, 0x13, 0x2E}, "Out of point bounds"},
      {"FLIPRGON 0 65535 ends at once", flipLoop, ""},
      {"LOOPCALL of an undefined function, count 0", {0xB1, 0x00, 0x50, 0x2A}, "Undefined function"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in.Run(c.program), c.message) << c.name;
    // No failure disables the interpreter: the next run starts afresh.
    EXPECT_EQ(in.Run({0xB0, 0x01, 0x21}), "") << c.name;
  }
}

// Two's complement wrap on INT_MIN (UBSan would stop the test otherwise),
// and a projection nearly at right angles to the freedom vector moves a
// point a bounded distance.
TEST(TrueTypeFontByteCodeInterpreter, ArithmeticWrapsAndTinyDotProductsStayBounded) {
  Interpreter in;
  // 16384 DUP MUL = 4194304; -32768 MUL = INT_MIN; then NEG, ABS, SUB 1, ADD.
  EXPECT_EQ(in.Run({0xB8, 0x40, 0x00, 0x20, 0x63, 0xB8, 0x80, 0x00, 0x63, 0x20, 0x65, 0x20, 0x64, 0xB0, 0x01, 0x61,
                    0x20, 0x60}),
            "");
  EXPECT_EQ(in.Top(0), INT32_MIN);
  EXPECT_EQ(in.Top(1), INT32_MIN);  // NEG and ABS of INT_MIN wrap to itself
  EXPECT_EQ(in.Top(2), -2);         // INT_MAX + INT_MAX
  // Projection (1, 0), freedom (1, 16383) normalised: dot = 1 counts as
  // parallel, so SCFS moves point 0 by about 127 in y, not by 2^21.
  EXPECT_EQ(in.Run({0xB9, 0x40, 0x00, 0x00, 0x00, 0x0A, 0xB9, 0x00, 0x01, 0x3F, 0xFF, 0x0B, 0xB0, 0x00, 0x2F, 0xB1,
                    0x00, 0x7F, 0x48}),
            "");
  EXPECT_NEAR(in.zone.CurrentPoints[0].Y, 127, 2);
  for (const auto& p : in.zone.CurrentPoints) {
    EXPECT_LT(std::abs(static_cast<std::int64_t>(p.X)), 1 << 24);
    EXPECT_LT(std::abs(static_cast<std::int64_t>(p.Y)), 1 << 24);
  }
}

TEST(TrueTypeFontByteCodeInterpreter, RoundingCallsAndStackEdgeCases) {
  Interpreter in;
  // SROUND 0x48: period 64, phase 0, threshold 32: 95 → 64, 96 → 128.
  EXPECT_EQ(in.Run({0xB0, 0x48, 0x76, 0xB0, 95, 0x68, 0xB0, 96, 0x68}), "");
  EXPECT_EQ(in.Top(0), 64);
  EXPECT_EQ(in.Top(1), 128);
  // S45ROUND 0x40: period 45 by division.
  EXPECT_EQ(in.Run({0xB0, 0x40, 0x77}), "");
  EXPECT_EQ(in.font->Interpreter->GraphicsState.RoundPeriod, 45);
  EXPECT_TRUE(in.font->Interpreter->GraphicsState.RoundByDivision);
  // LOOPCALL 0 runs nothing, 3 runs the body three times.
  const Bytes loop = {0xB0, 0x00, 0xB0, 0x01, 0x2C, 0xB0, 0x01, 0x60, 0x2D, 0xB1, 0x03, 0x01, 0x2A};
  EXPECT_EQ(in.Run(loop), "");
  EXPECT_EQ(in.Top(0), 3);
  Bytes none = loop;
  none[10] = 0;
  EXPECT_EQ(in.Run(none), "");
  EXPECT_EQ(in.Top(0), 0);
  // CINDEX 1 copies the value below the index; MINDEX 1 changes nothing.
  EXPECT_EQ(in.Run({0xB2, 7, 9, 1, 0x25, 0x24}), "");
  EXPECT_EQ(in.Top(2), 9);
  EXPECT_EQ(in.Top(3), 3);
  EXPECT_EQ(in.Run({0xB2, 7, 9, 1, 0x26, 0x24}), "");
  EXPECT_EQ(in.Top(0), 7);
  EXPECT_EQ(in.Top(1), 9);
  EXPECT_EQ(in.Top(2), 2);
  // GETINFO: 35 for the version selector, 0x1000 added for bit 5.
  EXPECT_EQ(in.Run({0xB0, 0x21, 0x88}), "");
  EXPECT_EQ(in.Top(0), 35 + 0x1000);
  // FLIPPT with Loop 2 pops exactly two points.
  EXPECT_EQ(in.Run({0xB3, 0x05, 0x00, 0x01, 0x02, 0x17, 0x80, 0x24}), "");
  EXPECT_EQ(in.Top(0), 5);
  EXPECT_EQ(in.Top(1), 1);
  EXPECT_EQ(in.zone.CurrentPoints[0].Flags & 1, 0u);
  EXPECT_EQ(in.zone.CurrentPoints[1].Flags & 1, 0u);
  EXPECT_EQ(in.zone.CurrentPoints[2].Flags & 1, 1u);
}

TEST(TrueTypeFontByteCodeInterpreter, PointInstructions) {
  // ALIGNPTS on points 64 apart: each moves 32 towards the other.
  {
    Interpreter in;
    EXPECT_EQ(in.Run({0xB1, 0x00, 0x01, 0x27}), "");
    EXPECT_EQ(in.zone.CurrentPoints[0].X, 32);
    EXPECT_EQ(in.zone.CurrentPoints[1].X, 32);
  }
  // IP with RP1 and RP2 at the same original position: the point goes to
  // the negated original distance from RP1.
  {
    Interpreter in;
    // RP1 = RP2 = 0; IP point 1 (original distance 64 in x).
    EXPECT_EQ(in.Run({0xB0, 0x00, 0x11, 0xB0, 0x00, 0x12, 0xB0, 0x01, 0x39}), "");
    EXPECT_EQ(in.zone.CurrentPoints[1].X, -64);
  }
  // IP measures the original outline in font units: a point 1 unit along a
  // range of 3 goes to a third of the current range (64), not to the ratio
  // of the rounded scaled distances (1 of 2 at half a 26.6 unit per unit).
  {
    Interpreter in;
    in.zone.UnscaledPoints[1].X = 3;
    in.zone.UnscaledPoints[2].X = 1;
    EXPECT_EQ(in.Run({0xB0, 0x00, 0x11, 0xB0, 0x01, 0x12, 0xB0, 0x02, 0x39}), "");
    EXPECT_EQ(in.zone.CurrentPoints[2].X, 21);
  }
  // Unit vectors as FreeType's v35 interpreter makes them (GPV after SPVFS).
  {
    Interpreter in;
    const std::int16_t vectors[][4] = {
        {3, 4, 9830, 13107}, {-700, 257, -15380, 5646}, {1000, -333, 15544, -5176}, {-21, 8, -15310, 5832}};
    for (const auto& v : vectors) {
      const auto hi = [](std::int16_t w) { return static_cast<std::uint8_t>(static_cast<std::uint16_t>(w) >> 8); };
      const auto lo = [](std::int16_t w) { return static_cast<std::uint8_t>(w & 0xFF); };
      EXPECT_EQ(in.Run({0xB9, hi(v[0]), lo(v[0]), hi(v[1]), lo(v[1]), 0x0A, 0x0C}), "");
      EXPECT_EQ(in.Top(0), v[2]) << v[0] << "," << v[1];
      EXPECT_EQ(in.Top(1), v[3]) << v[0] << "," << v[1];
    }
  }
  // MDAP[1] rounds, IUP[x] carries one touched point's move to its contour.
  {
    Interpreter in;
    in.zone.CurrentPoints[0].X += 10;
    EXPECT_EQ(in.Run({0xB0, 0x00, 0x2E, 0x31}), "");
    EXPECT_EQ(in.zone.CurrentPoints[0].X, 10);
    EXPECT_EQ(in.zone.CurrentPoints[2].X, 74);
    EXPECT_EQ(in.zone.CurrentPoints[5].X, 640);  // phantoms stay
    in.zone.CurrentPoints[1].X = 70;
    EXPECT_EQ(in.Run({0xB0, 0x00, 0x2F, 0x31}), "");  // MDAP[1]: 10 rounds to 0
    EXPECT_EQ(in.zone.CurrentPoints[0].X, 0);
  }
  // MPPEM at 12 points and 96 dpi is 16, at 11 points 15, while DELTAP at
  // 11 points compares with 14.
  {
    Interpreter in;
    in.font->DPI = 96;
    in.font->IgnoreHinting = true;
    in.font->SetSize(12);
    EXPECT_EQ(in.Run({0x4B}), "");
    EXPECT_EQ(in.Top(0), 16);
    in.font->SetSize(11);
    EXPECT_EQ(in.Run({0x4B}), "");
    EXPECT_EQ(in.Top(0), 15);
    // DELTAP1 at ppem 9 + 5 = 14, step +8 / 2^3 = +1 pixel, on point 1.
    EXPECT_EQ(in.Run({0xB0, 0x01, 0x05, 0xB2, 0x5F, 0x01, 0x01, 0x5D}), "");
    EXPECT_EQ(in.zone.CurrentPoints[1].X, 128);
  }
}

// The control value program's settings carry over to every glyph program
// at its size; SLOOP does not.
TEST(TrueTypeFontByteCodeInterpreter, ControlValueProgramStateCarriesOver) {
  Interpreter in;
  auto& font = *in.font;
  const Bytes prep = {0xB0, 80, 0x1D, 0xB0, 0x03, 0x17};
  font.PrepProgram = {static_cast<std::uint32_t>(font.FontData.size()), static_cast<std::uint32_t>(prep.size())};
  font.FontData.insert(font.FontData.end(), prep.begin(), prep.end());
  font.SetSize(-20);
  EXPECT_EQ(in.Run({0x4F}), "");
  EXPECT_EQ(font.Interpreter->GraphicsState.ControlValueCutIn, 80);
  EXPECT_EQ(font.Interpreter->GraphicsState.Loop, 1);
  // Control values follow every size, with or without a prep program.
  font.PrepProgram = {};
  font.SetSize(-40);
  ASSERT_FALSE(font.CVT.empty());
  EXPECT_EQ(font.Interpreter->CVT[0], font.Scale(font.CVT[0]));
}

// Hinted glyphs against FreeType's v35 interpreter (no autohinter): the
// count of glyphs equal within one 26.6 step may only rise. Left: DejaVu
// Sans "u" at 15 and 21 ppem, whose program moves the left phantom point
// (FreeType shifts the outline by it; phantom points are dropped here), and
// Noto Sans at 20 and 24 ppem (its autohinter-made programs differ in y).
TEST(TrueTypeFontByteCodeInterpreter, HintedGlyphsAgainstFreeTypeRatchet) {
  std::map<std::string, std::int64_t> floor;
  {
    std::ifstream in(gd::test::DataDir() / "vector" / "ttf_hinting_ratchet.txt");
    std::string name;
    for (std::int64_t n; in >> name >> n;) floor[name] = n;
  }
  FT_Library library;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  FT_UInt version = TT_INTERPRETER_VERSION_35;
  ASSERT_EQ(FT_Property_Set(library, "truetype", "interpreter-version", &version), 0);
  for (const std::string& path : {fonttest::kDebianFonts[1], fonttest::kDebianFonts[2], fonttest::kDebianFonts[0],
                                   std::string("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"), fonttest::kDebianFonts[4]}) {
    auto font = fonttest::LoadFontFile(path);
    font->Hinting = true;
    FT_Face face;
    ASSERT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0);
    std::int64_t equal = 0, total = 0, errors = 0;
    TTrueTypeFontGlyphBuffer buffer;
    for (std::int32_t ppem = 9; ppem <= 24; ++ppem) {
      try {
        font->SetSize(-ppem);
      } catch (const ETrueTypeFont&) {
        ++errors;
      }
      ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(ppem)), 0);
      for (std::uint32_t code = 0x21; code < 0x7F; ++code) {
        const std::int32_t g = font->GetGlyphIndex(code, 0);
        if (FT_Load_Glyph(face, static_cast<FT_UInt>(g), FT_LOAD_NO_AUTOHINT | FT_LOAD_NO_BITMAP) != 0) continue;
        ++total;
        font->ResetGlyphBuffer(buffer);
        try {
          font->FillGlyphBuffer(buffer, g);
        } catch (const ETrueTypeFont&) {
          ++errors;
          continue;
        }
        const FT_Outline& o = face->glyph->outline;
        if (buffer.CountPoints != o.n_points) continue;
        // FreeType puts the rounded left phantom point at 0.
        const auto& record = font->Glyphs[static_cast<std::size_t>(g)];
        const std::int32_t origin = (font->Scale(record.XMin - record.LeftSideBearing) + 32) & ~63;
        bool same = true;
        for (std::int32_t i = 0; same && i < o.n_points; ++i)
          same = std::abs(buffer.Points[static_cast<std::size_t>(i)].X - origin - o.points[i].x) <= 1 &&
                 std::abs(buffer.Points[static_cast<std::size_t>(i)].Y - o.points[i].y) <= 1;
        equal += same;
      }
    }
    FT_Done_Face(face);
    const std::string name = std::filesystem::path(path).filename().string();
    std::cout << name << ": " << equal << " of " << total << " hinted glyphs equal, " << errors << " program errors\n";
    EXPECT_GE(equal, floor[name]) << name << " fell below its ratchet";
    if (equal > floor[name]) std::cout << "  (raise " << name << " in ttf_hinting_ratchet.txt to " << equal << ")\n";
  }
  FT_Done_FreeType(library);
}

}  // namespace
}  // namespace gd::vector
