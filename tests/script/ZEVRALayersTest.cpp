// The engine's folders include one way only: support -> core -> compiler ->
// builtins. A header of a lower folder that includes a higher one would tie
// the support libraries to the runtime (the string module once took the
// block pool from the collector's header).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "tests/support/TestSupport.h"

TEST(ZEVRALayers, IncludesRunOneWay) {
  const std::map<std::string, int> rank{{"support", 0}, {"core", 1}, {"compiler", 2}, {"builtins", 3}};
  const std::regex include(R"(^\s*#\s*include\s*"script/(\w+)/)");
  int files = 0;
  for (const auto& [folder, level] : rank) {
    for (const auto& entry : std::filesystem::directory_iterator(gd::test::SourceDir() / "script" / folder)) {
      ++files;
      std::ifstream in(entry.path());
      int lineNumber = 0;
      for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const auto target = rank.find(m[1].str());
        ASSERT_NE(target, rank.end()) << entry.path() << ":" << lineNumber << ": " << line;
        EXPECT_LE(target->second, level) << entry.path() << ":" << lineNumber << " includes upwards: " << line;
      }
    }
  }
  EXPECT_GT(files, 80);
}
