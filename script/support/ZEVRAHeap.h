// What an engine instance holds of the engine's heap, the most its host lets
// it hold, and the engine's out-of-memory error.
//
// Every block of the engine's heap (garbage-collected objects, property
// records and index tables, array element stores, binding items, strings and
// their append buffers) comes from ZEVRAPoolAllocate, which charges it to the
// account that is current on the calling thread and refuses a block that
// would take the account past its limit. An instance makes its account
// current while it builds its realm, compiles, runs and is torn down
// (TZEVRAHeapScope); blocks made or freed outside those scopes (a host
// converting a value) are not counted, so the count is a close estimate, not
// a ledger. Nothing here reads the system's memory: a host that wants a
// budget calls SetLimit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

namespace gd::script {

// The engine's out-of-memory error: an allocation failed, or a block would
// have taken the instance's heap past its limit. It ends the running script:
// no catch or finally clause of the script takes it, and TZEVRA::Execute
// passes it to the host (a plain std::bad_alloc from anywhere inside the
// engine comes out as this one). A std::bad_alloc itself, so that code
// which already handles running out of memory handles it too, and made
// without allocating, so that raising it cannot fail the same way.
class EZEVRAOutOfMemory : public std::bad_alloc {
 public:
  EZEVRAOutOfMemory() noexcept = default;
  // limit: the account's limit in bytes that the block would have passed.
  explicit EZEVRAOutOfMemory(std::int64_t limit) noexcept : limit_(limit) {}
  const char* what() const noexcept override {
    return limit_ > 0 ? "Out of memory: the script's heap reached its limit" : "Out of memory";
  }
  // The limit that was reached, in bytes; 0 when the system had no memory.
  std::int64_t Limit() const noexcept { return limit_; }

 private:
  std::int64_t limit_ = 0;
};

// The host's periodic hook answered false: at a backward jump or trace point
// of the interpreter, between the pieces of a long copy, or while a built-in
// walked a long length or text (TZEVRAHeapAccount::PollWork). It ends the
// whole script, not just the code or built-in that was running: no catch or
// finally clause of the script takes it, a native function or conversion
// that was waiting for the stopped code does not complete, and
// TZEVRA::Execute returns without an exception (the host knows why it
// stopped).
class EZEVRAInterrupted : public std::exception {
 public:
  const char* what() const noexcept override { return "Interrupted"; }
};

struct TZEVRAHeapAccount {
  static constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  // Bytes of blocks charged and not yet freed (rounded to the pool's
  // 16-byte granule). May dip below 0 by what the instance freed of blocks
  // made outside its scopes. Brought up to date when a scope begins or
  // ends, at ZEVRAHeapSync and on the allocator's slower paths (the
  // thread counts small blocks on its own meanwhile).
  std::int64_t Held = 0;
  // The most Held has been, within kPeakStep below.
  std::int64_t Peak = 0;
  // Bytes of blocks beyond the pool's classes charged in all (never goes
  // down): the work of operations that are long because they copy much
  // (string doubling), not because they loop; the interpreter polls its
  // host's periodic hook for it.
  std::uint64_t Charged = 0;
  // Set each time Charged passes another kPollBytes; the interpreter polls
  // the periodic hook and clears it.
  bool PollDue = false;
  std::uint64_t NextPoll = kPollBytes;
  static constexpr std::uint64_t kPollBytes = std::uint64_t(32) << 20;
  // Called each time Charged passes NextCollect (a 32nd of what is held, at
  // least kCollectBytes, later), and when Held first passes the limit
  // (Urgent): the instance makes its interpreter's next collector trigger
  // come at once, so that a step runs even when few objects were made (the
  // collector paces itself by objects, and a few arrays with large stores
  // would otherwise fill a budget with garbage before the next cycle
  // began). It only moves counters: it runs inside an allocation.
  void (*RequestCollect)(void* context) = nullptr;
  void* RequestCollectContext = nullptr;
  std::uint64_t NextCollect = kCollectBytes;
  static constexpr std::uint64_t kCollectBytes = std::uint64_t(8) << 20;

  // Held passed the limit and the interpreter was asked for a whole
  // collection at its next safe point (RequestCollect): until it runs,
  // blocks are granted up to an eighth beyond the limit, as the heap may be
  // full of garbage the collector has not reached yet.
  bool Urgent = false;
  // That collection left the heap more than seven eighths full: the next
  // block past the limit is refused at once (instead of collecting over and
  // over for a heap whose live data fills the budget). Each top-level run
  // starts without it.
  bool Exhausted = false;

  // A block that would take Held past the limit is refused with
  // EZEVRAOutOfMemory; kNoLimit by default.
  void SetLimit(std::int64_t bytes);
  std::int64_t GetLimit() const { return Limit; }
  // Asked between the pieces of a long copy (ZEVRACopyUnits) and every
  // kPollWork units of a built-in's work (PollWork); false stops the copy or
  // the built-in with EZEVRAInterrupted. The instance sets it to its
  // periodic hook.
  bool (*Interrupt)(void* context) = nullptr;
  void* InterruptContext = nullptr;

