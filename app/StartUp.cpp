/*
 * Decides from an optional section and a test file whether the process plays a demo, and prints
 * crash reports to standard error.
 */
#include "app/StartUp.h"

#include <cstdio>
#include <string>

#include "platform/CrashReport.h"
#include "platform/Files.h"

namespace gd {

TDemoSource FindDemoData(std::optional<std::vector<std::uint8_t>> section,
                         const std::filesystem::path& testFile) {
  TDemoSource source;
  // A section that is present but empty still sets demo mode.
  if (section) {
    source.demoMode = true;
    source.bytes = std::move(*section);
  }
  if (platform::FileExists(testFile)) {
    source.demoMode = true;
    source.bytes = platform::ReadWholeFile(testFile);
  }
  return source;
}

void ReportUnhandledException(const std::exception* e) {
  std::string text;
  platform::FormatExceptionReport(text, e);
  std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace gd
