/*
 * Finds the index of the lowest set bit, so 8 gives 3.
 */
#include "mapsdk/bundles/bitstream/CBits.h"

#include <bit>

#include "platform/core/log/Log.h"

namespace Zq::Zellgard {

std::uint8_t CBits::bsf32(std::uint32_t value) {
  // Zero has no set bit; the 0 answered is also the result for odd values.
  if (value == 0) {
    TESK_LOG_WARNING("CBits", "Argument is zero in bsf32.");
    return 0;
  }
  return static_cast<std::uint8_t>(std::countr_zero(value));
}

}  // namespace Zq::Zellgard
