#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cache/KeyValueCache.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/VKN.h"
#include "platform/core/geo/TileKey.h"
#include "platform/dataservice/read/PartitionsRequest.h"
#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/model/Partitions.h"

namespace tesk::dataservice::read::repository {

/// Keeps the metadata of one layer in the cache: a JSON record per
/// partition, the list of the layer's partition ids, and the quad-tree
/// indexes as their raw bytes. Short-lived and stateless; without a cache it
/// stores nothing and finds nothing.
class PartitionsCacheRepository {
 public:
  using PartitionIds = std::vector<std::string>;
  using OperationOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;
  using Version = std::optional<std::int64_t>;

  PartitionsCacheRepository(const client::VKN& catalog, std::string layer_id,
                            std::shared_ptr<cache::KeyValueCache> cache,
                            std::chrono::seconds default_expiry = std::chrono::seconds::max());

  /// Writes a record per partition and, for a whole layer's metadata, the
  /// list of their ids. Stops at the first failed write.
  OperationOutcome Put(const model::Partitions& partitions, const Version& version,
                       const std::optional<std::int64_t>& expiry, bool layer_metadata);
  /// The cached answer to a request: all of its ids, or the whole layer as
  /// the cached list names it; nothing when a record is missing.
  std::optional<model::Partitions> Get(const PartitionsRequest& request, const Version& version);
  /// The cached partitions among `ids`, in their order. A record that
  /// cannot serve a read (no partition id, or no data handle and a data size
  /// other than 0) is dropped from the cache and left out.
  model::Partitions Get(const PartitionIds& ids, const Version& version);

  /// Stores the index's bytes; an index without data is not written.
  OperationOutcome Put(const geo::TileKey& root, std::int32_t depth, const QuadTreeIndex& index,
                       const Version& version);
  bool Get(const geo::TileKey& root, std::int32_t depth, const Version& version, QuadTreeIndex& index);
  /// The cached depth-4 index that covers `tile`, the farthest root first.
  bool FindQuadTree(const geo::TileKey& tile, const Version& version, QuadTreeIndex& index);
  bool ContainsTree(const geo::TileKey& root, std::int32_t depth, const Version& version) const;

  /// Whether the partition's metadata is cached, and its data handle.
  bool IsPartitionCached(const std::string& partition_id, const Version& version, std::string& data_handle);
  /// The metadata key and the data key of a cached partition.
  std::vector<std::string> GetPartitionKeys(const std::string& partition_id, const Version& version);
  bool Protect(const PartitionIds& ids, const Version& version);
  bool Release(const PartitionIds& ids, const Version& version);

  /// Removes every record of the layer.
  bool Clear();
  /// Removes the records of the cached partitions among `ids` and their blobs.
  bool ClearPartitions(const PartitionIds& ids, const Version& version);
  OperationOutcome ClearPartitionMetadata(const std::string& partition_id, const Version& version,
                                          std::optional<model::Partition>& partition);
  OperationOutcome ClearQuadTree(const geo::TileKey& root, std::int32_t depth, const Version& version);

 private:
  bool ChangeProtection(const PartitionIds& ids, const Version& version, bool protect);

  std::string vkn_;
  std::string layer_id_;
  std::shared_ptr<cache::KeyValueCache> cache_;
  std::int64_t default_expiry_;
};

}  // namespace tesk::dataservice::read::repository
