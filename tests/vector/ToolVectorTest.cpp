// The vector faces of glimmerdock-tool, end to end: PNG output read back by
// python's Pillow, resaved movies, formatted and dumped XML, and clear
// errors for bad input.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TestSupport.h"

namespace gd::vector {
namespace {

// Runs the command-line tool as a child process on small files written to a temporary directory,
// then checks its exit status, its output and the files it leaves. Images go through Pixels, which
// has Pillow decode them, so the PNG writer is judged by an independent reader. Later commands
// read files made by earlier ones, so the order within a test matters.
std::string Tool() { return (test::BinDir() / "glimmerdock-tool").string(); }

// "W H r g b a" lines for pixels of PNGs, as Pillow reads them; one python
// run for all of them. Each query is "file x y".
std::string Pixels(const std::vector<std::string>& queries) {
  std::vector<std::string> argv = {test::kPython, "-c",
                                   "import sys\nfrom PIL import Image\na=sys.argv[1:]\n"
                                   "for i in range(0,len(a),3):\n"
                                   " im=Image.open(a[i]).convert('RGBA')\n"
                                   " print(im.size[0], im.size[1], *im.getpixel((int(a[i+1]), int(a[i+2]))))"};
  for (const auto& q : queries) {
    // The query is split at whitespace, so the file path itself must not contain a space.
    std::istringstream in(q);
    std::string file, x, y;
    in >> file >> x >> y;
    argv.insert(argv.end(), {file, x, y});
  }
  // Only standard output is returned; if the Python run fails, the caller sees it as a mismatch
  // with the expected lines.
  return test::RunProgram(argv).out;
}

TEST(VectorTool, RasterPolygonsAndMovieRender) {
  test::TempDir dir;
  test::WriteText(dir / "p.txt", "256 256 2560 256 2560 2560 256 2560\n\n512 512 1024 512 1024 1024\n");
  // The colour is written alpha first: ff102030 reads back from Pillow as red 16, green 32, blue
  // 48, alpha 255.
  auto r = test::RunProgram({Tool(), "raster-polygons", (dir / "p.txt").string(), (dir / "p.png").string(), "--size",
                             "12x12", "--color", "ff102030", "--even-odd"});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  // A 20x10 movie with a blue background and a red rectangle over its left half, so one sample on
  // either side tells shape from background.
  test::WriteText(dir / "m.xml",
                  "<settings drawbackground=\"true\"/><rootmovieclip><settings width=\"20\" height=\"10\" "
                  "color=\"#ff0000ff\"/><objects><rect><fill mode=\"color\" color=\"#ffff0000\"/>"
                  "<position x=\"0\" y=\"0\"/><size width=\"10\" height=\"10\"/></rect></objects></rootmovieclip>");
  // At scale 2 the image is 40x20 and the red half ends at x = 20, which puts the sample at x = 5
  // in red and the one at x = 30 in blue.
  r = test::RunProgram({Tool(), "movie-render", (dir / "m.xml").string(), (dir / "m.png").string(), "--scale", "2",
                        "--workers", "2"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // An explicit size sets the output dimensions exactly, even though 4x3 does not match the
  // movie's 2:1 shape.
  r = test::RunProgram({Tool(), "movie-render", (dir / "m.xml").string(), (dir / "s.png").string(), "--size", "4x3"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string p = (dir / "p.png").string(), m = (dir / "m.png").string(), sm = (dir / "s.png").string();
  // Output lines follow the order of the queries, so both lists must be changed together.
  EXPECT_EQ(Pixels({p + " 5 5", p + " 0 0", m + " 5 5", m + " 30 5", sm + " 0 0"}),
            "12 12 16 32 48 255\n12 12 0 0 0 0\n40 20 255 0 0 255\n40 20 0 0 255 255\n4 3 255 0 0 255\n");

  r = test::RunProgram({Tool(), "movie-resave", (dir / "m.xml").string(), (dir / "again.xml").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  r = test::RunProgram({Tool(), "movie-resave", (dir / "again.xml").string(), (dir / "twice.xml").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Resaving must reach a fixed point after one pass. The comparison is with the first resave, not
  // with m.xml, whose hand-written layout need not survive.
  EXPECT_EQ(test::ReadText(dir / "again.xml"), test::ReadText(dir / "twice.xml"));

  // Bad input: a clear message and a failing exit status.
  test::WriteText(dir / "bad.xml", "<rootmovieclip><id value=\"1.5\"/></rootmovieclip>");
  r = test::RunProgram({Tool(), "movie-render", (dir / "bad.xml").string(), (dir / "bad.png").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("'1.5' is not a valid integer value"), std::string::npos) << r.err;
  // The closing tag of a arrives while b is still open, so this fails in the parser, unlike the
  // bad integer above, which is well-formed XML.
  test::WriteText(dir / "broken.xml", "<a><b></a>");
  r = test::RunProgram({Tool(), "xml-format", (dir / "broken.xml").string()});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("not well-formed"), std::string::npos);
}

TEST(VectorTool, XMLFormatAndDump) {
  test::TempDir dir;
  // One line mixes single and double quotes, an entity, a text-only element and a comment, with no
  // whitespace between nodes, so the line breaks and indentation expected below come from the
  // formatter.
  test::WriteText(dir / "d.xml", "<?xml version=\"1.0\"?><r a=\"1\" b='x&amp;y'><c>t</c><!--n--></r>");
  auto r = test::RunProgram({Tool(), "xml-format", (dir / "d.xml").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Attribute quotes become double, &amp; stays escaped, and an element holding just text stays on
  // one line.
  EXPECT_EQ(r.out, "<?xml version=\"1.0\"?>\n<r a=\"1\" b=\"x&amp;y\">\n  <c>t</c>\n  <!--n-->\n</r>\n");
  // With a second path the same text goes to that file instead of standard output.
  r = test::RunProgram({Tool(), "xml-format", (dir / "d.xml").string(), (dir / "out.xml").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(test::ReadText(dir / "out.xml"), "<?xml version=\"1.0\"?>\n<r a=\"1\" b=\"x&amp;y\">\n  <c>t</c>\n  <!--n-->\n</r>\n");
  r = test::RunProgram({Tool(), "xml-dump", (dir / "d.xml").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Each node is one JSON line in document order. The XML declaration is reported as a pi at depth
  // 0, text sits one level below its element, and attributes are name-value pairs in source order.
  // Unlike the formatter, the dump shows the entity decoded, as x&y.
  EXPECT_EQ(r.out,
            "{\"kind\":\"pi\",\"depth\":0,\"name\":\"xml\",\"attributes\":[[\"version\",\"1.0\"]]}\n"
            "{\"kind\":\"element\",\"depth\":0,\"name\":\"r\",\"attributes\":[[\"a\",\"1\"],[\"b\",\"x&y\"]]}\n"
            "{\"kind\":\"element\",\"depth\":1,\"name\":\"c\",\"attributes\":[]}\n"
            "{\"kind\":\"text\",\"depth\":2,\"text\":\"t\"}\n"
            "{\"kind\":\"comment\",\"depth\":1,\"text\":\"n\"}\n");
}

}  // namespace
}  // namespace gd::vector
