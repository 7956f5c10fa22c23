#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/FileStream.h"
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
  EXPECT_EQ(gd::test::ReadText(dir / "existing"), "new");
  EXPECT_EQ(Mode(dir / "existing"), 0700u);  // its own mode, executable for who may read it
  EXPECT_EQ(Listing(dir.Path()), (std::vector<std::string>{"existing", "new"}));
  ::umask(old);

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
  // A folder in the file's place is refused before anything is written.
  try {
    gd::platform::ReplaceFileAtomically(dir / "folder", "data", 4, 0755);
    ADD_FAILURE() << "replaced a folder";
  } catch (const gd::platform::EOutputRefused& e) {
    EXPECT_NE(std::string(e.what()).find("it is a folder"), std::string::npos) << e.what();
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

// A commit that names one file twice (by one name, or by a link to it)
// would swap the first new file back out with the second: refused before
// anything moves, the folder as it was.
TEST(PlatformFiles, StagedFilesRefuseOneTargetNamedTwice) {
  TempDir dir;
  gd::test::WriteText(dir / "old", "old contents");
  std::filesystem::create_symlink("old", dir / "link");
  const struct {
    std::vector<std::string> names;
    const char* said;
  } cases[] = {{{"new", "old", "old"}, "old: named twice in one commit; nothing was moved"},
               {{"link", "new", "old"}, "link: named twice in one commit (also as old); nothing was moved"}};
  for (const auto& c : cases) {
    StagedFiles staged(dir.Path());
    for (const char* name : {"new", "old", "link"}) gd::test::WriteText(staged.WorkFolder() / name, "staged");
    try {
      staged.Commit(c.names);
      ADD_FAILURE() << "committed " << c.names.size() << " names";
    } catch (const gd::platform::EOutputRefused& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
    }
    EXPECT_EQ(gd::test::ReadText(dir / "old"), "old contents");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
  }
}

// Folders a StagedFiles made for its target belong to it until the commit:
// without one they go with the work folder; committed, they stay. A folder
// that was there stays in either case.
TEST(PlatformFiles, StagedFilesKeepTheFoldersTheyMadeOnlyOnceCommitted) {
  TempDir dir;
  using TMissingFolder = StagedFiles::TMissingFolder;
  for (const char* target : {"new/deeper", "new/deeper/"}) {
    SCOPED_TRACE(target);
    {
      StagedFiles staged(dir / target, TMissingFolder::Make);
      gd::test::WriteText(staged.WorkFolder() / "a", "a");
    }
    EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{});
  }
  {
    StagedFiles staged(dir / "new" / "deeper", TMissingFolder::Make);
    gd::test::WriteText(staged.WorkFolder() / "a", "a");
    staged.Commit({"a"});
  }
  EXPECT_EQ(Listing(dir / "new" / "deeper"), std::vector<std::string>{"a"});
  {
    StagedFiles staged(dir / "new", TMissingFolder::Make);
    gd::test::WriteText(staged.WorkFolder() / "b", "b");
  }
  EXPECT_EQ(Listing(dir / "new"), std::vector<std::string>{"deeper"});
  EXPECT_THROW(StagedFiles(dir / "missing"), gd::platform::ESystemError);
  EXPECT_EQ(Listing(dir.Path()), std::vector<std::string>{"new"});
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
      {{"a", "b", "folder"}, "it is a folder"},     // refused before any move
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
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      }
    }
    unchanged();
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using gd::platform::EOutputRefused;
using gd::platform::ReplaceFileAtomically;

// The four writers every output goes through, on one file name.
void WriteEachWay(int way, const fs::path& path, const std::string& text) {
  switch (way) {
    case 0: ReplaceFileAtomically(path, text.data(), text.size()); break;
    case 1: {
      auto file = gd::platform::FileStream::CreateTemporaryFor(path);
      file.Write(text.data(), text.size());
      file.Commit();
      break;
    }
    default: {
      gd::platform::StagedFiles staged(path.parent_path());
      gd::test::WriteText(staged.WorkFolder() / path.filename(), text);
      staged.Commit({path.filename().string()});
      break;
    }
  }
}

// A symbolic link named as the output is written through: the file it
// points at gets the bytes (its temporary beside it), the link stays a link.
// A link whose file does not exist yet makes that file.
TEST(PlatformFiles, OutputsWriteThroughSymbolicLinks) {
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TempDir dir;
    fs::create_directories(dir / "real");
    fs::create_directories(dir / "work");
    gd::test::WriteText(dir / "real" / "glimmer.vlq", "old");
    fs::create_symlink("../real/glimmer.vlq", dir / "work" / "glimmer.vlq");
    fs::create_symlink("glimmer.vlq", dir / "work" / "again.vlq");  // a link to a link
    fs::create_symlink("../real/new.vlq", dir / "work" / "new.vlq");  // dangling
    WriteEachWay(way, dir / "work" / "glimmer.vlq", "edited");
    WriteEachWay(way, dir / "work" / "again.vlq", "edited twice");
    WriteEachWay(way, dir / "work" / "new.vlq", "made");
    EXPECT_TRUE(fs::is_symlink(dir / "work" / "glimmer.vlq"));
    EXPECT_TRUE(fs::is_symlink(dir / "work" / "again.vlq"));
    EXPECT_TRUE(fs::is_symlink(dir / "work" / "new.vlq"));
    EXPECT_EQ(gd::test::ReadText(dir / "real" / "glimmer.vlq"), "edited twice");
    EXPECT_EQ(gd::test::ReadText(dir / "real" / "new.vlq"), "made");
    EXPECT_EQ(Listing(dir / "real"), (std::vector<std::string>{"glimmer.vlq", "new.vlq"}));
    EXPECT_EQ(Listing(dir / "work"), (std::vector<std::string>{"again.vlq", "glimmer.vlq", "new.vlq"}));
  }
}

