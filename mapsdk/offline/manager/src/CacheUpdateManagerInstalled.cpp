/*
 * Reports the map regions installed for a master catalog at the version its handle stands for. The
 * main journal is asked first; when its configuration does not fit the linked catalogs, the
 * journal backup kept during an update is tried instead. The backup counts only if the offline
 * version in the cache equals the catalog's version and its own configuration fits. The answer is
 * either a list of statuses or an error.
 */
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/RegionStatusesToString.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/manager/CacheUpdateManager.h"
#include "mapsdk/offline/manager/src/ManagerLog.h"

namespace tesk::quellan::datastore {
namespace {

using manager_log::kLogTag;
using manager_log::LogHandle;

}  // namespace

AbstractCacheUpdateManager::InstalledRegionsResponse CacheUpdateManager::GetInstalledMapRegions(
    CatalogHandle catalog_handle) {
  const RequestTagScope scope("GetInstalledMapRegions");
  // Passing this check means the manager was found initialized, and the direct use of GetJournal()
  // further down relies on that.
  if (const std::optional<Error> refusal = CheckPrecondition(CacheUpdateOperation::kGetInstalledMapRegions)) {
    return *refusal;
  }
  const std::shared_ptr<Catalog> catalog = catalog_manager_.GetCatalog(catalog_handle);
  if (!catalog) {
    TESK_LOG_WARNING(kLogTag, "GetInstalledMapRegions: handle is not valid, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return Error::kUnknownCatalogHandle;
  }
  // The name and version are read once and handed on to the backup lookup, so both journals are
  // measured against the same values.
  const std::string vkn = catalog->GetVkn().ToString();
  const std::int64_t version = catalog->GetVersion();
  const std::optional<LinkedCatalogs> linked = FindLinkedCatalogs(vkn, CatalogLinkInternalType::kIndirect);
  if (!linked) {
    TESK_LOG_WARNING(kLogTag, "GetInstalledMapRegions: catalog is not master, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return Error::kBadRequest;
  }
  // The statuses are computed inside the Read callback and carried out as values, so the journal
  // is not used after Read returns. An empty optional means the configuration does not fit and
  // leads to the backup; an empty list is a valid answer meaning no regions, and is returned as it
  // is.
  const std::optional<std::vector<MapRegionStatus>> statuses =
      GetJournal()->Read([&vkn, version, &linked](const journal::CommonJournal& journal) {
        const JournalAlgorithmsQuery query(journal, vkn);
        return query.IsConfigurationValid(version, *linked)
                   ? std::optional<std::vector<MapRegionStatus>>(query.GetRegionStatuses(*linked, false))
                   : std::nullopt;
      });
  if (statuses) {
    TESK_LOG_INFO(kLogTag, "GetInstalledMapRegions: catalog_handle=%zu, regions=[%s]", LogHandle(catalog_handle),
                  RegionStatusesToString(*statuses).c_str());
    return *statuses;
  }
  TESK_LOG_WARNING(kLogTag,
                   "GetInstalledMapRegions: journal configuration do not match linked catalogs configuration, "
                   "catalog_handle=%zu",
                   LogHandle(catalog_handle));
  return GetInstalledFromBackup(catalog_handle, vkn, version, *linked);
}

// Expects that the main journal has already been found not to fit. It changes neither that journal
// nor the init status.
AbstractCacheUpdateManager::InstalledRegionsResponse CacheUpdateManager::GetInstalledFromBackup(
    CatalogHandle catalog_handle, const std::string& vkn, std::int64_t version, const LinkedCatalogs& linked) {
  // Every read goes through the helper, under its lock: while a job holds
  // the protected cache open, the helper knows which cache is in use and
  // keeps it open for the read.
  const std::shared_ptr<CacheHelper> helper = GetCacheHelper();
  UpdateRepository<AbstractCacheHelper> repository(helper.get());
  // Without a backup no update explains the mismatch, so the request itself is refused.
  if (!repository.HasJournalBackup()) {
    return Error::kBadRequest;
  }
  TESK_LOG_INFO(kLogTag,
                "GetInstalledMapRegions: update is in progress, attempt to use backup journal, catalog_handle=%zu",
                LogHandle(catalog_handle));
  const std::optional<std::int64_t> available = repository.GetVersion(vkn, VersionKind::kOffline);
  // The backup describes the regions of the offline version only. If the cache holds version 12
  // and the handle stands for 13, the answer would belong to another version, so it is refused.
  // The -1 in the log stands for a version that was not found.
  if (!available || *available != version) {
    TESK_LOG_WARNING(kLogTag,
                     "GetInstalledMapRegions: available version does not match the provided version, "
                     "catalog_handle=%zu, available version=%lld, requested version=%lld",
                     LogHandle(catalog_handle), static_cast<long long>(available.value_or(-1)),
                     static_cast<long long>(version));
    return Error::kBadRequest;
  }
  JournalBackupResponse backup = repository.GetJournalBackup();
  if (!backup.IsSuccessful()) {
    TESK_LOG_ERROR(kLogTag, "GetInstalledMapRegions: failed to retrieve journal backup, error='%s', catalog_handle=%zu",
                   ErrorToString(backup.GetError()).c_str(), LogHandle(catalog_handle));
    // A read failure keeps its own error, so the caller can tell it from the kBadRequest of a
    // backup that does not fit.
    return backup.GetError();
  }
  // The journal is moved into a local object, so the political view applied below touches this one
  // and not the manager's journal.
  journal::CommonJournal journal = std::move(backup.MoveResult().journal);
  if (!JournalAlgorithmsQuery(journal, vkn).IsConfigurationValid(version, linked)) {
    TESK_LOG_WARNING(kLogTag,
                     "GetInstalledMapRegions: backup journal configuration do not match linked catalogs "
                     "configuration, catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return Error::kBadRequest;
  }
  // Has to come before the statuses are read, as they are taken from the adjusted journal.
  // Initialize only logs such a failure for the main journal; here it refuses the request.
  if (!ApplyPoliticalView(journal, *helper, settings_)) {
    TESK_LOG_WARNING(kLogTag,
                     "GetInstalledMapRegions: failed to update political view for a journal backup, "
                     "catalog_handle=%zu",
                     LogHandle(catalog_handle));
    return Error::kBadRequest;
  }
  const std::vector<MapRegionStatus> statuses = JournalAlgorithmsQuery(journal, vkn).GetRegionStatuses(linked, false);
  TESK_LOG_INFO(kLogTag, "GetInstalledMapRegions: retrieved regions from backup, catalog_handle=%zu, regions=[%s]",
                LogHandle(catalog_handle), RegionStatusesToString(statuses).c_str());
  return statuses;
}

}  // namespace tesk::quellan::datastore
