// Whole-file reads and writes, and the path of the running executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gd::platform {

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size);
bool FileExists(const std::filesystem::path& path);

// The process's file mode creation mask, read without changing it (umask(2)
// can only be read by setting it, which other threads would see).
unsigned CurrentUmask();

// Writes `data` to a new temporary file in the folder of `path`, gives it
// `mode` reduced by the umask (as open(2) would), flushes it to disk and
// renames it over `path`. On failure `path` is untouched and the temporary
// file is removed (also by a terminating signal: platform/SignalCleanup.h).
void ReplaceFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                           unsigned mode);

// Files that land in a folder together or not at all. They are made in a
// hidden work folder inside the target folder (one file system, so moving
// them in is a rename), and Commit moves the named ones into the target
// folder, each over a file of the same name. A failed Commit puts back what
// it moved, so the target folder is as it was; the work folder and whatever
// is still in it go when the object does.
class StagedFiles {
 public:
  // Makes the work folder (`mkdtemp`) inside `folder`.
  explicit StagedFiles(const std::filesystem::path& folder);
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  const std::filesystem::path& WorkFolder() const { return work_; }
  const std::filesystem::path& TargetFolder() const { return folder_; }

  // Moves work/NAME to folder/NAME for every name, in order. A target that
  // exists and is not a file (a folder, say) fails the commit before anything
  // moves. A replaced file is swapped with the new one in one step
  // (renameat2 RENAME_EXCHANGE; where the file system lacks it, set aside
  // first), so undoing restores it. Throws ESystemError.
  void Commit(const std::vector<std::string>& names);

 private:
  std::filesystem::path folder_;
  std::filesystem::path work_;
  int slot_ = -1;  // the work folder's entry for platform/SignalCleanup.h
};

// The file of the running executable (/proc/self/exe resolved).
std::filesystem::path ExecutablePath();

}  // namespace gd::platform
