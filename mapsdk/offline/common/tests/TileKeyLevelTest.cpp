/*
 * Checks TileKeyLevel against a fixed table and against the keys TileKey itself produces for
 * levels 0 to 31.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "mapsdk/offline/common/TileKeyLevel.h"
#include "platform/core/geo/TileKey.h"

namespace {
namespace tile_key_level_test {

using tesk::geo::TileKey;
using tesk::quellan::datastore::TileKeyLevel;

TEST(TileKeyLevel, CountsLevelsOfQuadKeys) {
  struct Case {
    std::uint64_t quad_key;
    std::uint32_t level;
  };
  // The expected levels fit dropping two bits at a time until at most 1 is left: 21 becomes 5,
  // then 1, so level 2.
  const Case cases[] = {
      {0, 0}, {1, 0}, {4, 1}, {7, 1}, {21, 2}, {85, 3}, {340, 4},
      // Keys that are no quad key still count their shifts.
      {2, 1}, {8, 2},
      {TileKey(0, 0, 31).ToQuadKey64(), 31},
      {~std::uint64_t{0}, 32},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TileKeyLevel(c.quad_key), c.level) << c.quad_key;
  }
}

TEST(TileKeyLevel, AgreesWithTileKeyLevels) {
  for (std::int32_t level = 0; level < 32; ++level) {
    // The largest coordinate of a level, 7 at level 3, so the test takes each level's far corner
    // tile; level 31 gives 2147483647.
    const std::uint32_t last = level == 0 ? 0u : static_cast<std::uint32_t>((std::uint64_t{1} << level) - 1);
    EXPECT_EQ(TileKeyLevel(TileKey(last, last, level).ToQuadKey64()), static_cast<std::uint32_t>(level));
  }
}

}  // namespace tile_key_level_test
}  // namespace
