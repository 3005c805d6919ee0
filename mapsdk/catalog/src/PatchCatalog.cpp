/*
 * Reads version patches from a catalog: the patch index of a layer group, the partitions of a
 * layer and the patch data itself. The constructor fixes the version difference as a name suffix,
 * which selects the index that GetPatchIndex asks for. The other requests forward to the base
 * class with OnlineOnly, while the index is asked for with OnlineIfNotFound. Answers arrive
 * through the callback of each call.
 */
#include "mapsdk/catalog/PatchCatalog.h"

#include <utility>

#include "mapsdk/catalog/CheckedPartitionRead.h"
#include "mapsdk/catalog/PatchIndex.h"

namespace tesk::quellan::datastore {
namespace {

Catalog::CatalogSettings PatchCatalogSettings(std::optional<std::int64_t> version) {
  Catalog::CatalogSettings settings;
  settings.version = version;
  return settings;
}

}  // namespace

// The suffix is built once and shared by all index reads: for a difference of 3 it is "-3", so
// layer group "roads" reads "roads-3".
PatchCatalog::PatchCatalog(const std::string& vkn, std::optional<std::int64_t> version,
                           std::uint32_t version_difference, client::TeskClientSettings client_settings)
    : Catalog(vkn, PatchCatalogSettings(version), std::move(client_settings), true),
      suffix_("-" + std::to_string(version_difference)) {}

PatchCatalog::~PatchCatalog() = default;

void PatchCatalog::GetPatchData(const std::string& layer, const std::string& data_handle,
                                client::CancellationContext context,
                                Callback<dataservice::read::DataResponse> callback) {
  // The data is addressed by its handle, so the partition id stays empty.
  GetData(layer, std::nullopt, data_handle, client::OnlineOnly, std::nullopt, std::move(context),
          std::move(callback));
}

void PatchCatalog::GetAggregatedPatchData(const std::string& layer, const geo::TileKey& tile,
                                          client::CancellationContext context,
                                          Callback<dataservice::read::AggregatedDataResponse> callback) {
  GetAggregatedData(layer, tile, client::OnlineOnly, std::move(context), std::move(callback));
}

void PatchCatalog::GetPatchIndex(const std::string& layer_group, client::CancellationContext context,
                                 Callback<dataservice::read::DataResponse> callback) {
  // An index that does not match its metadata or does not read is never
  // kept: patching falls back to whole bundles, and a later run asks again.
  const CheckedPartitionRead patch_index{
      "patch-index", layer_group + suffix_, client::OnlineIfNotFound,
      [](const dataservice::read::model::Data& bytes) { return PatchIndex(bytes).IsValid(); }};
  // The validity check above parses the whole index just to accept the bytes; the callback gets
  // the response and not the parsed PatchIndex.
  patch_index.Start(*this, std::move(context), std::move(callback));
}

void PatchCatalog::GetPatchPartitions(const std::string& layer, std::vector<std::string> partition_ids,
                                      client::CancellationContext context,
                                      Callback<dataservice::read::PartitionsResponse> callback) {
  GetPartitions(layer, std::move(partition_ids), client::OnlineOnly, std::move(context), std::move(callback));
}

}  // namespace tesk::quellan::datastore
