#include "core/large_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace farrowlind {
namespace {

constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

} // namespace

void LargeFree::operator()(char* memory) const noexcept
{
    if (mappedBytes > 0)
        ::munmap(memory, mappedBytes);
    else
        std::free(memory);
}

LargeBuffer allocateFromHeap(std::size_t bytes)
{
    char* memory = static_cast<char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (!memory)
        throw std::bad_alloc();
    return LargeBuffer(memory);
}

LargeBuffer allocateInHugePages(std::size_t bytes)
{
    if (bytes == 0 || bytes > SIZE_MAX / 2)
        throw std::bad_alloc();
    const std::size_t size = (bytes + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    // Mapped one huge page larger than needed, then trimmed to a huge page's boundary at both
    // ends: only an aligned range can be backed by huge pages.
    void* mapped = ::mmap(nullptr, size + hugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + hugePageBytes - 1) / hugePageBytes * hugePageBytes;
    if (aligned > start)
        ::munmap(mapped, aligned - start);
    if (const std::size_t tail = start + hugePageBytes - aligned; tail > 0)
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    // Only advice: without huge pages the memory is simply in small ones.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return LargeBuffer(reinterpret_cast<char*>(aligned), LargeFree{size});
}

} // namespace farrowlind
