// Whole-file reads and writes, and the path of the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace gd::platform {

// Reads a file of the run's input: recorded as read (platform/FilesRead.h),
// so that no write of this run replaces it.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
// Reads standard input to its end. Standard input that is a regular file
// (a command given "-" and run as `cmd - < FILE`) is an input like a file
// read by name: recorded as read under the name "standard input", so no
// write of this run replaces FILE. Throws std::runtime_error
// ("standard input: Is a directory") when it cannot be read.
std::vector<std::uint8_t> ReadStandardInput();
// Reads a file that is no input of the run, so not recorded: what a writer
// is about to replace (is it the same already?), or its own staged copy.
std::vector<std::uint8_t> ReadWholeFileUnrecorded(const std::filesystem::path& path);
// ReplaceFileAtomically with kDataFileMode: no half file on a failure, and
// the same refusals and modes as every other output.
void WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size);
bool FileExists(const std::filesystem::path& path);
// What `path` names when it is no regular file ("a FIFO", "a folder", "a
// character device"; links followed), or "" for a regular file and for a
// name that cannot be looked at (its reader reports that).
std::string NonRegularKind(const std::filesystem::path& path);

// The process's file mode creation mask, read without changing it (umask(2)
// can only be read by setting it, which other threads would see).
unsigned CurrentUmask();

// The mode a new output gets before the umask: every output is made as
// open(2) and the shell make files, an executable one with the execute bits.
inline constexpr unsigned kDataFileMode = 0666;
inline constexpr unsigned kExecutableFileMode = 0777;

// An output that may not be written: it exists and is not a regular file
// (a device, a FIFO, a socket, a folder), or it is read-only. what() names
// the file and says why; nothing has been written.
class EOutputRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a write of `path` lands and what it replaces. Symbolic links are
// followed to the file they end at (a link whose file does not exist yet
// names where the new file goes), so an output written through a link
// changes the file the user sees and keeps the link; the temporary file of
// an atomic replace goes beside that file. A file that exists keeps its
// permission bits and group (OutputMode).
struct TOutputFile {
  std::filesystem::path Path;
  bool Exists = false;
  unsigned Mode = 0;  // permission bits of the existing file
  unsigned Owner = 0, Group = 0;
  unsigned long long Device = 0, Inode = 0;  // of the existing file
};

// Resolves `path` as above. Throws EOutputRefused when the file exists and
// is not a regular file, or when its mode denies the writer (a read-only
// file is not replaced behind its owner's back, even by root), and
// ESystemError when a link cannot be read or the links loop. Whether the
// run has read the file is the writers' question, asked when they write
// (RefuseFileRead, platform/FilesRead.h).
TOutputFile ResolveOutputFile(const std::filesystem::path& path);

// The name `path` ends at when its symbolic links are followed, as
// ResolveOutputFile follows them, without judging the file: `path` itself
// when it is no link, the name a dangling link's file would have. Throws
// ESystemError when a link cannot be read or the links loop.
std::filesystem::path FollowLinks(const std::filesystem::path& path);

// The permission bits an output gets: a replaced file keeps its own (an
// executable output also gets the execute bits for whoever may read it);
// a new file gets newMode (kDataFileMode or kExecutableFileMode) reduced
// by the umask.
unsigned OutputMode(const TOutputFile& target, unsigned newMode);

// Gives the open file `fd` the mode OutputMode says and, for a replaced
// file, its owner and group as far as the writer may set them.
void ApplyOutputAttributes(int fd, const TOutputFile& target, unsigned newMode, const std::string& subject);

// Writes `data` to a new temporary file beside the file `path` resolves to
// (ResolveOutputFile; a file this run has read is refused, RefuseFileRead),
// gives it the mode OutputMode says, flushes it to disk and renames it over
// that file. On failure the file is untouched and the
// temporary file is removed (also by a terminating signal:
// platform/SignalCleanup.h). newMode is kDataFileMode or kExecutableFileMode.
void ReplaceFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                           unsigned newMode = kDataFileMode);

// A commit that failed and could not put every file back either: what()
// gives the commit's error, the undo's, and where the old files it could
// not put back are kept (the work folder, which then stays with them).
class ECommitNotUndone : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Files that land in a folder together or not at all. They are made in a
// hidden work folder inside the target folder (one file system, so moving
// them in is a rename; a file whose link leads to another file system is
// copied beside its target first), and Commit moves the named ones into the target
// folder, each over a file of the same name. A failed Commit puts back what
// it moved, so the target folder is as it was; the work folder and whatever
// is still in it go when the object does, or with a terminating signal
// (platform/SignalCleanup.h), which waits while Commit moves files.
class StagedFiles {
 public:
  // What the constructor does when the target folder does not exist:
  // fail (mkdtemp's error), or make it and its missing parents. Folders
  // made so belong to the run until Commit succeeds: without a commit they
  // go again after the work folder (a terminating signal included), each
  // only when empty, so a run that stopped leaves no empty folder behind
  // and never takes files another run put there meanwhile.
  enum class TMissingFolder { Fail, Make };

  // Makes the work folder (`mkdtemp`) inside `folder`.
  explicit StagedFiles(const std::filesystem::path& folder, TMissingFolder missing = TMissingFolder::Fail);
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  const std::filesystem::path& WorkFolder() const { return work_; }
  const std::filesystem::path& TargetFolder() const { return folder_; }

  // Moves work/NAME to folder/NAME for every name, in order; a symbolic
  // link there is written through (ResolveOutputFile: the file it names is
  // replaced, the link stays). A target that exists and may not be written
  // (a folder, a device, a read-only file) fails the commit before anything
  // moves. Each file gets the mode OutputMode gives (executable when its
  // staged copy has the owner's execute bit). A target this run has read is
  // refused too (RefuseFileRead; a project saved in place runs under
  // DocumentSave), and so is a set that names one target twice, by one
  // name or through links (EOutputRefused, nothing moved). A replaced file is swapped with
  // the new one in one step (renameat2 RENAME_EXCHANGE; where the file system
  // lacks it, set aside first), so undoing restores it. Throws ESystemError
  // or EOutputRefused. When a move fails and putting a file back fails too,
  // the old files that could not go back stay where they wait, the work
  // folder with them (emptied of the new files), and ECommitNotUndone says
  // where.
  void Commit(const std::vector<std::string>& names);

 private:
  void RemoveMadeFolders() noexcept;
  void KeepMadeFolders() noexcept;
  std::string KeepWhatWasNotUndone(const std::vector<std::string>& names, const std::vector<std::string>& undoErrors,
                                   std::vector<std::pair<std::filesystem::path, std::string>> keptOld,
                                   std::vector<std::string> keptNew);

  std::filesystem::path folder_;
  std::filesystem::path work_;
  int slot_ = -1;  // the work folder's entry for platform/SignalCleanup.h
  bool keepWork_ = false;  // it holds old files a failed commit could not put back
  // Folders the constructor made, outermost first, each with its entry as
  // a made folder (removed by a signal only when empty), until Commit
  // keeps them.
  std::vector<std::pair<std::filesystem::path, int>> made_;
  // Temporaries beside targets on another file system, with their entries.
  std::vector<std::pair<std::string, int>> outside_;
};

// The file of the running executable (/proc/self/exe resolved).
std::filesystem::path ExecutablePath();

}  // namespace gd::platform
