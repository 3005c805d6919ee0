#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/Catalog.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::quellan::datastore {

/// The catalog that holds the binary patches of a map catalog, opened online
/// at one patch catalog version and bound to one version difference d
/// between the map catalog's source and target versions. The patch index of
/// a layer group G is partition "G-d" of layer "patch-index".
///
/// Only the patch index may be answered from the cache; patch blobs,
/// aggregated patch data and patch partition metadata are always asked
/// online. Whether answers are kept in the cache is the cache's matter (the
/// settings may carry one that stores nothing). Answers, threads and
/// cancellation are those of Catalog's reads.
class PatchCatalog : public Catalog {
 public:
  /// `version_difference` is positive; callers refuse larger differences
  /// than 2^31 - 1 before they get here.
  PatchCatalog(const std::string& vkn, std::optional<std::int64_t> version, std::uint32_t version_difference,
               client::TeskClientSettings client_settings);
  ~PatchCatalog() override;

  /// A patch blob of `layer` by its data handle, online.
  virtual void GetPatchData(const std::string& layer, const std::string& data_handle,
                            client::CancellationContext context, Callback<dataservice::read::DataResponse> callback);
  /// The aggregated patch data of `tile` in `layer`, online.
  virtual void GetAggregatedPatchData(const std::string& layer, const geo::TileKey& tile,
                                      client::CancellationContext context,
                                      Callback<dataservice::read::AggregatedDataResponse> callback);
  /// The patch index blob of `layer_group`, from the cache when there;
  /// read as CheckedPartitionRead reads, so an index that does not match its
  /// metadata or does not read is never kept.
  virtual void GetPatchIndex(const std::string& layer_group, client::CancellationContext context,
                             Callback<dataservice::read::DataResponse> callback);
  /// The metadata of partitions of `layer`, online.
  virtual void GetPatchPartitions(const std::string& layer, std::vector<std::string> partition_ids,
                                  client::CancellationContext context,
                                  Callback<dataservice::read::PartitionsResponse> callback);

  /// "-" and the version difference.
  const std::string& GetSuffix() const { return suffix_; }

 private:
  std::string suffix_;
};

}  // namespace tesk::quellan::datastore
