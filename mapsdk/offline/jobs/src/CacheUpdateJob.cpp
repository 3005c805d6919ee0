#include "mapsdk/offline/jobs/CacheUpdateJob.h"

namespace tesk::quellan::datastore {

CacheUpdateJob::CacheUpdateJob(std::size_t job_id, CatalogManager* catalog_manager, std::size_t base_handle,
                               MapRegionsUpdateRequest request, std::optional<PendingUpdateParameters> pending_update,
                               const DataStoreServerSettings* settings,
                               std::shared_ptr<AbstractCacheHelper> cache_helper)
    : CachePrefetchBase(job_id, request.priority, request.billing_tag, request.task_count, {}),
      request_(std::move(request)),
      catalog_manager_(catalog_manager),
      base_handle_(base_handle),
      settings_(settings),
      cache_helper_(std::move(cache_helper)),
      task_scheduler_(settings != nullptr ? settings->task_scheduler : nullptr),
      pending_requests_(std::make_shared<client::PendingRequests>()),
      clear_catalog_helper_(std::make_unique<ClearCatalogHelper>()),
      pending_update_(std::move(pending_update)) {}

CacheUpdateJob::~CacheUpdateJob() = default;

void CacheUpdateJob::UpdateTask(FinishCallback, StatusCallback, std::shared_ptr<MapRegionsCommonJournal>) {}
void CacheUpdateJob::Cancel(std::uint8_t kind) { job_status_.exchange(static_cast<std::int32_t>(kind) + 1); }
void CacheUpdateJob::Pause(bool, Error) {}
void CacheUpdateJob::Resume() {}
void CacheUpdateJob::Cleanup() {}
std::size_t CacheUpdateJob::GetTargetHandle() { return target_handle_; }
NonOwningPtr<UlvoCatalog> CacheUpdateJob::GetBaseCatalog() { return base_catalog_; }
NonOwningPtr<UlvoCatalog> CacheUpdateJob::GetTargetCatalog() { return target_catalog_; }
std::int64_t CacheUpdateJob::GetTargetVersion() { return target_version_; }
bool CacheUpdateJob::HasStartedUpdating() { return started_updating_; }
bool CacheUpdateJob::HasCreatedJournalBackup() { return journal_backup_created_; }
std::unique_ptr<ClearCatalogHelper> CacheUpdateJob::TakeClearCatalogHelper() { return nullptr; }
bool CacheUpdateJob::RemoveUnfinishedRegion() { return false; }
CacheUpdateJob::LayerGroupSelection CacheUpdateJob::SelectLayerGroups(const std::vector<RegionStatusRecord>&,
                                                                      const MapRegionsUpdateRequest&, bool) {
  return {};
}
std::vector<std::string> CacheUpdateJob::CollectInstalledLayerGroups(const std::vector<RegionStatusRecord>&) {
  return {};
}
std::set<std::string> CacheUpdateJob::CollectRegionLayerGroups(const std::vector<RegionStatusRecord>&) { return {}; }
std::vector<std::string> CacheUpdateJob::MakeProtectedKeys(const std::string&, std::int64_t) { return {}; }
std::vector<RegionStatusRecord> CacheUpdateJob::GetCatalogRegionsAtVersion(MapRegionsCommonJournal&,
                                                                           const std::string&, std::int64_t) {
  return {};
}
bool CacheUpdateJob::IsVersionChange() { return true; }
std::int32_t CacheUpdateJob::GetStep() { return step_; }
void CacheUpdateJob::OnSliceCompleted(std::size_t, std::uint64_t, bool, std::optional<client::ApiError>) {}
void CacheUpdateJob::OnMetadataPrefetched(std::optional<client::ApiError>) {}
NonOwningPtr<UlvoCatalog> CacheUpdateJob::GetCatalog(std::size_t) { return {}; }
bool CacheUpdateJob::HasStatusCallback() { return false; }
void CacheUpdateJob::ReportRegionStatus(const CommonRegionStatus&, Error) {}
bool CacheUpdateJob::IsPatchMetadataRequired(std::size_t) { return false; }
void CacheUpdateJob::Finish(Response) {}
Error CacheUpdateJob::CheckBackupVersion(const std::string&, std::int64_t) { return Error::kNone; }
void CacheUpdateJob::SetStep(std::int32_t) {}
CacheUpdateJob::VersionResponse CacheUpdateJob::SetVersion() { return Error::kUnknown; }
void CacheUpdateJob::OnRequestError(const client::ApiError&, std::int32_t) {}
Error CacheUpdateJob::LockCacheHelper() { return Error::kUnknown; }
CacheUpdateJob::CatalogResult CacheUpdateJob::CreateCatalogAtVersion(std::int64_t) { return {}; }
void CacheUpdateJob::ClearOnce(const ProgressCallback&, const client::CancellationContext&) {}
void CacheUpdateJob::ClearStepwise(const ProgressCallback&, const client::CancellationContext&) {}

}  // namespace tesk::quellan::datastore
