// Temporaries removed by terminating signals: a child process writes a
// temporary file and a staged work folder (under a SignalCleanupScope or
// none) and is sent a signal; the parent sees it end by that signal with
// nothing left.
#include "platform/SignalCleanup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::size_t Entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

enum class TScope { None, Plain, TermStopsFirst };

// Forks a child that makes its temporaries in `folder` (under a scope or
// none), tells the parent through a pipe, and waits for `signal`; returns
// the child's wait status.
int RunChild(const fs::path& folder, int signal, TScope scope) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    static volatile std::sig_atomic_t stop = 0;
    std::optional<gd::platform::SignalCleanupScope> signals;
    if (scope != TScope::None) signals.emplace(std::initializer_list<int>{SIGTERM}, &stop);
    auto file = gd::platform::FileStream::CreateTemporaryFor(folder / "out.avi");
    file.WriteBuffer("partial", 7);
    gd::platform::StagedFiles staged(folder);
    gd::platform::WriteWholeFile(staged.WorkFolder() / "data.o", "x", 1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    // A stop signal only asks: the work ends in order, removing its files
    // through the owners, and says so with exit status 4.
    for (int i = 0; i < 2000; ++i) {
      if (scope == TScope::TermStopsFirst && stop != 0) ::_exit(4);
      ::usleep(5000);
    }
    ::_exit(6);
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, signal);
  if (scope == TScope::Plain && signal == SIGTERM) {
    // Already asked once: the second one ends it at once.
    ::usleep(20000);
    ::kill(child, signal);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  return status;
}

TEST(PlatformSignalCleanup, TerminatingSignalsRemoveTemporaries) {
  for (const int signal : {SIGHUP, SIGUSR1, SIGPIPE, SIGQUIT}) {
    gd::test::TempDir dir;
    const int status = RunChild(dir.Path(), signal, TScope::Plain);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " status " << status;
    EXPECT_EQ(Entries(dir.Path()), 0u) << signal;
  }
}

// No command has to ask: making a temporary installs the cleanup for the
// signals left at their default action.
TEST(PlatformSignalCleanup, TemporariesGoWithoutAScope) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGXFSZ}) {
    gd::test::TempDir dir;
    const int status = RunChild(dir.Path(), signal, TScope::None);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " status " << status;
    EXPECT_EQ(Entries(dir.Path()), 0u) << signal;
  }
}

TEST(PlatformSignalCleanup, AStopSignalAsksOnceAndEndsTheSecondTime) {
  gd::test::TempDir dir;
  int status = RunChild(dir.Path(), SIGTERM, TScope::TermStopsFirst);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
  // _exit skips the owners: their files are what a crash would leave, here
  // only to show the first signal did not remove them.
  EXPECT_EQ(Entries(dir.Path()), 2u);
  gd::test::TempDir second;
  status = RunChild(second.Path(), SIGTERM, TScope::Plain);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Entries(second.Path()), 0u);
}

// A signal that comes while a hold lives waits for it: the held steps end
// (here: the child answers after the signal has reached it), then the
// temporaries go and the process ends by the signal. A forked child's
// signal removes none of its parent's temporaries.
TEST(PlatformSignalCleanup, AHoldKeepsTheSignalUntilItEnds) {
  gd::test::TempDir dir;
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto file = gd::platform::FileStream::CreateTemporaryFor(dir / "out.png");
    // The grandchild inherits the table and ends by the signal; the file is
    // still there afterwards.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::pause();
      ::_exit(7);
    }
    ::kill(grandchild, SIGTERM);
    int status = 0;
    if (::waitpid(grandchild, &status, 0) != grandchild || !WIFSIGNALED(status) || Entries(dir.Path()) != 1)
      ::_exit(5);
    {
      const gd::platform::TerminationHold hold;
      char byte = 0;
      if (::write(toParent[1], "h", 1) != 1 || ::read(toChild[0], &byte, 1) != 1) ::_exit(3);
      // The signal was sent before this byte, so it has been handled by
      // now, and kept.
      if (::write(toParent[1], "a", 1) != 1) ::_exit(3);
    }
    ::_exit(6);
  }
  char byte = 0;
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  ::kill(child, SIGTERM);
  ASSERT_EQ(::write(toChild[1], "s", 1), 1);
  ASSERT_EQ(::read(toParent[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'a');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Entries(dir.Path()), 0u);
}

// A process that treats the file-size limit as a write error goes on after
// a write past it: the writer reports EFBIG and removes its temporary, as
// on a full disk; a scope and the cleanup leave SIGXFSZ to it (a kill -XFSZ
// then ends nothing either), while TERM still removes temporaries.
TEST(PlatformSignalCleanup, AFileSizeLimitCanBeAFailedWrite) {
  gd::test::TempDir dir;
  const pid_t child = ::fork();
  if (child == 0) {
    gd::platform::TreatFileSizeLimitAsWriteError();
    const struct rlimit limit = {4096, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const std::string big(8192, 'x');
    try {
      gd::platform::WriteWholeFile(dir / "big.bin", big.data(), big.size());
      ::_exit(4);
    } catch (const std::exception& e) {
      if (std::string(e.what()).find("File too large") == std::string::npos) ::_exit(5);
    }
    if (Entries(dir.Path()) != 0) ::_exit(6);
    const gd::platform::SignalCleanupScope signals;
    auto file = gd::platform::FileStream::CreateTemporaryFor(dir / "out.avi");
    ::raise(SIGXFSZ);
    if (Entries(dir.Path()) != 1) ::_exit(7);
    ::raise(SIGTERM);
    ::_exit(8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Entries(dir.Path()), 0u);
}

// A run stopped before its commit removes what it made and nothing else:
// its work folder, then each folder it made that is empty once that is
// gone, innermost first. Another run's files put into a folder this one
// made meanwhile keep that folder (the whole folder used to be removed
// with them), and a chain of made folders deeper than the work folder's
// bounded removal goes whole.
TEST(PlatformSignalCleanup, AStoppedRunRemovesOnlyWhatItMade) {
  struct Case {
    const char* target;   // the folder the child makes
    const char* other;    // a file another run puts there meanwhile, or null
    const char* remains;  // what is left of `target`'s first folder
  };
  const Case cases[] = {
      {"shared", "shared/vertex.bin", "shared/vertex.bin"},
      {"shared/a/b", "shared/a/index.bin", "shared/a/index.bin"},
      {"one/two/three/four/five/six", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    gd::test::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      gd::platform::StagedFiles staged(dir / c.target, gd::platform::StagedFiles::TMissingFolder::Make);
      gd::platform::WriteWholeFile(staged.WorkFolder() / "vertex.bin", "new", 3);
      if (::write(ready[1], "r", 1) != 1) ::_exit(3);
      ::pause();
      ::_exit(6);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    if (c.other != nullptr) gd::test::WriteText(dir / c.other, "another run's");
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
      if (!e.is_directory()) left.push_back(fs::relative(e.path(), dir.Path()).string());
    EXPECT_EQ(left, c.remains != nullptr ? std::vector<std::string>{c.remains} : std::vector<std::string>{});
    if (c.remains == nullptr) {
      EXPECT_EQ(Entries(dir.Path()), 0u);
    } else {
      EXPECT_EQ(gd::test::ReadText(dir / c.remains), "another run's");
    }
  }
}

}  // namespace
