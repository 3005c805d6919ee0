#pragma once

#include <cstdint>
#include <string>

namespace tesk::http {

/// What the network factory is given.
struct NetworkCreationSettings {
  /// The number of requests that may run at once: the slot count.
  std::uint64_t max_requests_count = 0;
  /// Three texts that callers pass, always empty; the network reads none.
  std::string reserved_1;
  std::string reserved_2;
  std::string reserved_3;
};

}  // namespace tesk::http
