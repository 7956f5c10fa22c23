// A gd::Stream over a file descriptor: unbuffered reads and writes with
// 64-bit positions. Every failure raises ESystemError naming the call and the
// file ("write: /tmp/out.avi: No space left on device"); a short write is
// retried until everything is written or the call fails, so a stream never
// reports a partial write as done.
//
// A temporary file (`CreateTemporaryFor`) lives in the folder of its target
// under a hidden name and is removed when the stream goes away, unless
// `Commit` has flushed it to disk and renamed it over the target: a failed
// or abandoned write never leaves a half file under the target's name, and a
// terminating signal removes it too (platform/SignalCleanup.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/Stream.h"
#include "platform/Files.h"

namespace gd::platform {

class FileStream final : public Stream {
 public:
  enum class Mode { Read, Create, ReadWrite };

  FileStream(const std::filesystem::path& path, Mode mode);
  // A new, empty temporary file beside the file `target` resolves to
  // (ResolveOutputFile: through symbolic links; a device, a FIFO, a folder,
  // a read-only file or a file this run has read is refused with
  // EOutputRefused before anything is made). Reading mode records the file
  // as read (platform/FilesRead.h).
  static FileStream CreateTemporaryFor(const std::filesystem::path& target);

  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&&) = delete;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  std::size_t Read(void* buffer, std::size_t count) override;
  std::size_t Write(const void* buffer, std::size_t count) override;
  std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
  std::int64_t Size() override;
  void SetSize(std::int64_t size) override;
  void EmptyForRewrite() override { SetSize(0); }

  // Temporary files only: refuses a target the run has read since the
  // stream was made (EOutputRefused; the temporary file goes with the
  // stream), gives the file the mode OutputMode says (a
  // replaced file keeps its mode and group; a new one gets `mode` reduced by
  // the umask), flushes it to disk, closes it and renames it over the
  // target. The stream is closed afterwards.
  void Commit(unsigned mode = kDataFileMode);

  const std::filesystem::path& Path() const { return path_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  FileStream() = default;
  int fd_ = -1;
  std::filesystem::path path_;
  std::filesystem::path target_;  // temporary files: where Commit puts them
  std::string named_;             // temporary files: the target as the caller named it
  TOutputFile output_;  // temporary files: what Commit replaces
  bool temporary_ = false;
  int slot_ = -1;  // the temporary file's entry for platform/SignalCleanup.h
};

}  // namespace gd::platform
