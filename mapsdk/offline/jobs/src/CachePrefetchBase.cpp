#include "mapsdk/offline/jobs/CachePrefetchBase.h"

#include <algorithm>
#include <map>

#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/slices/MakeDataSliceView.h"
#include "mapsdk/offline/jobs/src/StepError.h"
#include "mapsdk/offline/journal/JournalAlgorithmsModify.h"
#include "platform/core/log/Log.h"
#include "platform/core/log/ScopedLogContext.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kCachePrefetchBaseLogTag = "CachePrefetchBase";

/// Counts the catalogs of the metadata stage down and ends the stage once,
/// with the first error that arrived.
class BarrierWithError {
 public:
  using Completion = std::function<void(std::optional<client::ApiError>)>;

  BarrierWithError(std::size_t count, Completion completion)
      : count_(count), completion_(std::move(completion)) {}

  void Notify(std::optional<client::ApiError> error) {
    Completion completion;
    std::optional<client::ApiError> first;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (error && !error_) {
        error_ = std::move(error);
      }
      if (count_ == 0 || --count_ != 0) {
        return;
      }
      completion = std::move(completion_);
      first = std::move(error_);
    }
    if (completion) {
      completion(std::move(first));
    }
  }

 private:
  std::mutex mutex_;
  std::size_t count_;
  std::optional<client::ApiError> error_;
  Completion completion_;
};

/// The jobs whose steps run on the calling thread's stack, each with whether
/// a nested call asked for another run.
thread_local std::vector<std::pair<const CachePrefetchBase*, bool>> tRunningSteps;

}  // namespace

void CachePrefetchBase::RunStepsFlat(const std::function<void()>& run_once) {
  for (auto& running : tRunningSteps) {
    if (running.first == this) {
      running.second = true;
      return;
    }
  }
  tRunningSteps.emplace_back(this, false);
  bool again = true;
  while (again) {
    tRunningSteps.back().second = false;
    run_once();
    again = tRunningSteps.back().second;
  }
  tRunningSteps.pop_back();
}

CachePrefetchBase::CachePrefetchBase(std::size_t job_id, std::optional<std::uint32_t> priority,
                                     std::optional<std::string> billing_tag, std::uint32_t task_count,
                                     const std::vector<std::uint64_t>& region_ids)
    : tracker_(region_ids),
      log_context_(logging::LogContext::GetCurrent()),
      job_id_(job_id),
      priority_(priority),
      billing_tag_(std::move(billing_tag)),
      task_count_(std::max<std::uint32_t>(task_count, 1)) {}

CachePrefetchBase::~CachePrefetchBase() = default;

client::ApiError CachePrefetchBase::PreconditionFailed() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Precondition failed", false);
}

void CachePrefetchBase::SetCatalogEntries(std::vector<CatalogEntry> entries) {
  std::lock_guard<std::mutex> lock(catalogs_mutex_);
  catalogs_ = std::move(entries);
}

std::string CachePrefetchBase::CatalogVkn(std::size_t catalog_handle) {
  std::lock_guard<std::mutex> lock(catalogs_mutex_);
  for (const CatalogEntry& entry : catalogs_) {
    if (entry.catalog_handle == catalog_handle) {
      return entry.vkn;
    }
  }
  const NonOwningPtr<UlvoCatalog> catalog = GetCatalog(catalog_handle);
  return catalog ? catalog->GetVkn().ToString() : std::string();
}

void CachePrefetchBase::SetProgress(RegionsProgress progress) {
  std::lock_guard<std::mutex> lock(tracker_mutex_);
  tracker_ = std::move(progress);
}

std::vector<CommonRegionStatus> CachePrefetchBase::GetAllStatuses() {
  std::lock_guard<std::mutex> lock(tracker_mutex_);
  return tracker_.GetAllStatuses();
}

std::vector<std::uint64_t> CachePrefetchBase::GetLeafRegionIds() {
  std::lock_guard<std::mutex> lock(tracker_mutex_);
  return tracker_.GetLeafRegionIds();
}

// Metadata stage.

