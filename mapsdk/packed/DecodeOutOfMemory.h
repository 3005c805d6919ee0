#pragma once

#include <cstdint>

namespace mervane {

/// How many packed decodes on the calling thread failed for want of memory
/// since the thread began. A decode that runs out of memory answers false,
/// as one of damaged data does: a caller that reads the count before a
/// decode and again after it failed tells the two apart. Allocates nothing.
std::uint64_t DecodesOutOfMemoryOnThisThread() noexcept;

namespace internal {
/// Counts a decode of the calling thread that ran out of memory and writes
/// kOutOfMemoryLine.
void NoteDecodeOutOfMemory();
}  // namespace internal

}  // namespace mervane
