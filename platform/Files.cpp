#include "platform/Files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/SignalCleanup.h"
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
    int slot;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(name.c_str());
      UnregisterTemporary(slot);
    }
  } guard{temp, RegisterTemporary(temp.c_str(), false)};
  WriteAll(f.fd, data, size, temp);
  if (::fchmod(f.fd, static_cast<mode_t>(mode & ~CurrentUmask())) != 0) ThrowErrno("fchmod", temp);
  if (::fsync(f.fd) != 0) ThrowErrno("fsync", temp);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) ThrowErrno("close", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) ThrowErrno("rename", path.string());
  guard.renamed = true;
}

unsigned CurrentUmask() {
  // Linux 4.7 and later show it in /proc/self/status.
  if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
    char text[4096];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n > 0) {
      text[n] = '\0';
      if (const char* line = std::strstr(text, "\nUmask:")) return static_cast<unsigned>(std::strtoul(line + 8, nullptr, 8)) & 0777;
    }
  }
  // Older kernels: read it by setting it, under a lock so that two callers
  // cannot see each other's value.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask & 0777;
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

StagedFiles::StagedFiles(const std::filesystem::path& folder) : folder_(folder.empty() ? "." : folder) {
  std::string pattern = (folder_ / ".staging-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ThrowErrno("mkdtemp", pattern);
  work_ = pattern;
  slot_ = RegisterTemporary(work_.c_str(), true);
}

StagedFiles::~StagedFiles() {
  UnregisterTemporary(slot_);
  // Nothing to report from a destructor: at worst a hidden folder stays.
  std::error_code ignored;
  std::filesystem::remove_all(work_, ignored);
}

void StagedFiles::Commit(const std::vector<std::string>& names) {
  std::vector<bool> replaces(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      throw ESystemError("rename", name, EINVAL);
    }
    // A rename can replace a file but not a folder (RENAME_EXCHANGE would
    // swap one in and then delete it with the work folder).
    const auto target = folder_ / name;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) throw ESystemError("rename", target.string(), EISDIR);
      replaces[i] = true;
    } else if (errno != ENOENT) {
      ThrowErrno("lstat", target.string());
    }
  }

  enum class How { Added, Exchanged, SetAside };
  std::vector<std::pair<std::size_t, How>> done;
  const auto aside = [this](const std::string& name) { return work_ / ".replaced" / name; };
  try {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto staged = work_ / names[i], target = folder_ / names[i];
      if (!replaces[i]) {
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
          // EINVAL: the file system has no RENAME_NOREPLACE.
          if (errno != EINVAL || ::rename(staged.c_str(), target.c_str()) != 0) ThrowErrno("rename", target.string());
        }
        done.emplace_back(i, How::Added);
      } else if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        done.emplace_back(i, How::Exchanged);
      } else {
        // EINVAL: no RENAME_EXCHANGE here; keep the old file aside instead.
        if (errno != EINVAL) ThrowErrno("rename", target.string());
        if (::mkdir((work_ / ".replaced").c_str(), 0700) != 0 && errno != EEXIST) {
          ThrowErrno("mkdir", (work_ / ".replaced").string());
        }
        if (::rename(target.c_str(), aside(names[i]).c_str()) != 0) ThrowErrno("rename", target.string());
        done.emplace_back(i, How::SetAside);
        if (::rename(staged.c_str(), target.c_str()) != 0) ThrowErrno("rename", target.string());
      }
    }
  } catch (...) {
    // Undo in reverse order. A step that fails here leaves that one file as
    // the commit made it; the error the caller sees is the commit's own.
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const auto staged = work_ / names[it->first], target = folder_ / names[it->first];
      switch (it->second) {
        case How::Added: static_cast<void>(::rename(target.c_str(), staged.c_str())); break;
        case How::Exchanged:
          static_cast<void>(::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE));
          break;
        case How::SetAside: static_cast<void>(::rename(aside(names[it->first]).c_str(), target.c_str())); break;
      }
    }
    throw;
  }
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw ESystemError("readlink", "/proc/self/exe", ec.value());
  return p;
}

}  // namespace gd::platform
