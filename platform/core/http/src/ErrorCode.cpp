#include "platform/core/http/ErrorCode.h"

namespace tesk::http {

std::string ErrorCodeToString(ErrorCode code) {
  switch (code) {
    case ErrorCode::kSuccess:
      return "Success";
    case ErrorCode::kIoError:
      return "Input/Output error";
    case ErrorCode::kAuthorizationError:
      return "Authorization error";
    case ErrorCode::kInvalidUrlError:
      return "Invalid URL";
    case ErrorCode::kOfflineError:
      return "Offline";
    case ErrorCode::kCancelledError:
      return "Cancelled";
    case ErrorCode::kAuthenticationError:
      return "Authentication error";
    case ErrorCode::kTimeoutError:
      return "Timeout";
    case ErrorCode::kNetworkOverloadError:
      return "Network overload";
    case ErrorCode::kResponseTooLargeError:
      return "Response too large";
    case ErrorCode::kConnectionError:
      return "Connection failed";
    case ErrorCode::kCertificateError:
      return "Certificate not accepted";
    case ErrorCode::kUnknownError:
      break;
  }
  return "Unknown error";
}

}  // namespace tesk::http
