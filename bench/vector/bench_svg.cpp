// SVG files to pictures (parse + import + render) against librsvg in the
// same process (rsvg_handle_new_from_data, rsvg_handle_render_document on a
// cairo ARGB32 surface), per corpus: the W3C SVG 1.1 subset of librsvg's
// fixtures (filters, text, fonts and images left out; <text> stripped) at
// 480 x 360, the Adwaita icons at 256 x 256 (scale 16), and a generated
// drawing of 5000 paths at 1920 x 1080. Prints the ratio ours / librsvg of
// each corpus (above 1: ours is slower). Needs librsvg2-tests for the first
// two corpora.
//
// Then large files as whole programs, `glimmerdock-tool svg-render F
// OUT.png` against `rsvg-convert F -o OUT.png` (both at the document's own
// size), wall time and peak memory, median of 3 each, the two programs run
// in turns: a generated map of 20,000 paths (2000 x 1000, polygons of 5 to
// 9 points with a fill and a 0.5 px stroke) and drawings shipped by Debian
// packages, where installed
// (inkscape-tutorials: the pixel-art tracing tutorial, 1.9 MB with 15,401
// paths, and the calligraphy tutorial; desktop-base: the joy-inksplat
// wallpaper, 972 paths, and the moonlight wallpaper, 784 translucent
// shapes). Prints ours / rsvg-convert for time and peak (at most 1 wanted).
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "base/Velmar.h"
#include "bench/base/BenchProcess.h"
#include "bench/base/BenchRatio.h"
#include "vector/SVGImport.h"

namespace {

const char* const kFixtures = "/usr/libexec/installed-tests/RSVG/fixtures/reftests";

struct Corpus {
  std::vector<std::string> files;
  int width = 0, height = 0;
  double scale = 1;
};

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string StripText(std::string s) {
  for (;;) {
    const auto a = s.find("<text");
    if (a == std::string::npos) return s;
    const auto b = s.find("</text>", a);
    const auto selfClosing = s.find("/>", a);
    const auto gt = s.find('>', a);
    if (gt != std::string::npos && selfClosing != std::string::npos && selfClosing + 1 == gt) {
      s.erase(a, gt + 1 - a);
    } else if (b != std::string::npos) {
      s.erase(a, b + 7 - a);
    } else {
      return s;
    }
  }
}

const Corpus& GetCorpus(int kind) {
  static Corpus corpora[3];
  Corpus& c = corpora[kind];
  if (!c.files.empty() || c.width != 0) return c;
  std::error_code ec;
  if (kind == 0) {
    c.width = 480;
    c.height = 360;
    for (const auto& e : std::filesystem::directory_iterator(std::string(kFixtures) + "/svg1.1", ec)) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".svg" || name.rfind("filters-", 0) == 0 || name.rfind("text-", 0) == 0 ||
          name.rfind("fonts-", 0) == 0 || name.find("image") != std::string::npos)
        continue;
      c.files.push_back(StripText(ReadFile(e.path())));
    }
  } else if (kind == 1) {
    c.width = c.height = 256;
    c.scale = 16;
    for (const auto& e : std::filesystem::directory_iterator(std::string(kFixtures) + "/adwaita", ec))
      if (e.path().extension() == ".svg") c.files.push_back(ReadFile(e.path()));
  } else {
    c.width = 1920;
    c.height = 1080;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> x(0, 1920), y(0, 1080), d(-60, 60);
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1920\" height=\"1080\">";
    char buffer[512];
    for (int i = 0; i < 5000; ++i) {
      const double px = x(rng), py = y(rng);
      std::snprintf(buffer, sizeof buffer,
                    "<path d=\"M%.1f %.1f c%.1f %.1f %.1f %.1f %.1f %.1f l%.1f %.1f q%.1f %.1f %.1f %.1f z\" "
                    "fill=\"#%06x\" fill-opacity=\"0.6\" stroke=\"#202020\" stroke-width=\"1.5\"/>",
                    px, py, d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng), d(rng),
                    d(rng), static_cast<unsigned>(rng() & 0xFFFFFF));
      svg += buffer;
    }
    svg += "</svg>";
    c.files.push_back(svg);
  }
  return c;
}

void Ours(benchmark::State& state) {
  const Corpus& c = GetCorpus(int(state.range(0)));
  if (c.files.empty()) {
    state.SkipWithError("fixtures missing (librsvg2-tests)");
    return;
  }
  gd::vector::TSVGRenderOptions options;
  options.Width = c.width;
  options.Height = c.height;
  options.Scale = c.scale;
  for (auto _ : state) {
    for (const auto& svg : c.files) {
      gd::vector::TSVGPicture picture;
      std::string reason;
      benchmark::DoNotOptimize(gd::vector::RenderSVGToPicture(svg, options, picture, reason));
    }
  }
}

