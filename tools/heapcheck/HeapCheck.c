// A heap checker loaded with LD_PRELOAD into any of our programs (the editor
// above all) when a heap corruption has to be found that AddressSanitizer
// cannot see: writes made by libraries that are not instrumented (Mesa, Qt,
// QScintilla), or a corruption that needs the release build's timing.
//
// Every block gets a header with the sites that allocated it and a canary
// after its end; a freed block is filled with a pattern and kept in a
// quarantine, first in first out, until the bytes it holds pass the budget.
// Its memory goes back to glibc only when it leaves, so nothing else can be
// placed there while it is watched. A canary found changed when its block is
// freed is a write past the end; a pattern found changed when a block leaves
// the quarantine (or at exit) is a write after free. Each is reported on stderr with the block's
// size, the site that allocated it, the site that freed it and where the
// fault was found, and the process aborts so that a debugger or a core file
// keeps the state.
//
//   LD_PRELOAD=build/bin/libglimmerdock-heapcheck.so glimmerdock ...
//   HEAPCHECK_QUARANTINE_MB  memory of freed blocks (headers and canaries
//                            included) held before reuse (default 512)
//   HEAPCHECK_CONTINUE=1     report and go on instead of aborting
//
// At exit it says for how many later frees a freed block stayed watched: the
// shortest watch of any block that left the quarantine is how far back a
// write after free can be seen at all.
#define _GNU_SOURCE
#include <errno.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// glibc's own allocator under the interposed names.
extern void* __libc_malloc(size_t);
extern void __libc_free(void*);

enum {
  kFrames = 10,
  kCanaryBytes = 16,
};
static const uint64_t kLive = 0x5eadbeefcafef00dULL;
static const uint64_t kFreed = 0xdeadf4eedeadf4eeULL;
static const unsigned char kPoison = 0xa7;

// Sits right before the block; its size keeps blocks 16-byte aligned.
typedef struct Header {
  void* base;  // what glibc returned
  size_t size;
  void* allocated[kFrames];
  void* freed[kFrames];
  uint64_t serial;
  uint64_t magic;
  struct Header* next;  // the next younger block in the quarantine
  uint64_t freedAt;     // the number of frees before this one
} Header;
_Static_assert(sizeof(Header) % 16 == 0, "blocks stay 16-byte aligned");

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static __thread int unwinding;
static int ready;
static int keepGoing;
static uint64_t serial;
static uintptr_t unwinderStart, unwinderEnd;

// The quarantine, oldest first, and what it holds; guarded by the lock.
static Header *oldest, *youngest;
static size_t quarantineCount, quarantineBytes;
static size_t quarantineLimit = (size_t)512 << 20;
static uint64_t frees, evictions;
static uint64_t shortestWatch = UINT64_MAX, lastWatch;

static void Say(const char* text) { (void)!write(2, text, strlen(text)); }

static void SayFrames(void* const* frames) {
  int n = 0;
  while (n < kFrames && frames[n] != NULL) ++n;
  backtrace_symbols_fd((void* const*)frames, n, 2);
}

static unsigned char CanaryByte(int i) { return (unsigned char)(0xc3 ^ i); }

// The caller, then as many frames above it as fit. The unwinder allocates
// and frees with its own lock held, so its own calls get the caller only.
static void RecordSites(void** out, uintptr_t caller) {
  memset(out, 0, sizeof(void*) * kFrames);
  out[0] = (void*)caller;
  if (!ready || unwinding || (caller >= unwinderStart && caller < unwinderEnd)) return;
  unwinding = 1;
  void* frames[kFrames + 3];
  const int n = backtrace(frames, kFrames + 3);
  // frames[0..2]: this function, the allocator's helper and its public name.
  for (int i = 3; i < n && i - 2 < kFrames; ++i) out[i - 2] = frames[i];
  unwinding = 0;
}

