#include <utility>

#include "mapsdk/catalog/UlvoCatalog.h"

namespace tesk::quellan::datastore {
namespace read = dataservice::read;

void UlvoCatalog::GetAggregatedData(const std::string& layer_group, const geo::TileKey& tile,
                                    client::FetchOptions fetch_option, client::CancellationContext context,
                                    Callback<read::AggregatedDataResponse> callback) {
  GetAggregatedDataPlain(layer_group, tile, fetch_option, std::move(context), std::move(callback));
}

std::optional<UlvoCatalog::BundlePatchSource> UlvoCatalog::GetBundlePatchSource(const std::string& /*layer_group*/,
                                                                                const geo::TileKey& /*tile*/) {
  return std::nullopt;
}

bool UlvoCatalog::CheckRequiredSourceBundles(const geo::TileKey& target_bundle_root,
                                             const std::vector<geo::TileKey>& required_source_bundles) {
  return required_source_bundles.size() == 1 && required_source_bundles.front() == target_bundle_root;
}

void UlvoCatalog::FetchBundlePatchData(const std::string& /*layer_group*/, const geo::TileKey& bundle_root,
                                       client::CancellationContext /*context*/, BundlePatchDataCallback completion) {
  const client::ApiError error(client::ErrorCode::kPreconditionFailed, "Not ready to patch", false);
  completion(bundle_root, read::PartitionsResponse(error, client::NetworkStatistics{}),
             read::DataResponse(error, client::NetworkStatistics{}));
}

void UlvoCatalog::OnTilePatchDataDownloaded(const std::string& layer_group, const geo::TileKey& tile,
                                            client::FetchOptions fetch_option,
                                            const geo::TileKey& /*source_bundle_root*/,
                                            const read::model::Data& /*source_bundle*/,
                                            client::CancellationContext context,
                                            Callback<read::AggregatedDataResponse> callback,
                                            read::DataResponse /*patch_response*/,
                                            read::PartitionsResponse /*metadata_response*/) {
  GetAggregatedDataPlain(layer_group, tile, fetch_option, std::move(context), std::move(callback));
}

read::model::Data UlvoCatalog::PatchAndStoreBundle(const std::string& /*layer_group*/,
                                                   const geo::TileKey& /*source_bundle_root*/,
                                                   const read::model::Data& /*source_bundle*/,
                                                   const PartitionRecord& /*target_record*/,
                                                   const read::model::Data& /*patch*/) {
  return nullptr;
}

void UlvoCatalog::OnBundlePatchDataDownloaded(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                              const geo::TileKey& bundle_root,
                                              read::PartitionsResponse /*metadata_response*/,
                                              read::DataResponse /*patch_response*/,
                                              client::CancellationContext context) {
  DownloadBundleForPrefetch(std::move(prefetch_context), bundle_root, client::NetworkStatistics{},
                            std::move(context));
}

void UlvoCatalog::DownloadBundleForPrefetch(std::shared_ptr<UlvoCatalogPrefetchContext> prefetch_context,
                                            const geo::TileKey& bundle_root, client::NetworkStatistics /*statistics*/,
                                            client::CancellationContext /*context*/) {
  const client::ApiError error(client::ErrorCode::kPreconditionFailed, "Not ready to patch", false);
  if (prefetch_context) {
    prefetch_context->OnBundleResult(read::PrefetchTileResult(bundle_root, error), client::NetworkStatistics{});
  }
  CompletePatchJob(bundle_root, PatchJobResponse(error));
}

UlvoCatalog::BundleClassification UlvoCatalog::ClassifyBundlesForPatching(const std::string& /*layer_group*/,
                                                                          const std::vector<geo::TileKey>& bundles,
                                                                          const PatchIndex& /*patch_index*/) {
  BundleClassification classification;
  classification.non_patchable_bundles = bundles;
  return classification;
}

void UlvoCatalog::PrefetchTilesWithPatching(const PrefetchRequest& request, client::CancellationContext context,
                                            Callback<read::PrefetchTilesResponse> callback,
                                            Callback<read::PrefetchStatus> status_callback) {
  PrefetchTilesPlain(request, std::move(context), std::move(callback), std::move(status_callback));
}

void UlvoCatalog::FetchPatchIndex(PatchIndexResponse /*response*/, const PrefetchRequest& request,
                                  Callback<read::PrefetchTilesResponse> callback,
                                  Callback<read::PrefetchStatus> status_callback, client::CancellationContext context) {
  PrefetchTilesPlain(request, std::move(context), std::move(callback), std::move(status_callback));
}

}  // namespace tesk::quellan::datastore
