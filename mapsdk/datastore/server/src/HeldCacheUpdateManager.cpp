#include "mapsdk/datastore/server/src/HeldCacheUpdateManager.h"

#include <utility>

#include "mapsdk/datastore/common/CallersCode.h"

namespace tesk::quellan::datastore {

HeldCacheUpdateManager::HeldCacheUpdateManager(std::shared_ptr<AbstractCacheUpdateManager> manager)
    : manager_(std::move(manager)) {}

std::shared_ptr<AbstractCacheUpdateManager> HeldCacheUpdateManager::Hold() const { return manager_; }

AbstractCacheUpdateManager::TokenResponse HeldCacheUpdateManager::GetMapRegions(CatalogHandle catalog_handle,
                                                                                MapRegionsCallback callback) {
  return Hold()->GetMapRegions(catalog_handle, CallersCode::Marked("map regions", std::move(callback)));
}

CacheUpdateContext HeldCacheUpdateManager::PrefetchMapRegions(CatalogHandle catalog_handle,
                                                              MapRegionsPrefetchRequest request,
                                                              PrefetchCallback callback,
                                                              PrefetchStatusCallback status_callback) {
  CallersCode::Answers answers(false);
  return Hold()->PrefetchMapRegions(catalog_handle, std::move(request), answers.Last("prefetch", std::move(callback)),
                                    answers.Progress("prefetch status", std::move(status_callback)));
}

CacheUpdateContext HeldCacheUpdateManager::PrefetchMapArea(CatalogHandle catalog_handle,
                                                           MapAreaPrefetchRequest request, PrefetchCallback callback,
                                                           PrefetchStatusCallback status_callback) {
  CallersCode::Answers answers(false);
  return Hold()->PrefetchMapArea(catalog_handle, std::move(request), answers.Last("prefetch", std::move(callback)),
                                 answers.Progress("prefetch status", std::move(status_callback)));
}

CacheUpdateContext HeldCacheUpdateManager::UpdateMapRegions(CatalogHandle catalog_handle,
                                                            MapRegionsUpdateRequest request, UpdateCallback callback,
                                                            UpdateStatusCallback status_callback) {
  CallersCode::Answers answers(false);
  return Hold()->UpdateMapRegions(catalog_handle, std::move(request), answers.Last("update", std::move(callback)),
                                  answers.Progress("update status", std::move(status_callback)));
}

AbstractCacheUpdateManager::TokenResponse HeldCacheUpdateManager::GetEstimatedUpdateSize(
    CatalogHandle catalog_handle, const EstimatedUpdateSizeRequest& request, EstimatedUpdateSizeCallback callback) {
  return Hold()->GetEstimatedUpdateSize(catalog_handle, request,
                                        CallersCode::Marked("update size", std::move(callback)));
}

AbstractCacheUpdateManager::InstalledRegionsResponse HeldCacheUpdateManager::GetInstalledMapRegions(
    CatalogHandle catalog_handle) {
  return Hold()->GetInstalledMapRegions(catalog_handle);
}

AbstractCacheUpdateManager::LinkedCatalogsResponse HeldCacheUpdateManager::GetLinkedCatalogs() {
  return Hold()->GetLinkedCatalogs();
}

AbstractCacheUpdateManager::PendingUpdateResponse HeldCacheUpdateManager::GetPendingUpdateParameters() {
  return Hold()->GetPendingUpdateParameters();
}

Error HeldCacheUpdateManager::OnLinkedCatalogsChanged(const std::string& master_vkn,
                                                      const std::vector<CatalogMapRegionsData>& links) {
  return Hold()->OnLinkedCatalogsChanged(master_vkn, links);
}

AbstractCacheUpdateManager::TokenResponse HeldCacheUpdateManager::RemoveMapRegions(
    CatalogHandle catalog_handle, std::vector<std::uint64_t> region_ids, RemoveMapRegionsCallback callback) {
  return Hold()->RemoveMapRegions(catalog_handle, std::move(region_ids),
                                  CallersCode::Marked("removal", std::move(callback)));
}

AbstractCacheUpdateManager::RepairResponse HeldCacheUpdateManager::RepairAndOpenCache(
    const std::vector<std::string>& catalogs) {
  return Hold()->RepairAndOpenCache(catalogs);
}

Error HeldCacheUpdateManager::ClearCache() { return Hold()->ClearCache(); }

bool HeldCacheUpdateManager::UpdatePoliticalView() { return Hold()->UpdatePoliticalView(); }

}  // namespace tesk::quellan::datastore
