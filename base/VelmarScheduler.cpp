// The job system: workers, queues per priority, work stealing, sleeping on
// idle, waiting that runs other jobs, the process-wide instance.
#include <fpu_control.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/Velmar.h"

namespace gd {

namespace {
constexpr std::int32_t kThreadTableSize = 4096;
constexpr std::int32_t kIdlePolls = 128;
// Spin-wait hints between a worker's empty polls: the 128 polls then cover
// a few hundred microseconds, so workers are still awake when the next burst
// of jobs (the next loop of a frame) arrives, and asleep soon after.
constexpr std::int32_t kIdlePause = 64;
constexpr std::uint32_t kMxcsrStatusFlags = 0x3F;

std::uint32_t ThreadTableHash(std::uint32_t id) {
  return ((id >> 24) * 0x012740A5u) ^ (id * 0x04F9FFB7u) ^ ((id >> 16) * 0x0466F45Du) ^ ((id >> 8) * 0x03000005u);
}
}  // namespace

// One worker: its queues, its allocator and (except for the creating thread)
// its system thread.
class alignas(64) TVelmarJobWorkerThread {
 public:
  TVelmarJobWorkerThread(TVelmar* owner, std::int32_t threadIndex)
      : owner(owner),
        threadIndex(threadIndex),
        registeredEvent(std::make_unique<TVelmarEvent>(false, false)),
        allocator(this),
        jobQueues{TVelmarJobQueue(owner), TVelmarJobQueue(owner), TVelmarJobQueue(owner)},
        randomState(static_cast<std::uint32_t>(threadIndex + 1) * 0x4F9FFB7u) {
    if (randomState == 0) randomState = 1;
  }
  ~TVelmarJobWorkerThread();

  void Register();
  PVelmarJob GetJob();
  void ThreadProc();
  bool HasQueuedJobs() const {
    return jobQueues[0].HasJobs() || jobQueues[1].HasJobs() || jobQueues[2].HasJobs();
  }
  std::uint32_t NextRandom() {
    std::uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;
    return x;
  }

  TVelmar* owner;
  TVelmarJobWorkerThread* nextInChain = nullptr;
  std::int32_t threadIndex;
  std::uint32_t currentPriority = kVelmarJobPriorityNormal;
  std::int32_t profilerDepth = 0;
  pid_t threadId = 0;
  std::unique_ptr<TVelmarThread> systemThread;
  std::unique_ptr<TVelmarEvent> registeredEvent;
  TVelmarJobAllocator allocator;
  TVelmarJobQueue jobQueues[3];
  // Bit i: own queue i may hold jobs. Written only by this worker.
  alignas(64) std::atomic<std::uint32_t> queueBits{0};
  std::uint32_t randomState;
};

// A worker's own system thread.
class TVelmarWorkerSystemThread : public TVelmarThread {
 public:
  explicit TVelmarWorkerSystemThread(TVelmarJobWorkerThread* worker)
      : TVelmarThread(TVelmar::kWorkerStackSize), worker_(worker) {}
  ~TVelmarWorkerSystemThread() override {
    Terminate();
    WaitFor();
  }

 protected:
  void Execute() override {
    SetReturnValue(0);
    worker_->ThreadProc();
    SetReturnValue(1);
  }