void CachePrefetchBase::PrefetchMetadata(std::vector<std::size_t> catalog_handles,
                                         const std::vector<std::string>& layer_groups,
                                         client::CancellationContext context) {
  const logging::LogContext::Ptr caller_context = logging::LogContext::GetCurrent();
  std::erase_if(catalog_handles, [this](std::size_t handle) { return !UsesPartitionsMetadata(handle); });

  using Requests = UlvoCatalog::CatalogLayerMetadataRequests;
  std::map<std::size_t, Requests> requests;
  {
    std::unique_lock<std::shared_mutex> lock(metadata_lock_);
    if (metadata_.empty()) {
      for (const std::size_t handle : catalog_handles) {
        for (const std::string& layer_group : layer_groups) {
          metadata_.push_back({handle, layer_group, std::nullopt, MetadataKind::kBundle});
          if (IsPatchMetadataRequired(handle)) {
            metadata_.push_back({handle, layer_group, std::nullopt, MetadataKind::kPatch});
          }
        }
      }
    }
    for (const MetadataEntry& entry : metadata_) {
      if (entry.partitions) {
        continue;
      }
      Requests& list = requests[entry.catalog_handle];
      if (!list) {
        list = std::make_shared<std::forward_list<UlvoCatalog::CatalogLayerMetadataRequest>>();
      }
      UlvoCatalog::CatalogLayerMetadataRequest request;
      request.layer_group = entry.layer_group;
      request.metadata_type = entry.kind == MetadataKind::kPatch ? UlvoCatalog::LayerMetadataType::kPatch
                                                                 : UlvoCatalog::LayerMetadataType::kBundle;
      request.tiles = MakeDataSliceView(slices_.Pending(), entry.catalog_handle, entry.layer_group);
      list->push_front(std::move(request));
    }
  }
  if (requests.empty()) {
    TESK_LOG_WARNING(kCachePrefetchBaseLogTag, "No metadata slices to prefetch, job_id=%zu", job_id_);
    OnMetadataPrefetched(PreconditionFailed());
    return;
  }

  std::weak_ptr<CachePrefetchBase> weak = weak_from_this();
  auto barrier = std::make_shared<BarrierWithError>(
      catalog_handles.size(), [weak, caller_context](std::optional<client::ApiError> error) {
        if (auto self = weak.lock()) {
          logging::ScopedLogContext scope(caller_context);
          self->ContinueOrFail([&] { self->OnMetadataPrefetched(std::move(error)); });
        }
      });
  for (auto& [handle, child] : MakeCatalogCancellationContexts(std::move(context), catalog_handles)) {
    const auto list = requests.find(handle);
    if (list == requests.end()) {
      barrier->Notify(std::nullopt);
      continue;
    }
    NonOwningPtr<UlvoCatalog> catalog = GetCatalog(handle);
    if (!catalog) {
      barrier->Notify(PreconditionFailed());
      continue;
    }
    const std::size_t catalog_handle = handle;
    catalog->PrefetchLayerMetadata(
        child, list->second, [weak, barrier, catalog_handle](UlvoCatalog::LayerMetadataResponse response) {
          if (auto self = weak.lock()) {
            self->ContinueOrFail([&] { self->StoreMetadataResults(catalog_handle, response.GetPayload()); });
          }
          barrier->Notify(response.IsSuccessful() ? std::nullopt : StepError(response.GetError()));
        });
  }
}

void CachePrefetchBase::StoreMetadataResults(std::size_t catalog_handle,
                                             std::vector<UlvoCatalog::CatalogLayerMetadataResult> results) {
  std::unique_lock<std::shared_mutex> lock(metadata_lock_);
  for (auto& result : results) {
    const MetadataKind kind =
        result.metadata_type == UlvoCatalog::LayerMetadataType::kPatch ? MetadataKind::kPatch : MetadataKind::kBundle;
    for (MetadataEntry& entry : metadata_) {
      if (entry.catalog_handle == catalog_handle && entry.layer_group == result.layer_group && entry.kind == kind) {
        std::sort(result.partitions.begin(), result.partitions.end(),
                  [](const PartitionRecord& a, const PartitionRecord& b) { return a.GetPartition() < b.GetPartition(); });
        entry.partitions = std::move(result.partitions);
        break;
      }
    }
  }
}

