// Loading a project of about 20 MB whose payloads are inline (Base64 of
// LZMA streams), and its parts: the JSON parse, the Base64 decoding and the
// LZMA decoding. References in the same run: liblzma's "LZMA alone" decoder
// on the same streams, and python3's json, base64 and lzma modules (timed by
// /usr/bin/python3 on the same text). Prints the split and the time ratios
// (above 1: ours is slower).
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/LZMA.h"
#include "base/Stream.h"
#include "base/TarvoJSON.h"
#include "bench/base/BenchRatio.h"
#include "platform/Files.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"

namespace {

using namespace gd;

constexpr int kElements = 48;
// One picture of 512 x 512 at 4 bytes a pixel, 1,048,576 bytes; the 48 of them make 50,331,648
// bytes before compression.
constexpr std::size_t kPayloadBytes = 1 << 20;

// Pictures that compress somewhat, as rendered gradients with noise do.
std::vector<std::uint8_t> Payload(int seed) {
  std::vector<std::uint8_t> data(kPayloadBytes);
  std::uint32_t state = static_cast<std::uint32_t>(seed) * 2654435761u + 1;
  for (std::size_t i = 0; i < data.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    // A ramp that rises every 64 bytes, a step of 17 per byte within a group of four, and 2 bits
    // of noise: i = 130 gives 2 + 34 = 36 plus 0 to 3. The cast wraps the sum at 256.
    data[i] = static_cast<std::uint8_t>((i >> 6) + (i & 3) * 17 + ((state >> 28) & 3));
  }
  return data;
}

// The two vectors run in parallel: base64[i] and lzma[i] are the same payload.
struct Document {
  std::string text;
  std::vector<std::string> base64;            // the inline payload texts
  std::vector<std::vector<std::uint8_t>> lzma;  // their LZMA streams
};

// Built once: fills the global project, saves it, then parses the saved text again to pull out the
// payloads. The part benchmarks thus work on the same payloads that OursLoad meets inside the
// text.
const Document& TheDocument() {
  static const Document doc = [] {
    Document d;
    ClearProject();
    for (int i = 0; i < kElements; ++i) {
      TFBO& fbo = Project.FBOs.emplace_back();
      fbo.ID = static_cast<std::uint16_t>(i + 1);
      fbo.Width = 512;
      fbo.Height = 512;
      fbo.Data = Payload(i);
    }
    MemoryStream out;
    SaveProjectToStream(out, "", "bench.vlq");
    d.text = out.ToString();
    // tree owns the items that fbos and o point into, so it must stay alive through the loop.
    const TTarvoJSONItemPtr tree = TarvoJSON::parse(d.text);
    // The casts are unchecked and rest on the layout just saved: a member fbos holding an object
    // whose own member fbos is the array.
    const auto* fbos = static_cast<const TTarvoJSONItemArray*>(
        static_cast<const TTarvoJSONItemObject*>(
            static_cast<const TTarvoJSONItemObject*>(tree.get())->GetValue("fbos"))
            ->GetValue("fbos"));
    for (const TTarvoJSONItemPtr& item : fbos->Items) {
      const auto* o = static_cast<const TTarvoJSONItemObject*>(item.get());
      const std::u16string& wide = static_cast<const TTarvoJSONItemString*>(o->GetValue("data"))->Value;
      // Narrowing each UTF-16 unit to a char loses nothing, as Base64 text is ASCII.
      d.base64.emplace_back(wide.begin(), wide.end());
      d.lzma.push_back(DecodeBase64(d.base64.back()));
    }
    return d;
  }();
  return doc;
}

void OursLoad(benchmark::State& state) {
  const Document& d = TheDocument();
  for (auto _ : state) {
    MemoryStream in(d.text.data(), d.text.size());
    LoadProjectFromStream(in, "", "bench.vlq", false);
    // Without a render engine nothing releases the records of the previous
    // load; drop them outside the timing.
    state.PauseTiming();
    Project.RemovedFBOs.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.text.size()));
}

void OursJSON(benchmark::State& state) {
  const Document& d = TheDocument();
  // The parsed tree is a temporary that dies within the statement, so freeing it is part of the
  // time.
  for (auto _ : state) benchmark::DoNotOptimize(TarvoJSON::parse(d.text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.text.size()));
}

void OursBase64(benchmark::State& state) {
  const Document& d = TheDocument();
  for (auto _ : state) {
    // All payloads count as one iteration, which makes the figure comparable with one load.
    for (const std::string& text : d.base64) benchmark::DoNotOptimize(DecodeBase64(text));
  }
}

