/*
 * Asks glibc to release free heap pages, keeping no padding.
 */
#include "core/heap.hpp"

#include <malloc.h>

namespace tovalin {

void return_free_heap() {
    malloc_trim(0);
}

}  // namespace tovalin
