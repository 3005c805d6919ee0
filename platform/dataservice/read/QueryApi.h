#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/TeskClient.h"
#include "platform/dataservice/read/DataServiceResponses.h"

namespace tesk::dataservice::read {

/// The REST calls of a catalog's query service. Each takes a client bound to
/// the service's base URL, blocks until the answer and never throws.
class QueryApi {
 public:
  using PartitionIds = std::vector<std::string>;
  using AdditionalFields = std::vector<std::string>;

  static PartitionsResponse GetPartitionsbyId(const client::TeskClient& client, const std::string& layer_id,
                                              const PartitionIds& partition_ids, std::optional<std::int64_t> version,
                                              const AdditionalFields& additional_fields,
                                              const std::optional<std::string>& billing_tag,
                                              client::CancellationContext context);

  /// The quad-tree index below `root_quad_key`, returned as received.
  static client::HttpResponse QuadTreeIndex(const client::TeskClient& client, const std::string& layer_id,
                                            const std::string& root_quad_key, std::optional<std::int64_t> version,
                                            std::int32_t depth, const AdditionalFields& additional_fields,
                                            const std::optional<std::string>& billing_tag,
                                            client::CancellationContext context);
};

}  // namespace tesk::dataservice::read
