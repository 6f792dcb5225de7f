/*
 * Returns free pages from every allocator arena through glibc's malloc_trim.
 */
#include "runtime/memory.h"

#include <malloc.h>

namespace quillon::runtime {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace quillon::runtime
