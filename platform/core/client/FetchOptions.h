#pragma once

#include <cstdint>

namespace tesk::client {

/// The cache policy of a read.
enum FetchOptions : std::int32_t {
  /// The caches first, then the platform.
  OnlineIfNotFound = 0,
  /// The platform only.
  OnlineOnly = 1,
  /// The caches only.
  CacheOnly = 2,
  /// The platform, then stored.
  CacheWithUpdate = 3,
};

}  // namespace tesk::client
