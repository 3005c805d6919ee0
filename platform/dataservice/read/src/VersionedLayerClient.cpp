/*
 * Forwards each public call to the VersionedLayerClientImpl behind impl_, which holds the
 * settings, the catalog version and the queued tasks. Requests and callbacks are taken by value
 * and moved on. Reads are scheduled and answer through a callback or a future, with a token to
 * cancel them, while the cache operations answer directly on the calling thread. Nothing here
 * checks impl_, so a moved-from client may only be destroyed or assigned to.
 */
#include "platform/dataservice/read/VersionedLayerClient.h"

#include <utility>

#include "platform/dataservice/read/VersionedLayerClientImpl.h"

namespace tesk::dataservice::read {

// Without a catalog_version, the first read that needs one looks up the latest and the client
// stays on it from then on. A given version skips that lookup.
VersionedLayerClient::VersionedLayerClient(client::VKN catalog, std::string layer_id,
                                           std::optional<std::int64_t> catalog_version,
                                           client::TeskClientSettings settings)
    : impl_(std::make_unique<VersionedLayerClientImpl>(std::move(catalog), std::move(layer_id), catalog_version,
                                                       std::move(settings))) {}

// Defaulted here because deleting the implementation needs its complete type, which the include
// above provides. Destruction also cancels pending tasks and waits for them, through the
// implementation's TaskSink.
VersionedLayerClient::~VersionedLayerClient() = default;
// Only the pointer changes hands. The implementation keeps its address, so tasks already queued
// with a pointer to it still reach it.
VersionedLayerClient::VersionedLayerClient(VersionedLayerClient&&) noexcept = default;
// Destroys the implementation held before, so the assignment can block while that one's pending
// tasks are cancelled and waited for.
VersionedLayerClient& VersionedLayerClient::operator=(VersionedLayerClient&&) noexcept = default;

FutureWithToken<DataResponse> VersionedLayerClient::GetData(DataRequest request) {
  return impl_->GetData(std::move(request));
}

client::CancellationToken VersionedLayerClient::GetData(DataRequest request, Callback<DataResponse> callback) {
  return impl_->GetData(std::move(request), std::move(callback));
}

FutureWithToken<PartitionsResponse> VersionedLayerClient::GetPartitions(PartitionsRequest request) {
  return impl_->GetPartitions(std::move(request));
}

client::CancellationToken VersionedLayerClient::GetPartitions(PartitionsRequest request,
                                                              Callback<PartitionsResponse> callback) {
  return impl_->GetPartitions(std::move(request), std::move(callback));
}

client::CancellationToken VersionedLayerClient::GetTileMetadata(TileRequest request,
                                                                Callback<PartitionsResponse> callback) {
  return impl_->GetTileMetadata(std::move(request), std::move(callback));
}

FutureWithToken<AggregatedDataResponse> VersionedLayerClient::GetAggregatedData(TileRequest request) {
  return impl_->GetAggregatedData(std::move(request));
}

client::CancellationToken VersionedLayerClient::GetAggregatedData(TileRequest request,
                                                                  Callback<AggregatedDataResponse> callback) {
  return impl_->GetAggregatedData(std::move(request), std::move(callback));
}

client::CancellationToken VersionedLayerClient::PrefetchTiles(PrefetchTilesRequest request,
                                                              Callback<PrefetchTilesResponse> callback,
                                                              Callback<PrefetchStatus> status_callback) {
  return impl_->PrefetchTiles(std::move(request), std::move(callback), std::move(status_callback));
}

// partition_callback is handed to the parsing task for the single partitions; callback gets that
// task's final result.
client::CancellationToken VersionedLayerClient::StreamLayerPartitions(PartitionsRequest request,
                                                                      PartitionCallback partition_callback,
                                                                      Callback<NoResultResponse> callback) {
  return impl_->StreamLayerPartitions(std::move(request), std::move(partition_callback), std::move(callback));
}

// True also when no index or entry for the tile is cached. False means that the version is unknown
// or that clearing failed.
bool VersionedLayerClient::RemoveFromCache(const geo::TileKey& tile) { return impl_->RemoveFromCache(tile); }

bool VersionedLayerClient::RemoveFromCache(const std::string& partition_id) {
  return impl_->RemoveFromCache(partition_id);
}

// Keeps the error that RemoveFromCache reduces to false, so a caller can tell an unknown version
// from a failed clear.
VersionedLayerClient::NoResultResponse VersionedLayerClient::DeleteFromCache(const geo::TileKey& tile) {
  return impl_->DeleteFromCache(tile);
}

VersionedLayerClient::NoResultResponse VersionedLayerClient::DeleteFromCache(const std::string& partition_id) {
  return impl_->DeleteFromCache(partition_id);
}

bool VersionedLayerClient::IsCached(const geo::TileKey& tile, bool aggregated) {
  return impl_->IsCached(tile, aggregated);
}

bool VersionedLayerClient::IsCached(const std::string& partition_id) { return impl_->IsCached(partition_id); }

bool VersionedLayerClient::Protect(const std::vector<std::string>& partition_ids) {
  return impl_->Protect(partition_ids);
}

bool VersionedLayerClient::Protect(const std::vector<geo::TileKey>& tiles) { return impl_->Protect(tiles); }

bool VersionedLayerClient::Release(const std::vector<std::string>& partition_ids) {
  return impl_->Release(partition_ids);
}

bool VersionedLayerClient::Release(const std::vector<geo::TileKey>& tiles) { return impl_->Release(tiles); }

}  // namespace tesk::dataservice::read
