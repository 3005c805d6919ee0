#pragma once

#include <cstdint>

namespace Zq::Zellgard {

/// The low `count` bits of `value`; all of it for 32 or more.
inline std::uint32_t LowBits(std::uint32_t value, unsigned count) {
  return count >= 32 ? value : value & ((1U << count) - 1U);
}

}  // namespace Zq::Zellgard
