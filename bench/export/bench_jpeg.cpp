// JPEG encoding speed: the built-in encoder against TurboJPEG's tjCompress2
// (libturbojpeg.so.0, opened at run time) in the same binary, on a 1280x720
// frame at quality 95, 4:4:4, as the video export encodes. Prints MPixel/s
// and the time ratio (above 1: ours is slower). TurboJPEG 2.x has no
// optimised-table mode in this API, so our two-pass encoding is set against
// its accurate-DCT run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "export/VexaJPEGEncoder.h"
#include "platform/SharedLibrary.h"

namespace {

// Encodes one synthetic frame repeatedly with two encoders, each in a fast and a slower setting,
// and reports the time ratio for each pair. Ours and TJ take the same pixels from Frame and hand
// their last output size to SetRate, so speed and compressed size can be compared side by side.
// TurboJPEG is reached through function pointers held by one Turbo object, and TJ skips itself
// when they can't all be found.
constexpr int kW = 1280, kH = 720, kQuality = 95;
// Values from TurboJPEG's public header, written out here because the library is opened at run
// time and its header isn't included.
constexpr int kTJPixelFormatRGBX = 2, kTJSubsampling444 = 0;
constexpr int kTJFlagBottomUp = 2, kTJFlagFastDCT = 2048, kTJFlagAccurateDCT = 4096;

// A frame with smooth areas, edges and some noise, rows bottom-up.
const std::vector<std::uint8_t>& Frame() {
  // Built on the first call and shared by both encoders afterwards.
  static const std::vector<std::uint8_t> frame = [] {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kW) * kH * 4);
    std::uint32_t seed = 7;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        seed = seed * 1664525u + 1013904223u;
        std::uint8_t* q = &p[(static_cast<std::size_t>(y) * kW + x) * 4];
        const double r = std::hypot(x - 640.0, y - 360.0);
        q[0] = static_cast<std::uint8_t>(128 + 100 * std::sin(r / 23.0));
        q[1] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 ? 200 : 40);
        // A horizontal ramp plus noise of 0 to 15, wrapped to a byte: at x = 1279, 254 + 15 = 269
        // becomes 13.
        q[2] = static_cast<std::uint8_t>((x * 255 / kW + (seed >> 28)) & 255);
        q[3] = 255;
      }
    }
    return p;
  }();
  return frame;
}

// Members are initialised in declaration order, so library must stay first: the pointers below are
// looked up in it. They are usable only while it stays loaded.
struct Turbo {
  gd::platform::SharedLibrary library = gd::platform::SharedLibrary::TryOpen("libturbojpeg.so.0");
  void* (*InitCompress)() = library.Get<void* (*)()>("tjInitCompress");
  int (*Destroy)(void*) = library.Get<int (*)(void*)>("tjDestroy");
  void (*Free)(unsigned char*) = library.Get<void (*)(unsigned char*)>("tjFree");
  int (*Compress2)(void*, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*, int, int, int) =
      library.Get<int (*)(void*, const unsigned char*, int, int, int, int, unsigned char**, unsigned long*, int, int,
                          int)>("tjCompress2");
  bool Ready() const { return InitCompress && Destroy && Free && Compress2; }
};

// Opens the library on first use and keeps it loaded until the program exits, so the pointers stay
// valid across benchmarks.
Turbo& TurboJPEG() {
  static Turbo turbo;
  return turbo;
}

void SetRate(benchmark::State& state, std::size_t bytes) {
  // kIsRate divides the total by the elapsed time. One iteration is 0.9216 MPixel, so 10 ms per
  // frame shows as about 92 MPixel/s.
  state.counters["MPixel/s"] =
      benchmark::Counter(static_cast<double>(kW) * kH * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void Ours(benchmark::State& state, bool fast) {
  gd::TVexaJPEGEncoder encoder;
  // 8 bytes per pixel, twice the raw frame, allocated once outside the loop; Encode is told this
  // capacity.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(kW) * kH * 8);
  std::size_t size = 0;
  for (auto _ : state) {
    size = encoder.Encode(Frame().data(), out.data(), kW, kH, kQuality, out.size(), fast, 0);
    benchmark::DoNotOptimize(size);
  }
  SetRate(state, size);
}

void TJ(benchmark::State& state, int flags) {
  Turbo& tj = TurboJPEG();
  if (!tj.Ready()) {
    state.SkipWithError("libturbojpeg.so.0 not found");
    // Leaves before the loop, as the pointers called below may be null.
    return;
  }
  void* handle = tj.InitCompress();
  unsigned long size = 0;
  for (auto _ : state) {
    // A null buffer with size 0 makes TurboJPEG allocate the output itself, so each iteration must
    // free it with tjFree; that cost is part of the time.
    unsigned char* out = nullptr;
    size = 0;
    // The 0 after the width is the pitch and means tightly packed rows. The bottom-up flag matches
    // the row order of Frame.
    tj.Compress2(handle, Frame().data(), kW, 0, kH, kTJPixelFormatRGBX, &out, &size, kTJSubsampling444, kQuality,
                 flags | kTJFlagBottomUp);
    tj.Free(out);
  }
  tj.Destroy(handle);
  SetRate(state, size);
}

// The capture name follows the function name, giving Ours/fast_444_q95; main's PrintRatio calls
// must use exactly these names.
BENCHMARK_CAPTURE(Ours, fast_444_q95, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TJ, fast_444_q95, kTJFlagFastDCT)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ours, optimised_444_q95, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TJ, accurate_444_q95, kTJFlagAccurateDCT)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Ours/fast_444_q95", "TJ/fast_444_q95");
  reporter.PrintRatio("Ours/optimised_444_q95", "TJ/accurate_444_q95");
  benchmark::Shutdown();
  return 0;
}
