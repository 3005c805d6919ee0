#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/cache/DefaultCache.h"

namespace tesk::bench {

/// An opened default cache in a new temporary folder, removed again when this
/// goes. Whatever else holds the cache must let go of it first.
struct TempDefaultCache {
  TempDefaultCache() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tesk-bench-XXXXXX").string();
    folder = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    cache::CacheSettings settings;
    settings.disk_path_mutable = folder + "/mutable";
    cache = std::make_shared<cache::DefaultCache>(settings);
    cache->Open();
  }

  ~TempDefaultCache() {
    cache.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  TempDefaultCache(const TempDefaultCache&) = delete;
  TempDefaultCache& operator=(const TempDefaultCache&) = delete;

  std::string folder;
  std::shared_ptr<cache::DefaultCache> cache;
};

}  // namespace tesk::bench
