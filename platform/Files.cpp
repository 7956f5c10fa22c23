#include "platform/Files.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/FilesRead.h"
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

namespace {

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path, bool input) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) ThrowErrno("open", path.string());
  if (input) NoteFileRead(f.fd, path);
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

}  // namespace

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path) { return ReadFileBytes(path, true); }

std::vector<std::uint8_t> ReadStandardInput() {
  // Noted before the read: the file is an input whatever the read brings.
  NoteFileRead(STDIN_FILENO, "standard input");
  std::vector<std::uint8_t> data;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(std::string("standard input: ") + std::strerror(errno));
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return data;
}

std::vector<std::uint8_t> ReadWholeFileUnrecorded(const std::filesystem::path& path) {
  return ReadFileBytes(path, false);
}

void WriteWholeFile(const std::filesystem::path& path, const void* data, std::size_t size) {
  ReplaceFileAtomically(path, data, size, kDataFileMode);
}

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string NonRegularKind(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return {};
  return KindOf(st.st_mode);
}

namespace {

std::string NotRegular(const std::string& named, mode_t mode) {
  return "refusing to write " + named + ": it is " + KindOf(mode) + ", not a regular file";
}

// Whether the mode bits let the writer change the file. Root passes every
// access check, so for root the bits alone decide: a file nobody may write
// is read-only on purpose.
bool MayWrite(const std::filesystem::path& path, const struct stat& st) {
  if (::geteuid() == 0) return (st.st_mode & 0222) != 0;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno != EACCES;
}

// The kernel's protected-symlinks rule (fs.protected_symlinks), which it
// never applies here because the writer follows links itself and renames
// over their end: in a sticky folder that everyone may write (the system's
// temporary folder), anyone may plant a link to a file of someone else's, so
// a link there is followed only when it belongs to the writer or to the
// folder's owner. Checked for every link along `at`, folders included.
void RefusePlantedLinks(const std::filesystem::path& at, const std::string& named) {
  std::filesystem::path prefix;
  for (const std::filesystem::path& part : at) {
    const std::filesystem::path folder = prefix.empty() ? std::filesystem::path(".") : prefix;
    prefix /= part;
    struct stat link {};
    if (::lstat(prefix.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) continue;
    struct stat dir {};
    if (::stat(folder.c_str(), &dir) != 0) continue;
    const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid)
      throw EOutputRefused("refusing to write " + named + ": " + prefix.string() +
                           " is a symbolic link of another user (uid " + std::to_string(link.st_uid) +
                           ") in the shared folder " + folder.string() +
                           ", followed only when it is the writer's or the folder owner's");
  }
}

// The name the symbolic link `link` leads to (relative targets taken from
// the link's folder).
std::filesystem::path LinkTarget(const std::filesystem::path& link) {
  std::error_code error;
  const std::filesystem::path next = std::filesystem::read_symlink(link, error);
  if (error) throw ESystemError("readlink", link.string(), error.value());
  return next.is_absolute() ? next : link.parent_path() / next;
}

}  // namespace

TOutputFile ResolveOutputFile(const std::filesystem::path& path) {
  TOutputFile out;
  out.Path = path;
  // As path resolution does: at most 40 links.
  for (int links = 0;; ++links) {
    RefusePlantedLinks(out.Path, path.string());
    struct stat st {};
    if (::lstat(out.Path.c_str(), &st) != 0) {
      if (errno != ENOENT) ThrowErrno("lstat", out.Path.string());
      // A link of /proc ("/dev/stdout" to "pipe:[1234]") names no path, yet
      // the kernel follows it to what it stands for.
      if (links > 0 && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EOutputRefused(NotRegular(path.string(), st.st_mode));
      return out;  // a new file
    }
    if (S_ISLNK(st.st_mode)) {
      if (links == 40) throw ESystemError("open", path.string(), ELOOP);
      out.Path = LinkTarget(out.Path);
      continue;
    }
    const std::string named =
        out.Path == path ? path.string() : path.string() + " (a link to " + out.Path.string() + ")";
    if (!S_ISREG(st.st_mode)) throw EOutputRefused(NotRegular(named, st.st_mode));
    if (!MayWrite(out.Path, st)) throw EOutputRefused("refusing to replace " + named + ": it is read-only");
    out.Exists = true;
    out.Mode = st.st_mode & 0777;
    out.Owner = st.st_uid;
    out.Group = st.st_gid;
    out.Device = st.st_dev;
    out.Inode = st.st_ino;
    return out;
  }
}

std::filesystem::path FollowLinks(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (links == 40) throw ESystemError("open", path.string(), ELOOP);
    at = LinkTarget(at);
  }
}

