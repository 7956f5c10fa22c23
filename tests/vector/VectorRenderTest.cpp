// The renderer base, the cell rasteriser and the region renderers: the
// documented coverage and blend values exactly, FreeType's gray raster as
// the oracle on random self-crossing polygons, a transcription of the cell
// method in 128-bit integers for edges reaching far past the picture, the
// work per edge against the number of edges, one worker against many.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <iostream>
#include <random>

#include "base/Velmar.h"
#include "vector/VectorRender.h"

namespace gd::vector {
namespace {

using Poly = std::vector<std::pair<std::int32_t, std::int32_t>>;

std::vector<std::uint32_t> Draw(const std::vector<Poly>& polys, int w, int h, std::uint8_t rule,
                                TVelmar* velmar = nullptr, std::uint32_t color = 0xFFFFFFFF) {
  TVexaVectorRenderAnalytical r(false, velmar);
  r.MinParallelCells = 0;  // every sweep on the workers when there are several
  r.SetSize(w, h);
  r.Clear(0);
  r.SetColor(color);
  r.SetFillRule(rule);
  for (const auto& p : polys) {
    r.MoveTo(p[0].first, p[0].second);
    for (std::size_t i = 1; i < p.size(); ++i) r.LineTo(p[i].first, p[i].second);
    r.ClosePolygon();
  }
  r.Render();
  return std::vector<std::uint32_t>(r.Buffer, r.Buffer + w * h);
}

Poly Square(int x0, int y0, int x1, int y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

TEST(VectorRender, TablesGammaAndBlend) {
  EXPECT_EQ(RenderMulTable[128][128], 64);
  EXPECT_EQ(RenderMulTable[254][254], 253);
  EXPECT_EQ(RenderMulTable[1][1], 0);
  EXPECT_EQ(RenderMulTable[255][200], 200);
  for (int i = 0; i < 256; ++i)
    for (int j = 0; j < 256; ++j) ASSERT_EQ(RenderMulTable[i][j], RenderMulTable[j][i]);

  TVexaVectorRender r(false);
  std::vector<int> oneLess;
  for (int i = 0; i < 256; ++i)
    if (r.GammaTable()[i] != i) oneLess.push_back(i);
  EXPECT_EQ(oneLess, (std::vector<int>{33, 37, 41, 45, 49, 53, 57, 61, 66, 74, 82, 90, 98, 106, 114, 122, 132, 148,
                                       164, 180, 196, 212, 228, 244}));
  r.SetGamma(0);
  EXPECT_EQ(r.GammaTable()[1], 255);
  EXPECT_EQ(r.GammaTable()[0], 0);
  r.SetGamma(2.0);
  EXPECT_EQ(r.GammaTable()[128], static_cast<int>((128 * 0.00392156862745098) * (128 * 0.00392156862745098) * 255));

  // Blends through a paint source (no opaque shortcut) and a solid colour.
  struct Case {
    std::uint32_t source, dest;
    int coverage;
    bool paintSource;
    std::uint32_t expect;
  };
  static std::uint32_t sourceColor;
  const Case cases[] = {
      {0xFFFFFFFF, 0xFF000000, 255, true, 0xFFFEFEFE},
      {0x80FF0000, 0x00000000, 255, true, 0x80FF0000},  // straight alpha: a clear pixel takes the colour
      {0x80FF0000, 0x800000FF, 255, false, 0xC0AA0055},  // over a translucent one: colours weighed by alpha
      {0x800000FF, 0xFFFF0000, 255, false, 0xFF800080},
      {0x00123456, 0xFF654321, 255, false, 0xFF654321},
      {0xFF123456, 0x00000000, 255, false, 0xFF123456},
  };
  r.SetGamma(1.0);
  r.SetSize(4, 1);
  for (const auto& c : cases) {
    r.Clear(c.dest);
    sourceColor = c.source;
    r.PaintSource = nullptr;
    if (c.paintSource) r.PaintSource = [](void*, std::int32_t, std::int32_t) noexcept { return sourceColor; };
    r.Color = c.source;
    r.BlendSpan(0, 1, 2, c.coverage);
    EXPECT_EQ(r.Buffer[0], c.dest);
    EXPECT_EQ(r.Buffer[1], c.expect) << std::hex << c.source << " over " << c.dest;
    EXPECT_EQ(r.Buffer[3], c.dest);
  }
  r.PaintSource = nullptr;
}

TEST(VectorRender, SpanClippingHitTestAndMask) {
  TVexaVectorRender r(false);
  r.SetSize(8, 2);
  r.Clear(0);
  std::vector<void*> ids(16, nullptr);
  int token = 0;
  r.IDBuffer = ids.data();
  r.ID = &token;
  r.Color = 0x00FFFFFF;  // invisible, still hit-tested
  r.BlendSpan(0, -3, 10, 255);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(ids[x], x <= 6 ? &token : nullptr) << x;
  r.BlendSpan(1, -5, 5, 255);
  r.BlendSpan(1, 8, 5, 255);
  for (int x = 8; x < 16; ++x) EXPECT_EQ(ids[x], nullptr);
  r.Color = 0xFF0000FF;
  r.BlendSpan(1, 6, 100, 255);
  EXPECT_EQ(r.Buffer[8 + 5], 0u);
  EXPECT_EQ(r.Buffer[8 + 6], 0xFF0000FFu);
  EXPECT_EQ(r.Buffer[8 + 7], 0xFF0000FFu);
  // A mask scales each channel and the alpha (straight alpha: the clear
  // picture takes the scaled colour).
  std::vector<std::uint32_t> mask(16, 0x80FF8000);
  r.MaskBuffer = mask.data();
  r.IDBuffer = nullptr;
  r.Clear(0);
  r.Color = 0xFFFFFFFF;
  r.BlendSpan(0, 0, 1, 255);
  EXPECT_EQ(r.Buffer[0], 0x80FF8000u);
  // Sizes: the same size keeps the picture; negative ones are refused.
  r.MaskBuffer = nullptr;
  std::uint32_t* before = r.Buffer;
  r.SetSize(8, 2);
  EXPECT_EQ(r.Buffer, before);
  EXPECT_THROW(r.SetSize(-1, 5), std::length_error);
  TVexaVectorRender external(true);
  external.Clear(1);  // no buffer: nothing happens
  external.SetSize(4, 4);
  EXPECT_EQ(external.Buffer, nullptr);
}

TEST(VectorRender, DocumentedCoverage) {
  // Square (1..2, 1..2) in whole pixels.
  auto px = Draw({Square(256, 256, 768, 768)}, 4, 4, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(px[y * 4 + x] >> 24, (x >= 1 && x <= 2 && y >= 1 && y <= 2) ? 255u : 0u);
  // Left edge at 1.5 px: first column half covered (coverage 128, gamma 1).
  px = Draw({Square(384, 0, 768, 256)}, 4, 1, 1);
  EXPECT_EQ(px[1] >> 24, 128u);
  EXPECT_EQ(px[2] >> 24, 255u);
  // Overlapping squares: non-zero fills the overlap, even-odd empties it.
  for (std::uint8_t rule : {0, 1}) {
    px = Draw({Square(0, 0, 512, 256), Square(256, 0, 768, 256)}, 3, 1, rule);
    EXPECT_EQ(px[1] >> 24, rule ? 255u : 0u);
    EXPECT_EQ(px[0] >> 24, 255u);
  }
  // Wholly above the target; past the left/top border by part of a pixel.
  px = Draw({Square(0, -100, 512, -10)}, 2, 2, 1);
  for (auto v : px) EXPECT_EQ(v, 0u);
  for (std::uint8_t rule : {0, 1}) {
    px = Draw({Square(-100, -100, 256, 256)}, 2, 2, rule);
    EXPECT_EQ(px[0] >> 24, 255u);
    EXPECT_EQ(px[1], 0u);
  }
  // Degenerate shapes, a lone MoveTo, and a shape with no polygon.
  px = Draw({{{0, 0}}, {{0, 0}, {512, 512}}, {{0, 0}, {512, 0}, {1024, 0}}}, 4, 4, 1);
  for (auto v : px) EXPECT_EQ(v, 0u);
  // Coordinates far beyond 2^23 units: 64-bit cells give the exact answer.
  px = Draw({{{-2000000000, 256}, {2000000000, 256}, {2000000000, 512}, {-2000000000, 512}}}, 3, 3, 1);
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(px[3 + x] >> 24, 255u) << x;
    EXPECT_EQ(px[x], 0u);
  }
  px = Draw({{{128, -2000000000}, {640, -2000000000}, {640, 2000000000}, {128, 2000000000}}}, 3, 2, 1);
  EXPECT_EQ(px[0] >> 24, 128u);
  EXPECT_EQ(px[1] >> 24, 255u);
  EXPECT_EQ(px[2] >> 24, 128u);
}

// FreeType's gray raster on the same polygons, 1/64 px grid, y flipped.
std::vector<int> FreeTypeCoverage(const std::vector<Poly>& polys, int w, int h, bool evenOdd) {
  FT_Library lib;
  EXPECT_EQ(FT_Init_FreeType(&lib), 0);
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  for (const auto& p : polys) {
    for (const auto& [x, y] : p) {
      points.push_back({x / 4, h * 64 - y / 4});
      tags.push_back(FT_CURVE_TAG_ON);
    }
    ends.push_back(static_cast<short>(points.size() - 1));
  }
  FT_Outline outline{};
  outline.n_points = static_cast<short>(points.size());
  outline.n_contours = static_cast<short>(ends.size());
  outline.points = points.data();
  outline.tags = tags.data();
  outline.contours = ends.data();
  outline.flags = evenOdd ? FT_OUTLINE_EVEN_ODD_FILL : 0;
  struct Target {
    std::vector<int> cov;
    int w, h;
  } target{std::vector<int>(static_cast<std::size_t>(w * h), 0), w, h};
  FT_Raster_Params params{};
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.clip_box = {0, 0, w, h};
  params.user = &target;
  params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
    auto* t = static_cast<Target*>(user);
    const int row = t->h - 1 - y;
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < spans[i].len; ++k) {
        const int x = spans[i].x + k;
        if (x >= 0 && x < t->w && row >= 0 && row < t->h) t->cov[row * t->w + x] = spans[i].coverage;
      }
  };
  EXPECT_EQ(FT_Outline_Render(lib, &outline, &params), 0);
  FT_Done_FreeType(lib);
  return target.cov;
}

TEST(VectorRender, MatchesFreeTypeGrayRaster) {
  std::mt19937 rng(42);
  const int w = 64, h = 48;
  TVexaVectorRender gammaOne(true);
  for (int round = 0; round < 60; ++round) {
    std::vector<Poly> polys;
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int p = 0; p < count; ++p) {
      Poly poly;
      const int n = 3 + static_cast<int>(rng() % 8);
      for (int i = 0; i < n; ++i) {
        // 1/64 px grid, reaching a few pixels past every border; every third
        // round far past them.
        const int reach = round % 3 == 2 ? 2000 : 4;
        const int x = static_cast<int>(rng() % ((w + 2 * reach) * 64)) - reach * 64;
        const int y = static_cast<int>(rng() % ((h + 2 * reach) * 64)) - reach * 64;
        poly.emplace_back(x * 4, y * 4);
      }
      polys.push_back(poly);
    }
    for (std::uint8_t rule : {0, 1}) {
      const auto ours = Draw(polys, w, h, rule);
      const auto ft = FreeTypeCoverage(polys, w, h, rule == 0);
      double sum = 0;
      int worst = 0;
      for (int i = 0; i < w * h; ++i) {
        // Our alpha went through the gamma table at 1.0; undo its one-less entries.
        int a = static_cast<int>(ours[static_cast<std::size_t>(i)] >> 24);
        const int d = std::abs(a - ft[static_cast<std::size_t>(i)]);
        worst = std::max(worst, d);
        sum += d;
      }
      EXPECT_LE(worst, 4) << "round " << round << " rule " << int(rule);
      EXPECT_LT(sum / (w * h), 0.5) << "round " << round << " rule " << int(rule);
    }
  }
}

