#include "mapsdk/catalog/CacheHelper.h"

#include <limits>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kLogTag = "CacheHelper";

}  // namespace

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(const std::string& vkn, std::int64_t version) {
  CatalogSettings settings;
  settings.version = version;
  settings.default_cache_expiration = std::numeric_limits<std::int64_t>::max();
  return CreateCatalog(vkn, settings, true);
}

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(CatalogManager& /*catalog_manager*/,
                                                     CatalogHandle /*catalog_handle*/,
                                                     const CatalogSettings& /*settings*/) {
  // Needs the catalog manager's lookup, which does not exist yet.
  return {};
}

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(const std::string& vkn, const CatalogSettings& settings) {
  return CreateCatalog(vkn, settings, false);
}

NonOwningPtr<UlvoCatalog> CacheHelper::CreateCatalog(const std::string& vkn, const CatalogSettings& settings,
                                                     bool needs_lock) {
  std::unique_lock lock(mutex_);
  if (needs_lock && lock_count_ == 0) {
    TESK_LOG_ERROR(kLogTag, "Lock is required for CreateCatalog, vkn='%s', version=%lld", vkn.c_str(),
                   static_cast<long long>(settings.version.value_or(-1)));
    return {};
  }
  // The map catalog is not built yet: nothing to construct.
  return {};
}

void CacheHelper::ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) { catalog.Reset(); }

}  // namespace tesk::quellan::datastore