void Librsvg(benchmark::State& state) {
  const Corpus& c = GetCorpus(int(state.range(0)));
  if (c.files.empty()) {
    state.SkipWithError("fixtures missing (librsvg2-tests)");
    return;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.width, c.height);
  for (auto _ : state) {
    for (const auto& svg : c.files) {
      cairo_t* cr = cairo_create(surface);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
      GError* error = nullptr;
      RsvgHandle* handle =
          rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
      if (handle != nullptr) {
        gdouble w = 0, h = 0;
        if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) w = h = 0;
        RsvgRectangle viewport{0, 0, w > 0 ? w * c.scale : c.width, h > 0 ? h * c.scale : c.height};
        rsvg_handle_render_document(handle, cr, &viewport, &error);
        g_object_unref(handle);
      }
      if (error != nullptr) g_error_free(error);
      cairo_destroy(cr);
    }
  }
  cairo_surface_destroy(surface);
}

// The map: 20,000 closed polygons of 5 to 9 points around random centres.
std::string MakeMap() {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> x(0, 2000), y(0, 1000), radius(4, 18), jitter(-0.3, 0.3), unit(0, 1);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"2000\" height=\"1000\">\n";
  char buffer[64];
  for (int i = 0; i < 20000; ++i) {
    const double cx = x(rng), cy = y(rng);
    const int n = 5 + static_cast<int>(rng() % 5);
    svg += "<path d=\"M";
    for (int k = 0; k < n; ++k) {
      const double a = 2 * 3.141592653589793 * k / n + jitter(rng), r = radius(rng);
      std::snprintf(buffer, sizeof buffer, "%s%.2f,%.2f", k ? " L" : "", cx + r * std::cos(a), cy + r * std::sin(a));
      svg += buffer;
    }
    std::snprintf(buffer, sizeof buffer, "Z\" fill=\"#%06x\" stroke=\"#333333\" stroke-width=\"0.5\"/>\n",
                  static_cast<unsigned>(rng() & 0xFFFFFF));
    svg += buffer;
  }
  return svg + "</svg>\n";
}

// Each file through both programs; the ratios of the medians.
void CompareWithRsvgConvert() {
  const std::string map = "/tmp/bench_svg_map.svg";
  std::ofstream(map) << MakeMap();
  const std::pair<const char*, std::string> files[] = {
      {"map, 20,000 paths (generated)", map},
      {"pixel-art tutorial (inkscape-tutorials)", "/usr/share/inkscape/tutorials/tutorial-tracing-pixelart.svg"},
      {"calligraphy tutorial (inkscape-tutorials)", "/usr/share/inkscape/tutorials/tutorial-calligraphy.svg"},
      {"joy-inksplat wallpaper (desktop-base)",
       "/usr/share/desktop-base/joy-inksplat-theme/wallpaper/contents/images/1920x1080.svg"},
      {"moonlight wallpaper (desktop-base)",
       "/usr/share/desktop-base/moonlight-theme/wallpaper/contents/images/1920x1080.svg"},
  };
  const std::string tool = gd::bench::ToolPath();
  std::printf("\nwhole programs, median of 3: ours = glimmerdock-tool svg-render, peer = rsvg-convert\n");
  for (const auto& [name, path] : files) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
      std::printf("%-44s not installed\n", name);
      continue;
    }
    const auto [ours, peer] = gd::bench::MedianProcessCosts({tool, "svg-render", path, "/tmp/bench_svg_ours.png"},
                                                            {"rsvg-convert", path, "-o", "/tmp/bench_svg_rsvg.png"});
    if (ours.exitCode != 0 || peer.exitCode != 0) {
      std::printf("%-44s failed (ours %d, rsvg-convert %d)\n", name, ours.exitCode, peer.exitCode);
      continue;
    }
    std::printf("%-44s ours %.3f s %.1f MB, rsvg-convert %.3f s %.1f MB; ours/rsvg time %.2f, peak %.2f\n", name,
                ours.seconds, ours.peakMB, peer.seconds, peer.peakMB, ours.seconds / peer.seconds,
                ours.peakMB / peer.peakMB);
  }
}

}  // namespace

BENCHMARK(Ours)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(Librsvg)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  // Both sides run warm: without a warm-up the side measured first pays for
  // faulting in the heap the other then reuses (the freed memory stays in the
  // process), which for the 5000 paths alone doubled the measured ratio. A
  // warm-up flag on the command line comes later and wins.
  std::vector<char*> args(argv, argv + argc);
  char warmUp[] = "--benchmark_min_warmup_time=0.5";
  args.insert(args.begin() + (argc > 0 ? 1 : 0), warmUp);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const char* names[] = {"W3C subset", "Adwaita x16", "5000 paths"};
  for (int k = 0; k < 3; ++k) {
    std::string ours = "Ours/", peer = "Librsvg/";
    ours += std::to_string(k);
    peer += std::to_string(k);
    std::printf("%s: ", names[k]);
    reporter.PrintRatio(ours, peer);
  }
  CompareWithRsvgConvert();
  benchmark::Shutdown();
  return 0;
}