// The cell method straight from its definition, in 128-bit integers and
// without stepping: an edge from (X1, Y1) crosses the row boundary at height
// yb at x = X1 + floor(|yb - Y1| * dx / |dy|); inside a row, its piece from
// (xa, ya) to (xb, yb) crosses the column boundary xc at
// y = ya + floor(|xc - xa| * (yb - ya) / |xb - xa|). Each stretch between
// crossings adds its vertical extent to its cell's cover and (entry + exit
// fraction) * extent to its area; stretches left of the picture only pass
// their cover on to the right.
using Wide = __int128;
Wide FloorDiv(Wide a, Wide b) {
  Wide q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
Wide Abs(Wide v) { return v < 0 ? -v : v; }

// The boundaries k * 256 with lo <= k <= hi passed on the way from a to b,
// in travel order (the one at a itself adds an empty stretch either way).
std::vector<Wide> Crossings(Wide a, Wide b, Wide lo, Wide hi) {
  std::vector<Wide> out;
  if (a < b) {
    for (Wide k = std::max(lo, FloorDiv(a, 256) + 1); k <= hi && k * 256 <= b; ++k) out.push_back(k * 256);
  } else if (a > b) {
    for (Wide k = std::min(hi, FloorDiv(a - 1, 256)); k >= lo && k * 256 >= b; --k) out.push_back(k * 256);
  }
  return out;
}

std::vector<std::uint32_t> ReferenceDraw(const std::vector<Poly>& polys, int w, int h, std::uint8_t rule,
                                         std::uint32_t color) {
  // Per row: entry 0 gathers the columns left of the picture, entry x + 1 is column x.
  std::vector<Wide> cover(static_cast<std::size_t>((w + 1) * h), 0), area(cover.size(), 0);
  auto addRowPiece = [&](Wide row, Wide xa, Wide ya, Wide xb, Wide yb) {
    std::vector<std::pair<Wide, Wide>> pts{{xa, ya}};
    for (Wide xc : Crossings(xa, xb, 0, w)) pts.emplace_back(xc, ya + FloorDiv(Abs(xc - xa) * (yb - ya), Abs(xb - xa)));
    pts.emplace_back(xb, yb);
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const Wide col = FloorDiv(pts[i].first + pts[i + 1].first, 512), d = pts[i + 1].second - pts[i].second;
      if (col >= w) continue;
      const auto at = static_cast<std::size_t>(row * (w + 1) + (col < 0 ? 0 : col + 1));
      cover[at] += d;
      if (col >= 0) area[at] += (pts[i].first + pts[i + 1].first - 512 * col) * d;
    }
  };
  for (const auto& p : polys)
    for (std::size_t e = 0; e < p.size(); ++e) {
      const Wide x1 = p[e].first, y1 = p[e].second, x2 = p[(e + 1) % p.size()].first, y2 = p[(e + 1) % p.size()].second;
      std::vector<std::pair<Wide, Wide>> pts{{x1, y1}};
      for (Wide yc : Crossings(y1, y2, 0, h)) pts.emplace_back(x1 + FloorDiv(Abs(yc - y1) * (x2 - x1), Abs(y2 - y1)), yc);
      pts.emplace_back(x2, y2);
      for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const Wide row = FloorDiv(pts[i].second + pts[i + 1].second, 512);
        if (row >= 0 && row < h && pts[i].second != pts[i + 1].second)
          addRowPiece(row, pts[i].first, pts[i].second - 256 * row, pts[i + 1].first, pts[i + 1].second - 256 * row);
      }
    }
  TVexaVectorRender target(false);
  target.SetSize(w, h);
  target.Clear(0);
  target.Color = color;
  for (int y = 0; y < h; ++y) {
    Wide sum = 0;
    for (int x = -1; x < w; ++x) {
      const auto at = static_cast<std::size_t>(y * (w + 1) + x + 1);
      sum += cover[at];
      if (x < 0) continue;
      Wide c = Abs((sum * 512 - area[at]) / 512);
      if (rule == 0) {
        c &= 511;
        c = c > 256 ? 512 - c : (c == 256 ? 255 : c);
      } else {
        c = std::min<Wide>(c, 255);
      }
      if (c != 0) target.BlendSpan(y, x, 1, static_cast<std::int32_t>(c));
    }
  }
  return std::vector<std::uint32_t>(target.Buffer, target.Buffer + w * h);
}

