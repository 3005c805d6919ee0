#pragma once

#include <cstdint>

namespace tesk::http {

/// Numbers the requests of one network from 1; 0 never names a request.
using RequestId = std::uint64_t;

}  // namespace tesk::http
