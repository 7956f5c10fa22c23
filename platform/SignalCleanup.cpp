#include "platform/SignalCleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace gd::platform {

namespace {

enum : int { kFree = 0, kClaimed = 1, kLive = 2 };

// What a signal does with a registered path: unlink a file, remove a work
// folder with what is in it, or remove a folder the run made only when it
// is empty (rmdir).
enum class TKind : unsigned char { File, WorkFolder, MadeFolder };

struct TemporarySlot {
  std::atomic<int> state{kFree};
  TKind kind = TKind::File;
  pid_t owner = 0;
  // When it was registered: made folders go newest first.
  std::uint64_t order = 0;
  char path[PATH_MAX] = {};
};

TemporarySlot gTemporaries[kMaxTemporaries];
std::atomic<std::uint64_t> gRegistrations{0};

// The scope's stop request: which signals only ask, and where.
std::atomic<std::uint64_t> gStopSignals{0};
std::atomic<volatile std::sig_atomic_t*> gStopFlag{nullptr};

// TerminationHold: how many live, and the signal kept meanwhile.
std::atomic<int> gHolds{0};
std::atomic<int> gHeldSignal{0};

// Set by TreatFileSizeLimitAsWriteError: SIGXFSZ keeps its empty handler.
std::atomic<bool> gFileSizeLimitIsWriteError{false};

// Whether the cleanup is known to stand for every terminating signal left
// at its default action (checked again after a scope restored handlers).
std::atomic<bool> gCleanupInstalled{false};

struct LinuxDirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// The files of a folder, its folders (to a small depth) and the folder
// itself, with async-signal-safe calls only.
void RemoveFolderTree(int parent, const char* name, int depth) noexcept {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buffer[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      at += entry->reclen;
      if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
      if (::unlinkat(fd, entry->name, 0) != 0 && errno == EISDIR && depth > 0)
        RemoveFolderTree(fd, entry->name, depth - 1);
    }
  }
  ::close(fd);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the temporaries and ends the process by `signal`'s default
// action, delivered at once (the handler runs with SA_NODEFER, and a hold
// may end on a thread that blocks the signal).
void EndBySignal(int signal) noexcept {
  RemoveRegisteredTemporaries();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
}

extern "C" void OnTerminatingSignal(int signal) {
  const int saved = errno;
  volatile std::sig_atomic_t* flag = gStopFlag.load();
  if (flag != nullptr && *flag == 0 && signal < 64 && (gStopSignals.load() >> signal & 1) != 0) {
    *flag = signal;
    errno = saved;
    return;
  }
  // Kept first, then the holds looked at: a hold that ends meanwhile sees
  // the kept signal, or this handler sees no hold; at least one ends the
  // process.
  gHeldSignal.store(signal);
  if (gHolds.load() == 0) EndBySignal(signal);
  errno = saved;
}

// The cleanup for every terminating signal at its default action. Such a
// signal would end the process all the same, only without the cleanup, so
// the handler can stay for good; SA_RESTART because a kept signal returns
// from the handler into whatever the thread was doing.
void InstallCleanup() noexcept {
  if (gCleanupInstalled.load()) return;
  for (const int signal : kTerminatingSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = SA_NODEFER | SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
  gCleanupInstalled.store(true);
}

// The write that passed the limit fails with EFBIG all the same; the
// signal only has to end nothing.
extern "C" void OnFileSizeLimit(int) {}

bool AnyRegistered() noexcept {
  for (const TemporarySlot& slot : gTemporaries)
    if (slot.state.load(std::memory_order_acquire) != kFree) return true;
  return false;
}

}  // namespace

// The cleanup first: a hold only keeps a signal that reaches the handler,
// and a signal at its default action ends the process at once. So the
// handler stands before the steps the hold covers begin, such as making a
// temporary whose name the cleanup does not know until it is registered.
TerminationHold::TerminationHold() noexcept {
  InstallCleanup();
  gHolds.fetch_add(1);
}

TerminationHold::~TerminationHold() {
  if (gHolds.fetch_sub(1) == 1)
    if (const int signal = gHeldSignal.load(); signal != 0) EndBySignal(signal);
}

int CreateTemporary(std::string& pattern, bool folder, int* slot) {
  *slot = -1;
  const TerminationHold hold;
  int result = 0;
  if (folder) {
    if (::mkdtemp(pattern.data()) == nullptr) return -1;
  } else {
    result = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (result < 0) return -1;
  }
  *slot = RegisterTemporary(pattern.c_str(), folder);
  return result;
}

namespace {

int Register(const char* path, TKind kind) noexcept {
  InstallCleanup();
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    int expected = kFree;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(gTemporaries[i].path, path, length + 1);
    gTemporaries[i].kind = kind;
    gTemporaries[i].owner = ::getpid();
    gTemporaries[i].order = gRegistrations.fetch_add(1) + 1;
    gTemporaries[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

int RegisterTemporary(const char* path, bool folder) noexcept {
  return Register(path, folder ? TKind::WorkFolder : TKind::File);
}

int RegisterMadeFolder(const char* path) noexcept { return Register(path, TKind::MadeFolder); }

void UnregisterTemporary(int slot) noexcept {
  if (slot >= 0 && slot < kMaxTemporaries) gTemporaries[slot].state.store(kFree, std::memory_order_release);
}

void RemoveRegisteredTemporaries() noexcept {
  const pid_t self = ::getpid();
  const auto live = [self](const TemporarySlot& slot) {
    return slot.state.load(std::memory_order_acquire) == kLive && slot.owner == self;
  };
  for (TemporarySlot& slot : gTemporaries) {
    if (!live(slot)) continue;
    if (slot.kind == TKind::WorkFolder) {
      RemoveFolderTree(AT_FDCWD, slot.path, 4);
    } else if (slot.kind == TKind::File) {
      ::unlink(slot.path);
    }
  }
  // Then the folders the run made, once its own files are out of them,
  // newest (innermost) first; rmdir leaves every one that holds anything,
  // such as what another run put there meanwhile.
  for (std::uint64_t below = ~std::uint64_t{0};;) {
    const TemporarySlot* next = nullptr;
    for (const TemporarySlot& slot : gTemporaries)
      if (live(slot) && slot.kind == TKind::MadeFolder && slot.order < below && (next == nullptr || slot.order > next->order))
        next = &slot;
    if (next == nullptr) break;
    ::rmdir(next->path);
    below = next->order;
  }
}

void TreatFileSizeLimitAsWriteError() noexcept {
  gFileSizeLimitIsWriteError.store(true);
  struct sigaction action {};
  action.sa_handler = OnFileSizeLimit;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGXFSZ, &action, nullptr);
}

SignalCleanupScope::SignalCleanupScope(std::initializer_list<int> stopSignals, volatile std::sig_atomic_t* stopFlag) {
  std::uint64_t mask = 0;
  for (int signal : stopSignals)
    if (signal > 0 && signal < 64) mask |= std::uint64_t{1} << signal;
  gStopSignals.store(mask);
  gStopFlag.store(stopFlag);
  for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i) {
    const int signal = kTerminatingSignals[i];
    if (signal == SIGXFSZ && gFileSizeLimitIsWriteError.load()) continue;
    if (::sigaction(signal, nullptr, &previous_[i]) != 0 || previous_[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    action.sa_flags = SA_NODEFER;
    sigemptyset(&action.sa_mask);
    installed_[i] = ::sigaction(signal, &action, nullptr) == 0;
  }
}

SignalCleanupScope::~SignalCleanupScope() {
  for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i)
    if (installed_[i]) ::sigaction(kTerminatingSignals[i], &previous_[i], nullptr);
  gStopFlag.store(nullptr);
  gStopSignals.store(0);
  // A handler set back to the default leaves a temporary that outlives the
  // scope without its cleanup: install it again for those.
  gCleanupInstalled.store(false);
  if (AnyRegistered()) InstallCleanup();
}

}  // namespace gd::platform
