// main() of the GoogleTest binaries. CTest runs a binary once per group of
// cases (see cmake/GTestGroups.cmake); with --gd_skipped_exit_code=N a run in
// which every selected case was skipped and none failed ends with N, so CTest
// reports the group as skipped rather than passed.
//
// Each case is a command of its own, as each action is in the editor: the
// files earlier cases read are no inputs of it (platform/FilesRead.h).
//
// The run, and every program it starts, loads the stand-in JACK client
// library (tests/support/fake/NoJackServer.c) instead of the machine's:
// opening audio probes for a JACK server (PortAudio is linked to the
// client library, SDL2 opens it), and the real library first joins its
// metadata store in /dev/shm, which a JACK client stopped half-way leaves
// broken; every probe then waited 18 s and leaked, and the audio tests
// depended on what earlier programs had left there. The dynamic loader
// reads LD_LIBRARY_PATH only as a process starts, so main() starts the
// binary again with the stand-in's folder first.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/FilesRead.h"
#include "tests/support/TestSupport.h"

namespace {

// Runs this binary again with the stand-in first on LD_LIBRARY_PATH, unless
// it is there already (or was not built, as in a tree of its own).
void LoadNoJACKServer(char** argv) {
  const std::filesystem::path folder = gd::test::BinDir().parent_path() / "nojack";
  std::error_code error;
  if (!std::filesystem::exists(folder / "libjack.so.0", error)) return;
  const char* path = std::getenv("LD_LIBRARY_PATH");
  const std::string first = folder.string();
  if (path != nullptr && std::strncmp(path, first.c_str(), first.size()) == 0 &&
      (path[first.size()] == '\0' || path[first.size()] == ':'))
    return;
  const std::string value = path != nullptr && *path != '\0' ? first + ":" + path : first;
  if (::setenv("LD_LIBRARY_PATH", value.c_str(), 1) != 0) return;
  ::execv("/proc/self/exe", argv);
  // Not started again: the run goes on with the machine's library.
}

class ForgetInputsBetweenCases : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { gd::platform::ForgetInputsRead(); }
};

}  // namespace

int main(int argc, char** argv) {
  LoadNoJACKServer(argv);
  int skippedExitCode = 0;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    constexpr const char* kFlag = "--gd_skipped_exit_code=";
    if (std::strncmp(argv[i], kFlag, std::strlen(kFlag)) == 0)
      skippedExitCode = std::atoi(argv[i] + std::strlen(kFlag));
    else
      argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ForgetInputsBetweenCases);
  const int result = RUN_ALL_TESTS();
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (result == 0 && skippedExitCode != 0 && unit.successful_test_count() == 0 && unit.skipped_test_count() > 0)
    return skippedExitCode;
  return result;
}
