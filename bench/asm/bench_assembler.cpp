// Assembling generated 200,000-line sources into flat binaries, against nasm
// on twins written by the same generator (run as a process, as a build
// would): a data, label and expression source (nasm -f bin), and an
// instruction source (nasm -O2 -f bin). Our parse and pass times, and for the
// instruction source our presizing and write passes, are also reported apart.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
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

// The instruction source, 64-bit: ALU with SIB memory, MOV imm32, jcc (short
// forward to the next label, short backward, near forward and backward over 40
// labels; nasm settles the forward ones slowly, in minutes, so its side runs once),
// AVX (the SSE form while the table has no VEX rows), IMUL, RIP-relative LEA,
// SSE, CALL. Labels on every eighth line.
std::string MakeCodeSource(bool nasm, bool forwardNear = true) {
  gd::orvel::TAssembler probe;
  probe.Target = 0;
  probe.ParseString(".bits(64)\nvaddps ymm1, ymm2, [rax]\n");
  gd::MemoryStream probeOut;
  const bool avx = probe.Write(&probeOut);
  std::string s = nasm ? "bits 64\n" : ".bits(64)\n";
  const int labels = kLines / 8;
  for (int i = 0; i < kLines; ++i) {
    const int base = i / 8;
    const std::string n = std::to_string(i);
    switch (i % 8) {
      case 0: s += "L" + std::to_string(base) + ": add eax, [rbx+rcx*4+" + std::to_string(i & 0x7F) + "]\n"; break;
      case 1: s += "mov ecx, " + std::to_string(0x12345678 ^ i) + "\n"; break;
      case 2:
        s += (i & 16   ? "jz L" + std::to_string(std::min(base + 1, labels - 1))
              : i & 32 ? "jnz L" + std::to_string(base)
              : i & 64 && forwardNear ? "jge L" + std::to_string(std::min(base + 40, labels - 1))
                       : "jge L" + std::to_string(std::max(base - 40, 0))) +
             "\n";
        break;
      case 3:
        s += avx ? "vaddps ymm1, ymm2, [rax+rdx*8+0x20]\n" : "addps xmm3, [rax+rdx*8+0x20]\n";
        break;
      case 4: s += "imul edx, [rsi+rdi*2+0x40], " + std::to_string(i % 1000) + "\n"; break;
      case 5: s += "lea rax, [rel L" + std::to_string(base) + "]\n"; break;
      case 6: s += "mulps xmm1, [rsp+0x18]\n"; break;
      default: s += "call L" + std::to_string(base) + "\n"; break;
    }
  }
  return s;
}

const std::string& CodeSource() {
  static const std::string s = MakeCodeSource(false);
  return s;
}

// Times of the passes, taken from the assembler's status messages.
struct PassClock {
  double presizeStart = 0, writeStart = 0, imageStart = 0;
  static double Now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
  }
};
PassClock passClock;
double presizeMs = 0, writeMs = 0;

void OnStatus(const std::string& message) {
  if (message.rfind("Processing Presizing/Prechecking Pass 1/", 0) == 0) passClock.presizeStart = PassClock::Now();
  else if (message == "Write Pass") passClock.writeStart = PassClock::Now();
  else if (message == "Write image") passClock.imageStart = PassClock::Now();
}

void BM_AssemblerCode_Ours(benchmark::State& state) {
  std::size_t size = 0;
  presizeMs = writeMs = 0;
  for (auto _ : state) {
    gd::orvel::TAssembler as;
    as.Target = 0;
    as.StatusProc = OnStatus;
    as.ParseString(CodeSource());
    gd::MemoryStream out;
    if (!as.Write(&out)) state.SkipWithError(as.ErrorText.c_str());
    size = std::size_t(out.Size());
    presizeMs += passClock.writeStart - passClock.presizeStart;
    writeMs += passClock.imageStart - passClock.writeStart;
  }
  presizeMs /= double(state.iterations());
  writeMs /= double(state.iterations());
  state.counters["bytes"] = double(size);
}

