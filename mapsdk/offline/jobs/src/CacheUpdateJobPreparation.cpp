#include <algorithm>
#include <sstream>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/offline/common/JournalAlgorithmsBase.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/common/RegionStatusesToString.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kPrepareLogTag = "CacheUpdateJob";

std::string JoinSortedNames(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += text.empty() ? name : ", " + name;
  }
  return text;
}

}  // namespace

void CacheUpdateJob::UpdateTask(FinishCallback finish_callback, StatusCallback status_callback,
                                std::shared_ptr<MapRegionsCommonJournal> journal) {
  bool paused = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (step_ != 0) {
      return;
    }
    finish_callback_ = std::move(finish_callback);
    status_callback_ = std::move(status_callback);
    paused = paused_;
  }
  SetJournal(std::move(journal));
  std::shared_ptr<Catalog> base =
      catalog_manager_ != nullptr ? catalog_manager_->GetCatalog(base_handle_) : std::shared_ptr<Catalog>();
  if (!base) {
    TESK_LOG_ERROR(kPrepareLogTag, "Failed to find catalog, job_id=%zu, base_handle_=%zu", GetJobId(), base_handle_);
    Finish(Response(Error::kUnknownCatalogHandle));
    return;
  }
  if (!Journal()) {
    TESK_LOG_ERROR(kPrepareLogTag, "Invalid MapRegionsJournal, job_id=%zu, base_handle_=%zu", GetJobId(),
                   base_handle_);
    Finish(Response(Error::kInvalidArgument));
    return;
  }
  const std::int64_t base_version = base->GetVersion();
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    base_version_ = base_version;
  }
  Error error = Init(base, base_version);
  if (error == Error::kNone) {
    error = LockCacheHelper();
  }
  if (error != Error::kNone) {
    Finish(Response(error));
    return;
  }
  CatalogResult target = CreateCatalogAtVersion(GetTargetVersion());
  if (!target.ok) {
    Finish(Response(target.error));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
    target_handle_ = target.handle;
    target_catalog_ = target.catalog;
  }
  CatalogResult base_result = CreateCatalogAtVersion(base_version);
  if (!base_result.ok) {
    Finish(Response(base_result.error));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(catalogs_objects_mutex_);
    base_catalog_ = base_result.catalog;
  }
  error = BackupJournal();
  if (error == Error::kNone) {
    error = InitInstalledRegions();
  }
  if (error != Error::kNone) {
    Finish(Response(error));
    return;
  }
  bool no_regions = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    no_regions = regions_.empty();
  }
  if (no_regions) {
    error = LoadRegions(GetBaseCatalog()->GetVkn().ToString(), base_version);
    if (error != Error::kNone) {
      TESK_LOG_ERROR(kPrepareLogTag, "Invalid initially installed regions, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
      Finish(Response(error));
      return;
    }
  }
  std::vector<RegionStatusRecord> regions;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    regions = regions_;
  }
  if (regions.empty()) {
    FinishWithoutRegions(base_version);
    return;
  }
  std::vector<std::uint64_t> ids;
  for (const RegionStatusRecord& region : regions) {
    ids.push_back(region.id);
  }
  SetProgress(RegionsProgress(ids));
  LayerGroupSelection selection = SelectLayerGroups(regions, request_, IsVersionChange());
  if (!selection.ok) {
    TESK_LOG_WARNING(kPrepareLogTag, "No layer groups to install, job_id=%zu, base_handle_=%zu", GetJobId(),
                     base_handle_);
    Finish(Response(Error::kInvalidArgument));
    return;
  }
  std::int64_t target_version = -1;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    base_layer_groups_ = std::move(selection.base_layer_groups);
    layer_groups_to_download_ = std::move(selection.to_download);
    layer_groups_to_remove_ = std::move(selection.to_remove);
    layer_groups_changed_ = selection.changed;
    started_updating_ = true;
    target_version = target_version_;
  }
  TESK_LOG_INFO(kPrepareLogTag,
                "Starting map updates, job_id=%zu, base_handle_=%zu, base_version=%lld, target_version_=%lld, "
                "installed_regions=[%s], installed_layer_groups=[%s]",
                GetJobId(), base_handle_, static_cast<long long>(base_version),
                static_cast<long long>(target_version), RegionStatusesToString(regions).c_str(),
                JoinSortedNames(CollectRegionLayerGroups(regions)).c_str());
  if (paused) {
    ReportUnfinishedRegions(false, Error::kNone);
  } else {
    std::lock_guard<std::mutex> lock(state_mutex_);
    stopwatch_.Start();
  }
  SetStep(1);
  RunStep();
}

