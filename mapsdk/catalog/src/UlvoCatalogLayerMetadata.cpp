#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/CheckedPartitionRead.h"
#include "mapsdk/catalog/PartitionsStreamFilter.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/common/AnswerIfDropped.h"
#include "mapsdk/datastore/common/ToDataStoreError.h"
#include "platform/core/log/Log.h"
#include "platform/core/thread/Atomic.h"

namespace tesk::quellan::datastore {
namespace {

namespace read = dataservice::read;

constexpr char kUlvoCatalogLayerMetadataLogTag[] = "UlvoCatalog";
// Up to this many tiles are asked for by id; more read the whole layer once
// instead of sending a longer id list.
constexpr std::size_t kQueryLimit = 1000;

using Request = UlvoCatalog::CatalogLayerMetadataRequest;
using Result = UlvoCatalog::CatalogLayerMetadataResult;
using MetadataType = UlvoCatalog::LayerMetadataType;
using StepResponse = client::ApiResponse<client::ApiNoResult, client::ApiError>;

const char* TypeText(MetadataType type) { return type == MetadataType::kPatch ? "patch" : "bundle"; }

template <typename Response>
std::string ErrorText(const Response& response) {
  return response.IsSuccessful() ? "none" : ErrorToString(ToDataStoreError(response.GetError().GetErrorCode()));
}

// What the steps of one PrefetchLayerMetadata call share. The steps run one
// at a time: `steps` counts the steps asked for, and only the caller that
// raised it from 0 walks the list, so a step answered on the thread that
// started it is taken by the walk already on the stack, not by a nested one.
struct LayerMetadataCall {
  UlvoCatalog& catalog;
  client::CancellationContext context;
  UlvoCatalog::CatalogLayerMetadataRequests requests;
  thread::Atomic<std::vector<Result>> results;
  std::function<void(StepResponse)> finish;
  std::atomic<std::size_t> steps{0};

