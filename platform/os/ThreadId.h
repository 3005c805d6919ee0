#pragma once

#include <cstdint>

namespace tesk::os {

/// The operating-system id of the calling thread.
std::uint32_t CurrentThreadId();

}  // namespace tesk::os