Error CacheUpdateJob::Init(const std::shared_ptr<Catalog>& base_catalog, std::int64_t base_version) {
  const std::string vkn = base_catalog->GetVkn().ToString();
  if (pending_update_) {
    return InitFromBackup(vkn, base_version);
  }
  const auto target = GetTargetVersion(base_catalog);
  if (!target.IsSuccessful()) {
    return target.GetError();
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    target_version_ = target.GetResult();
  }
  const Error checked = CheckVersions(base_version, target.GetResult());
  if (checked != Error::kNone) {
    return checked;
  }
  std::optional<CatalogMetadataType> type =
      Journal()->Read([&vkn, base_version](const journal::CommonJournal& journal) -> std::optional<CatalogMetadataType> {
        const JournalAlgorithmsQuery query(journal, vkn);
        if (query.GetCatalogVersion() != base_version) {
          return std::nullopt;
        }
        return query.GetMetadataType();
      });
  if (!type) {
    TESK_LOG_ERROR(kPrepareLogTag, "Init: Failed to retrieve metadata type, job_id=%zu, base_handle=%zu", GetJobId(),
                   base_handle_);
    return Error::kNotFound;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  base_metadata_type_ = *type;
  return Error::kNone;
}

Error CacheUpdateJob::InitFromBackup(const std::string& vkn, std::int64_t base_version) {
  const Error checked = CheckBackupVersion(vkn, base_version);
  if (checked != Error::kNone) {
    return checked;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    target_version_ = pending_update_->target_version;
  }
  if (!cache_helper_) {
    return Error::kUnknown;
  }
  const auto backup = UpdateRepository<AbstractCacheHelper>(cache_helper_.get()).GetJournalBackup();
  if (!backup.IsSuccessful()) {
    TESK_LOG_ERROR(kPrepareLogTag, "GetCatalogMetadataType: Failed to retrieve the backup journal, catalog_vkn=%s",
                   vkn.c_str());
    return backup.GetError();
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  base_metadata_type_ = JournalAlgorithmsQuery(backup.GetResult().journal, vkn).GetMetadataType();
  return Error::kNone;
}

client::ApiResponse<std::int64_t, Error> CacheUpdateJob::GetTargetVersion(const std::shared_ptr<Catalog>& base_catalog) {
  if (request_.target_version) {
    // A requested version past what the catalog offers could never be
    // downloaded, yet the update would stay pending once it had begun:
    // refuse it while the latest version is known. The map catalog's own
    // latest version counts here, not the one its patches reach.
    const auto latest = base_catalog->Catalog::GetLatestVersionSync(false, std::nullopt);
    if (latest.IsSuccessful() && *request_.target_version > latest.GetResult()) {
      TESK_LOG_WARNING(kPrepareLogTag,
                       "Cannot update to a version above the latest, job_id=%zu, base_handle_=%zu, "
                       "target_version_=%lld, latest_version=%lld",
                       GetJobId(), base_handle_, static_cast<long long>(*request_.target_version),
                       static_cast<long long>(latest.GetResult()));
      return Error::kPreconditionFailed;
    }
    return *request_.target_version;
  }
  const auto latest = base_catalog->GetLatestVersionSync(false, std::nullopt);
  if (!latest.IsSuccessful()) {
    TESK_LOG_ERROR(kPrepareLogTag, "GetTargetVersion, failed to get latest version, job_id=%zu, base_handle_=%zu",
                   GetJobId(), base_handle_);
    return latest.GetError();
  }
  TESK_LOG_INFO(kPrepareLogTag,
                "GetTargetVersion, target catalog version checked, target_version_=%llu, job_id=%zu, base_handle_=%zu",
                static_cast<unsigned long long>(latest.GetResult()), GetJobId(), base_handle_);
  return latest.GetResult();
}

Error CacheUpdateJob::CheckVersions(std::int64_t base_version, std::int64_t target_version) {
  if (target_version < 0 || target_version < base_version) {
    TESK_LOG_WARNING(kPrepareLogTag,
                     "Cannot update to the older or invalid version, job_id=%zu, base_handle_=%zu, target_version_=%lld",
                     GetJobId(), base_handle_, static_cast<long long>(target_version));
    return Error::kPreconditionFailed;
  }
  if (target_version == base_version && request_.layer_groups.empty()) {
    TESK_LOG_WARNING(kPrepareLogTag,
                     "Cannot update to the same version, job_id=%zu, base_handle_=%zu, target_version_=%lld",
                     GetJobId(), base_handle_, static_cast<long long>(target_version));
    return Error::kPreconditionFailed;
  }
  return Error::kNone;
}

Error CacheUpdateJob::CheckBackupVersion(const std::string& vkn, std::int64_t version) {
  if (!cache_helper_) {
    return Error::kUnknown;
  }
  const auto backup = UpdateRepository<AbstractCacheHelper>(cache_helper_.get()).GetJournalBackup();
  if (!backup.IsSuccessful()) {
    TESK_LOG_ERROR(kPrepareLogTag, "Failed to retrieve the backup journal, job_id=%zu, base_handle_=%zu", GetJobId(),
                   base_handle_);
    return backup.GetError();
  }
  const std::optional<std::int64_t> recorded = JournalAlgorithmsQuery(backup.GetResult().journal, vkn).GetCatalogVersion();
  if (!recorded) {
    TESK_LOG_ERROR(kPrepareLogTag, "Failed to retrieve the backup version for catalog='%s', job_id=%zu, base_handle_=%zu",
                   vkn.c_str(), GetJobId(), base_handle_);
    return Error::kPreconditionFailed;
  }
  if (*recorded != version) {
    TESK_LOG_ERROR(kPrepareLogTag,
                   "Version mismatch, provided catalog with version=%lld, backup catalog version=%lld job_id=%zu, "
                   "base_handle_=%zu",
                   static_cast<long long>(version), static_cast<long long>(*recorded), GetJobId(), base_handle_);
    return Error::kPreconditionFailed;
  }
  return Error::kNone;
}

Error CacheUpdateJob::LockCacheHelper() {
  auto fail = [this](const char* reason, std::optional<Error> error) {
    std::ostringstream line;
    line << "LockCacheHelper" << "(" << static_cast<const void*>(this) << ") " << reason << ", job_id=" << GetJobId()
         << ", base_handle=" << base_handle_;
    if (error) {
      line << ", error=" << ErrorToString(*error);
    }
    TESK_LOG_ERROR(kPrepareLogTag, "%s", line.str().c_str());
  };
  if (!cache_helper_) {
    fail("CacheHelper is not set", std::nullopt);
    return Error::kUnknown;
  }
  const Error locked = cache_helper_->Lock();
  if (locked != Error::kNone) {
    fail("Failed to lock cache", locked);
    return locked;
  }
  if (!cache_helper_->IsLocked()) {
    fail("Invalid CacheHelper", Error::kPreconditionFailed);
    // The count was taken all the same: give it back, since the job will
    // not count it as held.
    cache_helper_->Release();
    return Error::kPreconditionFailed;
  }
  std::lock_guard<std::mutex> lock(state_mutex_);
  cache_locked_ = true;
  return Error::kNone;
}

CacheUpdateJob::CatalogResult CacheUpdateJob::CreateCatalogAtVersion(std::int64_t version) {
  CatalogResult result;
  std::shared_ptr<Catalog> base =
      catalog_manager_ != nullptr ? catalog_manager_->GetCatalog(base_handle_) : std::shared_ptr<Catalog>();
  if (!base) {
    TESK_LOG_WARNING(kPrepareLogTag, "Catalog is not found, base_handle_=%zu", base_handle_);
    result.error = Error::kUnknownCatalogHandle;
    return result;
  }
  Catalog::CatalogSettings settings = base->GetSettings();
  settings.version = version;
  const std::string vkn = base->GetVkn().ToString();
  const auto added = catalog_manager_->AddCatalogAndUpdatePreviousVersion(vkn, settings, version);
  if (!added.IsSuccessful()) {
    TESK_LOG_WARNING(kPrepareLogTag, "Failed to add catalog, job_id=%zu, vkn='%s', version=%lld", GetJobId(),
                     vkn.c_str(), static_cast<long long>(version));
    result.error = added.GetError();
    return result;
  }
  const std::size_t handle = static_cast<std::size_t>(added.GetResult());
  NonOwningPtr<UlvoCatalog> catalog = cache_helper_->CreateCatalog(*catalog_manager_, handle, settings);
  if (!catalog) {
    TESK_LOG_WARNING(kPrepareLogTag, "Cannot create a new catalog for a base, job_id=%zu, catalog_handle=%zu",
                     GetJobId(), handle);
    catalog_manager_->RemoveReference(handle);
    result.error = Error::kUnknownCatalogHandle;
    return result;
  }
  result.catalog = catalog;
  result.handle = handle;
  result.ok = true;
  return result;
}

Error CacheUpdateJob::BackupJournal() {
  if (pending_update_) {
    return Error::kNone;
  }
  const NonOwningPtr<UlvoCatalog> base = GetBaseCatalog();
  journal::UpdateRecord record;
  record.catalog_vkn = base->GetVkn().ToString();
  record.base_version = base->GetVersion();
  record.target_version = GetTargetVersion();
  record.layer_groups = request_.layer_groups;
  record.commit_policy = request_.commit_policy;
  // Inside the backup's critical section, so a removal job's marks cannot
  // land between the copy and the store and be lost.
  const std::shared_ptr<MapRegionsCommonJournal> journal = Journal();
  const Error error = journal->ModifyBackup([&](std::optional<journal::JournalBackup>& backup) {
    backup = journal::JournalBackup{journal->Read([](const journal::CommonJournal& live) { return live; }), record};
    return MapRegionsCommonJournal::BackupWrite::kStore;
  }, cache_helper_.get());
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    journal_backup_created_ = error == Error::kNone;
  }
  if (error != Error::kNone) {
    TESK_LOG_ERROR(kPrepareLogTag, "Init, failed to backup journal, job_id=%zu, base_handle_=%zu, error=%s",
                   GetJobId(), base_handle_, ErrorToString(error).c_str());
  }
  return error;
}

Error CacheUpdateJob::InitInstalledRegions() {
  if (pending_update_) {
    const Error loaded = LoadRegions(TargetVkn(), GetTargetVersion());
    if (loaded != Error::kNone && loaded != Error::kInvalidArgument) {
      TESK_LOG_ERROR(kPrepareLogTag, "Invalid initially installed regions, job_id=%zu, target_handle_=%zu",
                     GetJobId(), GetTargetHandle());
      return loaded;
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (const RegionStatusRecord& region : regions_) {
      if (region.status == RegionStatus::kInstalled) {
        initially_installed_regions_.push_back(region.id);
      }
    }
  }
  const bool change = IsVersionChange();
  std::lock_guard<std::mutex> lock(state_mutex_);
  target_metadata_type_ = change ? CatalogMetadataType::kPartitions : base_metadata_type_;
  return Error::kNone;
}

Error CacheUpdateJob::LoadRegions(const std::string& vkn, std::int64_t version) {
  std::vector<RegionStatusRecord> regions = GetCatalogRegionsAtVersion(*Journal(), vkn, version);
  if (!regions.empty()) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    regions_ = std::move(regions);
    return Error::kNone;
  }
  return Journal()->IsInHierarchy(vkn) ? Error::kNone : Error::kInvalidArgument;
}

std::vector<RegionStatusRecord> CacheUpdateJob::GetCatalogRegionsAtVersion(MapRegionsCommonJournal& journal,
                                                                           const std::string& vkn,
                                                                           std::int64_t version) {
  return journal.Read([&vkn, version](const journal::CommonJournal& entries) {
    const JournalAlgorithmsQuery query(entries, vkn);
    if (query.GetCatalogVersion() != version) {
      return std::vector<RegionStatusRecord>();
    }
    return query.GetRegionStatuses({}, true);
  });
}

std::vector<std::string> CacheUpdateJob::CollectInstalledLayerGroups(const std::vector<RegionStatusRecord>& regions) {
  std::vector<std::string> groups;
  for (const RegionStatusRecord& region : regions) {
    for (const std::string& group : region.layer_groups) {
      if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
        groups.push_back(group);
      }
    }
  }
  return groups;
}

