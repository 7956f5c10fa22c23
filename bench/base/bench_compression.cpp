// Our Inflate, LZMA decoder and CRC-32 against zlib and liblzma on the same
// data in the same run (time ratio ours / reference: above 1 means ours is
// slower), then a Deflate table: our level L against zlib's level min(L, 9)
// on English text, picture pixels and project data from 10 KB up, with both
// output sizes, both times and their ratios. Every output of ours is read
// back by zlib's inflate and compared with the input.
//
//   --large         adds inputs of 50 MB and 200 MB to the Deflate table
//   --deflate-only  runs only the Deflate table
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/CRC32.h"
#include "bench/base/BenchRatio.h"
#include "base/Deflate.h"
#include "base/Inflater.h"
#include "base/LZMA.h"
#include "base/Stream.h"
#include "platform/ImageCodec.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// The registered benchmarks keep pointers to these, so a corpus must stay in place until they have
// run.
struct Corpus {
  std::string name;
  Bytes data;
};

// JSON-like project text and shader words with numbers, up to `end` bytes
// in all; `state` carries the generator on for the next piece.
void AppendProjectText(Bytes& out, std::size_t end, std::uint32_t& state) {
  static const char* words[] = {"\"shader\": ", "\"fragment\"", "\"vertex\"", "uniform ", "vec4 ", "texture(",
                                "sampler2D ", "\"scene\": {", "\"pattern\"", "track ",   "1.0, ",     "0.125, ",
                                "\n    ",     "},\n",       "\"envelope\"", "[",       "]",         "float x = "};
  char number[32];
  // The size is tested only between words, so the output can pass end by part of a word and a
  // number. A caller that needs an exact size trims it, as ProjectData does.
  while (out.size() < end) {
    // A linear congruential step, with unsigned wraparound intended. Its low bits repeat with
    // short periods, so the word is picked from the bits above 16.
    state = state * 1103515245u + 12345u;
    const char* w = words[(state >> 16) % std::size(words)];
    out.insert(out.end(), w, w + std::strlen(w));
    // Roughly one word in five is followed by a number, which breaks up the repeats a compressor
    // would find in a fixed word list.
    if ((state >> 8) % 5 == 0) {
      const int n = std::snprintf(number, sizeof number, "%u, ", (state >> 4) % 100000);
      out.insert(out.end(), number, number + n);
    }
  }
}

