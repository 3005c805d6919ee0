#pragma once

#include <cstdint>
#include <string>

namespace tesk::authentication {

/// One entry of an answer's "errorFields".
struct ErrorField {
  std::int32_t code = 0;
  std::string message;
  std::string name;
};

}  // namespace tesk::authentication
