// GLSL minifier: minified bytes as a share of the input over the test corpus
// (tests/data/minify), file by file and in all, and the speed of a whole run
// (collect, name, minify) in megabytes of input per second. There is no
// reference GLSL minifier to run beside it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "shadersource/GLSLMinifier.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> Corpus() {
  std::map<std::string, std::string> texts;
  // The source tree's path as configured: __FILE__ is relative to the build
  // folder when the compiler cache rewrites paths.
  const fs::path dir = fs::path(GD_SOURCE_DIR) / "tests" / "data" / "minify";
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    texts[entry.path().filename().string()] = s.str();
  }
  return texts;
}

std::map<std::string, std::string> MinifyAll(const std::map<std::string, std::string>& texts) {
  gd::TGLSLMinifier minifier;
  for (const auto& [name, text] : texts) minifier.CollectShaderIdentifiers(text);
  minifier.AssignShortIdentifierNames();
  std::map<std::string, std::string> out;
  for (const auto& [name, text] : texts) out[name] = minifier.MinifyShaderSource(text);
  return out;
}

void MinifyRun(benchmark::State& state) {
  const auto texts = Corpus();
  std::size_t bytes = 0;
  for (const auto& [name, text] : texts) bytes += text.size();
  for (auto _ : state) benchmark::DoNotOptimize(MinifyAll(texts));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(MinifyRun)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const auto texts = Corpus();
  const auto minified = MinifyAll(texts);
  std::size_t in = 0, out = 0;
  for (const auto& [name, text] : texts) {
    in += text.size();
    out += minified.at(name).size();
    std::printf("%-20s %6zu -> %6zu bytes  %5.1f%%\n", name.c_str(), text.size(), minified.at(name).size(),
                100.0 * static_cast<double>(minified.at(name).size()) / static_cast<double>(text.size()));
  }
  std::printf("%-20s %6zu -> %6zu bytes  %5.1f%% of the input\n", "corpus", in, out,
              100.0 * static_cast<double>(out) / static_cast<double>(in));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
