/*
 * Stands in for the two sides of CachePrefetchBase: the catalog it asks and the job it reports to.
 * A test scripts ScriptedCatalog, starts slices on a RecordingJob and reads back the requests,
 * slice ends and status reports. Unheld downloads are answered inside the call that asks for them;
 * held ones wait until the test answers or takes them. Catalog and job each guard their records
 * with a mutex of their own, and their condition variables let a test wait for work done on other
 * threads.
 */
#pragma once

// A prefetch base driven by hand: a map catalog whose bundle downloads,
// cache checks and whole-area prefetches answer as the test scripts them
// (at once, or held for the test to answer), and a job that records what
// the base reports.

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/CatalogFixture.h"
#include "mapsdk/catalog/tests/MemoryCacheHelper.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/offline/jobs/CachePrefetchBase.h"

namespace tesk::quellan::datastore::prefetch_base_test {

using dataservice::read::DataResponse;

/// A map catalog whose bundle-level operations are scripted.
class ScriptedCatalog : public UlvoCatalog {
 public:
  using UlvoCatalog::UlvoCatalog;

  // Looks at the partition id alone, so an id set as cached counts as cached in every layer.
  bool IsPartitionCached(const std::string& /*layer*/, const std::string& partition_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return cached_.count(partition_id) > 0;
  }

  // The request is recorded first, whatever becomes of it. Then holding takes precedence over a
  // scripted failure, and a scripted failure over success.
  void PrefetchBundleAsPartition(const std::string& /*layer_group*/, const PartitionRecord& bundle,
                                 std::optional<PartitionRecord> /*patch*/, client::CancellationContext /*context*/,
                                 Callback<DataResponse> callback) override {
    // Copied out under the lock so that the callback can run without it: a callback that asked
    // this catalog for the next bundle would otherwise lock mutex_ a second time on the same
    // thread.
    std::optional<client::ApiError> failure;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requested_.push_back(bundle.GetPartition());
      if (hold_) {
        // The callback moves into the list, so this call returns with the download still open. A
        // failure scripted for the id is not looked up, as Answer brings its own response.
        held_.emplace_back(bundle.GetPartition(), std::move(callback));
        changed_.notify_all();
        return;
      }
      const auto found = failures_.find(bundle.GetPartition());
      if (found != failures_.end()) {
        failure = found->second;
      }
    }
    if (failure) {
      callback(DataResponse(*failure));
    } else {
      callback(DataResponse(std::make_shared<std::vector<std::uint8_t>>(3, 1), client::NetworkStatistics(0, 10)));
    }
  }

  // Gives two status reports and then the result, all on the calling thread before it returns,
  // with mutex_ already released.
  void PrefetchTiles(const PrefetchRequest& request, client::CancellationContext /*context*/,
                     Callback<dataservice::read::PrefetchTilesResponse> callback,
                     Callback<dataservice::read::PrefetchStatus> status_callback) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      whole_requests_.push_back(request);
      if (drop_whole_) {
        return;  // as a continuation that threw: the callback goes unanswered
      }
    }
    status_callback({1, 2, 30});
    status_callback({2, 2, 50});
    dataservice::read::PrefetchTilesResult results;
    // Each result names the request's first tile key, however many are asked for, so the request
    // needs at least one key unless whole_results_ is 0, which gives an empty result list.
    for (std::size_t i = 0; i < whole_results_; ++i) {
      results.push_back(std::make_shared<dataservice::read::PrefetchTileResult>(request.tile_keys.front(),
                                                                                client::ApiNoResult{}));
    }
    callback(dataservice::read::PrefetchTilesResponse(std::move(results)));
  }

  void SetCached(std::set<std::string> ids) {
    std::lock_guard<std::mutex> lock(mutex_);
    cached_ = std::move(ids);
  }
  void SetFailure(const std::string& id, client::ApiError error) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_[id] = std::move(error);
  }
  // Concerns later requests only: turning it off does not answer the downloads already held.
  void SetHold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  void SetWholeResults(std::size_t count) { whole_results_ = count; }
  /// Whole-area prefetches let go of their callback without answering.
  void SetDropWhole(bool drop) {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_whole_ = drop;
  }

  std::vector<std::string> Requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
  }
  std::size_t WholeRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return whole_requests_.size();
  }

  /// Waits until `count` downloads are held, then answers the one for `id`.
  void Answer(const std::string& id, DataResponse response, std::size_t count = 1) {
    // Moved out under the lock and called after it, so that the answer may lead to new requests on
    // this catalog.
    Callback<DataResponse> callback;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // With count 2, the answer waits until two downloads are open at once, which lets a test
      // choose the order in which they finish. After 10 seconds the search goes ahead with
      // whatever is held.
      changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_.size() >= count; });
      for (auto it = held_.begin(); it != held_.end(); ++it) {
        if (it->first == id) {
          callback = std::move(it->second);
          // Only the first entry with this id goes; a second held download of the same bundle
          // needs an Answer of its own.
          held_.erase(it);
          break;
        }
      }
    }
    // Ends this function only: the test goes on after the failure unless it checks for it.
    ASSERT_TRUE(callback) << "no held download of " << id;
    callback(std::move(response));
  }

  /// Drops the held downloads without answering them.
  std::vector<Callback<DataResponse>> TakeHeld() {
    // The callbacks pass to the caller, who thereby decides when they are destroyed, and that
    // happens outside mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Callback<DataResponse>> callbacks;
    for (auto& entry : held_) {
      callbacks.push_back(std::move(entry.second));
    }
    held_.clear();
    return callbacks;
  }

 private:
  std::mutex mutex_;
  // Notified when a download is held; Answer waits on it.
  std::condition_variable changed_;
  std::set<std::string> cached_;
  std::map<std::string, client::ApiError> failures_;
  bool hold_ = false;
  // In order of arrival; the same id may appear more than once.
  std::vector<std::pair<std::string, Callback<DataResponse>>> held_;
  std::vector<std::string> requested_;
  std::vector<PrefetchRequest> whole_requests_;
  std::size_t whole_results_ = 1;
  bool drop_whole_ = false;
};

