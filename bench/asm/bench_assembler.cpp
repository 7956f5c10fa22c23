// Assembling generated 200,000-line sources into flat binaries, against nasm
// (-O2 -f bin) and yasm (-f bin) on twins written by the same generator: a
// data, label and expression source, an instruction source, an AVX/AVX-512
// source, a data tables source and a constant-heavy source. Every assembler runs as a child process, as a build would run it
// (ours is this program run again on the file), so that time and peak
// resident memory (getrusage of the child) are measured alike; the ratios
// are printed from the same run. In-process, our parse and pass times are
// reported apart.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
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

// The data-heavy source (what a demo's tables and texts look like): db
// strings, dw/dd/dq integers in decimal and hexadecimal, dd/dq/dt floats,
// times, labels every six lines and label addresses and distances. The
// single floats have negative exponents: none is halfway between two
// floats, where nasm rounds down instead of to even and the images would
// differ.
std::string MakeDataSource(bool nasm) {
  std::string s = nasm ? "bits 16\n" : ".target(bin)\n";
  char hex[32];
  for (int i = 0; i < kLines; ++i) {
    const std::string n = std::to_string(i);
    const std::string base = std::to_string(i / 12);
    switch (i % 12) {
      case 0: s += "D" + base + ": db \"record " + n + ", a string of some length\", 13, 10, 0\n"; break;
      case 1:
        std::snprintf(hex, sizeof hex, "0x%04x", (i * 40503) & 0xFFFF);
        s += "dw " + std::to_string(i & 0xFFFF) + ", " + hex + ", -" + std::to_string(i % 1000) + "\n";
        break;
      case 2:
        std::snprintf(hex, sizeof hex, "0x%08x", unsigned(i) * 2654435761u);
        s += "dd " + std::to_string(i * 7) + ", -" + n + ", " + hex + "\n";
        break;
      case 3:
        std::snprintf(hex, sizeof hex, "0x%016llx", (unsigned long long)i * 0x9E3779B97F4A7C15ull);
        s += std::string("dq ") + hex + ", -" + std::to_string(i * 1000003LL) + "\n";
        break;
      case 4: s += "dd " + n + "." + std::to_string(i % 97) + "e-3, -1.5e-" + std::to_string(i % 30) + "\n"; break;
      case 5: s += "dq 3.14159" + n + ", -" + n + ".25e+10\n"; break;
      case 6: s += "D" + base + "b: dt 1." + n + "e" + std::to_string(i % 300) + "\n"; break;
      case 7: s += "times 4 dw " + std::to_string(i & 255) + "\n"; break;
      case 8: s += "dd D" + base + ", D" + base + "b\n"; break;
      case 9: s += "db 'x', \"" + n + "\", 0\n"; break;
      case 10: s += "dw D" + base + "b - D" + base + "\n"; break;
      default: s += "dd " + std::to_string(i % 65536) + " * 3 + " + std::to_string(i % 17) + "\n"; break;
    }
  }
  return s;
}

