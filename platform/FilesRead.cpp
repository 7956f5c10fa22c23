#include "platform/FilesRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/Files.h"

namespace gd::platform {

namespace {

// Who an entry belongs to: a plain input, the open document, or (any larger
// number) a DocumentRead still under way.
constexpr unsigned kInputRead = 0;
constexpr unsigned kDocumentRead = 1;

// A file as the record knows it: its device and inode, as the output check
// compares files, and its birth time where the file system keeps one, so
// that an inode freed by a deleted file and given to a new one does not
// pass for the file read (a long-lived process reads many short-lived
// files).
struct TFileIdentity {
  unsigned long long Device = 0, Inode = 0;
  bool HasBirth = false;
  long long BirthSeconds = 0;
  unsigned BirthNanoseconds = 0;

  bool Matches(const TFileIdentity& other) const {
    if (Device != other.Device || Inode != other.Inode) return false;
    return !HasBirth || !other.HasBirth ||
           (BirthSeconds == other.BirthSeconds && BirthNanoseconds == other.BirthNanoseconds);
  }
};

// The identity of the file at `path` (fd and AT_EMPTY_PATH: the open file),
// links followed; false when it is no regular file or cannot be looked at.
bool IdentityOf(int fd, const char* path, TFileIdentity& identity) {
  struct statx sx {};
  const int flags = path[0] == '\0' ? AT_EMPTY_PATH : 0;
  if (::statx(fd, path, flags, STATX_TYPE | STATX_INO | STATX_BTIME, &sx) != 0 || !S_ISREG(sx.stx_mode)) return false;
  identity.Device = makedev(sx.stx_dev_major, sx.stx_dev_minor);  // as stat's st_dev
  identity.Inode = sx.stx_ino;
  identity.HasBirth = (sx.stx_mask & STATX_BTIME) != 0;
  identity.BirthSeconds = sx.stx_btime.tv_sec;
  identity.BirthNanoseconds = sx.stx_btime.tv_nsec;
  return true;
}

struct TFileRead {
  TFileIdentity Identity;
  std::string Name;  // as the reader named it
  unsigned Owner;
  unsigned Scope;  // the last DocumentRead that read it, 0 for none
};

// Files by device and inode: a command may read thousands.
struct TFileKey {
  unsigned long long Device, Inode;
  bool operator==(const TFileKey&) const = default;
};
struct TFileKeyHash {
  std::size_t operator()(const TFileKey& key) const {
    return std::hash<unsigned long long>()(key.Inode * 0x9E3779B97F4A7C15ull ^ key.Device);
  }
};
TFileKey FileKeyOf(const TFileIdentity& identity) { return {identity.Device, identity.Inode}; }

struct TPlaceLookedFor {
  std::string Place;  // PlaceOfFile
  std::string Reason;
  unsigned Owner;
};

struct TReadRecord {
  std::mutex Mutex;
  std::unordered_map<TFileKey, TFileRead, TFileKeyHash> Files;
  std::vector<TPlaceLookedFor> Places;
  std::string DocumentRole = "a file the document reads";
};

TReadRecord& Record() {
  static TReadRecord record;
  return record;
}

std::atomic<unsigned> nextDocumentRead{kDocumentRead + 1};
thread_local unsigned documentReadOnThread = kInputRead;
thread_local bool documentSaveOnThread = false;

// Where a file of that name is or would be made: its links followed, its
// folder absolute and free of links, as the output check places files.
std::string PlaceOfFile(const std::filesystem::path& path) {
  std::filesystem::path at = path;
  try {
    at = FollowLinks(path);
  } catch (const std::exception&) {
    // Links that loop or cannot be read lead nowhere: placed by the name.
  }
  const std::filesystem::path folder = at.has_parent_path() ? at.parent_path() : std::filesystem::path(".");
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, error), error);
  if (error) resolved = (std::filesystem::current_path(error) / folder).lexically_normal();
  return (resolved / at.filename()).string();
}

// The running program: an input of every command (an export copies it, and
// no command may write over what is running it).
struct TRunningProgram {
  bool Known = false;
  TFileIdentity Identity;
  std::string Name;
};

const TRunningProgram& RunningProgram() {
  static const TRunningProgram program = [] {
    TRunningProgram p;
    if (!IdentityOf(AT_FDCWD, "/proc/self/exe", p.Identity)) return p;
    p.Known = true;
    try {
      p.Name = ExecutablePath().string();
    } catch (const std::exception&) {
      p.Name = "/proc/self/exe";  // the link cannot be read: named as the kernel offers it
    }
    return p;
  }();
  return program;
}

bool Replaceable(unsigned owner) { return documentSaveOnThread && owner == kDocumentRead; }

}  // namespace

