// Music decoding of a 6-minute stereo song, each path against its peer in
// the same run:
// - Ogg Vorbis: our LoadMusicFromStream (Tremor, mixing, the song with its
//   silence) against Tremor's own ov_read loop writing the same samples into
//   one buffer (goal: at most 1.5 times its time); oggdec for reference;
// - WAVE 16-bit at 44100 Hz: ours against sox writing the samples as a raw
//   file (goal: at most 2.5 times its time);
// - WAVE at 48000 Hz with resampling, on its own.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tremor/ivorbisfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "platform/Files.h"
#include "platform/HugePages.h"
#include "project/Music.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kSeconds = 360;

struct Fixture {
  fs::path dir;
  // Whole files in memory, so the in-process decoders are timed without disk access. ogg stays
  // empty when oggenc fails, and Decode takes an empty file as missing input.
  Bytes wav44100, wav48000, ogg;
  fs::path oggPath, wavPath;
  bool haveOgg = false;
};

// Appends the n low bytes of v, lowest first, as RIFF stores its numbers: Put(b, 0x1234, 2) adds
// 34 and then 12 in hexadecimal.
void Put(Bytes& b, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A stereo 16-bit WAVE of music-like material: two tones and some noise.
Bytes MakeWave(std::uint32_t rate) {
  const std::uint32_t frames = rate * kSeconds;
  Bytes b{'R', 'I', 'F', 'F'};
  b.reserve(44 + std::size_t{frames} * 4);
  // The RIFF size leaves out its own 8-byte chunk header, hence 36 and not 44. At 48000 Hz frames
  // * 4 is 69,120,000, far inside 32 bits.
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
    // The two tones together stay within 14000, which leaves the noise more than 12 standard
    // deviations before the 16-bit range ends, hence no clamping. Going through uint16_t keeps the
    // bit pattern of negative samples: -2 is stored as FE FF.
    Put(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v + noise(rng))), 2);
    Put(b, static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 0.7 + noise(rng))), 2);
  }
  return b;
}

// Runs a program found through PATH and waits for it. The result is its exit code, or -1 when it
// could not be started or was ended by a signal, so callers need only compare with 0. argv must
// hold at least the program name.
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

// Built once, on the first call. The benchmarks make that call before their timing loops start, so
// the synthesis and the encoding stay out of the measured times.
Fixture& Data() {
  static Fixture f = [] {
    Fixture x;
    x.dir = fs::temp_directory_path() / ("bench_music_" + std::to_string(getpid()));
    fs::create_directories(x.dir);
    x.wav44100 = MakeWave(44100);
    x.wav48000 = MakeWave(48000);
    x.wavPath = x.dir / "song.wav";
    gd::platform::WriteWholeFile(x.wavPath, x.wav44100.data(), x.wav44100.size());
    x.oggPath = x.dir / "song.ogg";
    x.haveOgg = Spawn({"oggenc", "-Q", "-q", "5", x.wavPath.string(), "-o", x.oggPath.string()}) == 0;
    if (x.haveOgg) x.ogg = gd::platform::ReadWholeFile(x.oggPath);
    return x;
  }();
  return f;
}

// Keyed by the names given to Record. A benchmark that was filtered out or returned early leaves
// no entry, which is how main knows what it can print.
std::map<std::string, double> g_seconds;  // mean seconds per iteration

// The library may run a benchmark several times with growing iteration counts; each run overwrites
// the entry, so the last one stands. Call it after the loop, when iterations() is final.
void Record(benchmark::State& state, const std::string& name, std::chrono::steady_clock::duration total) {
  g_seconds[name] = std::chrono::duration<double>(total).count() / static_cast<double>(state.iterations());
}

// Times our decoder with its own clock: total is updated before song and ogg are destroyed at the
// end of the iteration, so releasing the decoded samples is not counted.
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

// Tremor on the file in memory, as plain as its own examples use it.
struct Memory {
  const Bytes* data;
  // Stays between 0 and data->size(): MemorySeek rejects anything else, and MemoryRead relies on
  // it for its subtraction.
  std::size_t pos;
};
// Copies at most what is left: with 100 bytes and pos at 90, a request for 20 returns 10, and the
// next one returns 0, the end of the file.
std::size_t MemoryRead(void* out, std::size_t size, std::size_t count, void* source) {
  auto* m = static_cast<Memory*>(source);
  const std::size_t n = std::min(size * count, m->data->size() - m->pos);
  std::memcpy(out, m->data->data() + m->pos, n);
  m->pos += n;
  return n;
}
// Works out the target for the three origins and refuses one outside the data, leaving pos alone.
// The end itself is allowed: for 100 bytes, SEEK_END with 0 gives 100 and with -10 gives 90.
int MemorySeek(void* source, ogg_int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(source);
  const auto size = static_cast<ogg_int64_t>(m->data->size());
  const ogg_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? static_cast<ogg_int64_t>(m->pos) + offset
                                                                          : size + offset;
  if (to < 0 || to > size) return -1;
  m->pos = static_cast<std::size_t>(to);
  return 0;
}
int MemoryClose(void*) { return 0; }
long MemoryTell(void* source) { return static_cast<long>(static_cast<Memory*>(source)->pos); }

