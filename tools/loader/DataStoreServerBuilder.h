#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mapsdk/datastore/common/DataStoreServerSettings.h"
#include "platform/cache/CacheSettings.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/http/Network.h"
#include "platform/core/thread/TaskScheduler.h"
#include "tools/loader/DataStoreServerFactory.h"

namespace sorv::maps::ulvo {

/// Turns the loader's few choices into complete DataStoreServerSettings and
/// a server made from them.
///
/// Defaults: a new 10-thread pool and a new network of 10 parallel requests
/// per build, the cache settings' defaults with compression off and no
/// paths, the platform's retry defaults, no political view, and the
/// platform's direct data endpoint (DirectEndpointProvider, read from the
/// environment when the builder is made) for every catalog. The builder
/// checks nothing: an unusable piece, such as a missing cache path, surfaces
/// when the server initialises. Building leaves the builder unchanged, so one
/// builder can build again. Not thread-safe.
class DataStoreServerBuilder {
 public:
  DataStoreServerBuilder();

  /// Replaces every field of the cache settings.
  DataStoreServerBuilder& WithCacheSettings(tesk::cache::CacheSettings&& settings);
  /// The scheduler every build hands on, in place of a new pool.
  DataStoreServerBuilder& WithTaskScheduler(std::shared_ptr<tesk::thread::TaskScheduler> scheduler);
  /// The network every build hands on, in place of a new one.
  DataStoreServerBuilder& WithNetwork(std::shared_ptr<tesk::http::Network> network);
  DataStoreServerBuilder& WithRetrySettings(tesk::client::RetrySettings&& settings);

  /// The complete settings of a server: the scheduler (a new pool unless one
  /// was given), the network (a new one unless one was given), copies of the cache and retry settings and
  /// of the endpoint provider, the default lookup provider and decoder, a
  /// 64 MiB assets cache, and both cache flags set.
  tesk::quellan::datastore::DataStoreServerSettings BuildSettings() const;

  /// `make_server` over BuildSettings().
  std::shared_ptr<tesk::quellan::datastore::AbstractDataStoreServer> Build(
      const DataStoreServerFactory& make_server) const;

 private:
  std::variant<std::uint8_t, std::shared_ptr<tesk::thread::TaskScheduler>> task_scheduler_;
  std::variant<std::uint8_t, std::shared_ptr<tesk::http::Network>> network_;
  tesk::cache::CacheSettings cache_settings_;
  std::optional<std::string> political_view_iso_id_;
  tesk::quellan::datastore::DataStoreServerSettings::CatalogEndpointProvider catalog_endpoint_provider_;
  tesk::client::RetrySettings retry_settings_;
};

}  // namespace sorv::maps::ulvo
