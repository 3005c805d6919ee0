#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/core/client/Api.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::client {

/// A lookup answer: its entries and the max-age of its headers.
struct ApisResult {
  Apis apis;
  std::optional<std::int32_t> max_age;
};

using ApisResponse = ApiResponse<ApisResult, ApiError>;

/// Reads a lookup answer's JSON body: an array of entries with the string
/// members "api", "version" and "baseURL" and an object of strings
/// "parameters". A member that is missing or of another type reads as empty,
/// an element that is not an object is skipped, and an object root is an
/// answer without entries. A body that is not one JSON document, or whose
/// root is neither an array nor an object, gives "Fail parsing response.".
ApisResponse ParseApis(const std::string& body, std::optional<std::int32_t> max_age);

}  // namespace tesk::client