// Random polygons whose points lie near the picture or up to `reach` units
// away, so that long edges of every slope cross it; the extremes of Int32
// too. Every picture equals the transcription's, pixel for pixel.
TEST(VectorRender, LongEdgesGiveTheExactCoverage) {
  std::mt19937_64 rng(7);
  const int w = 23, h = 17;
  for (const std::int64_t reach : {std::int64_t{1} << 12, std::int64_t{1} << 22, std::int64_t{1} << 30, std::int64_t{2147483647}}) {
    int cases = 0, differing = 0;
    for (int round = 0; round < 120; ++round) {
      std::vector<Poly> polys;
      const int count = 1 + static_cast<int>(rng() % 2);
      for (int k = 0; k < count; ++k) {
        Poly poly;
        const int n = 3 + static_cast<int>(rng() % 5);
        for (int i = 0; i < n; ++i) {
          auto coordinate = [&](int size) {
            if (rng() % 2 == 0) return static_cast<std::int32_t>(static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>((size + 4) * 256)) - 512);
            const std::int64_t v = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(2 * reach + 1)) - reach;
            return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
          };
          poly.emplace_back(coordinate(w), coordinate(h));
        }
        polys.push_back(poly);
      }
      for (std::uint8_t rule : {0, 1}) {
        ++cases;
        const bool same = Draw(polys, w, h, rule, nullptr, 0xFFFFFFFF) == ReferenceDraw(polys, w, h, rule, 0xFFFFFFFF);
        differing += !same;
        if (!same && differing <= 3) ADD_FAILURE() << "reach " << reach << " round " << round << " rule " << int(rule);
      }
    }
    EXPECT_EQ(differing, 0) << "of " << cases << " pictures at reach " << reach;
  }
  // Straight from Int32's corners through the picture.
  const std::vector<Poly> corners = {{{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MAX}},
                                     {{INT32_MAX, INT32_MIN}, {300, 2000}, {INT32_MIN, 3000}}};
  for (std::uint8_t rule : {0, 1}) EXPECT_EQ(Draw(corners, w, h, rule), ReferenceDraw(corners, w, h, rule, 0xFFFFFFFF));
}

