// Our Inflate, Deflate, LZMA decoder and CRC-32 against zlib and liblzma on
// the same data in the same run. Prints each pair's time ratio (ours /
// reference: above 1 means ours is slower) and, for Deflate, both output
// sizes.
#include <benchmark/benchmark.h>
#include <lzma.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Corpus {
  std::string name;
  Bytes data;
};

// JSON-like project text, the benchmark's own executable (real machine code
// and tables), and float32 vertex data as SSBO payloads hold.
std::vector<Corpus> MakeCorpora() {
  std::vector<Corpus> out;
  {
    static const char* words[] = {"\"shader\": ", "\"fragment\"", "\"vertex\"", "uniform ", "vec4 ", "texture(",
                                  "sampler2D ", "\"scene\": {", "\"pattern\"", "track ",   "1.0, ",     "0.125, ",
                                  "\n    ",     "},\n",       "\"envelope\"", "[",       "]",         "float x = "};
    Bytes text;
    std::uint32_t x = 7;
    char number[32];
    while (text.size() < (8u << 20)) {
      x = x * 1103515245u + 12345u;
      const char* w = words[(x >> 16) % std::size(words)];
      text.insert(text.end(), w, w + std::strlen(w));
      if ((x >> 8) % 5 == 0) {
        const int n = std::snprintf(number, sizeof number, "%u, ", (x >> 4) % 100000);
        text.insert(text.end(), number, number + n);
      }
    }
    out.push_back({"text", std::move(text)});
  }
  {
    std::ifstream self("/proc/self/exe", std::ios::binary);
    Bytes exe((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
    out.push_back({"binary", std::move(exe)});
  }
  {
    Bytes floats;
    for (int i = 0; i < (1 << 20); ++i) {
      const float v[2] = {std::sin(i * 0.001f) * 10.0f, static_cast<float>(i % 1000) * 0.5f};
      const auto* p = reinterpret_cast<const std::uint8_t*>(v);
      floats.insert(floats.end(), p, p + sizeof v);
    }
    out.push_back({"floats", std::move(floats)});
  }
  return out;
}

const std::vector<Corpus>& Corpora() {
  static const std::vector<Corpus> corpora = MakeCorpora();
  return corpora;
}

Bytes ZlibRaw(const Bytes& in, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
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

Bytes OurLZMA(const Bytes& in, int level) {
  gd::MemoryStream source(in);
  gd::MemoryStream dest;
  gd::LZMACompressStream(source, dest, level);
  return dest.Bytes();
}

void InflateOurs(benchmark::State& state, const Corpus* c) {
  const Bytes packed = ZlibRaw(c->data, 6);
  Bytes out(c->data.size());
  for (auto _ : state) {
    const auto r = gd::inflate::InflateToBuffer(packed.data(), packed.size(), out.data(), out.size());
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
  gd::LZMADecodeProperties(model, packed[0]);
  for (auto _ : state) {
    std::size_t used = 0, produced = 0;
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
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) state.SkipWithError("liblzma init failed");
    s.next_in = packed.data();
    s.avail_in = packed.size();
    s.next_out = out.data();
    s.avail_out = out.size();
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    if (r != LZMA_STREAM_END || s.avail_out != 0) state.SkipWithError("liblzma decode failed");
    benchmark::DoNotOptimize(out.data());
  }
  lzma_end(&s);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void DeflateOurs(benchmark::State& state, const Corpus* c, int level) {
  Bytes out;
  for (auto _ : state) {
    gd::DoDeflate(c->data.data(), c->data.size(), out, level, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(c->data.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void DeflateZlib(benchmark::State& state, const Corpus* c, int level) {
  Bytes out;
  for (auto _ : state) {
    out = ZlibRaw(c->data, level);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["ratio"] = static_cast<double>(out.size()) / static_cast<double>(c->data.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void CRC32Ours(benchmark::State& state, const Corpus* c) {
  for (auto _ : state) benchmark::DoNotOptimize(gd::CRC32(c->data.data(), c->data.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

void CRC32Zlib(benchmark::State& state, const Corpus* c) {
  for (auto _ : state) benchmark::DoNotOptimize(crc32(0, c->data.data(), static_cast<uInt>(c->data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c->data.size()));
}

// Also keeps the counters (the Deflate output sizes).
class SizeReporter : public gd::bench::RatioReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      for (const auto& [k, v] : r.counters) counters[r.benchmark_name()][k] = v.value;
    }
    RatioReporter::ReportRuns(runs);
  }
  std::map<std::string, std::map<std::string, double>> counters;
};

}  // namespace

int main(int argc, char** argv) {
  // Deflate levels paired by intent: ours 1/3/4 against zlib 1/6/9.
  const std::pair<int, int> deflatePairs[] = {{1, 1}, {3, 6}, {4, 9}};
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const Corpus& c : Corpora()) {
    const Corpus* p = &c;
    auto add = [&](const std::string& ours, const std::string& reference, auto fnOurs, auto fnReference) {
      benchmark::RegisterBenchmark(ours.c_str(), fnOurs)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(reference.c_str(), fnReference)->Unit(benchmark::kMillisecond);
      pairs.emplace_back(ours, reference);
    };
    add("Inflate/ours/" + c.name, "Inflate/zlib/" + c.name, [p](benchmark::State& s) { InflateOurs(s, p); },
        [p](benchmark::State& s) { InflateZlib(s, p); });
    add("LZMADecode/ours/" + c.name, "LZMADecode/liblzma/" + c.name, [p](benchmark::State& s) { LZMAOurs(s, p); },
        [p](benchmark::State& s) { LZMALiblzma(s, p); });
    for (const auto& [ours, zlib] : deflatePairs) {
      add("Deflate/ours-" + std::to_string(ours) + "/" + c.name, "Deflate/zlib-" + std::to_string(zlib) + "/" + c.name,
          [p, l = ours](benchmark::State& s) { DeflateOurs(s, p, l); },
          [p, l = zlib](benchmark::State& s) { DeflateZlib(s, p, l); });
    }
    add("CRC32/ours/" + c.name, "CRC32/zlib/" + c.name, [p](benchmark::State& s) { CRC32Ours(s, p); },
        [p](benchmark::State& s) { CRC32Zlib(s, p); });
  }
  benchmark::Initialize(&argc, argv);
  SizeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n");
  for (const auto& [ours, reference] : pairs) reporter.PrintRatio(ours, reference);
  std::printf("\nDeflate output, percent of the input:\n");
  for (const auto& [ours, reference] : pairs) {
    if (!reporter.counters[ours].count("ratio") || !reporter.counters[reference].count("ratio")) continue;
    std::printf("  %-28s %5.1f%%   %-28s %5.1f%%\n", ours.c_str(), 100 * reporter.counters[ours]["ratio"],
                reference.c_str(), 100 * reporter.counters[reference]["ratio"]);
  }
  benchmark::Shutdown();
  return 0;
}