// ov_read into one buffer that holds the whole song's samples (as ours,
// advised to huge pages: on a virtual machine 4 KiB page faults alone cost
// as much as a fast decode).
void BM_OggTremorLoop(benchmark::State& state) {
  if (!Data().haveOgg) {
    state.SkipWithError("oggenc missing");
    return;
  }
  std::chrono::steady_clock::duration total{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    Memory source{&Data().ogg, 0};
    OggVorbis_File file;
    if (ov_open_callbacks(&source, &file, nullptr, 0, {MemoryRead, MemorySeek, MemoryClose, MemoryTell}) != 0) {
      state.SkipWithError("ov_open_callbacks failed");
      break;
    }
    // Frames of the whole file (-1) times channels times 2 bytes a sample; 15,876,000 stereo
    // frames make 63,504,000 bytes.
    const std::size_t bytes =
        static_cast<std::size_t>(ov_pcm_total(&file, -1)) * static_cast<std::size_t>(ov_info(&file, -1)->channels) * 2;
    std::unique_ptr<char[]> samples(new char[bytes]);
    // The same page size as our song's, so that the ratio is the decoding's.
    gd::platform::AdviseHugePages(samples.get(), bytes);
    std::size_t got = 0;
    int section = 0;
    while (got < bytes) {
      // ov_read may return fewer bytes than asked for, so the loop goes on from got. The cap keeps
      // the length within int, and near the end the request shrinks to what the buffer has left.
      const long r = ov_read(&file, samples.get() + got, static_cast<int>(std::min<std::size_t>(bytes - got, 65536)),
                             &section);
      // A hole is a gap in the data after which decoding can go on; 0 is the end, and other
      // negative values are errors.
      if (r == OV_HOLE) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    benchmark::DoNotOptimize(samples.get());
    ov_clear(&file);
    total += std::chrono::steady_clock::now() - t0;
  }
  Record(state, "ogg tremor", total);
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
void BM_WaveSox(benchmark::State& state) {
  std::chrono::steady_clock::duration total{};
  const std::string wav = Data().wavPath.string();
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (Spawn({"sox", wav, "-t", "raw", (Data().dir / "out.raw").string()}) != 0) {
      state.SkipWithError("sox missing or failed");
      break;
    }
    total += std::chrono::steady_clock::now() - t0;
  }
  Record(state, "wave sox", total);
}
void BM_Wave48000Resampled(benchmark::State& state) { Decode(state, Data().wav48000, "wave 48000"); }

// Wall time decides here and below: the work of oggdec and sox is done in child processes and
// would hardly show in this process's CPU time.
BENCHMARK(BM_OggOurs)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_OggTremorLoop)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_OggOggdec)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Wave44100)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_WaveSox)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_Wave48000Resampled)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  fs::remove_all(Data().dir, ec);
  std::printf("\n%d-second stereo song:\n", kSeconds);
  // operator[] would add a zero for an unknown name, so each use below checks count first.
  const auto ms = [](const char* name) { return g_seconds[name] * 1e3; };
  if (g_seconds.count("ogg ours") && g_seconds.count("ogg tremor")) {
    std::printf("  Ogg Vorbis: ours %.1f ms, Tremor's ov_read loop %.1f ms, ratio ours/Tremor %.2f (goal 1.5)\n",
                ms("ogg ours"), ms("ogg tremor"), g_seconds["ogg ours"] / g_seconds["ogg tremor"]);
  }
  if (g_seconds.count("ogg ours") && g_seconds.count("ogg oggdec")) {
    std::printf("  Ogg Vorbis: oggdec (libvorbis, to a file) %.1f ms, ratio ours/oggdec %.2f\n", ms("ogg oggdec"),
                g_seconds["ogg ours"] / g_seconds["ogg oggdec"]);
  }
  if (g_seconds.count("wave 44100") && g_seconds.count("wave sox")) {
    std::printf("  WAVE 44100 Hz: ours %.1f ms, sox (to a raw file) %.1f ms, ratio ours/sox %.2f (goal 2.5)\n",
                ms("wave 44100"), ms("wave sox"), g_seconds["wave 44100"] / g_seconds["wave sox"]);
  }
  if (g_seconds.count("wave 48000")) std::printf("  WAVE 48000 Hz with resampling %.1f ms\n", ms("wave 48000"));
  benchmark::Shutdown();
  return 0;
}
