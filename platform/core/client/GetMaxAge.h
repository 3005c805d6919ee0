#pragma once

#include <cstdint>
#include <optional>

#include "platform/core/http/Headers.h"

namespace tesk::client {

/// The max-age in seconds of the first "cache-control" header (any case):
/// the signed decimal after its first "max-age=" (any case), leading blanks
/// allowed, read up to the first other character. None when there is no such
/// header or marker, or when no number that fits 32 bits follows.
std::optional<std::int32_t> GetMaxAge(const http::Headers& headers);

}  // namespace tesk::client