 private:
  TVelmarJobWorkerThread* worker_;
};

TVelmarJobWorkerThread::~TVelmarJobWorkerThread() {
  if (systemThread && !systemThread->Finished()) {
    systemThread->Terminate();
    while (!systemThread->Finished()) {
      owner->WakeUpAll();
      sched_yield();
    }
  }
  systemThread.reset();
}

// ---------------------------------------------------------------------------
// Processors
// ---------------------------------------------------------------------------

namespace {
// Parses a sysfs CPU list such as "0-3,8,10-11". Values are bounded so that a
// damaged file cannot make us loop for long.
bool ParseCPUList(const std::string& text, std::vector<std::int32_t>& out) {
  constexpr long kMaxCPU = 1 << 20;
  out.clear();
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    while (!part.empty() && (part.back() == '\n' || part.back() == ' ')) part.pop_back();
    if (part.empty()) continue;
    const auto dash = part.find('-');
    char* end = nullptr;
    const long first = std::strtol(part.c_str(), &end, 10);
    long last = first;
    if (dash != std::string::npos) last = std::strtol(part.c_str() + dash + 1, &end, 10);
    if (first < 0 || last < first || last > kMaxCPU) return false;
    for (long cpu = first; cpu <= last; ++cpu) out.push_back(static_cast<std::int32_t>(cpu));
  }
  return true;
}

bool ReadFileText(const std::filesystem::path& file, std::string& text) {
  std::ifstream in(file);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// The calling thread's affinity, for any number of processors.
std::vector<bool> ProcessAffinity() {
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    cpu_set_t* set = CPU_ALLOC(count);
    if (set == nullptr) break;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      std::vector<bool> affinity(static_cast<std::size_t>(count));
      for (int cpu = 0; cpu < count; ++cpu) affinity[static_cast<std::size_t>(cpu)] = CPU_ISSET_S(cpu, size, set);
      CPU_FREE(set);
      return affinity;
    }
    CPU_FREE(set);
    if (errno != EINVAL) break;
  }
  return {};
}

void PinCurrentThread(std::int32_t cpu) {
  cpu_set_t* set = CPU_ALLOC(cpu + 1);
  if (set == nullptr) return;
  const std::size_t size = CPU_ALLOC_SIZE(cpu + 1);
  CPU_ZERO_S(size, set);
  CPU_SET_S(cpu, size, set);
  // Failure leaves the thread unpinned, which only costs locality.
  (void)pthread_setaffinity_np(pthread_self(), size, set);
  CPU_FREE(set);
}
}  // namespace

void TVelmar::GetCPUCoreCounts(std::int32_t& cores, std::int32_t& logical, const std::string& cpuRoot) {
  cores = 0;
  logical = 0;
  const std::filesystem::path root(cpuRoot);
  std::vector<std::int32_t> cpus;
  std::string text;
  if (ReadFileText(root / "online", text)) {
    if (!ParseCPUList(text, cpus)) return;
  } else {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(root, error)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
          name.find_first_not_of("0123456789", 3) == std::string::npos) {
        cpus.push_back(std::stoi(name.substr(3)));
      }
    }
  }
  // One entry per processor core: the set of logical processors that share it.
  std::set<std::vector<std::int32_t>> coreSets;
  std::vector<std::int32_t> siblings;
  for (const std::int32_t cpu : cpus) {
    const std::filesystem::path topology = root / ("cpu" + std::to_string(cpu)) / "topology";
    if (!ReadFileText(topology / "core_cpus_list", text) && !ReadFileText(topology / "thread_siblings_list", text)) {
      continue;
    }
    if (!ParseCPUList(text, siblings) || siblings.empty()) continue;
    std::sort(siblings.begin(), siblings.end());
    coreSets.insert(siblings);
  }
  for (const auto& set : coreSets) {
    ++cores;
    logical += static_cast<std::int32_t>(set.size());
  }
}

TVelmarAvailableCPUCores TVelmar::SelectAvailableCPUCores(std::int32_t n, std::int32_t processorCount,
                                                          const std::vector<bool>& affinity) {
  TVelmarAvailableCPUCores cores;
  for (std::int32_t j = 0; j < processorCount && static_cast<std::int32_t>(cores.size()) < n; ++j) {
    if (static_cast<std::size_t>(j) < affinity.size() && affinity[static_cast<std::size_t>(j)]) cores.push_back(j);
  }
  return cores;
}

