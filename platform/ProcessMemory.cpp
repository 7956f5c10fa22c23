#include "platform/ProcessMemory.h"

#include <sys/resource.h>

namespace gd::platform {

std::int64_t PeakResidentBytes() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return std::int64_t(usage.ru_maxrss) * 1024;  // Linux counts it in KiB
}

}  // namespace gd::platform
