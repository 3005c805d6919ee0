#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/core/client/HttpResponse.h"
#include "platform/dataservice/read/DataServiceResponses.h"
#include "platform/dataservice/read/ParseResponse.h"
#include "platform/dataservice/read/src/MetadataAnswer.h"

namespace tesk::dataservice::read {

// Only 200 is success: its body is parsed into the model. Any other status,
// other 2xx codes and transport failures included, gives the error of that
// status with the body text as its message.
template <typename T>
client::ApiResponse<T, client::ApiError> ResultOf(client::HttpResponse& response) {
  if (response.GetStatus() != 200) {
    return client::ApiError(response.GetStatus(), response.GetResponseAsString());
  }
  return ParseResponse<T>(response.GetRawResponse());
}

// As ResultOf, with the response's network statistics kept in every case.
// A partition list is cached as it is read, so one that lacks what the
// platform's list always carries is refused whole (InvalidAnswerError).
inline PartitionsResponse PartitionsResultOf(client::HttpResponse& response) {
  if (response.GetStatus() != 200) {
    return PartitionsResponse(client::ApiError(response.GetStatus(), response.GetResponseAsString()),
                              response.GetNetworkStatistics());
  }
  auto result = metadata_answer::ParsePartitions(response.GetRawResponse());
  if (!result.IsSuccessful()) {
    return PartitionsResponse(result.GetError(), response.GetNetworkStatistics());
  }
  return PartitionsResponse(result.MoveResult(), response.GetNetworkStatistics());
}

// The names joined with one "," between neighbours.
inline std::string JoinFields(const std::vector<std::string>& fields) {
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) {
      joined += ',';
    }
    joined += fields[i];
  }
  return joined;
}

}  // namespace tesk::dataservice::read
