// Clips and the movie: paint order by depth, loops, visibility, hit-test
// ids, scratch blocks, id counters, gamma of a parentless clip, colour masks
// and paints read back pixel by pixel.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vector/Movie.h"

namespace gd::vector {
namespace {

std::unique_ptr<TMovie> LoadClip(const std::string& xml) {
  auto movie = std::make_unique<TMovie>();
  MemoryStream stream(xml.data(), xml.size());
  EXPECT_TRUE(movie->LoadFromStream(stream));
  movie->Update();
  return movie;
}

std::string Rect(const char* color, double z, double x, double y, double w, double h, const char* extra = "") {
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<rect><z value=\"%g\"/>%s<fill mode=\"color\" color=\"%s\"/><position x=\"%g\" y=\"%g\"/>"
                "<size width=\"%g\" height=\"%g\"/></rect>",
                z, extra, color, x, y, w, h);
  return buf;
}

struct Picture {
  TVexaVectorRenderAnalytical r{false};
  explicit Picture(int w = 8, int h = 8) {
    r.SetSize(w, h);
    r.Clear(0);
  }
  std::uint32_t At(int x, int y) const { return r.Buffer[y * r.Width() + x]; }
};

// Paint sources and masks blend without an opaque shortcut, so an opaque
// channel lands within a step or two of its value.
::testing::AssertionResult Near(std::uint32_t got, std::uint32_t want) {
  for (int shift = 0; shift < 32; shift += 8) {
    const int a = static_cast<int>((got >> shift) & 255), b = static_cast<int>((want >> shift) & 255);
    if (std::abs(a - b) > 2)
      return ::testing::AssertionFailure() << std::hex << got << " is not near " << want;
  }
  return ::testing::AssertionSuccess();
}

std::string Movie(const std::string& objects, const char* clipSettings = "") {
  return std::string("<settings drawbackground=\"false\"/><rootmovieclip><settings width=\"8\" height=\"8\" ") +
         clipSettings + "/><objects>" + objects + "</objects></rootmovieclip>";
}

TEST(VectorMovieClip, DepthOrderLoopsAndVisibility) {
  // Depths 2, 1, 1 in document order paint as: second, third, first.
  auto movie = LoadClip(Movie(Rect("#ffff0000", 2, 0, 0, 8, 8) + Rect("#ff00ff00", 1, 0, 0, 8, 8) +
                          Rect("#ff0000ff", 1, 0, 0, 4, 8)));
  Picture p;
  movie->Paint(p.r, 0, 0, 255, IdentityMatrix, {}, false);
  EXPECT_EQ(p.At(1, 1), 0xFFFF0000u);
  // The hit-test buffer names the topmost graphic.
  std::vector<void*> ids(64, nullptr);
  Picture q;
  movie->Paint(q.r, 0, 0, 255, IdentityMatrix, {nullptr, ids.data(), nullptr}, false);
  EXPECT_EQ(ids[9], movie->RootMovieClip->Objects[0].get());

  auto loop = LoadClip(Movie(Rect("#ffff0000", 0, 0, 0, 8, 8,
                              "<timeline><item action=\"move\" starttick=\"5\" endtick=\"5\">"
                              "<alpha active=\"true\" value=\"0\"/></item></timeline>"),
                         "looptime=\"9\""));
  EXPECT_EQ(loop->RootMovieClip->LoopTick(25), 5);
  Picture a, b;
  loop->Paint(a.r, 24, 0, 255, IdentityMatrix, {}, false);  // children see tick 4
  loop->Paint(b.r, 25, 0, 255, IdentityMatrix, {}, false);  // children see tick 5: alpha 0
  EXPECT_EQ(a.At(0, 0), 0xFFFF0000u);
  EXPECT_EQ(b.At(0, 0), 0u);

  auto hidden = LoadClip(Movie(Rect("#ffff0000", 0, 0, 0, 8, 8)));
  hidden->Visible = false;
  Picture h;
  hidden->Paint(h.r, 0, 0, 255, IdentityMatrix, {}, false);
  EXPECT_EQ(h.At(3, 3), 0u);
}

TEST(VectorMovieClip, MovieStateAndScratchBlocks) {
  TMovie movie;
  EXPECT_EQ(movie.GetWidth(), 320);
  EXPECT_EQ(movie.GetHeight(), 240);
  EXPECT_TRUE(movie.DrawBackground);
  EXPECT_EQ(movie.LastMovieClipID, 2);
  EXPECT_EQ(movie.LastMovieImageID, 1);
  EXPECT_EQ(movie.RootMovieClip->ID, 1);
  auto* a = movie.AllocateTemporary(100);
  movie.ReleaseTemporary(a);
  EXPECT_EQ(movie.AllocateTemporary(50), a);
  movie.ReleaseTemporary(a);
  auto* b = movie.AllocateTemporary(10);
  auto* c = movie.AllocateTemporary(10);
  movie.ReleaseTemporary(b);
  movie.ReleaseTemporary(c);
  EXPECT_EQ(movie.AllocateTemporary(10), c);
  EXPECT_EQ(movie.AllocateTemporary(10), b);
  movie.ReleaseTemporary(nullptr);
  for (int id : {3, 7}) {
    movie.MovieClips.push_back(std::make_unique<TMovieClip>(&movie, &movie));
    movie.MovieClips.back()->ID = id;
  }
  movie.Update();
  EXPECT_EQ(movie.LastMovieClipID, 8);
}

TEST(VectorMovieClip, GammaColourMasksAndPaints) {
  // A clip without a parent imposes its gamma on the renderer.
  TMovieClip loose(nullptr, nullptr);
  loose.Gamma = 2.2;
  Picture g;
  loose.Paint(g.r, 0, 0, 255, IdentityMatrix, {}, false);
  EXPECT_EQ(g.r.Gamma(), 2.2);

  // A colour mask multiplies channel by channel: a red mask keeps only red.
  auto masked = LoadClip(Movie("<movieclip><objects>" + Rect("#ffffffff", 0, 0, 0, 8, 8) +
                           Rect("#ffff0000", 1, 0, 0, 8, 8, "<mask mode=\"color\"/>") + "</objects></movieclip>"));
  Picture m;
  masked->Paint(m.r, 0, 0, 255, IdentityMatrix, {}, false);
  EXPECT_TRUE(Near(m.At(2, 2), 0xFFFF0000u));

  // Gradient edges: radius 0 counts as 1; at u = radius pad gives the last
  // stop, repeat the first. A paint alpha of 0 paints nothing.
  const char* kShape =
      "<rect><fill mode=\"lineargradient\" repeatmode=\"%s\"><gradient radius=\"%s\"><item offset=\"0\" "
      "color=\"#ffff0000\"/><item offset=\"1\" color=\"#ff0000ff\"/></gradient></fill><position x=\"0\" y=\"0\"/>"
      "<size width=\"8\" height=\"8\"/>%s</rect>";
  char buf[600];
  struct Case {
    const char* repeat;
    const char* radius;
    const char* extra;
    int x;
    std::uint32_t expect;
  };
  for (const auto& c : {Case{"pad", "0", "", 3, 0xFF0000FF}, Case{"pad", "4", "", 4, 0xFF0000FF},
                        Case{"repeat", "4", "", 4, 0xFFFF0000}, Case{"reflect", "4", "", 4, 0xFF0000FF},
                        Case{"pad", "4", "<alpha value=\"0\"/>", 4, 0}}) {
    std::snprintf(buf, sizeof buf, kShape, c.repeat, c.radius, c.extra);
    auto movie = LoadClip(Movie(buf));
    Picture p;
    movie->Paint(p.r, 0, 0, 255, IdentityMatrix, {}, false);
    EXPECT_TRUE(Near(p.At(c.x, 0), c.expect)) << c.repeat << " " << c.radius << " " << c.extra;
  }

  // An image fill samples the image through the paint matrix.
  auto image = LoadClip(Movie("<rect><fill mode=\"image\"><image id=\"4\"/></fill><position x=\"0\" y=\"0\"/>"
                          "<size width=\"2\" height=\"1\"/></rect>") +
                    "<movieimage><settings id=\"4\"/><size width=\"2\" height=\"1\"/>"
                    "<pixels data=\"0000ffff800000ff\"/></movieimage>");
  Picture i;
  image->Paint(i.r, 0, 0, 255, IdentityMatrix, {}, false);
  EXPECT_TRUE(Near(i.At(0, 0), 0xFFFF0000u));
  EXPECT_TRUE(Near(i.At(1, 0), 0xFF000080u));
  EXPECT_EQ(i.At(2, 0), 0u);
}

}  // namespace
}  // namespace gd::vector