unsigned OutputMode(const TOutputFile& target, unsigned newMode) {
  if (!target.Exists) return newMode & 0777 & ~CurrentUmask();
  unsigned mode = target.Mode;
  if (newMode & 0111) mode |= (mode & 0444) >> 2;
  return mode;
}

void ApplyOutputAttributes(int fd, const TOutputFile& target, unsigned newMode, const std::string& subject) {
  if (target.Exists) {
    // Root keeps the owner too; anyone else may only give a group of
    // theirs. Where that is not allowed the file is the writer's, as a new
    // file would be: nothing to report.
    if (::fchown(fd, ::geteuid() == 0 ? target.Owner : static_cast<uid_t>(-1), target.Group) != 0)
      static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), target.Group));
  }
  // After fchown, which may clear bits.
  if (::fchmod(fd, static_cast<mode_t>(OutputMode(target, newMode))) != 0) ThrowErrno("fchmod", subject);
}

void ReplaceFileAtomically(const std::filesystem::path& path, const void* data, std::size_t size,
                           unsigned newMode) {
  const TOutputFile target = ResolveOutputFile(path);
  RefuseFileRead(path.string(), target.Path);
  const auto folder = target.Path.has_parent_path() ? target.Path.parent_path() : std::filesystem::path(".");
  std::string temp = (folder / ("." + target.Path.filename().string() + ".XXXXXX")).string();
  int slot = -1;
  Fd f{CreateTemporary(temp, false, &slot)};
  if (f.fd < 0) ThrowErrno("mkstemp", temp);
  struct RemoveUnlessRenamed {
    const std::string& name;
    int slot;
    bool renamed = false;
    ~RemoveUnlessRenamed() {
      if (!renamed) ::unlink(name.c_str());
      UnregisterTemporary(slot);
    }
  } guard{temp, slot};
  WriteAll(f.fd, data, size, temp);
  ApplyOutputAttributes(f.fd, target, newMode, temp);
  if (::fsync(f.fd) != 0) ThrowErrno("fsync", temp);
  const int fd = f.fd;
  f.fd = -1;
  if (::close(fd) != 0) ThrowErrno("close", temp);
  if (::rename(temp.c_str(), target.Path.c_str()) != 0) ThrowErrno("rename", target.Path.string());
  guard.renamed = true;
  if (target.Exists) NoteFileReplaced(target.Device, target.Inode, target.Path);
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

namespace {

// The folders of `folder` that do not exist yet, innermost first (a name
// that cannot be looked at for another reason ends the walk: making the
// work folder inside reports it).
std::vector<std::filesystem::path> MissingFolders(std::filesystem::path folder) {
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();  // "out/"
  std::vector<std::filesystem::path> missing;
  for (; !folder.empty(); folder = folder.parent_path()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 || errno != ENOENT) break;
    missing.push_back(folder);
    if (!folder.has_relative_path() || folder.parent_path() == folder) break;
  }
  return missing;
}

}  // namespace

StagedFiles::StagedFiles(const std::filesystem::path& folder, TMissingFolder missing)
    : folder_(folder.empty() ? "." : folder) {
  if (missing == TMissingFolder::Make) {
    const std::vector<std::filesystem::path> folders = MissingFolders(folder_);
    // Made and registered with the signals held off, so that no signal finds
    // the outermost folder made and not yet known to the cleanup.
    const TerminationHold hold;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) != 0) {
        if (errno == EEXIST) continue;  // made meanwhile by someone else: not ours
        const int error = errno;
        RemoveMadeFolders();
        throw ESystemError("mkdir", it->string(), error);
      }
      made_.emplace_back(*it, RegisterMadeFolder(it->c_str()));
    }
  }
  std::string pattern = (folder_ / ".staging-XXXXXX").string();
  if (CreateTemporary(pattern, true, &slot_) < 0) {
    const int error = errno;
    RemoveMadeFolders();
    throw ESystemError("mkdtemp", pattern, error);
  }
  work_ = pattern;
}

StagedFiles::~StagedFiles() {
  for (const auto& [path, slot] : outside_) {
    ::unlink(path.c_str());
    UnregisterTemporary(slot);
  }
  // Nothing to report from a destructor: at worst a hidden folder stays.
  // Forgotten only once removed, so a signal meanwhile still removes it.
  std::error_code ignored;
  if (!keepWork_) std::filesystem::remove_all(work_, ignored);
  UnregisterTemporary(slot_);
  RemoveMadeFolders();
}

// Only empty ones: another run may have put its files into a folder this
// one made (its output folder too), and they keep their folder.
void StagedFiles::RemoveMadeFolders() noexcept {
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    ::rmdir(it->first.c_str());
    UnregisterTemporary(it->second);
  }
  made_.clear();
}

void StagedFiles::KeepMadeFolders() noexcept {
  for (const auto& [path, slot] : made_) UnregisterTemporary(slot);
  made_.clear();
}

