#include <chrono>
#include <limits>
#include <memory>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kCacheHelperCatalogsLogTag = "CacheHelper";

}  // namespace

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(const std::string& vkn, std::int64_t version) {
  CatalogSettings settings;
  settings.version = version;
  settings.default_cache_expiration = std::numeric_limits<std::int64_t>::max();
  return AddCatalog(vkn, settings, true);
}

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(CatalogManager& catalog_manager, CatalogHandle catalog_handle,
                                                     const CatalogSettings& settings) {
  // Looked up before the mutex is taken, so the manager's lock is never
  // waited for under it. An unknown handle is logged by the manager.
  const std::shared_ptr<Catalog> found = catalog_manager.GetCatalog(catalog_handle);
  if (!found) {
    return {};
  }
  CatalogSettings catalog_settings = found->GetSettings();
  if (settings.version) {
    catalog_settings.version = settings.version;
  }
  return AddCatalog(found->GetVkn().ToCatalogVKNString(), catalog_settings, true);
}

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(const std::string& vkn, const CatalogSettings& settings) {
  return AddCatalog(vkn, settings, false);
}

NonOwningPtr<UlvoCatalog> CacheHelper::AddCatalog(const std::string& vkn, const CatalogSettings& settings,
                                                  bool needs_lock) {
  std::unique_lock lock(mutex_);
  // A lock count of 0 with the protected cache still set is the last
  // Release at work: a new catalog must not start over that cache.
  const bool locked = lock_count_ > 0;
  if (needs_lock && !locked) {
    TESK_LOG_ERROR(kCacheHelperCatalogsLogTag, "Lock is required for CreateCatalog, vkn='%s', version=%lld",
                   vkn.c_str(), static_cast<long long>(settings.version.value_or(-1)));
    return {};
  }

  client::TeskClientSettings client_settings;
  client_settings.retry_settings = settings_.retry_settings;
  client_settings.lookup_endpoint_provider = settings_.lookup_endpoint_provider;
  client_settings.catalog_endpoint_provider = settings_.catalog_endpoint_provider;
  client_settings.proxy_settings = settings_.proxy_settings;
  client_settings.authentication_settings = settings.authentication_settings;
  client_settings.task_scheduler = settings_.task_scheduler;
  client_settings.network_request_handler = settings_.network;
  client_settings.cache = locked ? protected_cache_ : cache_;
  // Nothing that such a catalog stores expires.
  client_settings.default_cache_expiration = std::chrono::seconds::max();

  auto catalog = std::make_unique<UlvoCatalog>(vkn, settings, std::move(client_settings), online_);
  NonOwningPtr<UlvoCatalog> holder(catalog.get());
  catalogs_.push_back(std::move(catalog));
  return holder;
}

void CacheHelper::ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) {
  if (!catalog) {
    return;
  }
  const Catalog* const released = catalog.Get();
  std::unique_ptr<Catalog> owned;
  {
    std::unique_lock lock(mutex_);
    for (auto it = catalogs_.begin(); it != catalogs_.end(); ++it) {
      if (it->get() == released) {
        owned = std::move(*it);
        catalogs_.erase(it);
        break;
      }
    }
  }
  catalog.Reset();
  // A catalog that the helper no longer holds may be gone already: only one
  // still held is touched. Its requests are cancelled and awaited without
  // the mutex, as the non-blockable cache's reads that they may wait for
  // need it.
  if (owned) {
    owned->CancelPendingRequestsAndWait();
    owned.reset();
  }
}

}  // namespace tesk::quellan::datastore
