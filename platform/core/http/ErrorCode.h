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
  /// No answer came: the connection was refused, reset or closed before an
  /// answer. Never retried by the default retry condition, as before it
  /// had a code of its own.
  kConnectionError = -11,
  /// The peer's certificate was not accepted (self-signed, issued for
  /// another name, expired, or by an issuer this machine does not trust).
  kCertificateError = -12,
};

/// The text of a code; "Unknown error" for any value outside the enumeration.
std::string ErrorCodeToString(ErrorCode code);

}  // namespace tesk::http
