// The SVG importer: its parsers (lengths, transforms, aspect ratios, path
// data), sizes and view boxes, style precedence, paints and stops, "use",
// markers, clip paths and masks, "defs", text placement, hostile documents
// that must stay bounded, the picture road, and hand-written fixtures
// against rsvg-convert and resvg.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <span>

#include "platform/ImageCodec.h"
#include "tests/support/TestSupport.h"
#include "tests/vector/TrueTypeTestFonts.h"
#include "vector/MovieText.h"
#include "vector/SVGImport.h"
#include "vector/UCS4.h"

namespace gd::vector {
namespace {

std::unique_ptr<TMovie> Import(const std::string& svg, bool expected = true) {
  auto movie = std::make_unique<TMovie>();
  std::string reason;
  EXPECT_EQ(LoadSVGIntoMovie(svg, *movie, false, reason), expected) << svg << " " << reason;
  return movie;
}

std::string Doc(const std::string& body, const std::string& attributes = "width=\"100\" height=\"100\"") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + attributes +
         ">" + body + "</svg>";
}

template <class T = TMovieObject>
T* Object(TMovie& movie, std::size_t index) {
  auto& objects = movie.RootMovieClip->Objects;
  if (index >= objects.size()) return nullptr;
  return dynamic_cast<T*>(objects[index].get());
}

TMovieMatrix Base(const TMovieObject& o) {
  TMovieMatrix m;
  for (int i = 0; i < 6; ++i) m[i] = o.Transform.m[i];
  return m;
}

TEST(SVGImport, LengthsTransformsAndAspectRatios) {
  const struct {
    const char* text;
    double reference, value;
  } lengths[] = {{"10mm", 1, 35.43307}, {"2pt", 1, 2.5}, {"1,5", 1, 1.5}, {"50%", 200, 100}, {"12PX", 1, 12},
                 {"2em", 1, 0},         {" 3in ", 1, 270}, {"-1.5e1px", 1, -15}, {"abc", 1, 0}, {"4pc", 1, 60}};
  for (const auto& c : lengths) EXPECT_NEAR(SVGParseLength(c.text, c.reference), c.value, 1e-9) << c.text;
  // "em" is the font size and "ex" half of it; an "e" before "m" or "x"
  // is no exponent, one before digits still is.
  const struct {
    const char* text;
    double fontSize, value;
  } fontLengths[] = {{"2em", 16, 32}, {"1.5ex", 16, 12}, {" 1e1em ", 2, 20}, {"-0.5em", 10, -5},
                     {"2e1", 16, 20}, {"2e", 16, 0},     {"2EM", 16, 0},      {"3px", 16, 3}};
  for (const auto& c : fontLengths) EXPECT_NEAR(SVGParseLength(c.text, 1, c.fontSize), c.value, 1e-9) << c.text;

  auto map = [](const char* transform, double x, double y) {
    double ox, oy;
    MatrixTransformPoint(SVGParseTransform(transform), x, y, ox, oy);
    return std::make_pair(std::round(ox * 1e9) / 1e9, std::round(oy * 1e9) / 1e9);
  };
  EXPECT_EQ(map("translate(10) scale(2)", 1, 1), std::make_pair(12.0, 2.0));
  EXPECT_EQ(map("scale(2) translate(10)", 1, 1), std::make_pair(22.0, 2.0));
  EXPECT_EQ(map("rotate(90, 10, 0)", 11, 0), std::make_pair(10.0, 1.0));
  EXPECT_EQ(map("rotate(45 5)", 3, 4), std::make_pair(3.0, 4.0));
  EXPECT_EQ(map("translate(1 2 3)", 3, 4), std::make_pair(3.0, 4.0));
  EXPECT_EQ(map("skewX(45)", 0, 1), std::make_pair(1.0, 1.0));
  EXPECT_EQ(map("SKEWX(135)", 0, 1), std::make_pair(0.0, 1.0));
  EXPECT_EQ(map("matrix(1 0 0 1 5)", 0, 0), std::make_pair(5.0, 0.0));
  EXPECT_EQ(map("translate(10),scale(2)", 1, 1), std::make_pair(11.0, 1.0));
  EXPECT_EQ(map("translate(10-5)", 0, 0), std::make_pair(10.0, 0.0));
  EXPECT_EQ(map("translate(1e999 0) garbage(((", 0, 0).first, INFINITY);

  EXPECT_EQ(SVGParsePreserveAspectRatio("xMidYMid slice"), 16u | 0x40000000u);
  EXPECT_EQ(SVGParsePreserveAspectRatio("slice xMidYMid"), 16u);
  EXPECT_EQ(SVGParsePreserveAspectRatio("none"), 0u);
  const struct {
    const char* text;
    double x, y, w, h;
  } fits[] = {{"xMidYMid", 0, 25, 100, 50}, {"xMidYMid slice", -50, 0, 200, 100}, {"xMaxYMax meet", 0, 50, 100, 50}};
  for (const auto& f : fits) {
    double w = 100, h = 100, x = 0, y = 0;
    SVGApplyPreserveAspectRatio(SVGParsePreserveAspectRatio(f.text), 100, 50, w, h, x, y);
    EXPECT_EQ(std::vector<double>({x, y, w, h}), std::vector<double>({f.x, f.y, f.w, f.h})) << f.text;
  }
}

// Each path as "kind x y" per command (controls added for curves).
std::string PathCommands(const std::string& d, bool* hasShape = nullptr, std::u16string* name = nullptr) {
  auto movie = Import(Doc("<path id=\"p\" d=\"" + d + "\"/>"));
  auto* shape = Object<TMovieShape>(*movie, 0);
  if (hasShape) *hasShape = shape != nullptr;
  if (shape == nullptr) return "none";
  if (name) *name = shape->Name;
  std::string out;
  auto num = [](double v) {
    const double r = std::round(v * 1000) / 1000;
    return FloatToText(r == 0 ? 0 : r);
  };
  for (const auto& c : shape->Commands) {
    out += std::to_string(c.Kind);
    if (c.Kind == mgpcQuadraticCurveTo || c.Kind == mgpcCubicCurveTo) out += " c" + num(c.C1X) + "," + num(c.C1Y);
    if (c.Kind == mgpcCubicCurveTo) out += " c" + num(c.C2X) + "," + num(c.C2Y);
    if (c.Kind != mgpcClose) out += " " + num(c.X) + "," + num(c.Y);
    out += ";";
  }
  return out;
}

TEST(SVGImport, PathData) {
  const struct {
    const char* d;
    const char* commands;
  } cases[] = {
      {"M10 20 30 40", "1 10,20;2 30,40;"},
      {"m10 20 30 40", "1 10,20;2 40,60;"},
      {"M0,0L10-20", "1 0,0;2 10,-20;"},
      {"M 1e 2", "1 0,2;"},
      {"M 0.5.5 1", "1 0.5,0.5;2 1,0;"},
      {"M0 0 H10 V5 h-5 v-5 z", "1 0,0;2 10,0;2 10,5;2 5,5;2 5,0;5;"},
      {"M0 0 C10 0 20 10 20 20 S 30 40 40 40", "1 0,0;4 c10,0 c20,10 20,20;4 c20,30 c30,40 40,40;"},
      {"M0 0 L10 0 S 30 40 40 40", "1 0,0;2 10,0;4 c10,0 c30,40 40,40;"},
      {"M0 0 Q 10 10 20 0 T 40 0", "1 0,0;3 c10,10 20,0;3 c30,-10 40,0;"},
      {"M0 0 c 1 1 2 2 3 3 s 1 1 2 2", "1 0,0;4 c1,1 c2,2 3,3;4 c4,4 c4,4 5,5;"},
      {"M0 0 A 10 10 0 0 1 20 0", "1 0,0;4 c0,-5.523 c4.477,-10 10,-10;4 c15.523,-10 c20,-5.523 20,0;"},
      {"M0 0 A 10 10 0 0 0 20 0", "1 0,0;4 c0,5.523 c4.477,10 10,10;4 c15.523,10 c20,5.523 20,0;"},
      {"M0 0 A 0 10 0 0 1 20 0", "1 0,0;2 20,0;"},
      {"M5 5 A 10 10 0 0 1 5 5", "1 5,5;2 5,5;"},
      // An arc flag is one character: the flags need no separator.
      {"M0 0 A10 10 0 11 20 0", "1 0,0;4 c0,-5.523 c4.477,-10 10,-10;4 c15.523,-10 c20,-5.523 20,0;"},
      {"M0 0 a10 10 0 0120 0", "1 0,0;4 c0,-5.523 c4.477,-10 10,-10;4 c15.523,-10 c20,-5.523 20,0;"},
      {"M0 0 a8 8 0 1116 0", "1 0,0;4 c0,-4.418 c3.582,-8 8,-8;4 c12.418,-8 c16,-4.418 16,0;"},
      {"M0 0 L10 10 X 5 5", "1 0,0;2 10,10;"},
      {"M0 0 Z 5 5 L 9 9", "1 0,0;5;"},
      {"M0 0 L 10 % 20 20", "1 0,0;2 10,0;"},
      {"10 10 L 5 5", "none"},
      {"X", ""},
      {"", "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(PathCommands(c.d), c.commands) << c.d;
  // Radii too small for the end points grow to fit (both by the same factor).
  const std::string grown = PathCommands("M0 0 A 5 5 0 0 1 100 0");
  EXPECT_NE(grown.find("50,-50"), std::string::npos) << grown;
  // A missing flag fails the element: the shape keeps what came before and
  // gets no name.
  std::u16string name = u"x";
  EXPECT_EQ(PathCommands("M0 0 A 10 10 0 1", nullptr, &name), "1 0,0;");
  EXPECT_EQ(name, u"");
  for (const char* badFlag : {"M0 0 A 10 10 0 2 1 20 0", "M0 0 A 10 10 0 +1 1 20 0"}) {
    name = u"x";
    EXPECT_EQ(PathCommands(badFlag, nullptr, &name), "1 0,0;") << badFlag;
    EXPECT_EQ(name, u"") << badFlag;
  }
  EXPECT_EQ(PathCommands("M0 0 L 1 1", nullptr, &name), "1 0,0;2 1,1;");
  EXPECT_EQ(name, u"p");
}

TEST(SVGImport, SizesAndViewBoxes) {
  const struct {
    const char* attributes;
    double w, h;
  } cases[] = {
      {"viewBox=\"0 0 200 100\"", 50, 40},  // missing size: the content's extent
      {"width=\"100\" height=\"100\" viewBox=\"0 0 10 10\"", 10, 10},
      {"width=\"100\" height=\"100\" viewBox=\"5,5,10,10\"", 10, 10},
      {"width=\"100\" height=\"100\" viewBox=\"0 0 10\"", 100, 100},
      {"width=\"100\" height=\"100\" viewBox=\"0 0 10 10 10\"", 100, 100},
      {"width=\"0.5\" height=\"20mm\"", 1, static_cast<float>(20 * 3.543307)},
      {"width=\"100.1\" height=\"30\"", static_cast<float>(100.1), 30},
  };
  for (const auto& c : cases) {
    auto movie = Import(Doc("<rect x=\"10\" y=\"10\" width=\"40\" height=\"30\"/>", c.attributes));
    EXPECT_EQ(movie->GetWidth(), c.w) << c.attributes;
    EXPECT_EQ(movie->GetHeight(), c.h) << c.attributes;
  }
  // Measured from the content, what a nested "svg" draws is cut to its
  // viewport, and what a clip path or mask covers to its region.
  const struct {
    const char* name;
    std::string body;
    double w, h;
  } clipped[] = {
      {"nested svg", "<svg width=\"50\" height=\"50\"><circle cx=\"50\" cy=\"50\" r=\"200\"/></svg>", 50, 50},
      {"nested svg placed", "<svg x=\"10\" y=\"5\" width=\"30\" height=\"20\"><circle r=\"200\"/></svg>", 40, 25},
      {"nested svg transformed",
       "<svg width=\"30\" height=\"20\" transform=\"scale(2)\"><circle r=\"200\"/></svg>", 60, 40},
      {"nested svg overflowing", "<svg width=\"50\" height=\"50\" overflow=\"visible\"><circle r=\"200\"/></svg>",
       200, 200},
      {"nested svgs", "<svg width=\"50\" height=\"50\"><svg width=\"20\" height=\"60\"><circle r=\"200\"/></svg></svg>",
       20, 50},
      {"content after the nested svg", "<svg width=\"50\" height=\"50\"><circle r=\"200\"/></svg><rect width=\"70\" height=\"5\"/>",
       70, 50},
      {"clip path", "<clipPath id=\"c\"><rect width=\"30\" height=\"20\"/></clipPath><circle r=\"200\" clip-path=\"url(#c)\"/>",
       30, 20},
      {"mask", "<mask id=\"m\"><rect width=\"30\" height=\"20\" fill=\"white\"/></mask><circle r=\"200\" mask=\"url(#m)\"/>",
       30, 20},
      // A stroke reaches half its width beyond the path, through the
      // transforms; a stroke that paints nothing, and the shapes of a clip
      // path (geometry only), add nothing.
      {"stroke", "<rect x=\"1\" y=\"1\" width=\"98\" height=\"98\" fill=\"none\" stroke=\"#000\"/>", 99.5, 99.5},
      {"stroke transformed",
       "<g transform=\"scale(2)\"><line x1=\"0\" y1=\"10\" x2=\"20\" y2=\"10\" stroke=\"#000\" stroke-width=\"4\"/></g>",
       44, 24},
      {"no stroke paint", "<rect x=\"1\" y=\"1\" width=\"50\" height=\"40\" stroke-width=\"10\"/>", 51, 41},
      {"stroke in a clip path",
       "<clipPath id=\"c\"><rect width=\"30\" height=\"20\" stroke=\"#000\" stroke-width=\"10\"/></clipPath>"
       "<circle r=\"200\" clip-path=\"url(#c)\"/>",
       30, 20},
  };
  for (const auto& c : clipped) {
    auto movie = Import(Doc(c.body, "viewBox=\"0 0 100 100\""));
    EXPECT_EQ(movie->GetWidth(), c.w) << c.name;
    EXPECT_EQ(movie->GetHeight(), c.h) << c.name;
  }
  // A second root element sets the size anew.
  TXML xml;
  ASSERT_TRUE(xml.Parse("<r><svg width=\"10\" height=\"10\"/><svg height=\"7\"><rect width=\"3\" height=\"3\"/></svg></r>"));
  TMovie movie;
  ASSERT_TRUE(movie.ImportSVG(*xml.Root->Items[0], false));
  EXPECT_EQ(movie.GetWidth(), 3);  // the first element's width is not kept
  EXPECT_EQ(movie.GetHeight(), 3);  // a missing width measures both
  // No "svg" element: nothing changes, the import still succeeds.
  TXML other;
  ASSERT_TRUE(other.Parse("<html><svg/></html>"));
  TMovie empty;
  EXPECT_TRUE(empty.ImportSVG(*other.Root, false));
  EXPECT_TRUE(empty.MovieClips.empty());
  EXPECT_TRUE(empty.RootMovieClip->Objects.empty());
}

TEST(SVGImport, StylePrecedenceAndPaints) {
  auto movie = Import(Doc(
      "<style>.a{fill:#00f} .st0{stroke:#0f0} .j{fill:red} .j{stroke:blue}</style><style>/* later */ .k{fill:lime}</style>"
      "<rect width=\"1\" fill-opacity=\"0.5\" fill=\"#ff0000\"/>"
      "<rect width=\"1\" fill=\"red\" style=\"fill: blue\"/>"
      "<rect width=\"1\" fill=\"red\" class=\"a\"/>"
      "<rect width=\"1\" class=\"a\" style=\"fill:yellow\"/>"
      "<rect width=\"1\" class=\"st0\"/>"
      "<rect width=\"1\" class=\"j\"/>"
      "<rect width=\"1\" style=\"fill: red; /* c */ stroke: blue\"/>"
      "<rect width=\"1\" style=\"fill: red / stroke: blue\"/>"
      "<rect width=\"1\" color=\"red\" fill=\"CurrentColor\"/>"
      "<rect width=\"1\" stroke-linejoin=\"miter\" stroke-linecap=\"none\" stroke-width=\"50%\"/>"
      "<text font-weight=\"Bold\" style=\"font-style: Italic\">x</text>"
      "<text style=\"font-weight: Bold\" font-family=\"Sans\" text-anchor=\"middle\">x</text>"
      "<g opacity=\"0.5\"><rect width=\"1\" opacity=\"0.3\"/><rect width=\"1\" opacity=\"inherit\"/></g>"
      "<rect width=\"1\" class=\"k\" fill=\"none\" stroke=\"url(#nothing) red\"/>"
      "<rect width=\"1\" fill=\"rgba(255,0,0,0.5)\"/><rect width=\"1\" fill=\"rgba(255,0,0,0)\"/>"));
  auto fill = [&](std::size_t i) { return Object<TMovieGraphic>(*movie, i)->Settings.Fill; };
  auto stroke = [&](std::size_t i) { return Object<TMovieGraphic>(*movie, i)->Settings.StrokeFill; };
  EXPECT_EQ(fill(0).Color, 0x80FF0000u);
  EXPECT_EQ(fill(1).Color, 0xFF0000FFu);
  EXPECT_EQ(fill(2).Color, 0xFF0000FFu);
  EXPECT_EQ(fill(3).Color, 0xFFFFFF00u);
  EXPECT_EQ(stroke(4).Color, 0xFF00FF00u);
  EXPECT_EQ(stroke(4).Mode, mgfmColor);
  // Blocks of one selector are separate declarations: both apply.
  EXPECT_EQ(fill(5).Color, 0xFFFF0000u);
  EXPECT_EQ(stroke(5).Color, 0xFF0000FFu);
  EXPECT_EQ(fill(6).Color, 0xFFFF0000u);
  EXPECT_EQ(stroke(6).Color, 0xFF0000FFu);
  EXPECT_EQ(fill(7).Mode, mgfmNone);
  EXPECT_EQ(stroke(7).Mode, mgfmNone);
  EXPECT_EQ(fill(8).Color, 0xFFFF0000u);
  auto* g9 = Object<TMovieGraphic>(*movie, 9);
  EXPECT_EQ(g9->Settings.JoinMode, mgljMiterRevert);
  EXPECT_EQ(g9->Settings.CapMode, mglcRound);
  EXPECT_EQ(g9->Settings.Width, 0.5);
  auto* t10 = Object<TMovieText>(*movie, 10);
  auto* t11 = Object<TMovieText>(*movie, 11);
  ASSERT_TRUE(t10 && t11);
  EXPECT_EQ(t10->FontFlags, 2);  // the attribute is lower-cased, the declaration is not
  EXPECT_EQ(t11->FontFlags, 0);
  EXPECT_EQ(t11->FontName, u"sans");
  EXPECT_EQ(t11->TextAnchorX, 1);
  auto* group = Object<TMovieClip>(*movie, 12);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Alpha, 128);
  EXPECT_TRUE(group->OffImage);
  EXPECT_EQ(group->Objects[0]->Alpha, 76);
  EXPECT_EQ(group->Objects[1]->Alpha, 128);
  EXPECT_TRUE(static_cast<TMovieGraphic&>(*group->Objects[0]).Settings.OffImage);
  // A class of a second style element (beating the attribute); an unknown
  // paint server paints nothing (its fallback is not used).
  EXPECT_EQ(fill(13).Color, 0xFF00FF00u);
  EXPECT_EQ(stroke(13).Mode, mgfmNone);
  // The colour's own alpha only decides whether the shape is painted; the
  // painted alpha comes from fill-opacity.
  EXPECT_EQ(fill(14).Mode, mgfmColor);
  EXPECT_EQ(fill(14).Color, 0xFFFF0000u);
  EXPECT_EQ(fill(15).Mode, mgfmNone);
}

TEST(SVGImport, GradientsStopsAndPatterns) {
  auto movie = Import(Doc(
      "<defs color=\"#123456\">"
      "<linearGradient id=\"base\" x1=\"0\"><stop offset=\"0\" stop-color=\"red\"/></linearGradient>"
      "<linearGradient id=\"g\" xlink:href=\"#base\" gradientUnits=\"userSpaceOnUse\" x1=\"10\" y1=\"0\" x2=\"10\" "
      "y2=\"100\"><stop offset=\"50%\" stop-opacity=\"1.5\" stop-color=\"blue\"/>"
      "<stop offset=\"1\" stop-opacity=\"-0.2\"/><stop style=\"stop-color: currentColor\"/>"
      "<stop style=\"stop-color:none\"/></linearGradient>"
      "<radialGradient id=\"r\" r=\"0\" spreadMethod=\"reflect\"/>"
      "<linearGradient id=\"shared\"/><pattern id=\"shared\" width=\"4\" height=\"4\"><rect width=\"2\" "
      "height=\"2\"/></pattern>"
      "<linearGradient id=\"loop1\" xlink:href=\"#loop2\"><stop offset=\"1\"/></linearGradient>"
      "<linearGradient id=\"loop2\" xlink:href=\"#loop1\"><stop offset=\"0\"/></linearGradient>"
      "</defs>"
      "<rect width=\"10\" height=\"10\" fill=\"url(#g) red\"/>"
      "<rect width=\"10\" height=\"10\" fill=\"url(#xpointer(id('g')))\"/>"
      "<rect width=\"10\" height=\"10\" fill=\"url(#r)\"/>"
      "<rect width=\"10\" height=\"10\" fill=\"url(#shared)\"/>"
      "<rect width=\"10\" height=\"10\" fill=\"url(#loop1)\"/>"
      "<rect x=\"10\" y=\"20\" width=\"100\" height=\"50\" transform=\"rotate(30)\" fill=\"url(#base)\"/>"));
  auto& f0 = Object<TMovieGraphic>(*movie, 0)->Settings.Fill;
  EXPECT_EQ(f0.Mode, mgfmLinearGradient);
  ASSERT_EQ(f0.Gradient.size(), 5u);  // the referenced gradient's stop first
  EXPECT_EQ(f0.Gradient[0].Color, 0xFFFF0000u);
  EXPECT_EQ(f0.Gradient[1].Color, 0xFF0000FFu);
  EXPECT_EQ(f0.Gradient[1].Offset, 0.5f);
  EXPECT_EQ(f0.Gradient[2].Color, 0x00000000u);
  EXPECT_EQ(f0.Gradient[3].Color, 0xFF123456u);
  EXPECT_EQ(f0.Gradient[4].Color, 0x00000000u);
  EXPECT_EQ(f0.Radius, 100);
  double x, y;
  const TMovieMatrix m0 = TransformToMatrix(f0.Matrix, 0, 0);
  MatrixTransformPoint(m0, 10, 100, x, y);
  EXPECT_NEAR(x, 100, 1e-9);
  EXPECT_NEAR(y, 0, 1e-9);
  EXPECT_EQ(Object<TMovieGraphic>(*movie, 1)->Settings.Fill.Mode, mgfmLinearGradient);
  auto& f2 = Object<TMovieGraphic>(*movie, 2)->Settings.Fill;
  EXPECT_EQ(f2.Mode, mgfmRadialGradient);
  EXPECT_EQ(f2.Radius, 1e-5);
  EXPECT_EQ(f2.RepeatMode, mgfrReflect);
  auto& f3 = Object<TMovieGraphic>(*movie, 3)->Settings.Fill;
  EXPECT_EQ(f3.Mode, mgfmPattern);
  ASSERT_NE(f3.Pattern, nullptr);
  EXPECT_EQ(f3.Pattern->Width, 4);
  // A reference cycle stops at the first element already in the chain.
  auto& f4 = Object<TMovieGraphic>(*movie, 4)->Settings.Fill;
  ASSERT_EQ(f4.Gradient.size(), 2u);
  EXPECT_EQ(f4.Gradient[0].Offset, 0);
  EXPECT_EQ(f4.Gradient[1].Offset, 1);
  // Bounding-box units are the graphic's own coordinates: (110, 20) of the
  // rectangle is (1, 0) of the unit square, whatever the rotation.
  auto& f5 = Object<TMovieGraphic>(*movie, 5)->Settings.Fill;
  MatrixTransformPoint(TransformToMatrix(f5.Matrix, 0, 0), 110, 20, x, y);
  EXPECT_NEAR(x, 1, 1e-9);
  EXPECT_NEAR(y, 0, 1e-9);
}

TEST(SVGImport, UseSwitchAndIgnoredElements) {
  auto movie = Import(Doc(
      "<defs><rect id=\"r\" x=\"5\" width=\"4\" height=\"4\" transform=\"scale(2)\" fill=\"red\"/>"
      "<use id=\"u\" xlink:href=\"#r\" x=\"1\" y=\"2\"/></defs>"
      "<use xlink:href=\"#r\" x=\"10\"/>"
      "<use xlink:href=\"#u\" x=\"3\" y=\"4\" fill=\"blue\"/>"
      "<switch><rect width=\"1\"/><circle r=\"1\"/></switch>"
      "<svg><rect width=\"1\"/></svg><a><rect width=\"1\"/></a><image width=\"5\"/>"
      "<rect width=\"1\" display=\"none\" visibility=\"hidden\"/>"
      "<use xlink:href=\"#missing\"/><use/>"));
  auto& objects = movie->RootMovieClip->Objects;
  ASSERT_EQ(objects.size(), 5u);  // the image and the hidden rectangle are not converted
  // The translation by the use's x and y acts after the element's own
  // transform: the left edge lands at 10 + 2 * 5 = 20.
  auto* a = Object<TMovieRect>(*movie, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->X, 5);
  EXPECT_EQ(Base(*a), (TMovieMatrix{{2, 0, 0, 2, 10, 0}}));
  auto* b = Object<TMovieRect>(*movie, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Base(*b), (TMovieMatrix{{2, 0, 0, 2, 4, 6}}));
  EXPECT_EQ(b->Settings.Fill.Color, 0xFFFF0000u);  // the rectangle's own fill wins over the use's
  // A switch is a group holding its first child.
  auto* s = Object<TMovieClip>(*movie, 2);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->Objects.size(), 1u);
  EXPECT_NE(dynamic_cast<TMovieRect*>(s->Objects[0].get()), nullptr);
  // A nested "svg" is a group clipped to its viewport.
  auto* viewport = Object<TMovieClipInstance>(*movie, 3);
  ASSERT_NE(viewport, nullptr);
  ASSERT_NE(viewport->MovieClip, nullptr);
  ASSERT_EQ(viewport->MovieClip->Objects.size(), 2u);
  EXPECT_EQ(viewport->MovieClip->Objects[1]->MaskMode, 1);
  auto* link = Object<TMovieClip>(*movie, 4);  // an "a" is a group like "g"
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->Objects.size(), 1u);
}

