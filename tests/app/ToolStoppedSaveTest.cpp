// A save stopped half-way by a signal: the file-size limit (SIGXFSZ) or a
// TERM, INT or HUP from outside. The command ends by the signal, as it
// would have, and leaves nothing behind: no hidden temporary file or work
// folder in the folder it saved into, and every file that was there as it
// was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace {
namespace tool_stopped_save {

namespace fs = std::filesystem;
using gd::test::RunProgram;
using gd::test::TempDir;

std::string Tool() { return fs::absolute(gd::test::BinDir() / "glimmerdock-tool").string(); }

// The fixture project with side files and a song (so a save under another
// name writes a song of that name too), an empty list of edits, and the
// example project, whose shaders render.
void MakeProjects(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& e : fs::directory_iterator(fs::absolute(gd::test::DataDir() / "project" / "fixture")))
    if (e.is_regular_file()) fs::copy_file(e.path(), folder / e.path().filename());
  const fs::path example = gd::test::SourceDir() / "examples" / "glimmer";
  fs::copy_file(example / "glimmer.ogg", folder / "fixture.ogg");
  fs::copy_file(example / "glimmer.ogg", folder / "glimmer.ogg");
  fs::copy_file(example / "glimmer.vlq", folder / "glimmer.vlq");
  gd::test::WriteText(folder / "ops.json", "[]");
}

// Every entry of `folder` (hidden ones too) with the bytes of its files.
std::map<std::string, std::vector<std::uint8_t>> Snapshot(const fs::path& folder) {
  std::map<std::string, std::vector<std::uint8_t>> entries;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    entries[name] = e.is_regular_file() ? gd::platform::ReadWholeFile(e.path()) : std::vector<std::uint8_t>{};
  }
  return entries;
}

// The commands that save into the project's folder. Names with a dot are
// files in that folder; every file each writes is larger than 512 bytes.
std::vector<std::vector<std::string>> Commands() {
  return {
      {"project-resave", "fixture.vlq", "fixture.vlq"},
      {"project-resave", "fixture.vlq", "other.vlq"},
      {"project-pack", "fixture.vlq", "out.zip"},
      {"render", "glimmer.vlq", "--tick", "0", "--size", "640x360", "out.png"},
      {"timeline-paint", "fixture.vlq", "--size", "128x64", "out.png"},
      {"envelope-paint", "fixture.vlq", "--scene", "1", "--envelope", "1", "out.png"},
      {"camerapath-paint", "fixture.vlq", "--scene", "1", "out.png"},
      {"timeline-edit", "fixture.vlq", "ops.json", "-o", "fixture.vlq"},
      {"envelope-edit", "fixture.vlq", "--scene", "1", "--envelope", "1", "ops.json", "-o", "fixture.vlq"},
      {"camerapath-edit", "fixture.vlq", "--scene", "1", "ops.json", "-o", "fixture.vlq"},
  };
}

std::vector<std::string> Argv(const std::vector<std::string>& command, const fs::path& folder) {
  std::vector<std::string> argv{Tool()};
  for (const std::string& a : command) argv.push_back(a.find('.') != std::string::npos ? (folder / a).string() : a);
  return argv;
}

std::string Describe(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& a : command) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Where a traced run is stopped.
enum class TStop {
  // At the return of its first fsync(2) of a file in the folder: the first
  // staged file complete, before it moves.
  FirstFsync,
  // At the return of the call that made its first temporary in the folder
  // (the O_EXCL open of mkostemp(3), the mkdir of mkdtemp(3)): the file is
  // there and the program has not yet seen the call return.
  FirstTemporary,
  // At the return of its first rename(2) of a file into the folder itself
  // (not into a work folder inside it): one output in place, the others not
  // yet.
  FirstRename,
};