// The cells looked at per edge stay level as the edges of one shape grow
// from 10^2 to 10^4 (glyph-sized triangles over a wide strip, so that rows
// hold thousands of cells): finding a cell does not walk its row, and the
// sweep sorts each row once.
TEST(VectorRender, CellVisitsGrowWithTheEdges) {
  std::vector<double> perEdge;
  for (const int edges : {100, 1000, 10000}) {
    std::mt19937 rng(11);
    TVexaVectorRenderAnalytical r(false);
    r.SetSize(2048, 32);
    r.Clear(0);
    r.SetFillRule(1);
    r.SetColor(0x80FFFFFF);
    for (int t = 0; t < edges / 3; ++t) {
      const int cx = static_cast<int>(rng() % (2048 * 256)), cy = static_cast<int>(rng() % (32 * 256));
      r.MoveTo(cx, cy);
      r.LineTo(cx + static_cast<int>(rng() % 2048) - 1024, cy + static_cast<int>(rng() % 2048) - 1024);
      r.LineTo(cx + static_cast<int>(rng() % 2048) - 1024, cy + static_cast<int>(rng() % 2048) - 1024);
    }
    const std::uint64_t before = r.CellVisits();
    r.Render();
    perEdge.push_back(static_cast<double>(r.CellVisits() - before) / edges);
    std::cout << edges << " edges: " << perEdge.back() << " cell visits per edge\n";
  }
  EXPECT_LT(perEdge[1], 2.5 * perEdge[0]);
  EXPECT_LT(perEdge[2], 2.5 * perEdge[1]);
}

