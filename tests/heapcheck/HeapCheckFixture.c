// Faults for the heap checker to find, one per argument: "past-end",
// "after-free", "double-free", "after-free-late" (a write after a million
// later frees); "clean" makes none, "many-frees" makes a million frees and
// prints the peak memory of the process. Built without the
// sanitizers, as the programs the checker is loaded into are.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

// The faults are the point of this file.
#pragma GCC diagnostic ignored "-Wuse-after-free"

// The optimiser must not see the faults as undefined and drop them.
static void* volatile keep;

static void ManyFrees(void) {
  for (int i = 0; i < 1000000; ++i) {
    keep = malloc(16);
    free(keep);
  }
}

static void Churn(void) {
  for (int i = 0; i < 2000; ++i) {
    keep = malloc((size_t)(i % 700) + 1);
    free(keep);
  }
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "clean";
  char* block = malloc(24);
  memset(block, 1, 24);
  if (strcmp(mode, "past-end") == 0) {
    char* volatile end = block + 24;
    end[1] = 7;
  }
  free(block);
  if (strcmp(mode, "after-free") == 0) {
    char* volatile freed = block;
    freed[5] = 9;
  }
  if (strcmp(mode, "double-free") == 0) free(keep = block);
  if (strcmp(mode, "after-free-late") == 0 || strcmp(mode, "many-frees") == 0) ManyFrees();
  if (strcmp(mode, "after-free-late") == 0) {
    char* volatile freed = block;
    freed[5] = 9;
  }
  if (strcmp(mode, "many-frees") == 0) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("peak %ld kB\n", usage.ru_maxrss);
  }
  Churn();
  void* aligned = NULL;
  if (posix_memalign(&aligned, 256, 100) != 0 || ((size_t)aligned & 255) != 0) return 2;
  free(aligned);
  char* grown = realloc(NULL, 10);
  memcpy(grown, "abcdefghi", 10);
  grown = realloc(grown, 5000);
  if (strcmp(grown, "abcdefghi") != 0) return 3;
  free(grown);
  puts("done");
  return 0;
}