void NoteFileRead(int fd, const std::filesystem::path& path) {
  TFileIdentity identity;
  if (!IdentityOf(fd, "", identity)) return;
  TReadRecord& record = Record();
  const unsigned scope = documentReadOnThread;
  std::lock_guard lock(record.Mutex);
  const auto [at, added] = record.Files.try_emplace(FileKeyOf(identity), TFileRead{identity, path.string(), scope, scope});
  if (added) return;
  TFileRead& file = at->second;
  if (!file.Identity.Matches(identity)) {
    // The inode born again: another file, which this entry now stands for.
    file = {identity, path.string(), scope, scope};
    return;
  }
  // A file the open document holds stays the document's until a read of
  // another document is kept; one read as an input becomes this one's.
  if (scope != kInputRead) {
    file.Scope = scope;
    if (file.Owner == kInputRead) file.Owner = scope;
  }
}

void NoteFileLookedFor(const std::filesystem::path& path, const std::string& reason) {
  std::string place = PlaceOfFile(path);
  TReadRecord& record = Record();
  const unsigned scope = documentReadOnThread;
  std::lock_guard lock(record.Mutex);
  for (const TPlaceLookedFor& looked : record.Places)
    if (looked.Place == place && looked.Owner == scope) return;
  record.Places.push_back({std::move(place), reason, scope});
}

DocumentRead::DocumentRead(std::string role)
    : role_(std::move(role)), id_(nextDocumentRead.fetch_add(1)), outer_(documentReadOnThread) {
  documentReadOnThread = id_;
}

DocumentRead::~DocumentRead() {
  documentReadOnThread = outer_;
  if (kept_) return;
  // The open document stays as it was; what this read took in was read all
  // the same.
  TReadRecord& record = Record();
  std::lock_guard lock(record.Mutex);
  for (auto& [key, file] : record.Files)
    if (file.Owner == id_) file.Owner = kInputRead;
  for (TPlaceLookedFor& looked : record.Places)
    if (looked.Owner == id_) looked.Owner = kInputRead;
}

void DocumentRead::Keep() {
  kept_ = true;
  TReadRecord& record = Record();
  std::lock_guard lock(record.Mutex);
  record.DocumentRole = role_;
  // The document read before is no longer open: its files are what this
  // run read, no more.
  for (auto& [key, file] : record.Files) {
    if (file.Owner == id_ || (file.Owner == kDocumentRead && file.Scope == id_)) file.Owner = kDocumentRead;
    else if (file.Owner == kDocumentRead) file.Owner = kInputRead;
  }
  std::erase_if(record.Places, [&](const TPlaceLookedFor& looked) { return looked.Owner == kDocumentRead; });
  for (TPlaceLookedFor& looked : record.Places)
    if (looked.Owner == id_) looked.Owner = kDocumentRead;
}

DocumentSave::DocumentSave() : outer_(documentSaveOnThread) { documentSaveOnThread = true; }
DocumentSave::~DocumentSave() { documentSaveOnThread = outer_; }

void ForgetInputsRead() {
  TReadRecord& record = Record();
  std::lock_guard lock(record.Mutex);
  std::erase_if(record.Files, [](const auto& entry) { return entry.second.Owner == kInputRead; });
  std::erase_if(record.Places, [](const TPlaceLookedFor& looked) { return looked.Owner == kInputRead; });
}

void RefuseFileRead(const std::string& named, const std::filesystem::path& target) {
  const std::string refused = "refusing to write " + named + ": ";
  if (struct stat st {}; ::stat(target.c_str(), &st) == 0) {
    TFileIdentity identity;
    // Anything but a regular file is never read into the record; the
    // writer refuses it anyway.
    if (!IdentityOf(AT_FDCWD, target.c_str(), identity)) return;
    const TRunningProgram& program = RunningProgram();
    if (program.Known && program.Identity.Matches(identity))
      throw EOutputRefused(refused + "it is " + program.Name + ", the program running this command");
    TReadRecord& record = Record();
    std::lock_guard lock(record.Mutex);
    const auto at = record.Files.find(FileKeyOf(identity));
    if (at == record.Files.end()) return;
    const TFileRead& file = at->second;
    if (!file.Identity.Matches(identity) || Replaceable(file.Owner)) return;
    throw EOutputRefused(refused + "it is " + file.Name + ", " +
                         (file.Owner == kDocumentRead ? record.DocumentRole : "a file this command has read"));
  }
  TReadRecord& record = Record();
  {
    std::lock_guard lock(record.Mutex);
    if (record.Places.empty()) return;
  }
  const std::string place = PlaceOfFile(target);
  std::lock_guard lock(record.Mutex);
  for (const TPlaceLookedFor& looked : record.Places)
    if (looked.Place == place && !Replaceable(looked.Owner)) throw EOutputRefused(refused + looked.Reason);
}

void NoteFileReplaced(unsigned long long device, unsigned long long inode, const std::filesystem::path& target) {
  TFileIdentity now;
  if (!IdentityOf(AT_FDCWD, target.c_str(), now)) return;
  TReadRecord& record = Record();
  std::lock_guard lock(record.Mutex);
  const auto at = record.Files.find({device, inode});
  if (at == record.Files.end()) return;
  TFileRead file = std::move(at->second);
  record.Files.erase(at);
  file.Identity = now;
  record.Files.insert_or_assign(FileKeyOf(now), std::move(file));
}

}  // namespace gd::platform
