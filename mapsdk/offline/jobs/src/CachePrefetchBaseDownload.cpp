#include <algorithm>
#include <unordered_set>

#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "mapsdk/datastore/common/CancellationLinks.h"
#include "mapsdk/datastore/common/PrefetchRequest.h"
#include "mapsdk/datastore/common/RequestTagScope.h"
#include "mapsdk/offline/jobs/CachePrefetchBase.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kDownloadLogTag = "CachePrefetchBase";

}  // namespace

/// One run of a slice on the bundle-by-bundle path, shared by its lanes and
/// their callbacks.
struct CachePrefetchBase::SliceContext {
  std::size_t catalog_handle = 0;
  std::shared_ptr<const std::string> layer_group;
  std::uint64_t region_id = 0;
  bool last = false;
  NonOwningPtr<UlvoCatalog> catalog;

  std::mutex mutex;
  std::forward_list<geo::TileKey> to_start;
  std::forward_list<geo::TileKey> in_flight;
  std::optional<client::ApiError> first_error;
  std::atomic<bool> finished{false};
};

/// One download lane. A catalog may answer inside the call (a cached bundle,
/// a refusal); the lane then goes on in its own loop instead of recursing
/// from the callback, so a long slice cannot exhaust the stack.
struct CachePrefetchBase::Lane {
  static constexpr int kIdle = 0;
  static constexpr int kInCall = 1;
  static constexpr int kAnsweredInCall = 2;

  client::CancellationContext context;
  std::atomic<int> state{kIdle};
};

void CachePrefetchBase::DownloadSlice(PrefetchSlice& slice, client::CancellationContext context) {
  if (UsesPartitionsMetadata(slice.catalog_handle)) {
    DownloadTileByTile(slice, std::move(context));
  } else {
    DownloadWholeSlice(slice, std::move(context));
  }
}

void CachePrefetchBase::DownloadTileByTile(PrefetchSlice& slice, client::CancellationContext context) {
  NonOwningPtr<UlvoCatalog> catalog = GetCatalog(slice.catalog_handle);
  if (!catalog) {
    OnSliceCompleted(slice.catalog_handle, slice.region_id, slice.first, PreconditionFailed());
    return;
  }
  auto run = std::make_shared<SliceContext>();
  run->catalog_handle = slice.catalog_handle;
  run->layer_group = slice.layer_group;
  run->region_id = slice.region_id;
  run->last = slice.first;
  run->catalog = catalog;
  {
    std::unordered_set<geo::TileKey> done;
    {
      std::lock_guard<std::mutex> lock(done_tiles_mutex_);
      done.insert(done_tiles_.begin(), done_tiles_.end());
    }
    auto tail = run->to_start.before_begin();
    for (const geo::TileKey& tile : slice.tiles) {
      if (done.count(tile) == 0) {
        tail = run->to_start.insert_after(tail, tile);
      }
    }
  }
  std::vector<std::shared_ptr<Lane>> lanes;
  for (client::CancellationContext& child : MakeChildCancellationContextsN(std::move(context), task_count_)) {
    auto lane = std::make_shared<Lane>();
    lane->context = std::move(child);
    lanes.push_back(std::move(lane));
  }
  bool empty = false;
  {
    std::lock_guard<std::mutex> lock(run->mutex);
    empty = run->to_start.empty();
  }
  if (empty) {
    // Every bundle was in the cache already: nothing to fetch.
    ClearCurrentSlice();
    CheckSliceFinished(run);
    return;
  }
  for (const auto& lane : lanes) {
    RunLane(run, lane);
  }
}

void CachePrefetchBase::RunLane(const std::shared_ptr<SliceContext>& slice, const std::shared_ptr<Lane>& lane) {
  std::weak_ptr<CachePrefetchBase> weak = weak_from_this();
  while (true) {
    if (slice->finished.load()) {
      return;
    }
    geo::TileKey tile;
    {
      std::lock_guard<std::mutex> lock(slice->mutex);
      if (slice->to_start.empty()) {
        return;
      }
      slice->in_flight.splice_after(slice->in_flight.before_begin(), slice->to_start,
                                    slice->to_start.before_begin());
      tile = slice->in_flight.front();
    }
    RequestTagScope scope;
    scope.SetTile(tile);
    const std::string partition_id = tile.ToTileId();
    std::optional<PartitionRecord> bundle =
        FindMetadata(slice->catalog_handle, *slice->layer_group, partition_id, MetadataKind::kBundle);
    if (!bundle) {
      TESK_LOG_ERROR(kDownloadLogTag, "Failed to find metadata, job_id=%zu, catalog=%s, layer=%s, partition=%s",
                     job_id_, CatalogVkn(slice->catalog_handle).c_str(), slice->layer_group->c_str(),
                     partition_id.c_str());
      if (!DropTile(slice, tile)) {
        return;
      }
      continue;
    }
    std::optional<PartitionRecord> patch =
        FindMetadata(slice->catalog_handle, *slice->layer_group, partition_id, MetadataKind::kPatch);

    lane->state.store(Lane::kInCall);
    // A catalog continuation that throws (out of memory) drops this
    // callback unanswered; it then answers an error, so the slice still
    // ends and the job with it.
    slice->catalog->PrefetchBundleAsPartition(
        *slice->layer_group, *bundle, std::move(patch), lane->context,
        AnswerIfDropped<dataservice::read::DataResponse>([weak, slice, lane, tile](
                                                             dataservice::read::DataResponse response) {
          auto self = weak.lock();
          if (!self) {
            return;  // the job is gone; nothing is left to count
          }
          self->ContinueOrFail([&] {
            if (!self->OnTileDownloaded(slice, tile, response)) {
              return;
            }
            int expected = Lane::kInCall;
            if (lane->state.compare_exchange_strong(expected, Lane::kAnsweredInCall)) {
              return;  // answered inside the call: the lane's loop goes on
            }
            self->RunLane(slice, lane);
          });
        }));
    int expected = Lane::kInCall;
    if (lane->state.compare_exchange_strong(expected, Lane::kIdle)) {
      return;  // the answer comes later and continues the lane, or ends it
    }
    if (expected != Lane::kAnsweredInCall) {
      return;
    }
    lane->state.store(Lane::kIdle);
  }
}