// Runs nasm on a source; "" when it succeeded, else what went wrong.
std::string RunNasm(const std::vector<std::string>& options, const std::string& in, const std::string& out) {
  std::vector<std::string> args = {"nasm"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"-w-all", "-o", out, in});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, "nasm", nullptr, nullptr, argv.data(), environ) != 0) return "nasm not found";
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "nasm failed";
}

void BM_AssemblerCode_Nasm(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "gd_bench_assembler_code";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "twin.asm").string(), out = (dir / "twin.bin").string();
  std::ofstream(in) << MakeCodeSource(true);
  for (auto _ : state) {
    const std::string failure = RunNasm({"-O2", "-f", "bin"}, in, out);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  // The two images must agree.
  gd::orvel::TAssembler as;
  as.Target = 0;
  as.ParseString(CodeSource());
  gd::MemoryStream ours;
  as.Write(&ours);
  std::ifstream f(out, std::ios::binary);
  const std::string theirs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (theirs != ours.ToString()) state.SkipWithError("images differ");
  std::filesystem::remove_all(dir);
}

// The instruction source (without the near forward jumps that nasm settles
// slowly) inside one ".text" section, written as an ELF64 or COFF64 object
// (argument 0 or 1), against nasm -f elf64 / -f win64 on the twin.
std::string MakeObjectSource(bool nasm, int format) {
  const std::string code = MakeCodeSource(nasm, false);
  const std::string body = code.substr(code.find('\n') + 1);
  if (nasm) return "bits 64\nsection .text\n" + body;
  return std::string(format == 0 ? ".target(elf64)\n" : ".target(coff64)\n") + ".section(\".text\", " +
         (format == 0 ? "6" : "0x60000020") + ") {\n" + body + "}\n";
}

void BM_AssemblerObject_Ours(benchmark::State& state) {
  const std::string source = MakeObjectSource(false, int(state.range(0)));
  std::size_t size = 0;
  for (auto _ : state) {
    gd::orvel::TAssembler as;
    as.ParseString(source);
    gd::MemoryStream out;
    if (!as.Write(&out)) state.SkipWithError(as.ErrorText.c_str());
    size = std::size_t(out.Size());
  }
  state.counters["bytes"] = double(size);
}

void BM_AssemblerObject_Nasm(benchmark::State& state) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "gd_bench_assembler_object";
  std::filesystem::create_directories(dir);
  const std::string in = (dir / "twin.asm").string(), out = (dir / "twin.o").string();
  std::ofstream(in) << MakeObjectSource(true, int(state.range(0)));
  for (auto _ : state) {
    const std::string failure = RunNasm({"-O2", "-f", state.range(0) == 0 ? "elf64" : "win64"}, in, out);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Assembler_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assembler_OursParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assembler_OursPasses)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Assembler_Nasm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssemblerCode_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssemblerCode_Nasm)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AssemblerObject_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AssemblerObject_Nasm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio("BM_Assembler_Ours/iterations:3", "BM_Assembler_Nasm/iterations:3");
  std::printf("ours: parse %.1f ms, passes and write %.1f ms\n", reporter.Time("BM_Assembler_OursParse/iterations:3"),
              reporter.Time("BM_Assembler_OursPasses/iterations:3"));
  reporter.PrintRatio("BM_AssemblerCode_Ours/iterations:3", "BM_AssemblerCode_Nasm/iterations:1");
  std::printf("ours, instruction source: presizing passes %.1f ms, write pass %.1f ms\n", presizeMs, writeMs);
  std::printf("ELF64 object:\n");
  reporter.PrintRatio("BM_AssemblerObject_Ours/0/iterations:2", "BM_AssemblerObject_Nasm/0/iterations:1");
  std::printf("COFF64 object:\n");
  reporter.PrintRatio("BM_AssemblerObject_Ours/1/iterations:2", "BM_AssemblerObject_Nasm/1/iterations:1");
  benchmark::Shutdown();
  return 0;
}