TVelmarAvailableCPUCores TVelmar::GetAvailableCPUCores() {
  std::int32_t cores = 0;
  std::int32_t logical = 0;
  GetCPUCoreCounts(cores, logical);
  const std::int32_t n = logical != 0 ? logical : cores;
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  const std::vector<bool> affinity = ProcessAffinity();
  const std::int32_t processorCount =
      static_cast<std::int32_t>(std::max<long>(configured, static_cast<long>(affinity.size())));
  return SelectAvailableCPUCores(n, processorCount, affinity);
}

std::int32_t TVelmar::WorkerCountFor(std::int32_t available, std::int32_t maxThreads, std::int32_t threadHeadRoom) {
  std::int64_t count = static_cast<std::int64_t>(available) - threadHeadRoom;
  if (count < 1) count = 1;
  if (maxThreads > 0 && maxThreads < count) count = maxThreads;
  if (count > kMaxWorkers) count = kMaxWorkers;
  return static_cast<std::int32_t>(count);
}

// ---------------------------------------------------------------------------
// Creation and destruction
// ---------------------------------------------------------------------------

TVelmar::TVelmar(std::int32_t maxThreads, std::int32_t threadHeadRoom, bool doCPUCorePinning, bool sleepingOnIdle,
                 bool allWorkerThreadsHaveOwnSystemThreads, bool profiling)
    : doCPUCorePinning_(doCPUCorePinning),
      sleepingOnIdle_(sleepingOnIdle),
      allWorkerThreadsHaveOwnSystemThreads_(allWorkerThreadsHaveOwnSystemThreads) {
  // Workers compute with the creator's floating-point settings: x87 control
  // word (exception masks, precision, rounding) and MXCSR (exception masks,
  // rounding, flush-to-zero).
  fpu_control_t controlWord = 0;
  _FPU_GETCW(controlWord);
  x87ControlWord_ = controlWord;
  mxcsr_ = _mm_getcsr() & ~kMxcsrStatusFlags;
  if (profiling) profiler_ = std::make_unique<TVelmarProfiler>();

  availableCPUCores_ = GetAvailableCPUCores();
  countJobWorkerThreads_ =
      WorkerCountFor(static_cast<std::int32_t>(availableCPUCores_.size()), maxThreads, threadHeadRoom);

  startEvent_ = std::make_unique<TVelmarEvent>(true, false);
  globalAllocator_ = std::make_unique<TVelmarJobAllocator>(nullptr);
  for (auto& queue : globalJobQueues_) queue = std::make_unique<TVelmarJobQueue>(this);
  threadTable_ = std::make_unique<TVelmarJobWorkerThread*[]>(kThreadTableSize);

  workers_.reserve(static_cast<std::size_t>(countJobWorkerThreads_));
  try {
    for (std::int32_t i = 0; i < countJobWorkerThreads_; ++i) {
      workers_.push_back(std::make_unique<TVelmarJobWorkerThread>(this, i));
      TVelmarJobWorkerThread* worker = workers_.back().get();
      if (i != 0 || allWorkerThreadsHaveOwnSystemThreads_) {
        worker->systemThread = std::make_unique<TVelmarWorkerSystemThread>(worker);
        worker->systemThread->Start();
      } else {
        worker->Register();  // the creating thread becomes worker 0
      }
    }
    for (auto& worker : workers_) {
      worker->registeredEvent->WaitFor();
      worker->registeredEvent.reset();
    }
  } catch (...) {
    // Let the threads that did start run to their end before the members go.
    for (auto& worker : workers_) {
      if (worker->systemThread) worker->systemThread->Terminate();
    }
    startEvent_->SetEvent();
    workers_.clear();
    throw;
  }
  startEvent_->SetEvent();
}

TVelmar::~TVelmar() {
  startEvent_->SetEvent();  // no-op after a completed construction
  for (auto& worker : workers_) {
    if (worker->systemThread) worker->systemThread->Terminate();
  }
  WakeUpAll();
  for (auto& worker : workers_) {
    if (!worker->systemThread) continue;
    // A worker may be between its last look at the flag and its sleep.
    while (worker->systemThread->ReturnValue() == 0 && !worker->systemThread->Finished()) {
      WakeUpAll();
      sched_yield();
    }
    worker->systemThread->WaitFor();
  }
  workers_.clear();
  // Jobs still queued are not run.
}

