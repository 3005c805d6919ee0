// The operations over caches and versions: clearing and sizing the cache,
// and the catalog version that a cache can serve without the network.
#include <chrono>
#include <memory>
#include <string>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/log/Log.h"
#include "platform/dataservice/read/CatalogClient.h"
#include "platform/dataservice/read/CatalogVersionRequest.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kDataStoreServerImplCacheLogTag[] = "DataStoreServer";

using VersionResponse = client::ApiResponse<std::int64_t, Error>;

}  // namespace

// False stands for two cases, a server that is not initialized and a clear that the catalog
// manager reports as failed. Only the first is logged here.
bool DataStoreServerImpl::ClearCache() {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCacheLogTag, "Failed to clear cache, the server is not initialized");
    return false;
  }
  TESK_LOG_INFO(kDataStoreServerImplCacheLogTag, "Clearing the cache");
  return catalog_manager_->ClearCache();
}

// Zero is returned for an uninitialized server and for a missing cache helper as well as for an
// empty cache, so a caller cannot tell these apart by the value. The first two leave an error in
// the log.
std::uint64_t DataStoreServerImpl::GetCacheSize(cache::CacheType kind) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCacheLogTag, "Failed to get cache size, the server is not initialized");
    return 0;
  }
  const std::shared_ptr<CacheHelper> helper = catalog_manager_->GetCacheHelper();
  if (!helper) {
    TESK_LOG_ERROR(kDataStoreServerImplCacheLogTag, "Failed to get cache while trying to get cache size");
    return 0;
  }
  return helper->GetSize(kind);
}

// Picks the source by cache kind: kProtected asks the cache update manager, any other kind looks
// up the latest version through a temporary catalog client. The answer is what the cache knows,
// not what is newest online: with version 42 cached and 45 published, the client lookup gives 42.
VersionResponse DataStoreServerImpl::GetAvailableVersion(const std::string& vkn, cache::CacheType kind) {
  if (!IsInitialized()) {
    TESK_LOG_ERROR(kDataStoreServerImplCacheLogTag,
                   "Failed to get available version, the server is not initialized, vkn='%s'", vkn.c_str());
    return Error::kPreconditionFailed;
  }
  if (kind == cache::CacheType::kProtected) {
    // The cache update manager has its own initialized state, checked apart from the server's.
    // Both failures give kPreconditionFailed, and the log message tells which one it was.
    if (!cache_update_manager_->IsInitialized()) {
      TESK_LOG_WARNING(kDataStoreServerImplCacheLogTag, "Cache update manager is not initialized, vkn='%s'",
                       vkn.c_str());
      return Error::kPreconditionFailed;
    }
    // The manager's response is handed back as it is, a failure included, so its own error code
    // reaches the caller.
    VersionResponse version = cache_update_manager_->GetAvailableProtectedVersion(vkn);
    if (!version.IsSuccessful()) {
      TESK_LOG_INFO(kDataStoreServerImplCacheLogTag, "No available protected version for vkn='%s'", vkn.c_str());
    }
    return version;
  }

  // Every other kind reads the latest-version record of the mutable cache,
  // through a client that has neither a network nor a scheduler.
  const std::shared_ptr<GeneralizedCache> cache = catalog_manager_->GetGeneralizedCache();
  if (!cache) {
    TESK_LOG_WARNING(kDataStoreServerImplCacheLogTag, "Get mutable version failed, cache missing, vkn='%s'",
                     vkn.c_str());
    return Error::kPreconditionFailed;
  }
  client::TeskClientSettings settings;
  settings.retry_settings = client::RetrySettings();
  settings.lookup_endpoint_provider = client::DefaultLookupEndpointProvider();
  settings.cache = cache;
  // The largest duration the type can hold, so that no ordinary expiration is applied by default
  // through this client.
  settings.default_cache_expiration = std::chrono::seconds::max();
  dataservice::read::model::VersionResponse found;
  {
    // The settings are moved into the client and must not be read afterwards. The inner block ends
    // the client and its response before the version is returned, which is why the result is
    // copied out to found.
    dataservice::read::CatalogClient catalog_client(client::VKN(vkn), std::move(settings));
    // CacheOnly keeps the lookup off the network. Waiting on the future makes the whole method
    // synchronous: the calling thread blocks until the client has answered.
    const dataservice::read::CatalogVersionResponse response =
        catalog_client
            .GetLatestVersion(dataservice::read::CatalogVersionRequest().WithStartVersion(-1).WithFetchOption(
                client::CacheOnly))
            .GetFuture()
            .get();
    // The client reports errors of its own type, so the code is converted to a data store Error
    // before it is returned.
    if (!response.IsSuccessful()) {
      const Error error = ToDataStoreError(response.GetError().GetErrorCode());
      TESK_LOG_INFO(kDataStoreServerImplCacheLogTag, "Get mutable version failed, vkn='%s', error=%s", vkn.c_str(),
                    ErrorToString(error).c_str());
      return error;
    }
    found = response.GetResult();
  }
  return found.GetVersion();
}

}  // namespace tesk::quellan::datastore
