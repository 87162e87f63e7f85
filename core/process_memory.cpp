#include "core/process_memory.h"

#include <malloc.h>

namespace farrowlind {

void keepFreedMemoryForReuse()
{
    // Large blocks come from the heap rather than from mappings of their own, and the heap's
    // top is never trimmed back below this size.
    constexpr int largestHeapBlock = 32 * 1024 * 1024;
    constexpr int trimThreshold = 512 * 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, largestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, trimThreshold);
}

} // namespace farrowlind
