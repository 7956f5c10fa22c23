// Preparing a 10,000-line shader with includes and macros, in lines per
// second, against `cpp -P` (run as a process, as a build would) on the same
// text written with '#' directives and a #include file.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/base/BenchRatio.h"
#include "shadersource/ShaderSourcePreparation.h"
#include "shadersource/TRELMOPreprocessor.h"

// Builds one synthetic shader in two spellings, '$' directives for PrepareShaderSource and '#'
// directives for TTRELMOPreprocessor and cpp, and times all three. Data() creates the single
// fixture on first use; it keeps the texts in memory, writes the '#' pair to a temporary directory
// and removes that directory at exit. Each benchmark ends by turning its iterations into a line
// rate, and main prints the ratios to cpp after the run.
extern char** environ;

namespace {

constexpr int kLines = 10000;

// The text with directive character d; `include` is the line that pulls in
// the common part.
std::string MakeText(char d, const std::string& include) {
  std::string s;
  // cpp rejects #version as an unknown directive, so the '#' text carries a comment in its place
  // and both texts keep the same number of lines.
  s += d == '$' ? "#version 430\n" : "// version 430\n";
  s += include + "\n";
  s += std::string(1, d) + "define SQ(x) ((x) * (x))\n";
  s += std::string(1, d) + "define MIX3(a, b, c) mix(mix(a, b, 0.5), c, 0.25)\n";
  s += std::string(1, d) + "define K 1.5\n";
  s += std::string(1, d) + "define QUALITY 2\n";
  // Six lines are already written. Every 50 steps of i add 5 + 49 = 54 lines, so after 185 rounds
  // the count is 9996, and the next conditional block ends the text at 10001.
  int lines = 6;
  for (int i = 0; lines < kLines; ++i) {
    if (i % 50 == 0) {
      s += std::string(1, d) + "if QUALITY > 1 && defined(K)\n";
      s += "  /* high quality path */ float hq" + std::to_string(i) + " = SQ(K) * COMMON_SCALE;\n";
      s += std::string(1, d) + "else\n";
      s += "  float lq" + std::to_string(i) + " = K;\n";
      s += std::string(1, d) + "endif\n";
      lines += 5;
      continue;
    }
    s += "float f" + std::to_string(i) + "(vec3 p) { return SQ(p.x) + K * MIX3(p.y, 1.0, p.z) - common_fn(p.xy); }  // " +
         std::to_string(i) + "\n";
    ++lines;
  }
  return s;
}

std::string MakeCommon(char d) {
  std::string s;
  s += std::string(1, d) + "define COMMON_SCALE 0.75\n";
  for (int i = 0; i < 100; ++i) {
    s += "float common" + std::to_string(i) + "(vec2 p) { return dot(p, p) * COMMON_SCALE; }\n";
  }
  s += "float common_fn(vec2 p) { return length(p); }\n";
  return s;
}

// Element type for TShaderArrayOf. The fixture fills in ID, FragmentShader and SharedShader; the
// other stages stay empty.
struct Shader {
  std::uint16_t ID = 0;
  std::string VertexShader, TessellationControlShader, TessellationEvaluationShader, GeometryShader, FragmentShader,
      ComputeShader, SharedShader;
};

struct Fixture {
  std::filesystem::path dir;
  std::string hashText;
  std::vector<Shader> shaders;
  std::size_t lines = 0;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("gd-bench-preprocessor-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    hashText = MakeText('#', "#include \"common.h\"");
    std::ofstream(dir / "main.c") << hashText;
    std::ofstream(dir / "common.h") << MakeCommon('#');
    shaders.resize(2);
    shaders[0].ID = 1;
    // The 2 is the ID given to shaders[1] below, not its index.
    shaders[0].FragmentShader = MakeText('$', "#includesharedshader 2");
    shaders[1].ID = 2;
    shaders[1].SharedShader = MakeCommon('$');
    for (char c : shaders[0].FragmentShader) lines += c == '\n';
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// Call it after the loop, when iterations() is final. kIsRate divides by the measured time: 10
// iterations of 10001 lines in 0.5 s give about 200,000 lines/s.
void CountLines(benchmark::State& state) {
  state.counters["lines/s"] =
      benchmark::Counter(static_cast<double>(Data().lines) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_PrepareShaderSource(benchmark::State& state) {
  Fixture& f = Data();
  const gd::TShaderArrayOf<std::vector<Shader>> view(f.shaders);
  for (auto _ : state) {
    std::string out = gd::PrepareShaderSource(view, f.shaders[0].FragmentShader, 0, false);
    benchmark::DoNotOptimize(out);
  }
  CountLines(state);
}

void BM_PreprocessHashText(benchmark::State& state) {
  Fixture& f = Data();
  const std::string file = (f.dir / "main.c").string();
  for (auto _ : state) {
    // A new object per iteration, so no macro definition carries over and construction is part of
    // the measured time.
    gd::TTRELMOPreprocessor p('#');
    std::string out = p.Preprocess(f.hashText, file);
    benchmark::DoNotOptimize(out);
  }
  CountLines(state);
}

void BM_CppProcess(benchmark::State& state) {
  Fixture& f = Data();
  const std::string in = (f.dir / "main.c").string();
  const std::string out = (f.dir / "main.i").string();
  std::vector<std::string> args = {"cpp", "-P", in, "-o", out};
  std::vector<char*> argv;
  // The pointers lead into the strings of args, so args must not change from here on. posix_spawnp
  // needs the null that closes the list.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "cpp", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cpp not found");
      return;
    }
    int status = 0;
    // Waiting puts the child's whole run inside the iteration and reaps it before the next one
    // starts.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("cpp failed");
      return;
    }
  }
  CountLines(state);
}

// Wall time, because the CPU time of this process would miss the work done in the cpp child.
// UseRealTime also appends /real_time to the names, which PrintRatio has to repeat.
BENCHMARK(BM_PrepareShaderSource)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PreprocessHashText)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CppProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%zu-line shader; cpp -P runs as a process, as a build would run it\n", Data().lines);
  reporter.PrintRatio("BM_PrepareShaderSource/real_time", "BM_CppProcess/real_time");
  reporter.PrintRatio("BM_PreprocessHashText/real_time", "BM_CppProcess/real_time");
  return 0;
}
