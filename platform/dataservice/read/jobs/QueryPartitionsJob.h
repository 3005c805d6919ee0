#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/NetworkStatistics.h"
#include "platform/dataservice/read/PrefetchPartitionsResult.h"
#include "platform/dataservice/read/PrefetchPartitionsStatus.h"
#include "platform/dataservice/read/jobs/QueryMetadataJob.h"

namespace tesk::dataservice::read {

/// (partition id, data handle) pairs that one metadata batch found.
using PartitionHandles = std::vector<std::pair<std::string, std::string>>;
using PartitionHandlesResponse = client::ApiResponse<PartitionHandles, client::ApiError, client::NetworkStatistics>;

/// The query stage of a partition prefetch: one query per batch of ids. It
/// fails only when every batch failed; the partitions of a failed batch are
/// left out while the others are fetched.
class QueryPartitionsJob
    : public QueryMetadataJob<std::string, std::vector<std::string>, PrefetchPartitionsResult,
                              PartitionHandlesResponse, PrefetchPartitionsStatus> {
 public:
  using QueryMetadataJob::QueryMetadataJob;

  bool HasFailed() const override { return ErrorCount() == QueriesTotal(); }
};

}  // namespace tesk::dataservice::read
