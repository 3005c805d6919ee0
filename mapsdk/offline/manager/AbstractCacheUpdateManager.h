#pragma once

#include <functional>
#include <string>
#include <vector>

#include "mapsdk/catalog/CatalogLink.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/offline/common/EstimatedUpdateSizeRequest.h"
#include "mapsdk/offline/common/EstimatedUpdateSizeResult.h"
#include "mapsdk/offline/common/PendingUpdateParameters.h"
#include "mapsdk/offline/common/RegionStatusRecord.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/jobs/MapRegionPrefetchStatus.h"
#include "mapsdk/offline/jobs/MapRegionsPrefetchRequest.h"
#include "mapsdk/offline/jobs/MapRegionsPrefetchResult.h"
#include "mapsdk/offline/jobs/MapRegionUpdateStatus.h"
#include "mapsdk/offline/jobs/MapRegionsUpdateRequest.h"
#include "mapsdk/offline/jobs/MapRegionsUpdateResult.h"
#include "mapsdk/offline/manager/CacheUpdateContext.h"
#include "mapsdk/offline/manager/CatalogMapRegionsData.h"
#include "mapsdk/offline/manager/CatalogRepairResult.h"
#include "mapsdk/offline/manager/MapAreaPrefetchRequest.h"
#include "mapsdk/offline/manager/MapRegionsResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/CancellationToken.h"

namespace tesk::quellan::datastore {

/// The offline-regions manager as callers outside the data-store server
/// reach it (through the server's accessor): the regions a master catalog
/// offers, their installation, update and removal in the protected cache.
/// The server owns the manager; a caller never deletes it.
///
/// Refusals: an operation that answers a token or a synchronous result
/// reports a refusal only in its return value (an empty token, the error, no
/// success) and never calls its callback. An accepted request answers its
/// callback exactly once, from a task on the server's own pool.
///
/// Threads: any; synchronous operations run wholly on the caller's thread.
/// Errors are the data store's codes.
class AbstractCacheUpdateManager {
 public:
  using MapRegionsResponse = client::ApiResponse<MapRegionsResult, Error>;
  using MapRegionsCallback = std::function<void(MapRegionsResponse)>;
  using EstimatedUpdateSizeResponse = client::ApiResponse<EstimatedUpdateSizeResult, Error>;
  using EstimatedUpdateSizeCallback = std::function<void(EstimatedUpdateSizeResponse)>;
  using TokenResponse = client::ApiResponse<client::CancellationToken, Error>;
  using InstalledRegionsResponse = client::ApiResponse<std::vector<MapRegionStatus>, Error>;
  using LinkedCatalogsResponse = client::ApiResponse<std::vector<CatalogLink>, Error>;
  using PendingUpdateResponse = client::ApiResponse<PendingUpdateParameters, Error>;
  using RepairResponse = client::ApiResponse<std::vector<CatalogRepairResult>, RepairStatus>;
  using RemoveMapRegionsResponse = client::ApiResponse<RemoveMapRegionsResult, Error>;
  using RemoveMapRegionsCallback = std::function<void(RemoveMapRegionsResponse)>;

  virtual ~AbstractCacheUpdateManager() = default;

  /// The map regions of a master catalog merged with those of its linked
  /// catalogs, downloaded and parsed once per catalog. The callback must be
  /// set (kInvalidArgument otherwise).
  virtual TokenResponse GetMapRegions(CatalogHandle catalog_handle, MapRegionsCallback callback) = 0;

  // Prefetch of map regions and areas into the protected cache.
  using PrefetchResponse = client::ApiResponse<MapRegionsPrefetchResult, Error>;
  using PrefetchCallback = std::function<void(PrefetchResponse)>;
  using PrefetchStatusCallback = std::function<void(MapRegionPrefetchStatus)>;

  /// Downloads the chosen map regions of a master catalog for the chosen
  /// layer groups. Region ids and layer groups are sorted and de-duplicated
  /// first. A refusal (not ready, offline, unknown handle, empty lists, not a
  /// master, journal not fitting the linked catalogs, everything installed:
  /// kDuplicate, overlap with a running prefetch of the catalog, which needs
  /// the catalog's GetMapRegions beforehand for real regions) reaches
  /// `callback` from a task, like every other outcome; `status_callback`
  /// only hears of an accepted job. The context steers the job.
  virtual CacheUpdateContext PrefetchMapRegions(CatalogHandle catalog_handle, MapRegionsPrefetchRequest request,
                                                PrefetchCallback callback, PrefetchStatusCallback status_callback) = 0;

