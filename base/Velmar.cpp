// Velmar primitives: 128-bit compare-exchange, aligned blocks, the timer,
// events, threads and the lock-free stack.
#include "base/Velmar.h"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace gd {

// ---------------------------------------------------------------------------
// Atomics
// ---------------------------------------------------------------------------

namespace {
using Bits128 = unsigned __int128;

// Exchanges compare all 128 bits, so pointer and tag must both match.
Bits128 ToBits(TVelmarTaggedPointerPair pair) { return std::bit_cast<Bits128>(pair); }
TVelmarTaggedPointerPair FromBits(Bits128 bits) { return std::bit_cast<TVelmarTaggedPointerPair>(bits); }
}  // namespace

TVelmarAtomicPair::TVelmarAtomicPair(TVelmarTaggedPointerPair value) : bits_(ToBits(value)) {}

// x86-64 guarantees 16-byte atomicity for cmpxchg16b; Intel and AMD also
// guarantee it for aligned MOVDQA on processors that support AVX (Intel SDM
// vol. 3A, 9.1.1; AMD APM vol. 2, 7.3.2). Where that holds, reads and writes
// are plain 16-byte moves; elsewhere a read is a compare-exchange that writes
// back what it finds. ThreadSanitizer knows only the compare-exchange as an
// atomic access, so its builds always take that path.
namespace {
bool HaveAtomicVectorMoves() {
#if defined(__SANITIZE_THREAD__)
  return false;
#else
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") && (__builtin_cpu_is("intel") || __builtin_cpu_is("amd"));
#endif
}
// Set during static initialization. Code that runs before that sees false and takes the
// compare-exchange path, which works on every processor this is built for.
const bool kAtomicVectorMoves = HaveAtomicVectorMoves();
}  // namespace

TVelmarTaggedPointerPair TVelmarAtomicPair::Load() const {
  if (kAtomicVectorMoves) {
    Bits128 value;
    // The memory clobber keeps the compiler from moving other accesses
    // across the read; the processor orders it as an acquire.
    asm volatile("movdqa %1, %%xmm15\n\tmovq %%xmm15, %%rax\n\tpextrq $1, %%xmm15, %%rdx"
                 : "=A"(value)
                 : "m"(bits_)
                 : "xmm15", "memory");
    return FromBits(value);
  }
  // Exchanging 0 for 0 never changes the value: a zero pair is overwritten with zero, and with any
  // other the comparison fails. Both ways the old value comes back.
  return FromBits(__sync_val_compare_and_swap(&bits_, Bits128{0}, Bits128{0}));
}

void TVelmarAtomicPair::Store(TVelmarTaggedPointerPair value) {
  const Bits128 desired = ToBits(value);
  if (kAtomicVectorMoves) {
    asm volatile("movq %%rax, %%xmm15\n\tpinsrq $1, %%rdx, %%xmm15\n\tmovdqa %%xmm15, %0"
                 : "=m"(bits_)
                 : "A"(desired)
                 : "xmm15", "memory");
    return;
  }
  // This exchange only reads, to get a first guess for the loop. Each failed round returns the
  // current value, which becomes the next guess, until the guess is what gets replaced.
  Bits128 expected = __sync_val_compare_and_swap(&bits_, Bits128{0}, Bits128{0});
  for (;;) {
    const Bits128 found = __sync_val_compare_and_swap(&bits_, expected, desired);
    if (found == expected) return;
    expected = found;
  }
}

// Returns the pair found in destination; the exchange took place exactly when that equals
// comparand. The new value comes before the comparand here, the reverse of the builtin's order.
TVelmarTaggedPointerPair CompareExchange128(TVelmarAtomicPair& destination, TVelmarTaggedPointerPair newValue,
                                            TVelmarTaggedPointerPair comparand) {
  return FromBits(__sync_val_compare_and_swap(&destination.bits_, ToBits(comparand), ToBits(newValue)));
}

// ---------------------------------------------------------------------------
// Aligned memory
// ---------------------------------------------------------------------------

