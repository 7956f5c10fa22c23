// main() of the GoogleTest binaries. CTest runs a binary once per group of
// cases (see cmake/GTestGroups.cmake); with --gd_skipped_exit_code=N a run in
// which every selected case was skipped and none failed ends with N, so CTest
// reports the group as skipped rather than passed.
//
// Each case is a command of its own, as each action is in the editor: the
// files earlier cases read are no inputs of it (platform/FilesRead.h).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/FilesRead.h"

namespace {

class ForgetInputsBetweenCases : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { gd::platform::ForgetInputsRead(); }
};

}  // namespace

int main(int argc, char** argv) {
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
