// Text shapes: font choice from the registered fonts, settings, anchors,
// commands, the "text" element of movie XML and movie-render --font.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tests/vector/TrueTypeTestFonts.h"
#include "vector/MovieText.h"
#include "vector/NIMBOXML.h"
#include "vector/UCS4.h"

namespace gd::vector {
namespace {

const std::string kDejaVu = fonttest::kDebianFonts[0];
const std::string kLiberation = fonttest::kDebianFonts[1];

struct Fonts {
  Fonts() { ClearMovieFonts(); }
  ~Fonts() { ClearMovieFonts(); }
};

std::int32_t Count(const TMovieText& t, std::uint8_t kind) {
  std::int32_t n = 0;
  for (const auto& c : t.Commands) n += c.Kind == kind;
  return n;
}

TEST(MovieText, WithoutFontsMeasuresNothingAndDrawsNothing) {
  Fonts fonts;
  TMovie movie;
  TMovieText text(&movie, &movie);
  text.Text = u"Hello";
  text.Update();
  EXPECT_EQ(text.Font, nullptr);
  EXPECT_EQ(text.TextWidth, 0);
  EXPECT_EQ(text.TextHeight, 0);
  EXPECT_TRUE(text.Commands.empty());
}

TEST(MovieText, ChoosesByNameThenFileNameThenFirst) {
  Fonts fonts;
  TTrueTypeFont& liberation = RegisterMovieFont(kLiberation);
  TTrueTypeFont& dejavu = RegisterMovieFont(kDejaVu);
  TMovie movie;
  TMovieText text(&movie, &movie);
  const struct {
    std::u16string name;
    std::string file;
    TTrueTypeFont* expected;
  } cases[] = {
      {u" dejavu SANS\t", "", &dejavu},                       // lowered and trimmed
      {u"Liberation Sans", "DejaVuSans.ttf", &liberation},    // the name wins
      {u"Nothing", " DEJAVUSANS.TTF ", &dejavu},              // then the file name
      {u"Nothing", "none.ttf", &liberation},                  // then the first font
      {u"\u00C9DejaVu Sans", "", &liberation},                // accented capitals stay
  };
  for (const auto& c : cases) {
    text.FontName = c.name;
    text.FontFileName = c.file;
    text.Update();
    EXPECT_EQ(text.Font, c.expected) << c.file;
  }
}

// The faces of one family are matched as CSS Fonts level 3 (section 5.2)
// matches them, style first, then weight, whatever order they were
// registered in; the engine draws synthetically only what the face lacks.
TEST(MovieText, ChoosesTheFaceByStyleThenWeight) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  const struct {
    const char* file;
    std::uint16_t weight;
    bool italic;
  } faces[] = {{"DejaVuSans.ttf", 400, false},
               {"DejaVuSans-Bold.ttf", 700, false},
               {"DejaVuSans-Oblique.ttf", 400, true},
               {"DejaVuSans-BoldOblique.ttf", 700, true},
               {"DejaVuSans-ExtraLight.ttf", 200, false}};
  for (const auto& f : faces)
    if (!std::filesystem::exists(dir + f.file)) GTEST_SKIP() << f.file << " missing";
  // The engine reads each face's weight and slant from the font.
  for (const auto& f : faces) {
    const auto font = fonttest::LoadFontFile(dir + f.file);
    EXPECT_EQ(font->Weight, f.weight) << f.file;
    EXPECT_EQ(font->Italic, f.italic) << f.file;
  }
  const struct {
    const char* family;
    std::uint8_t flags;
    std::uint16_t weight;
    const char* face;
    std::int32_t style;  // drawn synthetically
  } asks[] = {
      {"DejaVu Sans", 0, 0, "DejaVuSans.ttf", 0},
      {"DejaVu Sans", 2, 0, "DejaVuSans-Bold.ttf", 0},
      {"DejaVu Sans", 4, 0, "DejaVuSans-Oblique.ttf", 0},
      {"DejaVu Sans", 6, 0, "DejaVuSans-BoldOblique.ttf", 0},
      {"DejaVu Sans", 0, 500, "DejaVuSans.ttf", 0},
      // ExtraLight (name record 1 "DejaVu Sans Light") is of the typographic
      // family "DejaVu Sans": below 400 lighter faces come first.
      {"DejaVu Sans", 0, 300, "DejaVuSans-ExtraLight.ttf", 0},
      {"DejaVu Sans", 0, 200, "DejaVuSans-ExtraLight.ttf", 0},
      {"DejaVu Sans", 2, 600, "DejaVuSans-Bold.ttf", 0},
      {"DejaVu Sans", 1, 0, "DejaVuSans-ExtraLight.ttf", 0},  // thin: the lightest face, not drawn thinner
      {"DejaVu Sans Light", 1, 0, "DejaVuSans-ExtraLight.ttf", 0},
      {"DejaVu Sans Light", 6, 0, "DejaVuSans-ExtraLight.ttf", 5},
      {"No such family", 2, 0, "DejaVuSans-Bold.ttf", 0},  // the first font's family
  };
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3, 4}, {1, 3, 4, 2, 0}, {4, 3, 2, 1, 0}};
  for (const auto& order : orders) {
    Fonts fonts;
    for (int i : order)
      if (i != 4) RegisterMovieFont(dir + faces[i].file);
    RegisterMovieFont(dir + faces[4].file);  // another family, never the first
    TMovie movie;
    TMovieText text(&movie, &movie);
    text.Text = u"Ab";
    for (const auto& a : asks) {
      text.FontName = UTF8TextToUTF16(a.family);
      text.FontFlags = a.flags;
      text.FontWeight = a.weight;
      text.Update();
      ASSERT_NE(text.Font, nullptr);
      const auto& entry = *std::find_if(MovieFonts().begin(), MovieFonts().end(),
                                        [&](const TMovieFontEntry& e) { return e.Font.get() == text.Font; });
      EXPECT_EQ(entry.FileName, a.face) << a.family << " " << int(a.flags) << " " << a.weight << " order " << order[0];
      EXPECT_EQ(text.Font->Style, a.style) << a.family << " " << int(a.flags) << " " << a.weight;
    }
  }
  // One face only: it is taken for every weight, and draws the rest.
  Fonts fonts;
  RegisterMovieFont(dir + faces[1].file);
  TMovie movie;
  TMovieText text(&movie, &movie);
  for (const auto& [flags, style] : {std::pair{0, 0}, {2, 0}, {4, 1}, {6, 1}}) {
    text.FontFlags = static_cast<std::uint8_t>(flags);
    text.Update();
    EXPECT_EQ(text.Font->Style, style) << flags;
  }
}