std::set<std::string> CacheUpdateJob::CollectRegionLayerGroups(const std::vector<RegionStatusRecord>& regions) {
  const std::vector<std::string> groups = CollectInstalledLayerGroups(regions);
  return std::set<std::string>(groups.begin(), groups.end());
}

CacheUpdateJob::LayerGroupSelection CacheUpdateJob::SelectLayerGroups(const std::vector<RegionStatusRecord>& regions,
                                                                      const MapRegionsUpdateRequest& request,
                                                                      bool version_change) {
  LayerGroupSelection selection;
  const std::vector<std::string> installed = CollectInstalledLayerGroups(regions);
  const std::vector<std::string>& chosen = request.layer_groups.empty() ? installed : request.layer_groups;
  if (chosen.empty()) {
    return selection;
  }
  auto contains = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  selection.ok = true;
  selection.to_download = chosen;
  if (version_change) {
    selection.base_layer_groups = installed;
    selection.changed = true;
  } else {
    for (const std::string& group : installed) {
      if (contains(chosen, group)) {
        selection.base_layer_groups.push_back(group);
      }
    }
    selection.changed = std::any_of(chosen.begin(), chosen.end(),
                                    [&](const std::string& group) { return !contains(installed, group); });
  }
  for (const std::string& group : installed) {
    if (!contains(chosen, group)) {
      selection.to_remove.push_back(group);
    }
  }
  return selection;
}

