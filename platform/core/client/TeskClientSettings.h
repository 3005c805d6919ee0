#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/AuthenticationSettings.h"
#include "platform/core/client/DefaultLookupEndpointProvider.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkProxySettings.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::client {

/// Configures the platform client and everything that talks to the platform
/// through it. A plain value: copies are independent, while the network, the
/// scheduler and the cache stay shared between them. An empty function or
/// shared part means the item is not configured.
struct TeskClientSettings {
  /// Partition to the base URL of its lookup service.
  using LookupEndpointProvider = std::function<std::string(const std::string& partition)>;
  /// Resource name to a base URL, without asking the lookup service.
  using CatalogEndpointProvider = std::function<std::string(const VKN& resource)>;

  RetrySettings retry_settings;
  /// The most bytes, after decoding, that an answer collected into the
  /// response (a call without a data callback) may hold: token, lookup and
  /// metadata answers are far smaller. An answer past it ends the call with
  /// status -10 (kInvalidResponse), its message naming the ceiling.
  std::uint64_t max_buffered_response_size = 8 * 1024 * 1024;
  LookupEndpointProvider lookup_endpoint_provider = DefaultLookupEndpointProvider();
  CatalogEndpointProvider catalog_endpoint_provider;
  std::optional<http::NetworkProxySettings> proxy_settings;
  std::optional<AuthenticationSettings> authentication_settings;
  std::shared_ptr<thread::TaskScheduler> task_scheduler;
  std::shared_ptr<http::Network> network_request_handler;
  std::shared_ptr<cache::KeyValueCache> cache;
  /// Carried for the data-service reader; the platform client reads neither
  /// this nor the flag below.
  std::chrono::seconds default_cache_expiration = std::chrono::seconds::max();
  /// A download whose data cannot be written to the cache fails with the
  /// cache's error.
  bool fail_on_cache_write_error = false;
};

}  // namespace tesk::client