  // Work that built-ins count as they go (a unit is about one element read
  // or written, one step of the regular-expression matcher, or
  // kPollUnitChars characters scanned or copied), so that one call that
  // walks 2^32 - 1 indices or builds hundreds of megabytes of text asks the
  // host at a bounded interval of work, as the interpreter does at its
  // backward jumps. Interrupt is asked each time Work passes kPollWork.
  std::uint32_t Work = 0;
  static constexpr std::uint32_t kPollWork = 1u << 14;
  static constexpr std::uint32_t kPollUnitChars = 64;
  void PollWork(std::uint32_t units = 1) {
    if ((Work += units) >= kPollWork) [[unlikely]]
      PollNow();
  }
  // Asks Interrupt now and starts Work afresh: EZEVRAInterrupted when it
  // answers false.
  void PollNow();

  // Room left under the limit, in bytes (0 when none).
  std::int64_t Room() const { return Held >= Limit ? 0 : Limit - Held; }

  // Held above this takes the allocation's slower path, which records the
  // peak and checks the limit: the lower of the limit and the peak plus
  // kPeakStep, so that a growing heap takes it once per step. Whoever
  // changes it while the account is current calls ZEVRAHeapSync.
  std::int64_t CheckAt = 0;
  static constexpr std::int64_t kPeakStep = 64 << 10;

 private:
  std::int64_t Limit = kNoLimit;
};

// Steps of a loop whose every step is cheap (an index visited, a record
// passed over), counted in a local and handed to an account in batches of
// kBatch: a step costs an increment and a compare of a register, not a
// store. What is left short of a batch when the loop ends is dropped: less
// than a batch per call, which the caller's own polls (the interpreter's
// backward jumps) bound.
class TZEVRAWorkSteps {
 public:
  explicit TZEVRAWorkSteps(TZEVRAHeapAccount& account) : account_(account) {}
  void Step() {
    if (++steps_ == kBatch) [[unlikely]] {
      steps_ = 0;
      account_.PollWork(kBatch);
    }
  }
  static constexpr std::uint32_t kBatch = 64;

 private:
  TZEVRAHeapAccount& account_;
  std::uint32_t steps_ = 0;
};

// Makes an account current on this thread for its lifetime (nil: none);
// the previous one is current again afterwards. Scopes nest.
class TZEVRAHeapScope {
 public:
  explicit TZEVRAHeapScope(TZEVRAHeapAccount* account) noexcept;
  ~TZEVRAHeapScope();
  TZEVRAHeapScope(const TZEVRAHeapScope&) = delete;
  TZEVRAHeapScope& operator=(const TZEVRAHeapScope&) = delete;

 private:
  TZEVRAHeapAccount* previous_;
};

// The account current on this thread (nil: none).
TZEVRAHeapAccount* ZEVRACurrentHeapAccount() noexcept;
// Brings the current account's Held up to date, and makes a change of its
// CheckAt count.
void ZEVRAHeapSync() noexcept;

// Raises EZEVRAOutOfMemory when the current account has no room for a block
// of bytes (a built-in that is about to build a long text in memory of its
// own asks first, so that the temporary stays within the budget too).
void ZEVRACheckHeapRoom(std::uint64_t bytes);

// Charges bytes that the engine holds in memory of its own (a compiled
// regular expression's program) to the current account as a block of that
// size would be (EZEVRAOutOfMemory past the limit, nothing charged then);
// ZEVRAHeapDischarge gives them back, as a free of such a block would.
void ZEVRAHeapCharge(std::size_t bytes);
void ZEVRAHeapDischarge(std::size_t bytes) noexcept;
// Such a charge held by the object it counts, given back when it goes.
class TZEVRAHeapCharge {
 public:
  TZEVRAHeapCharge() noexcept = default;
  ~TZEVRAHeapCharge() { ZEVRAHeapDischarge(bytes_); }
  TZEVRAHeapCharge(const TZEVRAHeapCharge&) = delete;
  TZEVRAHeapCharge& operator=(const TZEVRAHeapCharge&) = delete;
  // Charges or gives back the difference from what is held now.
  void Set(std::size_t bytes);
  std::size_t Bytes() const noexcept { return bytes_; }

 private:
  std::size_t bytes_ = 0;
};

// PollWork of the account current on this thread (none: nothing to ask),
// for code that has no instance at hand (the regular-expression matcher,
// the string support). Callers that loop count locally and report their
// work in batches, as this is a call.
void ZEVRAPollWork(std::uint32_t units);
// Characters as poll units (see TZEVRAHeapAccount::kPollUnitChars).
inline std::uint32_t ZEVRACharsAsWork(std::size_t chars) {
  return static_cast<std::uint32_t>(std::min<std::size_t>(chars / TZEVRAHeapAccount::kPollUnitChars,
                                                          TZEVRAHeapAccount::kPollWork));
}

// Copies n code units; a copy of more than kPolledCopyUnits goes in pieces
// of that size and asks the current account's Interrupt between them
// (EZEVRAInterrupted when it answers false: the caller frees what it made).
void ZEVRACopyUnits(char16_t* to, const char16_t* from, std::size_t n);
inline constexpr std::size_t kPolledCopyUnits = std::size_t(4) << 20;

}  // namespace gd::script
