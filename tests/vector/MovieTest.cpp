// Vector movies: timeline evaluation, the movie XML format (defaults,
// ordering, linking, refusals), strokes and dashes measured through the
// region recorder, hostile structures that must stay bounded, and the
// scene oracle against rsvg-convert and resvg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/ImageCodec.h"
#include "tests/support/TestSupport.h"
#include "vector/Movie.h"

namespace gd::vector {
namespace {

// Builds movies from XML text or objects by hand, then checks their timelines, their saved text
// and what they paint. Text goes through a memory stream into a movie, and Update prepares derived
// data such as dashes and path commands before anything is painted. Results are read from a pixel
// buffer, or from a recorder that keeps the polygons so that strokes can be measured. The last
// test paints whole scenes and leaves the comparison with other SVG renderers to external
// programs.
std::unique_ptr<TMovie> Load(const std::string& xml) {
  auto movie = std::make_unique<TMovie>();
  MemoryStream stream(xml.data(), xml.size());
  EXPECT_TRUE(movie->LoadFromStream(stream)) << xml;
  return movie;
}

// Returns the written form as text, so two objects can be compared in everything that is saved
// without listing their fields.
std::string Save(const TMovieObject& o) {
  MemoryStream stream;
  EXPECT_TRUE(o.SaveToStream(stream));
  return stream.ToString();
}

TEST(VectorMovie, TimelineEvaluation) {
  TMovieObject o(nullptr, nullptr);
  EXPECT_EQ(o.GetMatrixAt(5, 0), IdentityMatrix);
  EXPECT_EQ(o.GetAlphaAt(5, 0), 255);
  TMovieObjectTimeLineItem move;
  move.Action = mtaTransform;
  move.StartTick = 10;
  move.EndTick = 20;
  move.InterpolationMode = 1;
  move.Transform.translatex = 100;
  o.TimeLine.push_back(move);
  // Tick 15 is halfway between 10 and 20, hence 50 of 100. Before its start the item adds nothing,
  // and after its end it keeps its final value.
  EXPECT_DOUBLE_EQ(o.GetMatrixAt(15, 0)[4], 50);
  EXPECT_DOUBLE_EQ(o.GetMatrixAt(5, 0)[4], 0);
  EXPECT_DOUBLE_EQ(o.GetMatrixAt(20, 0)[4], 100);
  EXPECT_DOUBLE_EQ(o.GetMatrixAt(99, 0)[4], 100);
  o.TimeLine[0].InterpolationMode = 0;
  // Mode 0 does not interpolate: even at tick 19 and a half the matrix has not moved, since the
  // change arrives as a step at the end tick.
  EXPECT_DOUBLE_EQ(o.GetMatrixAt(19, 0.5)[4], 0);

  TMovieObjectTimeLineItem fade;
  fade.Action = mtaMove;
  fade.StartTick = 0;
  fade.EndTick = 10;
  fade.InterpolationMode = 1;
  fade.Alpha = 0;
  fade.AlphaActive = false;
  o.TimeLine = {fade};
  // The item's alpha of 0 is ignored until AlphaActive is set.
  EXPECT_EQ(o.GetAlphaAt(5, 0), 255);
  o.TimeLine[0].AlphaActive = true;
  // Halfway from 255 to 0 is 127.5, which is cut to 127, not rounded up.
  EXPECT_EQ(o.GetAlphaAt(5, 0), 127);

  TMovieObjectTimeLineItem show, hide;
  show.Action = mtaShow;
  show.EndTick = 10;
  hide.Action = mtaHide;
  hide.StartTick = 20;
  hide.EndTick = 30;
  o.TimeLine = {show, hide};
  // A show item that ends at tick 10 has not yet made the object visible at tick 0; tick 25 falls
  // within the hide item.
  EXPECT_FALSE(o.IsVisible(0));
  EXPECT_FALSE(o.IsVisible(25));

  // The alpha field serves only as a label here, so the order after sorting can be read back.
  auto item = [](std::int64_t s, std::int64_t e, std::uint8_t tag) {
    TMovieObjectTimeLineItem i;
    i.StartTick = s;
    i.EndTick = e;
    i.Alpha = tag;
    return i;
  };
  o.TimeLine = {item(6, 7, 1), item(5, 10, 2), item(5, 9, 3), item(5, 9, 4)};
  o.SortTimeline();
  std::vector<int> order;
  for (const auto& i : o.TimeLine) order.push_back(i.Alpha);
  // Items sort by start tick, then by end tick, and equal ones keep their order: 3 stays before 4,
  // both 5 to 9, then 2 with 5 to 10, then 1, which starts at 6.
  EXPECT_EQ(order, (std::vector<int>{3, 4, 2, 1}));
  o.Seek(200);
  o.Seek(100);
  // The last tick follows a seek backwards as well; it is not a high-water mark.
  EXPECT_EQ(o.LastTick, 100);
}

TEST(VectorMovie, FormatDefaultsAndWords) {
  {  // Only a name: nothing else changes.
    TMovieRect fresh(nullptr, nullptr), loaded(nullptr, nullptr);
    TXML xml;
    ASSERT_TRUE(xml.Parse(std::string_view("<name value=\"r\xC3\xA9\"/>")));
    loaded.LoadFromXMLTag(*xml.Root);
    EXPECT_EQ(loaded.Name, u"r\u00E9");
    // With the name removed again, both saved texts must match, which shows that reading a lone
    // name left every other saved setting at its default.
    loaded.Name.clear();
    EXPECT_EQ(Save(loaded), Save(fresh));
  }
  struct MaskCase {
    const char* xml;
    int mode;
    bool visible;
  };
  // A flags element that does not mention visibility hides the object, whereas a mask element
  // alone leaves it visible. Flag values are trimmed and read regardless of case, and "on", "1",
  // "wahr" and "an" all count as true.
  for (const auto& c : {MaskCase{"<flags locked=\"true\"/>", 0, false}, MaskCase{"<mask mode=\"Clip\"/>", 0, true},
                        MaskCase{"<mask mode=\"mono\"/>", 2, true},
                        MaskCase{"<flags visible=\"on\" clipmask=\" TRUE \"/>", 1, true},
                        MaskCase{"<flags visible=\"1\" mask=\"wahr\" maskmono=\"an\"/>", 2, true}}) {
    TMovieObject o(nullptr, nullptr);
    TXML xml;
    ASSERT_TRUE(xml.Parse(std::string_view(c.xml)));
    o.LoadFromXMLTag(*xml.Root);
    EXPECT_EQ(o.MaskMode, c.mode) << c.xml;
    EXPECT_EQ(o.Visible, c.visible) << c.xml;
  }
  // Stroke defaults of the reader, plain and indexed command lists, stops by ratio.
  auto movie = Load(
      "<rootmovieclip><objects><shape><stroke/>"
      "<fill mode=\"lineargradient\"><gradient><item ratio=\"255\"/><item ratio=\"128\"/></gradient></fill>"
      "<commands><moveto x=\"1\" y=\"2\"/><bogus/><close/></commands>"
      "<timeline><item action=\"morph\" interpolationmode=\"LINEAR\" starttick=\"0\" endtick=\"4\">"
      "<shapecommands items=\"4\"><lineto index=\"1\" x=\"5\" y=\"6\"/><lineto index=\"7\"/></shapecommands>"
      "</item><item action=\"transform\" interpolationmode=\"cubic\" translatex=\"3\"/></timeline>"
      "</shape></objects></rootmovieclip>");
  auto& shape = dynamic_cast<TMovieShape&>(*movie->RootMovieClip->Objects.at(0));
  EXPECT_EQ(shape.Settings.JoinMode, mgljMiterRevert);
  EXPECT_EQ(shape.Settings.InnerJoinMode, mgijMiter);
  EXPECT_EQ(shape.Settings.CapMode, mglcButt);
  ASSERT_EQ(shape.Commands.size(), 3u);
  // An unknown element still takes a place in the list as an empty command, so the commands after
  // it keep their positions.
  EXPECT_EQ(shape.Commands[1].Kind, mgpcNone);
  EXPECT_EQ(shape.Commands[2].Kind, mgpcClose);
  ASSERT_EQ(shape.Settings.Fill.Gradient.size(), 2u);
  // Ratios are on a 0 to 255 scale: 255 becomes 1 and 128 becomes 128 / 255, about 0.502. The
  // stops stay in document order although their offsets descend.
  EXPECT_EQ(shape.Settings.Fill.Gradient[0].Offset, 1.0f);
  EXPECT_EQ(shape.Settings.Fill.Gradient[1].Offset, static_cast<float>(0.5019607843));
  ASSERT_EQ(shape.TimeLine.size(), 2u);
  // The items are found by their action, so the checks do not depend on how the loader orders the
  // timeline.
  const auto& morph = shape.TimeLine[0].Action == mtaMorph ? shape.TimeLine[0] : shape.TimeLine[1];
  const auto& transform = shape.TimeLine[0].Action == mtaMorph ? shape.TimeLine[1] : shape.TimeLine[0];
  // Mode words are read regardless of case, so "LINEAR" is 1, while "cubic" ends up as 0.
  EXPECT_EQ(morph.InterpolationMode, 1);
  EXPECT_EQ(transform.InterpolationMode, 0);
  // The items attribute fixes the length at four. The command with index 1 fills that slot, index
  // 7 lies outside and is dropped, and the other three slots stay unused.
  ASSERT_EQ(morph.MorphCommands.size(), 4u);
  EXPECT_EQ(morph.MorphCommands[1].Used, 1);
  EXPECT_EQ(morph.MorphCommands[0].Used + morph.MorphCommands[2].Used + morph.MorphCommands[3].Used, 0);
  // The morph list is longer than the shape: Update and painting stay inside.
  movie->Update();
  TVexaVectorRenderAnalytical r(false);
  r.SetSize(8, 8);
  r.Clear(0);
  // Tick 2 is inside the morph from 0 to 4, so painting really does combine three shape commands
  // with four morph slots.
  movie->Paint(r, 2, 0, 255, IdentityMatrix, {}, false);
}

TEST(VectorMovie, SaveLoadSaveIsIdenticalAndLinksById) {
  // The root clip comes first and refers to a clip and an image defined further down, so ids can
  // be resolved only once everything is read. No clip has the id 99.
  const std::string xml =
      "<settings drawbackground=\"false\"/><rootmovieclip><settings width=\"64\" height=\"32\"/><objects>"
      "<movieclipinstance><movieclip id=\"7\"/></movieclipinstance>"
      "<movieclipinstance><movieclip id=\"99\"/></movieclipinstance>"
      "<rect><fill mode=\"image\"><image id=\"3\"/></fill><stroke width=\"2\" pattern=\"4,2\">"
      "<fill mode=\"pattern\"><pattern movieclipid=\"7\"/></fill></stroke>"
      "<timeline><item action=\"move\" starttick=\"1\" endtick=\"5\"><alpha active=\"true\" value=\"9\"/></item>"
      "<item action=\"show\"/></timeline><position x=\"1\" y=\"2\"/><size width=\"30\" height=\"20\"/></rect>"
      "<line><startpoint x=\"1\" y=\"1\"/><endpoint x=\"9\" y=\"9\"/></line>"
      "<ellipse><center x=\"5\" y=\"5\"/><radius x=\"3\" y=\"2\"/></ellipse>"
      "</objects></rootmovieclip>"
      "<movieclip><id value=\"7\"/></movieclip>"
      "<movieimage><settings id=\"3\"/><size width=\"2\" height=\"1\"/><pixels data=\"0000ffff800000ff\"/></movieimage>";
  auto movie = Load(xml);
  auto& root = *movie->RootMovieClip;
  auto& first = dynamic_cast<TMovieClipInstance&>(*root.Objects[0]);
  auto& second = dynamic_cast<TMovieClipInstance&>(*root.Objects[1]);
  auto& rect = dynamic_cast<TMovieRect&>(*root.Objects[2]);
  ASSERT_EQ(movie->MovieClips.size(), 1u);
  EXPECT_EQ(first.MovieClip, movie->MovieClips[0].get());
  // An id without a clip is not an error; the reference just stays null.
  EXPECT_EQ(second.MovieClip, nullptr);
  EXPECT_EQ(rect.Settings.Fill.Image, movie->MovieImages.at(0).get());
  EXPECT_EQ(rect.Settings.StrokeFill.Pattern, movie->MovieClips[0].get());
  // Pixel data holds blue, green, red, alpha in that order, so the bytes 00 00 ff ff are opaque
  // red.
  EXPECT_EQ(movie->MovieImages[0]->Pixels.at(0), 0xFFFF0000u);
  // An Assign copy links too (ids are stored apart from the references).
  TMovieRect copy(movie.get(), &root);
  EXPECT_TRUE(copy.Assign(rect));
  EXPECT_EQ(copy.Settings.Fill.Image, movie->MovieImages[0].get());
  EXPECT_EQ(copy.Settings.StrokeFill.Pattern, movie->MovieClips[0].get());

  movie->Update();
  // The first save is compared with a second one, not with the input, because the written form
  // need not spell things as the input did. What matters is that loading and saving again changes
  // nothing.
  const std::string once = Save(*movie);
  auto again = Load(once);
  again->Update();
  EXPECT_EQ(Save(*again), once);
  // The file itself is well-formed XML (a document element wraps the
  // top-level elements for xmllint).
  test::TempDir dir;
  test::WriteText(dir / "movie.xml", "<movie>" + once + "</movie>");
  if (test::HaveProgram("xmllint")) {
    auto lint = test::RunProgram({"xmllint", "--noout", (dir / "movie.xml").string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.err;
  }
  // SaveToFile replaces the file whole; LoadFromFile of a missing name fails.
  EXPECT_TRUE(again->SaveToFile(dir / "saved.xml"));
  EXPECT_EQ(test::ReadText(dir / "saved.xml"), once);
  TMovie missing;
  EXPECT_FALSE(missing.LoadFromFile(dir / "none.xml"));
  EXPECT_FALSE(missing.LoadFromFile(""));
}

TEST(VectorMovie, HostileFilesGiveErrorsNotCrashes) {
  struct Case {
    const char* xml;
    const char* message;
  };
  // A null message means that only the kind of exception is checked. The first value is 2 to the
  // power 32, too large for a tick read as an integer, and the image would need ten thousand
  // million pixels.
  const Case cases[] = {
      {"<timeline><item starttick=\"4294967296\"/></timeline>", "'4294967296' is not a valid integer value"},
      {"<rootmovieclip><objects><shape><timeline><item action=\"morph\"><shapecommands items=\"99999999\"/>"
       "</item></timeline></shape></objects></rootmovieclip>",
       nullptr},
      {"<movieimage><size width=\"100000\" height=\"100000\"/></movieimage>", nullptr},
      {"<rootmovieclip><id value=\"x\"/></rootmovieclip>", "'x' is not a valid integer value"},
  };
  for (const auto& c : cases) {
    TMovie movie;
    MemoryStream stream(c.xml, std::strlen(c.xml));
    try {
      movie.LoadFromStream(stream);
      // Reached only when loading did not throw, so a file that is quietly accepted fails the
      // test.
      ADD_FAILURE() << c.xml;
    } catch (const EConvertError& e) {
      if (c.message) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
    }
  }
  // An image whose pixels come before its size reads none.
  auto movie = Load("<movieimage><pixels data=\"ffffffff\"/><size width=\"1\" height=\"1\"/></movieimage>");
  EXPECT_TRUE(movie->MovieImages.at(0)->Pixels.empty());
  // A dash pattern with fractions (as SVG writes it) reads as decimals.
  TMovieLine line(nullptr, nullptr);
  line.Settings.Pattern = "5.5,2";
  line.Update();
  ASSERT_EQ(line.Dashes.size(), 2u);
  EXPECT_EQ(line.Dashes[0].Length, 5.5);
  struct Dash {
    const char* pattern;
    std::vector<double> lengths;
    std::vector<bool> visible;
  };
  // Zero and negative lengths are dropped, and visibility alternates over those that remain:
  // "3,0,2" is a dash of 3 and a gap of 2. A list of odd length is repeated to make it even, so
  // "7" becomes 7 on, 7 off. In a pattern drawn with characters, runs of hyphens and blanks give
  // the lengths, "-- " being 2 on, 1 off.
  for (const auto& d : {Dash{"3,0,2", {3, 2}, {true, false}},
                        Dash{"3 1 2", {3, 1, 2, 3, 1, 2}, {true, false, true, false, true, false}},
                        Dash{"0 -1", {}, {}}, Dash{"-- ", {2, 1}, {true, false}}, Dash{"7", {7, 7}, {true, false}}}) {
    line.Settings.Pattern = d.pattern;
    line.Update();
    std::vector<double> lengths;
    std::vector<bool> visible;
    for (const auto& e : line.Dashes) {
      lengths.push_back(e.Length);
      visible.push_back(e.Visible);
    }
    EXPECT_EQ(lengths, d.lengths) << d.pattern;
    EXPECT_EQ(visible, d.visible) << d.pattern;
  }
}

TEST(VectorMovie, CyclesAndFanOutStayBounded) {
  // A clip that shows itself through an instance, and a pattern that uses
  // its own clip: every walk ends, painting included.
  auto movie = Load(
      "<rootmovieclip><objects><movieclipinstance><movieclip id=\"5\"/></movieclipinstance></objects></rootmovieclip>"
      "<movieclip><id value=\"5\"/><settings looptime=\"2147483647\"/><objects>"
      "<movieclipinstance><movieclip id=\"5\"/></movieclipinstance>"
      "<movieclipinstance><movieclip id=\"5\"/></movieclipinstance>"
      "<rect><fill mode=\"pattern\" color=\"#ff00ff00\"><pattern movieclipid=\"5\"/></fill>"
      "<position x=\"0\" y=\"0\"/><size width=\"4\" height=\"4\"/></rect></objects></movieclip>");
  movie->Update();
  movie->Rewind();
  movie->Seek(12);
  movie->UpdateBounds(0, IdentityMatrix);
  TVexaVectorRenderAnalytical r(false);
  r.SetSize(8, 8);
  r.Clear(0);
  movie->Paint(r, 3, 0, 255, IdentityMatrix, {}, false);
  // The period is the loop time plus one, here 2 to the power 31, and 2 to the power 40 is a
  // multiple of it. Adding the one in 32 bits would overflow.
  EXPECT_EQ(movie->MovieClips[0]->LoopTick(std::int64_t{1} << 40), 0);
  // A long chain of clips, each showing the next through an instance: the
  // walks stop nesting at a fixed depth instead of exhausting the stack.
  std::string chain = "<rootmovieclip><objects><movieclipinstance><movieclip id=\"10\"/></movieclipinstance>"
                      "</objects></rootmovieclip>";
  // This makes 2000 clips, each pointing to the next id; the last points to 2010, which no clip
  // has, so the chain ends in an empty reference.
  for (int id = 10; id < 2010; ++id)
    chain += "<movieclip><id value=\"" + std::to_string(id) + "\"/><objects><movieclipinstance><movieclip id=\"" +
             std::to_string(id + 1) + "\"/></movieclipinstance><rect><size width=\"1\" height=\"1\"/>"
             "<fill mode=\"color\" color=\"#ff000000\"/></rect></objects></movieclip>";
  auto deep = Load(chain);
  deep->Update();
  deep->UpdateBounds(0, IdentityMatrix);
  r.Clear(0);
  deep->Paint(r, 0, 0, 255, IdentityMatrix, {}, false);
  // The limit cuts off only the deeper clips: those above it still paint their one-pixel square.
  EXPECT_EQ(r.Buffer[0], 0xFF000000u);
  // Ticks before zero pass through without being wrapped.
  EXPECT_EQ(movie->MovieClips[0]->LoopTick(-7), -7);
}

// Polygons of a painted graphic as the recorder collects them.
TVexaPolygons Record(TMovieGraphic& g) {
  // Update has to come first, because dashes and the commands of lines, rectangles and ellipses
  // are derived there from the settings.
  g.Update();
  TVexaVectorRenderRecorder recorder;
  g.Paint(recorder, 0, 0, 255, IdentityMatrix, {}, false);
  return recorder.Polygons;
}

// Gives the left and right edge of each polygon in pixels. Recorded coordinates are in 1/256 of a
// pixel, and the pairs are sorted so that the order of drawing does not matter.
std::vector<std::pair<double, double>> XExtents(const TVexaPolygons& polygons) {
  std::vector<std::pair<double, double>> out;
  for (const auto& p : polygons) {
    double lo = 1e18, hi = -1e18;
    for (const auto& v : p) {
      lo = std::min(lo, v.X / 256.0);
      hi = std::max(hi, v.X / 256.0);
    }
    out.emplace_back(lo, hi);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(VectorMovie, StrokesCapsAndDashes) {
  TMovieLine line(nullptr, nullptr);
  line.StartX = 0;
  line.StartY = 10;
  line.EndX = 30;
  line.EndY = 10;
  line.Settings.StrokeFill.Mode = mgfmColor;
  line.Settings.Width = 2;
  EXPECT_EQ(XExtents(Record(line)), (std::vector<std::pair<double, double>>{{0, 30}}));
  line.Settings.CapMode = mglcSquare;
  // A square cap adds half the stroke width at either end, here 1.
  EXPECT_EQ(XExtents(Record(line)), (std::vector<std::pair<double, double>>{{-1, 31}}));
  line.Settings.CapMode = mglcButt;
  line.Settings.Pattern = "10,5";
  // The dashes start at 0 and 15; the next would start at 30, where the line ends, so it does not
  // appear.
  EXPECT_EQ(XExtents(Record(line)), (std::vector<std::pair<double, double>>{{0, 10}, {15, 25}}));
  line.Settings.PatternStart = 3;
  // Starting 3 into the pattern leaves 7 of the first dash, then a gap to 12, a full dash to 22
  // and a gap to 27; the last dash is cut at 30.
  EXPECT_EQ(XExtents(Record(line)), (std::vector<std::pair<double, double>>{{0, 7}, {12, 22}, {27, 30}}));
  // Huge widths keep round caps to a bounded number of vertices; more dash
  // pieces than the limit draw the line solid.
  line.Settings.CapMode = mglcRound;
  line.Settings.Width = 1e12;
  line.Settings.Pattern.clear();
  // The polygons are not looked at: the call has to return with a width this large.
  Record(line);
  line.Settings.Width = 1;
  line.EndX = 1e9;
  line.Settings.Pattern = "1,1";
  line.Settings.PatternStart = 1e300;
  // A pattern of 1 on, 1 off over this length would mean 500 million dashes. A single polygon
  // shows that the solid line was drawn instead, despite the huge pattern start.
  EXPECT_EQ(Record(line).size(), 1u);
}

TEST(VectorMovie, RingsAndOutlineMode) {
  // A stroked closed triangle is a ring: its middle stays empty.
  TMovieShape triangle(nullptr, nullptr);
  auto command = [](std::uint8_t kind, double x, double y) {
    TMovieGraphicPathCommand c;
    c.Kind = kind;
    c.X = x;
    c.Y = y;
    return c;
  };
  triangle.Commands = {command(mgpcMoveTo, 2, 2), command(mgpcLineTo, 30, 2), command(mgpcLineTo, 16, 30),
                       command(mgpcClose, 0, 0)};
  triangle.Settings.StrokeFill.Mode = mgfmColor;
  triangle.Settings.StrokeFill.Color = 0xFF000000;
  triangle.Settings.Width = 2;
  triangle.Update();
  TVexaVectorRenderAnalytical r(false);
  r.SetSize(32, 32);
  r.Clear(0);
  triangle.Paint(r, 0, 0, 255, IdentityMatrix, {}, false);
  // The first pixel, (16, 12), lies well inside the triangle; the next one, (16, 2), is on its top
  // edge, where a stroke of width 2 covers rows 1 and 2 completely.
  EXPECT_EQ(r.Buffer[12 * 32 + 16], 0u);
  EXPECT_EQ(r.Buffer[2 * 32 + 16] >> 24, 255u);
  // The outline mode strokes one device pixel wide whatever the scale.
  TMovieLine line(nullptr, nullptr);
  line.EndX = 10;
  line.Settings.Width = 3;
  line.Settings.StrokeFill.Mode = mgfmColor;
  line.Outline = true;
  line.Update();
  TVexaVectorRenderRecorder recorder;
  // At a scale of 4 the set width of 3 would come out 12 pixels high, so a height of 1 shows that
  // neither the width nor the scale was used.
  line.Paint(recorder, 0, 0, 255, TMovieMatrix{{4, 0, 0, 4, 0, 0}}, {}, false);
  ASSERT_EQ(recorder.Polygons.size(), 1u);
  double lo = 1e9, hi = -1e9;
  for (const auto& v : recorder.Polygons[0]) {
    lo = std::min(lo, v.Y / 256.0);
    hi = std::max(hi, v.Y / 256.0);
  }
  EXPECT_DOUBLE_EQ(hi - lo, 1);
}

TEST(VectorMovie, ShapesAndArcs) {
  TMovieRect rect(nullptr, nullptr);
  rect.Width = 10;
  rect.Height = 5;
  rect.Update();
  EXPECT_EQ(rect.Commands.size(), 6u);
  rect.RoundX = rect.RoundY = 2;
  rect.Update();
  EXPECT_EQ(rect.Commands.size(), 10u);  // four of them quarter arcs of one curve each
  rect.RoundY = 0;
  // Each update builds the list afresh instead of adding to it, which is how the count can fall
  // from 10 back to 6.
  rect.Update();
  EXPECT_EQ(rect.Commands.size(), 6u);  // the arcs add nothing
  TMovieEllipse ellipse(nullptr, nullptr);
  ellipse.RadiusX = 1e-5;
  ellipse.RadiusY = 4;
  ellipse.Update();
  // A radius this close to zero counts as none, and the ellipse gets no path at all.
  EXPECT_TRUE(ellipse.Commands.empty());
  ellipse.RadiusX = 10;
  ellipse.RadiusY = 20;
  ellipse.Update();
  ASSERT_EQ(ellipse.Commands.size(), 6u);
  EXPECT_EQ(ellipse.Commands[4].X, 10);
  TMovieGraphicPathCommands arc;
  // The arc ends where it starts, so its centre is undefined; a single line to the end point
  // stands in for it.
  AddArc(arc, 3, 4, 5, 5, 0, false, true, 3, 4);
  ASSERT_EQ(arc.size(), 1u);
  EXPECT_EQ(arc[0].Kind, mgpcLineTo);
  arc.clear();
  // A half circle of radius 1 from (0, 0) to (2, 0) is split into two curves, a quarter turn each.
  AddArc(arc, 0, 0, 1, 1, 0, false, true, 2, 0);
  EXPECT_EQ(arc.size(), 2u);
  EXPECT_NEAR(arc.back().X, 2, 1e-12);
}

// Each scene as movie XML and SVG: ours against rsvg-convert and resvg.
// A group's off-screen picture is laid over the target in the rows drawn
// only, comes back clear, and the rows count as drawn for the picture below.
TEST(VectorMovie, OffScreenPicturesBlendTheRowsDrawn) {
  TVexaVectorRenderAnalytical r(false);
  r.SetSize(8, 8);
  r.Clear(0xFFFFFFFF);
  const std::size_t n = 64;
  std::vector<std::uint32_t> below(r.Buffer, r.Buffer + n);
  r.DrawnTop = 6;  // rows of an outer paint
  r.DrawnBottom = 6;
  {
    TMovieOffScreen off(r, n);
    ASSERT_TRUE(std::all_of(off.Data(), off.Data() + n, [](std::uint32_t p) { return p == 0; }));
    // A top row below the bottom row stands for an empty range, which lets the first drawn row set
    // both.
    EXPECT_GT(r.DrawnTop, r.DrawnBottom);  // none drawn yet
    // The renderer is pointed at the off-screen picture by hand, and it must be pointed back at
    // the target before the picture is laid over.
    r.Buffer = off.Data();
    r.SetColor(0xFF000000);
    r.SetFillRule(1);
    r.Rectangle(256, 2 * 256, 6 * 256, 4 * 256);  // rows 2 and 3
    r.Render();
    EXPECT_EQ(r.DrawnTop, 2);
    EXPECT_EQ(r.DrawnBottom, 3);
    r.Buffer = below.data();
    off.LayOver(below.data(), 128);
    EXPECT_TRUE(std::all_of(off.Data(), off.Data() + n, [](std::uint32_t p) { return p == 0; }));
  }
  // The rows of the picture, 2 to 3, are joined with the outer row 6 from before, giving 2 to 6.
  // Without that, an enclosing picture would miss rows when it is laid over in turn.
  EXPECT_EQ(r.DrawnTop, 2);
  EXPECT_EQ(r.DrawnBottom, 6);
  // The expected pixel comes from the same blend function, so the comparison holds whatever its
  // rounding.
  std::uint32_t half = 0xFFFFFFFFu;  // opaque black at half opacity over white
  const std::uint32_t black = 0xFF000000u;
  BlendPixels(&black, &half, 1, 128);
  // Guards the loop below: if the blend left white unchanged, a picture that was never laid over
  // would pass too.
  ASSERT_NE(half, 0xFFFFFFFFu);
  for (std::size_t y = 0; y < 8; ++y)
    for (std::size_t x = 0; x < 8; ++x) {
      const bool inside = y >= 2 && y < 4 && x >= 1 && x < 6;
      EXPECT_EQ(below[y * 8 + x], inside ? half : 0xFFFFFFFFu) << x << "," << y;
    }
  // Nested pictures are distinct; a picture of another size is made anew.
  TMovieOffScreen outer(r, n);
  TMovieOffScreen inner(r, 16);
  EXPECT_NE(outer.Data(), inner.Data());
  EXPECT_TRUE(std::all_of(inner.Data(), inner.Data() + 16, [](std::uint32_t p) { return p == 0; }));
}

TEST(VectorMovie, ScenesMatchSVGRenderers) {
  if (!test::HaveProgram("rsvg-convert")) GTEST_SKIP() << "rsvg-convert missing";
  test::TempDir dir;
  const auto data = test::SourceDir() / "tests/data/vector";
  auto gen = test::RunProgram({test::kPython, (data / "make_movie_scenes.py").string(), dir.Path().string()});
  // The script leaves scenes.txt in the directory, with an XML and an SVG file for each name
  // listed there.
  ASSERT_EQ(gen.exitCode, 0) << gen.err;
  const auto nodeModules = test::SourceDir() / "build/npm/node_modules";
  // The resvg comparison is optional, since it needs both node and the installed module; without
  // them the scenes are still checked against rsvg-convert.
  const bool haveResvg = test::HaveProgram("node") && std::filesystem::exists(nodeModules / "@resvg/resvg-js");
  std::ifstream list(dir / "scenes.txt");
  int scenes = 0;
  for (std::string name; std::getline(list, name);) {
    if (name.empty()) continue;
    ++scenes;
    TMovie movie;
    ASSERT_TRUE(movie.LoadFromFile(dir / (name + ".xml"))) << name;
    movie.Update();
    movie.UpdateBounds(0, IdentityMatrix);
    TVexaVectorRenderAnalytical r(false);
    r.SetSize(static_cast<std::int32_t>(std::nearbyint(movie.GetWidth())),
              static_cast<std::int32_t>(std::nearbyint(movie.GetHeight())));
    r.Clear(0);
    movie.Paint(r, 0, 0, 255, IdentityMatrix, {}, false);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(r.Width() * r.Height() * 4));
    for (int i = 0; i < r.Width() * r.Height(); ++i) {
      const std::uint32_t p = r.Buffer[i];
      // A buffer pixel holds alpha, red, green, blue from the top byte down, while the encoder is
      // given red, green, blue, alpha: 0x80FF0000 becomes ff 00 00 80.
      rgba[4 * i] = static_cast<std::uint8_t>(p >> 16);
      rgba[4 * i + 1] = static_cast<std::uint8_t>(p >> 8);
      rgba[4 * i + 2] = static_cast<std::uint8_t>(p);
      rgba[4 * i + 3] = static_cast<std::uint8_t>(p >> 24);
    }
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(platform::EncodePNG(rgba, r.Width(), r.Height(), png));
    const auto ours = dir / (name + ".png");
    test::WriteText(ours, std::string(png.begin(), png.end()));
    const auto peer = dir / (name + ".rsvg.png");
    // The peer picture lies beside ours under the same name with .rsvg.png at the end; the
    // comparison script gets only the directory.
    ASSERT_EQ(test::RunProgram({"rsvg-convert", (dir / (name + ".svg")).string(), "-o", peer.string()}).exitCode, 0);
  }
  if (haveResvg) {
    // Lets node find the module outside the script's own directory, for the span of this block
    // only.
    test::ScopedEnv path("NODE_PATH", nodeModules.string());
    auto run = test::RunProgram({"node", (data / "resvg_render.js").string(), dir.Path().string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  auto cmp = test::RunProgram({test::kPython, (data / "compare_pictures.py").string(), dir.Path().string()});
  EXPECT_EQ(cmp.exitCode, 0) << cmp.out << cmp.err;
  // An empty or short scene list would let the loop pass without having compared much, so a
  // minimum number is required.
  EXPECT_GE(scenes, 15);
}

}  // namespace
}  // namespace gd::vector
