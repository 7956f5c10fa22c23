// glTF loading: our loader (load + decode of every accessor) against
// tinygltf (load + a copy of every accessor's elements to floats) on a
// node-heavy .gltf, a large GLB and a .gltf with a base64-embedded buffer;
// and the JSON parser against RapidJSON on the node-heavy text.
#include <rapidjson/document.h>

#include <malloc.h>

#include <cstring>
#include <random>
#include <tiny_gltf.h>

#include "assets/Nodrel.h"
#include "assets/Scenova.h"
#include "base/Base64.h"
#include "bench/base/BenchRatio.h"

namespace {

// Just one of the two members is filled for each fixture. The benchmarks take an empty text as the
// sign to load bytes as a GLB.
struct Fixture {
  std::string text;                // .gltf
  std::vector<std::uint8_t> bytes;  // or .glb
};

// Interleaves position and normal, six floats or 24 bytes a vertex, which is the byteStride in the
// JSON. The second accessor starts at byte 12, after the three position floats. json receives
// members without outer braces, for the caller to place in its own object. The fixed seed gives
// the same data on every run.
std::vector<std::uint8_t> MeshBuffer(std::size_t vertices, std::string& json) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-1, 1);
  std::vector<float> data(vertices * 6);
  for (float& f : data) f = u(rng);
  std::vector<std::uint8_t> bytes(data.size() * 4);
  std::memcpy(bytes.data(), data.data(), bytes.size());
  const std::string n = std::to_string(vertices), len = std::to_string(bytes.size());
  json = R"("bufferViews":[{"buffer":0,"byteLength":)" + len + R"(,"byteStride":24}],
    "accessors":[{"bufferView":0,"componentType":5126,"count":)" + n + R"(,"type":"VEC3"},
                 {"bufferView":0,"byteOffset":12,"componentType":5126,"count":)" + n + R"(,"type":"VEC3"}],
    "meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1}}]}])";
  return bytes;
}

// Builds a fixture on its first request and returns the same object afterwards, so each caller
// asks for it before its timed loop. kind indexes the array and must be 0, 1 or 2.
const Fixture& Get(int kind) {
  static Fixture fixtures[3];
  Fixture& f = fixtures[kind];
  if (!f.text.empty() || !f.bytes.empty()) return f;
  if (kind == 0) {
    // ~10 MB of nodes: names, transforms, children.
    std::mt19937 rng(3);
    std::string nodes;
    int count = 0;
    // The size is tested between nodes, so the text ends on a whole node. The comma goes in front
    // of every node but the first, which leaves none trailing before the closing bracket.
    while (nodes.size() < 10u * 1024 * 1024) {
      char buf[400];
      std::snprintf(buf, sizeof buf,
                    "%s{\"name\":\"node_%d\",\"translation\":[%.6f,%.6f,%.6f],\"rotation\":[0,0,%.7f,%.7f],"
                    "\"scale\":[1,1,1],\"children\":[%d,%d]}",
                    count ? "," : "", count, double(rng() % 100000) / 1000, double(rng() % 100000) / 1000,
                    double(rng() % 100000) / 1000, double(rng() % 1000) / 1000, double(rng() % 1000) / 1000,
                    count + 1, count + 2);
      nodes += buf;
      ++count;
    }
    f.text = R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes + "]}";
  } else if (kind == 1) {
    // ~50 MB GLB.
    std::string json;
    // The division truncates: 52428800 / 24 gives 2184533 vertices, or 52428792 bytes. A multiple
    // of 24 is also one of 4, so the binary chunk needs no padding.
    const std::vector<std::uint8_t> bin = MeshBuffer(50u * 1024 * 1024 / 24, json);
    // A buffer without a uri refers to the GLB's binary chunk. The text is padded with spaces to a
    // multiple of four, as GLB requires of chunks, and this must happen before its length is
    // written.
    std::string text = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
                       "}]," + json + "}";
    while (text.size() % 4) text.push_back(' ');
    // Appends the low byte first whatever the host's byte order: le(2) adds 2, 0, 0, 0.
    auto le = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) f.bytes.push_back(std::uint8_t(v >> (8 * i)));
    };
    f.bytes = {'g', 'l', 'T', 'F'};
    le(2);
    // The total covers the 12-byte file header and both chunks, each with 8 bytes of length and
    // type before its data.
    le(std::uint32_t(12 + 8 + text.size() + 8 + bin.size()));
    le(std::uint32_t(text.size()));
    le(0x4E4F534A);
    f.bytes.insert(f.bytes.end(), text.begin(), text.end());
    le(std::uint32_t(bin.size()));
    le(0x004E4942);
    f.bytes.insert(f.bytes.end(), bin.begin(), bin.end());
  } else {
    // ~8 MB buffer as a base64 data URI.
    std::string json;
    const std::vector<std::uint8_t> bin = MeshBuffer(8u * 1024 * 1024 / 24, json);
    // byteLength is the decoded size. 349525 vertices make 8388600 bytes, which become 11184800
    // base64 characters.
    f.text = R"({"asset":{"version":"2.0"},"buffers":[{"byteLength":)" + std::to_string(bin.size()) +
             R"(,"uri":"data:application/octet-stream;base64,)" + gd::EncodeBase64(bin) + "\"}]," + json + "}";
  }
  return f;
}

