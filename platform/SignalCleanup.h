// Temporary files and work folders that a terminating signal removes.
//
// A file written beside its target and renamed over it when complete
// (FileStream::CreateTemporaryFor, ReplaceFileAtomically, StagedFiles) is
// removed by its owner on every failure; a signal that ends the process
// skips the owner. While a SignalCleanupScope lives, the terminating signals
// remove every temporary that is registered at that moment and then end the
// process as the signal would have (its default action, so the parent sees
// the signal). Signals the process ignores (SIG_IGN, as nohup sets SIGHUP)
// stay ignored.
//
// The table is fixed (kMaxTemporaries paths of up to PATH_MAX bytes) and the
// removal uses only async-signal-safe calls (unlink, openat, getdents64,
// unlinkat, rmdir), so it can run inside a signal handler. A path that does
// not fit is not registered: its owner still removes it on every ordinary
// path.
#pragma once

#include <csignal>
#include <initializer_list>

namespace gd::platform {

inline constexpr int kMaxTemporaries = 32;

// Registers a temporary file (or a work folder, removed with the files in
// it); returns its slot, or -1 when the table is full or the path too long.
int RegisterTemporary(const char* path, bool folder) noexcept;
// Forgets a slot (its owner removed or renamed the path); -1 is ignored.
void UnregisterTemporary(int slot) noexcept;
// Removes every registered temporary; async-signal-safe.
void RemoveRegisteredTemporaries() noexcept;

// The signals whose default action ends the process and that arrive from
// outside (not the faults a crash report handles).
inline constexpr int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                              SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM};

// Installs the cleanup for the terminating signals; the previous handlers
// come back when the scope ends. A signal listed in `stopSignals` only asks
// the work to stop the first time it arrives (*stopFlag becomes the signal's
// number; the work polls it and ends with its files in order); the second
// time it removes the temporaries and ends the process like the others.
class SignalCleanupScope {
 public:
  SignalCleanupScope() : SignalCleanupScope({}, nullptr) {}
  SignalCleanupScope(std::initializer_list<int> stopSignals, volatile std::sig_atomic_t* stopFlag);
  ~SignalCleanupScope();
  SignalCleanupScope(const SignalCleanupScope&) = delete;
  SignalCleanupScope& operator=(const SignalCleanupScope&) = delete;

 private:
  struct sigaction previous_[sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]] {};
  bool installed_[sizeof kTerminatingSignals / sizeof kTerminatingSignals[0]] {};
};

}  // namespace gd::platform