// Pictures drawn before the rows kept their cells in creation order (FNV-1a
// 64 of each): glyph-sized triangles, big self-crossing polygons reaching past
// every border, one star of 1,000 vertices; many shapes gathered into one
// path; both rules.
TEST(VectorRender, PicturesStayTheSame) {
  std::vector<std::uint64_t> hashes;
  std::mt19937 rng(1234);
  auto pick = [&](int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo)); };
  const int w = 200, h = 120;
  for (int set = 0; set < 3; ++set) {
    std::vector<Poly> shapes;
    if (set == 0) {
      for (int i = 0; i < 300; ++i) {
        const int cx = pick(-10 * 256, (w + 10) * 256), cy = pick(-10 * 256, (h + 10) * 256);
        shapes.push_back({{cx, cy}, {cx + pick(-2048, 2048), cy + pick(-2048, 2048)}, {cx + pick(-2048, 2048), cy + pick(-2048, 2048)}});
      }
    } else if (set == 1) {
      for (int i = 0; i < 60; ++i) {
        Poly p;
        const int n = pick(3, 11);
        for (int k = 0; k < n; ++k) p.emplace_back(pick(-200 * 256, (w + 200) * 256), pick(-200 * 256, (h + 200) * 256));
        shapes.push_back(p);
      }
    } else {
      Poly p;
      for (int k = 0; k < 1000; ++k) {
        const double a = k * 2 * 3.14159265358979 / 1000, radius = pick(10, 60) * 256.0;
        p.emplace_back(static_cast<int>(100 * 256 + radius * std::cos(a)), static_cast<int>(60 * 256 + radius * std::sin(a)));
      }
      shapes.push_back(p);
    }
    for (std::uint8_t rule : {0, 1}) {
      TVexaVectorRenderAnalytical r(false);
      r.SetSize(w, h);
      r.Clear(0xFF102030);
      r.SetFillRule(rule);
      std::uint32_t color = 0x80204060;
      for (std::size_t i = 0; i < shapes.size(); ++i) {
        r.SetColor(color += 0x01030507);
        const auto& p = shapes[i];
        r.MoveTo(p[0].first, p[0].second);
        for (std::size_t k = 1; k < p.size(); ++k) r.LineTo(p[k].first, p[k].second);
        if (i % 10 == 9) r.Render();
      }
      r.Render();
      std::uint64_t hash = 14695981039346656037ull;
      for (int i = 0; i < w * h; ++i)
        for (int b = 0; b < 32; b += 8) hash = (hash ^ ((r.Buffer[i] >> b) & 255)) * 1099511628211ull;
      hashes.push_back(hash);
    }
  }
  EXPECT_EQ(hashes, (std::vector<std::uint64_t>{0x1a416843a2d7068full, 0xb1202103de40c91aull, 0x197318f7a838f20eull,
                                                0x17a1b478dbfcfde6ull, 0x70945e51eddf46dcull, 0x70945e51eddf46dcull}));
}

