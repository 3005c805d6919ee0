#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"

namespace tesk::quellan::datastore {
namespace {

client::ApiError NotReadyToPatch() {
  return client::ApiError(client::ErrorCode::kPreconditionFailed, "Not ready to patch", false);
}

}  // namespace

void UlvoCatalog::InitializePatching(std::int64_t /*source_version*/, client::CancellationContext /*context*/,
                                     Callback<PatchReadyResponse> callback, bool /*store_in_cache*/) {
  callback(false);
}

void UlvoCatalog::GetPatchCatalogVersion(const std::string& /*patch_catalog_vkn*/,
                                         client::CancellationContext /*context*/,
                                         Callback<PatchCatalogVersionResponse> callback) {
  callback(Error::kNotImplemented);
}

void UlvoCatalog::GetPatchInfo(std::uint64_t /*patch_catalog_version*/, client::CancellationContext /*context*/,
                               Callback<PatchInfoResponse> callback) {
  callback(Error::kNotImplemented);
}

void UlvoCatalog::OnPatchCatalogReady(std::uint32_t /*version_difference*/, std::uint64_t /*patch_catalog_version*/,
                                      bool /*store_in_cache*/) {}

bool UlvoCatalog::HasSourceConfiguration() { return false; }

void UlvoCatalog::CreateSourceCatalog(std::int64_t /*source_version*/, std::uint32_t /*version_difference*/,
                                      const std::string& /*catalog_vkn*/) {}

void UlvoCatalog::GetPatchIndexes(const std::vector<std::string>& /*layer_groups*/,
                                  client::CancellationContext /*context*/, Callback<PatchIndexesResponse> callback) {
  callback(NotReadyToPatch());
}

void UlvoCatalog::GetPatchPartitions(const std::string& /*layer_group*/, std::vector<std::string> /*partition_ids*/,
                                     client::CancellationContext /*context*/,
                                     Callback<dataservice::read::PartitionsResponse> callback) {
  callback(dataservice::read::PartitionsResponse(NotReadyToPatch(), client::NetworkStatistics{}));
}

void UlvoCatalog::StreamPatchPartitions(const std::string& /*layer_group*/, PartitionCallback /*partition_callback*/,
                                        Callback<PatchStreamResponse> callback,
                                        client::CancellationContext /*context*/) {
  callback(PatchStreamResponse(NotReadyToPatch(), client::NetworkStatistics{}));
}

void UlvoCatalog::GetBundlePatch(const std::string& /*layer_group*/, const geo::TileKey& /*bundle_root*/,
                                 client::CancellationContext /*context*/,
                                 Callback<dataservice::read::DataResponse> callback) {
  callback(dataservice::read::DataResponse(NotReadyToPatch(), client::NetworkStatistics{}));
}

void UlvoCatalog::ReleasePatchInfo() {}

void UlvoCatalog::ReleaseLatestVersionRecord() {}

}  // namespace tesk::quellan::datastore