// ---------------------------------------------------------------------------
// Process-wide instance
// ---------------------------------------------------------------------------

// Windows programs raise the process-wide timer resolution to 1 ms
// (timeBeginPeriod) for sleeps and timed waits; on Linux these are precise to
// microseconds already, so there is nothing to raise.
namespace {
struct GlobalInstanceState {
  TVelmarCriticalSection lock;
  std::unique_ptr<TVelmar> instance;
  std::atomic<TVelmar*> published{nullptr};
  ~GlobalInstanceState() { TVelmar::FreeGlobalInstance(); }
};

GlobalInstanceState& GlobalState() {
  static GlobalInstanceState state;
  return state;
}
}  // namespace

TVelmar* TVelmar::GetGlobalInstance() {
  GlobalInstanceState& state = GlobalState();
  if (TVelmar* instance = state.published.load(std::memory_order_acquire)) return instance;
  std::lock_guard<TVelmarCriticalSection> held(state.lock);
  if (!state.instance) {
    state.instance = std::make_unique<TVelmar>(-1, 0, true, true, false, false);
    state.published.store(state.instance.get(), std::memory_order_release);
  }
  return state.instance.get();
}

void TVelmar::FreeGlobalInstance() {
  GlobalInstanceState& state = GlobalState();
  std::lock_guard<TVelmarCriticalSection> held(state.lock);
  state.published.store(nullptr);
  state.instance.reset();
}

// ---------------------------------------------------------------------------
// Workers
// ---------------------------------------------------------------------------

void TVelmarJobWorkerThread::Register() {
  fpu_control_t controlWord = owner->x87ControlWord_;
  _FPU_SETCW(controlWord);
  _mm_setcsr(owner->mxcsr_);
  // Only threads of our own are pinned. On Linux a thread passes its affinity
  // on to every thread it creates later, so pinning the creating thread would
  // squeeze the audio, driver and server threads it starts onto one processor.
  const auto& cores = owner->availableCPUCores_;
  if (owner->doCPUCorePinning_ && systemThread && cores.size() > 1 &&
      static_cast<std::size_t>(threadIndex) < cores.size()) {
    PinCurrentThread(cores[static_cast<std::size_t>(threadIndex)]);
  }
  threadId = VelmarCurrentThreadID();
  {
    std::lock_guard<TVelmarCriticalSection> held(owner->threadTableLock_);
    TVelmarJobWorkerThread*& chain =
        owner->threadTable_[ThreadTableHash(static_cast<std::uint32_t>(threadId)) & (kThreadTableSize - 1)];
    nextInChain = chain;
    chain = this;
  }
  registeredEvent->SetEvent();
}

void TVelmarJobWorkerThread::ThreadProc() {
  Register();
  owner->startEvent_->WaitFor();
  owner->WaitForWork(this);
  std::int32_t idle = 0;
  while (!systemThread->Terminated()) {
    if (PVelmarJob job = GetJob()) {
      owner->ExecuteJob(job, this);
      idle = 0;
    } else if (idle < kIdlePolls) {
      ++idle;
      for (int i = 0; i < kIdlePause; ++i) CPUYield();
    } else {
      owner->WaitForWork(this);
      idle = 0;
    }
  }
}

std::uint32_t TVelmar::PublishQueueBits(std::uint32_t bits) {
  std::uint32_t found = anyQueueBits_.load();
  while ((found & bits) != bits && !anyQueueBits_.compare_exchange_weak(found, found | bits)) {
  }
  return found | bits;
}

