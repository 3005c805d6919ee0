#include "tools/loader/DataStoreServerBuilder.h"

#include <exception>
#include <new>
#include <utility>

#include "platform/core/client/DefaultLookupEndpointProvider.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/http/NetworkCreationSettings.h"
#include "platform/core/http/NetworkFactory.h"
#include "platform/core/thread/OutOfMemory.h"
#include "platform/core/thread/TaskFailure.h"
#include "tools/loader/DirectEndpointProvider.h"

namespace sorv::maps::ulvo {
namespace {

constexpr std::uint8_t kDefaultThreadCount = 10;
constexpr std::uint8_t kDefaultRequestCount = 10;
constexpr std::uint64_t kAssetsCacheSize = 64ull * 1024 * 1024;

tesk::cache::CacheSettings DefaultCacheSettings() {
  tesk::cache::CacheSettings settings;
  settings.compression = 0;
  // A damaged cache file then reads as a miss rather than as a wrong value.
  settings.open_options = tesk::cache::kVerifyChecksums;
  return settings;
}

// A new network of `count` parallel requests. Out of memory on the way
// goes to the caller as a std::bad_alloc, as it would from any other part
// of the build: settings without a network would make the server refuse to
// start for a missing piece, a precondition its caller never broke. Any
// other failure (no session, no worker thread) leaves the network out, and
// the server then says so.
std::shared_ptr<tesk::http::Network> MakeNetwork(std::uint8_t count) {
  tesk::http::NetworkCreationSettings settings;
  settings.max_requests_count = count;
  try {
    return tesk::http::CreateDefaultNetwork(settings);
  } catch (const std::bad_alloc&) {
    tesk::thread::NoteOutOfMemory();
    throw;
  } catch (const std::exception& error) {
    if (tesk::thread::NamesOutOfMemory(error.what())) {
      tesk::thread::NoteOutOfMemory();
      throw std::bad_alloc();
    }
    tesk::thread::LogCaughtException("DataStoreServerBuilder", "The network",
                                     "could not be made, so the server has none");
    return nullptr;
  }
}

}  // namespace

DataStoreServerBuilder::DataStoreServerBuilder()
    : task_scheduler_(kDefaultThreadCount),
      network_(kDefaultRequestCount),
      cache_settings_(DefaultCacheSettings()),
      catalog_endpoint_provider_(DirectEndpointProvider()) {}

DataStoreServerBuilder& DataStoreServerBuilder::WithCacheSettings(tesk::cache::CacheSettings&& settings) {
  cache_settings_ = std::move(settings);
  return *this;
}

DataStoreServerBuilder& DataStoreServerBuilder::WithTaskScheduler(
    std::shared_ptr<tesk::thread::TaskScheduler> scheduler) {
  task_scheduler_ = std::move(scheduler);
  return *this;
}

DataStoreServerBuilder& DataStoreServerBuilder::WithNetwork(std::shared_ptr<tesk::http::Network> network) {
  network_ = std::move(network);
  return *this;
}

DataStoreServerBuilder& DataStoreServerBuilder::WithRetrySettings(tesk::client::RetrySettings&& settings) {
  retry_settings_ = std::move(settings);
  return *this;
}

tesk::quellan::datastore::DataStoreServerSettings DataStoreServerBuilder::BuildSettings() const {
  using tesk::client::TeskClientSettingsFactory;
  tesk::quellan::datastore::DataStoreServerSettings settings;
  if (const auto* count = std::get_if<std::uint8_t>(&task_scheduler_)) {
    settings.task_scheduler = TeskClientSettingsFactory::CreateDefaultTaskScheduler(*count);
  } else {
    settings.task_scheduler = std::get<std::shared_ptr<tesk::thread::TaskScheduler>>(task_scheduler_);
  }
  if (const auto* count = std::get_if<std::uint8_t>(&network_)) {
    settings.network = MakeNetwork(*count);
  } else {
    settings.network = std::get<std::shared_ptr<tesk::http::Network>>(network_);
  }
  settings.cache_settings = cache_settings_;
  settings.political_view_iso_id = political_view_iso_id_;
  settings.decoder = nullptr;
  settings.lookup_endpoint_provider = tesk::client::DefaultLookupEndpointProvider();
  settings.catalog_endpoint_provider = catalog_endpoint_provider_;
  settings.assets_cache_size = kAssetsCacheSize;
  settings.compatibility_mode = true;
  settings.optimized_cache_flag = true;
  settings.retry_settings = retry_settings_;
  return settings;
}

std::shared_ptr<tesk::quellan::datastore::AbstractDataStoreServer> DataStoreServerBuilder::Build(
    const DataStoreServerFactory& make_server) const {
  return make_server(BuildSettings());
}

}  // namespace sorv::maps::ulvo