TEST(VectorRender, OneWorkerAndManyGiveTheSamePicture) {
  TVelmar one(1, 0, false, true, false, false);
  TVelmar many(4, 0, false, true, false, false);
  ASSERT_LT(one.CountJobWorkerThreads(), 2);
  std::mt19937 rng(5);
  std::vector<Poly> polys;
  for (int p = 0; p < 40; ++p) {
    Poly poly;
    for (int i = 0; i < 6; ++i)
      poly.emplace_back(static_cast<int>(rng() % (300 * 256)) - 5000, static_cast<int>(rng() % (200 * 256)) - 5000);
    polys.push_back(poly);
  }
  for (std::uint8_t rule : {0, 1}) {
    const auto a = Draw(polys, 290, 190, rule, &one, 0xC0408020);
    const auto b = Draw(polys, 290, 190, rule, &many, 0xC0408020);
    EXPECT_TRUE(a == b) << int(rule);
  }
}

TEST(VectorRender, RecorderAndClipper) {
  // The recorder keeps the union; the clipper limits a shape to it and
  // restores the target's settings afterwards.
  TVexaVectorRenderRecorder recorder;
  recorder.Clear(0);
  recorder.Render();
  EXPECT_TRUE(recorder.Polygons.empty());
  recorder.LineTo(5, 5);  // before any move: never part of a polygon
  recorder.Rectangle(0, 0, 512, 512);
  recorder.Render();
  recorder.Rectangle(256, 0, 1024, 512);
  recorder.Render();
  ASSERT_EQ(recorder.Polygons.size(), 1u);

  TVexaVectorRenderAnalytical target(false);
  target.SetSize(6, 3);
  target.Clear(0);
  target.SetColor(0x11223344);
  target.SetGamma(1.5);
  std::uint32_t mask = 7;
  target.MaskBuffer = &mask;
  TVexaVectorRenderClipper clipper;
  clipper.Target = &target;
  clipper.CopySettings(target);
  clipper.MaskBuffer = nullptr;
  clipper.SetGamma(1.0);
  clipper.ClipPolygons = recorder.Polygons;
  clipper.SetColor(0xFFFF0000);
  clipper.SetFillRule(1);
  clipper.Rectangle(0, 256, 1536, 768);
  clipper.Render();
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(target.Buffer[6 + x], x < 4 ? 0xFFFF0000u : 0u) << x;
    EXPECT_EQ(target.Buffer[12 + x], 0u);
  }
  EXPECT_EQ(target.Color, 0x11223344u);
  EXPECT_EQ(target.Gamma(), 1.5);
  EXPECT_EQ(target.MaskBuffer, &mask);
  // An empty region passes shapes through; no commands still renders nothing.
  clipper.ClipPolygons.clear();
  target.MaskBuffer = nullptr;
  clipper.CopySettings(target);
  clipper.SetColor(0xFF00FF00);
  clipper.Rectangle(0, 512, 1536, 768);
  clipper.Render();
  EXPECT_EQ(target.Buffer[12 + 5], 0xFF00FF00u);
  clipper.Render();
  // An even-odd shape keeps its hole when clipped.
  target.Clear(0);
  clipper.ClipPolygons = {{{0, 0}, {1536, 0}, {1536, 768}, {0, 768}}};
  clipper.SetFillRule(0);
  clipper.SetClipRule(1);
  clipper.Rectangle(0, 0, 1536, 768);
  clipper.Rectangle(256, 256, 512, 512);
  clipper.Render();
  EXPECT_EQ(target.Buffer[6 + 1], 0u);
  EXPECT_EQ(target.Buffer[6 + 2], 0xFF00FF00u);
}

}  // namespace
}  // namespace gd::vector
