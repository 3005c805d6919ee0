#pragma once

#include <cstdint>

namespace Zq::Zellgard {

class CBits {
 public:
  /// Index of the lowest set bit; 0 (with a log line) for 0.
  static std::uint8_t bsf32(std::uint32_t value);
};

}  // namespace Zq::Zellgard
