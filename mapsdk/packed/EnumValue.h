#pragma once

#include <cstdint>

namespace mervane::internal {

/// The number of an enum value as a column holds it; numbers that the enum
/// does not declare are kept unchanged.
struct EnumValue {
  int32_t number = 0;
};

}  // namespace mervane::internal
