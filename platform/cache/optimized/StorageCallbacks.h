#pragma once

#include <cstdint>

#include "platform/cache/FileSystem.h"

namespace tesk::cache {

/// A directory-walk callback that adds each file's size to `total`, which
/// the caller owns and must keep alive through the walk. The addition is
/// plain: one total belongs to one walk on one thread.
FileSystem::FileCallback MakeSizeTotal(std::uint64_t& total);

/// A directory-walk callback that removes each file it is shown through
/// `file_system`. A file that cannot be removed neither stops the walk nor
/// changes its result; the folder's own removal afterwards tells.
FileSystem::FileCallback MakeFileRemoval(FileSystem* file_system);

}  // namespace tesk::cache