// One priority level of a job search. The level's any-queue bit is cleared
// before the other workers' queues are looked at, and set again when work was
// seen there. A producer sets the bit after its push when it finds it clear,
// so a job is either seen by this scan or leaves the bit set for the next.
PVelmarJob TVelmar::ScanLevel(TVelmarJobWorkerThread* worker, int level) {
  const std::uint32_t m = 1u << level;
  if ((worker->queueBits.load(std::memory_order_relaxed) & m) != 0) {
    while (PVelmarJob job = worker->jobQueues[level].PopJob()) {
      if (job->IsActive()) return job;  // inactive jobs are passed over
    }
    worker->queueBits.fetch_and(~m);
  }

  const std::uint32_t random = worker->NextRandom();
  std::int32_t victim = static_cast<std::int32_t>(
      (static_cast<std::uint64_t>(countJobWorkerThreads_) * (random >> 16)) >> 16);
  anyQueueBits_.fetch_and(~m);
  bool sawWork = false;
  for (std::int32_t step = 0; step < countJobWorkerThreads_; ++step) {
    TVelmarJobWorkerThread* other = workers_[static_cast<std::size_t>(victim)].get();
    if (other != worker && (other->queueBits.load() & m) != 0) {
      if (PVelmarJob job = other->jobQueues[level].StealJob()) {
        if (other->jobQueues[level].HasJobs()) anyQueueBits_.fetch_or(m);
        if (job->IsActive()) return job;
      }
      if (other->jobQueues[level].HasJobs()) sawWork = true;
    }
    if (++victim == countJobWorkerThreads_) victim = 0;
  }

  if ((globalQueueBits_.load() & m) != 0) {
    std::lock_guard<TVelmarSlimReaderWriterLock> held(globalQueueLock_);
    if ((globalQueueBits_.load() & m) != 0) {
      PVelmarJob job = globalJobQueues_[level]->StealJob();
      if (job != nullptr && job->IsActive()) {
        if (globalJobQueues_[level]->HasJobs()) anyQueueBits_.fetch_or(m);
        return job;
      }
      if (!globalJobQueues_[level]->HasJobs()) globalQueueBits_.fetch_and(~m);
    }
  }
  if (sawWork) anyQueueBits_.fetch_or(m);
  return nullptr;
}

// High priority first; at each level the own queue, then the other workers
// from a random start, then the global queue.
PVelmarJob TVelmarJobWorkerThread::GetJob() {
  std::uint32_t bits = owner->anyQueueBits_.load();
  const std::uint32_t own = queueBits.load(std::memory_order_relaxed);
  if ((bits & own) != own) bits = owner->PublishQueueBits(own);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      const std::uint32_t mine = queueBits.load(std::memory_order_relaxed) | owner->globalQueueBits_.load();
      if (mine == 0) break;
      bits = owner->PublishQueueBits(mine);
    }
    for (int level = 0; level < 3; ++level) {
      if ((bits & (1u << level)) == 0) continue;
      if (PVelmarJob job = owner->ScanLevel(this, level)) return job;
    }
  }
  return nullptr;
}

TVelmarJobWorkerThread* TVelmar::CurrentWorker() const {
  const auto id = static_cast<std::uint32_t>(VelmarCurrentThreadID());
  for (TVelmarJobWorkerThread* worker = threadTable_[ThreadTableHash(id) & (kThreadTableSize - 1)]; worker;
       worker = worker->nextInChain) {
    if (static_cast<std::uint32_t>(worker->threadId) == id) return worker;
  }
  return nullptr;
}

std::int32_t TVelmar::CurrentThreadIndex() const {
  const TVelmarJobWorkerThread* worker = CurrentWorker();
  return worker != nullptr ? worker->threadIndex : -1;
}

// ---------------------------------------------------------------------------
// Jobs
// ---------------------------------------------------------------------------

