#pragma once

#include <string>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::dataservice::read {

/// The partitions a prefetch brought into the cache (already cached ones
/// included), in the order in which their downloads ended.
struct PrefetchPartitionsResult {
  std::vector<std::string> partition_ids;
};

using PrefetchPartitionsResponse = client::ApiResponse<PrefetchPartitionsResult, client::ApiError>;

}  // namespace tesk::dataservice::read