  /// PrefetchMapRegions of the virtual region that the tiles form (the same
  /// tile set always forms the same region); kInvalidArgument for no tiles,
  /// kUnknown when the region's id is held by other tiles.
  virtual CacheUpdateContext PrefetchMapArea(CatalogHandle catalog_handle, MapAreaPrefetchRequest request,
                                             PrefetchCallback callback, PrefetchStatusCallback status_callback) = 0;

  // Update of a catalog's installed map regions.
  using UpdateResponse = client::ApiResponse<MapRegionsUpdateResult, Error>;
  using UpdateCallback = std::function<void(UpdateResponse)>;
  using UpdateStatusCallback = std::function<void(MapRegionUpdateStatus)>;

  /// Moves the catalog's installed regions to a newer version (or adds
  /// layer groups at the installed one), or resumes the interrupted update
  /// that GetPendingUpdateParameters reports when the request matches it
  /// (target version given, same catalog, versions and layer groups). A
  /// refusal (not ready, offline, unknown handle, another update on any
  /// catalog or a prefetch of this one: kParallelRequest, a pending update
  /// not matched: kPreconditionFailed, a removal or clear: kNotReady) reaches
  /// `callback` from a task, like every other outcome; a refusal whose
  /// delivery is cancelled answers kRequestCancelled. `status_callback` only
  /// hears of an accepted job. Cancel undoes the update (or, once the new
  /// version is in use, only its unfinished region); Stop ends the job
  /// keeping what it did and answers {empty, kNone}.
  virtual CacheUpdateContext UpdateMapRegions(CatalogHandle catalog_handle, MapRegionsUpdateRequest request,
                                              UpdateCallback callback, UpdateStatusCallback status_callback) = 0;

  /// Estimates what updating the catalog's installed regions would download;
  /// refused offline with kOffline.
  virtual TokenResponse GetEstimatedUpdateSize(CatalogHandle catalog_handle,
                                               const EstimatedUpdateSizeRequest& request,
                                               EstimatedUpdateSizeCallback callback) = 0;

  /// The installed and pending regions of a master catalog, without the
  /// regions that the political view bans. While an update of the catalog is
  /// pending they are read from the journal backup.
  virtual InstalledRegionsResponse GetInstalledMapRegions(CatalogHandle catalog_handle) = 0;

  /// Every link between a catalog and its dependencies that the journal
  /// records, one per recorded dependency.
  virtual LinkedCatalogsResponse GetLinkedCatalogs() = 0;

  /// The parameters of the update that an interrupted update job left
  /// behind; kNotFound without one.
  virtual PendingUpdateResponse GetPendingUpdateParameters() = 0;

  /// Records catalogs newly linked to the master as its dependencies and
  /// gives them pending entries on the master's regions. Not written to the
  /// cache at once: the next journal store carries it.
  virtual Error OnLinkedCatalogsChanged(const std::string& master_vkn,
                                        const std::vector<CatalogMapRegionsData>& links) = 0;

  /// Removes installed regions of the catalog (every region when the list
  /// is empty) from the protected cache, the journal and its backup; the
  /// virtual regions named are forgotten whatever the outcome. Refused with
  /// kParallelRequest while a prefetch, an update or a clear holds the
  /// catalog. Cancelling the token cancels the removal.
  virtual TokenResponse RemoveMapRegions(CatalogHandle catalog_handle, std::vector<std::uint64_t> region_ids,
                                         RemoveMapRegionsCallback callback) = 0;

  /// Repairs the protected cache under its "REPAIR_LOCK" marker and makes
  /// the manager usable on it: the validation's list per catalog on success.
  /// A database too broken to repair is deleted and reopened empty (the
  /// answer is then kBrokenDb, and the manager usable). Refused, touching
  /// nothing, while an update is pending or a job runs. Synchronous.
  virtual RepairResponse RepairAndOpenCache(const std::vector<std::string>& catalogs) = 0;

  /// Wipes the protected cache: through the cache helper when the manager
  /// is initialized over a sound cache (kNotReady while a job runs), else by
  /// deleting the protected folder and opening an empty one. Synchronous.
  virtual Error ClearCache() = 0;

  /// Recomputes which regions the political view bans; false when a map
  /// package could not be read (no mark then changes).
  virtual bool UpdatePoliticalView() = 0;
};

}  // namespace tesk::quellan::datastore
