// The renderer base, the cell rasteriser and the region renderers: the
// documented coverage and blend values exactly, FreeType's gray raster as
// the oracle on random self-crossing polygons, one worker against many.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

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
      {0x80FF0000, 0x00000000, 255, true, 0x80800000},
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
  // A mask scales each channel and the alpha.
  std::vector<std::uint32_t> mask(16, 0x80FF8000);
  r.MaskBuffer = mask.data();
  r.IDBuffer = nullptr;
  r.Clear(0);
  r.Color = 0xFFFFFFFF;
  r.BlendSpan(0, 0, 1, 255);
  EXPECT_EQ(r.Buffer[0], 0x80804000u);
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
        // round far past them, where long edges are cut at a margin.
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
