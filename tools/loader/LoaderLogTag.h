#pragma once

namespace sorv::maps::ulvo {

/// The tag of the loader entry's own log lines, named after its source file.
inline constexpr const char* kLoaderLogTag = "ULVOLoader";

}  // namespace sorv::maps::ulvo
