#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/MapRegionsHelper.h"
#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/catalog/PartitionRecord.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/Error.h"
#include "mapsdk/datastore/common/PendingContexts.h"
#include "mapsdk/offline/jobs/slices/CommonRegionStatus.h"
#include "mapsdk/offline/jobs/slices/PrefetchSliceQueue.h"
#include "mapsdk/offline/jobs/slices/RegionsProgress.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/log/LogContext.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {

/// What the jobs that download map regions into the protected cache share:
/// the slice queue and region progress, the partition-metadata stage, the
/// tile stage, and the journal entry of each region once it is complete.
///
/// The derived job owns the order of the steps: it fills the slices, the
/// progress and the catalog entries, calls PrefetchMetadata and
/// DownloadSlice, and is called back exactly once per stage through
/// OnMetadataPrefetched and OnSliceCompleted (with no base lock held). The
/// base never finishes a job by itself.
///
/// A slice of a catalog whose journal entry records "partitions" metadata is
/// downloaded bundle by bundle in `task_count` lanes; any other slice goes
/// out as one tile prefetch of the catalog. A slice that ends with an error,
/// or is cut short by a cancel, stays current: taking the next slice
/// returns it again and only the bundles still missing are fetched.
///
/// Ownership: a job is always held by a shared pointer; every callback the
/// base hands to a catalog holds the job weakly, so an answer arriving after
/// the job is gone does nothing. Threads: stage completions arrive on the
/// catalogs' threads, several at once; every member is guarded as noted.
/// Log tag "CachePrefetchBase".
class CachePrefetchBase : public std::enable_shared_from_this<CachePrefetchBase> {
 public:
  /// One catalog of the job, as the journal writes need it.
  struct CatalogEntry {
    std::size_t catalog_handle = 0;
    std::string vkn;
    std::int64_t version = -1;
    MapRegionsHelper::MapRegionsData map_regions_data;
  };

  enum class MetadataKind : std::int32_t { kBundle = 0, kPatch = 1 };

  /// The regions completed while slices were taken, and the slice to fetch.
  struct NextSliceResult {
    std::vector<std::pair<std::uint64_t, std::size_t>> finished_regions;
    PrefetchSlice* slice = nullptr;
  };

  /// `task_count` 0 counts as 1 lane.
  CachePrefetchBase(std::size_t job_id, std::optional<std::uint32_t> priority,
                    std::optional<std::string> billing_tag, std::uint32_t task_count,
                    const std::vector<std::uint64_t>& region_ids);
  virtual ~CachePrefetchBase();

  CachePrefetchBase(const CachePrefetchBase&) = delete;
  CachePrefetchBase& operator=(const CachePrefetchBase&) = delete;

  std::size_t GetJobId() const { return job_id_; }
  bool IsCancelled() const { return job_status_.load() != 0; }
  /// Cancelled with kind 1: a cancelled finish answers unsuccessfully with
  /// kNone and keeps what was prefetched.
  bool IsCancelledAsSuccess() const { return job_status_.load() == 2; }

  virtual void Cancel(std::uint8_t kind) = 0;
  /// Moves the slices the job has taken out of it and forgets the current
  /// slice; for the undo of a job that has ended. A second call gets none.
  PrefetchSliceList TakeTakenSlices();

  /// The metadata stage: one PrefetchLayerMetadata per catalog with
  /// "partitions" metadata; ends in exactly one OnMetadataPrefetched.
  void PrefetchMetadata(std::vector<std::size_t> catalog_handles, const std::vector<std::string>& layer_groups,
                        client::CancellationContext context);
  /// Downloads one slice; ends in exactly one OnSliceCompleted.
  void DownloadSlice(PrefetchSlice& slice, client::CancellationContext context);
  /// Writes each finished region to the journal and counts its last bundle;
  /// stops at the first error.
  Error CompleteRegions(const std::vector<std::pair<std::uint64_t, std::size_t>>& finished_regions);

  virtual bool UsesPartitionsMetadata(std::size_t catalog_handle);
  virtual NextSliceResult TakeNextSlice();
  virtual bool HasMetadataSlices(const std::vector<std::size_t>& catalog_handles);
  virtual void AddDownloadedBytes(std::uint64_t region_id, std::uint64_t bytes);
  virtual void AddTileProgress(std::uint64_t region_id, std::uint64_t count);
  /// Reports every unfinished region with `error`, paused unless `active`;
  /// nothing without a status callback.
  virtual void ReportUnfinishedRegions(bool active, Error error);
  virtual std::optional<PartitionRecord> FindMetadata(std::size_t catalog_handle, const std::string& layer_group,
                                                      const std::string& partition_id, MetadataKind kind);
  /// Marks the region installed for the catalog and adds the regions that
  /// became installed for the job's other catalogs.
  virtual Error UpdateRegionStatus(std::size_t catalog_handle, std::uint64_t region_id);

