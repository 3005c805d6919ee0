#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "platform/core/client/ErrorCode.h"

namespace tesk::client {

/// The platform client's error: a kind, the HTTP status (negative for network
/// errors, -9 when there is none), a message and whether a retry may succeed.
class ApiError {
 public:
  static constexpr std::int32_t kNoHttpStatus = -9;
  static constexpr std::int32_t kCancelledHttpStatus = -5;

  ApiError() = default;

  /// From an HTTP status or a negative network error code: the kind and the
  /// retryable flag follow from the status, which is kept as given.
  ApiError(std::int32_t http_status, std::string message);

  /// The HTTP status is -5 for kCancelled and -9 otherwise.
  ApiError(ErrorCode error_code, std::string message, bool retryable = false)
      : error_code_(error_code),
        http_status_(error_code == ErrorCode::kCancelled ? kCancelledHttpStatus : kNoHttpStatus),
        message_(std::move(message)),
        retryable_(retryable) {}

  /// The answer of an operation that was cancelled: kCancelled, -5, "Cancelled".
  static ApiError Cancelled() { return ApiError(ErrorCode::kCancelled, "Cancelled"); }

  ErrorCode GetErrorCode() const { return error_code_; }
  std::int32_t GetHttpStatus() const { return http_status_; }
  const std::string& GetMessage() const { return message_; }
  bool ShouldRetry() const { return retryable_; }

 private:
  ErrorCode error_code_ = ErrorCode::kUnknown;
  std::int32_t http_status_ = kNoHttpStatus;
  std::string message_;
  bool retryable_ = false;
};

/// The name of a kind ("kNetworkConnection"); "kUnknown" for any value
/// outside the enumeration.
std::string ErrorCodeName(ErrorCode code);

/// The error's text for a log line: its message, or for an error that has
/// none (an HTTP status without a body, say), its kind, its HTTP status when
/// it has one, and that it has no message ("kNotFound, status 404, no
/// message"). Never empty.
std::string ErrorLogText(const ApiError& error);

}  // namespace tesk::client
