// Temporary files and work folders that a terminating signal removes.
//
// A file written beside its target and renamed over it when complete
// (FileStream::CreateTemporaryFor, ReplaceFileAtomically, StagedFiles) is
// removed by its owner on every failure; a signal that ends the process
// skips the owner. So every temporary is made by CreateTemporary, which
// installs the cleanup for the terminating signals that the process leaves
// at their default action before it makes the first one, and registers it:
// such a signal removes every temporary registered at that moment and then
// ends the process as it would have (its default action, so the parent sees
// the signal). No command has to ask for it, and none can forget it.
// Signals the process ignores (SIG_IGN, as nohup sets SIGHUP) stay ignored,
// and signals it handles itself keep their handlers. A SignalCleanupScope
// installs the cleanup over any handler for its lifetime, and lets a
// command choose signals that only ask its work to stop.
//
// The table is fixed (kMaxTemporaries paths of up to PATH_MAX bytes) and the
// removal uses only async-signal-safe calls (unlink, openat, getdents64,
// unlinkat, rmdir), so it can run inside a signal handler. A path that does
// not fit is not registered: its owner still removes it on every ordinary
// path. A temporary belongs to the process that registered it: a forked
// child's signal removes none of its parent's.
#pragma once

#include <csignal>
#include <initializer_list>
#include <string>

namespace gd::platform {

inline constexpr int kMaxTemporaries = 32;

// Makes a temporary from `pattern` (a path ending in "XXXXXX", which this
// fills in) and registers it, with the terminating signals held off from
// before the one until after the other (TerminationHold, which installs the
// cleanup first), so that no signal finds it made and not yet registered,
// not even on the first temporary of the process: a file (mkostemp,
// O_CLOEXEC; returns its descriptor) or a folder (mkdtemp; returns 0).
// Returns -1 with errno set when it cannot be made. *slot gets its entry
// (-1 when the table is full or the path too long); the owner removes the
// temporary first and then unregisters it.
int CreateTemporary(std::string& pattern, bool folder, int* slot);

// Registers a temporary file (or a work folder, removed with the files in
// it) and installs the cleanup as above; returns its slot, or -1 when the
// table is full or the path too long.
int RegisterTemporary(const char* path, bool folder) noexcept;
// Registers a folder the run made for its output (and installs the cleanup
// as above). A signal removes it only when it is empty, after the
// temporaries and work folders and newest registration first, so that a
// chain of made folders goes from the innermost out and a folder holding
// anything else (another run's files put there meanwhile) stays. Returns
// the slot, or -1 as RegisterTemporary does.
int RegisterMadeFolder(const char* path) noexcept;
// Forgets a slot (its owner removed or renamed the path); -1 is ignored.
void UnregisterTemporary(int slot) noexcept;
// Removes every temporary this process registered; async-signal-safe.
void RemoveRegisteredTemporaries() noexcept;

// The signals whose default action ends the process and that arrive from
// outside (not the faults a crash report handles).
inline constexpr int kTerminatingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM,
                                              SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM};

// While one lives (on any thread), a terminating signal that the cleanup
// handles does not end the process at once: it is kept, and the process
// ends by it (the temporaries removed first) when the last hold ends. A
// hold installs the cleanup as it begins (signals at their default action
// would not wait for it otherwise). For the few steps that must not be cut
// apart and never wait on anything outside: a temporary made and
// registered, the renames of a commit and their undoing (a commit cut
// half-way left some files new and some old, and the removal of its work
// folder then took the old ones with it).
class TerminationHold {
 public:
  TerminationHold() noexcept;
  ~TerminationHold();
  TerminationHold(const TerminationHold&) = delete;
  TerminationHold& operator=(const TerminationHold&) = delete;
};

// For a process that outlives a failed write (the editor, where it would
// take the user's unsaved edits with it): a write past the file-size limit
// (RLIMIT_FSIZE) fails with EFBIG, "File too large", as a write to a full
// disk fails with ENOSPC, instead of SIGXFSZ ending the process. SIGXFSZ
// gets a handler that does nothing rather than SIG_IGN, which the programs
// the process starts would inherit; neither the cleanup nor a
// SignalCleanupScope takes it over afterwards. Command-line tools do not
// call it: there the limit ends the command by the signal.
void TreatFileSizeLimitAsWriteError() noexcept;

// Installs the cleanup for the terminating signals, over any handler but
// SIG_IGN; the previous handlers come back when the scope ends (the cleanup
// stays for those at their default action while temporaries are
// registered). A signal listed in `stopSignals` only asks the work to stop
// the first time it arrives (*stopFlag becomes the signal's number; the
// work polls it and ends with its files in order); the second time it
// removes the temporaries and ends the process like the others.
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