/// A job of one catalog (handle 0) that records the base's reports; every
/// bundle has metadata.
class RecordingJob : public CachePrefetchBase {
 public:
  // One call of OnSliceCompleted as the job received it; error stays empty when the slice ended
  // without one.
  struct SliceEnd {
    std::uint64_t region_id = 0;
    bool last = false;
    std::optional<client::ApiError> error;
  };

  RecordingJob(NonOwningPtr<UlvoCatalog> catalog, std::uint32_t task_count, std::vector<std::uint64_t> regions)
      : CachePrefetchBase(7, std::nullopt, std::nullopt, task_count, regions), catalog_(catalog) {}

  using CachePrefetchBase::SetCatalogEntries;
  using CachePrefetchBase::SetJournal;
  using CachePrefetchBase::SetProgress;
  using CachePrefetchBase::Slices;

  void Cancel(std::uint8_t /*kind*/) override {}

  std::optional<PartitionRecord> FindMetadata(std::size_t /*catalog_handle*/, const std::string& /*layer_group*/,
                                              const std::string& partition_id, MetadataKind kind) override {
    // Only bundle metadata is ever found, so a lookup of another kind behaves like a missing
    // partition.
    if (kind != MetadataKind::kBundle || partition_id == missing_metadata) {
      return std::nullopt;
    }
    dataservice::read::model::Partition partition;
    partition.SetPartition(partition_id);
    // The data handle follows from the id: partition "23" gets "h23".
    partition.SetDataHandle("h" + partition_id);
    return PartitionRecord(std::move(partition));
  }

  std::vector<SliceEnd> Ends() {
    std::lock_guard<std::mutex> lock(mutex_);
    return ends_;
  }
  /// Waits for `count` slice ends.
  std::vector<SliceEnd> WaitEnds(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait's outcome is not checked: after 10 seconds the caller gets the ends so far, perhaps
    // fewer than count, and has to check the size.
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ends_.size() >= count; });
    return ends_;
  }
  std::vector<CommonRegionStatus> Reports() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // An unknown id gives a default status rather than a failure, so a test should check a field
  // that tells the two apart.
  CommonRegionStatus Leaf(std::uint64_t id) {
    for (const CommonRegionStatus& status : GetAllStatuses()) {
      if (status.region_id == id) {
        return status;
      }
    }
    return {};
  }

  // The bundle id that FindMetadata answers with nothing, to play a bundle without metadata.
  std::string missing_metadata;

 protected:
  void OnSliceCompleted(std::size_t /*catalog_handle*/, std::uint64_t region_id, bool last,
                        std::optional<client::ApiError> error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ends_.push_back({region_id, last, std::move(error)});
    changed_.notify_all();
  }
  void OnMetadataPrefetched(std::optional<client::ApiError> /*error*/) override {}
  NonOwningPtr<UlvoCatalog> GetCatalog(std::size_t catalog_handle) override {
    // Any handle but 0 gives an empty pointer, as this job has one catalog.
    return catalog_handle == 0 ? catalog_ : NonOwningPtr<UlvoCatalog>();
  }
  bool HasStatusCallback() override { return true; }
  void ReportRegionStatus(const CommonRegionStatus& status, Error /*error*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(status);
  }
  bool IsPatchMetadataRequired(std::size_t /*catalog_handle*/) override { return false; }
  // A continuation that threw; the job ends as it would.
  void FailUnlessFinished() override { failed_.store(true); }

 private:
  // Not owned: the test keeps the catalog alive for as long as the job.
  NonOwningPtr<UlvoCatalog> catalog_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SliceEnd> ends_;
  std::vector<CommonRegionStatus> reports_;
  std::atomic<bool> failed_{false};
};

/// Catalogs resolved by handle for the common journal.
struct SingleCatalogLookup {
  // Handed out for every handle, so journal entries with different handles would all reach this
  // one catalog.
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<Catalog> GetCatalog(CatalogHandle /*handle*/) { return catalog; }
};

}  // namespace tesk::quellan::datastore::prefetch_base_test
