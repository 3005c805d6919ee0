#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"

namespace tesk::quellan::datastore {

/// The offline-regions manager as the server hands it out: it forwards every
/// operation unchanged to the manager, and each call keeps what owns the
/// manager (the server's implementation) until it returns, as the server's
/// own calls do. A callback of the manager may so drop the server's last
/// reference while the call that started its request still runs on another
/// thread: the shutdown then runs as that call returns.
///
/// Threads: any; no lock and no state besides the shared manager.
class HeldCacheUpdateManager final : public AbstractCacheUpdateManager {
 public:
  /// `manager` shares the ownership of whatever keeps the manager alive.
  explicit HeldCacheUpdateManager(std::shared_ptr<AbstractCacheUpdateManager> manager);

  TokenResponse GetMapRegions(CatalogHandle catalog_handle, MapRegionsCallback callback) override;
  CacheUpdateContext PrefetchMapRegions(CatalogHandle catalog_handle, MapRegionsPrefetchRequest request,
                                        PrefetchCallback callback, PrefetchStatusCallback status_callback) override;
  CacheUpdateContext PrefetchMapArea(CatalogHandle catalog_handle, MapAreaPrefetchRequest request,
                                     PrefetchCallback callback, PrefetchStatusCallback status_callback) override;
  CacheUpdateContext UpdateMapRegions(CatalogHandle catalog_handle, MapRegionsUpdateRequest request,
                                      UpdateCallback callback, UpdateStatusCallback status_callback) override;
  TokenResponse GetEstimatedUpdateSize(CatalogHandle catalog_handle, const EstimatedUpdateSizeRequest& request,
                                       EstimatedUpdateSizeCallback callback) override;
  InstalledRegionsResponse GetInstalledMapRegions(CatalogHandle catalog_handle) override;
  LinkedCatalogsResponse GetLinkedCatalogs() override;
  PendingUpdateResponse GetPendingUpdateParameters() override;
  Error OnLinkedCatalogsChanged(const std::string& master_vkn,
                                const std::vector<CatalogMapRegionsData>& links) override;
  TokenResponse RemoveMapRegions(CatalogHandle catalog_handle, std::vector<std::uint64_t> region_ids,
                                 RemoveMapRegionsCallback callback) override;
  RepairResponse RepairAndOpenCache(const std::vector<std::string>& catalogs) override;
  Error ClearCache() override;
  bool UpdatePoliticalView() override;

 private:
  /// The manager, for the length of the calling expression: a call holds it
  /// until it returns, whoever drops the server meanwhile.
  std::shared_ptr<AbstractCacheUpdateManager> Hold() const;

  std::shared_ptr<AbstractCacheUpdateManager> manager_;
};

}  // namespace tesk::quellan::datastore
