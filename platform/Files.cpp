#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SystemError.h"

namespace gd::platform {

namespace {
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

void WriteAll(int fd, const void* data, std::size_t size, const std::string& subject) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("write", subject);
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}
}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) ThrowErrno("open", path.string());
  std::vector<std::uint8_t> data;
  struct stat st {};
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) data.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(f.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("read", path.string());
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return data;
}

void WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  Fd f{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (f.fd < 0) ThrowErrno("open", path.string());
  WriteAll(f.fd, data, size, path.string());
}

void ReplaceFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                           unsigned mode) {
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  std::string temp = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  Fd f{::mkostemp(temp.data(), O_CLOEXEC)};
  if (f.fd < 0) ThrowErrno("mkstemp", temp);
  struct RemoveUnlessRenamed {
    const std::string& name;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(name.c_str());
    }
  } guard{temp};
  WriteAll(f.fd, data, size, temp);
  if (::fchmod(f.fd, static_cast<mode_t>(mode)) != 0) ThrowErrno("fchmod", temp);
  if (::fsync(f.fd) != 0) ThrowErrno("fsync", temp);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) ThrowErrno("close", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno("rename", path.string());
  guard.renamed = true;
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw ESystemError("readlink", "/proc/self/exe", ec.value());
  return p;
}

}  // namespace gd::platform