// Devices, FIFOs, sockets and read-only files are refused by every writer
// before anything is made: no temporary, no work folder, the node as it was.
// (A read-only file is refused as root too: its owner made it so.)
TEST(PlatformFiles, OutputsRefuseSpecialAndReadOnlyFiles) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / "socket").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  gd::test::WriteText(dir / "readonly", "kept");
  ::chmod((dir / "readonly").c_str(), 0444);
  fs::create_symlink("fifo", dir / "fifolink");
  const auto before = Listing(dir.Path());
  struct Case {
    const char* name;
    const char* says;
  };
  for (const Case& c : {Case{"fifo", "it is a FIFO"}, Case{"socket", "it is a socket"},
                        Case{"readonly", "it is read-only"}, Case{"fifolink", "(a link to"}}) {
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(way));
      try {
        WriteEachWay(way, dir / c.name, "new");
        ADD_FAILURE() << "written";
      } catch (const EOutputRefused& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find((dir / c.name).string()), std::string::npos) << e.what();
      }
      EXPECT_EQ(Listing(dir.Path()), before);
    }
  }
  ::close(sock);
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  EXPECT_EQ(gd::test::ReadText(dir / "readonly"), "kept");
  // A character device: refused by the check alone (nothing here writes one).
  EXPECT_THROW(gd::platform::ResolveOutputFile("/dev/null"), EOutputRefused);
}

// In a sticky folder that everyone may write (the system's temporary
// folder), a link planted by another user is not followed, whether it names
// the output or a folder on its way: a writer that resolved it would replace
// the file it points at. The writer's own links and those of the folder's
// owner are followed, and outside such a folder any link is. Needs root to
// give links to another user.
TEST(PlatformFiles, OutputsRefuseLinksPlantedInSharedFolders) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root";
  constexpr uid_t kOther = 65534;  // nobody
  TempDir dir;
  fs::create_directories(dir / "victim");
  fs::create_directories(dir / "shared");
  fs::create_directories(dir / "private");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  ASSERT_EQ(::chmod((dir / "private").c_str(), 0777), 0);
  gd::test::WriteText(dir / "victim" / "secret.txt", "secret");
  const auto link = [&](const char* folder, const char* name, const char* to, uid_t owner) {
    fs::create_symlink(to, dir / folder / name);
    ASSERT_EQ(::lchown((dir / folder / name).c_str(), owner, static_cast<gid_t>(-1)), 0);
  };
  link("shared", "out.png", "../victim/secret.txt", kOther);
  link("shared", "folder", "../victim", kOther);
  link("shared", "mine.png", "../victim/mine.png", 0);
  link("private", "out.png", "../victim/private.png", kOther);
  for (const char* planted : {"shared/out.png", "shared/folder/secret.txt"}) {
    for (int way = 0; way < 3; ++way) {
      SCOPED_TRACE(std::string(planted) + " " + std::to_string(way));
      try {
        WriteEachWay(way, dir / planted, "overwritten");
        ADD_FAILURE() << "written";
      } catch (const EOutputRefused& e) {
        EXPECT_NE(std::string(e.what()).find("is a symbolic link of another user (uid 65534) in the shared folder"),
                  std::string::npos)
            << e.what();
      }
    }
  }
  EXPECT_EQ(gd::test::ReadText(dir / "victim" / "secret.txt"), "secret");
  EXPECT_EQ(Listing(dir / "victim"), (std::vector<std::string>{"secret.txt"}));

  // The folder's owner planted it: followed.
  ASSERT_EQ(::chown((dir / "shared").c_str(), kOther, static_cast<gid_t>(-1)), 0);
  ReplaceFileAtomically(dir / "shared" / "out.png", "ok", 2);
  EXPECT_EQ(gd::test::ReadText(dir / "victim" / "secret.txt"), "ok");
  ASSERT_EQ(::chown((dir / "shared").c_str(), 0, static_cast<gid_t>(-1)), 0);
  ReplaceFileAtomically(dir / "shared" / "mine.png", "mine", 4);
  ReplaceFileAtomically(dir / "private" / "out.png", "private", 7);
  EXPECT_EQ(gd::test::ReadText(dir / "victim" / "mine.png"), "mine");
  EXPECT_EQ(gd::test::ReadText(dir / "victim" / "private.png"), "private");
}

// One rule for every writer: a new file gets 0666 (0777 for an executable)
// reduced by the umask, a replaced one keeps its own mode.
TEST(PlatformFiles, OutputsTakeTheUmaskOrKeepTheirMode) {
  const mode_t old = ::umask(002);
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TempDir dir;
    WriteEachWay(way, dir / "new", "x");
    EXPECT_EQ(Mode(dir / "new"), 0664u);
    gd::test::WriteText(dir / "private", "old");
    ::chmod((dir / "private").c_str(), 0600);
    WriteEachWay(way, dir / "private", "new");
    EXPECT_EQ(Mode(dir / "private"), 0600u);
    EXPECT_EQ(gd::test::ReadText(dir / "private"), "new");
  }
  ::umask(077);
  {
    TempDir dir;
    ReplaceFileAtomically(dir / "tool", "x", 1, gd::platform::kExecutableFileMode);
    EXPECT_EQ(Mode(dir / "tool"), 0700u);
    // A staged file made executable comes out as an executable output.
    gd::platform::StagedFiles staged(dir.Path());
    gd::test::WriteText(staged.WorkFolder() / "build.sh", "#!/bin/sh\n");
    fs::permissions(staged.WorkFolder() / "build.sh",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    staged.Commit({"build.sh"});
    EXPECT_EQ(Mode(dir / "build.sh"), 0700u);
  }
  ::umask(old);
}

}  // namespace