void* GetMemAligned(std::size_t size, std::size_t alignment) {
  if (alignment == 0) alignment = 1;
  // The cap keeps bit_ceil and the sum for extra far from overflow.
  if (alignment > (std::size_t{1} << 30)) throw std::bad_alloc();
  alignment = std::bit_ceil(alignment);
  // Leaves room for the saved block address and for rounding up. With alignment 64 and a block at
  // 0x1010, the result starts from 0x1018 and rounds up to 0x1040, and the address 0x1010 is kept
  // at 0x1038.
  const std::size_t extra = 2 * alignment + 8;
  if (size > std::numeric_limits<std::size_t>::max() - extra) throw std::bad_alloc();
  // calloc makes the memory start out zeroed, which callers get as part of the result.
  void* block = std::calloc(1, size + extra);
  if (block == nullptr) throw std::bad_alloc();
  std::uintptr_t result = reinterpret_cast<std::uintptr_t>(block) + 8;
  if (alignment > 1) result = (result + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
  reinterpret_cast<void**>(result)[-1] = block;
  return reinterpret_cast<void*>(result);
}

void FreeMemAligned(void*& pointer) {
  if (pointer == nullptr) return;
  // The word before the data holds the address calloc gave, so only pointers from GetMemAligned
  // may come here. Clearing the caller's variable makes a second call with it do nothing.
  std::free(static_cast<void**>(pointer)[-1]);
  pointer = nullptr;
}

// ---------------------------------------------------------------------------
// Timer
// ---------------------------------------------------------------------------

namespace {
std::int64_t MonotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool SystemFrequency(std::int64_t& frequency) {
  timespec resolution{};
  if (clock_getres(CLOCK_MONOTONIC, &resolution) != 0) return false;
  frequency = 1000000000;  // clock_gettime counts nanoseconds
  return true;
}

bool SystemCounter(std::int64_t& counter) {
  timespec now{};
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  counter = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  return true;
}

// The cut to 32 bits makes this wrap to 0 about every 49.7 days.
std::uint32_t SystemMilliseconds() { return static_cast<std::uint32_t>(MonotonicNanoseconds() / 1000000); }

const TVelmarCounterSource kSystemSource{SystemFrequency, SystemCounter, SystemMilliseconds};
}  // namespace

const TVelmarCounterSource& VelmarSystemCounterSource() { return kSystemSource; }

TVelmarHighResolutionTimer::TVelmarHighResolutionTimer() : TVelmarHighResolutionTimer(kSystemSource) {}

TVelmarHighResolutionTimer::TVelmarHighResolutionTimer(const TVelmarCounterSource& source) : source_(&source) {
  std::int64_t frequency = 0;
  if (!source.QueryFrequency(frequency) || frequency <= 0) {
    // 1000 ticks a second fits the millisecond count that GetTime falls back on when the counter
    // cannot be read.
    frequency_ = 1000;
    frequencyShift_ = 0;
  } else {
    // Halve until it fits 29 bits so that products with small factors stay
    // far from overflow.
    while (frequency > 0x1FFFFFFF) {
      // The system source's 1000000000 is halved once, to 500000000, so one tick is then 2 ns. The
      // shift count is kept because GetTime must scale the counter alike.
      frequency >>= 1;
      ++frequencyShift_;
    }
    frequency_ = frequency;
  }
  // Adding half the divisor rounds to the nearest tick. At 500000000 ticks a second a millisecond
  // is 500000 ticks; at the fallback rate of 1000 the first four intervals are 1, 2, 4 and 250.
  millisecondInterval_ = (frequency_ + 500) / 1000;
  twoMillisecondInterval_ = (frequency_ + 250) / 500;
  fourMillisecondInterval_ = (frequency_ + 125) / 250;
  quarterSecondInterval_ = (frequency_ + 2) / 4;
  minuteInterval_ = frequency_ * 60;
  hourInterval_ = frequency_ * 3600;
}

std::int64_t TVelmarHighResolutionTimer::GetTime() const {
  std::int64_t counter = 0;
  if (!source_->QueryCounter(counter)) counter = static_cast<std::int64_t>(source_->MillisecondTicks());
  // Drops as many bits as the constructor took off the frequency: a system counter of 3000000000
  // ns becomes 1500000000 ticks, still 3 seconds at 500000000 a second.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(counter) >> frequencyShift_);
}

double TVelmarHighResolutionTimer::ToFloatSeconds(std::int64_t ticks) const {
  if (frequency_ == 0) return 0.0;
  return static_cast<double>(ticks) / static_cast<double>(frequency_);
}

std::int64_t TVelmarHighResolutionTimer::ToNanoseconds(std::int64_t ticks) const {
  if (frequency_ == 1000000000) return ticks;
  if (frequency_ == 0) return 0;
  // 128-bit intermediate: ticks x 10^9 leaves 64 bits after about 9.2e9
  // ticks (15 minutes at 10 MHz, 18 seconds at 500 MHz).
  const __int128 scaled = static_cast<__int128>(ticks) * 1000000000 + ((frequency_ + 1) >> 1);
  const __int128 result = scaled / frequency_;
  // Results outside 64 bits, some 292 years either way, stop at the limit; the plain cast would
  // wrap.
  if (result > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (result < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(result);
}

// ---------------------------------------------------------------------------
// Condition variables and events
// ---------------------------------------------------------------------------

void TVelmarConditionVariable::Sleep(TVelmarConditionVariableLock& lock) {
  std::unique_lock<std::mutex> held(lock.mutex_, std::adopt_lock);
  // The caller must already own the lock, as adopt_lock takes it over without locking. The wait
  // may also end without a notification, so callers have to check their condition again.
  condition_.wait(held);
  held.release();  // the caller still holds the lock
}

TVelmarEvent::TVelmarEvent(bool manualReset, bool initialState)
    : manualReset_(manualReset), signaled_(initialState) {}

void TVelmarEvent::SetEvent() {
  // Notify under the lock: a waiter may free the event as soon as it wakes.
  std::lock_guard<std::mutex> held(mutex_);
  // The flag outlasts the call: with nobody waiting, the next WaitFor returns at once. Several
  // calls before a wait count as one.
  signaled_ = true;
  if (manualReset_) {
    condition_.notify_all();
  } else {
    condition_.notify_one();
  }
}

void TVelmarEvent::ResetEvent() {
  std::lock_guard<std::mutex> held(mutex_);
  signaled_ = false;
}

TVelmarWaitResult TVelmarEvent::WaitFor(std::uint32_t timeoutMilliseconds) {
  std::unique_lock<std::mutex> held(mutex_);
  if (timeoutMilliseconds == kVelmarInfinite) {
    // The predicate covers both a wake-up without a signal and an event set before the wait began.
    condition_.wait(held, [this] { return signaled_; });
  } else if (!condition_.wait_for(held, std::chrono::milliseconds(timeoutMilliseconds),
                                  [this] { return signaled_; })) {
    return TVelmarWaitResult::Timeout;
  }
  // Cleared under the same lock that saw it set, so one signal of an auto-reset event releases one
  // waiter. A manual-reset event stays set until ResetEvent.
  if (!manualReset_) signaled_ = false;
  return TVelmarWaitResult::Signaled;
}

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------

pid_t VelmarCurrentThreadID() {
  thread_local pid_t id = 0;
  // 0 is no valid thread ID, so it can mean "not asked yet"; the system call is made once per
  // thread.
  if (id == 0) id = gettid();
  return id;
}

TVelmarThread::TVelmarThread(std::size_t stackSize) : stackSize_(stackSize) {}

TVelmarThread::~TVelmarThread() {
  if (!started_ || joined_) return;
  // This only requests the end. WaitFor below then blocks until Execute returns, however long that
  // takes.
  Terminate();
  if (pthread_equal(pthread_self(), handle_)) {
    pthread_detach(handle_);  // a thread cannot wait for itself
    return;
  }
  WaitFor();
}

void* TVelmarThread::Entry(void* self) {
  auto* thread = static_cast<TVelmarThread*>(self);
  // Stored by the new thread itself, so the ID may not be there yet when Start returns.
  thread->threadId_.store(VelmarCurrentThreadID());
  try {
    thread->Execute();
  } catch (...) {
    // Kept for the owner (FatalException); a thread has nobody to throw to.
    thread->fatalException_ = std::current_exception();
  }
  // Must come after the exception is stored: FatalException reads fatalException_ only once it
  // sees this flag, and that order keeps the two threads from touching it at the same time.
  thread->finished_.store(true);
  return nullptr;
}

void TVelmarThread::Start() {
  // WaitFor leaves started_ set, so an object whose thread has been joined throws here too.
  if (started_) throw std::logic_error("Thread already started");
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_attr_init");
  if (stackSize_ != 0) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(stackSize_, PTHREAD_STACK_MIN);
    // Rounds up to whole pages: 100000 bytes become 102400 with pages of 4096.
    size = (size + page - 1) / page * page;
    error = pthread_attr_setstacksize(&attributes, size);
  }
  if (error == 0) error = pthread_create(&handle_, &attributes, &TVelmarThread::Entry, this);
  pthread_attr_destroy(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  // Set only after success, so a failed Start can be tried again and the destructor never joins a
  // thread that was not created.
  started_ = true;
}

void TVelmarThread::Terminate() {
  // The flag goes first so that TerminatedSet already finds it set.
  terminated_.store(true);
  TerminatedSet();
}

std::int32_t TVelmarThread::WaitFor() {
  // A thread may be joined only once. The mutex makes further callers wait for the first one's
  // join; they then find joined_ set and just return the value.
  std::lock_guard<std::mutex> held(joinMutex_);
  if (started_ && !joined_) {
    if (pthread_equal(pthread_self(), handle_)) throw std::logic_error("Thread cannot wait for itself");
    pthread_join(handle_, nullptr);
    joined_ = true;
  }
  return returnValue_.load();
}

std::exception_ptr TVelmarThread::FatalException() const {
  return finished_.load() ? fatalException_ : std::exception_ptr();
}

// ---------------------------------------------------------------------------
// Lock-free stack
// ---------------------------------------------------------------------------

namespace {
// The link in an element's first word. Accessed atomically: a pop may read
// it while the thread that took the element first writes it.
std::atomic_ref<std::uintptr_t> LinkOf(void* element) {
  // The link takes over the first word of the element, so an element needs room and alignment for
  // a pointer there, and that word's content is lost on a push.
  return std::atomic_ref<std::uintptr_t>(*static_cast<std::uintptr_t*>(element));
}
}  // namespace

void TVelmarThreadSafeStack::Push(void* element) { PushChain(element, element); }

// The caller must have linked first to last through their first words beforehand; only the link of
// last is written here.
void TVelmarThreadSafeStack::PushChain(void* first, void* last) {
  TVelmarTaggedPointerPair head = head_.Load();
  for (;;) {
    // Rewritten on every round, since a failed exchange means the head has changed. The relaxed
    // order is enough because the exchange that publishes the element is a full barrier.
    LinkOf(last).store(reinterpret_cast<std::uintptr_t>(head.Pointer), std::memory_order_relaxed);
    const TVelmarTaggedPointerPair found = CompareExchange128(head_, {first, head.Tag + 1}, head);
    if (found == head) return;
    head = found;
  }
}

void* TVelmarThreadSafeStack::Pop() {
  TVelmarTaggedPointerPair head = head_.Load();
  for (;;) {
    if (head.Pointer == nullptr) return nullptr;
    // Another thread may have popped this element meanwhile, so next can be stale. The exchange
    // then fails and drops it, but the element's memory must stay readable while pops are running.
    void* next = reinterpret_cast<void*>(LinkOf(head.Pointer).load(std::memory_order_relaxed));
    // The tag catches a head that left and came back. Say this thread read A with tag 5 and next
    // B; others pop A and B and push A again, leaving A with tag 8. The pointer matches, the tag
    // does not, and B is not put back.
    const TVelmarTaggedPointerPair found = CompareExchange128(head_, {next, head.Tag + 1}, head);
    if (found == head) return head.Pointer;
    head = found;
  }
}

}  // namespace gd