static void Report(const char* what, const Header* h, const unsigned char* at) {
  char line[256];
  snprintf(line, sizeof line, "heapcheck: %s: block %p of %zu bytes (number %llu), at byte %td\n", what,
           (const void*)(h + 1), h->size, (unsigned long long)h->serial,
           at != NULL ? at - (const unsigned char*)(h + 1) : (ptrdiff_t)-1);
  Say(line);
  Say("heapcheck: allocated at:\n");
  SayFrames(h->allocated);
  if (h->magic == kFreed) {
    Say("heapcheck: freed at:\n");
    SayFrames(h->freed);
  }
  Say("heapcheck: found at:\n");
  void* now[32];
  backtrace_symbols_fd(now, backtrace(now, 32), 2);
  if (!keepGoing) abort();
}

static void CheckCanary(const Header* h) {
  const unsigned char* canary = (const unsigned char*)(h + 1) + h->size;
  for (int i = 0; i < kCanaryBytes; ++i) {
    if (canary[i] != CanaryByte(i)) {
      Report("write past the end", h, canary + i);
      return;
    }
  }
}

static void CheckPoison(const Header* h) {
  const unsigned char* bytes = (const unsigned char*)(h + 1);
  const size_t span = h->size + kCanaryBytes;
  for (size_t i = 0; i < span; ++i) {
    if (bytes[i] != kPoison) {
      Report("write after free", h, bytes + i);
      return;
    }
  }
}

static void* Allocate(size_t size, size_t align, uintptr_t caller) {
  if (align < 16) align = 16;
  size_t total = 0;
  if (size > ((size_t)1 << 46) || align > ((size_t)1 << 30) ||
      __builtin_add_overflow(sizeof(Header) + kCanaryBytes + (align > 16 ? align : 0), size, &total)) {
    errno = ENOMEM;
    return NULL;
  }
  void* base = __libc_malloc(total);
  if (base == NULL) return NULL;
  uintptr_t user = (uintptr_t)base + sizeof(Header);
  if (align > 16) user = (user + align - 1) & ~(uintptr_t)(align - 1);
  Header* h = (Header*)user - 1;
  h->base = base;
  h->size = size;
  h->magic = kLive;
  RecordSites(h->allocated, caller);
  memset(h->freed, 0, sizeof h->freed);
  h->serial = __atomic_add_fetch(&serial, 1, __ATOMIC_RELAXED);
  unsigned char* canary = (unsigned char*)user + size;
  for (int i = 0; i < kCanaryBytes; ++i) canary[i] = CanaryByte(i);
  return (void*)user;
}

// All the memory a block takes from glibc, so that the budget bounds the
// memory held and not only the bytes the program asked for.
static size_t Footprint(const Header* h) {
  return (size_t)((const unsigned char*)(h + 1) - (const unsigned char*)h->base) + h->size + kCanaryBytes;
}

static Header* LiveHeader(void* p, const char* use) {
  Header* h = (Header*)p - 1;
  if (h->magic == kLive) return h;
  if (h->magic == kFreed) {
    Report(use, h, NULL);
    return NULL;
  }
  Say("heapcheck: a pointer that is no block of this heap (or whose header was overwritten), found at:\n");
  void* now[32];
  backtrace_symbols_fd(now, backtrace(now, 32), 2);
  abort();
}

static void Release(void* p, uintptr_t caller) {
  if (p == NULL) return;
  Header* h = LiveHeader(p, "double free");
  if (h == NULL) return;
  CheckCanary(h);
  h->magic = kFreed;
  RecordSites(h->freed, caller);
  memset(p, kPoison, h->size + kCanaryBytes);
  // The blocks pushed out are checked and returned to glibc outside the lock.
  Header* leaving = NULL;
  pthread_mutex_lock(&lock);
  h->next = NULL;
  h->freedAt = frees++;
  if (youngest != NULL) youngest->next = h;
  else oldest = h;
  youngest = h;
  ++quarantineCount;
  quarantineBytes += Footprint(h);
  Header** tail = &leaving;
  while (quarantineBytes > quarantineLimit && oldest != h) {
    Header* out = oldest;
    oldest = out->next;
    --quarantineCount;
    quarantineBytes -= Footprint(out);
    const uint64_t watch = frees - 1 - out->freedAt;
    if (watch < shortestWatch) shortestWatch = watch;
    lastWatch = watch;
    ++evictions;
    out->next = NULL;
    *tail = out;
    tail = &out->next;
  }
  pthread_mutex_unlock(&lock);
  while (leaving != NULL) {
    Header* out = leaving;
    leaving = out->next;
    CheckPoison(out);
    __libc_free(out->base);
  }
}

