#pragma once
// Giving freed memory back to the system. glibc keeps the pages of large freed buffers (a
// library reply, a bridge message) in its arenas, so the process stays at its peak size.

namespace tovalin {

// Returns the allocator's free pages, in every arena, to the system.
void return_free_heap();

}  // namespace tovalin