// The text at `address` in the traced process `child` (a path argument).
std::string TracedText(pid_t child, unsigned long long address) {
  std::string text;
  const int mem = ::open(("/proc/" + std::to_string(child) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem < 0) return text;
  char c = 0;
  while (text.size() < 4096 && ::pread(mem, &c, 1, static_cast<off_t>(address + text.size())) == 1 && c != '\0')
    text += c;
  ::close(mem);
  return text;
}

// The folder of the path at `address` in the traced `child`, canonical and
// with a slash.
std::string TracedFolder(pid_t child, unsigned long long address, std::error_code& error) {
  fs::path named = TracedText(child, address);
  if (named.is_relative()) named = fs::read_symlink("/proc/" + std::to_string(child) + "/cwd", error) / named;
  return fs::weakly_canonical(named.parent_path(), error).string() + "/";
}

// Whether the call the traced `child` returns from (its registers) is the
// stop `at` for a file in `inside` (a canonical folder name with a slash).
bool IsStop(pid_t child, const user_regs_struct& registers, TStop at, const std::string& inside) {
  const auto result = static_cast<long long>(registers.rax);
  std::error_code error;
  const auto fdName = [&](unsigned long long fd) {
    return fs::read_symlink("/proc/" + std::to_string(child) + "/fd/" + std::to_string(fd), error).string();
  };
  const auto folderOf = [&](unsigned long long address) { return TracedFolder(child, address, error); };
  switch (at) {
    case TStop::FirstFsync:
      return registers.orig_rax == SYS_fsync && result == 0 && fdName(registers.rdi).rfind(inside, 0) == 0 && !error;
    case TStop::FirstTemporary:
      if (result < 0) return false;
      if (registers.orig_rax == SYS_openat && (registers.rdx & O_EXCL) != 0)
        return fdName(static_cast<unsigned long long>(result)).rfind(inside, 0) == 0 && !error;
      if (registers.orig_rax == SYS_mkdir) return folderOf(registers.rdi) == inside && !error;
      if (registers.orig_rax == SYS_mkdirat) return folderOf(registers.rsi) == inside && !error;
      return false;
    case TStop::FirstRename:
      if (result != 0) return false;
      if (registers.orig_rax == SYS_rename) return folderOf(registers.rsi) == inside && !error;
      if (registers.orig_rax == SYS_renameat || registers.orig_rax == SYS_renameat2)
        return folderOf(registers.r10) == inside && !error;
      return false;
  }
  return false;
}

// Runs argv with its output thrown away until the stop `at`, then (after
// `meanwhile`, while it is held there) sends it `signal`: a save stopped at
// the same point on every run. Returns the wait status, or -1 when this
// system allows no tracing.
int RunStopped(const std::vector<std::string>& argv, const fs::path& folder, int signal, TStop at,
               const std::function<void()>& meanwhile = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return status;
  if (!WIFSTOPPED(status)) return WIFEXITED(status) && WEXITSTATUS(status) == 126 ? -1 : status;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const std::string inside = fs::canonical(folder).string() + "/";
  int deliver = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return status;  // ended before
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);  // the program's own signals go on to it
      continue;
    }
    user_regs_struct registers{};
    ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
    // At the entry of a call rax holds -ENOSYS; at its exit, the result.
    if (registers.rax == static_cast<unsigned long long>(-ENOSYS)) continue;
    if (IsStop(child, registers, at, inside)) break;
  }
  if (meanwhile) meanwhile();
  // Pending while the program is stopped, the signal arrives as the call
  // returns into it.
  ::kill(child, signal);
  ::ptrace(PTRACE_DETACH, child, nullptr, 0);
  ::waitpid(child, &status, 0);
  return status;
}

// Under a file-size limit that some file of every save passes, the command
// ends by SIGXFSZ, which used to leave the staged files: the work
// folder ".staging-XXXXXX" of a project save (with side files and part of
// the song of a save under another name), ".out.zip.XXXXXX" or
// ".out.png.XXXXXX".
TEST(ToolStoppedSave, AFileSizeLimitLeavesNothingBehind) {
  for (const auto& command : Commands()) {
    TempDir dir;
    MakeProjects(dir / "p");
    const auto before = Snapshot(dir / "p");
    // 512 bytes (dash counts blocks of 512).
    std::vector<std::string> argv{"/bin/sh", "-c", "ulimit -f 1; exec \"$0\" \"$@\""};
    for (const std::string& a : Argv(command, dir / "p")) argv.push_back(a);
    const auto r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 128 + SIGXFSZ) << Describe(command) << "\n" << r.err;
    EXPECT_TRUE(Snapshot(dir / "p") == before) << Describe(command) << ": the folder changed";
  }
}

