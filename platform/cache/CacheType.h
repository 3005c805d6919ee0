#pragma once

#include <cstdint>

namespace tesk::cache {

/// One of a cache's two storages, for the operations of the concrete caches
/// that address a single storage (open, close, size).
enum class CacheType : std::int32_t {
  kMutable = 0,
  kProtected = 1,
};

}  // namespace tesk::cache