PVelmarJob TVelmar::AcquireJob(TVelmarJobMethod method, void* data, PVelmarJob parentJob, std::uint32_t flags) {
  // A parent that has finished is no parent: counting down its children
  // later would reach a record that may already serve another job.
  if (parentJob != nullptr) {
    if (parentJob->IsActive()) {
      parentJob->UnfinishedChildren.fetch_add(1);
    } else {
      parentJob = nullptr;
    }
  }
  // Owner bits come from the allocator, never from the caller.
  flags &= ~(kVelmarJobWorkerIndexMask | kVelmarJobWorkerAllocated);
  std::uint32_t f = flags | kVelmarJobActive;
  PVelmarJob job;
  if (TVelmarJobWorkerThread* worker = CurrentWorker()) {
    if ((flags & kVelmarJobPriorityMask) == 0) f |= worker->currentPriority;
    f |= static_cast<std::uint32_t>(worker->threadIndex) | kVelmarJobWorkerAllocated;
    job = worker->allocator.AllocateJob();
  } else {
    if ((flags & kVelmarJobPriorityMask) == 0) f |= kVelmarJobPriorityNormal;
    std::lock_guard<TVelmarCriticalSection> held(allocatorLock_);
    job = globalAllocator_->AllocateJob();
  }
  // The first word doubles as the free-list link that a late pop may read.
  std::atomic_ref<std::uintptr_t>(job->Method.Code).store(method.Code, std::memory_order_relaxed);
  job->Method.Object = method.Object;
  job->ParentJob = parentJob;
  job->UnfinishedChildren.store(0, std::memory_order_relaxed);
  job->Flags.store(f, std::memory_order_relaxed);
  job->Data = data;
  return job;
}

void TVelmar::Release(PVelmarJob job) {
  if (job == nullptr) return;
  const std::uint32_t flags = job->Flags.load();
  if ((flags & kVelmarJobWorkerAllocated) != 0) {
    workers_[flags & kVelmarJobWorkerIndexMask]->allocator.FreeJob(job);
  } else {
    std::lock_guard<TVelmarCriticalSection> held(allocatorLock_);
    globalAllocator_->FreeJob(job);
  }
}

void TVelmar::ReleaseJobs(std::span<const PVelmarJob> jobs) {
  for (PVelmarJob job : jobs) Release(job);
}

void TVelmar::PushJob(PVelmarJob job, TVelmarJobWorkerThread* worker) {
  int level = VelmarQueueIndexOfPriority(job->Flags.load(std::memory_order_relaxed));
  if (level > 2) level = 1;
  const std::uint32_t m = 1u << level;
  if (worker != nullptr) {
    worker->jobQueues[level].PushJob(job);
    if ((worker->queueBits.load(std::memory_order_relaxed) & m) == 0) worker->queueBits.fetch_or(m);
    if ((anyQueueBits_.load() & m) == 0) anyQueueBits_.fetch_or(m);
  } else {
    std::lock_guard<TVelmarSlimReaderWriterLock> held(globalQueueLock_);
    globalJobQueues_[level]->PushJob(job);
    if ((globalQueueBits_.load() & m) == 0) {
      globalQueueBits_.fetch_or(m);
      anyQueueBits_.fetch_or(m);
    }
  }
}

void TVelmar::Run(PVelmarJob job) {
  if (job == nullptr) return;
  PushJob(job, CurrentWorker());
  WakeUpAll();
}

void TVelmar::RunJobs(std::span<const PVelmarJob> jobs) {
  TVelmarJobWorkerThread* worker = CurrentWorker();
  for (PVelmarJob job : jobs) {
    if (job != nullptr) PushJob(job, worker);
  }
  WakeUpAll();
}

