// Large buffers that are written once from start to end (a decoded song of
// tens of megabytes): asked to be backed by transparent huge pages, so that
// the first write into each 2 MiB costs one page fault instead of 512. On
// virtual machines a page fault costs microseconds; for a six-minute song
// the faults of 4 KiB pages take longer than decoding a WAVE file.
#pragma once

#include <cstddef>

namespace gd::platform {

// madvise(MADV_HUGEPAGE) on the whole 2 MiB pages inside [data, data +
// bytes). Only advice: a kernel without transparent huge pages, or a range
// too small to hold one, changes nothing, and nothing fails.
void AdviseHugePages(void* data, std::size_t bytes);

}  // namespace gd::platform
