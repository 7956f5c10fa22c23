// Text shapes: font choice from the registered fonts, settings, anchors,
// commands, the "text" element of movie XML and movie-render --font.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tests/vector/TrueTypeTestFonts.h"
#include "vector/MovieText.h"
#include "vector/NIMBOXML.h"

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
      "<font name=\"DejaVu Sans\" bold=\"true\" textanchorx=\" Middle \" textanchory=\"bogus\" letterspacing=\"0.5\" size=\"24\"/>"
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