// The constant-heavy source: in groups of ten lines, data naming constants
// defined further down (an address, `$ - label`, and a constant built on one
// defined later still, so that the chain settles over the passes), TIMES
// with a constant count and with a constant defined before it. A constant
// that names `$` is only named before it is defined: named after, our
// design inlines its `$` where nasm takes the value at the definition.
std::string MakeConstantSource(bool nasm) {
  std::string s = nasm ? "bits 16\n" : ".target(bin)\n";
  for (int i = 0; i < kLines; ++i) {
    const int g = i / 10;
    const std::string n = std::to_string(g);
    switch (i % 10) {
      case 0: s += "L" + n + ": db " + std::to_string(g & 255) + ", " + std::to_string((g * 7) & 255) + "\n"; break;
      case 1: s += "dd F" + n + ", S" + n + "\n"; break;
      case 2: s += "T" + n + " equ " + std::to_string(g % 7) + " + 1\n"; break;
      case 3: s += "times T" + n + " dw " + std::to_string(g & 0xFFFF) + "\n"; break;
      case 4: s += "dw C" + n + ", " + n + "\n"; break;
      case 5: s += "F" + n + " equ L" + n + " + " + std::to_string(g % 5) + "\n"; break;
      case 6: s += "S" + n + " equ $ - L" + n + "\n"; break;
      case 7: s += "C" + n + " equ D" + n + " * 3 - 1\n"; break;
      case 8: s += "D" + n + " equ T" + n + " + " + std::to_string(g % 11) + "\n"; break;
      default: s += "times 2 db " + std::to_string(g & 127) + "\n"; break;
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
BENCHMARK(BM_AssemblerCode_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AssemblerObject_Ours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_AssemblerObject_Nasm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

// The AVX/AVX-512 source, 64-bit: VEX and EVEX forms with masks, zeroing,
// broadcasts, compressed displacements, rounding, gathers and opmask
// instructions. Labels on every eighth line.
std::string MakeVectorSource(bool nasm) {
  std::string s = nasm ? "bits 64\n" : ".bits(64)\n";
  const auto decorated = [nasm](const std::string& reg, const std::string& decorator) {
    return nasm ? reg + ", {" + decorator + "}" : reg + "{" + decorator + "}";
  };
  for (int i = 0; i < kLines; ++i) {
    const std::string d = std::to_string((i & 0x3F) * 64);
    const int r = i % 31 + 1;
    switch (i % 8) {
      case 0: s += "V" + std::to_string(i / 8) + ": vaddps ymm1, ymm2, [rax+rdx*8+0x20]\n"; break;
      case 1: s += "vfmadd231ps zmm" + std::to_string(r) + "{k1}, zmm2, [rax+rcx*4+" + d + "]{1to16}\n"; break;
      case 2: s += "vpternlogd zmm3{k2}{z}, zmm4, [rsi+" + d + "], 0x96\n"; break;
      case 3: s += "vmovdqu32 [rdi+rcx*8+" + d + "]{k3}, zmm" + std::to_string(r) + "\n"; break;
      case 4: s += "vaddpd " + decorated("zmm1, zmm2, zmm" + std::to_string(r), "rz-sae") + "\n"; break;
      case 5: s += "vgatherdps zmm5{k4}, [r8+zmm6*4+" + d + "]\n"; break;
      case 6: s += "vpcmpd k1{k2}, ymm17, [rbx+" + d + "], 4\n"; break;
      default: s += "kandw k1, k2, k3\n"; break;
    }
  }
  return s;
}

struct ChildRun {
  double ms = 0;
  long peakKB = 0;
  std::string failure;
};

// The peak resident size a process reports for its children carries the size
// of the process they were forked from (the high-water mark survives exec),
// so the children are started by a launcher forked at the start of main,
// while this process is small. Requests: the arguments, NUL-terminated, then
// an empty one; answers: a ChildRun's time, peak and exit status.
int launcherRequests = -1, launcherAnswers = -1;

void RunLauncher(int requests, int answers) {
  char c;
  std::vector<std::string> args(1);
  while (read(requests, &c, 1) == 1) {
    if (c != 0) {
      args.back() += c;
      continue;
    }
    if (!args.back().empty()) {
      args.emplace_back();
      continue;
    }
    args.pop_back();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    double answer[3] = {0, 0, -1};
    timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      rusage usage{};
      wait4(pid, &status, 0, &usage);
      clock_gettime(CLOCK_MONOTONIC, &t1);
      answer[0] = double(t1.tv_sec - t0.tv_sec) * 1e3 + double(t1.tv_nsec - t0.tv_nsec) / 1e6;
      answer[1] = double(usage.ru_maxrss);
      answer[2] = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (write(answers, answer, sizeof answer) != sizeof answer) break;
    args.assign(1, std::string());
  }
  _exit(0);
}

void StartLauncher() {
  int requests[2], answers[2];
  if (pipe(requests) != 0 || pipe(answers) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(requests[1]);
    close(answers[0]);
    RunLauncher(requests[0], answers[1]);
  }
  close(requests[0]);
  close(answers[1]);
  if (pid < 0) return;
  launcherRequests = requests[1];
  launcherAnswers = answers[0];
}

// Runs a program through the launcher: wall time and the child's peak resident size.
ChildRun RunChild(const std::vector<std::string>& args) {
  ChildRun run;
  std::string request;
  for (const auto& a : args) request += a + '\0';
  request += '\0';
  double answer[3];
  if (launcherRequests < 0 || write(launcherRequests, request.data(), request.size()) != ssize_t(request.size()) ||
      read(launcherAnswers, answer, sizeof answer) != sizeof answer) {
    run.failure = "no launcher";
    return run;
  }
  run.ms = answer[0];
  run.peakKB = long(answer[1]);
  if (answer[2] < 0) run.failure = args[0] + " not found";
  else if (answer[2] != 0) run.failure = args[0] + " refused the source";
  return run;
}

// The whole file in one read, as an assembler reads its source.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f) return std::string();
  std::string text(std::size_t(f.tellg()), '\0');
  f.seekg(0);
  f.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(f.gcount()));
  return text;
}

// One line of the closing table: ours against nasm -O2 on one source.
struct SummaryRow {
  std::string title;
  ChildRun ours, nasm;
};
std::vector<SummaryRow> summary;

// Ours, nasm -O2 and yasm on one source: the fastest of `runs` runs each, the
// largest peak; the ratios ours / theirs (above 1: ours is slower or larger).
void CompareAsChildren(const char* title, const std::string& ours, const std::string& twin, int runs) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "gd_bench_assembler_children";
  std::filesystem::create_directories(dir);
  const std::string oursIn = (dir / "ours.asm").string(), twinIn = (dir / "twin.asm").string();
  std::ofstream(oursIn) << ours;
  std::ofstream(twinIn) << twin;
  struct Tool {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    ChildRun best;
  };
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::vector<Tool> tools = {
      {"ours", {self, "--assemble", oursIn, (dir / "ours.bin").string()}, (dir / "ours.bin").string(), {}},
      {"nasm -O2", {"nasm", "-O2", "-f", "bin", "-w-all", "-o", (dir / "nasm.bin").string(), twinIn},
       (dir / "nasm.bin").string(), {}},
      {"yasm", {"yasm", "-f", "bin", "-o", (dir / "yasm.bin").string(), twinIn}, (dir / "yasm.bin").string(), {}},
  };
  for (Tool& tool : tools) {
    for (int k = 0; k < runs; ++k) {
      const ChildRun run = RunChild(tool.args);
      if (!run.failure.empty()) {
        tool.best.failure = run.failure;
        break;
      }
      if (k == 0 || run.ms < tool.best.ms) tool.best.ms = run.ms;
      tool.best.peakKB = std::max(tool.best.peakKB, run.peakKB);
    }
  }
  const std::string image = ReadFile(tools[0].out);
  std::printf("%s (%d lines):\n", title, kLines);
  for (const Tool& tool : tools) {
    if (!tool.best.failure.empty()) {
      std::printf("  %-9s %s\n", tool.name, tool.best.failure.c_str());
      continue;
    }
    std::printf("  %-9s %9.1f ms %8.1f MB", tool.name, tool.best.ms, double(tool.best.peakKB) / 1024.0);
    if (&tool != &tools[0] && tools[0].best.failure.empty())
      std::printf("   ratio ours/%s: time %.2f, peak memory %.2f%s", tool.name, tools[0].best.ms / tool.best.ms,
                  double(tools[0].best.peakKB) / double(tool.best.peakKB),
                  ReadFile(tool.out) == image ? "" : " (images differ)");
    std::printf("\n");
  }
  summary.push_back({title, tools[0].best, tools[1].best});
  std::filesystem::remove_all(dir);
}

// The closing table: time and peak memory of ours and nasm -O2 per source,
// with the ratios and the goals (time at most nasm's, peak memory at most
// three times nasm's).
void PrintSummary() {
  std::printf("\nours against nasm -O2 (goal: time ratio <= 1.00, peak memory ratio <= 3.00):\n");
  std::printf("  %-20s %10s %10s %6s %9s %9s %6s\n", "source", "ours ms", "nasm ms", "ratio", "ours MB", "nasm MB",
              "ratio");
  for (const SummaryRow& row : summary) {
    if (!row.ours.failure.empty() || !row.nasm.failure.empty()) {
      std::printf("  %-20s %s\n", row.title.c_str(),
                  (row.ours.failure.empty() ? row.nasm.failure : row.ours.failure).c_str());
      continue;
    }
    const double time = row.ours.ms / row.nasm.ms;
    const double memory = double(row.ours.peakKB) / double(row.nasm.peakKB);
    std::printf("  %-20s %10.1f %10.1f %6.2f %9.1f %9.1f %6.2f%s\n", row.title.c_str(), row.ours.ms, row.nasm.ms,
                time, double(row.ours.peakKB) / 1024.0, double(row.nasm.peakKB) / 1024.0, memory,
                time <= 1.0 && memory <= 3.0 ? "" : "  (goal missed)");
  }
}

// The child side of the comparison: assemble one file as the tool would.
int AssembleFile(const char* in, const char* out) {
  gd::orvel::TAssembler as;
  as.Target = 0;
  as.ParseFile(in);
  gd::MemoryStream image;
  if (!as.Write(&image)) {
    std::fprintf(stderr, "%s\n", as.ErrorText.c_str());
    return 1;
  }
  std::ofstream(out, std::ios::binary) << image.ToString();
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--assemble") return AssembleFile(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "--write-sources") {
    // The five sources and their nasm twins, for profiling one tool alone.
    const std::filesystem::path dir = argv[2];
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "data.asm") << MakeSource(false);
    std::ofstream(dir / "data.nasm") << MakeSource(true);
    std::ofstream(dir / "code.asm") << MakeCodeSource(false);
    std::ofstream(dir / "code.nasm") << MakeCodeSource(true);
    std::ofstream(dir / "vector.asm") << MakeVectorSource(false);
    std::ofstream(dir / "tables.asm") << MakeDataSource(false);
    std::ofstream(dir / "tables.nasm") << MakeDataSource(true);
    std::ofstream(dir / "vector.nasm") << MakeVectorSource(true);
    std::ofstream(dir / "constants.asm") << MakeConstantSource(false);
    std::ofstream(dir / "constants.nasm") << MakeConstantSource(true);
    return 0;
  }
  StartLauncher();
  benchmark::Initialize(&argc, argv);
  gd::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("ELF64 object:\n");
  reporter.PrintRatio("BM_AssemblerObject_Ours/0/iterations:2", "BM_AssemblerObject_Nasm/0/iterations:1");
  std::printf("COFF64 object:\n");
  reporter.PrintRatio("BM_AssemblerObject_Ours/1/iterations:2", "BM_AssemblerObject_Nasm/1/iterations:1");
  std::printf("ours in-process, data source: parse %.1f ms, passes and write %.1f ms\n",
              reporter.Time("BM_Assembler_OursParse/iterations:3"), reporter.Time("BM_Assembler_OursPasses/iterations:3"));
  std::printf("ours in-process, instruction source: presizing passes %.1f ms, write pass %.1f ms\n", presizeMs,
              writeMs);
  CompareAsChildren("data source", Source(), MakeSource(true), 3);
  // nasm settles the forward near jumps of the instruction source slowly: one run each.
  CompareAsChildren("instruction source", CodeSource(), MakeCodeSource(true), 1);
  CompareAsChildren("AVX/AVX-512 source", MakeVectorSource(false), MakeVectorSource(true), 3);
  CompareAsChildren("data tables source", MakeDataSource(false), MakeDataSource(true), 3);
  CompareAsChildren("constants source", MakeConstantSource(false), MakeConstantSource(true), 3);
  PrintSummary();
  benchmark::Shutdown();
  return 0;
}