// After an undo that failed: the old files it could not put back stay where
// they wait (the work folder, or beside a target on another file system),
// no longer removed by this object or a signal, and only they stay in the
// work folder. Returns the rest of the message, saying where they are.
std::string StagedFiles::KeepWhatWasNotUndone(const std::vector<std::string>& names,
                                              const std::vector<std::string>& undoErrors,
                                              std::vector<std::pair<std::filesystem::path, std::string>> keptOld,
                                              std::vector<std::string> keptNew) {
  std::string text = "; putting the files back failed too (";
  for (std::size_t i = 0; i < undoErrors.size(); ++i) text += (i > 0 ? "; " : "") + undoErrors[i];
  text += ")";
  // Listed in the order of the commit, not of the undo.
  std::reverse(keptOld.begin(), keptOld.end());
  std::reverse(keptNew.begin(), keptNew.end());
  const auto list = [](const std::vector<std::string>& items) {
    std::string joined;
    for (std::size_t i = 0; i < items.size(); ++i)
      joined += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return joined;
  };
  bool inWork = false;
  std::vector<std::filesystem::path> folders;  // holding kept files under their own names
  std::vector<std::string> renamed;            // kept under another name
  for (const auto& [path, name] : keptOld) {
    inWork = inWork || path.parent_path() == work_ || path.parent_path() == work_ / ".replaced";
    for (auto it = outside_.begin(); it != outside_.end(); ++it) {
      if (it->first != path.string()) continue;
      UnregisterTemporary(it->second);
      outside_.erase(it);
      break;
    }
    if (path.filename() != name) {
      renamed.push_back("the old " + name + " is kept as " + path.string());
    } else if (std::find(folders.begin(), folders.end(), path.parent_path()) == folders.end()) {
      folders.push_back(path.parent_path());
    }
  }
  std::vector<std::string> where;
  for (const std::filesystem::path& folder : folders) {
    std::vector<std::string> here;
    for (const auto& [path, name] : keptOld)
      if (path.filename() == name && path.parent_path() == folder) here.push_back(name);
    where.push_back("the old " + list(here) + (here.size() == 1 ? " is" : " are") + " kept in " + folder.string());
  }
  where.insert(where.end(), renamed.begin(), renamed.end());
  if (inWork) {
    // The new files the commit staged go; the work folder keeps the old.
    keepWork_ = true;
    UnregisterTemporary(slot_);
    slot_ = -1;
    for (const std::string& name : names) {
      const bool old = std::any_of(keptOld.begin(), keptOld.end(),
                                   [&](const auto& kept) { return kept.first == work_ / name; });
      if (!old) ::unlink((work_ / name).c_str());
    }
  }
  if (!keptNew.empty())
    where.push_back("the new " + list(keptNew) + (keptNew.size() == 1 ? " stays" : " stay") + " in " + folder_.string());
  for (std::size_t i = 0; i < where.size(); ++i) text += (i == 0 ? ": " : "; ") + where[i];
  return text;
}