TEST(SVGImport, MarkersClipPathsMasksAndDefs) {
  auto movie = Import(Doc(
      "<defs><marker id=\"m\" markerWidth=\"3\" markerHeight=\"3\" viewBox=\"0 0 10 10\" refX=\"5\" "
      "markerUnits=\"userSpaceOnUse\"><rect width=\"10\" height=\"10\" marker-end=\"url(#m)\"/></marker>"
      "<marker id=\"o\" orient=\"45\"><rect width=\"1\" height=\"1\"/></marker>"
      "<clipPath id=\"c\"><rect width=\"5\" height=\"5\" clip-path=\"url(#c)\"/></clipPath>"
      "<mask id=\"k\"><rect width=\"5\" height=\"5\"/></mask>"
      "<g id=\"inDefs\"><rect width=\"1\" height=\"1\"/></g></defs>"
      "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"10\" stroke=\"black\" marker-end=\"url(#m)\" marker-start=\"url(#m)\"/>"
      "<polyline points=\"0,0 10,0 10,10\" stroke-width=\"2\" marker-mid=\"url(#o)\" marker-end=\"url(#o)\"/>"
      "<rect width=\"3\" height=\"3\" transform=\"translate(7 0)\" clip-path=\"url(#c)\" mask=\"url(#k)\"/>"
      "<rect width=\"3\" height=\"3\" clip-path=\"url(#k)\" marker-start=\"url(#nothing)\"/>"));
  // The line: a placement of its wrapper, which holds the line and a marker
  // at each end, turned along the line (90 degrees), scaled 0.3 from the
  // view box, reference point (5, 0) moved to the vertex.
  auto* placed = Object<TMovieClipInstance>(*movie, 0);
  ASSERT_NE(placed, nullptr);
  TMovieClip* wrapper = placed->MovieClip;
  ASSERT_EQ(wrapper->Objects.size(), 3u);
  EXPECT_NE(dynamic_cast<TMovieLine*>(wrapper->Objects[0].get()), nullptr);
  EXPECT_EQ(wrapper->Objects[0]->Parent, wrapper);
  for (int k = 1; k <= 2; ++k) {
    const TMovieMatrix m = Base(*wrapper->Objects[static_cast<std::size_t>(k)]);
    double x, y;
    MatrixTransformPoint(m, 5, 0, x, y);  // the reference point lands on the vertex
    EXPECT_NEAR(x, 0, 1e-9);
    EXPECT_NEAR(y, k == 1 ? 0 : 10, 1e-9);
    EXPECT_NEAR(m[0], 0, 1e-9);
    EXPECT_NEAR(m[1], 0.3, 1e-9);
  }
  // The marker's own content cannot use the marker being defined.
  auto* markerInstance = dynamic_cast<TMovieClipInstance*>(wrapper->Objects[1].get());
  ASSERT_NE(markerInstance, nullptr);
  EXPECT_NE(dynamic_cast<TMovieRect*>(markerInstance->MovieClip->Objects[0].get()), nullptr);
  // The polyline: a middle marker at (10, 0) and the end marker at its last
  // point; fixed orientation 45 degrees, scaled by the stroke width.
  TMovieClip* w2 = Object<TMovieClipInstance>(*movie, 1)->MovieClip;
  ASSERT_EQ(w2->Objects.size(), 3u);
  EXPECT_NEAR(Base(*w2->Objects[2])[4], 10, 1e-9);
  EXPECT_NEAR(Base(*w2->Objects[2])[5], 10, 1e-9);
  const TMovieMatrix mid = Base(*w2->Objects[1]);
  EXPECT_NEAR(mid[4], 10, 1e-9);
  EXPECT_NEAR(mid[5], 0, 1e-9);
  EXPECT_NEAR(mid[0], 2 * std::cos(std::acos(-1.0) / 4), 1e-9);
  // Clip path and mask: the mask wrapper holds the clip wrapper, which holds
  // the rectangle; each masking instance follows its object, in the
  // rectangle's coordinates; the clip path's content does not clip itself.
  TMovieClip* maskWrapper = Object<TMovieClipInstance>(*movie, 2)->MovieClip;
  ASSERT_EQ(maskWrapper->Objects.size(), 2u);
  EXPECT_EQ(maskWrapper->Objects[1]->MaskMode, 2);
  TMovieClip* clipWrapper = dynamic_cast<TMovieClipInstance&>(*maskWrapper->Objects[0]).MovieClip;
  ASSERT_EQ(clipWrapper->Objects.size(), 2u);
  EXPECT_NE(dynamic_cast<TMovieRect*>(clipWrapper->Objects[0].get()), nullptr);
  EXPECT_EQ(clipWrapper->Objects[1]->MaskMode, 1);
  EXPECT_EQ(Base(*clipWrapper->Objects[1]), (TMovieMatrix{{1, 0, 0, 1, 7, 0}}));
  TMovieClip* clipCopy = dynamic_cast<TMovieClipInstance&>(*clipWrapper->Objects[1]).MovieClip;
  EXPECT_NE(dynamic_cast<TMovieRect*>(clipCopy->Objects[0].get()), nullptr);
  // A clip-path naming a mask, a marker naming nothing: the object stays.
  EXPECT_NE(Object<TMovieRect>(*movie, 3), nullptr);
  // "defs": the group became a clip of the movie; "Defs" is gone.
  bool groupMoved = false;
  for (const auto& clip : movie->MovieClips) {
    EXPECT_NE(clip->Name, u"Defs");
    groupMoved |= clip->Name == u"inDefs";
  }
  EXPECT_TRUE(groupMoved);
  auto kept = Import(Doc("<defs><rect width=\"1\"/></defs>"));
  ASSERT_EQ(kept->MovieClips.size(), 1u);
  EXPECT_EQ(kept->MovieClips[0]->Name, u"Defs");
}

