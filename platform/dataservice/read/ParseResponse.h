#pragma once

#include <sstream>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::dataservice::read {

/// Reads a service's 200 answer into the model T (Partitions, VersionResponse,
/// VersionInfos or VersionsResponse). A body that is not one JSON object or
/// array gives the error "Fail parsing response."; an array gives an empty
/// model, as no model is read from one.
template <typename T>
client::ApiResponse<T, client::ApiError> ParseResponse(std::stringstream& body);

}  // namespace tesk::dataservice::read
