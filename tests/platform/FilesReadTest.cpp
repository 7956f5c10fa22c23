// The record of the files a run has read: every writer refuses them, by any
// name, until the run forgets its inputs; the open document's files only a
// save of that document replaces; the running program never.
#include "platform/FilesRead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileStream.h"
#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {
namespace files_read {

namespace fs = std::filesystem;
using gd::platform::EOutputRefused;
using gd::test::TempDir;

// The refusal's message, or "" when `write` wrote.
std::string Refusal(const std::function<void()>& write) {
  try {
    write();
  } catch (const EOutputRefused& e) {
    return e.what();
  }
  return "";
}

void Write(const fs::path& file) { gd::platform::WriteWholeFile(file, "new", 3); }

void Staged(const fs::path& folder, const std::string& name) {
  gd::platform::StagedFiles staged(folder);
  gd::test::WriteText(staged.WorkFolder() / name, "new");
  staged.Commit({name});
}

// Each writer refuses a file read, under its own name, a hard link and a
// symbolic link to it; a stream made before the read refuses at its commit.
TEST(PlatformFilesRead, WritersRefuseAFileTheRunRead) {
  gd::platform::ForgetInputsRead();
  TempDir dir;
  gd::test::WriteText(dir / "in.txt", "input");
  fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
  fs::create_symlink("in.txt", dir / "soft.txt");
  gd::test::WriteText(dir / "later.txt", "read after its stream was made");
  auto early = gd::platform::FileStream::CreateTemporaryFor(dir / "later.txt");
  gd::platform::ReadWholeFile(dir / "in.txt");
  gd::platform::FileStream(dir / "later.txt", gd::platform::FileStream::Mode::Read);
  for (const char* name : {"in.txt", "hard.txt", "soft.txt"}) {
    const fs::path file = dir / name;
    const std::string says = "refusing to write " + file.string() + ": it is " + (dir / "in.txt").string() +
                             ", a file this command has read";
    EXPECT_EQ(Refusal([&] { Write(file); }), says);
    EXPECT_EQ(Refusal([&] { gd::platform::FileStream::CreateTemporaryFor(file); }), says);
    EXPECT_EQ(Refusal([&] { Staged(dir.Path(), name); }), says);
  }
  EXPECT_NE(Refusal([&] { early.Commit(); }), "");
  EXPECT_EQ(gd::test::ReadText(dir / "in.txt"), "input");
  EXPECT_EQ(gd::test::ReadText(dir / "later.txt"), "read after its stream was made");

  // A file only compared with what is about to replace it is no input.
  gd::test::WriteText(dir / "compared.txt", "old");
  gd::platform::ReadWholeFileUnrecorded(dir / "compared.txt");
  Write(dir / "compared.txt");

  // A new command: what the last one read is the user's to save over.
  gd::platform::ForgetInputsRead();
  Write(dir / "in.txt");
  EXPECT_EQ(gd::test::ReadText(dir / "hard.txt"), "input");  // the rename left the other name its file
}

// Standard input redirected from a regular file is that file read; a pipe
// there is no file.
TEST(PlatformFilesRead, AFileOnStandardInputIsRead) {
  gd::platform::ForgetInputsRead();
  TempDir dir;
  gd::test::WriteText(dir / "in.txt", "input");
  fs::create_hard_link(dir / "in.txt", dir / "hard.txt");
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  const auto readFrom = [&](int fd) {
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    const std::vector<std::uint8_t> data = gd::platform::ReadStandardInput();
    ::dup2(saved, STDIN_FILENO);
    return std::string(data.begin(), data.end());
  };
  EXPECT_EQ(readFrom(::open((dir / "in.txt").c_str(), O_RDONLY | O_CLOEXEC)), "input");
  for (const char* name : {"in.txt", "hard.txt"}) {
    const fs::path file = dir / name;
    EXPECT_EQ(Refusal([&] { Write(file); }),
              "refusing to write " + file.string() + ": it is standard input, a file this command has read");
    EXPECT_EQ(Refusal([&] { Staged(dir.Path(), name); }),
              "refusing to write " + file.string() + ": it is standard input, a file this command has read");
  }
  EXPECT_EQ(gd::test::ReadText(dir / "in.txt"), "input");

  gd::platform::ForgetInputsRead();
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ASSERT_EQ(::write(pipe[1], "piped", 5), 5);
  ::close(pipe[1]);
  EXPECT_EQ(readFrom(pipe[0]), "piped");
  Write(dir / "in.txt");
  EXPECT_EQ(gd::test::ReadText(dir / "in.txt"), "new");
  ::close(saved);
}

// The running program is always an input, whatever names it.
TEST(PlatformFilesRead, TheRunningProgramIsAnInput) {
  gd::platform::ForgetInputsRead();
  TempDir dir;
  std::error_code error;
  fs::create_hard_link(gd::platform::ExecutablePath(), dir / "me", error);
  if (error) GTEST_SKIP() << "the build tree is on another file system than " << dir.Path();
  EXPECT_NE(Refusal([&] { Write(dir / "me"); }).find(", the program running this command"), std::string::npos);
  EXPECT_TRUE(fs::equivalent(dir / "me", gd::platform::ExecutablePath()));
}

// The files of a document read whole are the document's: no output replaces
// them, nor makes a file where its reader looked, but a save of it in place
// does. A read that failed leaves the open document as it was; another
// document read whole takes its place, and the old one's files are inputs.
TEST(PlatformFilesRead, OnlyTheDocumentsSaveReplacesItsFiles) {
  gd::platform::ForgetInputsRead();
  TempDir dir;
  for (const char* name : {"p.vlq", "p_fbo3.bin", "q.vlq", "r.vlq"}) gd::test::WriteText(dir / name, name);
  const std::string song = "the project p.vlq would read it as its own song";
  {
    gd::platform::DocumentRead document("a file the project reads");
    gd::platform::ReadWholeFile(dir / "p.vlq");
    gd::platform::ReadWholeFile(dir / "p_fbo3.bin");
    gd::platform::NoteFileLookedFor(dir / "p.wav", song);
    document.Keep();
  }
  {
    gd::platform::DocumentRead failed("a file the project reads");
    gd::platform::ReadWholeFile(dir / "q.vlq");
  }
  gd::platform::ForgetInputsRead();
  Write(dir / "q.vlq");
  EXPECT_EQ(Refusal([&] { Write(dir / "p.vlq"); }),
            "refusing to write " + (dir / "p.vlq").string() + ": it is " + (dir / "p.vlq").string() +
                ", a file the project reads");
  EXPECT_EQ(Refusal([&] { Write(dir / "p.wav"); }), "refusing to write " + (dir / "p.wav").string() + ": " + song);
  {
    const gd::platform::DocumentSave save;
    Staged(dir.Path(), "p.vlq");
    Staged(dir.Path(), "p_fbo3.bin");
    Write(dir / "p.wav");
  }
  fs::remove(dir / "p.wav");
  // Saved, the files are still the open document's.
  EXPECT_NE(Refusal([&] { Write(dir / "p.vlq"); }), "");
  EXPECT_NE(Refusal([&] { Write(dir / "p.wav"); }), "");
  {
    gd::platform::DocumentRead other("a file the project reads");
    gd::platform::ReadWholeFile(dir / "r.vlq");
    other.Keep();
  }
  EXPECT_NE(Refusal([&] { Write(dir / "p.vlq"); }), "");  // read by this command all the same
  gd::platform::ForgetInputsRead();
  Write(dir / "p.vlq");
  Write(dir / "p.wav");
  EXPECT_NE(Refusal([&] { Write(dir / "r.vlq"); }), "");
}

// Readers on several threads fill the one record while a writer asks it.
TEST(PlatformFilesRead, ThreadsReadAndWriteAtOnce) {
  gd::platform::ForgetInputsRead();
  TempDir dir;
  constexpr int kThreads = 4, kFiles = 25;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kFiles; ++i) gd::test::WriteText(dir / (std::to_string(t) + "_" + std::to_string(i)), "x");
  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t)
    readers.emplace_back([&, t] {
      for (int i = 0; i < kFiles; ++i) gd::platform::ReadWholeFile(dir / (std::to_string(t) + "_" + std::to_string(i)));
    });
  for (int i = 0; i < kFiles; ++i) Write(dir / ("out" + std::to_string(i)));
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kFiles; ++i)
      EXPECT_NE(Refusal([&] { Write(dir / (std::to_string(t) + "_" + std::to_string(i))); }), "") << t << " " << i;
  gd::platform::ForgetInputsRead();
}

}  // namespace files_read
}  // namespace