void TVelmar::ExecuteJob(PVelmarJob job, TVelmarJobWorkerThread* worker) noexcept {
  if (worker->HasQueuedJobs()) WakeUpAll();
  const std::uint32_t flags = job->Flags.load();
  TVelmarProfilerRecord* record = nullptr;
  if (profiler_) {
    record = &profiler_->Claim();
    record->AreaTag = (flags & kVelmarJobAreaMask) >> kVelmarJobAreaShift;
    record->ThreadIndexDepth = (static_cast<std::uint32_t>(worker->threadIndex) & 0xFFFF) |
                               (static_cast<std::uint32_t>(worker->profilerDepth) << 16);
    record->StartTime = profiler_->Now();
    ++worker->profilerDepth;
  }
  const std::uint32_t savedPriority = worker->currentPriority;
  worker->currentPriority = flags & kVelmarJobPriorityMask;
  job->Method(job, worker->threadIndex);
  worker->currentPriority = savedPriority;
  if (job->UnfinishedChildren.load() != 0) WaitForChildren(job);
  if (record != nullptr) {
    record->EndTime = profiler_->Now();
    --worker->profilerDepth;
  }
  if (job->ParentJob != nullptr) job->ParentJob->UnfinishedChildren.fetch_sub(1);
  // From the moment the active flag is clear a waiting thread may release
  // the job, so nothing of it is read afterwards.
  const std::uint32_t finalFlags = job->Flags.fetch_and(~kVelmarJobActive);
  if ((finalFlags & kVelmarJobAutoRelease) != 0) Release(job);  // nobody waits on such a job
}

// Waiting on a worker runs other jobs; a thread that is no worker yields.
template <class Busy>
void TVelmar::WaitLoop(Busy busy) {
  TVelmarJobWorkerThread* worker = CurrentWorker();
  std::int32_t idle = 0;
  while (busy()) {
    if (worker == nullptr) {
      sched_yield();
    } else if (PVelmarJob job = worker->GetJob()) {
      ExecuteJob(job, worker);
      idle = 0;
    } else if (idle < kIdlePolls) {
      ++idle;
    } else {
      sched_yield();
    }
  }
}

void TVelmar::Wait(PVelmarJob job) {
  if (job == nullptr) return;
  WaitLoop([job] { return job->IsActive(); });
}

void TVelmar::WaitJobs(std::span<const PVelmarJob> jobs) {
  WaitLoop([jobs] {
    for (PVelmarJob job : jobs) {
      if (job != nullptr && job->IsActive()) return true;
    }
    return false;
  });
}

void TVelmar::WaitForChildren(PVelmarJob job) {
  WaitLoop([job] { return job->UnfinishedChildren.load() != 0; });
}

void TVelmar::Invoke(std::span<const PVelmarJob> jobs) {
  RunJobs(jobs);
  WaitJobs(jobs);
  ReleaseJobs(jobs);
}

// Sleeps until the next wake-up. The sleeping count goes up before the last
// look at the queue bits, and producers publish their bits before they read
// the count (WakeUpAll), so either the producer wakes us or we see its work.
void TVelmar::WaitForWork(TVelmarJobWorkerThread* worker) {
  if (!sleepingOnIdle_) {
    sched_yield();
    return;
  }
  std::lock_guard<TVelmarConditionVariableLock> held(conditionVariableLock_);
  sleepingWorkers_.fetch_add(1);
  const std::int32_t generation = wakeUpGeneration_;
  if ((anyQueueBits_.load() | globalQueueBits_.load()) == 0) {
    while (wakeUpGeneration_ == generation && !worker->systemThread->Terminated()) {
      conditionVariable_.Sleep(conditionVariableLock_);
    }
  }
  sleepingWorkers_.fetch_sub(1);
}

void TVelmar::WakeUpAll() {
  if (!sleepingOnIdle_ || sleepingWorkers_.load() <= 0) return;
  {
    std::lock_guard<TVelmarConditionVariableLock> held(conditionVariableLock_);
    ++wakeUpGeneration_;
  }
  conditionVariable_.WakeAll();
}

// ---------------------------------------------------------------------------
// Profiler
// ---------------------------------------------------------------------------

TVelmarProfiler::TVelmarProfiler() : records_(std::make_unique<TVelmarProfilerRecord[]>(kRecords)) { Reset(); }

void TVelmarProfiler::Reset() {
  counter_.store(0);
  timeBase_ = -timer_.GetTime();
}

TVelmarProfilerRecord& TVelmarProfiler::Claim() { return records_[(counter_.fetch_add(1)) & (kRecords - 1)]; }

}  // namespace gd
