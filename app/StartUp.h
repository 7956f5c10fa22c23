// The decision made at start: editor, or player of an embedded demo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "runtime/DemoData.h"

namespace gd {

inline constexpr const char* kTestDemoFileName = "testbla.zip";

struct TDemoSource {
  bool demoMode = false;            // a section or the test file was found
  std::vector<std::uint8_t> bytes;  // the demo-data blob (may be empty)
};

// Demo data from the executable's ".demodat" section (if any), replaced by
// the contents of `testFile` when that file exists. An unreadable test file
// throws the file layer's error.
TDemoSource FindDemoData(std::optional<std::vector<std::uint8_t>> section,
                         const std::filesystem::path& testFile);

// Exit codes of the process.
inline constexpr int kExitOk = 0;
inline constexpr int kExitPlayerFailure = 1;
inline constexpr int kExitUsage = 2;  // the editor's command line was refused
inline constexpr int kExitUnhandledException = 217;

// Writes the crash report of the exception in flight (or of `e`) to standard
// error; used by the top-level handler and std::terminate.
void ReportUnhandledException(const std::exception* e);

}  // namespace gd
