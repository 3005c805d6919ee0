#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/VKN.h"
#include "platform/dataservice/read/DataRequest.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/PartitionsRequest.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/TileRequest.h"
#include "platform/dataservice/read/repositories/AsyncJsonStream.h"
#include "platform/dataservice/read/repositories/NamedMutexStorage.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"

namespace tesk::dataservice::read::repository {

using QuadTreeIndexResponse = client::ApiResponse<QuadTreeIndex, client::ApiError, client::NetworkStatistics>;
using StreamOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;

/// The partition metadata of one layer: the whole list, given ids, one id,
/// the quad-tree index over a tile and the partition of a tile or of its
/// closest ancestor. Reads go to the cache or the platform as the fetch
/// option says, store what they downloaded, and join identical concurrent
/// reads of one client by name. Short-lived; every call is synchronous.
class PartitionsRepository {
 public:
  using FieldNames = std::vector<std::string>;

  PartitionsRepository(client::VKN catalog, std::string layer_id, client::TeskClientSettings settings,
                       std::shared_ptr<client::ApiLookupClient> lookup_client, NamedMutexStorage mutex_storage);

  PartitionsResponse GetPartitions(const PartitionsRequest& request, std::int64_t version,
                                   client::CancellationContext context, bool fail_on_cache_write_error);
  /// One partition by its id; an empty list when the service knows none.
  PartitionsResponse GetPartitionById(const DataRequest& request, const std::optional<std::int64_t>& version,
                                      client::CancellationContext context);
  /// The depth-4 index over the request's tile. A cached index that lacks
  /// one of `required_fields` is downloaded again.
  QuadTreeIndexResponse GetQuadTreeIndexForTile(const TileRequest& request,
                                                const std::optional<std::int64_t>& version,
                                                client::CancellationContext context,
                                                const FieldNames& required_fields);
  /// The partition of the tile itself.
  PartitionResponse GetTile(const TileRequest& request, const std::optional<std::int64_t>& version,
                            client::CancellationContext context, const FieldNames& required_fields);
  /// The partition of the tile or of its closest ancestor with data.
  PartitionResponse GetAggregatedTile(TileRequest request, const std::optional<std::int64_t>& version,
                                      client::CancellationContext context);

  /// Whether every entry of the index carries each of the known fields named.
  static bool CheckAdditionalFields(const std::optional<FieldNames>& required, const QuadTreeIndex& index);
  static std::optional<model::Partition> FindPartition(const QuadTreeIndex& index, const TileRequest& request,
                                                       bool aggregated);

  /// Writes the layer's whole partition list at `version` into `stream` as
  /// it downloads, and closes the stream when the list ends or fails.
  void StreamPartitions(const std::shared_ptr<AsyncJsonStream>& stream, std::int64_t version,
                        const FieldNames& additional_fields, const std::optional<std::string>& billing_tag,
                        client::CancellationContext context);
  /// Reads the list from `stream` and hands each partition to `callback` in
  /// list order, starting over whenever the download started over.
  StreamOutcome ParsePartitionsStream(const std::shared_ptr<AsyncJsonStream>& stream,
                                      const std::function<void(model::Partition)>& callback,
                                      client::CancellationContext context);

 private:
  PartitionsResponse DownloadPartitions(const client::TeskClient& client, const PartitionsRequest& request,
                                        std::int64_t version, client::CancellationContext& context);

  client::VKN catalog_;
  std::string layer_id_;
  client::TeskClientSettings settings_;
  std::shared_ptr<client::ApiLookupClient> lookup_client_;
  PartitionsCacheRepository cache_;
  NamedMutexStorage mutex_storage_;
};

}  // namespace tesk::dataservice::read::repository
