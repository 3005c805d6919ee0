#pragma once

#include <cstdint>
#include <string>

namespace tesk::authentication {

/// The error part of an account-service answer.
struct ErrorResponse {
  std::int32_t code = 0;  ///< the service's "errorCode", 0 when none
  std::string message;
  std::string error_id;  ///< the service's "errorId"
};

}  // namespace tesk::authentication
