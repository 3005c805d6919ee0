#pragma once

#include <string>

#include "platform/core/http/ErrorCode.h"

namespace tesk::http {

/// The text of a libcurl failure (a CURLcode) as a completion reports it;
/// "Unknown error" for codes without one of their own.
std::string CurlErrorToString(int curl_code);

/// The network error code of a libcurl failure; kUnknownError for codes
/// without one of their own, kSuccess for 0.
ErrorCode CurlErrorToHttpError(int curl_code);

}  // namespace tesk::http
