// Music decoding of a 4-minute song: our Ogg Vorbis path (Tremor, mixing,
// work array) against oggdec (libvorbis) decoding the same file in the same
// run, and the WAVE and resampling paths on their own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "platform/Files.h"
#include "project/Music.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSeconds = 240;

struct Fixture {
  fs::path dir;
  Bytes wav44100, wav48000, ogg;
  fs::path oggPath;
  bool haveOgg = false;
};

void Put(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A stereo 16-bit WAVE of music-like material: two tones and some noise.
Bytes MakeWave(std::uint32_t rate) {
  const std::uint32_t frames = rate * kSeconds;
  Bytes b{'R', 'I', 'F', 'F'};
  Put(b, 36 + frames * 4, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<std::uint8_t>(c));
  Put(b, 16, 4);
  Put(b, 1, 2);
  Put(b, 2, 2);
  Put(b, rate, 4);
  Put(b, rate * 4, 4);
  Put(b, 4, 2);
  Put(b, 16, 2);
  for (char c : std::string("data")) b.push_back(static_cast<std::uint8_t>(c));
  Put(b, frames * 4, 4);
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 1500);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double v = 9000 * std::sin(2 * M_PI * 220 * t) + 5000 * std::sin(2 * M_PI * 1375 * t);
    Put(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v + noise(rng))), 2);
    Put(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 0.7 + noise(rng))), 2);
  }
  return b;
}

int Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Fixture& Data() {
  static Fixture f = [] {
    Fixture x;
    x.dir = fs::temp_directory_path() / ("bench_music_" + std::to_string(getpid()));
    fs::create_directories(x.dir);
    x.wav44100 = MakeWave(44100);
    x.wav48000 = MakeWave(48000);
    gd::platform::WriteWholeFile(x.dir / "song.wav", x.wav44100.data(), x.wav44100.size());
    x.oggPath = x.dir / "song.ogg";
    x.haveOgg = Spawn({"oggenc", "-Q", "-q", "5", (x.dir / "song.wav").string(), "-o", x.oggPath.string()}) == 0;
    if (x.haveOgg) x.ogg = gd::platform::ReadWholeFile(x.oggPath);
    return x;
  }();
  return f;
}

std::map<std::string, double> g_seconds;  // mean seconds per iteration

void Record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::duration total) {
  g_seconds[name] = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
}

void Decode(benchmark::State& state, const Bytes& file, const char* name) {
  if (file.empty()) {
    state.SkipWithError("no input (oggenc missing?)");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    gd::TProjectWaveSampleValues song;
    std::unique_ptr<gd::TMemoryStream> ogg;
    if (!gd::LoadMusicFromStream(file, song, ogg)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(song.data());
    total += std::chrono::steady_clock::now() - t0;
  }
  Record(state, name, total);
}

void BM_OggOurs(benchmark::State& state) { Decode(state, Data().ogg, "ogg ours"); }
void BM_OggOggdec(benchmark::State& state) {
  if (!Data().haveOgg) {
    state.SkipWithError("oggenc missing");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Raw 16-bit output to a file: what the song holds, without mixing.
    if (Spawn({"oggdec", "-Q", "-R", "-o", (Data().dir / "out.raw").string(), Data().oggPath.string()}) != 0) {
      state.SkipWithError("oggdec failed");
    }
    total += std::chrono::steady_clock::now() - t0;
  }
  Record(state, "ogg oggdec", total);
}
void BM_Wave44100(benchmark::State& state) { Decode(state, Data().wav44100, "wave 44100"); }
void BM_Wave48000Resampled(benchmark::State& state) { Decode(state, Data().wav48000, "wave 48000"); }

BENCHMARK(BM_OggOurs)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_OggOggdec)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Wave44100)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Wave48000Resampled)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove_all(Data().dir, ec);
  std::printf("\n%d-second stereo song:\n", kSeconds);
  if (g_seconds.count("ogg ours") && g_seconds.count("ogg oggdec")) {
    std::printf("  Ogg Vorbis: ours (Tremor + mix + work array) %.1f ms, oggdec %.1f ms, ratio ours/oggdec %.2f\n",
                g_seconds["ogg ours"] * 1e3, g_seconds["ogg oggdec"] * 1e3,
                g_seconds["ogg ours"] / g_seconds["ogg oggdec"]);
  }
  if (g_seconds.count("wave 44100") && g_seconds.count("wave 48000")) {
    std::printf("  WAVE 44100 Hz %.1f ms, WAVE 48000 Hz with resampling %.1f ms\n", g_seconds["wave 44100"] * 1e3,
                g_seconds["wave 48000"] * 1e3);
  }
  benchmark::Shutdown();
  return 0;
}
