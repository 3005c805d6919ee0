#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/client/CancellationContext.h"
#include "platform/core/client/TeskClient.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/model/Partition.h"

namespace tesk::dataservice::read {

/// The REST call of a catalog's blob service: the bytes of one partition.
/// Takes a client bound to the service's base URL, blocks until the answer
/// and never throws. Only status 200 is success.
class BlobApi {
 public:
  /// Largest announced size for which the buffer is reserved up front.
  static constexpr std::int64_t kMaxReservedSize = 10 * 1024 * 1024 - 1;

  /// Streams the body into a buffer sized from the partition's data size.
  /// Any status but 200 gives the error of that status with no message. A
  /// body past the data size with room to spare (past the network's default
  /// ceiling when no size is known) ends the download as it arrives, with
  /// kInvalidResponse.
  static DataResponse GetBlob(const client::TeskClient& client, const std::string& layer_id,
                              const model::Partition& partition, const std::optional<std::string>& billing_tag,
                              const std::optional<std::string>& range, client::CancellationContext context);

  /// Copies the collected body. Any status but 200 gives the error of that
  /// status with the body text as message.
  static DataResponse GetBlob(const client::TeskClient& client, const std::string& layer_id,
                              const std::string& data_handle, const std::optional<std::string>& billing_tag,
                              client::CancellationContext context);
};

}  // namespace tesk::dataservice::read
