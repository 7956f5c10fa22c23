// SVG files to pictures (parse + import + render) against librsvg in the
// same process (rsvg_handle_new_from_data, rsvg_handle_render_document on a
// cairo ARGB32 surface), per corpus: the W3C SVG 1.1 subset of librsvg's
// fixtures (filters, text, fonts and images left out; <text> stripped) at
// 480 x 360, the Adwaita icons at 256 x 256 (scale 16), and a generated
// drawing of 5000 paths at 1920 x 1080. Prints the ratio ours / librsvg of
// each corpus (above 1: ours is slower). Needs librsvg2-tests for the first
// two corpora.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#include "base/Velmar.h"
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
  benchmark::Shutdown();
  return 0;
}
