/*
 * Carries a stream from open to close over one descriptor, with fd_, temporary_ and slot_
 * recording what the destructor still has to clean up. A temporary stream is made beside its
 * resolved target, filled through the ordinary writes, and put in place by Commit. Commit has to
 * be the last step, because it gives up the descriptor that the other calls work on.
 */
#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Files.h"
#include "platform/FilesRead.h"
#include "platform/SignalCleanup.h"
#include "platform/SystemError.h"

namespace gd::platform {

FileStream::FileStream(const std::filesystem::path& path, Mode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
  }
  fd_ = ::open(path.c_str(), flags, 0644);
  if (fd_ < 0) ThrowErrno("open", path.string());
  if (mode == Mode::Read) NoteFileRead(fd_, path);
}

FileStream FileStream::CreateTemporaryFor(const std::filesystem::path& named) {
  const TOutputFile resolved = ResolveOutputFile(named);
  const std::filesystem::path& target = resolved.Path;
  RefuseFileRead(named.string(), target);
  const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The same folder keeps the later rename within one file system; "out/a.avi" gives the pattern
  // "out/.a.avi.XXXXXX".
  std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  FileStream stream;
  stream.output_ = resolved;
  stream.fd_ = CreateTemporary(name, false, &stream.slot_);
  if (stream.fd_ < 0) ThrowErrno("mkstemp", name);
  stream.path_ = name;
  stream.target_ = target;
  stream.named_ = named.string();
  stream.temporary_ = true;
  return stream;
}

FileStream::FileStream(FileStream&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), target_(std::move(other.target_)),
      named_(std::move(other.named_)), output_(std::move(other.output_)), temporary_(other.temporary_),
      slot_(other.slot_) {
  // The source must give up all three, or its destructor would close the descriptor and unlink the
  // file that now belong to this object.
  other.fd_ = -1;
  other.temporary_ = false;
  other.slot_ = -1;
}

FileStream::~FileStream() {
  if (fd_ >= 0) ::close(fd_);
  // Unlinked before its entry is dropped, so a signal between the two still finds the file
  // registered.
  if (temporary_) ::unlink(path_.c_str());
  UnregisterTemporary(slot_);
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, count);
    // May be fewer bytes than asked for; 0 means end of file.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) ThrowErrno("read", path_.string());
  }
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write", path_.string());
    }
    // A zero return sets no errno and makes no progress, so it is raised as EIO instead of looping
    // forever.
    if (n == 0) throw ESystemError("write", path_.string(), EIO);
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (result < 0) {
    // As the Stream contract says: a position before 0 is refused, the old
    // one stays.
    if (errno == EINVAL) return static_cast<std::int64_t>(::lseek(fd_, 0, SEEK_CUR));
    ThrowErrno("lseek", path_.string());
  }
  return static_cast<std::int64_t>(result);
}

std::int64_t FileStream::Size() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowErrno("fstat", path_.string());
  return static_cast<std::int64_t>(st.st_size);
}

void FileStream::SetSize(std::int64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) ThrowErrno("ftruncate", path_.string());
  // ftruncate leaves the offset alone: cut to 40 bytes while at 100, the next write would leave a
  // gap of zeros between.
  if (Position() > size) Seek(size, SeekOrigin::Begin);
}

void FileStream::Commit(unsigned mode) {
  // A second Commit ends here too, since the first cleared both.
  if (!temporary_ || fd_ < 0) throw ESystemError("rename", path_.string(), EBADF);
  // Asked again now: the stream was written after the command read more
  // (an export renders from files it loads as it goes).
  RefuseFileRead(named_, target_);
  // Set before the rename, so the target's name never shows a file with the temporary's mode.
  ApplyOutputAttributes(fd_, output_, mode, path_.string());
  if (::fsync(fd_) != 0) ThrowErrno("fsync", path_.string());
  const int fd = fd_;
  // Cleared before the close, so that if it fails the destructor does not close the same number
  // again.
  fd_ = -1;
  if (::close(fd) != 0) ThrowErrno("close", path_.string());
  if (::rename(path_.c_str(), target_.c_str()) != 0) ThrowErrno("rename", target_.string());
  if (output_.Exists) NoteFileReplaced(output_.Device, output_.Inode, target_);
  // Cleared before path_ takes the target's name, which the destructor would otherwise unlink.
  temporary_ = false;
  UnregisterTemporary(slot_);
  slot_ = -1;
  path_ = target_;
}

}  // namespace gd::platform