// Without a font the runs of a text take no room: each is placed by its
// top, a font size above its baseline. A text of several runs is a group of
// them, so that what completes the element (a clip path, a mask) acts on
// all of its characters.
TEST(SVGImport, TextPlacement) {
  auto movie = Import(Doc(
      "<text x=\"5\" y=\"100\" font-size=\"20\" id=\"t\">Hi<tspan>there</tspan><tspan x=\"50\" y=\"60\" "
      "font-size=\"10\">you</tspan></text><text><tspan y=\"30\">only</tspan></text><text/>"));
  auto& objects = movie->RootMovieClip->Objects;
  ASSERT_EQ(objects.size(), 2u);
  auto* group = Object<TMovieClip>(*movie, 0);
  ASSERT_NE(group, nullptr);
  ASSERT_EQ(group->Objects.size(), 3u);
  auto run = [&](std::size_t i) { return dynamic_cast<TMovieText*>(group->Objects[i].get()); };
  ASSERT_TRUE(run(0) && run(1) && run(2));
  EXPECT_EQ(run(0)->Text, u"Hi");
  EXPECT_EQ(run(0)->Name, u"t");
  EXPECT_EQ(run(1)->Text, u"there");
  EXPECT_EQ(Base(*run(0)), (TMovieMatrix{{1, 0, 0, 1, 5, 80}}));
  EXPECT_EQ(Base(*run(1)), (TMovieMatrix{{1, 0, 0, 1, 5, 80}}));
  EXPECT_EQ(Base(*run(2)), (TMovieMatrix{{1, 0, 0, 1, 50, 50}}));
  EXPECT_EQ(Object<TMovieText>(*movie, 1)->Text, u"only");
  EXPECT_EQ(Base(*Object<TMovieText>(*movie, 1)), (TMovieMatrix{{1, 0, 0, 1, 0, 18}}));
  // The blanks the XML reader trims around texts and elements separate the
  // words again, collapsed as SVG lays out white space; those at the start
  // and at the end of the text go.
  auto spaced = Import(Doc("<text> Go <a>here</a>\n <tspan>and</tspan><tspan> there </tspan> </text>"));
  auto* words = Object<TMovieClip>(*spaced, 0);
  ASSERT_NE(words, nullptr);
  std::u16string laidOut;
  for (const auto& o : words->Objects) laidOut += dynamic_cast<TMovieText&>(*o).Text + u"|";
  EXPECT_EQ(laidOut, u"Go |here| |and| there|");
}

