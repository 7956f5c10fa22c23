// The engine's folders include one way only: support -> core -> compiler ->
// builtins. A header of a lower folder that includes a higher one would tie
// the support libraries to the runtime (the string module once took the
// block pool from the collector's header).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

// The folder of a line `#include "script/FOLDER/..."` (blanks allowed around
// '#'), or false. (Read by hand: std::regex draws -Wmaybe-uninitialized
// from GCC 12's own headers in the sanitizer build.)
bool LayersIncludedFolder(const std::string& line, std::string& folder) {
  std::size_t i = 0;
  const auto blanks = [&] {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  };
  const auto take = [&](const char* text) {
    const std::string t(text);
    if (line.compare(i, t.size(), t) != 0) return false;
    i += t.size();
    return true;
  };
  blanks();
  if (!take("#")) return false;
  blanks();
  if (!take("include")) return false;
  blanks();
  if (!take("\"script/")) return false;
  const std::size_t start = i;
  while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_')) ++i;
  if (i == start || i >= line.size() || line[i] != '/') return false;
  folder = line.substr(start, i - start);
  return true;
}

}  // namespace

TEST(ZEVRALayers, IncludesRunOneWay) {
  const std::map<std::string, int> rank{{"support", 0}, {"core", 1}, {"compiler", 2}, {"builtins", 3}};
  int files = 0, includes = 0;
  for (const auto& [folder, level] : rank) {
    for (const auto& entry : std::filesystem::directory_iterator(gd::test::SourceDir() / "script" / folder)) {
      ++files;
      std::ifstream in(entry.path());
      int lineNumber = 0;
      for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        std::string folder;
        if (!LayersIncludedFolder(line, folder)) continue;
        ++includes;
        const auto target = rank.find(folder);
        ASSERT_NE(target, rank.end()) << entry.path() << ":" << lineNumber << ": " << line;
        EXPECT_LE(target->second, level) << entry.path() << ":" << lineNumber << " includes upwards: " << line;
      }
    }
  }
  EXPECT_GT(files, 80);
  EXPECT_GT(includes, 200);
}
