#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mapsdk/decoder/AbstractSchemaDecoder.h"
#include "platform/cache/CacheSettings.h"
#include "platform/core/client/DefaultLookupEndpointProvider.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/client/VKN.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkProxySettings.h"
#include "platform/core/thread/TaskScheduler.h"

namespace tesk::quellan::datastore {

/// What a caller fills once per data-store server. A plain value: copies
/// share the network, the scheduler and the decoder. The server never uses
/// the caller's record itself but its prepared copy (PrepareSettings).
struct DataStoreServerSettings {
  /// Partition to the base URL of its lookup service.
  using LookupEndpointProvider = std::function<std::string(const std::string& partition)>;
  /// Catalog resource name to the base URL of its data service.
  using CatalogEndpointProvider = std::function<std::string(const client::VKN& catalog)>;

  /// Retries and time-outs of the platform calls made for catalogs.
  client::RetrySettings retry_settings;
  std::optional<http::NetworkProxySettings> proxy_settings;
  /// The HTTP transport; the server refuses to initialise without one.
  std::shared_ptr<http::Network> network;
  /// The caller's scheduler, on which the catalogs' platform reads run; the
  /// server refuses to initialise without one.
  std::shared_ptr<thread::TaskScheduler> task_scheduler;
  cache::CacheSettings cache_settings;
  /// None: the server makes its own default decoder.
  std::shared_ptr<::quellan::decoder::AbstractSchemaDecoder> decoder;
  LookupEndpointProvider lookup_endpoint_provider = client::DefaultLookupEndpointProvider();
  CatalogEndpointProvider catalog_endpoint_provider;
  /// Applied when bundles are read and when offline regions are set up.
  std::optional<std::string> political_view_iso_id;
  /// Size limit of the server's assets cache, in bytes.
  std::uint64_t assets_cache_size = 64ull * 1024 * 1024;
  /// Handed to the generalized cache.
  bool compatibility_mode = false;
  /// Handed to the generalized cache after compatibility_mode; the cache
  /// names it persist_protected_keys.
  bool optimized_cache_flag = true;
};

}  // namespace tesk::quellan::datastore