// Faces of one typographic family (name record 16) whose record 1 names
// each its own family, as Thin, Light and Black faces do: all of them are
// chosen from by weight, normal width first, whatever their order.
TEST(MovieText, ChoosesAmongEveryFaceOfATypographicFamily) {
  test::TempDir dir;
  const auto made = test::RunProgram(
      {test::kPython, "-c",
       "import sys\n"
       "from fontTools.fontBuilder import FontBuilder\n"
       "from fontTools.pens.ttGlyphPen import TTGlyphPen\n"
       "for file, family, style, weight, width in [\n"
       "    ('thin', 'Glim Test Thin', 'Regular', 100, 5), ('light', 'Glim Test Light', 'Regular', 300, 5),\n"
       "    ('regular', 'Glim Test', 'Regular', 400, 5), ('bold', 'Glim Test', 'Bold', 700, 5),\n"
       "    ('black', 'Glim Test Black', 'Regular', 900, 5), ('condensed', 'Glim Test Condensed', 'Regular', 400, 3),\n"
       "    ('other', 'Other Sans', 'Regular', 400, 5)]:\n"
       "  pen = TTGlyphPen(None)\n"
       "  pen.moveTo((0, 0)); pen.lineTo((500, 0)); pen.lineTo((500, 700)); pen.closePath()\n"
       "  glyph = pen.glyph()\n"
       "  fb = FontBuilder(1000, isTTF=True)\n"
       "  fb.setupGlyphOrder(['.notdef', 'A'])\n"
       "  fb.setupCharacterMap({65: 'A'})\n"
       "  fb.setupGlyf({'.notdef': glyph, 'A': glyph})\n"
       "  fb.setupHorizontalMetrics({'.notdef': (600, 0), 'A': (600, 0)})\n"
       "  fb.setupHorizontalHeader(ascent=800, descent=-200)\n"
       "  names = {'familyName': family, 'styleName': style}\n"
       "  if file != 'other': names.update(typographicFamily='Glim Test', typographicSubfamily=file)\n"
       "  fb.setupNameTable(names)\n"
       "  fb.setupOS2(usWeightClass=weight, usWidthClass=width)\n"
       "  fb.setupPost()\n"
       "  fb.save(sys.argv[1] + '/' + file + '.ttf')\n",
       dir.Path().string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::vector<std::string> files = {"condensed", "black", "bold", "regular", "light", "thin"};
  {
    const auto light = fonttest::LoadFontFile((dir / "light.ttf").string());
    EXPECT_EQ(light->FontName, "Glim Test Light");
    EXPECT_EQ(light->FamilyName, "Glim Test");
    EXPECT_EQ(light->Weight, 300);
    EXPECT_EQ(fonttest::LoadFontFile((dir / "condensed.ttf").string())->WidthClass, 3);
    const auto other = fonttest::LoadFontFile((dir / "other.ttf").string());
    EXPECT_EQ(other->FamilyName, "Other Sans");  // no record 16: record 1
    EXPECT_EQ(other->WidthClass, 5);
  }
  const struct {
    const char* family;
    std::uint16_t weight;
    const char* face;
  } asks[] = {
      {"Glim Test", 100, "thin"},    {"Glim Test", 200, "thin"},  {"Glim Test", 300, "light"},
      {"Glim Test", 400, "regular"}, {"Glim Test", 500, "regular"}, {"Glim Test", 600, "bold"},
      {"Glim Test", 800, "black"},   {"Glim Test", 900, "black"},
      {"Glim Test Light", 900, "light"},  // record 1 names that face alone
      {"Glim Test Condensed", 400, "condensed"},
  };
  for (const bool reversed : {false, true}) {
    Fonts fonts;
    RegisterMovieFont(dir / "other.ttf");
    std::vector<std::string> order = files;
    if (reversed) std::reverse(order.begin(), order.end());
    for (const auto& f : order) RegisterMovieFont(dir / (f + ".ttf"));
    TMovie movie;
    TMovieText text(&movie, &movie);
    text.Text = u"A";
    for (const auto& a : asks) {
      text.FontName = UTF8TextToUTF16(a.family);
      text.FontWeight = a.weight;
      text.Update();
      ASSERT_NE(text.Font, nullptr);
      const auto& entry = *std::find_if(MovieFonts().begin(), MovieFonts().end(),
                                        [&](const TMovieFontEntry& e) { return e.Font.get() == text.Font; });
      EXPECT_EQ(entry.FileName, std::string(a.face) + ".ttf") << a.family << " " << a.weight << " " << reversed;
    }
  }
}

// The weight steps of the matching, on faces that differ only in weight
// (and one in slant).
TEST(MovieText, MatchesWeightsAsCSSFonts) {
  if (!std::filesystem::exists(kDejaVu)) GTEST_SKIP() << kDejaVu << " missing";
  const auto bytes = fonttest::ReadBytes(kDejaVu);
  const struct {
    std::vector<std::uint16_t> weights;
    std::int32_t asked;
    std::uint16_t expected;
  } cases[] = {
      {{300, 500, 700}, 400, 500},  // 400: 500 next
      {{300, 700}, 400, 300},       // then lighter
      {{700, 900}, 400, 700},       // then heavier, nearest first
      {{300, 400, 600}, 500, 400},  // 500: 400 next
      {{300, 600}, 500, 300},       // then lighter
      {{100, 200, 800}, 300, 200},  // below 400: lighter, nearest first
      {{400, 800}, 300, 400},       // then heavier
      {{200, 500, 900, 800}, 600, 800},  // above 500: heavier, nearest first
      {{200, 500}, 600, 500},       // then lighter, nearest first
      {{400, 400}, 400, 400},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<TTrueTypeFont>> owned;
    std::vector<TTrueTypeFont*> family;
    for (std::uint16_t w : c.weights) {
      owned.push_back(TTrueTypeFont::Create(bytes));
      owned.back()->Weight = w;
      family.push_back(owned.back().get());
    }
    const TTrueTypeFont* chosen = MatchMovieFontFace(family, c.asked, false);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->Weight, c.expected) << c.asked;
    EXPECT_EQ(chosen, *std::find_if(family.begin(), family.end(), [&](auto* f) { return f->Weight == c.expected; }));
  }
  // Style before weight: an italic face of another weight beats an upright
  // one of the weight asked, and the other way round.
  std::vector<std::unique_ptr<TTrueTypeFont>> owned;
  for (int i = 0; i < 2; ++i) owned.push_back(TTrueTypeFont::Create(bytes));
  owned[0]->Weight = 400;
  owned[1]->Weight = 700;
  owned[1]->Italic = true;
  const std::vector<TTrueTypeFont*> family = {owned[0].get(), owned[1].get()};
  EXPECT_EQ(MatchMovieFontFace(family, 400, true), owned[1].get());
  EXPECT_EQ(MatchMovieFontFace(family, 700, false), owned[0].get());
  EXPECT_EQ(MatchMovieFontFace({}, 400, false), nullptr);
}

TEST(MovieText, AppliesSizeSpacingStyleAndAnchors) {
  Fonts fonts;
  TTrueTypeFont& font = RegisterMovieFont(kDejaVu);
  TMovie movie;
  TMovieText text(&movie, &movie);
  text.FontSize = 12.9;
  text.Update();
  EXPECT_EQ(font.Size, 12);
  EXPECT_FALSE(font.Hinting);
  EXPECT_DOUBLE_EQ(text.FontScale, font.GetScale());
  for (const auto& [spacing, expected] : {std::pair{0.0078125, 0}, {0.0234375, 2}, {-0.0234375, -2}, {1.0, 64}}) {
    text.LetterSpacing = spacing;
    text.Update();
    EXPECT_EQ(font.LetterSpacingX, expected) << spacing;
  }
  text.LetterSpacing = 0;
  for (const auto& [flags, style] : {std::pair{0, 0}, {1, 2}, {2, 4}, {3, 4}, {4, 1}, {5, 3}, {6, 5}, {7, 5}}) {
    text.FontFlags = static_cast<std::uint8_t>(flags);
    text.Update();
    EXPECT_EQ(font.Style, style) << flags;
  }
  text.FontFlags = 0;
  // Sizes beyond the engine's range are clamped, not truncated into UB.
  for (const double size : {1e12, -1e12, std::nan("")}) {
    text.FontSize = size;
    text.Text = u"W";
    text.Update();
  }
  text.FontSize = 1e12;
  text.Update();
  EXPECT_EQ(font.Size, 16384);
  // Empty text is drawn as "-"; each glyph ends with one close.
  text.FontSize = 20;
  text.Text.clear();
  text.Update();
  const auto dash = text.Commands;
  EXPECT_EQ(Count(text, mgpcClose), 1);
  text.Text = u"-";
  text.Update();
  ASSERT_EQ(text.Commands.size(), dash.size());
  text.Text = u"ab\u00E9";
  text.Update();
  EXPECT_EQ(Count(text, mgpcClose), 3);
  EXPECT_GT(Count(text, mgpcQuadraticCurveTo), 0);
  EXPECT_NEAR(text.TextWidth, font.Scale(font.GetTextWidth("ab\xC3\xA9")) / 64.0, 1e-6);
  // Middle anchors start at -(w div 2), right ones at -w, in font units.
  const double leftX = text.Commands[0].X;
  text.TextAnchorX = 1;
  text.Update();
  const std::int32_t w = font.GetTextWidth("ab\xC3\xA9");
  // (The pen passes through Scale once per glyph: a 26.6 step apart.)
  EXPECT_NEAR(text.Commands[0].X, leftX + font.Scale(-(w / 2)) * 4 / 256.0, 1.0 / 32);
  text.TextAnchorX = 2;
  text.TextAnchorY = 2;
  text.Update();
  EXPECT_NEAR(text.Commands[0].X, leftX + font.Scale(-w) * 4 / 256.0, 1.0 / 32);
  EXPECT_LT(text.Commands[0].Y, 0);
}

TEST(MovieText, MovieXMLRoundTripAndRender) {
  Fonts fonts;
  gd::test::TempDir dir;
  const std::string xml =
      "<settings drawbackground=\"false\"/><rootmovieclip><settings width=\"160\" height=\"40\"/><objects>"
      "<text><offset x=\"4\" y=\"4\"/><fill mode=\"color\" color=\"#ff000000\"/>"
      "<font name=\"DejaVu Sans\" bold=\"true\" weight=\"600\" textanchorx=\" Middle \" textanchory=\"bogus\" letterspacing=\"0.5\" size=\"24\"/>"
      "<text>Hi &amp; you</text></text></objects></rootmovieclip>";
  gd::test::WriteText(dir / "m.xml", xml);
  TMovie movie;
  ASSERT_TRUE(movie.LoadFromFile(dir / "m.xml"));
  ASSERT_EQ(movie.RootMovieClip->Objects.size(), 1u);
  auto* text = dynamic_cast<TMovieText*>(movie.RootMovieClip->Objects[0].get());
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->Text, u"Hi & you");
  EXPECT_EQ(text->FontName, u"DejaVu Sans");
  EXPECT_EQ(text->FontFlags, 2);
  EXPECT_EQ(text->FontWeight, 600);
  EXPECT_EQ(text->TextAnchorX, 1);
  EXPECT_EQ(text->TextAnchorY, 0);
  EXPECT_EQ(text->LetterSpacing, 0.5);
  EXPECT_EQ(text->FontSize, 24);
  ASSERT_TRUE(movie.SaveToFile(dir / "again.xml"));
  TMovie again;
  ASSERT_TRUE(again.LoadFromFile(dir / "again.xml"));
  auto* copy = dynamic_cast<TMovieText*>(again.RootMovieClip->Objects[0].get());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Text, text->Text);
  EXPECT_EQ(copy->FontFlags, 2);
  EXPECT_EQ(copy->FontWeight, 600);
  EXPECT_EQ(copy->TextAnchorX, 1);
  // Without --font the text draws nothing; with it, dark pixels appear.
  const std::string tool = (gd::test::BinDir() / "glimmerdock-tool").string();
  auto r = gd::test::RunProgram({tool, "movie-render", (dir / "m.xml").string(), (dir / "none.png").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = gd::test::RunProgram({tool, "movie-render", (dir / "m.xml").string(), (dir / "text.png").string(), "--font", kDejaVu});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto alphaSum = [](const std::filesystem::path& png) {
    const auto out = gd::test::RunProgram({gd::test::kPython, "-c",
                                           "import sys\nfrom PIL import Image\n"
                                           "print(sum(p[3] for p in Image.open(sys.argv[1]).convert('RGBA').getdata()))",
                                           png.string()});
    return std::stoll(out.out);
  };
  EXPECT_EQ(alphaSum(dir / "none.png"), 0);
  EXPECT_GT(alphaSum(dir / "text.png"), 255 * 60);
}

// A text's white space is part of it (its blanks move the glyphs after
// them): written and read back, every text is the same, and one without
// white space the reader would fold is written as plain element text.
TEST(MovieText, WhiteSpaceSurvivesTheFile) {
  const struct {
    std::u16string text;
    bool plain;  // written as one text child
  } cases[] = {{u" now", false},    {u"Go ", false},   {u"a  b", false}, {u"\tx\r\ny\n", false},
               {u" ", false},       {u"", true},       {u"Go now", true}, {u"caf\u00E9 \u20AC", true},
               {u" \u00A0 ]]> ", false}};
  TMovie movie;
  for (const auto& c : cases) {
    TMovieText text(&movie, &movie);
    text.Text = c.text;
    TXML xml;
    ASSERT_TRUE(text.SaveToXMLTag(*xml.Root));
    const std::string written = xml.WriteToString(2);
    EXPECT_EQ(written.find("CDATA") == std::string::npos, c.plain) << written;
    TXML back;
    ASSERT_TRUE(back.Parse(written));
    TMovieText read(&movie, &movie);
    ASSERT_TRUE(read.LoadFromXMLTag(*back.Root));
    EXPECT_EQ(read.Text, c.text) << written;
  }
}

}  // namespace
}  // namespace gd::vector
