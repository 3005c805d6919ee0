#pragma once

#include <cstdint>

namespace tesk::http {

/// Request methods; the method text sent is the name in capitals ("GET").
enum class HttpVerb : std::int32_t {
  kGet = 0,
  kPost = 1,
  kHead = 2,
  kPut = 3,
  kDelete = 4,
  kPatch = 5,
  kOptions = 6,
};

}  // namespace tesk::http
