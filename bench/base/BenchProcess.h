// Runs a command as its own process and measures what /usr/bin/time -v
// reports: wall time and peak resident memory. For benchmarks whose peer
// is a program (rsvg-convert) or whose cost is a whole run of ours (the
// driver's memory of a glimmerdock-tool command).
//
// The peak comes from /usr/bin/time (Debian: time) run between us and the
// command: a child spawned straight from a large benchmark process would
// report the benchmark's own resident size, since the kernel carries the
// high-water mark of the address space it had before exec into the
// child's ru_maxrss.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace gd::bench {

struct ProcessCost {
  double seconds = 0;  // wall clock
  double peakMB = 0;   // maximum resident set size, in 10^6 bytes
  int exitCode = -1;   // -1 when the program could not be started or died of a signal
};

// One run with stdout and stderr sent to /dev/null.
inline ProcessCost RunProcess(const std::vector<std::string>& command) {
  const std::string report = "/tmp/gd_bench_process_" + std::to_string(getpid()) + ".txt";
  std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
  timed.insert(timed.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (const std::string& a : timed) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  ProcessCost cost;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return cost;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // The last line of the report holds the peak in KiB (a command that
  // failed has "Command exited with non-zero status" before it).
  std::ifstream in(report);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  cost.peakMB = std::atof(last.c_str()) * 1024.0 / 1e6;
  std::remove(report.c_str());
  return cost;
}

// The median time and the median peak of runs (each taken on its own).
inline ProcessCost MedianOf(const std::vector<ProcessCost>& runs) {
  std::vector<double> times, peaks;
  for (const ProcessCost& c : runs) {
    if (c.exitCode != 0) return c;
    times.push_back(c.seconds);
    peaks.push_back(c.peakMB);
  }
  std::sort(times.begin(), times.end());
  std::sort(peaks.begin(), peaks.end());
  ProcessCost result;
  result.seconds = times[times.size() / 2];
  result.peakMB = peaks[peaks.size() / 2];
  result.exitCode = 0;
  return result;
}

// The median time and the median peak of n runs.
inline ProcessCost MedianProcessCost(const std::vector<std::string>& command, int n = 3) {
  std::vector<ProcessCost> runs;
  for (int i = 0; i < n; ++i) {
    runs.push_back(RunProcess(command));
    if (runs.back().exitCode != 0) break;
  }
  return MedianOf(runs);
}

// The medians of n runs of each of two commands, run in turns (ours, the
// peer's, ours, ...): on a shared machine whose load drifts during the
// comparison, both sides see the same drift, which n runs of one side and
// then n of the other do not.
inline std::pair<ProcessCost, ProcessCost> MedianProcessCosts(const std::vector<std::string>& ours,
                                                              const std::vector<std::string>& peer, int n = 3) {
  std::vector<ProcessCost> ourRuns, peerRuns;
  for (int i = 0; i < n; ++i) {
    ourRuns.push_back(RunProcess(ours));
    peerRuns.push_back(RunProcess(peer));
    if (ourRuns.back().exitCode != 0 || peerRuns.back().exitCode != 0) break;
  }
  return {MedianOf(ourRuns), MedianOf(peerRuns)};
}

// glimmerdock-tool next to the running benchmark (both land in build/bin).
inline std::string ToolPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "glimmerdock-tool").string();
}

}  // namespace gd::bench
