#include "mapsdk/catalog/UlvoCatalogPrefetchContext.h"

#include <new>
#include <utility>

#include "platform/core/log/Log.h"
#include "platform/core/thread/OutOfMemory.h"

namespace tesk::quellan::datastore {
namespace {

constexpr char kUlvoCatalogPrefetchContextLogTag[] = "UlvoCatalogPrefetchContext";

// Sub-prefetch ids are unique in the process, across contexts.
std::atomic<int> next_sub_prefetch_id{0};

}  // namespace

UlvoCatalogPrefetchContext::UlvoCatalogPrefetchContext(std::string layer_group, std::uint64_t total,
                                                       std::uint64_t bundles_with_patches,
                                                       ResultCallback result_callback,
                                                       StatusCallback status_callback, std::uint32_t priority)
    : layer_group_(std::move(layer_group)),
      total_(total),
      bundles_with_patches_(bundles_with_patches),
      result_callback_(std::move(result_callback)),
      status_callback_(std::move(status_callback)),
      priority_(priority) {
  results_.reserve(total_);
}

int UlvoCatalogPrefetchContext::RegisterSubPrefetch(std::uint64_t bundles) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int id = next_sub_prefetch_id.fetch_add(1);
  SubPrefetch& entry = sub_prefetches_[id];
  entry.registered = bundles;
  entry.status.total_tiles = bundles;
  return id;
}

void UlvoCatalogPrefetchContext::UpdateSubPrefetchStatus(int id, const dataservice::read::PrefetchStatus& status) {
  std::lock_guard<std::mutex> lock(mutex_);
  sub_prefetches_[id].status = status;
  ReportStatus();
}

void UlvoCatalogPrefetchContext::OnSubPrefetchResult(int id, ResultsResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!response.IsSuccessful()) {
    Finish(std::move(response));
    return;
  }
  // A finished sub-prefetch is done whatever status it reported last (a
  // prefetch of nothing reports none), so it never holds the answer back.
  SubPrefetch& entry = sub_prefetches_[id];
  entry.status.completed_tiles = entry.status.total_tiles;
  entry.answered = true;
  Results results = response.MoveResult();
  for (auto& result : results) {
    results_.push_back(std::move(result));
  }
  CheckComplete();
}

void UlvoCatalogPrefetchContext::OnBundleResult(dataservice::read::PrefetchTileResult result,
                                                const client::NetworkStatistics& statistics) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++bundles_done_;
  bytes_uploaded_ += statistics.GetBytesUploaded();
  bytes_downloaded_ += statistics.GetBytesDownloaded();
  try {
    ReportStatus();
    results_.push_back(std::make_shared<dataservice::read::PrefetchTileResult>(std::move(result)));
  } catch (const std::bad_alloc&) {
    thread::NoteOutOfMemory();
    // A result that cannot be kept would leave the prefetch waiting for good
    // (a catalog's destructor answers here too): it ends now, with an error
    // whose text needs no memory.
    Finish(ResultsResponse(client::ApiError(client::ErrorCode::kUnknown, "out of memory")));
    return;
  }
  CheckComplete();
}

void UlvoCatalogPrefetchContext::Fail(client::ApiError error) {
  std::lock_guard<std::mutex> lock(mutex_);
  Finish(ResultsResponse(std::move(error)));
}

void UlvoCatalogPrefetchContext::IncrementFailedPatches() { failed_patches_.fetch_add(1); }

dataservice::read::PrefetchStatus UlvoCatalogPrefetchContext::AggregateStatus() const {
  dataservice::read::PrefetchStatus status;
  status.completed_tiles = bundles_done_;
  status.total_tiles = total_;
  status.transferred_bytes = bytes_uploaded_ + bytes_downloaded_;
  for (const auto& [id, entry] : sub_prefetches_) {
    status.completed_tiles += entry.status.completed_tiles;
    status.total_tiles += entry.status.total_tiles - entry.registered;
    status.transferred_bytes += entry.status.transferred_bytes;
  }
  return status;
}

void UlvoCatalogPrefetchContext::ReportStatus() {
  if (status_callback_) {
    status_callback_(AggregateStatus());
  }
}

void UlvoCatalogPrefetchContext::CheckComplete() {
  // Done is counted in bundles, not from the reported progress: a
  // sub-prefetch reports its last status before it answers, and answering
  // in between would leave its results out.
  std::uint64_t done = bundles_done_;
  for (const auto& [id, entry] : sub_prefetches_) {
    if (!entry.answered) {
      return;
    }
    done += entry.registered;
  }
  if (done < total_) {
    return;
  }
  // Moved, not copied: the answer is the last use of the results.
  Finish(ResultsResponse(std::move(results_)));
}

void UlvoCatalogPrefetchContext::Finish(ResultsResponse response) {
  TESK_LOG_INFO(kUlvoCatalogPrefetchContextLogTag, "Failed patches %zu/%zu",
                static_cast<std::size_t>(failed_patches_.load()), static_cast<std::size_t>(bundles_with_patches_));
  if (result_callback_) {
    ResultCallback callback = std::move(result_callback_);
    result_callback_ = nullptr;
    status_callback_ = nullptr;
    callback(std::move(response));
  }
}

}  // namespace tesk::quellan::datastore