// TERM half-way through every save; INT and HUP through one: the same.
TEST(ToolStoppedSave, ASignalHalfWayLeavesNothingBehind) {
  struct Case {
    std::vector<std::string> command;
    int signal;
  };
  std::vector<Case> cases;
  for (const auto& command : Commands()) cases.push_back({command, SIGTERM});
  cases.push_back({Commands()[1], SIGINT});
  cases.push_back({Commands()[1], SIGHUP});
  for (const Case& c : cases) {
    TempDir dir;
    MakeProjects(dir / "p");
    const auto before = Snapshot(dir / "p");
    const int status = RunStopped(Argv(c.command, dir / "p"), dir / "p", c.signal, TStop::FirstFsync);
    if (status == -1) GTEST_SKIP() << "this system does not let a test trace its child";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << Describe(c.command) << ", signal " << c.signal << ": status " << status;
    EXPECT_TRUE(Snapshot(dir / "p") == before) << Describe(c.command) << ", signal " << c.signal << ": the folder changed";
  }
}

// A signal that comes as the first temporary of a save is made (before the
// program has its name) finds the cleanup in place all the same: it used to
// come before the cleanup was installed and end the command by the default
// action, leaving ".staging-XXXXXX" or ".out.zip.XXXXXX".
TEST(ToolStoppedSave, ASignalAsTheFirstTemporaryIsMadeLeavesNothingBehind) {
  struct Case {
    std::vector<std::string> command;
    int signal;
  };
  std::vector<Case> cases;
  for (const auto& command : Commands()) cases.push_back({command, SIGTERM});
  for (const int signal : {SIGINT, SIGHUP, SIGXFSZ}) {
    cases.push_back({Commands()[1], signal});
    cases.push_back({Commands()[2], signal});
  }
  for (const Case& c : cases) {
    TempDir dir;
    MakeProjects(dir / "p");
    const auto before = Snapshot(dir / "p");
    const int status = RunStopped(Argv(c.command, dir / "p"), dir / "p", c.signal, TStop::FirstTemporary);
    if (status == -1) GTEST_SKIP() << "this system does not let a test trace its child";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
        << Describe(c.command) << ", signal " << c.signal << ": status " << status;
    EXPECT_TRUE(Snapshot(dir / "p") == before) << Describe(c.command) << ", signal " << c.signal << ": the folder changed";
  }
}

// Two meshes that share no block: a triangle, and a quad with a sphere and
// a line, so every block of the one differs from the other's.
void MakeMeshes(const fs::path& folder) {
  fs::create_directories(folder);
  gd::test::WriteText(folder / "a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  gd::test::WriteText(folder / "b.obj",
                      "v 0 0 0\nv 2 0 0\nv 2 2 0\nv 0 2 0\nf 1 2 3 4\n"
                      "o METASPHERE_0001\nf 1 2 3\no METALINE_0000\nl 1 3 4\n");
}

// Whether `folder` holds exactly one of the two sets (by name and bytes).
bool IsOneOf(const std::map<std::string, std::vector<std::uint8_t>>& now,
             const std::map<std::string, std::vector<std::uint8_t>>& old,
             const std::map<std::string, std::vector<std::uint8_t>>& made) {
  return now == old || now == made;
}