 protected:
  static constexpr char kStepLogTag[] = "CachePrefetchBase";

  virtual void OnSliceCompleted(std::size_t catalog_handle, std::uint64_t region_id, bool last,
                                std::optional<client::ApiError> error) = 0;
  virtual void OnMetadataPrefetched(std::optional<client::ApiError> error) = 0;
  virtual NonOwningPtr<UlvoCatalog> GetCatalog(std::size_t catalog_handle) = 0;
  virtual bool HasStatusCallback() = 0;
  virtual void ReportRegionStatus(const CommonRegionStatus& status, Error error) = 0;
  virtual bool IsPatchMetadataRequired(std::size_t catalog_handle) = 0;
  /// Ends the job with an error, unless it has finished already.
  virtual void FailUnlessFinished() = 0;

  /// Runs the continuation of a step, on whatever thread answered the step.
  /// One that throws (out of memory on the way) ends the job with an error,
  /// as a failed step does: nothing else would start its next step, and
  /// its caller would wait for good.
  template <typename Continue>
  void ContinueOrFail(Continue&& next) noexcept {
    thread::RunOrFail(
        kStepLogTag, "A step of an offline job", std::forward<Continue>(next),
        [this](const std::string& /*cause, logged*/) { FailUnlessFinished(); });
  }

  /// The error of a stage whose catalog or input is missing.
  static client::ApiError PreconditionFailed();
  /// For the derived job's log lines: the VKN text of a job catalog.
  std::string CatalogVkn(std::size_t catalog_handle);

  void SetJournal(std::shared_ptr<MapRegionsCommonJournal> journal) { journal_ = std::move(journal); }
  const std::shared_ptr<MapRegionsCommonJournal>& GetJournal() const { return journal_; }
  void SetCatalogEntries(std::vector<CatalogEntry> entries);
  /// Replaces the progress maps (under the tracker mutex).
  void SetProgress(RegionsProgress progress);
  std::vector<CommonRegionStatus> GetAllStatuses();
  std::vector<std::uint64_t> GetLeafRegionIds();
  PrefetchSliceQueue& Slices() { return slices_; }
  PendingContexts& GetPendingContexts() { return pending_contexts_; }
  const logging::LogContext::Ptr& GetLogContext() const { return log_context_; }
  /// Runs `run_once` (the derived job's step) and runs it again for every
  /// step asked for meanwhile. A stage that completes inside its own start (a
  /// catalog answering from its cache or refusing at once) asks for the next
  /// step while this one is still on the stack: that call only records the
  /// wish, so a job of many such steps keeps a flat stack.
  void RunStepsFlat(const std::function<void()>& run_once);

  std::atomic<std::int32_t> job_status_{0};
  /// The derived job's own state; the base never takes it.
  std::mutex state_mutex_;

 private:
  struct MetadataEntry {
    std::size_t catalog_handle = 0;
    std::string layer_group;
    std::optional<std::vector<PartitionRecord>> partitions;
    MetadataKind kind = MetadataKind::kBundle;
  };
  struct SliceContext;
  struct Lane;

  void StoreMetadataResults(std::size_t catalog_handle,
                            std::vector<UlvoCatalog::CatalogLayerMetadataResult> results);
  void DownloadTileByTile(PrefetchSlice& slice, client::CancellationContext context);
  void DownloadWholeSlice(PrefetchSlice& slice, client::CancellationContext context);
  void RunLane(const std::shared_ptr<SliceContext>& slice, const std::shared_ptr<Lane>& lane);
  /// One finished bundle's bookkeeping; true when the lane goes on.
  bool OnTileDownloaded(const std::shared_ptr<SliceContext>& slice, const geo::TileKey& tile,
                        const dataservice::read::DataResponse& response);
  /// A bundle without metadata leaves the slice without progress; true when
  /// the lane goes on.
  bool DropTile(const std::shared_ptr<SliceContext>& slice, const geo::TileKey& tile);
  void CheckSliceFinished(const std::shared_ptr<SliceContext>& slice);
  void AdvanceRegion(std::uint64_t region_id);
  void ClearCurrentSlice();

  PrefetchSliceQueue slices_;
  std::mutex current_slice_mutex_;
  PrefetchSlice* current_slice_ = nullptr;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  PendingContexts pending_contexts_;
  std::mutex catalogs_mutex_;
  std::vector<CatalogEntry> catalogs_;
  std::mutex tracker_mutex_;
  RegionsProgress tracker_;
  std::mutex done_tiles_mutex_;
  std::vector<geo::TileKey> done_tiles_;
  logging::LogContext::Ptr log_context_;
  std::size_t job_id_;
  std::optional<std::uint32_t> priority_;
  std::optional<std::string> billing_tag_;
  std::uint32_t task_count_;
  std::shared_mutex metadata_lock_;
  std::vector<MetadataEntry> metadata_;
  std::mutex tile_mutex_;
};

}  // namespace tesk::quellan::datastore
