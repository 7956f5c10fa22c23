// OBJ loading: TOBJModel::LoadFromFile against tinyobjloader's
// ParseFromFile on a 1M-triangle file, and BuildIndexedMesh alone.
#include <tiny_obj_loader.h>

#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "assets/OBJLoader.h"
#include "bench/base/BenchRatio.h"
#include "platform/Files.h"

namespace {

// Writes the file on the first call and returns the cached path afterwards. The first call should
// therefore stay outside timed code.
const std::filesystem::path& File() {
  static std::filesystem::path path;
  if (!path.empty()) return path;
  path = std::filesystem::temp_directory_path() / "gd_bench_objloader.obj";
  // A 708 x 708 grid of quads: ~1M triangles.
  const int n = 708;
  std::string text;
  text.reserve(64u << 20);
  char buf[160];
  // Each of the 709 * 709 grid points writes one v, one vt and one vn, so a single number indexes
  // all three lists in the faces.
  for (int y = 0; y <= n; ++y)
    for (int x = 0; x <= n; ++x) {
      std::snprintf(buf, sizeof buf, "v %.6f %.6f %.6f\nvt %.6f %.6f\nvn 0 0 1\n", x / double(n), y / double(n),
                    0.05 * std::sin(x * 0.1) * std::cos(y * 0.13), x / double(n), y / double(n));
      text += buf;
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // OBJ indices start at 1 and a row holds n + 1 points. The first quad has a = 1, b = 2, c =
      // 711, d = 710 and is split into a-b-c and a-c-d.
      const int a = y * (n + 1) + x + 1, b = a + 1, c = a + n + 2, d = a + n + 1;
      std::snprintf(buf, sizeof buf, "f %d/%d/%d %d/%d/%d %d/%d/%d\nf %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a, a, b, b, b,
                    c, c, c, a, a, a, c, c, c, d, d, d);
      text += buf;
    }
  gd::platform::WriteWholeFile(path, text.data(), text.size());
  return path;
}

void Ours(benchmark::State& state) {
  for (auto _ : state) {
    gd::TOBJModel m;
    benchmark::DoNotOptimize(m.LoadFromFile(File()));
  }
}

void TinyObjLoader(benchmark::State& state) {
  for (auto _ : state) {
    tinyobj::ObjReader reader;
    tinyobj::ObjReaderConfig config;
    // The faces are already triangles, so there is nothing to split.
    config.triangulate = false;
    benchmark::DoNotOptimize(reader.ParseFromFile(File().string(), config));
  }
}

void BuildIndexedMesh(benchmark::State& state) {
  gd::TOBJModel m;
  // Loading stays outside the loop. Each iteration then fills new, empty containers.
  m.LoadFromFile(File());
  for (auto _ : state) {
    gd::TBinaryVertices v;
    gd::TBinaryIndices i;
    gd::TBinarySpheres s;
    gd::TBinaryLines l;
    m.BuildIndexedMesh(v, i, s, l);
    benchmark::DoNotOptimize(i.data());
  }
}

BENCHMARK(Ours)->MinTime(5.0)->Unit(benchmark::kMillisecond);
BENCHMARK(TinyObjLoader)->MinTime(5.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BuildIndexedMesh)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  gd::bench::KeepFreedMemoryInProcess();
  benchmark::Initialize(&argc, argv);
  // One untimed load of each first: the heap then holds the pages both
  // loaders need, and the timed runs measure parsing, not first touches.
  {
    // The first File() call also writes the OBJ file here, before timing starts.
    gd::TOBJModel m;
    m.LoadFromFile(File());
    tinyobj::ObjReader reader;
    reader.ParseFromFile(File().string(), tinyobj::ObjReaderConfig());
  }
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("Ours/min_time:5.000", "TinyObjLoader/min_time:5.000");
  // Comes after the last use of the file. With the error code, a failed removal does not throw.
  std::error_code ec;
  std::filesystem::remove(File(), ec);
  benchmark::Shutdown();
  return 0;
}
