#pragma once

#include <cstddef>
#include <memory>

#include "platform/cache/CacheSettings.h"
#include "platform/cache/KeyValueCache.h"
#include "platform/core/http/Network.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::client {

/// Creates the default parts of TeskClientSettings. Stateless.
class TeskClientSettingsFactory {
 public:
  /// The default network with `max_requests_count` parallel requests; empty
  /// when the network cannot be created.
  static std::shared_ptr<http::Network> CreateDefaultNetworkRequestHandler(std::size_t max_requests_count);

  /// A thread pool of `thread_count` workers.
  static std::unique_ptr<thread::TaskScheduler> CreateDefaultTaskScheduler(std::size_t thread_count = 1);

  /// A default cache over a copy of the settings, opened; nothing (after an
  /// error line) when a disk path cannot be opened. Defined with the default
  /// cache, in the cache library: callers link it.
  static std::unique_ptr<cache::KeyValueCache> CreateDefaultCache(const cache::CacheSettings& settings);
};

}  // namespace tesk::client