#define CALLER ((uintptr_t)__builtin_return_address(0))

void* malloc(size_t size) { return Allocate(size, 16, CALLER); }

void* calloc(size_t count, size_t each) {
  size_t size = 0;
  if (__builtin_mul_overflow(count, each, &size)) {
    errno = ENOMEM;
    return NULL;
  }
  void* p = Allocate(size, 16, CALLER);
  if (p != NULL) memset(p, 0, size);
  return p;
}

void free(void* p) { Release(p, CALLER); }

void* realloc(void* p, size_t size) {
  if (p == NULL) return Allocate(size, 16, CALLER);
  if (size == 0) {
    Release(p, CALLER);
    return NULL;
  }
  Header* h = LiveHeader(p, "realloc of a freed block");
  if (h == NULL) return NULL;
  void* moved = Allocate(size, 16, CALLER);
  if (moved == NULL) return NULL;
  memcpy(moved, p, h->size < size ? h->size : size);
  Release(p, CALLER);
  return moved;
}

void* reallocarray(void* p, size_t count, size_t each) {
  size_t size = 0;
  if (__builtin_mul_overflow(count, each, &size)) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(p, size);
}

void* memalign(size_t align, size_t size) { return Allocate(size, align, CALLER); }
void* aligned_alloc(size_t align, size_t size) { return Allocate(size, align, CALLER); }
void* valloc(size_t size) { return Allocate(size, 4096, CALLER); }
void* pvalloc(size_t size) { return Allocate((size + 4095) & ~(size_t)4095, 4096, CALLER); }

int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = Allocate(size, align, CALLER);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

// Only the bytes asked for: code that writes up to the usable size would
// otherwise look like it writes past the end.
size_t malloc_usable_size(void* p) { return p != NULL ? ((Header*)p - 1)->size : 0; }

static int FindUnwinder(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  (void)data;
  if (info->dlpi_name == NULL || strstr(info->dlpi_name, "libgcc_s") == NULL) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* segment = &info->dlpi_phdr[i];
    if (segment->p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment->p_vaddr, end = start + segment->p_memsz;
    if (unwinderStart == 0 || start < unwinderStart) unwinderStart = start;
    if (end > unwinderEnd) unwinderEnd = end;
  }
  return 0;
}

__attribute__((constructor)) static void Start(void) {
  // The first backtrace loads the unwinder; its place is known after that.
  void* frames[2];
  backtrace(frames, 2);
  dl_iterate_phdr(FindUnwinder, NULL);
  const char* limit = getenv("HEAPCHECK_QUARANTINE_MB");
  if (limit != NULL) quarantineLimit = (size_t)strtoull(limit, NULL, 10) << 20;
  const char* goOn = getenv("HEAPCHECK_CONTINUE");
  keepGoing = goOn != NULL && strcmp(goOn, "1") == 0;
  ready = 1;
}

// What is still in the quarantine at exit is checked too, and the watch
// every freed block got is told.
__attribute__((destructor)) static void Finish(void) {
  pthread_mutex_lock(&lock);
  for (const Header* h = oldest; h != NULL; h = h->next) CheckPoison(h);
  char line[320];
  if (evictions == 0) {
    snprintf(line, sizeof line,
             "heapcheck: %llu frees; no block left the quarantine, so every freed block was watched to the end "
             "(%zu blocks, %zu bytes held)\n",
             (unsigned long long)frees, quarantineCount, quarantineBytes);
  } else {
    snprintf(line, sizeof line,
             "heapcheck: %llu frees; %llu blocks left the quarantine, each after at least %llu later frees "
             "(the last after %llu); %zu blocks, %zu bytes held at exit\n",
             (unsigned long long)frees, (unsigned long long)evictions, (unsigned long long)shortestWatch,
             (unsigned long long)lastWatch, quarantineCount, quarantineBytes);
  }
  Say(line);
  pthread_mutex_unlock(&lock);
}
