#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/TeskClient.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/model/CatalogVersion.h"

namespace tesk::dataservice::read {

/// The REST calls of a catalog's metadata service. Each takes a client bound
/// to the service's base URL, blocks until the answer and never throws.
class MetadataApi {
 public:
  using AdditionalFields = std::vector<std::string>;

  static CompatibleVersionsResponse GetCompatibleVersions(const client::TeskClient& client,
                                                          const std::vector<model::CatalogVersion>& dependencies,
                                                          std::int32_t limit, client::CancellationContext context);

  static CatalogVersionResponse GetLatestCatalogVersion(const client::TeskClient& client,
                                                        std::int64_t start_version,
                                                        const std::optional<std::string>& billing_tag,
                                                        client::CancellationContext context);

  static VersionInfosResponse ListVersions(const client::TeskClient& client, std::int64_t start_version,
                                           std::int64_t end_version, const std::optional<std::string>& billing_tag,
                                           client::CancellationContext context);

  static PartitionsResponse GetPartitions(const client::TeskClient& client, const std::string& layer_id,
                                          std::optional<std::int64_t> version,
                                          const AdditionalFields& additional_fields,
                                          const std::optional<std::string>& range,
                                          const std::optional<std::string>& billing_tag,
                                          client::CancellationContext context);

  /// As GetPartitions, but the body goes to `data_callback` piece by piece;
  /// the response is returned as the client gave it, status unjudged.
  static client::HttpResponse GetPartitionsStream(const client::TeskClient& client, const std::string& layer_id,
                                                  std::optional<std::int64_t> version,
                                                  const AdditionalFields& additional_fields,
                                                  const std::optional<std::string>& range,
                                                  const std::optional<std::string>& billing_tag,
                                                  client::TeskClient::DataCallback data_callback,
                                                  client::CancellationContext context);

  /// The compact JSON body of the compatible-versions call.
  static std::string SerializeDependencies(const std::vector<model::CatalogVersion>& dependencies);
};

}  // namespace tesk::dataservice::read
