#pragma once

#include <cstddef>
#include <memory>

namespace farrowlind {

// Frees a buffer the way it was allocated: a mapping by its size, anything else by free().
struct LargeFree {
    std::size_t mappedBytes = 0;
    void operator()(char* memory) const noexcept;
};
using LargeBuffer = std::unique_ptr<char[], LargeFree>;

// From the heap, which hands memory given back by earlier pieces out again cheaply: for pieces
// filled bit by bit while the window may be drawing.
LargeBuffer allocateFromHeap(std::size_t bytes);

// A mapping of its own in the kernel's huge pages where it gives them, for a piece that is filled
// in one go, such as a kept listing read back at start: fresh memory in small pages costs a page
// fault per 4 KiB, which was most of that start.
LargeBuffer allocateInHugePages(std::size_t bytes);

} // namespace farrowlind
