#include "mapsdk/catalog/UlvoCatalog.h"

#include <utility>

#include "mapsdk/catalog/CatalogCallbackAdapters.h"
#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/datastore/common/OwedDeliveries.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/thread/TaskFailure.h"

namespace tesk::quellan::datastore {
namespace {

client::TeskClientSettings WithCacheWriteErrors(client::TeskClientSettings settings) {
  // A blob that was downloaded but could not be stored fails its read, so a
  // full cache is seen at once instead of on every later offline read.
  settings.fail_on_cache_write_error = true;
  return settings;
}

constexpr char kUlvoCatalogLogTag[] = "UlvoCatalog";

client::ApiError Cancelled() { return client::ApiError(client::ErrorCode::kCancelled, "Cancelled"); }

}  // namespace

UlvoCatalog::UlvoCatalog(const std::string& vkn, const CatalogSettings& settings,
                         client::TeskClientSettings client_settings, bool online)
    : Catalog(vkn, settings, WithCacheWriteErrors(std::move(client_settings)), online),
      configuration_fetcher_(*this),
      indexes_(*this, GetClientSettings()),
      patch_catalog_vkn_(settings.patch_catalog) {
  ProtectLatestVersionRecord();
}

UlvoCatalog::~UlvoCatalog() {
  // Closes the registry and cancels every request. A request whose waiter
  // sits in a patch job is answered only when the job ends, so the waiters
  // left there are answered now; readiness waiters leave their queue when
  // their request is cancelled.
  CancelPendingRequests();
  AnswerAbandonedPatchJobs();
  CancelPendingRequestsAndWait();
  // Completions of the fetcher's and the source catalog's own requests may
  // still reach this catalog's patch state: let them run while it stands.
  std::shared_ptr<BinaryPatchFetcher> fetcher;
  std::shared_ptr<UlvoCatalog> source;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    fetcher = std::move(binary_patch_fetcher_);
    source = std::move(source_catalog_);
  }
  fetcher.reset();
  if (source) {
    source->CancelPendingRequestsAndWait();
  }
  source.reset();
  AnswerAbandonedPatchJobs();
}

void UlvoCatalog::AnswerAbandonedPatchJobs() noexcept {
  // The destructor calls this, also with no memory left: the table is taken
  // by a swap, the waiters one at a time, and the answer's text is short
  // enough to need no memory.
  PatchJobs jobs;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    jobs.swap(patch_jobs_);
  }
  const PatchJobResponse cancelled(Cancelled());
  for (auto& [root, job] : jobs) {
    const geo::TileKey& bundle_root = root;
    // A waiter whose own continuation throws (out of memory) has been told
    // all the same; what it lets out stays here, and the others are told.
    job->CloseAndDeliver([&bundle_root, &cancelled](PatchJob::Id /*id*/, PatchJobWaiter& waiter) {
      thread::RunOrFail(
          kUlvoCatalogLogTag, "The cancelled answer of a waiter of an abandoned patch job",
          [&] { AnswerPatchJobWaiter(bundle_root, waiter, cancelled); }, [](const std::string& /*cause, logged*/) {});
    });
  }
}

bool UlvoCatalog::ProtectLatestVersionRecord() {
  const std::shared_ptr<cache::KeyValueCache>& cache = GetClientSettings().cache;
  if (!cache) {
    return false;
  }
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(GetVkn().ToString());
  if (cache->IsProtected(key)) {
    return true;
  }
  return cache->Protect({key});
}

bool UlvoCatalog::IsConfigurationCached() { return datastore::IsConfigurationCached(*this); }

UlvoCatalog::PatchingState UlvoCatalog::GetPatchingState() const {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return patching_state_;
}

void UlvoCatalog::SetPatchingState(PatchingState state) { ChangePatchingState(std::nullopt, state); }

bool UlvoCatalog::ChangePatchingState(std::optional<PatchingState> from, PatchingState state) {
  std::list<ReadinessWaiter> waiters;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    if (from && patching_state_ != *from) {
      return false;
    }
    patching_state_ = state;
    waiters.swap(readiness_waiters_);
  }
  const bool ready = state == PatchingState::kReady;
  OwedDeliveries::InTurn(waiters, [ready](ReadinessWaiter& waiter) { waiter.completion(ReadinessResponse(ready)); });
  return true;
}

void UlvoCatalog::WaitForPatchingReady(std::function<void(bool)> callback) {
  GetPendingContexts().Add(
      client::CancellationContext(),
      [this](Callback<ReadinessResponse> completion) { return QueueReadinessWaiter(std::move(completion)); },
      MakeReadinessAnswer(std::move(callback)), client::OnlineIfNotFound);
}

client::CancellationToken UlvoCatalog::QueueReadinessWaiter(Callback<ReadinessResponse> completion) {
  std::unique_lock<std::mutex> lock(patching_mutex_);
  if (patching_state_ != PatchingState::kInitializing) {
    const bool ready = patching_state_ == PatchingState::kReady;
    lock.unlock();
    completion(ReadinessResponse(ready));
    return {};
  }
  const std::uint64_t id = ++next_waiter_id_;
  readiness_waiters_.push_back({id, std::move(completion)});
  // A cancelled wait leaves the queue and is answered through its request.
  return client::CancellationToken([this, id] { DropReadinessWaiter(id); });
}

