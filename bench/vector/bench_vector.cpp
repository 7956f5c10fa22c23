// Rasterising and XML parsing against their references in one run: 10k
// random triangles and 10k glyph-sized polygons at 1920 x 1080 with our cell
// rasteriser (one worker and all), cairo (cairo_fill on ARGB32) and
// FreeType's gray raster; 1,000 and 10,000 random triangles drawn as one
// shape (one path, one fill) at 1024 x 1024 with ours and cairo; a 20 MB
// generated SVG parsed by our reader, pugixml and libxml2.
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <libxml/parser.h>

#include <malloc.h>

#include <pugixml.hpp>
#include <array>
#include <map>
#include <random>

#include "base/Velmar.h"
#include "bench/base/BenchRatio.h"
#include "vector/NIMBOXML.h"
#include "vector/VectorRender.h"

namespace {

// Times the same work through several libraries and prints how the project's own code compares.
// Shapes, OneShapeTriangles and SVGDocument build their input once from fixed seeds and keep it in
// static storage, so competing benchmarks get identical data and its generation stays outside the
// timed loops. Each benchmark sets up its renderer or input first, then repeats the work inside
// the state loop. The registrations give each benchmark an argument that becomes part of its name,
// and main uses those names after the run to pair results into ratios.
constexpr int kW = 1920, kH = 1080;

// Polygons in pixels: kind 0 triangles anywhere, kind 1 glyph-sized (about
// 12 px) eight-point polygons.
const std::vector<std::vector<std::pair<double, double>>>& Shapes(int kind) {
  // Filled on the first request for a kind and unchanged afterwards, so the returned references
  // stay valid. The kind indexes this array directly and must be 0 or 1.
  static std::vector<std::vector<std::pair<double, double>>> sets[2];
  auto& s = sets[kind];
  if (!s.empty()) return s;
  // The seed differs per kind, 1 for triangles and 2 for polygons.
  std::mt19937 rng(kind + 1);
  std::uniform_real_distribution<double> x(0, kW), y(0, kH), d(-8, 8);
  for (int i = 0; i < 10000; ++i) {
    std::vector<std::pair<double, double>> p;
    if (kind == 0) {
      for (int k = 0; k < 3; ++k) p.emplace_back(x(rng), y(rng));
    } else {
      const double cx = x(rng), cy = y(rng);
      // Corners lie up to 8 pixels from the centre on either axis, in random order, so outlines
      // can cross themselves and can reach slightly outside the picture.
      for (int k = 0; k < 8; ++k) p.emplace_back(cx + d(rng), cy + d(rng));
    }
    s.push_back(p);
  }
  return s;
}

// Shared body of the one-worker and all-workers variants, which differ only in the TVelmar they
// pass. Every shape gets its own Render, so this measures many small fills, whereas OursOneShape
// measures a single large one.
void Ours(benchmark::State& state, gd::TVelmar* velmar) {
  const auto& shapes = Shapes(int(state.range(0)));
  gd::vector::TVexaVectorRenderAnalytical r(false, velmar);
  r.SetSize(kW, kH);
  r.SetFillRule(1);
  for (auto _ : state) {
    // Each iteration starts from a cleared picture, as the cairo and FreeType loops do, so
    // clearing is part of the time on every side.
    r.Clear(0);
    std::uint32_t color = 0x80000000;
    for (const auto& p : shapes) {
      // The sum carries from byte to byte: over 10,000 shapes it climbs from 0x80010203 until the
      // top byte reaches 0xA7, without overflowing 32 bits.
      r.SetColor(color += 0x010203);
      // Coordinates are passed in 1/256 pixel, cut to whole units: 10.5 pixels becomes 2688.
      r.MoveTo(int(p[0].first * 256), int(p[0].second * 256));
      for (std::size_t k = 1; k < p.size(); ++k) r.LineTo(int(p[k].first * 256), int(p[k].second * 256));
      r.Render();
    }
    benchmark::DoNotOptimize(r.Buffer[0]);
  }
}
void OursOneWorker(benchmark::State& state) {
  // Static, because the benchmark library may call this function several times while it settles on
  // an iteration count; the instance is built once, before any timed loop.
  static gd::TVelmar one(1, 0, false, true, false, false);
  Ours(state, &one);
}
void OursAllWorkers(benchmark::State& state) { Ours(state, gd::TVelmar::GetGlobalInstance()); }

void Cairo(benchmark::State& state) {
  const auto& shapes = Shapes(int(state.range(0)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surface);
  for (auto _ : state) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    // The operator stays set on the context, so it must return to OVER after the clear, or the
    // fills below would erase instead of blend.
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    double shade = 0;
    for (const auto& p : shapes) {
      cairo_set_source_rgba(cr, shade, 0.5, 0.25, 0.5);
      // Steps through about a hundred shades and restarts at 0, keeping the colour component
      // within 0 to 1.
      shade = shade > 0.99 ? 0 : shade + 0.01;
      cairo_move_to(cr, p[0].first, p[0].second);
      for (std::size_t k = 1; k < p.size(); ++k) cairo_line_to(cr, p[k].first, p[k].second);
      cairo_close_path(cr);
      // cairo_fill also empties the current path, so the next shape starts afresh.
      cairo_fill(cr);
    }
    // Finishes pending drawing before the pixels are read directly.
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// FreeType's gray raster with direct spans blended like a solid colour.
void FreeType(benchmark::State& state) {
  const auto& shapes = Shapes(int(state.range(0)));
  FT_Library lib;
  FT_Init_FreeType(&lib);
  std::vector<std::uint32_t> picture(std::size_t(kW) * kH);
  struct Target {
    std::uint32_t* pixels;
  } target{picture.data()};
  FT_Raster_Params params{};
  // Direct mode hands spans to the callback instead of writing a bitmap, so the clip box is what
  // keeps spans inside the picture, even for polygons that stick out past its edge.
  params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
  params.clip_box = {0, 0, kW, kH};
  params.user = &target;
  // The lambda captures nothing so that it converts to a plain function pointer; the pixels reach
  // it through the user pointer.
  params.gray_spans = [](int y, int count, const FT_Span* spans, void* user) {
    auto* t = static_cast<Target*>(user);
    // FreeType counts rows upwards and the picture is stored top row first: y 0 lands in row 1079,
    // y 1079 in row 0.
    std::uint32_t* row = t->pixels + std::size_t(kH - 1 - y) * kW;
    // Halving the old value and adding the coverage (0 to 255) gives each pixel a read, a small
    // calculation and a write. The value cannot exceed 509, since 509 / 2 + 255 is 509 again.
    for (int i = 0; i < count; ++i)
      for (int k = 0; k < spans[i].len; ++k) row[spans[i].x + k] = (row[spans[i].x + k] >> 1) + spans[i].coverage;
  };
  // Sized for the largest shape, eight corners, and reused for all of them; a shape with more
  // corners would need larger points and tags.
  std::vector<FT_Vector> points(8);
  std::vector<char> tags(8, FT_CURVE_TAG_ON);
  short end = 0;
  for (auto _ : state) {
    std::fill(picture.begin(), picture.end(), 0u);
    for (const auto& p : shapes) {
      // FreeType takes 26.6 fixed point with y upwards, so 10.5 pixels becomes 672 and y is
      // mirrored at the picture height.
      for (std::size_t k = 0; k < p.size(); ++k)
        points[k] = {FT_Pos(p[k].first * 64), FT_Pos((kH - p[k].second) * 64)};
      // A contour is given by the index of its last point, 2 for a triangle and 7 for a polygon.
      end = short(p.size() - 1);
      // Zeroed flags select the non-zero winding rule, which is also cairo's default.
      FT_Outline outline{};
      outline.n_points = short(p.size());
      outline.n_contours = 1;
      outline.points = points.data();
      outline.tags = tags.data();
      outline.contours = &end;
      FT_Outline_Render(lib, &outline, &params);
    }
    benchmark::DoNotOptimize(picture[0]);
  }
  FT_Done_FreeType(lib);
}

// N random triangles over 1024 x 1024 as one path with one fill (non-zero):
// every row holds thousands of edge crossings.
constexpr int kOneShapeSize = 1024;
const std::vector<std::array<std::pair<double, double>, 3>>& OneShapeTriangles(int count) {
  // A map keeps its elements in place when others are added, so a reference returned for one count
  // survives a request for another.
  static std::map<int, std::vector<std::array<std::pair<double, double>, 3>>> sets;
  auto& s = sets[count];
  if (!s.empty()) return s;
  std::mt19937 rng(count);
  std::uniform_real_distribution<double> v(0, kOneShapeSize);
  // Braced initialisers are evaluated left to right, so the order of the random draws is fixed.
  for (int i = 0; i < count; ++i) s.push_back({{{v(rng), v(rng)}, {v(rng), v(rng)}, {v(rng), v(rng)}}});
  return s;
}

void OursOneShape(benchmark::State& state) {
  const auto& triangles = OneShapeTriangles(int(state.range(0)));
  gd::vector::TVexaVectorRenderAnalytical r(false);
  r.SetSize(kOneShapeSize, kOneShapeSize);
  r.SetFillRule(1);
  r.SetColor(0x80336699);
  for (auto _ : state) {
    r.Clear(0);
    for (const auto& t : triangles) {
      r.MoveTo(int(t[0].first * 256), int(t[0].second * 256));
      r.LineTo(int(t[1].first * 256), int(t[1].second * 256));
      r.LineTo(int(t[2].first * 256), int(t[2].second * 256));
    }
    // One Render after all the triangles: they form a single path, so overlapping triangles are
    // covered once instead of blended over each other.
    r.Render();
    benchmark::DoNotOptimize(r.Buffer[0]);
  }
}

void CairoOneShape(benchmark::State& state) {
  const auto& triangles = OneShapeTriangles(int(state.range(0)));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kOneShapeSize, kOneShapeSize);
  cairo_t* cr = cairo_create(surface);
  // Must match the rule chosen in OursOneShape, since overlapping triangles fill differently under
  // even-odd.
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  for (auto _ : state) {
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 0.5);
    for (const auto& t : triangles) {
      cairo_move_to(cr, t[0].first, t[0].second);
      cairo_line_to(cr, t[1].first, t[1].second);
      cairo_line_to(cr, t[2].first, t[2].second);
      cairo_close_path(cr);
    }
    cairo_fill(cr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface)[0]);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

const std::string& SVGDocument() {
  static std::string doc;
  if (!doc.empty()) return doc;
  std::mt19937 rng(4);
  doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\">\n";
  // The limit is 20,971,520 bytes, checked before each entry, so the document ends at most one
  // entry and the closing tag beyond it.
  while (doc.size() < 20u << 20) {
    char buf[400];
    // An entry takes at most 190 characters, so the buffer never cuts one short. Its text holds a
    // character reference and an entity, so the parsers have to deal with both.
    std::snprintf(buf, sizeof buf,
                  "  <g id=\"g%u\" transform=\"translate(%u,%u)\">\n    <path d=\"M %u %u L %u %u C %u %u %u %u %u %u Z\" "
                  "fill=\"#%06x\" stroke=\"none\"/>\n    <text x=\"1\">caf&#233; &amp; text</text>\n  </g>\n",
                  unsigned(rng()), unsigned(rng() % 1920), unsigned(rng() % 1080), unsigned(rng() % 99),
                  unsigned(rng() % 99), unsigned(rng() % 99), unsigned(rng() % 99), unsigned(rng() % 99),
                  unsigned(rng() % 99), unsigned(rng() % 99), unsigned(rng() % 99), unsigned(rng() % 99),
                  unsigned(rng() % 99), unsigned(rng() & 0xFFFFFF));
    doc += buf;
  }
  doc += "</svg>\n";
  return doc;
}

void ParseOurs(benchmark::State& state) {
  const auto& doc = SVGDocument();
  for (auto _ : state) {
    // Built inside the loop, so constructing and destroying the document counts towards the time,
    // as in the other two parser benchmarks.
    gd::vector::TXML xml;
    benchmark::DoNotOptimize(xml.Parse(doc));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
}
void ParsePugixml(benchmark::State& state) {
  const auto& doc = SVGDocument();
  for (auto _ : state) {
    pugi::xml_document d;
    // load_buffer parses a private copy, which leaves the shared document intact for the next
    // iteration and the other parsers.
    benchmark::DoNotOptimize(d.load_buffer(doc.data(), doc.size()));
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
}
void ParseLibxml2(benchmark::State& state) {
  const auto& doc = SVGDocument();
  for (auto _ : state) {
    // The name only labels the document and no such file is opened. XML_PARSE_HUGE lifts the
    // parser's built-in size limits.
    xmlDocPtr d = xmlReadMemory(doc.data(), int(doc.size()), "bench.svg", nullptr, XML_PARSE_HUGE);
    benchmark::DoNotOptimize(d);
    xmlFreeDoc(d);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * doc.size()));
}

}  // namespace

// The argument is appended to the name, as in OursOneWorker/0. The lookups in main spell these
// names out, so a renamed function or changed argument must be changed there too.
BENCHMARK(OursOneWorker)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursAllWorkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Cairo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(FreeType)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(OursOneShape)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(CairoOneShape)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ParsePugixml)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseLibxml2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios come after the run because the reporter collects the times while the benchmarks
  // execute.
  std::printf("\n/0 = 10k triangles, /1 = 10k glyph-sized polygons at 1920x1080; time ratios (below 1: ours faster)\n");
  for (const char* set : {"/0", "/1"}) {
    const std::string s = set;
    for (const char* ours : {"OursOneWorker", "OursAllWorkers"}) {
      reporter.PrintRatio(ours + s, "Cairo" + s);
      reporter.PrintRatio(ours + s, "FreeType" + s);
    }
  }
  std::printf("/1000, /10000 = that many random triangles as one shape at 1024x1024\n");
  for (const char* n : {"/1000", "/10000"}) reporter.PrintRatio(std::string("OursOneShape") + n, std::string("CairoOneShape") + n);
  reporter.PrintRatio("ParseOurs", "ParsePugixml");
  reporter.PrintRatio("ParseOurs", "ParseLibxml2");
  benchmark::Shutdown();
  return 0;
}
