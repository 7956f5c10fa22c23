#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/SystemError.h"
#include "tests/support/TestSupport.h"

namespace {

using gd::test::TempDir;

std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

unsigned Mode(const std::filesystem::path& file) {
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PlatformFiles, ReplaceFileAtomicallyWritesWithTheGivenMode) {
  TempDir dir;
  const mode_t old = ::umask(077);  // the mode is exact, not reduced by the umask
  gd::platform::ReplaceFileAtomically(dir / "new", "abc", 3, 0755);
  ::umask(old);
  EXPECT_EQ(gd::test::ReadText(dir / "new"), "abc");
  EXPECT_EQ(Mode(dir / "new"), 0755u);

  gd::test::WriteText(dir / "existing", "old contents");
  ::chmod((dir / "existing").c_str(), 0600);
  gd::platform::ReplaceFileAtomically(dir / "existing", "new", 3, 0755);
  EXPECT_EQ(gd::test::ReadText(dir / "existing"), "new");
  EXPECT_EQ(Mode(dir / "existing"), 0755u);
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"existing", "new"}));

  // A bare file name goes to the working folder.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  gd::platform::ReplaceFileAtomically("bare", "x", 1, 0644);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(gd::test::ReadText(dir / "bare"), "x");
}

TEST(PlatformFiles, FailedReplaceLeavesNothingBehind) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  gd::test::WriteText(dir / "folder" / "inside", "kept");
  // Renaming a file over a non-empty folder fails after the data was written.
  try {
    gd::platform::ReplaceFileAtomically(dir / "folder", "data", 4, 0755);
    ADD_FAILURE() << "replaced a folder";
  } catch (const gd::platform::ESystemError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("rename: ", 0), 0u) << e.what();
  }
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"folder"}));
  EXPECT_EQ(gd::test::ReadText(dir / "folder" / "inside"), "kept");
  // A missing folder fails before anything is created.
  EXPECT_THROW(gd::platform::ReplaceFileAtomically(dir / "missing" / "f", "d", 1, 0755),
               gd::platform::ESystemError);
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"folder"}));
}

}  // namespace
