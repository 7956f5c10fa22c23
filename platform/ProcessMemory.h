// What the running process holds in memory, as the kernel counts it.
#pragma once

#include <cstdint>

namespace gd::platform {

// The most memory this process has held resident so far (getrusage's
// ru_maxrss, the kernel's high-water mark), in bytes; 0 where the call fails.
std::int64_t PeakResidentBytes();

}  // namespace gd::platform