void OursLZMA(benchmark::State& state) {
  const Document& d = TheDocument();
  for (auto _ : state) {
    for (const auto& stream : d.lzma) {
      // Starts empty for each stream, so its allocation is timed too; LibLZMA below allocates the
      // known size up front.
      std::vector<std::uint8_t> out;
      LZMADecodeToVector(stream.data(), stream.size(), out);
      benchmark::DoNotOptimize(out.data());
    }
  }
}

void LibLZMA(benchmark::State& state) {
  const Document& d = TheDocument();
  for (auto _ : state) {
    for (const auto& stream : d.lzma) {
      std::vector<std::uint8_t> out(kPayloadBytes);
      lzma_stream s = LZMA_STREAM_INIT;
      if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) state.SkipWithError("lzma_alone_decoder");
      s.next_in = stream.data();
      s.avail_in = stream.size();
      s.next_out = out.data();
      s.avail_out = out.size();
      const lzma_ret r = lzma_code(&s, LZMA_FINISH);
      // LZMA_OK passes as well, since the output can be full before the decoder has reported the
      // end of the stream.
      if (r != LZMA_STREAM_END && r != LZMA_OK) state.SkipWithError("lzma_code");
      lzma_end(&s);
      benchmark::DoNotOptimize(out.data());
    }
  }
}

// Seconds per run of json.loads, of base64.b64decode over the payload texts
// and of lzma.decompress over their streams.
std::map<std::string, double> TimePython(const Document& d) {
  std::map<std::string, double> seconds;
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "glimmerdock_bench_projectfile.vlq";
  platform::WriteWholeFile(file, d.text.data(), d.text.size());
  // The script sits inside double quotes on the shell command line, so it may use only single
  // quotes and no dollar signs or backquotes. It prints one line per part: a name and the best of
  // five runs in seconds.
  const std::string script =
      "import base64, json, lzma, sys, timeit\n"
      "text = open(sys.argv[1], 'rb').read()\n"
      "doc = json.loads(text)\n"
      "texts = [f['data'] for f in doc['fbos']['fbos']]\n"
      "streams = [base64.b64decode(t) for t in texts]\n"
      "for name, f in (('json', lambda: json.loads(text)), ('base64', lambda: [base64.b64decode(t) for t in texts]),\n"
      "                ('lzma', lambda: [lzma.decompress(s, format=lzma.FORMAT_ALONE) for s in streams])):\n"
      "    print(name, min(timeit.repeat(f, number=1, repeat=5)))\n";
  FILE* p = popen(("/usr/bin/python3 -c \"" + script + "\" " + file.string()).c_str(), "r");
  // If Python cannot be run or stops early, the map stays empty or partial, and main leaves out
  // the ratios it lacks.
  if (p != nullptr) {
    char name[64];
    double s = 0;
    while (std::fscanf(p, "%63s %lf", name, &s) == 2) seconds[name] = s;
    pclose(p);
  }
  std::filesystem::remove(file);
  return seconds;
}

}  // namespace

BENCHMARK(OursLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(OursJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(OursBase64)->Unit(benchmark::kMillisecond);
BENCHMARK(OursLZMA)->Unit(benchmark::kMillisecond);
BENCHMARK(LibLZMA)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const Document& d = TheDocument();
  std::printf("project text: %.1f MB, %d inline payloads of %zu bytes\n", d.text.size() / 1e6, kElements,
              kPayloadBytes);
  const auto python = TimePython(d);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double load = reporter.Time("OursLoad");
  // The rest is an estimate, since each part was timed on its own: a load of 500 ms with 100, 50
  // and 300 for the parts leaves 50, and the noise of all four measurements goes into it.
  std::printf("split of the load (ms): json %.1f, base64 %.1f, lzma %.1f, rest %.1f of %.1f\n",
              reporter.Time("OursJSON"), reporter.Time("OursBase64"), reporter.Time("OursLZMA"),
              load - reporter.Time("OursJSON") - reporter.Time("OursBase64") - reporter.Time("OursLZMA"), load);
  reporter.PrintRatio("OursLZMA", "LibLZMA");
  for (const auto& [part, ours] : {std::pair{"json", "OursJSON"}, std::pair{"base64", "OursBase64"},
                                   std::pair{"lzma", "OursLZMA"}}) {
    const auto found = python.find(part);
    if (found == python.end()) continue;
    // The reporter gives milliseconds, the unit registered above, and Python gives seconds, hence
    // the factor 1e3.
    std::printf("ratio %-40s / python3 %-32s = %.2f\n", ours, part, reporter.Time(ours) / (found->second * 1e3));
  }
  benchmark::Shutdown();
  return 0;
}