// JSON-like project text, the benchmark's own executable (real machine code
// and tables), and float32 vertex data as SSBO payloads hold.
std::vector<Corpus> MakeCorpora() {
  std::vector<Corpus> out;
  {
    Bytes text;
    // A fixed start value gives the same text on every run, so times can be compared between runs.
    std::uint32_t state = 7;
    AppendProjectText(text, 8u << 20, state);
    out.push_back({"text", std::move(text)});
  }
  {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Bytes exe((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    out.push_back({"binary", std::move(exe)});
  }
  {
    Bytes floats;
    // 1048576 pairs of 8 bytes make 8 MiB, the size of the text corpus. The first float varies
    // smoothly and the second repeats every 1000 pairs.
    for (int i = 0; i < (1 << 20); ++i) {
      const float v[2] = {std::sin(i * 0.001f) * 10.0f, static_cast<float>(i % 1000) * 0.5f};
      const auto* p = reinterpret_cast<const std::uint8_t*>(v);
      floats.insert(floats.end(), p, p + sizeof v);
    }
    out.push_back({"floats", std::move(floats)});
  }
  return out;
}

// Built on the first call, which main makes only when the timed benchmarks run. The static vector
// is const, so the pointers taken into it stay valid.
const std::vector<Corpus>& Corpora() {
  static const std::vector<Corpus> corpora = MakeCorpora();
  return corpora;
}

Bytes ZlibRaw(const Bytes& in, int level) {
  // Negative window bits select raw Deflate, without zlib header or checksum, with a 32 KiB
  // window. The readers of this data must pass -15 as well.
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH completes the stream
  // and no output loop is needed. The length fields are 32-bit, which the largest input, 200 MB,
  // fits.
  Bytes out(deflateBound(&z, in.size()));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The result begins with the 13-byte header of the .lzma format. LZMAOurs steps over it, while
// liblzma's decoder reads it itself.
Bytes OurLZMA(const Bytes& in, int level) {
  gd::MemoryStream source(in);
  gd::MemoryStream dest;
  gd::LZMACompressStream(source, dest, level);
  return dest.Bytes();
}

void InflateOurs(benchmark::State& state, const Corpus* c) {
  // zlib packs the data for both inflate benchmarks, so they decode identical bytes. Packing and
  // the output allocation stay outside the timed loop.
  const Bytes packed = ZlibRaw(c->data, 6);
  Bytes out(c->data.size());
  for (auto _ : state) {
    const auto r = gd::inflate::InflateToBuffer(packed.data(), packed.size(), out.data(), out.size());
    // A wrong length counts as a failure too, since a decoder that stopped early would look fast.
    if (r.status != gd::inflate::Status::Ok || r.produced != c->data.size()) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void InflateZlib(benchmark::State& state, const Corpus* c) {
  const Bytes packed = ZlibRaw(c->data, 6);
  Bytes out(c->data.size());
  z_stream z{};
  inflateInit2(&z, -15);
  for (auto _ : state) {
    // Restarts the stream but keeps the state allocated by inflateInit2, so the loop does not time
    // that allocation. The pointers and counts have moved on and must be set again.
    inflateReset(&z);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  inflateEnd(&z);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void LZMAOurs(benchmark::State& state, const Corpus* c) {
  const Bytes packed = OurLZMA(c->data, 1);
  Bytes out(c->data.size());
  gd::LZMAState model;
  // The first header byte packs the model parameters. They are the same for every iteration, so
  // they are decoded once, before timing.
  gd::LZMADecodeProperties(model, packed[0]);
  for (auto _ : state) {
    std::size_t used = 0, produced = 0;
    // The compressed data begins at byte 13, after one byte of properties, four of dictionary size
    // and eight of unpacked size. The size stored there is not read: the length of out says how
    // much to expect.
    if (!gd::LZMADecodeBuffer(model, packed.data() + 13, packed.size() - 13, used, out.data(), out.size(), produced) ||
        produced != out.size()) {
      state.SkipWithError("LZMA decode failed");
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void LZMALiblzma(benchmark::State& state, const Corpus* c) {
  const Bytes packed = OurLZMA(c->data, 1);
  Bytes out(c->data.size());
  lzma_stream s = LZMA_STREAM_INIT;
  for (auto _ : state) {
    // Initialising again on the same lzma_stream starts a new decode and lets liblzma reuse its
    // memory. UINT64_MAX lifts the memory limit. Parsing the header is part of the time here.
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) state.SkipWithError("liblzma init failed");
    s.next_in = packed.data();
    s.avail_in = packed.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // An output buffer that is not full means the data came out short, even if the stream ended
    // properly.
    if (r != LZMA_STREAM_END || s.avail_out != 0) state.SkipWithError("liblzma decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  lzma_end(&s);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void CRC32Ours(benchmark::State& state, const Corpus* c) {
  // The checksum goes to DoNotOptimize because the compiler could otherwise drop a call whose
  // result is unused.
  for (auto _ : state) benchmark::DoNotOptimize(gd::CRC32(c->data.data(), c->data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void CRC32Zlib(benchmark::State& state, const Corpus* c) {
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, c->data.data(), static_cast<uInt>(c->data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

// ---- Deflate: sizes and times per level and input size -----------------

Bytes ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// gzip member(s) to plain bytes; empty when the file is not gzip.
Bytes Gunzip(const Bytes& packed) {
  Bytes out;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer. Input of another
  // kind then fails in the first inflate call.
  if (inflateInit2(&z, 16 + 15) != Z_OK) return out;
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::uint8_t chunk[65536];
  int r = Z_OK;
  // Runs until the stream ends or inflate reports an error. A truncated file ends it as well: with
  // no input left, inflate makes no progress and returns Z_BUF_ERROR.
  while (r == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    r = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  // Drops what was unpacked before an error, so the caller gets a whole text or nothing.
  if (r != Z_STREAM_END) out.clear();
  return out;
}

std::vector<std::filesystem::path> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error code keeps the walk from throwing. A missing root gives an empty list, and an error
  // while advancing ends the walk with the files found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());  // the same order on every run
  return files;
}

// Repeats what was found up to the wanted size (Deflate's window is 32 KiB,
// so a repeat of a long corpus costs what its first copy costs).
void FillByRepeating(Bytes& data, std::size_t size) {
  // Nothing to repeat: the data stays empty, and DeflateTable reports the source as missing.
  if (data.empty()) return;
  // Taken before the loop, so that each round appends the first content again and the last round
  // only what is lacking: 3 bytes filled to 8 grow to 6, then 8. Data already longer than size is
  // cut by the resize.
  const std::size_t original = data.size();
  data.reserve(size);
  while (data.size() < size) data.insert(data.end(), data.begin(), data.begin() + std::min(original, size - data.size()));
  data.resize(size);
}

// English prose and change notes: the packages' licences, copyright notes
// and change logs.
Bytes EnglishText(std::size_t size) {
  Bytes text;
  // The licences are read whole, whatever the size. The size test starts with the second directory
  // and stops between files, so the surplus is cut at the end.
  for (const auto& f : FilesUnder("/usr/share/common-licenses")) {
    const Bytes b = ReadWholeFile(f);
    text.insert(text.end(), b.begin(), b.end());
  }
  for (const auto& f : FilesUnder("/usr/share/doc")) {
    if (text.size() >= size) break;
    const std::string name = f.filename().string();
    // Stays empty for other file names and for changelogs that do not unpack, so the insert below
    // adds nothing.
    Bytes b;
    if (name == "copyright") b = ReadWholeFile(f);
    else if (name.rfind("changelog", 0) == 0 && f.extension() == ".gz") b = Gunzip(ReadWholeFile(f));
    text.insert(text.end(), b.begin(), b.end());
  }
  FillByRepeating(text, size);
  return text;
}

// RGBA pixels of the PNG pictures the system carries (icons, themes).
Bytes PicturePixels(std::size_t size) {
  Bytes pixels;
  for (const auto& f : FilesUnder("/usr/share")) {
    if (pixels.size() >= size) break;
    if (f.extension() != ".png") continue;
    const Bytes file = ReadWholeFile(f);
    gd::platform::TDecodedImage image;
    // A picture that cannot be decoded is passed over. The pixels of the others are joined without
    // their dimensions, since only the bytes matter to the compressor.
    if (!gd::platform::DecodePNG(file, image)) continue;
    pixels.insert(pixels.end(), image.Pixels.begin(), image.Pixels.end());
  }
  FillByRepeating(pixels, size);
  return pixels;
}

// What a project archive holds: JSON project text and shader source, with
// float32 vertex data (SSBO side files) between.
Bytes ProjectData(std::size_t size) {
  Bytes out;
  // Leaves room for the last round, which may start just below size and adds about 192 KiB of text
  // and 8192 * 16 bytes = 128 KiB of floats.
  out.reserve(size + 192 * 1024 + 128 * 1024);
  std::uint32_t state = 7;
  int i = 0;
  while (out.size() < size) {
    AppendProjectText(out, out.size() + 192 * 1024, state);
    // i is not reset between rounds, so the curves carry on and a later block of vertices does not
    // simply repeat the first.
    for (int k = 0; k < 8192; ++k, ++i) {
      const float v[4] = {std::sin(i * 0.001f) * 10.0f, std::cos(i * 0.003f), static_cast<float>(i % 1000) * 0.5f,
                          1.0f};
      const auto* p = reinterpret_cast<const std::uint8_t*>(v);
      out.insert(out.end(), p, p + sizeof v);
    }
  }
  out.resize(size);
  return out;
}

struct Timed {
  std::size_t size = 0;
  double seconds = 0;
};

// Best of several calls, at least minSeconds in all.
template <typename F>
Timed TimeBest(F&& compress, double minSeconds) {
  // The start value is larger than any real duration, so the first call replaces it.
  Timed best{0, 1e30};
  double total = 0;
  // The body runs before the test, so a minSeconds of 0 means exactly one call. The total counts
  // time spent in compress only, and the size kept is that of the last call.
  do {
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t size = compress();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best.seconds = std::min(best.seconds, s);
    best.size = size;
    total += s;
  } while (total < minSeconds);
  return best;
}

bool ZlibInflatesTo(const Bytes& packed, const std::uint8_t* expected, std::size_t size) {
  // The spare byte lets a stream that unpacks to one byte too many finish, and total_out then
  // exposes it.
  Bytes out(size + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  // Besides the content, this demands that the stream ended and that no packed bytes were left
  // over. memcmp comes last, once the length is known to match.
  const bool ok = r == Z_STREAM_END && z.total_out == size && z.avail_in == 0 &&
                  std::memcmp(out.data(), expected, size) == 0;
  inflateEnd(&z);
  return ok;
}

std::string SizeName(std::size_t n) {
  // Decimal units, cut to whole numbers: 10000 becomes "10 KB" and 50000000 "50 MB".
  if (n >= 1000000) return std::to_string(n / 1000000) + " MB";
  return std::to_string(n / 1000) + " KB";
}

// Returns false when an output of ours did not read back.
bool DeflateTable(bool large) {
  std::vector<std::size_t> sizes = {10000, 100000, 1000000, 10000000};
  if (large) {
    sizes.push_back(50000000);
    sizes.push_back(200000000);
  }
  // Each source is built once at the largest size in use. The smaller sizes are prefixes of it, so
  // a row for 10 KB compresses the first 10000 bytes.
  const std::size_t largest = sizes.back();
  struct Source {
    const char* name;
    Bytes data;
  };
  std::vector<Source> sources;
  sources.push_back({"text", EnglishText(largest)});
  sources.push_back({"pictures", PicturePixels(largest)});
  sources.push_back({"project", ProjectData(largest)});
  std::printf("\nDeflate: our level L against zlib level min(L, 9); size and time ratios are ours / zlib\n");
  std::printf("%-9s %7s %3s %12s %12s %6s %10s %10s %6s\n", "input", "size", "lvl", "ours bytes", "zlib bytes",
              "size", "ours ms", "zlib ms", "time");
  bool allRead = true;
  std::map<int, std::pair<double, double>> worst;  // level: size ratio, time ratio
  for (const Source& source : sources) {
    if (source.data.empty()) {
      std::printf("%-9s (no such files on this system)\n", source.name);
      continue;
    }
    for (std::size_t size : sizes) {
      // Large inputs are compressed once per level. Small ones repeat for at least 50 ms, as a
      // single call would be too short to time well.
      const double minSeconds = size >= 50000000 ? 0 : 0.05;
      const std::uint8_t* in = source.data.data();
      for (int level = 1; level <= 9; ++level) {
        Bytes ours;
        const Timed a = TimeBest(
            [&] {
              gd::DoDeflate(in, size, ours, level, false);
              return ours.size();
            },
            minSeconds);
        // Checks the output of the last timed call, outside the timing. A failure does not stop
        // the table: the row is still printed and the function returns false at the end.
        if (!ZlibInflatesTo(ours, in, size)) {
          std::printf("%-9s %7s %3d: zlib cannot read our output back\n", source.name, SizeName(size).c_str(), level);
          allRead = false;
        }
        // Frees our output before the input is copied, which lowers the peak memory on the large
        // sizes.
        ours = Bytes();
        // ZlibRaw takes a whole vector, so the prefix is copied here, before the clock starts.
        Bytes input(in, in + size);
        const Timed b = TimeBest([&] { return ZlibRaw(input, std::min(level, 9)).size(); }, minSeconds);
        const double sizeRatio = static_cast<double>(a.size) / static_cast<double>(b.size);
        const double timeRatio = a.seconds / b.seconds;
        std::printf("%-9s %7s %3d %12zu %12zu %6.3f %10.3f %10.3f %6.2f\n", source.name, SizeName(size).c_str(), level,
                    a.size, b.size, sizeRatio, a.seconds * 1e3, b.seconds * 1e3, timeRatio);
        // The first access to a level creates a pair of zeros, which any measured ratio exceeds.
        // The two maxima are independent and may come from different rows.
        auto& w = worst[level];
        w.first = std::max(w.first, sizeRatio);
        w.second = std::max(w.second, timeRatio);
      }
    }
  }
  std::printf("\nDeflate, worst over inputs and sizes (ours / zlib):\n");
  for (const auto& [level, w] : worst) std::printf("  level %d: size %.3f  time %.2f\n", level, w.first, w.second);
  return allRead;
}

}  // namespace

int main(int argc, char** argv) {
  bool large = false;
  bool deflateOnly = false;
  // Collects what the benchmark library should see. argv[0] matches neither flag and so stays
  // first, where Initialize expects the program name.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--large") large = true;
    else if (a == "--deflate-only") deflateOnly = true;
    else rest.push_back(argv[i]);
    // The option has also gone into rest, so the library gets it and prints its own help after
    // this text.
    if (a == "--help") {
      std::printf("bench_compression [--large] [--deflate-only] [benchmark options]\n"
                  "  --large         adds inputs of 50 MB and 200 MB to the Deflate table\n"
                  "  --deflate-only  runs only the Deflate table\n");
    }
  }
  int restCount = static_cast<int>(rest.size());
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&restCount, rest.data());
  // Stops before anything is measured. The code 2 tells a bad option from the 1 of a failed
  // read-back.
  if (benchmark::ReportUnrecognizedArguments(restCount, rest.data())) return 2;
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!deflateOnly) {
    for (const Corpus& c : Corpora()) {
      // The lambdas run after this loop has ended, so they copy this pointer into the static
      // corpora.
      const Corpus* p = &c;
      // Registers the two sides one after the other, so they run close together in time. The names
      // are kept for the ratios and must equal the reported ones, so an option that extends the
      // name, such as MinTime, would need the same suffix here.
      auto add = [&](const std::string& ours, const std::string& reference, auto fnOurs, auto fnReference) {
        benchmark::RegisterBenchmark(ours.c_str(), fnOurs)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(reference.c_str(), fnReference)->Unit(benchmark::kMillisecond);
        pairs.emplace_back(ours, reference);
      };
      add("Inflate/ours/" + c.name, "Inflate/zlib/" + c.name, [p](benchmark::State& s) { InflateOurs(s, p); },
          [p](benchmark::State& s) { InflateZlib(s, p); });
      add("LZMADecode/ours/" + c.name, "LZMADecode/liblzma/" + c.name, [p](benchmark::State& s) { LZMAOurs(s, p); },
          [p](benchmark::State& s) { LZMALiblzma(s, p); });
      add("CRC32/ours/" + c.name, "CRC32/zlib/" + c.name, [p](benchmark::State& s) { CRC32Ours(s, p); },
          [p](benchmark::State& s) { CRC32Zlib(s, p); });
    }
    gd::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    for (const auto& [ours, reference] : pairs) reporter.PrintRatio(ours, reference);
  }
  // Runs in both modes. Its result alone decides between exit codes 0 and 1; errors in the timed
  // benchmarks do not change it.
  const bool ok = DeflateTable(large);
  benchmark::Shutdown();
  return ok ? 0 : 1;
}