  LayerMetadataCall(UlvoCatalog& owner, client::CancellationContext cancellation,
                    UlvoCatalog::CatalogLayerMetadataRequests list)
      : catalog(owner), context(std::move(cancellation)), requests(std::move(list)) {}
};

using CallPtr = std::shared_ptr<LayerMetadataCall>;

void PrefetchNextLayerMetadata(const CallPtr& call);

// Sorts the records by id as text and appends the request's result.
void StoreLayerMetadataResult(const CallPtr& call, std::string layer_group, MetadataType type,
                              std::vector<PartitionRecord> records) {
  std::stable_sort(records.begin(), records.end(), [](const PartitionRecord& left, const PartitionRecord& right) {
    return left.GetPartition() < right.GetPartition();
  });
  call->results.Locked([&](std::vector<Result>& results) {
    results.push_back(Result{std::move(layer_group), type, std::move(records)});
  });
}

// Patching never fails a caller: patch metadata that cannot be had because
// an answer on its way (the group's patch index) was damaged leaves the
// group without patches, so its bundles are downloaded whole.
bool WithoutPatches(const CallPtr& call, const std::string& layer_group, MetadataType type,
                    const client::ApiError& error) {
  if (type != MetadataType::kPatch || !IsDamagedAnswer(error)) {
    return false;
  }
  TESK_LOG_WARNING(kUlvoCatalogLayerMetadataLogTag,
                   "PrefetchLayerMetadata without patches, bundles are downloaded whole, layer_group='%s', "
                   "error='%s'",
                   layer_group.c_str(), client::ErrorLogText(error).c_str());
  StoreLayerMetadataResult(call, layer_group, type, {});
  PrefetchNextLayerMetadata(call);
  return true;
}

void QueryLayerMetadata(const CallPtr& call, Request request, std::size_t tile_count) {
  std::vector<std::string> ids;
  ids.reserve(tile_count);
  request.tiles->ForEach([&ids](const geo::TileKey& tile) { ids.push_back(tile.ToTileId()); });
  request.tiles.reset();
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const MetadataType type = request.metadata_type;
  TESK_LOG_INFO(kUlvoCatalogLayerMetadataLogTag,
                "PrefetchLayerMetadata query started, layer_group='%s', metadata_type='%s', partitions=%zu",
                request.layer_group.c_str(), TypeText(type), ids.size());
  auto completion = [call, layer_group = request.layer_group, type](read::PartitionsResponse response) {
    TESK_LOG_INFO(kUlvoCatalogLayerMetadataLogTag,
                  "PrefetchLayerMetadata query complete, layer_group='%s', metadata_type='%s', error=%s",
                  layer_group.c_str(), TypeText(type), ErrorText(response).c_str());
    if (!response.IsSuccessful()) {
      if (!WithoutPatches(call, layer_group, type, response.GetError())) {
        call->finish(response.GetError());
      }
      return;
    }
    StoreLayerMetadataResult(call, layer_group, type,
                             ToPartitionRecords(std::move(response.MoveResult().GetMutablePartitions())));
    PrefetchNextLayerMetadata(call);
  };
  if (type == MetadataType::kPatch) {
    call->catalog.GetPatchPartitions(request.layer_group, std::move(ids), call->context, std::move(completion));
  } else {
    call->catalog.GetPartitions(request.layer_group, std::move(ids), client::OnlineOnly, call->context,
                                std::move(completion));
  }
}

void StreamLayerMetadata(const CallPtr& call, Request request, std::size_t tile_count) {
  std::vector<std::uint64_t> quad_keys;
  quad_keys.reserve(tile_count);
  request.tiles->ForEach([&quad_keys](const geo::TileKey& tile) { quad_keys.push_back(tile.ToQuadKey64()); });
  request.tiles.reset();
  std::sort(quad_keys.begin(), quad_keys.end());
  quad_keys.erase(std::unique(quad_keys.begin(), quad_keys.end()), quad_keys.end());
  auto filter = std::make_shared<PartitionsStreamFilter>(std::move(quad_keys));
  const MetadataType type = request.metadata_type;
  TESK_LOG_INFO(kUlvoCatalogLayerMetadataLogTag,
                "PrefetchLayerMetadata stream started, layer_group='%s', metadata_type='%s'",
                request.layer_group.c_str(), TypeText(type));
  auto on_partition = [filter](read::model::Partition partition) { filter->Add(std::move(partition)); };
  auto completion = [call, filter, layer_group = request.layer_group, type](const auto& response) {
    TESK_LOG_INFO(kUlvoCatalogLayerMetadataLogTag,
                  "PrefetchLayerMetadata stream complete, layer_group='%s', metadata_type='%s', error=%s",
                  layer_group.c_str(), TypeText(type), ErrorText(response).c_str());
    if (!response.IsSuccessful()) {
      if (!WithoutPatches(call, layer_group, type, response.GetError())) {
        call->finish(response.GetError());
      }
      return;
    }
    StoreLayerMetadataResult(call, layer_group, type, filter->TakeRecords());
    PrefetchNextLayerMetadata(call);
  };
  if (type == MetadataType::kPatch) {
    call->catalog.StreamPatchPartitions(request.layer_group, std::move(on_partition), std::move(completion),
                                        call->context);
  } else {
    call->catalog.StreamPartitions(request.layer_group, std::move(on_partition), std::move(completion),
                                   call->context);
  }
}

// Takes requests off the front until one starts a query or a stream; an
// empty list ends the call with success.
void TakeNextLayerMetadataRequest(const CallPtr& call) {
  auto& requests = *call->requests;
  while (!requests.empty()) {
    Request request = std::move(requests.front());
    requests.pop_front();
    std::size_t tile_count = 0;
    if (request.tiles) {
      request.tiles->ForEach([&tile_count](const geo::TileKey&) { ++tile_count; });
    }
    if (tile_count == 0) {
      continue;
    }
    if (tile_count <= kQueryLimit) {
      QueryLayerMetadata(call, std::move(request), tile_count);
    } else {
      StreamLayerMetadata(call, std::move(request), tile_count);
    }
    return;
  }
  call->finish(client::ApiNoResult{});
}

void PrefetchNextLayerMetadata(const CallPtr& call) {
  if (call->steps.fetch_add(1, std::memory_order_acq_rel) != 0) {
    return;
  }
  do {
    TakeNextLayerMetadataRequest(call);
  } while (call->steps.fetch_sub(1, std::memory_order_acq_rel) != 1);
}

}  // namespace

void UlvoCatalog::PrefetchLayerMetadata(client::CancellationContext context, CatalogLayerMetadataRequests requests,
                                        Callback<LayerMetadataResponse> callback) {
  if (!requests) {
    requests = std::make_shared<std::forward_list<CatalogLayerMetadataRequest>>();
  }
  // A step that breaks off (out of memory in a query's answer) drops the
  // call and with it `finish`: the caller is answered all the same.
  callback = AnswerIfDropped<LayerMetadataResponse>(std::move(callback));
  auto call = std::make_shared<LayerMetadataCall>(*this, std::move(context), std::move(requests));
  // The final step hands the results over together with the status. It
  // breaks the cycle call -> finish -> call by leaving finish empty.
  call->finish = [weak = std::weak_ptr<LayerMetadataCall>(call), callback = std::move(callback)](StepResponse status) {
    std::vector<Result> results;
    if (const CallPtr held = weak.lock()) {
      results = held->results.Locked([](std::vector<Result>& kept) { return std::move(kept); });
    }
    if (status.IsSuccessful()) {
      callback(LayerMetadataResponse(client::ApiNoResult{}, std::move(results)));
    } else {
      callback(LayerMetadataResponse(status.GetError(), std::move(results)));
    }
  };
  PrefetchNextLayerMetadata(call);
}

}  // namespace tesk::quellan::datastore
