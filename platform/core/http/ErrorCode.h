#pragma once

#include <cstdint>
#include <string>

namespace tesk::http {

/// Network failures. Negative values travel in a response's status or in a
/// SendOutcome.
enum class ErrorCode : std::int32_t {
  kSuccess = 0,
  kIoError = -1,
  kAuthorizationError = -2,
  kInvalidUrlError = -3,
  kOfflineError = -4,
  kCancelledError = -5,
  kAuthenticationError = -6,
  kTimeoutError = -7,
  kNetworkOverloadError = -8,
  kUnknownError = -9,
  /// The answer's body passed the request's ceiling (NetworkSettings).
  kResponseTooLargeError = -10,
};

/// The text of a code; "Unknown error" for any value outside the enumeration.
std::string ErrorCodeToString(ErrorCode code);

}  // namespace tesk::http