bool CachePrefetchBase::DropTile(const std::shared_ptr<SliceContext>& slice, const geo::TileKey& tile) {
  bool finished = false;
  {
    std::lock_guard<std::mutex> tiles(tile_mutex_);
    std::lock_guard<std::mutex> lock(slice->mutex);
    slice->in_flight.remove(tile);
    finished = slice->to_start.empty() && slice->in_flight.empty();
    if (finished && !slice->first_error) {
      ClearCurrentSlice();
    }
  }
  if (finished) {
    CheckSliceFinished(slice);
    return false;
  }
  return true;
}

bool CachePrefetchBase::OnTileDownloaded(const std::shared_ptr<SliceContext>& slice, const geo::TileKey& tile,
                                         const dataservice::read::DataResponse& response) {
  const std::string partition_id = tile.ToTileId();
  const client::NetworkStatistics& statistics = response.GetPayload();
  const std::uint64_t bytes = statistics.GetBytesUploaded() + statistics.GetBytesDownloaded();
  if (bytes > 0) {
    AddDownloadedBytes(slice->region_id, bytes);
  }
  bool ok = response.IsSuccessful();
  if (!ok && response.GetError().GetErrorCode() == client::ErrorCode::kCancelled && slice->catalog &&
      slice->catalog->IsPartitionCached(*slice->layer_group, partition_id)) {
    ok = true;
  }
  bool finished = false;
  {
    std::lock_guard<std::mutex> tiles(tile_mutex_);
    bool has_error = false;
    {
      std::lock_guard<std::mutex> lock(slice->mutex);
      slice->in_flight.remove(tile);
      if (!ok && (!slice->first_error || slice->first_error->GetErrorCode() == client::ErrorCode::kCancelled)) {
        slice->first_error = response.GetError();
      }
      finished = slice->to_start.empty() && slice->in_flight.empty();
      has_error = slice->first_error.has_value();
    }
    if (finished && !has_error) {
      ClearCurrentSlice();
    }
    if (ok) {
      {
        std::lock_guard<std::mutex> lock(done_tiles_mutex_);
        done_tiles_.push_back(tile);
      }
      // The last bundle of an error-free slice is counted by the job.
      if (!(finished && !has_error)) {
        AddTileProgress(slice->region_id, 1);
      }
    }
  }
  if (response.IsSuccessful() && !finished) {
    return true;
  }
  CheckSliceFinished(slice);
  return false;
}

void CachePrefetchBase::CheckSliceFinished(const std::shared_ptr<SliceContext>& slice) {
  std::optional<client::ApiError> error;
  {
    std::lock_guard<std::mutex> lock(slice->mutex);
    if (!slice->in_flight.empty()) {
      return;
    }
    error = slice->first_error;
  }
  if (!slice->finished.exchange(true)) {
    OnSliceCompleted(slice->catalog_handle, slice->region_id, slice->last, std::move(error));
  }
}

void CachePrefetchBase::DownloadWholeSlice(PrefetchSlice& slice, client::CancellationContext context) {
  NonOwningPtr<UlvoCatalog> catalog = GetCatalog(slice.catalog_handle);
  if (!catalog) {
    OnSliceCompleted(slice.catalog_handle, slice.region_id, slice.first, PreconditionFailed());
    return;
  }
  PrefetchRequest request;
  request.tile_keys.assign(slice.tiles.begin(), slice.tiles.end());
  request.layer_group = *slice.layer_group;
  request.priority = priority_.value_or(100);
  request.billing_tag = billing_tag_;

  const std::size_t handle = slice.catalog_handle;
  const std::uint64_t region_id = slice.region_id;
  const bool last = slice.first;
  std::weak_ptr<CachePrefetchBase> weak = weak_from_this();
  auto previous_bytes = std::make_shared<std::atomic<std::uint64_t>>(0);
  catalog->PrefetchTiles(
      request, std::move(context),
      // Answers an error when a catalog continuation drops it unanswered.
      AnswerIfDropped<dataservice::read::PrefetchTilesResponse>([weak, handle, region_id, last](
                                                                    dataservice::read::PrefetchTilesResponse response) {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        self->ContinueOrFail([&] {
          std::optional<client::ApiError> error;
          if (!response.IsSuccessful()) {
            error = response.GetError();
          } else {
            for (const auto& result : response.GetResult()) {
              if (result && !result->IsSuccessful()) {
                error = result->GetError();
                break;
              }
            }
          }
          if (!error) {
            self->ClearCurrentSlice();
            const std::size_t count = response.GetResult().size();
            if (count > 1) {
              self->AddTileProgress(region_id, count - 1);
            }
          }
          self->OnSliceCompleted(handle, region_id, last, std::move(error));
        });
      }),
      [weak, region_id, previous_bytes](dataservice::read::PrefetchStatus status) {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        const std::uint64_t before = previous_bytes->exchange(status.transferred_bytes);
        if (status.transferred_bytes > before) {
          self->AddDownloadedBytes(region_id, status.transferred_bytes - before);
        }
      });
}

}  // namespace tesk::quellan::datastore
