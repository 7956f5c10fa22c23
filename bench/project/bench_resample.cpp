// RGBA resampling speed: ResampleImageRGBA against Pillow (Image.resize on a
// four-channel "RGBX" picture, so Pillow premultiplies nothing; Image.reduce(2)
// for the 2:1 case), Pillow timed by /usr/bin/python3 in the same run.
// Prints megapixels per second (of the larger of the two pictures) and the
// time ratio (above 1: ours is slower).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "project/ResampleImageRGBA.h"

namespace {

struct Case {
  // Becomes part of both benchmark names and is the key Python prints. It must hold no spaces,
  // because fscanf reads it back as one word.
  const char* name;
  int sw, sh, dw, dh;
  // Pasted into a script within shell double quotes, so it may hold none itself.
  const char* pillow;  // Python expression on `im`
};

const Case kCases[] = {
    {"half_1920x1080_to_960x540", 1920, 1080, 960, 540, "im.reduce(2)"},
    {"box_1920x1080_to_1280x720", 1920, 1080, 1280, 720, "im.resize((1280, 720), Image.BOX)"},
    {"box_4096x4096_to_300x200", 4096, 4096, 300, 200, "im.resize((300, 200), Image.BOX)"},
    {"bilinear_640x360_to_1920x1080", 640, 360, 1920, 1080, "im.resize((1920, 1080), Image.BILINEAR)"},
};

std::vector<std::uint8_t> Picture(int w, int h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t seed = 1;
  for (auto& b : px) {
    seed = seed * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator of this kind repeat after short
    // periods.
    b = static_cast<std::uint8_t>(seed >> 24);
  }
  return px;
}

// The larger picture counts, so enlarging is measured by what is written: 640x360 to 1920x1080
// gives 2.0736, the same as 1920x1080 to 960x540. The products are formed in 64 bits.
double MegapixelsPerCall(const Case& c) {
  return static_cast<double>(std::max(static_cast<std::int64_t>(c.sw) * c.sh, static_cast<std::int64_t>(c.dw) * c.dh)) /
         1e6;
}

// Seconds per call of each Pillow expression (best of several timing rounds).
std::map<std::string, double> TimePillow() {
  std::ostringstream script;
  script << "import timeit\nfrom PIL import Image\nimport numpy as np\n";
  for (const auto& c : kCases) {
    // Three trial calls set n so that a timing round lasts about 0.2 s: a call of 0.01 s gives 20,
    // while one of 0.5 s gives int(0.4) = 0, which max raises to 1.
    script << "im = Image.frombytes('RGBX', (" << c.sw << ", " << c.sh << "), np.random.default_rng(1).integers(0, 256, "
           << c.sw * c.sh * 4 << ", dtype=np.uint8).tobytes())\n"
           << "n = max(1, int(0.2 / min(timeit.repeat(lambda: " << c.pillow << ", number=1, repeat=3))))\n"
           << "print('" << c.name << "', min(timeit.repeat(lambda: " << c.pillow << ", number=n, repeat=5)) / n)\n";
  }
  std::map<std::string, double> seconds;
  FILE* p = popen(("/usr/bin/python3 -c \"" + script.str() + "\"").c_str(), "r");
  if (p == nullptr) return seconds;
  char name[128];
  double s = 0;
  while (std::fscanf(p, "%127s %lf", name, &s) == 2) seconds[name] = s;
  pclose(p);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto pillow = TimePillow();
  for (const auto& c : kCases) {
    // This only registers the benchmark; the body runs later, inside RunSpecifiedBenchmarks, with
    // its own copy of c.
    benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), [c](benchmark::State& state) {
      const auto src = Picture(c.sw, c.sh);
      std::vector<std::uint8_t> dst(static_cast<std::size_t>(c.dw) * c.dh * 4);
      for (auto _ : state) {
        gd::ResampleImageRGBA(src.data(), c.sw, c.sh, dst.data(), c.dw, c.dh);
        benchmark::DoNotOptimize(dst.data());
      }
      // kIsRate divides by the elapsed time, so the value given here is the total of pixels over
      // all iterations.
      state.counters["MP/s"] = benchmark::Counter(MegapixelsPerCall(c) * 1e6 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
    })->Unit(benchmark::kMillisecond);
    if (const auto it = pillow.find(c.name); it != pillow.end()) {
      const double t = it->second;
      benchmark::RegisterBenchmark((std::string("pillow/") + c.name).c_str(), [t, c](benchmark::State& state) {
        // Nothing is resampled here: the time Pillow took is handed over as the manual time, so
        // that it appears in the same report as ours.
        for (auto _ : state) state.SetIterationTime(t);
        // Already per second, hence no kIsRate: 2.0736 megapixels in 0.002 s give 1.0368e9 pixels
        // a second.
        state.counters["MP/s"] = benchmark::Counter(MegapixelsPerCall(c) / t * 1e6);
      })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
    }
  }
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (pillow.empty()) std::printf("Pillow could not be timed (/usr/bin/python3 with PIL and numpy needed)\n");
  // The library appends the suffix for Iterations(1) and UseManualTime, and the lookup needs the
  // full name.
  for (const auto& c : kCases) reporter.PrintRatio(std::string("ours/") + c.name, std::string("pillow/") + c.name + "/iterations:1/manual_time");
  benchmark::Shutdown();
  return 0;
}