// "display: none" hides an element with everything inside it; "visibility"
// is inherited and a child may show itself again. Definitions inside a
// hidden layer can still be referenced. Pixels (5, 5) and (15, 15) of a
// 20 x 20 picture.
TEST(SVGImport, HiddenElementsDrawNothing) {
  const std::string red = "<rect width=\"20\" height=\"20\" fill=\"red\" ";
  const std::string blue = "<rect width=\"20\" height=\"20\" fill=\"blue\" ";
  const std::string clip = "<clipPath id=\"c\"><rect width=\"10\" height=\"10\"/></clipPath>";
  const struct {
    std::string body;
    std::uint32_t at5, at15;
  } cases[] = {
      {red + "display=\"none\"/>", 0, 0},
      {red + "style=\"fill:red;display:none\"/>", 0, 0},
      {red + "display=\"NONE\"/>", 0, 0},  // keywords read in any letter case
      {"<style>.off{display:none}</style>" + red + "class=\"off\"/>", 0, 0},
      {red + "display=\"none\" style=\"display:inline\"/>", 0xFFFF0000u, 0xFFFF0000u},  // style wins
      {red + "display=\"inherit\"/>", 0xFFFF0000u, 0xFFFF0000u},
      {"<g style=\"display:none\">" + red + "display=\"inline\"/></g>", 0, 0},  // cannot show itself
      {"<g display=\"none\"><g>" + red + "/></g></g>", 0, 0},
      {"<switch display=\"none\">" + red + "/></switch>", 0, 0},
      // A switch chooses its first child whatever it shows (SVG 1.1
      // section 5.8.2), and conditions it cannot meet pass the turn on.
      {"<switch>" + red + "display=\"none\"/>" + blue + "/></switch>", 0, 0},
      {"<switch>" + red + "visibility=\"hidden\"/>" + blue + "/></switch>", 0, 0},
      {"<switch><title>t</title>" + red + "/></switch>", 0, 0},
      {"<switch>" + red + "requiredExtensions=\"http://example.org/x\"/>" + blue + "/></switch>", 0xFF0000FFu,
       0xFF0000FFu},
      {"<switch>" + red + "systemLanguage=\"en\"/>" + blue + "/></switch>", 0xFF0000FFu, 0xFF0000FFu},
      {"<switch>" + red + "requiredFeatures=\"\"/>" + blue + "/></switch>", 0xFF0000FFu, 0xFF0000FFu},
      {"<switch>" + red + "requiredFeatures=\"http://www.w3.org/TR/SVG11/feature#Filter\"/>" + blue + "/></switch>",
       0xFF0000FFu, 0xFF0000FFu},
      {"<switch>" + blue + "requiredFeatures=\" http://www.w3.org/TR/SVG11/feature#Shape\n"
       "http://www.w3.org/TR/SVG11/feature#Gradient \"/>" + red + "/></switch>", 0xFF0000FFu, 0xFF0000FFu},
      // A used element's own visibility wins over the use's; either one's
      // "display: none" hides it.
      {"<defs>" + blue + "id=\"b\" visibility=\"visible\"/></defs><use xlink:href=\"#b\" visibility=\"hidden\"/>",
       0xFF0000FFu, 0xFF0000FFu},
      {"<defs>" + blue + "id=\"b\" style=\"visibility:visible\"/></defs><g visibility=\"hidden\"><use "
       "xlink:href=\"#b\" style=\"visibility:hidden\"/></g>", 0xFF0000FFu, 0xFF0000FFu},
      {"<defs>" + red + "id=\"r\"/></defs><use xlink:href=\"#r\" visibility=\"hidden\"/>", 0, 0},
      {"<defs>" + red + "id=\"r\" display=\"none\"/></defs><use xlink:href=\"#r\" display=\"inline\"/>", 0, 0},
      {"<defs>" + red + "id=\"r\" display=\"inline\"/></defs><use xlink:href=\"#r\" display=\"none\"/>", 0, 0},
      {"<defs>" + red + "id=\"r\"/><use id=\"u\" xlink:href=\"#r\" visibility=\"hidden\"/></defs>"
       "<use xlink:href=\"#u\" visibility=\"visible\"/>", 0, 0},
      {red + "visibility=\"hidden\"/>", 0, 0},
      {red + "visibility=\"collapse\"/>", 0, 0},
      {red + "visibility=\"hidden\" style=\"visibility: visible\"/>", 0xFFFF0000u, 0xFFFF0000u},
      {"<g visibility=\"hidden\">" + red + "/><rect x=\"10\" y=\"10\" width=\"10\" height=\"10\" "
       "visibility=\"visible\" fill=\"blue\"/></g>", 0, 0xFF0000FFu},
      {"<g visibility=\"hidden\"><g visibility=\"inherit\"><path d=\"M0 0H20V20H0z\" fill=\"red\"/>"
       "<polygon points=\"0,0 20,0 20,20 0,20\" fill=\"red\"/></g></g>", 0, 0},
      {"<rect id=\"r\" width=\"20\" height=\"20\" fill=\"red\" display=\"none\"/><use xlink:href=\"#r\"/>", 0, 0},
      // The clip path of an element that converts nothing falls on nothing else.
      {clip + red + "/><rect width=\"20\" height=\"20\" display=\"none\" clip-path=\"url(#c)\"/>",
       0xFFFF0000u, 0xFFFF0000u},
      {clip + red + "/><path d=\"\" clip-path=\"url(#c)\"/>", 0xFFFF0000u, 0xFFFF0000u},
      // Definitions in a hidden layer, and hidden clip path content.
      {"<g display=\"none\">" + clip + "<linearGradient id=\"g\"><stop stop-color=\"blue\"/></linearGradient></g>" +
       red + "fill=\"url(#g)\" clip-path=\"url(#c)\"/>", 0xFF0000FFu, 0},
      {"<clipPath id=\"c\"><rect width=\"10\" height=\"10\"/><rect x=\"10\" y=\"10\" width=\"10\" "
       "height=\"10\" display=\"none\"/></clipPath>" + red + "clip-path=\"url(#c)\"/>", 0xFFFF0000u, 0},
  };
  for (const auto& c : cases) {
    TSVGPicture picture;
    std::string reason;
    ASSERT_TRUE(RenderSVGToPicture(Doc(c.body, "width=\"20\" height=\"20\""), {}, picture, reason)) << reason;
    ASSERT_EQ(picture.Pixels.size(), 400u);
    EXPECT_EQ(picture.Pixels[5 * 20 + 5], c.at5) << c.body;
    EXPECT_EQ(picture.Pixels[15 * 20 + 15], c.at15) << c.body;
  }
  // A hidden text converts nothing, and its visible "tspan" is still there;
  // a hidden document draws nothing at its size.
  auto movie = Import(Doc("<text visibility=\"hidden\">a<tspan visibility=\"visible\">b</tspan></text>"
                          "<text display=\"none\">c<tspan>d</tspan></text>"));
  ASSERT_EQ(movie->RootMovieClip->Objects.size(), 1u);
  EXPECT_EQ(Object<TMovieText>(*movie, 0)->Text, u"b");
  auto hidden = Import(Doc(red + "/>", "width=\"20\" height=\"30\" display=\"none\""));
  EXPECT_TRUE(hidden->RootMovieClip->Objects.empty());
  EXPECT_EQ(hidden->GetHeight(), 30);
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Documents built to multiply work or recurse: each ends with a picture or
// a reason, within the budgets.
TEST(SVGImport, HostileDocumentsStayBounded) {
  // 10 levels of 10 uses of the level below: 10^10 rectangles.
  std::string levels = "<defs><g id=\"l0\"><rect width=\"1\" height=\"1\"/></g>";
  for (int i = 1; i < 10; ++i)
    levels += "<g id=\"l" + std::to_string(i) + "\">" +
              Repeat("<use xlink:href=\"#l" + std::to_string(i - 1) + "\"/>", 10) + "</g>";
  levels += "</defs><use xlink:href=\"#l9\"/>";
  // The same through symbols and switches, which are groups too.
  std::string symbols = "<defs><symbol id=\"s0\" viewBox=\"0 0 1e-300 1e-300\"><rect width=\"1\" height=\"1\"/></symbol>";
  for (int i = 1; i < 10; ++i)
    symbols += "<symbol id=\"s" + std::to_string(i) + "\"><switch><a>" +
               Repeat("<use xlink:href=\"#s" + std::to_string(i - 1) + "\" opacity=\"0.5\"/>", 10) +
               "</a></switch></symbol>";
  symbols += "</defs><use xlink:href=\"#s9\"/>";
  // A chain of 2000 groups, each using the next: nesting beyond the limit.
  std::string chain;
  for (int i = 0; i < 2000; ++i)
    chain += "<g id=\"c" + std::to_string(i) + "\"><use xlink:href=\"#c" + std::to_string(i + 1) + "\"/></g>";
  std::string arcs = "M0 0";
  for (int i = 0; i < 1000000; ++i) arcs += i % 2 ? "a1 1 0 0 1 2 0" : "a1 1 0 0 0 2 0";
  const std::string bigId(1 << 20, 'i');
  // A refusal names the budget it hit (those lowered below).
  const std::string objects = "SVG import refused: more than 4096 objects (elements, use expansions and their wrappers)";
  const struct {
    std::string name, document;
    bool imports;
    std::string reason;
  } cases[] = {
      {"nested uses", Doc(levels), false, objects},
      {"nested uses of symbols", Doc(symbols), false, objects},
      {"use chain", Doc(chain), false,
       "SVG import refused: nesting deeper than 512 (containers, use expansions and texts)"},
      {"path of a million arcs", Doc("<path d=\"" + arcs + "\"/>"), false,
       "SVG import refused: more than 65536 path points"},
      {"clip path of a long path used often",
       Doc("<clipPath id=\"c\"><path d=\"" + arcs.substr(0, 200000) + "\"/></clipPath>" +
           Repeat("<rect width=\"9\" height=\"9\" clip-path=\"url(#c)\"/>", 200)),
       false, "SVG import refused: more than 65536 path points (copies for clip paths and masks included)"},
      {"use of an ancestor",
       Doc("<g id=\"a\"><rect width=\"1\" height=\"1\"/><use xlink:href=\"#a\" x=\"1\"/><g><use xlink:href=\"#a\"/></g></g>"),
       true, ""},
      {"use cycle", Doc("<use id=\"u\" xlink:href=\"#v\"/><use id=\"v\" xlink:href=\"#u\"/>"), true, ""},
      {"pattern naming itself",
       Doc("<pattern id=\"p\" width=\"2\" height=\"2\"><rect width=\"1\" height=\"1\" fill=\"url(#p)\"/></pattern>"
           "<rect width=\"9\" height=\"9\" fill=\"url(#p)\"/>"),
       true, ""},
      {"mask naming itself",
       Doc("<mask id=\"k\"><rect width=\"5\" height=\"5\" mask=\"url(#k)\"/></mask><rect width=\"9\" height=\"9\" "
           "mask=\"url(#k)\"/>"),
       true, ""},
      {"megabyte id", Doc("<rect id=\"" + bigId + "\" width=\"2\" height=\"2\"/><use xlink:href=\"#" + bigId + "\"/>"),
       true, ""},
      {"bad numbers",
       Doc("<rect width=\"1e999\" height=\"-5\" transform=\"scale(1e308) rotate(nan)\"/><circle r=\"--\"/>"
           "<path d=\"M1e999 1e999 A1e999 1 0 0 1 -1e999 5 L.e5 ..5\"/><polygon points=\"1,2,3\"/>",
           "width=\"10\" height=\"10\""),
       true, ""},
  };
  // Smaller budgets than the default keep the sanitizer run short; the
  // default ones end the same documents the same way.
  const TSVGImportLimits saved = SVGImportLimits();
  SVGImportLimits().MaxObjects = 1 << 12;
  SVGImportLimits().MaxCommands = 1 << 16;
  struct Restore {
    TSVGImportLimits limits;
    ~Restore() { SVGImportLimits() = limits; }
  } restore{saved};
  for (const auto& c : cases) {
    TMovie movie;
    std::string reason;
    EXPECT_EQ(LoadSVGIntoMovie(c.document, movie, false, reason), c.imports) << c.name << ": " << reason;
    if (!c.imports) {
      EXPECT_EQ(reason, c.reason) << c.name;
      continue;
    }
    TSVGRenderOptions options;
    options.Width = 64;
    options.Height = 64;
    TSVGPicture picture;
    EXPECT_TRUE(RenderSVGMovie(movie, options, picture, reason)) << c.name << ": " << reason;
  }
  // 10^5 nested groups are beyond the XML reader's depth.
  TSVGPicture picture;
  std::string reason;
  EXPECT_FALSE(RenderSVGToPicture(Doc(Repeat("<g>", 100000) + Repeat("</g>", 100000)), {}, picture, reason));
  EXPECT_EQ(reason, "XML refused: elements nested deeper than 256");
  EXPECT_FALSE(RenderSVGToPicture(Doc("<svg", ""), {}, picture, reason));
  EXPECT_EQ(reason, "XML syntax error");
}

TEST(SVGImport, PictureRoad) {
  const struct {
    std::string document, reason;
  } refused[] = {
      {"<svg", "XML syntax error"},
      {"<html><svg/></html>", "not an SVG document"},
      {Doc("", "width=\"1e9\" height=\"10\""), "picture too large: 1000000000 x 10"},
      {Doc("", "width=\"20000\" height=\"4000\""), "picture too large: 20000 x 4000"},
      {Doc("", "viewBox=\"0 0 1e308in 10\" width=\"5\" height=\"5\""), "picture too large: inf x 10"},
      // A size that is not a number (inf times 0 in the content) fails the import.
      {Doc("<path d=\"M1 1 L2 2\" transform=\"scale(1e308in) scale(0)\"/>", ""), "SVG import failed"},
  };
  for (const auto& r : refused) {
    TSVGPicture picture;
    std::string reason;
    EXPECT_FALSE(RenderSVGToPicture(r.document, {}, picture, reason)) << r.document;
    EXPECT_EQ(reason, r.reason) << r.document;
  }
  TSVGPicture picture;
  std::string reason;
  ASSERT_TRUE(RenderSVGToPicture(
      Doc("<rect x=\"2\" y=\"2\" width=\"4\" height=\"4\" fill=\"#ff8000\" fill-opacity=\"0.5\"/>", "width=\"8.4\" "
          "height=\"6\""),
      {}, picture, reason))
      << reason;
  EXPECT_EQ(picture.Width, 8);
  EXPECT_EQ(picture.Height, 6);
  EXPECT_EQ(picture.Pixels[0], 0u);
  // Straight alpha: a translucent colour on the clear picture keeps its colour.
  EXPECT_EQ(picture.Pixels[3 * 8 + 3], 0x80FF8000u);
}

// Pictures of 40 x 40 against rsvg-convert: at the probes against the
// pixels it gave for them, and where it is installed every pixel against
// the picture it gives now. Pixels agree when their premultiplied channels
// are within 16 of each other, as in the fixture comparison.
struct TProbe {
  int x, y;
  std::uint32_t argb;  // straight alpha
};
struct TPictureCase {
  const char* name;
  std::string body;
  std::vector<TProbe> probes;
};

bool SamePixel(std::uint32_t a, std::uint32_t b) {
  const int alphaA = static_cast<int>(a >> 24), alphaB = static_cast<int>(b >> 24);
  if (std::abs(alphaA - alphaB) > 16) return false;
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = (static_cast<int>((a >> shift) & 0xFF) * alphaA + 127) / 255;
    const int cb = (static_cast<int>((b >> shift) & 0xFF) * alphaB + 127) / 255;
    if (std::abs(ca - cb) > 16) return false;
  }
  return true;
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

void ExpectLikeRsvgConvert(const std::vector<TPictureCase>& cases) {
  const bool rsvg = test::HaveProgram("rsvg-convert");
  test::TempDir dir;
  for (const auto& c : cases) {
    const std::string svg = Doc(c.body, "width=\"40\" height=\"40\"");
    TSVGPicture picture;
    std::string reason;
    ASSERT_TRUE(RenderSVGToPicture(svg, {}, picture, reason)) << c.name << ": " << reason;
    ASSERT_EQ(picture.Pixels.size(), 1600u) << c.name;
    for (const auto& p : c.probes) {
      const std::uint32_t ours = picture.Pixels[static_cast<std::size_t>(p.y * 40 + p.x)];
      EXPECT_TRUE(SamePixel(ours, p.argb)) << c.name << " at (" << p.x << ", " << p.y << "): " << Hex(ours)
                                           << " against " << Hex(p.argb);
    }
    if (!rsvg) continue;
    test::WriteText(dir / "case.svg", svg);
    const auto run = test::RunProgram(
        {"rsvg-convert", "-w", "40", "-h", "40", (dir / "case.svg").string(), "-o", (dir / "case.png").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string png = test::ReadText(dir / "case.png");
    platform::TDecodedImage peer;
    ASSERT_TRUE(platform::DecodePNG(
        std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), peer));
    ASSERT_EQ(peer.Pixels.size(), 6400u);
    int off = 0;
    std::string first;
    for (std::size_t i = 0; i < 1600; ++i) {
      const std::uint8_t* q = &peer.Pixels[4 * i];
      const std::uint32_t theirs = (std::uint32_t{q[3]} << 24) | (std::uint32_t{q[0]} << 16) |
                                   (std::uint32_t{q[1]} << 8) | q[2];
      if (SamePixel(picture.Pixels[i], theirs)) continue;
      if (off++ == 0)
        first = " first at (" + std::to_string(i % 40) + ", " + std::to_string(i / 40) + "): " +
                Hex(picture.Pixels[i]) + " against " + Hex(theirs);
    }
    EXPECT_EQ(off, 0) << c.name << first;
  }
}

// Element type selectors apply: after the presentation attributes, before
// class rules (more specific) and "style"; "stop" rules colour gradient
// stops; a bare name selects elements of that name only, never a class.
TEST(SVGImport, ElementSelectorsApplyBeneathClasses) {
  const std::string sheet =
      "<style>rect{fill:green} .b{fill:blue} line{stroke:red;stroke-width:4} stop{stop-color:#00f} "
      "rect{stroke:none} g{fill:yellow}</style>";
  ExpectLikeRsvgConvert({
      {"element rule", sheet + "<rect width=\"10\" height=\"10\"/>", {{5, 5, 0xFF008000u}}},
      {"over a presentation attribute", sheet + "<rect width=\"10\" height=\"10\" fill=\"red\" stroke=\"red\"/>",
       {{5, 5, 0xFF008000u}, {0, 0, 0xFF008000u}}},
      {"class beats element, in either order",
       "<style>.b{fill:blue} rect{fill:green}</style><rect width=\"10\" height=\"10\" class=\"b\"/>",
       {{5, 5, 0xFF0000FFu}}},
      {"style beats both", sheet + "<rect width=\"10\" height=\"10\" class=\"b\" style=\"fill:#ff0\"/>",
       {{5, 5, 0xFFFFFF00u}}},
      {"another element's rule", sheet + "<line x1=\"0\" y1=\"20\" x2=\"40\" y2=\"20\"/>",
       {{20, 19, 0xFFFF0000u}, {20, 25, 0x00000000u}}},
      {"inherited from a group's rule", sheet + "<g><path d=\"M0 0h10v10h-10z\"/></g>", {{5, 5, 0xFFFFFF00u}}},
      {"stop rule",
       sheet + "<linearGradient id=\"l\"><stop offset=\"0\"/><stop offset=\"1\"/></linearGradient>"
               "<path d=\"M0 0h10v10h-10z\" fill=\"url(#l)\"/>",
       {{5, 5, 0xFF0000FFu}}},
      {"a bare name is no class", "<style>r{fill:red}</style><rect width=\"10\" height=\"10\" class=\"r\"/>",
       {{5, 5, 0xFF000000u}}},
  });
}

// Every container keeps its own place in the transform tree: a "switch"
// is a group of its chosen child (its transform, opacity and clip path
// act on that child only, never on the shapes around it), an "a" is a
// group, and a "symbol" draws only where a "use" names it, through its
// view box and never with a transform of its own.
TEST(SVGImport, ContainersKeepTheirPlaceInTheTransformTree) {
  ExpectLikeRsvgConvert({
      {"g transform around a switch",
       "<g transform=\"translate(20,20)\"><rect width=\"5\" height=\"5\" fill=\"blue\"/><switch><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></switch></g>",
       {{2, 2, 0x00000000u}, {22, 22, 0xFF0000FFu}, {32, 22, 0xFF008000u}}},
      {"switch transform stays inside",
       "<switch transform=\"scale(2)\"><rect width=\"5\" height=\"5\" fill=\"green\"/></switch><rect x=\"20\" y=\"15\" width=\"5\" height=\"5\" fill=\"blue\"/>",
       {{7, 7, 0xFF008000u}, {22, 17, 0xFF0000FFu}, {32, 32, 0x00000000u}}},
      {"switch opacity stays inside",
       "<switch opacity=\"0.5\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></switch><rect width=\"5\" height=\"5\" fill=\"blue\"/>",
       {{2, 2, 0xFF0000FFu}, {12, 2, 0x80008000u}}},
      {"group opacity over a switch",
       "<g opacity=\"0.5\"><switch><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></switch><rect width=\"5\" height=\"5\" fill=\"blue\"/></g>",
       {{2, 2, 0x800000FFu}, {12, 2, 0x80008000u}}},
      {"switches inside switches",
       "<switch transform=\"translate(5,5)\"><switch transform=\"translate(5,5)\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></switch></switch><rect width=\"5\" height=\"5\" fill=\"blue\"/>",
       {{2, 2, 0xFF0000FFu}, {22, 12, 0xFF008000u}}},
      {"exporter fallback",
       "<switch><foreignObject requiredExtensions=\"http://ns.adobe.com/AdobeIllustrator/10.0/\" width=\"9\" height=\"9\"/><g transform=\"translate(20,20)\"><rect width=\"5\" height=\"5\" fill=\"blue\"/></g></switch><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/>",
       {{22, 22, 0xFF0000FFu}, {12, 2, 0xFF008000u}, {2, 2, 0x00000000u}}},
      {"clip path on a switch",
       "<clipPath id=\"c\"><rect width=\"10\" height=\"10\"/></clipPath><switch clip-path=\"url(#c)\"><rect width=\"20\" height=\"20\" fill=\"green\"/></switch>",
       {{5, 5, 0xFF008000u}, {15, 5, 0x00000000u}}},
      {"used switch",
       "<defs><switch id=\"s\" transform=\"translate(10,10)\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></switch></defs><use xlink:href=\"#s\"/><rect width=\"5\" height=\"5\" fill=\"blue\"/>",
       {{2, 2, 0xFF0000FFu}, {22, 12, 0xFF008000u}}},
      {"a",
       "<g transform=\"translate(10,10)\"><a transform=\"translate(5,5)\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></a><rect width=\"5\" height=\"5\" fill=\"blue\"/></g>",
       {{12, 12, 0xFF0000FFu}, {27, 17, 0xFF008000u}}},
      {"symbol drawn only where used",
       "<symbol id=\"s\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></symbol><use xlink:href=\"#s\" x=\"10\" y=\"10\"/>",
       {{12, 2, 0x00000000u}, {22, 12, 0xFF008000u}}},
      {"symbol view box",
       "<defs><symbol id=\"s\" viewBox=\"0 0 10 10\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></symbol></defs><use xlink:href=\"#s\" x=\"10\" y=\"10\" width=\"20\" height=\"20\"/>",
       {{22, 12, 0x00000000u}, {32, 12, 0xFF008000u}, {29, 12, 0x00000000u}}},
      {"symbol aspect ratio",
       "<defs><symbol id=\"s\" viewBox=\"0 0 20 10\"><rect width=\"20\" height=\"10\" fill=\"green\"/></symbol></defs><use xlink:href=\"#s\" width=\"20\" height=\"20\"/>",
       {{10, 2, 0x00000000u}, {10, 10, 0xFF008000u}, {10, 18, 0x00000000u}}},
      {"symbol transform not read",
       "<defs><symbol id=\"s\" transform=\"translate(5,5)\"><rect x=\"10\" width=\"5\" height=\"5\" fill=\"green\"/></symbol></defs><use xlink:href=\"#s\" x=\"10\" y=\"10\"/>",
       {{22, 12, 0xFF008000u}, {27, 17, 0x00000000u}}},
  });
}

// A used element inherits from the "use" as a child from its group: its
// own attributes, class rules and "style" win, opacities multiply, and
// the use's transform and translation act after the element's own.
TEST(SVGImport, UsedElementsInheritFromTheUse) {
  ExpectLikeRsvgConvert({
      {"own fill over the use's",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"green\"/></defs><use xlink:href=\"#r\" fill=\"red\"/>",
       {{5, 5, 0xFF008000u}}},
      {"own fill over the use's style",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"green\"/></defs><use xlink:href=\"#r\" style=\"fill:red\"/>",
       {{5, 5, 0xFF008000u}}},
      {"own class over the use's",
       "<style>.g{fill:green}.r{fill:red}</style><defs><rect id=\"r\" width=\"10\" height=\"10\" class=\"g\"/></defs><use xlink:href=\"#r\" class=\"r\" style=\"fill:red\"/>",
       {{5, 5, 0xFF008000u}}},
      {"own style over the use's",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"red\" style=\"fill:blue\"/></defs><use xlink:href=\"#r\" style=\"fill:red\"/>",
       {{5, 5, 0xFF0000FFu}}},
      {"inherited fill",
       "<style>.g{fill:green}</style><defs><rect id=\"r\" width=\"10\" height=\"10\"/></defs><use xlink:href=\"#r\" class=\"g\"/><use xlink:href=\"#r\" x=\"20\" fill=\"blue\"/>",
       {{5, 5, 0xFF008000u}, {25, 5, 0xFF0000FFu}}},
      {"group children",
       "<defs><g id=\"g\" fill=\"green\"><rect width=\"10\" height=\"10\"/><rect x=\"10\" width=\"10\" height=\"10\" fill=\"blue\"/></g></defs><use xlink:href=\"#g\" fill=\"red\" x=\"5\" y=\"5\"/>",
       {{10, 10, 0xFF008000u}, {20, 10, 0xFF0000FFu}}},
      {"stroke and opacities",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"green\" stroke=\"blue\" stroke-width=\"4\" fill-opacity=\"0.5\"/></defs><use xlink:href=\"#r\" x=\"10\" y=\"10\" stroke=\"red\" stroke-width=\"8\" fill-opacity=\"1\"/>",
       {{15, 15, 0x80008000u}, {10, 15, 0xFF0000FFu}, {7, 15, 0x00000000u}}},
      {"inherited fill opacity",
       "<defs><path id=\"p\" d=\"M0 0H10V10H0z\" fill=\"green\"/></defs><use xlink:href=\"#p\" fill=\"red\" fill-opacity=\"0.5\" x=\"5\"/>",
       {{10, 5, 0x80008000u}}},
      {"opacities multiply",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"blue\" opacity=\"0.5\"/></defs><use xlink:href=\"#r\" opacity=\"0.5\"/>",
       {{5, 5, 0x400000FFu}}},
      {"nested opacities multiply",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"blue\" opacity=\"0.5\"/><use id=\"u\" xlink:href=\"#r\" opacity=\"0.5\"/></defs><use xlink:href=\"#u\" opacity=\"0.5\"/>",
       {{5, 5, 0x200000FFu}}},
      {"group opacity",
       "<defs><g id=\"g\"><rect width=\"20\" height=\"20\" fill=\"blue\"/><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"blue\"/></g></defs><use xlink:href=\"#g\" opacity=\"0.5\"/>",
       {{5, 5, 0x800000FFu}, {15, 15, 0x800000FFu}, {25, 25, 0x800000FFu}}},
      {"use transform before own",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" transform=\"translate(5,0)\" fill=\"green\"/></defs><use xlink:href=\"#r\" transform=\"scale(2)\"/>",
       {{5, 5, 0x00000000u}, {15, 5, 0xFF008000u}, {25, 5, 0xFF008000u}}},
      {"x after own transform",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" x=\"5\" transform=\"scale(2)\" fill=\"green\"/></defs><use xlink:href=\"#r\" x=\"10\"/>",
       {{15, 5, 0x00000000u}, {25, 5, 0xFF008000u}, {35, 5, 0xFF008000u}}},
      {"transform x and own",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" transform=\"translate(5,5)\" fill=\"green\"/></defs><use xlink:href=\"#r\" x=\"10\" transform=\"scale(2)\"/>",
       {{25, 15, 0x00000000u}, {35, 25, 0xFF008000u}}},
      {"nested use",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\"/><use id=\"u\" xlink:href=\"#r\" fill=\"green\" x=\"5\"/></defs><use xlink:href=\"#u\" fill=\"red\" x=\"10\" y=\"10\"/>",
       {{20, 15, 0xFF008000u}}},
      {"href",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"green\"/><rect id=\"q\" width=\"10\" height=\"10\" fill=\"red\"/></defs><use href=\"#r\" x=\"20\"/><use href=\"#r\" xlink:href=\"#q\"/>",
       {{25, 5, 0xFF008000u}, {5, 5, 0xFF008000u}}},
      {"gradient href",
       "<defs><linearGradient id=\"a\"><stop offset=\"0\" stop-color=\"green\"/><stop offset=\"1\" stop-color=\"blue\"/></linearGradient><linearGradient id=\"b\" href=\"#a\"/></defs><rect width=\"40\" height=\"10\" fill=\"url(#b)\"/>",
       {{1, 5, 0xFF007B0Au}, {38, 5, 0xFF0005F5u}}},
      {"width and height of a use",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"green\"/></defs><use xlink:href=\"#r\" width=\"50\" height=\"50\" x=\"3\" y=\"3\"/>",
       {{8, 8, 0xFF008000u}, {20, 20, 0x00000000u}}},
      {"clip path on a use",
       "<defs><clipPath id=\"c\"><rect width=\"5\" height=\"5\"/></clipPath><rect id=\"r\" width=\"10\" height=\"10\" fill=\"green\"/></defs><use xlink:href=\"#r\" x=\"10\" y=\"10\" clip-path=\"url(#c)\"/><use xlink:href=\"#r\" x=\"20\" y=\"20\" clip-path=\"url(#c)\"/>",
       {{12, 12, 0xFF008000u}, {17, 17, 0x00000000u}, {22, 22, 0xFF008000u}}},
  });
}

// A clip path holds shapes, texts and uses of them only; a region with
// nothing in it hides what it clips; a used symbol's viewport of zero or
// negative size shows nothing; the lengths of a "use" are those of the
// viewport; and of two elements with one id the first is the one named.
TEST(SVGImport, ClipPathsSymbolsAndIdsLikeRsvgConvert) {
  const std::string blue = "<rect width=\"40\" height=\"40\" fill=\"blue\" clip-path=\"url(#c)\"/>";
  const std::string red = "<rect width=\"40\" height=\"40\" fill=\"red\" clip-path=\"url(#c)\"/>";
  const std::string corner = "<rect x=\"20\" y=\"20\" width=\"20\" height=\"20\"/>";
  const std::vector<TProbe> cornerOnly = {{10, 10, 0}, {30, 10, 0}, {30, 30, 0xFF0000FFu}};
  const std::vector<TProbe> nothing = {{5, 5, 0}, {20, 20, 0}, {35, 35, 0}};
  const std::string symbol = "<symbol id=\"s\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"10\" fill=\"red\"/></symbol>";
  ExpectLikeRsvgConvert({
      {"link in a clip path", "<clipPath id=\"c\"><a><rect width=\"20\" height=\"20\"/></a>" + corner + "</clipPath>" + blue,
       cornerOnly},
      {"group in a clip path", "<clipPath id=\"c\"><g><rect width=\"20\" height=\"20\"/></g>" + corner + "</clipPath>" + blue,
       cornerOnly},
      {"switch in a clip path",
       "<clipPath id=\"c\"><switch><rect width=\"20\" height=\"20\"/></switch>" + corner + "</clipPath>" + blue, cornerOnly},
      {"use of a group in a clip path",
       "<defs><g id=\"g\"><rect width=\"20\" height=\"20\"/></g></defs><clipPath id=\"c\"><use href=\"#g\"/>" + corner +
           "</clipPath>" + blue,
       cornerOnly},
      {"use of a shape in a clip path",
       "<defs><rect id=\"r\" width=\"20\" height=\"20\"/></defs><clipPath id=\"c\"><use href=\"#r\"/>" + corner +
           "</clipPath>" + blue,
       {{10, 10, 0xFF0000FFu}, {30, 10, 0}, {30, 30, 0xFF0000FFu}}},
      {"empty clip path", "<clipPath id=\"c\"/>" + red, nothing},
      {"clip path of a line", "<clipPath id=\"c\"><line x2=\"40\" y2=\"40\"/></clipPath>" + red, nothing},
      {"clip path of hidden and empty shapes",
       "<clipPath id=\"c\"><rect width=\"40\" height=\"40\" visibility=\"hidden\"/><circle r=\"9\" display=\"none\"/>"
       "<path d=\"\"/></clipPath>" + red,
       nothing},
      {"symbol viewport of zero width",
       symbol + "<use href=\"#s\" x=\"10\" y=\"10\" width=\"0\" height=\"20\"/>", {{15, 15, 0}, {12, 25, 0}}},
      {"symbol viewport of negative width",
       symbol + "<use href=\"#s\" x=\"10\" y=\"10\" width=\"-20\" height=\"20\"/>", {{15, 15, 0}, {5, 15, 0}}},
      {"symbol without view box, zero height",
       "<symbol id=\"s\"><rect width=\"10\" height=\"10\" fill=\"red\"/></symbol><use href=\"#s\" height=\"0\"/>",
       {{5, 5, 0}}},
      {"percentages on a use",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"blue\"/></defs><use href=\"#r\" x=\"50%\" y=\"25%\"/>",
       {{25, 15, 0xFF0000FFu}, {5, 5, 0}, {15, 15, 0}}},
      {"units and percentages on a use",
       "<defs><rect id=\"r\" width=\"10\" height=\"10\" fill=\"blue\"/></defs><use href=\"#r\" x=\"12px\" y=\"30%\"/>",
       {{17, 17, 0xFF0000FFu}, {10, 17, 0}, {17, 10, 0}}},
      {"percentage width of a used symbol",
       symbol + "<use href=\"#s\" width=\"50%\" height=\"50%\"/>", {{10, 10, 0xFFFF0000u}, {30, 30, 0}}},
      {"first of two elements with one id",
       "<defs><rect id=\"d\" width=\"20\" height=\"20\" fill=\"green\"/><rect id=\"d\" width=\"20\" height=\"20\" "
       "fill=\"red\"/></defs><use href=\"#d\" x=\"10\" y=\"10\"/>",
       {{20, 20, 0xFF008000u}}},
      {"first of two gradients with one id",
       "<linearGradient id=\"g\"><stop stop-color=\"green\"/></linearGradient><linearGradient id=\"g\"><stop "
       "stop-color=\"red\"/></linearGradient><rect width=\"20\" height=\"20\" fill=\"url(#g)\"/>",
       {{10, 10, 0xFF008000u}}},
  });
}

// Lengths in "em" and "ex" are of the element's own font size (its
// "font-size" read first, wherever it stands), a font size in "em" or "%"
// of the inherited one.
TEST(SVGImport, FontRelativeLengthsLikeRsvgConvert) {
  ExpectLikeRsvgConvert({
      {"em rect", "<g font-size=\"16\"><rect x=\"1em\" y=\"1em\" width=\"2em\" height=\"2em\" fill=\"blue\"/></g>",
       {{10, 10, 0}, {17, 17, 0xFF0000FFu}, {39, 39, 0xFF0000FFu}}},
      {"em use",
       "<defs><rect id=\"r\" width=\"8\" height=\"8\" fill=\"blue\"/></defs><g font-size=\"16\"><use href=\"#r\" "
       "x=\"1ex\" y=\"2em\"/></g>",
       {{2, 2, 0}, {10, 34, 0xFF0000FFu}, {10, 30, 0}, {17, 34, 0}}},
      {"em of own font size",
       "<g font-size=\"10\"><rect font-size=\"2em\" width=\"1em\" height=\"1em\" fill=\"blue\" "
       "style=\"stroke-width:0.25em;font-size:15px\" stroke=\"green\"/></g>",
       {{5, 5, 0xFF0000FFu}, {15, 7, 0xFF008000u}, {19, 19, 0}}},
      {"font size in percent",
       "<g font-size=\"20\"><rect font-size=\"50%\" x=\"1em\" width=\"1em\" height=\"2em\" fill=\"blue\"/></g>",
       {{5, 5, 0}, {15, 15, 0xFF0000FFu}, {15, 25, 0}}},
      {"em from a class rule",
       "<style>.f{font-size:8px}</style><rect class=\"f\" x=\"1em\" y=\"1ex\" width=\"2em\" height=\"2em\" "
       "fill=\"blue\" font-size=\"20\"/>",
       {{5, 2, 0}, {10, 6, 0xFF0000FFu}, {23, 18, 0xFF0000FFu}, {26, 21, 0}}},
      {"em with exponent",
       "<rect x=\"1e1\" y=\"1e1em\" width=\"1.5e1\" height=\"10\" fill=\"blue\" font-size=\"2\"/>",
       {{12, 22, 0xFF0000FFu}, {12, 30, 0}, {30, 22, 0}}},
      {"em of circle and line",
       "<circle font-size=\"10\" cx=\"1em\" cy=\"1em\" r=\"0.5em\" fill=\"blue\"/><line font-size=\"10\" x1=\"2em\" "
       "y1=\"2em\" x2=\"4em\" y2=\"4em\" stroke=\"green\" stroke-width=\"0.4em\"/>",
       {{10, 10, 0xFF0000FFu}, {3, 10, 0}, {30, 30, 0xFF008000u}, {25, 30, 0}}},
      // Dash lengths in "em" and "ex" are of the font size of the graphic
      // that draws them, also when they are inherited.
      {"em dashes",
       "<line font-size=\"10\" x2=\"40\" y1=\"5\" y2=\"5\" stroke=\"blue\" stroke-width=\"4\" "
       "stroke-dasharray=\"1em 1em\"/><line font-size=\"20\" x2=\"40\" y1=\"15\" y2=\"15\" stroke=\"blue\" "
       "stroke-width=\"4\" stroke-dasharray=\"0.5ex\" stroke-dashoffset=\"0.25em\"/>",
       {{5, 5, 0xFF0000FFu}, {15, 5, 0}, {25, 5, 0xFF0000FFu}, {2, 15, 0}, {7, 15, 0xFF0000FFu}, {12, 15, 0}}},
      {"inherited em dashes",
       "<g font-size=\"20\" stroke-dasharray=\"0.5em\" stroke-dashoffset=\"0.5em\" stroke=\"blue\" "
       "stroke-width=\"4\"><line font-size=\"10\" x2=\"40\" y1=\"5\" y2=\"5\"/><line x2=\"40\" y1=\"15\" "
       "y2=\"15\"/></g>",
       {{2, 5, 0}, {7, 5, 0xFF0000FFu}, {12, 5, 0}, {5, 15, 0}, {15, 15, 0xFF0000FFu}, {25, 15, 0}}},
      {"px dashes", "<line x2=\"40\" y1=\"5\" y2=\"5\" stroke=\"blue\" stroke-width=\"4\" stroke-dasharray=\"10px, 5px\"/>",
       {{5, 5, 0xFF0000FFu}, {12, 5, 0}, {20, 5, 0xFF0000FFu}}},
  });
  // A dash pattern reaches the graphic as plain numbers in user units; a
  // percentage is a fraction there, as every stroke length of the style.
  const struct {
    const char* attributes;
    const char* pattern;
    double start;
  } dashes[] = {{"stroke-dasharray=\"1em 1em\" font-size=\"10\"", "10 10", 0},
                {"stroke-dasharray=\"2,1ex\" stroke-dashoffset=\"-1ex\" font-size=\"8\"", "2 4", -4},
                {"stroke-dasharray=\"5, 2.5\"", "5, 2.5", 0},
                {"stroke-dasharray=\"1e1 2E1\"", "1e1 2E1", 0},
                {"stroke-dasharray=\"50%\" stroke-dashoffset=\"1in\"", "0.5", 90},
                {"style=\"stroke-dasharray:1em;font-size:4px\"", "4", 0}};
  for (const auto& d : dashes) {
    auto movie = Import(Doc(std::string("<line x2=\"10\" stroke=\"blue\" ") + d.attributes + "/>"));
    auto* line = Object<TMovieLine>(*movie, 0);
    ASSERT_NE(line, nullptr) << d.attributes;
    EXPECT_EQ(line->Settings.Pattern, d.pattern) << d.attributes;
    EXPECT_DOUBLE_EQ(line->Settings.PatternStart, d.start) << d.attributes;
  }
  // The root's own size, in its own font size.
  TSVGPicture picture;
  std::string reason;
  ASSERT_TRUE(RenderSVGToPicture(Doc("", "width=\"2em\" height=\"1em\" font-size=\"16\""), {}, picture, reason)) << reason;
  EXPECT_EQ(picture.Width, 32);
  EXPECT_EQ(picture.Height, 16);
}

// Percentages inside a used symbol or a nested "svg" are of its viewport:
// of its view box, or without one of its width and height; a circle's
// radius of the viewport's diagonal over the square root of 2. A nested
// "svg" is placed after its transform, and what it draws outside its
// viewport shows only with a visible overflow.
TEST(SVGImport, PercentagesOfTheNearestViewportLikeRsvgConvert) {
  ExpectLikeRsvgConvert({
      {"symbol percentages",
       "<defs><symbol id=\"s\" viewBox=\"0 0 10 10\"><rect x=\"50%\" y=\"50%\" width=\"2\" height=\"2\" "
       "fill=\"blue\"/></symbol></defs><use href=\"#s\" width=\"32\" height=\"32\"/>",
       {{18, 18, 0xFF0000FFu}, {10, 10, 0}, {24, 24, 0}}},
      {"use inside a symbol",
       "<defs><rect id=\"r\" width=\"4\" height=\"4\" fill=\"blue\"/><symbol id=\"s\" viewBox=\"0 0 10 10\"><use "
       "href=\"#r\" x=\"50%\" y=\"50%\"/></symbol></defs><use href=\"#s\" width=\"40\" height=\"40\"/>",
       {{25, 25, 0xFF0000FFu}, {15, 15, 0}, {36, 36, 0}}},
      {"group inside a symbol",
       "<defs><symbol id=\"s\" viewBox=\"0 0 10 10\"><g><rect x=\"50%\" width=\"50%\" height=\"50%\" "
       "fill=\"blue\"/></g></symbol></defs><use href=\"#s\" x=\"10\" y=\"10\" width=\"20\" height=\"20\" "
       "opacity=\"0.5\"/>",
       {{25, 15, 0x800000FFu}, {15, 15, 0}, {25, 25, 0}}},
      {"circle radius in a tall view box",
       "<defs><symbol id=\"s\" viewBox=\"0 0 10 20\"><circle cx=\"50%\" cy=\"50%\" r=\"10%\" "
       "fill=\"blue\"/></symbol></defs><use href=\"#s\" width=\"40\" height=\"40\"/>",
       {{20, 20, 0xFF0000FFu}, {20, 25, 0}, {14, 20, 0}}},
      {"nested svg view box",
       "<svg x=\"5\" y=\"5\" width=\"30\" height=\"20\" viewBox=\"0 0 10 10\"><rect x=\"50%\" width=\"50%\" "
       "height=\"100%\" fill=\"blue\"/><circle r=\"50%\" fill=\"green\"/></svg>",
       {{20, 15, 0xFF0000FFu}, {14, 15, 0}, {30, 22, 0}, {7, 7, 0xFF008000u}, {3, 3, 0}}},
      {"nested svg clips",
       "<svg x=\"10\" y=\"10\" width=\"20\" height=\"20\"><rect x=\"-5\" width=\"40\" height=\"5\" "
       "fill=\"blue\"/></svg>",
       {{8, 12, 0}, {12, 12, 0xFF0000FFu}, {32, 12, 0}}},
      {"nested svg overflow visible",
       "<svg x=\"10\" y=\"10\" width=\"20\" height=\"20\" style=\"overflow:auto\"><rect x=\"-5\" width=\"40\" "
       "height=\"5\" fill=\"blue\"/></svg><svg x=\"10\" y=\"20\" width=\"20\" height=\"20\" "
       "overflow=\"visible\"><rect x=\"-5\" width=\"40\" height=\"5\" fill=\"green\"/></svg>",
       {{8, 12, 0xFF0000FFu}, {32, 12, 0xFF0000FFu}, {8, 22, 0xFF008000u}, {32, 22, 0xFF008000u}}},
      {"nested svg transform",
       "<svg x=\"10\" y=\"10\" width=\"20\" height=\"20\" transform=\"translate(10,0)\"><rect width=\"100%\" "
       "height=\"100%\" fill=\"blue\"/></svg>",
       {{15, 15, 0}, {25, 15, 0xFF0000FFu}, {35, 25, 0xFF0000FFu}}},
      {"nested svg slice",
       "<svg x=\"10\" y=\"10\" width=\"20\" height=\"20\" viewBox=\"0 0 20 10\" preserveAspectRatio=\"xMidYMid "
       "slice\"><rect width=\"20\" height=\"10\" fill=\"blue\"/><rect width=\"5\" height=\"5\" "
       "fill=\"green\"/></svg>",
       {{5, 15, 0}, {12, 15, 0xFF0000FFu}, {20, 15, 0xFF0000FFu}, {35, 15, 0}}},
      {"nested svg of no size, with opacity and clip path",
       "<svg width=\"20\" height=\"0\"><rect width=\"10\" height=\"10\" fill=\"red\"/></svg><svg width=\"50%\" "
       "height=\"50%\" opacity=\"0.5\" clip-path=\"url(#c)\"><clipPath id=\"c\"><rect width=\"10\" "
       "height=\"10\"/></clipPath><rect width=\"100%\" height=\"100%\" fill=\"blue\"/></svg>",
       {{5, 5, 0x800000FFu}, {15, 15, 0}}},
  });
  // Without a view box the viewport is the use's width and height (SVG 1.1
  // section 5.6: the symbol becomes an "svg" of that size), as browsers
  // draw it; rsvg-convert 2.54 takes the percentages of the outer viewport.
  TSVGPicture picture;
  std::string reason;
  ASSERT_TRUE(RenderSVGToPicture(
      Doc("<defs><symbol id=\"s\"><rect x=\"50%\" y=\"25%\" width=\"50%\" height=\"10%\" fill=\"blue\"/></symbol>"
          "</defs><use href=\"#s\" width=\"20\" height=\"20\"/>",
          "width=\"40\" height=\"40\""),
      {}, picture, reason))
      << reason;
  for (const auto& p : std::vector<TProbe>{{15, 5, 0xFF0000FFu}, {8, 5, 0}, {21, 5, 0}, {15, 7, 0}, {25, 11, 0}})
    EXPECT_TRUE(SamePixel(picture.Pixels[static_cast<std::size_t>(p.y * 40 + p.x)], p.argb))
        << "(" << p.x << ", " << p.y << "): " << Hex(picture.Pixels[static_cast<std::size_t>(p.y * 40 + p.x)]);
}

// A clip path is the geometry of its shapes (SVG 1.1 section 14.3.5):
// their fill, stroke and opacity have no effect, their clip rule has, and
// hidden ones add nothing.
TEST(SVGImport, ClipPathsAreGeometryLikeRsvgConvert) {
  const std::string blue = "<rect width=\"40\" height=\"40\" fill=\"blue\" clip-path=\"url(#c)\"/>";
  ExpectLikeRsvgConvert({
      {"clip shape without fill",
       "<clipPath id=\"c\"><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"none\"/></clipPath>" + blue,
       {{5, 5, 0}, {20, 20, 0xFF0000FFu}}},
      {"clip shape with stroke only",
       "<clipPath id=\"c\"><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"none\" stroke=\"red\" "
       "stroke-width=\"8\"/></clipPath>" + blue,
       {{7, 7, 0}, {11, 11, 0xFF0000FFu}, {20, 20, 0xFF0000FFu}}},
      {"clip shapes hidden and unfilled",
       "<clipPath id=\"c\"><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"none\" visibility=\"hidden\"/>"
       "<rect width=\"10\" height=\"10\" fill=\"none\"/></clipPath>" + blue,
       {{5, 5, 0xFF0000FFu}, {20, 20, 0}}},
      {"clip shape transparent",
       "<clipPath id=\"c\"><rect x=\"10\" y=\"10\" width=\"20\" height=\"20\" opacity=\"0\" "
       "fill-opacity=\"0.2\"/></clipPath>" + blue,
       {{5, 5, 0}, {20, 20, 0xFF0000FFu}}},
      {"clip path without fill",
       "<defs><rect id=\"r\" x=\"5\" y=\"5\" width=\"20\" height=\"20\"/></defs><clipPath id=\"c\" "
       "fill=\"none\"><use href=\"#r\"/></clipPath>" + blue,
       {{2, 2, 0}, {10, 10, 0xFF0000FFu}}},
      {"clip rule, not fill rule",
       "<clipPath id=\"c\"><path d=\"M5 5h30v30h-30zM15 15h10v10h-10z\" clip-rule=\"evenodd\" fill=\"none\" "
       "fill-rule=\"nonzero\"/></clipPath>" + blue,
       {{10, 10, 0xFF0000FFu}, {20, 20, 0}}},
  });
}

// A chain of uses, each naming the next, draws up to the nesting budget
// (rsvg-convert draws 256 and more) and beyond it is refused by name;
// many uses of one long chain end within the budget of use expansions;
// clips nested deeper than painting goes (a group per use of a chain, a
// nested "svg" and its clip) are refused, not drawn in part.
TEST(SVGImport, UseChainsDrawOrAreRefused) {
  const auto chain = [](int n, const std::string& uses) {
    std::string body = "<defs><rect id=\"u0\" x=\"10\" y=\"10\" width=\"20\" height=\"20\" fill=\"blue\"/>";
    for (int i = 1; i <= n; ++i)
      body += "<use id=\"u" + std::to_string(i) + "\" href=\"#u" + std::to_string(i - 1) + "\"/>";
    return body + "</defs>" + uses;
  };
  const auto last = [](int n) { return "<use href=\"#u" + std::to_string(n) + "\"/>"; };
  const std::vector<TProbe> drawn = {{5, 5, 0}, {20, 20, 0xFF0000FFu}};
  ExpectLikeRsvgConvert({{"chain of 255 uses", chain(255, last(255)), drawn},
                         {"chain of 256 uses", chain(256, last(256)), drawn},
                         {"chain of 500 uses", chain(500, last(500)), drawn}});
  const std::string nesting = "SVG import refused: nesting deeper than 512 (containers, use expansions and texts)";
  const std::string clips = "SVG import refused: clips nested deeper than 256 (groups, uses, viewports and the "
                            "wrappers of clip paths, masks and markers)";
  // In a symbol never used, the chain is expanded only where it is used.
  std::string translucent = "<symbol><rect id=\"u0\" width=\"20\" height=\"20\" fill=\"blue\"/>";
  for (int i = 1; i <= 300; ++i)
    translucent += "<use id=\"u" + std::to_string(i) + "\" href=\"#u" + std::to_string(i - 1) + "\" opacity=\"0.9\"/>";
  translucent += "</symbol>" + last(300);
  const struct {
    std::string name, document, reason;
  } refused[] = {
      {"chain of 600 uses", Doc(chain(600, last(600))), nesting},
      {"chain of 100000 uses", Doc(chain(100000, last(100000))), nesting},
      {"chain of 500 uses inside groups", Doc(Repeat("<g>", 20) + chain(500, last(500)) + Repeat("</g>", 20)), nesting},
      {"uses of a long chain", Doc(chain(500, Repeat(last(500), 3000))),
       "SVG import refused: more than 262144 use elements expanded (uses of uses count each time)"},
      {"chain of 300 translucent uses", Doc(translucent), clips},
      {"100 nested svg elements",
       Doc(Repeat("<svg x=\"1\">", 100) + "<rect width=\"9\" height=\"9\"/>" + Repeat("</svg>", 100)), clips},
  };
  // A smaller budget than the default keeps the sanitizer run short.
  const TSVGImportLimits saved = SVGImportLimits();
  SVGImportLimits().MaxUseLevels = 1 << 18;
  struct Restore {
    TSVGImportLimits limits;
    ~Restore() { SVGImportLimits() = limits; }
  } restore{saved};
  for (const auto& r : refused) {
    TSVGPicture picture;
    std::string reason;
    EXPECT_FALSE(RenderSVGToPicture(r.document, {}, picture, reason)) << r.name;
    EXPECT_EQ(reason, r.reason) << r.name;
  }
}

// A link inside a text is text: its words take their place in the line
// between the words around them, on the same baseline. Against the picture
// rsvg-convert gave with DejaVu Sans (the blue word's pixels and their
// bounds), and where it is installed against the picture it gives now.
TEST(SVGImport, LinksInsideTextAreText) {
  const std::string font = fonttest::kDebianFonts[0];
  if (!std::filesystem::exists(font)) GTEST_SKIP() << font << " missing";
  struct FontsCleared {
    FontsCleared() { ClearMovieFonts(); }
    ~FontsCleared() { ClearMovieFonts(); }
  } cleared;
  RegisterMovieFont(font);
  const std::string svg =
      Doc("<text x=\"4\" y=\"40\" font-family=\"DejaVu Sans\" font-size=\"20\">Go <a href=\"https://e.org\"><tspan "
          "fill=\"blue\">here</tspan></a> now</text>",
          "width=\"200\" height=\"60\"");
  struct TInk {
    int count = 0, minX = 1 << 20, maxX = -1, minY = 1 << 20, maxY = -1;
  };
  // Opaque enough pixels, blue ones or all of them; straight ARGB.
  auto ink = [](const std::vector<std::uint32_t>& pixels, bool blueOnly) {
    TInk i;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
      const std::uint32_t p = pixels[k];
      const bool blue = (p & 0xFF) > 128 && ((p >> 16) & 0xFF) < 100 && ((p >> 8) & 0xFF) < 100;
      if ((p >> 24) <= 128 || (blueOnly && !blue)) continue;
      const int x = static_cast<int>(k % 200), y = static_cast<int>(k / 200);
      ++i.count;
      i.minX = std::min(i.minX, x);
      i.maxX = std::max(i.maxX, x);
      i.minY = std::min(i.minY, y);
      i.maxY = std::max(i.maxY, y);
    }
    return i;
  };
  auto expectLike = [](const TInk& ours, const TInk& theirs, const char* what) {
    EXPECT_NEAR(ours.count, theirs.count, theirs.count / 10 + 1) << what;
    EXPECT_NEAR(ours.minX, theirs.minX, 1) << what;
    EXPECT_NEAR(ours.maxX, theirs.maxX, 1) << what;
    EXPECT_NEAR(ours.minY, theirs.minY, 1) << what;
    EXPECT_NEAR(ours.maxY, theirs.maxY, 1) << what;
  };
  TSVGPicture picture;
  std::string reason;
  ASSERT_TRUE(RenderSVGToPicture(svg, {}, picture, reason)) << reason;
  ASSERT_EQ(picture.Pixels.size(), 12000u);
  expectLike(ink(picture.Pixels, true), {186, 40, 81, 25, 39}, "blue word against rsvg-convert 2.54");
  expectLike(ink(picture.Pixels, false), {468, 5, 129, 25, 39}, "line against rsvg-convert 2.54");
  if (!test::HaveProgram("rsvg-convert")) return;
  test::TempDir dir;
  test::WriteText(dir / "text.svg", svg);
  const auto run = test::RunProgram({"rsvg-convert", (dir / "text.svg").string(), "-o", (dir / "text.png").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string png = test::ReadText(dir / "text.png");
  platform::TDecodedImage peer;
  ASSERT_TRUE(platform::DecodePNG(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), peer));
  ASSERT_EQ(peer.Pixels.size(), 48000u);
  std::vector<std::uint32_t> theirs(12000);
  for (std::size_t k = 0; k < theirs.size(); ++k) {
    const std::uint8_t* q = &peer.Pixels[4 * k];
    theirs[k] = (std::uint32_t{q[3]} << 24) | (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
  }
  expectLike(ink(picture.Pixels, true), ink(theirs, true), "blue word against rsvg-convert now");
  expectLike(ink(picture.Pixels, false), ink(theirs, false), "line against rsvg-convert now");
}

// Texts need a font: DejaVu Sans registered for one test (skipped without it).
struct TDejaVu {
  TDejaVu() {
    ClearMovieFonts();
    if (std::filesystem::exists(fonttest::kDebianFonts[0])) RegisterMovieFont(fonttest::kDebianFonts[0]);
  }
  ~TDejaVu() { ClearMovieFonts(); }
  bool Missing() const { return MovieFonts().empty(); }
};

// A PNG file as straight 0xAARRGGBB pixels (empty when it does not decode).
std::vector<std::uint32_t> PNGPixels(const std::filesystem::path& file) {
  const std::string png = test::ReadText(file);
  platform::TDecodedImage image;
  if (!platform::DecodePNG(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()), image)) return {};
  std::vector<std::uint32_t> pixels(image.Pixels.size() / 4);
  for (std::size_t k = 0; k < pixels.size(); ++k) {
    const std::uint8_t* q = &image.Pixels[4 * k];
    pixels[k] = (std::uint32_t{q[3]} << 24) | (std::uint32_t{q[0]} << 16) | (std::uint32_t{q[1]} << 8) | q[2];
  }
  return pixels;
}

// rsvg-convert's picture of the document (empty without the program).
std::vector<std::uint32_t> RsvgPixels(const std::string& svg) {
  if (!test::HaveProgram("rsvg-convert")) return {};
  test::TempDir dir;
  test::WriteText(dir / "doc.svg", svg);
  const auto run = test::RunProgram({"rsvg-convert", (dir / "doc.svg").string(), "-o", (dir / "doc.png").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return PNGPixels(dir / "doc.png");
}

// Pixels whose premultiplied channels differ by more than 16, as in the
// fixture comparison (all of them when the sizes differ).
std::size_t PixelsOff(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  auto channel = [](std::uint32_t p, int shift) {
    const int alpha = static_cast<int>(p >> 24), v = static_cast<int>((p >> shift) & 0xFF);
    return shift == 24 ? v : (v * alpha + 127) / 255;
  };
  std::size_t off = 0;
  for (std::size_t k = 0; k < a.size(); ++k)
    for (int shift : {0, 8, 16, 24})
      if (std::abs(channel(a[k], shift) - channel(b[k], shift)) > 16) {
        ++off;
        break;
      }
  return off;
}

std::uint32_t MaxAlpha(const std::vector<std::uint32_t>& pixels) {
  std::uint32_t most = 0;
  for (std::uint32_t p : pixels) most = std::max(most, p >> 24);
  return most;
}

// An SVG document that names no encoding is UTF-8, or UTF-16 by its byte
// order mark (XML 1.0 section 4.3.3): its text draws as the same text
// declared so, and as rsvg-convert draws it.
TEST(SVGImport, UndeclaredEncodingIsUTF8) {
  TDejaVu fonts;
  if (fonts.Missing()) GTEST_SKIP() << "DejaVu Sans missing";
  const std::string body = "<text x=\"5\" y=\"30\" font-family=\"DejaVu Sans\" font-size=\"20\">caf\xC3\xA9</text>";
  const std::string svg = Doc(body, "width=\"80\" height=\"40\"");
  auto render = [](const std::string& document) {
    TSVGPicture picture;
    std::string reason;
    EXPECT_TRUE(RenderSVGToPicture(document, {}, picture, reason)) << reason;
    return picture.Pixels;
  };
  const auto declared = render("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + svg);
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : UTF8TextToUTF16(svg)) {
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  std::string latin1 = svg;
  latin1.replace(latin1.find("\xC3\xA9"), 2, "\xE9");
  const struct {
    std::string name, document;
  } cases[] = {{"no declaration", svg},
               {"declaration without encoding", "<?xml version=\"1.0\"?>" + svg},
               {"UTF-8 byte order mark", "\xEF\xBB\xBF" + svg},
               {"UTF-16 byte order mark", utf16},
               {"declared ISO 8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + latin1}};
  for (const auto& c : cases) EXPECT_EQ(render(c.document), declared) << c.name;
  const auto theirs = RsvgPixels(svg);
  if (!theirs.empty()) {
    EXPECT_LE(PixelsOff(declared, theirs), 20u);
  }
}

// A root without width measures a stroke's outer half: a frame on the
// edge of the view box around a clipped shape has the size and picture of
// rsvg-convert (the frame's right and bottom lines were cut).
TEST(SVGImport, StrokesCountInTheContentSize) {
  const std::string frame = Doc(
      "<clipPath id=\"c\"><rect x=\"20\" y=\"20\" width=\"100\" height=\"100\"/></clipPath>"
      "<rect width=\"300\" height=\"300\" fill=\"green\" clip-path=\"url(#c)\"/>"
      "<rect x=\"1\" y=\"1\" width=\"198\" height=\"198\" fill=\"none\" stroke=\"#000\"/>",
      "viewBox=\"0 0 200 200\"");
  TSVGPicture framed;
  std::string reason;
  ASSERT_TRUE(RenderSVGToPicture(frame, {}, framed, reason)) << reason;
  EXPECT_EQ(framed.Width, 200);
  EXPECT_EQ(framed.Height, 200);
  const auto theirs = RsvgPixels(frame);
  if (!theirs.empty()) {
    EXPECT_LE(PixelsOff(framed.Pixels, theirs), 20u);
  }
}

// With several faces of one family registered, a text takes the face its
// weight asks for, whatever order they were given in, and a bold face is
// not made bolder: as rsvg-convert draws with the same fonts installed.
TEST(SVGImport, TextTakesTheFaceOfItsWeight) {
  const std::string dir = "/usr/share/fonts/truetype/dejavu/";
  const std::string regular = dir + "DejaVuSans.ttf", bold = dir + "DejaVuSans-Bold.ttf",
                    light = dir + "DejaVuSans-ExtraLight.ttf", condensed = dir + "DejaVuSansCondensed.ttf";
  for (const auto& f : {regular, bold, light, condensed})
    if (!std::filesystem::exists(f)) GTEST_SKIP() << f << " missing";
  // ExtraLight and Condensed name their own families in name record 1 but
  // are faces of "DejaVu Sans" (record 16): weight 200 takes ExtraLight,
  // the others the faces of normal width.
  const std::string text = "<text x=\"5\" font-family=\"DejaVu Sans\" font-size=\"20\" ";
  const std::string svg = Doc(text + "y=\"25\">Hamburg</text>" + text + "y=\"50\" font-weight=\"bold\">Hamburg</text>" +
                                  text + "y=\"75\" font-weight=\"600\">Ham<tspan font-weight=\"normal\">burg</tspan></text>" +
                                  text + "y=\"100\" font-weight=\"200\">Hamburg</text>",
                              "width=\"120\" height=\"110\"");
  std::vector<std::vector<std::uint32_t>> pictures;
  for (const auto& order : {std::vector{bold, condensed, regular, light}, std::vector{light, regular, condensed, bold}}) {
    ClearMovieFonts();
    for (const auto& f : order) RegisterMovieFont(f);
    TSVGPicture picture;
    std::string reason;
    EXPECT_TRUE(RenderSVGToPicture(svg, {}, picture, reason)) << reason;
    pictures.push_back(picture.Pixels);
  }
  ClearMovieFonts();
  EXPECT_EQ(PixelsOff(pictures[0], pictures[1]), 0u);
  const auto theirs = RsvgPixels(svg);
  if (!theirs.empty()) {
    EXPECT_LE(PixelsOff(pictures[0], theirs), 20u);
  }
}

// A declared encoding is read, or the document is refused with its name;
// bytes that are not UTF-8 in a document declared (or marked) UTF-8 are
// refused at their offset. Drawn and refused as rsvg-convert does.
TEST(SVGImport, DeclaredEncodingsDrawOrAreRefused) {
  TDejaVu fonts;
  if (fonts.Missing()) GTEST_SKIP() << "DejaVu Sans missing";
  auto svg = [](std::string_view encoding, std::string_view text) {
    return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) + "\"?>" +
           Doc("<text x=\"5\" y=\"30\" font-family=\"DejaVu Sans\" font-size=\"20\">" + std::string(text) + "</text>",
               "width=\"120\" height=\"40\"");
  };
  auto render = [](const std::string& document, std::string& reason) {
    TSVGPicture picture;
    reason.clear();
    if (!RenderSVGToPicture(document, {}, picture, reason)) picture.Pixels.clear();
    return picture.Pixels;
  };
  const struct {
    std::string document, sameAs;  // drawn like the UTF-8 text sameAs
  } drawn[] = {
      {svg("windows-1252", "\x80\x93\x94\xE9"), "\xE2\x82\xAC\xE2\x80\x9C\xE2\x80\x9D\xC3\xA9"},
      {svg("cp1252", "\x80"), "\xE2\x82\xAC"},
      {svg("KOI8-R", "\xF6\xD6"), "\xD0\x96\xD0\xB6"},
      {svg("ISO-8859-15", "\xA4"), "\xE2\x82\xAC"},
      {svg("ISO-8859-1", "\xA4"), "\xC2\xA4"},
      {svg("windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2"), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {svg("ISO-8859-2", "\xA3\x64\xBC"), "\xC5\x81\x64\xC5\xBA"},
  };
  std::string reason;
  for (const auto& c : drawn) {
    const auto ours = render(c.document, reason);
    ASSERT_FALSE(ours.empty()) << reason;
    EXPECT_EQ(ours, render(svg("UTF-8", c.sameAs), reason)) << c.document;
    EXPECT_GT(MaxAlpha(ours), 0u);
    const auto theirs = RsvgPixels(c.document);
    if (!theirs.empty()) {
      EXPECT_LE(PixelsOff(ours, theirs), 20u) << c.document;
    }
  }
  const struct {
    std::string document, reason;
    bool peerRefuses = true;  // rsvg-convert reads Shift_JIS, which this reader does not
  } refused[] = {
      {svg("x-no-such-encoding", "a"), "XML refused: encoding \"x-no-such-encoding\" is not supported"},
      {svg("Shift_JIS", "a"), "XML refused: encoding \"Shift_JIS\" is not supported", false},
      {svg("UTF-8", "caf\xE9 ok"), "XML refused: byte 0xE9 at offset 208 is not UTF-8"},
      {svg("windows-1252", "\x9D"), "XML refused: byte 0x9D at offset 212 is not a windows-1252 character"},
  };
  for (const auto& c : refused) {
    EXPECT_TRUE(render(c.document, reason).empty()) << c.reason;
    EXPECT_EQ(reason, c.reason);
    if (!c.peerRefuses || !test::HaveProgram("rsvg-convert")) continue;
    test::TempDir dir;
    test::WriteText(dir / "doc.svg", c.document);
    const auto run = test::RunProgram({"rsvg-convert", (dir / "doc.svg").string(), "-o", (dir / "doc.png").string()});
    EXPECT_NE(run.exitCode, 0) << c.reason;
  }
}

// A CDATA section in a text is its characters, markup characters and all,
// its white space folded like that of character data, as rsvg-convert
// draws it.
TEST(SVGImport, CDataInTextIsCharacters) {
  TDejaVu fonts;
  if (fonts.Missing()) GTEST_SKIP() << "DejaVu Sans missing";
  auto svg = [](std::string_view content) {
    return Doc("<text x=\"5\" y=\"30\" font-family=\"DejaVu Sans\" font-size=\"20\">" + std::string(content) + "</text>",
               "width=\"160\" height=\"40\"");
  };
  const struct {
    std::string content, sameAs;
  } cases[] = {
      {"<![CDATA[Hi <b> & ok]]>", "Hi &lt;b&gt; &amp; ok"},
      {"A<![CDATA[  x\n\ty  ]]>B", "A x y B"},
      {"<tspan><![CDATA[M]]></tspan> <![CDATA[&amp;]]>", "M &amp;amp;"},
  };
  for (const auto& c : cases) {
    TSVGPicture ours, plain;
    std::string reason;
    ASSERT_TRUE(RenderSVGToPicture(svg(c.content), {}, ours, reason)) << reason;
    ASSERT_TRUE(RenderSVGToPicture(svg(c.sameAs), {}, plain, reason)) << reason;
    EXPECT_GT(MaxAlpha(ours.Pixels), 0u) << c.content;
    EXPECT_EQ(ours.Pixels, plain.Pixels) << c.content;
    const auto theirs = RsvgPixels(svg(c.content));
    if (!theirs.empty()) {
      EXPECT_LE(PixelsOff(ours.Pixels, theirs), 20u) << c.content;
    }
  }
}

// A text's opacity acts once on all of its runs, as on a group: links and
// tspans take it, runs that overlap do not add up, and a tspan's own
// opacity does nothing (SVG 1.1 section 14.5), as rsvg-convert draws them.
TEST(SVGImport, TextOpacityActsOnceOnAllRuns) {
  TDejaVu fonts;
  if (fonts.Missing()) GTEST_SKIP() << "DejaVu Sans missing";
  const std::string text = "<text x=\"5\" y=\"30\" font-family=\"DejaVu Sans\" font-size=\"20\" fill=\"blue\" ";
  const struct {
    std::string name, body;
    std::uint32_t alpha;  // the most opaque pixel
  } cases[] = {
      {"link", text + "opacity=\"0.5\">MMMM <a href=\"#x\">MMMM</a> MMMM</text>", 128},
      {"overlapping runs", text + "opacity=\"0.5\">MMMM<tspan x=\"25\">MMMM</tspan></text>", 128},
      {"one tspan", text + "opacity=\"0.5\"><tspan>MMMM</tspan></text>", 128},
      {"opacity of a tspan", text + ">MMMM <tspan opacity=\"0.5\">MMMM</tspan></text>", 255},
      {"with a mask", "<mask id=\"m\"><rect width=\"40\" height=\"40\" fill=\"white\"/></mask>" + text +
                          "opacity=\"0.5\" mask=\"url(#m)\">MM<tspan x=\"25\">MMMM</tspan></text>", 128},
  };
  for (const auto& c : cases) {
    const std::string svg = Doc(c.body, "width=\"300\" height=\"40\"");
    TSVGPicture picture;
    std::string reason;
    ASSERT_TRUE(RenderSVGToPicture(svg, {}, picture, reason)) << reason;
    EXPECT_NEAR(MaxAlpha(picture.Pixels), c.alpha, 1) << c.name;
    const auto theirs = RsvgPixels(svg);
    if (!theirs.empty()) {
      EXPECT_LE(PixelsOff(picture.Pixels, theirs), 20u) << c.name;
    }
  }
}

// What svg-render saves with --movie-out, movie-render draws again pixel
// for pixel: runs that start or end with a blank keep it in the file.
TEST(SVGImport, MovieOfTextsReadsBackToTheSamePicture) {
  const std::string font = fonttest::kDebianFonts[0];
  if (!std::filesystem::exists(font)) GTEST_SKIP() << font << " missing";
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  const std::string text = "<text x=\"4\" y=\"40\" font-family=\"DejaVu Sans\" font-size=\"20\"";
  const struct {
    std::string name, body;
  } cases[] = {
      {"link inside a text", text + ">Go <a href=\"https://e.org\"><tspan fill=\"blue\">here</tspan></a> now</text>"},
      {"chunks anchored at their end",
       text + " text-anchor=\"end\"><tspan x=\"100\">Go </tspan><tspan x=\"190\" fill=\"blue\"> now</tspan></text>"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    test::WriteText(dir / "a.svg", Doc(c.body, "width=\"200\" height=\"60\""));
    auto r = test::RunProgram({tool, "svg-render", (dir / "a.svg").string(), (dir / "o.png").string(), "--font", font,
                               "--movie-out", (dir / "m.xml").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = test::RunProgram({tool, "movie-render", (dir / "m.xml").string(), (dir / "p.png").string(), "--font", font});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto o = PNGPixels(dir / "o.png"), p = PNGPixels(dir / "p.png");
    ASSERT_EQ(o.size(), 12000u) << c.name;
    EXPECT_GT(MaxAlpha(o), 128u) << c.name;
    EXPECT_TRUE(o == p) << c.name << ": " << PixelsOff(o, p) << " pixels off";
  }
}

// Laid-out glyphs are path points: a long text, or many runs, end the
// import with the budget named, as a long path does.
TEST(SVGImport, TextOutlinesCountAsPathPoints) {
  TDejaVu fonts;
  if (fonts.Missing()) GTEST_SKIP() << "DejaVu Sans missing";
  const TSVGImportLimits saved = SVGImportLimits();
  SVGImportLimits().MaxCommands = 1 << 16;
  struct Restore {
    TSVGImportLimits limits;
    ~Restore() { SVGImportLimits() = limits; }
  } restore{saved};
  const std::string refused = "SVG import refused: more than 65536 path points (glyph outlines included)";
  std::string lines = "M0 0";
  for (int i = 0; i < 64000; ++i) lines += " L" + std::to_string(i % 7) + " 1";
  const struct {
    std::string name, body, reason;
  } cases[] = {
      {"one long text", "<text y=\"20\">" + Repeat("MMMM ", 2000) + "</text>", refused},
      {"many runs", "<text y=\"20\">" + Repeat("<a href=\"#x\">MMMM</a> ", 2000) + "</text>", refused},
      {"many texts", Repeat("<text y=\"20\">MMMM MMMM</text>", 1000), refused},
      {"a text after a long path", "<path d=\"" + lines + "\"/><text y=\"20\">" + Repeat("MMMM ", 50) + "</text>",
       refused},
      {"a text within the budget", "<path d=\"" + lines + "\"/><text y=\"20\">MMMM</text>", ""},
      // Each use of a clip path copies its text, which lays it out again.
      {"a text in a clip path used often",
       "<clipPath id=\"c\"><text y=\"20\">" + Repeat("MMMM ", 50) + "</text></clipPath>" +
           Repeat("<rect width=\"9\" height=\"9\" clip-path=\"url(#c)\"/>", 40),
       "SVG import refused: more than 65536 path points (copies for clip paths and masks included)"},
  };
  for (const auto& c : cases) {
    TMovie movie;
    std::string reason;
    EXPECT_EQ(LoadSVGIntoMovie(Doc(c.body), movie, false, reason), c.reason.empty()) << c.name;
    EXPECT_EQ(reason, c.reason) << c.name;
  }
}

// Hand-written fixtures for each feature against rsvg-convert and resvg.
TEST(SVGImport, FixturesMatchSVGRenderers) {
  if (!test::HaveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert missing";
  test::TempDir dir;
  const auto data = test::SourceDir() / "tests/data/vector";
  const auto modules = test::SourceDir() / "build/npm/node_modules";
  auto run = test::RunProgram({test::kPython, (data / "compare_svg_fixtures.py").string(),
                               (test::BinDir() / "glimmerdock-tool").string(), (data / "svg").string(),
                               dir.Path().string(), modules.string()});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("12 passed, 0 failed"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace gd::vector

namespace gd::vector {
namespace {

// The command-line face: a picture and the movie XML of the import, or exit
// status 1 with the reason.
TEST(SVGImport, RenderCommand) {
  test::TempDir dir;
  const std::string tool = (test::BinDir() / "glimmerdock-tool").string();
  test::WriteText(dir / "a.svg", Doc("<rect id=\"box\" width=\"4\" height=\"3\" fill=\"red\"/>", "width=\"8\" height=\"6\""));
  auto r = test::RunProgram({tool, "svg-render", (dir / "a.svg").string(), (dir / "a.png").string(), "--scale", "2",
                             "--movie-out", (dir / "a.xml").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  TMovie movie;
  ASSERT_TRUE(movie.LoadFromFile(dir / "a.xml"));
  ASSERT_EQ(movie.RootMovieClip->Objects.size(), 1u);
  EXPECT_EQ(movie.RootMovieClip->Objects[0]->Name, u"box");
  auto pixels = test::RunProgram({test::kPython, "-c",
                                  "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
                                  "print(im.size, im.convert('RGBA').getpixel((7,5)), im.convert('RGBA').getpixel((8,6)))",
                                  (dir / "a.png").string()});
  EXPECT_EQ(pixels.out, "(16, 12) (255, 0, 0, 255) (0, 0, 0, 0)\n");
  const struct {
    std::string text, reason;
  } bad[] = {{"<svg", "XML syntax error"},
             {"<html/>", "not an SVG document"},
             {Doc("", "width=\"99999\" height=\"2\""), "picture too large: 99999 x 2"}};
  for (const auto& b : bad) {
    test::WriteText(dir / "b.svg", b.text);
    r = test::RunProgram({tool, "svg-render", (dir / "b.svg").string(), (dir / "b.png").string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(b.reason), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace gd::vector
