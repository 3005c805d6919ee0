/*
 * Checks how points and rectangles are turned into tile keys on a grid twice as wide as it is
 * high. The parameterized tests run once per projection with identical expectations, because the
 * choice of projection must not change which tile a place falls in. The fixture builds the scheme
 * and passes it, with coordinates, to the shared utilities through the interface. Separate tests
 * cover the level sizes of the subdivision and the round trip of each projection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/core/geo/Angles.h"
#include "platform/core/geo/EquirectangularProjection.h"
#include "platform/core/geo/HalfQuadTreeSubdivisionScheme.h"
#include "platform/core/geo/IdentityProjection.h"
#include "platform/core/geo/TileKeyUtils.h"
#include "platform/core/geo/TilingScheme.h"

namespace {
using tesk::geo::EquirectangularProjection;
using tesk::geo::GeoCoordinates;
using tesk::geo::GeoRectangle;
using tesk::geo::HalfQuadTreeSubdivisionScheme;
using tesk::geo::IdentityProjection;
using tesk::geo::ITilingScheme;
using tesk::geo::kHalfPi;
using tesk::geo::kPi;
using tesk::geo::TileKey;
using tesk::geo::TileKeyUtils;

using IdentityScheme = tesk::geo::TilingScheme<HalfQuadTreeSubdivisionScheme, IdentityProjection>;
using EquirectangularScheme = tesk::geo::TilingScheme<HalfQuadTreeSubdivisionScheme, EquirectangularProjection>;

// The answer for a point that lies in no tile; level 32 is beyond the deepest level, 31.
const TileKey kNoTile(0, 0, 32);

class TilingSchemeTest : public ::testing::TestWithParam<bool> {
 protected:
  // The parameter is already set when the fixture is constructed, so the scheme can be chosen
  // here: true takes the equirectangular projection, false the identity.
  TilingSchemeTest() {
    if (GetParam()) {
      scheme_ = std::make_unique<EquirectangularScheme>();
    } else {
      scheme_ = std::make_unique<IdentityScheme>();
    }
  }

  // Takes radians, whereas Tiles takes degrees; mixing them up would give plausible but wrong
  // tiles.
  TileKey Tile(double latitude, double longitude, std::uint32_t level) const {
    return TileKeyUtils::GeoCoordinatesToTileKey(*scheme_, GeoCoordinates(latitude, longitude), level);
  }
  std::vector<TileKey> Tiles(double south, double west, double north, double east, std::uint32_t level) const {
    return TileKeyUtils::GeoRectangleToTileKeys(
        *scheme_, GeoRectangle(GeoCoordinates::FromDegrees(south, west), GeoCoordinates::FromDegrees(north, east)),
        level);
  }

  std::unique_ptr<ITilingScheme> scheme_;
};

TEST(HalfQuadTreeSubdivisionSchemeTest, LevelSizes) {
  const HalfQuadTreeSubdivisionScheme scheme;
  struct Case {
    std::uint32_t level, width, height;
  };
  // From level 1 on, a level is 2^level wide and half as high: level 14 is 16384 by 8192. At level
  // 32 the width no longer fits 32 bits and wraps to 1, while the height, 2^31, still fits.
  for (const Case& c : {Case{0, 1, 1}, Case{1, 2, 1}, Case{2, 4, 2}, Case{14, 16384, 8192}, Case{31, 1u << 31, 1u << 30},
                        Case{32, 1, 1u << 31}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(scheme.GetLevelSize(c.level).width, c.width);
    EXPECT_EQ(scheme.GetLevelSize(c.level).height, c.height);
  }
  // The first split makes a single row and later ones make two, which keeps the height at half the
  // width.
  EXPECT_EQ(scheme.GetSubdivisionAt(0).height, 1u);
  EXPECT_EQ(scheme.GetSubdivisionAt(5).height, 2u);
  EXPECT_TRUE(scheme.IsEqualTo(HalfQuadTreeSubdivisionScheme()));
  EXPECT_EQ(scheme.GetName(), "HalfQuadTreeSubdivisionScheme");
}

TEST_P(TilingSchemeTest, PointToTile) {
  EXPECT_EQ(Tile(0, 0, 0), TileKey(0, 0, 0));
  // A point on a border belongs to the tile north or east of it. At level 2, of 4 columns and 2
  // rows, the origin falls at column 2 and row 1.
  EXPECT_EQ(Tile(0, 0, 1), TileKey(0, 1, 1));
  EXPECT_EQ(Tile(0, 0, 2), TileKey(1, 2, 2));
  // The north-east corner of the world lies in the last row and column.
  EXPECT_EQ(Tile(kHalfPi, kPi, 14), TileKey(8191, 16383, 14));
  // Rows count from the south and columns from the west, so this corner is row 0, column 0.
  EXPECT_EQ(Tile(-kHalfPi, -kPi, 14), TileKey(0, 0, 14));
  const GeoCoordinates taipei = GeoCoordinates::FromDegrees(25.10969, 121.50673);
  // The expected key is worked out straight from the angles, without the scheme: row 5238 (from
  // 5238.77) and column 13721 (from 13721.9).
  EXPECT_EQ(Tile(taipei.GetLatitude(), taipei.GetLongitude(), 14),
            TileKey(static_cast<std::uint32_t>((taipei.GetLatitude() + kHalfPi) * 8192 / kPi),
                    static_cast<std::uint32_t>((taipei.GetLongitude() + kPi) * 16384 / (2 * kPi)), 14));
}

TEST_P(TilingSchemeTest, PointsOutsideTheWorldOrWithoutValueGiveTheInvalidKey) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // A single point is neither clamped nor wrapped when outside the world, unlike the corners of a
  // rectangle.
  EXPECT_EQ(Tile(kHalfPi + 0.001, 0, 5), kNoTile);
  EXPECT_EQ(Tile(0, -kPi - 0.001, 5), kNoTile);
  EXPECT_EQ(Tile(nan, 0, 5), kNoTile);
  EXPECT_EQ(Tile(0, nan, 5), kNoTile);
  EXPECT_EQ(Tile(0, inf, 5), kNoTile);
}

TEST_P(TilingSchemeTest, RectangleToTiles) {
  // Crossing the antimeridian: column 7, then column 0, in each row.
  EXPECT_EQ(Tiles(10, 170, 20, -170, 3), (std::vector<TileKey>{TileKey(2, 7, 3), TileKey(2, 0, 3)}));
  // Tiles are 45 degrees on a side at level 3. Latitude -30 is 60 degrees above the south pole, so
  // row 1; 20 is 110 above, so row 2. Rows come from south to north, each listed from west to
  // east.
  EXPECT_EQ(Tiles(-30, 170, 20, -170, 3), (std::vector<TileKey>{TileKey(1, 7, 3), TileKey(1, 0, 3), TileKey(2, 7, 3),
                                                                 TileKey(2, 0, 3)}));
  // West of east inside one column spans the whole circle, from that column.
  EXPECT_EQ(Tiles(10, 10, 20, 5, 2),
            (std::vector<TileKey>{TileKey(1, 2, 2), TileKey(1, 3, 2), TileKey(1, 0, 2), TileKey(1, 1, 2)}));
  EXPECT_EQ(Tiles(10, 1, 11, 2, 3), (std::vector<TileKey>{TileKey(2, 4, 3)}));
  // Level 1 has a single row, so crossing the equator adds no tiles.
  EXPECT_EQ(Tiles(-10, -100, 10, 100, 1), (std::vector<TileKey>{TileKey(0, 0, 1), TileKey(0, 1, 1)}));
  // Corners beyond the world are wrapped and clamped first.
  EXPECT_EQ(Tiles(-100, 350, 100, 355, 1), (std::vector<TileKey>{TileKey(0, 0, 1)}));
  // South above north is empty and gives no tiles; it is not swapped.
  EXPECT_TRUE(Tiles(20, 0, 10, 1, 3).empty());
}

TEST_P(TilingSchemeTest, RectangleEdgesOnTheBorderOfTheWorldTakeTheLastColumnAndRow) {
  // East at 180 is the east border of the last column, not -180 again.
  EXPECT_EQ(Tiles(-90, -180, 90, 180, 1), (std::vector<TileKey>{TileKey(0, 0, 1), TileKey(0, 1, 1)}));
  // A row at level 14 is about 0.022 degrees high, so 0.01 stays in one row and the whole circle
  // gives each of its 16384 columns once.
  EXPECT_EQ(Tiles(0, -180, 0.01, 180, 14).size(), 16384u);
  // The last column starts near 179.978, so both edges lie in it. Wrapping 180 to -180 would make
  // this run on into column 0.
  EXPECT_EQ(Tiles(0, 179.99, 0.01, 180, 14), (std::vector<TileKey>{TileKey(4096, 16383, 14)}));
  EXPECT_EQ(Tiles(0, 180, 0.01, 180, 14), (std::vector<TileKey>{TileKey(4096, 16383, 14)}));
  // North at 90 is the top row.
  EXPECT_EQ(Tiles(89.99, 0, 90, 0, 14), (std::vector<TileKey>{TileKey(8191, 8192, 14)}));
}

TEST_P(TilingSchemeTest, RectangleWithoutValueCoversNothing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const GeoCoordinates north_east(0.1, 0.1);
  // A NaN or infinite corner is tried as south-west and then as north-east. IsEmpty does not catch
  // an invalid corner, so the utilities must give no tiles for it themselves.
  for (const GeoCoordinates& south_west : {GeoCoordinates(nan, 0), GeoCoordinates(0, nan),
                                           GeoCoordinates(0, std::numeric_limits<double>::infinity())}) {
    EXPECT_TRUE(TileKeyUtils::GeoRectangleToTileKeys(*scheme_, GeoRectangle(south_west, north_east), 4).empty());
    EXPECT_TRUE(TileKeyUtils::GeoRectangleToTileKeys(*scheme_, GeoRectangle(north_east, south_west), 4).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Projections, TilingSchemeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           // These words become part of the test names; they must be unique and
                           // use only letters, digits and underscores.
                           return param.param ? "Equirectangular" : "Identity";
                         });

TEST(ProjectionTest, RoundTrip) {
  const tesk::geo::GeoCoordinates3d point(0.3, -1.2, 15.0);
  const IdentityProjection identity;
  const EquirectangularProjection equirectangular;
  // The casts give both pointers one type; without them the braced list has no common element type
  // to deduce.
  for (const tesk::geo::IProjection* projection : {static_cast<const tesk::geo::IProjection*>(&identity),
                                                   static_cast<const tesk::geo::IProjection*>(&equirectangular)}) {
    tesk::geo::Point3d projected;
    tesk::geo::GeoCoordinates3d back;
    // An assertion stops the test here, since the values below mean nothing after a failed
    // projection.
    ASSERT_TRUE(projection->Project(point, projected));
    ASSERT_TRUE(projection->Unproject(projected, back));
    EXPECT_NEAR(back.GetLatitude(), 0.3, 1e-12);
    EXPECT_NEAR(back.GetLongitude(), -1.2, 1e-12);
    // Altitude must come back exactly, while the angles may pick up rounding.
    EXPECT_EQ(back.GetAltitude(), 15.0);
    EXPECT_EQ(projection->WorldExtent(1, 2).maximum.z, 2);
  }
  // The projected world is 1 by 0.5, the same two-to-one shape as the tile grid.
  EXPECT_EQ(EquirectangularProjection().WorldExtent(0, 0).maximum.x, 1.0);
  EXPECT_EQ(EquirectangularProjection().WorldExtent(0, 0).maximum.y, 0.5);
}

}  // namespace
