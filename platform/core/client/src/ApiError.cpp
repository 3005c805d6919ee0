/*
 * Turns a transport or HTTP status into an ErrorCode plus a retry flag, and turns errors into text
 * for logs. The ApiError constructor runs both status switches on the same raw number, so a new
 * status may need an entry in each of them. ErrorLogText falls back on ErrorCodeName when an error
 * has no message.
 */
#include "platform/core/client/ApiError.h"

namespace tesk::client {
namespace {

// Several statuses share one code, so the status cannot be recovered from the code; ApiError keeps
// both. A status without a case, such as -9 or 204, becomes kUnknown.
ErrorCode ErrorCodeFromStatus(std::int32_t status) {
  switch (status) {
    case -1:
      return ErrorCode::kNetworkConnection;
    case -2:
    case -6:
      return ErrorCode::kAccessDenied;
    case -3:
      return ErrorCode::kServiceUnavailable;
    case -4:
      return ErrorCode::kOffline;
    case -5:
      return ErrorCode::kCancelled;
    case -7:
      return ErrorCode::kRequestTimeout;
    case -8:
      return ErrorCode::kTooManyRequests;
    case -10:
      return ErrorCode::kInvalidResponse;
    case -11:  // no answer: refused, reset, or closed before an answer
      return ErrorCode::kNetworkConnection;
    case -12:
      return ErrorCode::kCertificateRejected;
    case 400:
      return ErrorCode::kBadRequest;
    case 401:
    case 403:
      return ErrorCode::kAccessDenied;
    case 404:
      return ErrorCode::kNotFound;
    case 408:
    case 419:
    case 440:
    case 504:
    case 598:
    case 599:
      return ErrorCode::kRequestTimeout;
    case 412:
      return ErrorCode::kPreconditionFailed;
    case 429:
    case 509:
      return ErrorCode::kTooManyRequests;
    case 500:
      return ErrorCode::kInternalFailure;
    case 503:
      return ErrorCode::kServiceUnavailable;
    default:
      return ErrorCode::kUnknown;
  }
}

// Tests the raw status, not the mapped code: 504 and -7 both map to kRequestTimeout, yet only 504
// is retryable. No negative status is.
bool IsRetryableStatus(std::int32_t status) {
  switch (status) {
    case 408:
    case 419:
    case 429:
    case 440:
    case 500:
    case 503:
    case 504:
    case 509:
    case 598:
    case 599:
      return true;
    default:
      return false;
  }
}

}  // namespace

ApiError::ApiError(std::int32_t http_status, std::string message)
    : error_code_(ErrorCodeFromStatus(http_status)),
      http_status_(http_status),
      message_(std::move(message)),
      retryable_(IsRetryableStatus(http_status)) {}

// The switch has no default, so compilers that check enum switches can warn when a new enumerator
// lacks a name. kUnknown and values outside the enum reach the final return.
std::string ErrorCodeName(ErrorCode code) {
  switch (code) {
    case ErrorCode::kUnknown:
      break;
    case ErrorCode::kCancelled:
      return "kCancelled";
    case ErrorCode::kInvalidArgument:
      return "kInvalidArgument";
    case ErrorCode::kRequestTimeout:
      return "kRequestTimeout";
    case ErrorCode::kInternalFailure:
      return "kInternalFailure";
    case ErrorCode::kServiceUnavailable:
      return "kServiceUnavailable";
    case ErrorCode::kAccessDenied:
      return "kAccessDenied";
    case ErrorCode::kBadRequest:
      return "kBadRequest";
    case ErrorCode::kPreconditionFailed:
      return "kPreconditionFailed";
    case ErrorCode::kNotFound:
      return "kNotFound";
    case ErrorCode::kTooManyRequests:
      return "kTooManyRequests";
    case ErrorCode::kNetworkConnection:
      return "kNetworkConnection";
    case ErrorCode::kCacheIO:
      return "kCacheIO";
    case ErrorCode::kNoSpaceLeft:
      return "kNoSpaceLeft";
    case ErrorCode::kOffline:
      return "kOffline";
    case ErrorCode::kInvalidResponse:
      return "kInvalidResponse";
    case ErrorCode::kCertificateRejected:
      return "kCertificateRejected";
  }
  return "kUnknown";
}

// A message is returned alone, without code or status. With an empty message, status 404 gives
// "kNotFound, status 404, no message"; an error holding kNoHttpStatus leaves the status part out.
std::string ErrorLogText(const ApiError& error) {
  if (!error.GetMessage().empty()) {
    return error.GetMessage();
  }
  std::string text = ErrorCodeName(error.GetErrorCode());
  if (error.GetHttpStatus() != ApiError::kNoHttpStatus) {
    text += ", status " + std::to_string(error.GetHttpStatus());
  }
  return text + ", no message";
}

}  // namespace tesk::client
