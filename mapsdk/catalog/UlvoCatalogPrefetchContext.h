#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/dataservice/read/PrefetchStatus.h"
#include "platform/dataservice/read/PrefetchTileResult.h"

namespace tesk::quellan::datastore {

/// The shared state of one parallel prefetch of a map catalog. Its bundles
/// come from sub-prefetches (plain tile prefetches over bundle lists, which
/// report progress and end with a result list) and from single bundles that
/// are patched or downloaded one by one. The context sums their progress into
/// the request's one status callback and their outcomes into its one result
/// callback, and counts the bundles whose patch failed.
///
/// The prefetch answers once: with every collected result when all bundles
/// are done (a sub-prefetch counts as done when it succeeds, and only then,
/// whatever status it reported), or with the error of the first sub-prefetch
/// that fails. Later reports update the counters and reach nobody.
///
/// Held by shared ownership by every callback that reports into it. Every
/// operation may be called from any thread; all but IncrementFailedPatches
/// and GetPriority hold the context's mutex, and both callbacks are called
/// under it, so a callback must not call back into the same context.
class UlvoCatalogPrefetchContext {
 public:
  using Results = std::vector<std::shared_ptr<dataservice::read::PrefetchTileResult>>;
  using ResultsResponse = client::ApiResponse<Results, client::ApiError>;
  using ResultCallback = std::function<void(ResultsResponse)>;
  using StatusCallback = std::function<void(dataservice::read::PrefetchStatus)>;

  /// `total` is the number of bundles of the whole prefetch, `bundles_with_patches`
  /// those of them that are patched (for the final log line). The status
  /// callback may be empty.
  UlvoCatalogPrefetchContext(std::string layer_group, std::uint64_t total, std::uint64_t bundles_with_patches,
                             ResultCallback result_callback, StatusCallback status_callback, std::uint32_t priority);

  UlvoCatalogPrefetchContext(const UlvoCatalogPrefetchContext&) = delete;
  UlvoCatalogPrefetchContext& operator=(const UlvoCatalogPrefetchContext&) = delete;

  /// Registers a sub-prefetch of `bundles` bundles; its id is unique in the
  /// process. Reports nothing.
  int RegisterSubPrefetch(std::uint64_t bundles);

  /// Stores the sub-prefetch's progress and reports the sum.
  void UpdateSubPrefetchStatus(int id, const dataservice::read::PrefetchStatus& status);

  /// The sub-prefetch's final answer. A failure ends the prefetch with its
  /// error; a success adds its results and marks it done.
  void OnSubPrefetchResult(int id, ResultsResponse response);

  /// One bundle's outcome and traffic; a failed bundle counts as done.
  void OnBundleResult(dataservice::read::PrefetchTileResult result, const client::NetworkStatistics& statistics);

  /// Ends the prefetch with `error` unless it ended before (a start that
  /// broke off: the bundles it did not start would never be counted done).
  void Fail(client::ApiError error);

  void IncrementFailedPatches();

  std::uint32_t GetPriority() const { return priority_; }

  const std::string& GetLayerGroup() const { return layer_group_; }

 private:
  struct SubPrefetch {
    std::uint64_t registered = 0;
    dataservice::read::PrefetchStatus status;
    bool answered = false;
  };

  dataservice::read::PrefetchStatus AggregateStatus() const;
  void ReportStatus();
  void CheckComplete();
  void Finish(ResultsResponse response);

  const std::string layer_group_;
  const std::uint64_t total_;
  const std::uint64_t bundles_with_patches_;
  ResultCallback result_callback_;
  StatusCallback status_callback_;
  const std::uint32_t priority_;
  std::uint64_t bundles_done_ = 0;
  std::uint64_t bytes_uploaded_ = 0;
  std::uint64_t bytes_downloaded_ = 0;
  std::atomic<std::uint64_t> failed_patches_{0};
  Results results_;
  std::mutex mutex_;
  std::unordered_map<int, SubPrefetch> sub_prefetches_;
};

}  // namespace tesk::quellan::datastore
