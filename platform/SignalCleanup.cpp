#include "platform/SignalCleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <cstring>

namespace gd::platform {

namespace {

enum : int { kFree = 0, kClaimed = 1, kLive = 2 };

struct TemporarySlot {
  std::atomic<int> state{kFree};
  bool folder = false;
  char path[PATH_MAX] = {};
};

TemporarySlot gTemporaries[kMaxTemporaries];

// The scope's stop request: which signals only ask, and where.
std::atomic<std::uint64_t> gStopSignals{0};
std::atomic<volatile std::sig_atomic_t*> gStopFlag{nullptr};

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

extern "C" void OnTerminatingSignal(int signal) {
  const int saved = errno;
  volatile std::sig_atomic_t* flag = gStopFlag.load();
  if (flag != nullptr && *flag == 0 && signal < 64 && (gStopSignals.load() >> signal & 1) != 0) {
    *flag = signal;
    errno = saved;
    return;
  }
  RemoveRegisteredTemporaries();
  // The default action, delivered at once (SA_NODEFER): the process ends as
  // the signal says.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  errno = saved;
}

}  // namespace

int RegisterTemporary(const char* path, bool folder) noexcept {
  const std::size_t length = std::strlen(path);
  if (length >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxTemporaries; ++i) {
    int expected = kFree;
    if (!gTemporaries[i].state.compare_exchange_strong(expected, kClaimed)) continue;
    std::memcpy(gTemporaries[i].path, path, length + 1);
    gTemporaries[i].folder = folder;
    gTemporaries[i].state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void UnregisterTemporary(int slot) noexcept {
  if (slot >= 0 && slot < kMaxTemporaries) gTemporaries[slot].state.store(kFree, std::memory_order_release);
}

void RemoveRegisteredTemporaries() noexcept {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.state.load(std::memory_order_acquire) != kLive) continue;
    if (slot.folder) {
      RemoveFolderTree(AT_FDCWD, slot.path, 4);
    } else {
      ::unlink(slot.path);
    }
  }
}

SignalCleanupScope::SignalCleanupScope(std::initializer_list<int> stopSignals, volatile std::sig_atomic_t* stopFlag) {
  std::uint64_t mask = 0;
  for (int signal : stopSignals)
    if (signal > 0 && signal < 64) mask |= std::uint64_t{1} << signal;
  gStopSignals.store(mask);
  gStopFlag.store(stopFlag);
  for (std::size_t i = 0; i < std::size(kTerminatingSignals); ++i) {
    const int signal = kTerminatingSignals[i];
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
}

}  // namespace gd::platform