std::optional<PartitionRecord> CachePrefetchBase::FindMetadata(std::size_t catalog_handle,
                                                               const std::string& layer_group,
                                                               const std::string& partition_id, MetadataKind kind) {
  std::shared_lock<std::shared_mutex> lock(metadata_lock_);
  for (const MetadataEntry& entry : metadata_) {
    if (entry.catalog_handle != catalog_handle || entry.layer_group != layer_group || entry.kind != kind) {
      continue;
    }
    if (!entry.partitions) {
      return std::nullopt;
    }
    const auto found = std::lower_bound(
        entry.partitions->begin(), entry.partitions->end(), partition_id,
        [](const PartitionRecord& record, const std::string& id) { return record.GetPartition() < id; });
    if (found != entry.partitions->end() && found->GetPartition() == partition_id) {
      return *found;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool CachePrefetchBase::UsesPartitionsMetadata(std::size_t catalog_handle) {
  const NonOwningPtr<UlvoCatalog> catalog = GetCatalog(catalog_handle);
  if (!catalog || !journal_) {
    return false;
  }
  const std::string vkn = catalog->GetVkn().ToString();
  return journal_->Read([&vkn](const journal::CommonJournal& journal) {
    return JournalAlgorithmsQuery(journal, vkn).GetMetadataType() == CatalogMetadataType::kPartitions;
  });
}

bool CachePrefetchBase::HasMetadataSlices(const std::vector<std::size_t>& catalog_handles) {
  for (const std::size_t handle : catalog_handles) {
    if (UsesPartitionsMetadata(handle) && slices_.HasCatalog(handle)) {
      return true;
    }
  }
  return false;
}

// Slices.

CachePrefetchBase::NextSliceResult CachePrefetchBase::TakeNextSlice() {
  NextSliceResult result;
  {
    std::lock_guard<std::mutex> lock(current_slice_mutex_);
    if (current_slice_ != nullptr) {
      result.slice = current_slice_;
      return result;
    }
  }
  while (auto next = slices_.TakeNext()) {
    PrefetchSlice& slice = next->get();
    if (!UsesPartitionsMetadata(slice.catalog_handle)) {
      result.slice = &slice;
      break;
    }
    NonOwningPtr<UlvoCatalog> catalog = GetCatalog(slice.catalog_handle);
    {
      std::lock_guard<std::mutex> lock(done_tiles_mutex_);
      done_tiles_.clear();
    }
    std::uint64_t cached = 0;
    bool missing = false;
    for (const geo::TileKey& tile : slice.tiles) {
      RequestTagScope scope;
      scope.SetTile(tile);
      if (catalog && catalog->IsPartitionCached(*slice.layer_group, tile.ToTileId())) {
        std::lock_guard<std::mutex> lock(done_tiles_mutex_);
        done_tiles_.push_back(tile);
        ++cached;
      } else {
        missing = true;
      }
    }
    if (missing) {
      if (cached > 0) {
        AddTileProgress(slice.region_id, cached);
      }
      result.slice = &slice;
      break;
    }
    if (slice.first) {
      // The region's last bundle is counted when the region is completed.
      result.finished_regions.emplace_back(slice.region_id, slice.catalog_handle);
      cached = cached > 0 ? cached - 1 : 0;
    }
    if (cached > 0) {
      AddTileProgress(slice.region_id, cached);
    }
  }
  std::lock_guard<std::mutex> lock(current_slice_mutex_);
  current_slice_ = result.slice;
  return result;
}

PrefetchSliceList CachePrefetchBase::TakeTakenSlices() {
  std::lock_guard<std::mutex> lock(current_slice_mutex_);
  current_slice_ = nullptr;
  return slices_.TakeTaken();
}

void CachePrefetchBase::ClearCurrentSlice() {
  std::lock_guard<std::mutex> lock(current_slice_mutex_);
  current_slice_ = nullptr;
}

Error CachePrefetchBase::CompleteRegions(const std::vector<std::pair<std::uint64_t, std::size_t>>& finished_regions) {
  for (const auto& [region_id, handle] : finished_regions) {
    const Error error = UpdateRegionStatus(handle, region_id);
    if (error != Error::kNone) {
      return error;
    }
    AddTileProgress(region_id, 1);
  }
  return Error::kNone;
}

// Journal.

Error CachePrefetchBase::UpdateRegionStatus(std::size_t catalog_handle, std::uint64_t region_id) {
  Error result = Error::kPreconditionFailed;
  {
    std::lock_guard<std::mutex> lock(catalogs_mutex_);
    const auto entry = std::find_if(catalogs_.begin(), catalogs_.end(),
                                    [&](const CatalogEntry& e) { return e.catalog_handle == catalog_handle; });
    if (entry != catalogs_.end() && journal_) {
      result = journal_->Modify([&](journal::CommonJournal& journal) {
        JournalAlgorithmsModify modify(journal, entry->vkn, entry->version, entry->map_regions_data);
        const std::set<std::uint64_t> installed = modify.UpdateStatusToInstalled({region_id});
        const std::vector<std::uint64_t> ids(installed.begin(), installed.end());
        for (const CatalogEntry& other : catalogs_) {
          if (other.catalog_handle == catalog_handle) {
            continue;
          }
          // Adding the regions gives the other catalog their entries; it
          // must not take back what that catalog has installed already (a
          // parent without data tiles would fall back to pending).
          std::vector<std::uint64_t> kept;
          for (const std::uint64_t id : ids) {
            const journal::RegionEntry* region = journal.FindRegion(id);
            const journal::RegionCatalogEntry* found = region != nullptr ? region->FindEntry(other.vkn) : nullptr;
            if (found != nullptr && found->status == RegionStatus::kInstalled) {
              kept.push_back(id);
            }
          }
          JournalAlgorithmsModify(journal, other.vkn, other.version, other.map_regions_data).AddMapRegions(ids, {});
          for (const std::uint64_t id : kept) {
            if (journal::RegionEntry* region = journal.FindRegion(id)) {
              if (journal::RegionCatalogEntry* found = region->FindEntry(other.vkn)) {
                found->status = RegionStatus::kInstalled;
              }
            }
          }
        }
        return true;
      });
    }
  }
  if (result != Error::kNone) {
    TESK_LOG_ERROR(kCachePrefetchBaseLogTag,
                   "Region prefetch completed, failed to update region status: job_id=%zu, region_id=%llu", job_id_,
                   static_cast<unsigned long long>(region_id));
  } else {
    TESK_LOG_INFO(kCachePrefetchBaseLogTag, "Region prefetch completed: job_id=%zu, region_id=%llu", job_id_,
                  static_cast<unsigned long long>(region_id));
  }
  return result;
}

// Progress.

void CachePrefetchBase::AddTileProgress(std::uint64_t region_id, std::uint64_t count) {
  logging::ScopedLogContext scope(log_context_);
  for (std::uint64_t i = 0; i < count; ++i) {
    AdvanceRegion(region_id);
  }
}

void CachePrefetchBase::AdvanceRegion(std::uint64_t region_id) {
  CommonRegionStatus leaf;
  std::vector<CommonRegionStatus> related;
  {
    std::lock_guard<std::mutex> lock(tracker_mutex_);
    leaf = tracker_.OnBundleDone(region_id);
    related = tracker_.GetRequestedStatuses(region_id);
  }
  const std::uint64_t step = std::min<std::uint64_t>(std::max<std::uint64_t>(leaf.total / 5, 5), 10);
  if (leaf.processed % step == 0) {
    TESK_LOG_INFO(kCachePrefetchBaseLogTag, "Region download progress: job_id=%zu, region_id=%llu, status=[%zu/%zu]",
                  job_id_, static_cast<unsigned long long>(region_id), static_cast<std::size_t>(leaf.processed),
                  static_cast<std::size_t>(leaf.total));
  }
  for (const CommonRegionStatus& status : related) {
    ReportRegionStatus(status, Error::kNone);
  }
}

void CachePrefetchBase::AddDownloadedBytes(std::uint64_t region_id, std::uint64_t bytes) {
  std::lock_guard<std::mutex> lock(tracker_mutex_);
  tracker_.AddBytes(region_id, bytes);
}

void CachePrefetchBase::ReportUnfinishedRegions(bool active, Error error) {
  if (!HasStatusCallback()) {
    return;
  }
  std::vector<CommonRegionStatus> statuses;
  {
    std::lock_guard<std::mutex> lock(tracker_mutex_);
    tracker_.MarkUnfinished(!active);
    statuses = tracker_.GetAllStatuses();
  }
  for (const CommonRegionStatus& status : statuses) {
    if (!status.IsComplete()) {
      ReportRegionStatus(status, error);
    }
  }
}

}  // namespace tesk::quellan::datastore
