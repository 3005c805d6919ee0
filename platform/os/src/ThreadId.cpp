/*
 * Gives the kernel's thread id, asked once per thread and cached.
 */
#include "platform/os/ThreadId.h"

#include <unistd.h>

namespace tesk::os {

std::uint32_t CurrentThreadId() {
  thread_local const auto id = static_cast<std::uint32_t>(gettid());
  return id;
}

}  // namespace tesk::os
