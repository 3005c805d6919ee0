#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/cache/InMemoryCache.h"
#include "platform/core/utils/Directory.h"

namespace leveldb {
class Env;
}

namespace tesk::cache {

/// What a default cache takes from its surroundings. The defaults are the
/// real ones; tests replace single members to control time, to reach the
/// read-only open of a writable folder, or to inject storage faults.
struct DefaultCacheServices {
  /// The current time in whole seconds since 1970-01-01 UTC; the memory
  /// tier uses the same clock.
  std::function<std::int64_t()> now = port::InMemoryCache::DefaultTimeProvider();
  /// Whether the process cannot write into the folder.
  std::function<bool(const std::string& path)> is_read_only = &utils::Directory::IsReadOnly;
  /// The environment beneath both databases; null for leveldb's default.
  /// It must outlive the cache.
  leveldb::Env* storage_env = nullptr;
};

}  // namespace tesk::cache
