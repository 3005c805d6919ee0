/*
 * Builds callbacks for a directory walk; what they capture, the total or the file system, must
 * outlive them.
 */
#include "platform/cache/optimized/StorageCallbacks.h"

namespace tesk::cache {

FileSystem::FileCallback MakeSizeTotal(std::uint64_t& total) {
  return [&total](const std::string&, std::uint64_t size) { total += size; };
}

FileSystem::FileCallback MakeFileRemoval(FileSystem* file_system) {
  return [file_system](const std::string& path, std::uint64_t) { file_system->RemoveFile(path); };
}

}  // namespace tesk::cache
