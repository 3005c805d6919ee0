/*
 * Counts the two-bit shifts that bring a quad key down to 1 or 0: 20 becomes 5, then 1, giving 2.
 */
#include "mapsdk/offline/common/TileKeyLevel.h"

namespace tesk::quellan::datastore {

std::uint32_t TileKeyLevel(std::uint64_t quad_key) {
  std::uint32_t level = 0;
  while (quad_key > 1) {
    quad_key >>= 2;
    ++level;
  }
  return level;
}

}  // namespace tesk::quellan::datastore