void Ours(benchmark::State& state) {
  const Fixture& f = Get(int(state.range(0)));
  gd::MemoryStream stream = f.text.empty() ? gd::MemoryStream(f.bytes.data(), f.bytes.size())
                                           : gd::MemoryStream(f.text.data(), f.text.size());
  for (auto _ : state) {
    gd::TScenova::TDocument doc;
    // The stream outlives the iteration, so each load has to start by rewinding it.
    stream.Seek(0, gd::SeekOrigin::Begin);
    doc.LoadFromStream(stream);
    std::size_t n = 0;
    // Summing the sizes gives the decoded arrays a use. The node-heavy fixture has no accessors,
    // so there the loop does nothing and loading alone is timed.
    for (const auto& a : doc.Accessors) n += a->DecodeAsFloatArray(false).size();
    benchmark::DoNotOptimize(n);
  }
}

// Reports success without decoding anything. The fixtures contain no images, so no work is hidden
// from the comparison.
bool NoImages(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

void TinyGLTF(benchmark::State& state) {
  const Fixture& f = Get(int(state.range(0)));
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(NoImages, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    const bool ok = f.text.empty()
                        ? loader.LoadBinaryFromMemory(&model, &err, &warn, f.bytes.data(), unsigned(f.bytes.size()))
                        : loader.LoadASCIIFromString(&model, &err, &warn, f.text.data(), unsigned(f.text.size()), "");
    if (!ok) state.SkipWithError(err.c_str());
    std::size_t n = 0;
    for (const auto& a : model.accessors) {
      // The indices are used unchecked, which holds because MeshBuffer gives both accessors view 0
      // and that view buffer 0.
      const auto& view = model.bufferViews[std::size_t(a.bufferView)];
      const auto& buffer = model.buffers[std::size_t(view.buffer)].data;
      const int comps = tinygltf::GetNumComponentsInType(std::uint32_t(a.type));
      const std::size_t stride = std::size_t(a.ByteStride(view));
      // Gathers the interleaved elements into a tight array. For the normals, element 2 is read
      // from byte 12 + 2 * 24 = 60 and written at float 6. Copying four bytes a component is right
      // only for float accessors, the kind MeshBuffer declares.
      std::vector<float> out(a.count * std::size_t(comps));
      for (std::size_t e = 0; e < a.count; ++e)
        std::memcpy(&out[e * std::size_t(comps)], buffer.data() + view.byteOffset + a.byteOffset + e * stride,
                    std::size_t(comps) * 4);
      n += out.size();
    }
    benchmark::DoNotOptimize(n);
  }
}

void NodrelParse(benchmark::State& state) {
  const std::string& text = Get(0).text;
  for (auto _ : state) benchmark::DoNotOptimize(gd::NodrelParse(text, 0, gd::TNodrelEncoding::neUTF8));
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

void RapidJSONParse(benchmark::State& state) {
  const std::string& text = Get(0).text;
  for (auto _ : state) {
    rapidjson::Document d;
    // Full precision makes RapidJSON round numbers correctly, which costs it more time than its
    // default parsing.
    d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    benchmark::DoNotOptimize(d.IsObject());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations() * text.size()));
}

// Arg is the fixture kind passed to Get. MinTime also becomes part of the reported name, so a
// change here must be repeated in the names main passes to PrintRatio.
BENCHMARK(Ours)->Arg(0)->Arg(1)->Arg(2)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(TinyGLTF)->Arg(0)->Arg(1)->Arg(2)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(NodrelParse)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidJSONParse)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Has to come before the fixtures and models are allocated, so that their freed pages stay with
  // the process.
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // A benchmark left out by a command-line filter has no recorded time, and PrintRatio then prints
  // nothing for its pair.
  reporter.PrintRatio("Ours/0/min_time:2.000", "TinyGLTF/0/min_time:2.000");
  reporter.PrintRatio("Ours/1/min_time:2.000", "TinyGLTF/1/min_time:2.000");
  reporter.PrintRatio("Ours/2/min_time:2.000", "TinyGLTF/2/min_time:2.000");
  reporter.PrintRatio("NodrelParse/min_time:2.000", "RapidJSONParse/min_time:2.000");
  benchmark::Shutdown();
  return 0;
}
