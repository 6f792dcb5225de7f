#pragma once

// Returning freed memory to the system. Each thread that allocates gets an allocator arena of its own, and an
// arena keeps what its thread freed for later use by the same thread: a step whose workers held much at once
// (a long download list, a plan over many files) leaves those pages resident long after it ended.
namespace quillon::runtime {

// Hands every whole free page of every arena back to the system. Cheap next to the step it follows; meant for
// the end of a step that allocated much on threads of its own.
void release_free_memory();

}  // namespace quillon::runtime
