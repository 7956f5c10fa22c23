// Temporaries removed by terminating signals: a child process writes a
// temporary file and a staged work folder under a SignalCleanupScope and is
// sent a signal; the parent sees it end by that signal with nothing left.
#include "platform/SignalCleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

std::size_t Entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Forks a child that makes its temporaries in `folder`, tells the parent
// through a pipe, and waits for `signal`; returns the child's wait status.
int RunChild(const fs::path& folder, int signal, bool stopFirst) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    static volatile std::sig_atomic_t stop = 0;
    gd::platform::SignalCleanupScope scope({SIGTERM}, &stop);
    auto file = gd::platform::FileStream::CreateTemporaryFor(folder / "out.avi");
    file.WriteBuffer("partial", 7);
    gd::platform::StagedFiles staged(folder);
    gd::platform::WriteWholeFile(staged.WorkFolder() / "data.o", "x", 1);
    if (::write(ready[1], "r", 1) != 1) ::_exit(3);
    // A stop signal only asks: the work ends in order, removing its files
    // through the owners, and says so with exit status 4.
    for (int i = 0; i < 2000; ++i) {
      if (stopFirst && stop != 0) ::_exit(4);
      ::usleep(5000);
    }
    ::_exit(6);
  }
  ::close(ready[1]);
  char byte = 0;
  EXPECT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, signal);
  if (!stopFirst && signal == SIGTERM) {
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
    const int status = RunChild(dir.Path(), signal, false);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << " status " << status;
    EXPECT_EQ(Entries(dir.Path()), 0u) << signal;
  }
}

TEST(PlatformSignalCleanup, AStopSignalAsksOnceAndEndsTheSecondTime) {
  gd::test::TempDir dir;
  int status = RunChild(dir.Path(), SIGTERM, true);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
  // _exit skips the owners: their files are what a crash would leave, here
  // only to show the first signal did not remove them.
  EXPECT_EQ(Entries(dir.Path()), 2u);
  gd::test::TempDir second;
  status = RunChild(second.Path(), SIGTERM, false);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(Entries(second.Path()), 0u);
}

}  // namespace
