#pragma once

#include <cstdint>
#include <string>

#include "platform/core/http/HttpVerb.h"

namespace tesk::client {

/// The reason phrase of an HTTP status, or "Unknown Error".
std::string GetHttpStatusText(std::int32_t status);

/// The verb of an exact, upper-case method name; kGet for any other text.
http::HttpVerb HttpVerbFromString(const std::string& method);

}  // namespace tesk::client
