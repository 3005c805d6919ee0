#pragma once

#include <cstddef>

// Scratch memory of the generated column decoders, kept per thread.
namespace mervane::internal {

/// Memory of at least `bytes` bytes for the values of a column or a list of
/// parents, aligned for any scalar and pointer, and its real size in
/// `capacity`. Blocks come back through ReleaseColumnMemory and are kept per
/// thread, up to a bound, for the next columns: large levels then reuse memory
/// instead of mapping fresh pages. Throws std::bad_alloc when none is left.
void* AcquireColumnMemory(std::size_t bytes, std::size_t* capacity);
/// Gives back a block of AcquireColumnMemory on the thread that took it; null
/// does nothing.
void ReleaseColumnMemory(void* block, std::size_t capacity);

}  // namespace mervane::internal
