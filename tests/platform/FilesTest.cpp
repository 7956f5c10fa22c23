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

// The mode is reduced by the umask, as open(2) reduces it: an output under
// umask 077 is its owner's alone.
TEST(PlatformFiles, ReplaceFileAtomicallyWritesWithTheModeTheUmaskGives) {
  TempDir dir;
  const mode_t old = ::umask(077);
  EXPECT_EQ(gd::platform::CurrentUmask(), 077u);
  gd::platform::ReplaceFileAtomically(dir / "new", "abc", 3, 0755);
  ::umask(022);
  EXPECT_EQ(gd::platform::CurrentUmask(), 022u);
  EXPECT_EQ(gd::test::ReadText(dir / "new"), "abc");
  EXPECT_EQ(Mode(dir / "new"), 0700u);

  gd::test::WriteText(dir / "existing", "old contents");
  ::chmod((dir / "existing").c_str(), 0600);
  gd::platform::ReplaceFileAtomically(dir / "existing", "new", 3, 0777);
  ::umask(old);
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

namespace {

using gd::platform::StagedFiles;

// Commit moves new files in and swaps replaced ones; the work folder goes
// with the object, and only the named files are moved.
TEST(PlatformFiles, StagedFilesLandTogether) {
  TempDir dir;
  gd::test::WriteText(dir / "old", "old contents");
  {
    StagedFiles staged(dir.Path());
    ASSERT_EQ(staged.WorkFolder().parent_path(), dir.Path());
    gd::test::WriteText(staged.WorkFolder() / "new", "new");
    gd::test::WriteText(staged.WorkFolder() / "old", "replaced");
    gd::test::WriteText(staged.WorkFolder() / "scratch", "not named");
    staged.Commit({"new", "old"});
  }
  EXPECT_EQ(gd::test::ReadText(dir / "new"), "new");
  EXPECT_EQ(gd::test::ReadText(dir / "old"), "replaced");
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"new", "old"}));

  // Never committed: nothing reaches the folder.
  {
    StagedFiles staged(dir.Path());
    gd::test::WriteText(staged.WorkFolder() / "other", "x");
  }
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"new", "old"}));
}

// A commit that fails puts back what it moved: replaced files come back with
// their contents, added ones go, and the folder is as it was. A folder in a
// target's place fails the commit before anything moves.
TEST(PlatformFiles, FailedCommitLeavesTheFolderAsItWas) {
  TempDir dir;
  gd::test::WriteText(dir / "a", "old a");
  gd::test::WriteText(dir / "c", "old c");
  std::filesystem::create_directory(dir / "folder");
  const auto before = Listing(dir.Path());
  const auto unchanged = [&] {
    EXPECT_EQ(Listing(dir.Path()), before);
    EXPECT_EQ(gd::test::ReadText(dir / "a"), "old a");
    EXPECT_EQ(gd::test::ReadText(dir / "c"), "old c");
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
  };
  struct Case {
    std::vector<std::string> names;
    const char* message;
  };
  const Case cases[] = {
      {{"a", "b", "c", "missing"}, "rename: "},     // fails at the fourth move
      {{"a", "b", "folder"}, "Is a directory"},     // refused before any move
      {{"a", "../escape"}, "Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.back());
    {
      StagedFiles staged(dir.Path());
      for (const char* name : {"a", "b", "c", "folder"}) gd::test::WriteText(staged.WorkFolder() / name, "new");
      try {
        staged.Commit(c.names);
        ADD_FAILURE() << "committed";
      } catch (const gd::platform::ESystemError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
    unchanged();
  }
}

}  // namespace