void UlvoCatalog::DropReadinessWaiter(std::uint64_t id) {
  Callback<ReadinessResponse> dropped;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    for (auto it = readiness_waiters_.begin(); it != readiness_waiters_.end(); ++it) {
      if (it->id == id) {
        dropped = std::move(it->completion);
        readiness_waiters_.erase(it);
        break;
      }
    }
  }
  if (dropped) {
    dropped(MakeCancelledResponse<ReadinessResponse>());
  }
}

bool UlvoCatalog::IsLayerGroupPatchable(const std::string& layer_group) {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return unpatchable_layer_groups_.count(layer_group) == 0;
}

void UlvoCatalog::MarkLayerGroupUnpatchable(const std::string& layer_group) {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  unpatchable_layer_groups_.insert(layer_group);
}

bool UlvoCatalog::StoreBundlePatcher(const std::string& layer_group, LayerGroupConfigurationPtr source,
                                     LayerGroupConfigurationPtr target) {
  if (!source || !target) {
    return false;
  }
  const auto difference = static_cast<std::int32_t>(GetVersionDifference());
  auto patcher = std::make_shared<::quellan::decoder::BundlePatcher>(std::move(source), *target, difference);
  BundlePatcherPtr replaced;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    BundlePatcherPtr& slot = bundle_patchers_[layer_group];
    replaced = std::move(slot);
    slot = std::move(patcher);
  }
  return true;
}

UlvoCatalog::BundlePatcherPtr UlvoCatalog::GetBundlePatcher(const std::string& layer_group) const {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  const auto found = bundle_patchers_.find(layer_group);
  return found == bundle_patchers_.end() ? nullptr : found->second;
}

bool UlvoCatalog::JoinPatchJob(const geo::TileKey& bundle_root, PatchJobWaiter waiter) {
  return StartOrJoinPatchJob(bundle_root, std::move(waiter)).started;
}

void UlvoCatalog::CompletePatchJob(const geo::TileKey& bundle_root, const PatchJobResponse& response) {
  std::shared_ptr<PatchJob> job;
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    const auto found = patch_jobs_.find(bundle_root);
    if (found == patch_jobs_.end()) {
      return;
    }
    job = std::move(found->second);
    patch_jobs_.erase(found);
  }
  job->Deliver([&bundle_root, &response](PatchJob::Id, PatchJobWaiter& waiter) {
    AnswerPatchJobWaiter(bundle_root, waiter, response);
  });
}

void UlvoCatalog::AnswerPatchJobWaiter(const geo::TileKey& bundle_root, PatchJobWaiter& waiter,
                                       const PatchJobResponse& response) {
  if (auto* callback = std::get_if<Callback<dataservice::read::AggregatedDataResponse>>(&waiter)) {
    if (!*callback) {
      return;
    }
    if (response.IsSuccessful()) {
      dataservice::read::AggregatedDataResult result;
      result.SetTile(bundle_root);
      result.SetData(response.GetResult());
      (*callback)(dataservice::read::AggregatedDataResponse(std::move(result), client::NetworkStatistics{}));
    } else {
      (*callback)(dataservice::read::AggregatedDataResponse(response.GetError(), client::NetworkStatistics{}));
    }
  } else if (const auto& context = std::get<std::shared_ptr<UlvoCatalogPrefetchContext>>(waiter)) {
    context->OnBundleResult(response.IsSuccessful()
                                ? dataservice::read::PrefetchTileResult(bundle_root, client::ApiNoResult{})
                                : dataservice::read::PrefetchTileResult(bundle_root, response.GetError()),
                            client::NetworkStatistics{});
  }
}

std::shared_ptr<UlvoCatalog> UlvoCatalog::GetSourceCatalog() const {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return source_catalog_;
}

void UlvoCatalog::SetSourceCatalog(std::shared_ptr<UlvoCatalog> source, std::uint32_t version_difference) {
  {
    std::lock_guard<std::mutex> lock(patching_mutex_);
    catalog_version_difference_ = version_difference;
    source.swap(source_catalog_);
  }
  // The replaced catalog waits for its requests as it goes; some of their
  // completions take the patching mutex.
}

std::shared_ptr<BinaryPatchFetcher> UlvoCatalog::GetBinaryPatchFetcher() const {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return binary_patch_fetcher_;
}

void UlvoCatalog::SetBinaryPatchFetcher(std::shared_ptr<BinaryPatchFetcher> fetcher) {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  fetcher.swap(binary_patch_fetcher_);
}

std::uint32_t UlvoCatalog::GetVersionDifference() const {
  std::lock_guard<std::mutex> lock(patching_mutex_);
  return catalog_version_difference_;
}

}  // namespace tesk::quellan::datastore
