// Assembling a generated 200,000-line data, label and expression source into
// a flat binary, against nasm -f bin on its twin written by the same
// generator (run as a process, as a build would). Our parse and pass times
// are also reported apart.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "asm/ORVELCore.h"
#include "bench/base/BenchRatio.h"

extern char** environ;

namespace {

constexpr int kLines = 200000;

// One source in either dialect: the two differ only in their first line.
std::string MakeSource(bool nasm) {
  std::string s = nasm ? "bits 16\n" : ".target(bin)\n";
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 0: s += "l" + n + ": db " + std::to_string(i & 255) + ", " + std::to_string((i * 3) & 255) + "\n"; break;
      case 1: s += "dw l" + std::to_string(i - 1) + " - l" + std::to_string(i - 1 - (i >= 9 ? 8 : 0)) + "\n"; break;
      case 2: s += "dd " + n + " * 7 + (" + n + " >> 2) - (" + n + " & 15)\n"; break;
      case 3: s += "dq 1." + n + "e3, -0.25\n"; break;
      case 4: s += "times 3 db 0x55\n"; break;
      case 5: s += "dd l" + std::to_string(i - 5) + "\n"; break;
      case 6: s += "db \"text" + n + "\", 0\n"; break;
      default: s += "dw 0x1234 ^ " + n + "\n"; break;
    }
  }
  return s;
}

const std::string& Source() {
  static const std::string s = MakeSource(false);
  return s;
}

void BM_Assembler_Ours(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) {
    gd::orvel::TAssembler as;
    as.ParseString(Source());
    gd::MemoryStream out;
    if (!as.Write(&out)) state.SkipWithError(as.ErrorText.c_str());
    size = std::size_t(out.Size());
  }
  state.counters["bytes"] = double(size);
}

void BM_Assembler_OursParse(benchmark::State& state) {
  for (auto _ : state) {
    gd::orvel::TAssembler as;
    as.ParseString(Source());
    benchmark::DoNotOptimize(as.CodeTree);
  }
}

void BM_Assembler_OursPasses(benchmark::State& state) {
  gd::orvel::TAssembler as;
  as.ParseString(Source());
  for (auto _ : state) {
    gd::MemoryStream out;
    if (!as.Write(&out)) state.SkipWithError(as.ErrorText.c_str());
  }
}

void BM_Assembler_Nasm(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "gd_bench_assembler";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "twin.asm").string(), out = (dir / "twin.bin").string();
  std::ofstream(in) << MakeSource(true);
  std::vector<std::string> args = {"nasm", "-f", "bin", "-w-all", "-o", out, in};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "nasm", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("nasm not found");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("nasm failed");
  }
  // The two images must agree.
  gd::orvel::TAssembler as;
  as.ParseString(Source());
  gd::MemoryStream ours;
  as.Write(&ours);
  std::ifstream f(out, std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (theirs != ours.ToString()) state.SkipWithError("images differ");
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Assembler_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assembler_OursParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assembler_OursPasses)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assembler_Nasm)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_Assembler_Ours/iterations:3", "BM_Assembler_Nasm/iterations:3");
  std::printf("ours: parse %.1f ms, passes and write %.1f ms\n", reporter.Time("BM_Assembler_OursParse/iterations:3"),
              reporter.Time("BM_Assembler_OursPasses/iterations:3"));
  benchmark::Shutdown();
  return 0;
}