void StagedFiles::Commit(const std::vector<std::string>& names) {
  std::vector<TOutputFile> targets;
  targets.reserve(names.size());
  for (const std::string& name : names) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      throw ESystemError("rename", name, EINVAL);
    }
    // A rename replaces a file but not a folder (RENAME_EXCHANGE would swap
    // one in and then delete it with the work folder), and never a device:
    // ResolveOutputFile refuses those before anything moves.
    targets.push_back(ResolveOutputFile(folder_ / name));
    RefuseFileRead((folder_ / name).string(), targets.back().Path);
  }
  // Two moves onto one file would swap the first new file back out with the
  // second (RENAME_EXCHANGE), and the work folder would take it away: the
  // file would keep its old bytes and both new ones would be lost. Names
  // that differ but reach one file through links count the same.
  std::vector<std::pair<std::filesystem::path, std::size_t>> seen;
  seen.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::error_code ec;
    std::filesystem::path where = std::filesystem::weakly_canonical(targets[i].Path, ec);
    if (ec) where = std::filesystem::absolute(targets[i].Path).lexically_normal();
    seen.emplace_back(std::move(where), i);
  }
  std::sort(seen.begin(), seen.end());
  for (std::size_t k = 1; k < seen.size(); ++k) {
    if (seen[k].first != seen[k - 1].first) continue;
    const std::string& first = names[std::min(seen[k].second, seen[k - 1].second)];
    const std::string& second = names[std::max(seen[k].second, seen[k - 1].second)];
    throw EOutputRefused((folder_ / first).string() + ": named twice in one commit" +
                         (first == second ? std::string() : " (also as " + second + ")") +
                         "; nothing was moved");
  }
  // A link may lead to another file system, which a rename from the work
  // folder cannot reach: such a file is copied into a temporary beside its
  // target first and moved in from there, so it still lands in one step.
  struct stat work {};
  if (::stat(work_.c_str(), &work) != 0) ThrowErrno("stat", work_.string());
  std::vector<std::filesystem::path> sources;
  std::vector<bool> beside(names.size(), false);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto staged = work_ / names[i];
    sources.push_back(staged);
    Fd f{::open(staged.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) continue;  // a missing file fails its move below
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) ThrowErrno("fstat", staged.string());
    const unsigned mode = (st.st_mode & S_IXUSR) ? kExecutableFileMode : kDataFileMode;
    const std::filesystem::path& target = targets[i].Path;
    const auto parent = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    struct stat there {};
    if (::stat(parent.c_str(), &there) != 0) ThrowErrno("stat", parent.string());
    if (there.st_dev == work.st_dev) {
      ApplyOutputAttributes(f.fd, targets[i], mode, staged.string());
      continue;
    }
    std::string temp = (parent / ("." + target.filename().string() + ".XXXXXX")).string();
    int slot = -1;
    Fd copy{CreateTemporary(temp, false, &slot)};
    if (copy.fd < 0) ThrowErrno("mkstemp", temp);
    outside_.emplace_back(temp, slot);
    const std::vector<std::uint8_t> bytes = ReadWholeFileUnrecorded(staged);
    WriteAll(copy.fd, bytes.data(), bytes.size(), temp);
    ApplyOutputAttributes(copy.fd, targets[i], mode, temp);
    if (::fsync(copy.fd) != 0) ThrowErrno("fsync", temp);
    sources[i] = temp;
    beside[i] = true;
  }

  enum class How { Added, Exchanged, SetAside };
  std::vector<std::pair<std::size_t, How>> done;
  // The moves are done, or undone, whole: a signal waits for them. Cut
  // half-way, the target folder held some new files and some old, and the
  // old ones, swapped into the work folder, went with it.
  const TerminationHold hold;
  // Where a replaced file waits while the commit may still be undone: in
  // the work folder, or beside a target on another file system.
  const auto aside = [&](std::size_t i) {
    return beside[i] ? std::filesystem::path(sources[i].string() + ".replaced") : work_ / ".replaced" / names[i];
  };
  try {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& staged = sources[i];
      const auto& target = targets[i].Path;
      if (!targets[i].Exists) {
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
        if (beside[i]) {
          outside_.emplace_back(aside(i).string(), RegisterTemporary(aside(i).c_str(), false));
        } else if (::mkdir((work_ / ".replaced").c_str(), 0700) != 0 && errno != EEXIST) {
          ThrowErrno("mkdir", (work_ / ".replaced").string());
        }
        if (::rename(target.c_str(), aside(i).c_str()) != 0) ThrowErrno("rename", target.string());
        done.emplace_back(i, How::SetAside);
        if (::rename(staged.c_str(), target.c_str()) != 0) ThrowErrno("rename", target.string());
      }
    }
  } catch (...) {
    // Undo in reverse order. A step that fails here leaves that one file as
    // the commit made it: an old file then waits where the commit swapped
    // or set it aside, and must outlive this object and any signal.
    std::vector<std::string> undoErrors;
    std::vector<std::pair<std::filesystem::path, std::string>> keptOld;  // where, whose
    std::vector<std::string> keptNew;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      const std::size_t i = it->first;
      const auto& target = targets[i].Path;
      int failed = 0;
      const auto undo = [&failed](int result) {
        if (result != 0) failed = errno;
        return result != 0;
      };
      switch (it->second) {
        case How::Added:
          if (undo(::rename(target.c_str(), sources[i].c_str()))) keptNew.push_back(names[i]);
          break;
        case How::Exchanged:
          if (undo(::renameat2(AT_FDCWD, sources[i].c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE)))
            keptOld.emplace_back(sources[i], names[i]);
          break;
        case How::SetAside:
          if (undo(::rename(aside(i).c_str(), target.c_str()))) keptOld.emplace_back(aside(i), names[i]);
          break;
      }
      if (failed != 0) undoErrors.push_back(ESystemError("rename", target.string(), failed).what());
    }
    if (undoErrors.empty()) throw;
    std::string failure = "commit failed";
    try {
      throw;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
    }
    throw ECommitNotUndone(failure + KeepWhatWasNotUndone(names, undoErrors, keptOld, keptNew));
  }
  // Still under the hold: the files are in, so the folders the run made
  // are the user's now, and no signal may remove them.
  KeepMadeFolders();
  for (const TOutputFile& target : targets)
    if (target.Exists) NoteFileReplaced(target.Device, target.Inode, target.Path);
}

std::filesystem::path ExecutablePath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw ESystemError("readlink", "/proc/self/exe", ec.value());
  return p;
}

}  // namespace gd::platform