void CacheUpdateJob::FinishWithoutRegions(std::int64_t base_version) {
  const std::int64_t target_version = GetTargetVersion();
  TESK_LOG_INFO(kPrepareLogTag,
                "No regions to update, job_id=%zu, base_handle_=%zu, base_version=%lld, target_version_=%lld",
                GetJobId(), base_handle_, static_cast<long long>(base_version), static_cast<long long>(target_version));
  const auto set = SetVersion();
  if (!set.IsSuccessful()) {
    Finish(Response(set.GetError()));
    return;
  }
  const Error upgraded = UpgradeJournal(TargetVkn(), target_version);
  if (upgraded != Error::kNone) {
    TESK_LOG_ERROR(kPrepareLogTag, "Failed to upgrade journal, error=%s", ErrorToString(upgraded).c_str());
    Finish(Response(upgraded));
    return;
  }
  Finish(MakeSuccessResult());
}

Error CacheUpdateJob::UpgradeJournal(const std::string& vkn, std::int64_t version) {
  return Journal()->Modify([&vkn, version](journal::CommonJournal& journal) {
    JournalAlgorithmsBase(journal, vkn).UpdateCatalogVersion(version);
    return true;
  });
}

std::unique_ptr<ClearCatalogHelper> CacheUpdateJob::TakeClearCatalogHelper() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!started_updating_) {
    return nullptr;
  }
  NonOwningPtr<UlvoCatalog> base;
  NonOwningPtr<UlvoCatalog> target;
  {
    std::lock_guard<std::mutex> objects(catalogs_objects_mutex_);
    base = base_catalog_;
    target = target_catalog_;
  }
  const auto journal = GetJournal();
  if (!target || !journal) {
    return nullptr;
  }
  std::vector<RegionStatusRecord> target_regions =
      GetCatalogRegionsAtVersion(*journal, target->GetVkn().ToString(), target->GetVersion());
  if (target_regions.empty() || !map_package_configuration_) {
    return nullptr;
  }
  auto helper = std::make_unique<ClearCatalogHelper>();
  if (!helper->Init(target, base, std::move(target_regions), regions_, base_layer_groups_, layer_groups_to_download_,
                    map_package_configuration_, cache_helper_, base_metadata_type_, target_metadata_type_)) {
    return nullptr;
  }
  return helper;
}

}  // namespace tesk::quellan::datastore
