#pragma once

namespace tesk::quellan::datastore {

/// The reason of an answer that memory ran out for: short enough to need no
/// allocation, as none may be left.
inline constexpr char kOutOfMemoryReason[] = "out of memory";

}  // namespace tesk::quellan::datastore