// The four outputs of `obj-import` and `obj-mesh --out` belong together
// (indices into the vertices beside them). Replacing an earlier import and
// stopped by TERM as the first file moves in, each command ends by the
// signal with one whole set in the folder, the earlier or the new: it used
// to leave the new vertices beside the old indices. A run that made its
// output folders and is stopped before the files move in leaves no folder.
TEST(ToolStoppedSave, AStoppedOBJImportLeavesOneWholeSet) {
  struct Case {
    std::vector<std::string> first, second;  // "@" is the output folder
    const char* made;                        // the output folder a full run makes
  };
  const Case cases[] = {
      {{"obj-import", "@", "a.obj"}, {"obj-import", "@", "b.obj", "a.obj"}, nullptr},
      {{"obj-mesh", "a.obj", "--out", "@/m"}, {"obj-mesh", "b.obj", "--out", "@/m"}, nullptr},
      {{}, {"obj-import", "@/new/deeper", "b.obj"}, "new"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeMeshes(dir / "src");
    const auto argv = [&](const std::vector<std::string>& command, const fs::path& out) {
      std::vector<std::string> args{Tool()};
      for (const std::string& a : command)
        args.push_back(a[0] == '@' ? out.string() + a.substr(1) : a.find(".obj") != std::string::npos ? (dir / "src" / a).string() : a);
      return args;
    };
    // The earlier set, and the new one as an unstopped run writes it.
    for (const char* folder : {"p", "whole"}) {
      fs::create_directories(dir / folder);
      if (c.first.empty()) continue;
      const auto r = RunProgram(argv(c.first, dir / folder));
      ASSERT_EQ(r.exitCode, 0) << Describe(c.first) << "\n" << r.err;
    }
    const auto r = RunProgram(argv(c.second, dir / "whole"));
    ASSERT_EQ(r.exitCode, 0) << Describe(c.second) << "\n" << r.err;
    const auto before = Snapshot(dir / "p");
    const fs::path wholeSet = c.made != nullptr ? dir / "whole" / "new" / "deeper" : dir / "whole";
    ASSERT_EQ(Snapshot(wholeSet).size(), 4u) << Describe(c.second);
    const TStop at = c.made != nullptr ? TStop::FirstFsync : TStop::FirstRename;
    const int status = RunStopped(argv(c.second, dir / "p"), dir / "p", SIGTERM, at);
    if (status == -1) GTEST_SKIP() << "this system does not let a test trace its child";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(c.second) << ": status " << status;
    if (c.made != nullptr) {
      EXPECT_TRUE(Snapshot(dir / "p") == before) << Describe(c.second) << ": the folder it made stayed";
    } else {
      EXPECT_TRUE(IsOneOf(Snapshot(dir / "p"), before, Snapshot(wholeSet))) << Describe(c.second) << ": a mixed set";
    }
  }
}

// A second import into the folder a first one made while the first is held
// before its commit: TERM then ends the first, which removes its own work
// folder and no file of the second's. It used to remove the folder it had
// made with everything in it, the second run's four blocks too.
TEST(ToolStoppedSave, AStoppedOBJImportRemovesOnlyWhatItMade) {
  TempDir dir;
  MakeMeshes(dir / "src");
  fs::create_directories(dir / "p");
  const auto import = [&](const char* mesh) {
    return std::vector<std::string>{Tool(), "obj-import", (dir / "p" / "shared").string(), (dir / "src" / mesh).string()};
  };
  std::map<std::string, std::vector<std::uint8_t>> second;
  const int status = RunStopped(import("a.obj"), dir / "p", SIGTERM, TStop::FirstFsync, [&] {
    const auto r = RunProgram(import("b.obj"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [name, bytes] : Snapshot(dir / "p" / "shared"))
      if (name[0] != '.') second[name] = bytes;
  });
  if (status == -1) GTEST_SKIP() << "this system does not let a test trace its child";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  EXPECT_EQ(second.size(), 4u);
  ASSERT_TRUE(fs::is_directory(dir / "p" / "shared"));
  EXPECT_TRUE(Snapshot(dir / "p" / "shared") == second) << "the second import's files changed";
}

// Runs argv (output kept) with the renames into `folder` itself numbered
// from 1 and those from `first` to `last` failing with EIO (the call is
// skipped and its result replaced): a commit whose move fails and whose
// undo then fails too. Returns the run's result, or exit code -1 when this
// system allows no tracing.
gd::test::RunResult RunWithFailingRenames(const std::vector<std::string>& argv, const fs::path& folder, int first,
                                              int last) {
  const TempDir capture;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const fs::path out = capture / "out", err = capture / "err";
  const pid_t child = ::fork();
  if (child == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    // LeakSanitizer cannot work under a tracer: its failure would take the
    // exit status of a run that ends normally.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ::setenv("ASAN_OPTIONS", (std::string(asan != nullptr ? asan : "") + ":detect_leaks=0").c_str(), 1);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  gd::test::RunResult result;
  result.exitCode = -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return result;
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  const std::string inside = fs::canonical(folder).string() + "/";
  int deliver = 0, renames = 0;
  bool failing = false;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
    deliver = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(status);
      continue;
    }
    user_regs_struct registers{};
    ::ptrace(PTRACE_GETREGS, child, nullptr, &registers);
    if (registers.rax != static_cast<unsigned long long>(-ENOSYS) || failing) {
      // A call's exit: the one skipped returns EIO.
      if (failing && registers.rax == static_cast<unsigned long long>(-ENOSYS)) {
        registers.rax = static_cast<unsigned long long>(-EIO);
        ::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
      }
      failing = false;
      continue;
    }
    std::error_code error;
    const bool rename =
        (registers.orig_rax == SYS_rename && TracedFolder(child, registers.rsi, error) == inside) ||
        ((registers.orig_rax == SYS_renameat || registers.orig_rax == SYS_renameat2) &&
         TracedFolder(child, registers.r10, error) == inside);
    if (!rename || error) continue;
    ++renames;
    if (renames < first || renames > last) continue;
    registers.orig_rax = static_cast<unsigned long long>(-1);  // skipped
    ::ptrace(PTRACE_SETREGS, child, nullptr, &registers);
    failing = true;
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = gd::test::ReadText(out);
  result.err = gd::test::ReadText(err);
  return result;
}

// A commit whose third move fails and whose undo then fails too: the files
// it could not put back are new in the folder, and their old copies stay in
// the work folder, which the message names, with nothing else in it. The
// work folder holding them used to be removed, and the message named only
// the failed move. Checked for `obj-import` over an earlier import and for
// `project-resave` over an earlier save with side files (the same commit).
TEST(ToolStoppedSave, ACommitThatCannotUndoKeepsTheOldFiles) {
  struct Case {
    std::vector<std::string> first, second;  // "@" is the folder
    std::vector<std::string> earlier;        // files of an earlier save, written as "old NAME"
  };
  const Case cases[] = {
      {{"obj-import", "@", "@/a.obj"}, {"obj-import", "@", "@/b.obj"}, {}},
      {{}, {"project-resave", "@/fixture.vlq", "@/other.vlq"}, {"other.vlq", "other_fbo3.bin", "other_fbo4.bin", "other_fbo5.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe(c.second));
    TempDir dir;
    MakeProjects(dir / "p");
    MakeMeshes(dir / "p");
    const auto argv = [&](const std::vector<std::string>& command) {
      std::vector<std::string> args{Tool()};
      for (const std::string& a : command) args.push_back(a[0] == '@' ? (dir / "p").string() + a.substr(1) : a);
      return args;
    };
    if (!c.first.empty()) ASSERT_EQ(RunProgram(argv(c.first)).exitCode, 0);
    for (const std::string& name : c.earlier) gd::test::WriteText(dir / "p" / name, "old " + name);
    const auto before = Snapshot(dir / "p");
    // What a run that succeeds writes, from a copy.
    fs::copy(dir / "p", dir / "whole");
    std::vector<std::string> whole = argv(c.second);
    for (std::string& a : whole)
      if (a.rfind((dir / "p").string(), 0) == 0) a = (dir / "whole").string() + a.substr((dir / "p").string().size());
    ASSERT_EQ(RunProgram(whole).exitCode, 0);
    const auto after = Snapshot(dir / "whole");
    const auto r = RunWithFailingRenames(argv(c.second), dir / "p", 3, 8);
    if (r.exitCode == -1) GTEST_SKIP() << "this system does not let a test trace its child";
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The work folder is the one entry that is new.
    auto now = Snapshot(dir / "p");
    std::string work;
    for (const auto& [name, bytes] : now)
      if (before.count(name) == 0) work = name;
    ASSERT_EQ(work.rfind(".staging-", 0), 0u) << "exit " << r.exitCode << ": " << r.err << r.out;
    EXPECT_NE(r.err.find("Input/output error; putting the files back failed too ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" kept in " + (dir / "p" / work).string()), std::string::npos) << r.err;
    now.erase(work);
    // Two files moved in and could not go back: new in the folder, their
    // old copies kept; every other file is as it was.
    const auto kept = Snapshot(dir / "p" / work);
    EXPECT_EQ(kept.size(), 2u) << r.err;
    for (const auto& [name, bytes] : kept) {
      EXPECT_TRUE(before.count(name) == 1 && before.at(name) == bytes) << name << " is not the old file";
      EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
      EXPECT_TRUE(now[name] == after.at(name)) << name << " is not the new file";
      now[name] = before.at(name);
    }
    EXPECT_TRUE(now == before) << "other files changed";
  }
}

}  // namespace tool_stopped_save
}  // namespace
