/*
 * Pins down how tile keys are encoded, parsed and moved between levels, and how geographic points
 * and rectangles are normalized and judged empty. A key travels through a 64-bit quad key, whose
 * decimal text is the tile id, and back. The expected values are mostly written out by hand, so
 * they double as worked examples of the bit layout. Text that names no tile must give one shared
 * constant at level 32. Angles are in radians unless a name says degrees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>

#include "platform/core/geo/Angles.h"
#include "platform/core/geo/GeoCoordinates.h"
#include "platform/core/geo/GeoRectangle.h"
#include "platform/core/geo/TileKey.h"

namespace {
using tesk::geo::GeoCoordinates;
using tesk::geo::GeoRectangle;
using tesk::geo::kPi;
using tesk::geo::TileKey;

// Level 32 is one past the deepest valid level, 31. A default-built key and a refused tile id both
// equal this key.
const TileKey kInvalid(0, 0, 32);

void ExpectKey(const TileKey& key, std::uint32_t row, std::uint32_t column, std::int32_t level) {
  EXPECT_EQ(key.Row(), row);
  EXPECT_EQ(key.Column(), column);
  EXPECT_EQ(key.Level(), level);
}

TEST(TileKeyTest, QuadKeysAndTileIds) {
  struct Case {
    TileKey key;
    std::uint64_t quad_key;
    std::string tile_id;
  };
  // Row 2 (10) and column 1 (01) at level 2 interleave to 1001, which is 9; the marker at bit 4
  // adds 16, giving 25.
  const Case cases[] = {
      {TileKey(0, 0, 0), 1, "1"},
      {TileKey(0, 0, 1), 4, "4"},
      {TileKey(0, 1, 1), 5, "5"},
      {TileKey(1, 0, 1), 6, "6"},
      {TileKey(1, 1, 1), 7, "7"},
      // Column bits on even positions, row bits on odd ones, marker at 2 * level.
      {TileKey(0b10, 0b01, 2), 0b1'10'01, "25"},
      {TileKey(0, 0, 32), 1, "1"},  // the marker shift wraps to bit 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tile_id);
    EXPECT_EQ(c.key.ToQuadKey64(), c.quad_key);
    EXPECT_EQ(c.key.ToTileId(), c.tile_id);
  }
  // Quad key 0 carries no marker bit, yet it is read as the root, just as 1 is.
  EXPECT_EQ(TileKey::FromQuadKey64(0), TileKey(0, 0, 0));
  EXPECT_EQ(TileKey::FromQuadKey64(1), TileKey(0, 0, 0));
}

TEST(TileKeyTest, QuadKeyRoundTripsAtEveryLevel) {
  for (std::int32_t level = 0; level < 32; ++level) {
    // The highest row or column of the level, 2^level - 1: 0 at level 0 and 0x7FFFFFFF at level
    // 31.
    const std::uint32_t last = static_cast<std::uint32_t>((std::uint64_t{1} << level) - 1);
    // The uneven third key gives row and column different bits: at level 4 it is row 5, column 6,
    // quad key 310. The last key sets column bits only, so swapping row and column would show.
    for (const TileKey key : {TileKey(0, 0, level), TileKey(last, last, level), TileKey(last / 3, last / 5 * 2, level),
                              TileKey(0, last, level)}) {
      SCOPED_TRACE(key.ToTileId());
      ASSERT_TRUE(key.IsValid());
      EXPECT_EQ(TileKey::FromQuadKey64(key.ToQuadKey64()), key);
      EXPECT_EQ(TileKey::FromTileId(key.ToTileId()), key);
    }
  }
}

TEST(TileKeyTest, Validity) {
  EXPECT_FALSE(kInvalid.IsValid());
  EXPECT_EQ(TileKey(), kInvalid);
  EXPECT_TRUE(TileKey(0, 0, 0).IsValid());
  // Row and column must stay below 2^level: level 0 has only row 0, and level 1 has only columns 0
  // and 1.
  EXPECT_FALSE(TileKey(1, 0, 0).IsValid());
  EXPECT_FALSE(TileKey(0, 2, 1).IsValid());
  EXPECT_FALSE(TileKey(0, 0, -1).IsValid());
  EXPECT_TRUE(TileKey(0x7FFFFFFF, 0x7FFFFFFF, 31).IsValid());
}

TEST(TileKeyTest, FromTileIdReadsLeadingDigitsAndRefusesWhatNamesNoTile) {
  EXPECT_EQ(TileKey::FromTileId("5"), TileKey(0, 1, 1));
  EXPECT_EQ(TileKey::FromTileId("  6"), TileKey(1, 0, 1));
  EXPECT_EQ(TileKey::FromTileId("+7"), TileKey(1, 1, 1));
  EXPECT_EQ(TileKey::FromTileId("5.json"), TileKey(0, 1, 1));
  // Text "0" follows the rule for quad key 0 and gives the root, not the invalid key.
  EXPECT_EQ(TileKey::FromTileId("0"), TileKey(0, 0, 0));
  // These would otherwise silently name another tile: the whole world for a
  // text without digits, a wrapped number for a minus sign, the largest
  // number for an overflow.
  for (const char* text : {"", "abc", " ", "-5", "+", "18446744073709551616", "99999999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(TileKey::FromTileId(text), kInvalid);
  }
  // 2^64 - 1 still fits, so it is not refused as an overflow. Its top bit is 63, while a marker
  // sits at an even position.
  EXPECT_FALSE(TileKey::FromTileId("18446744073709551615").IsValid());  // 64 bits with an odd marker
}

TEST(TileKeyTest, LevelChanges) {
  // The root has no parent: the answer is the invalid key at level 32, not level -1.
  ExpectKey(TileKey(0, 0, 0).Parent(), 0, 0, 32);
  // Going up halves row and column, rounding down: 5 becomes 2 and 6 becomes 3.
  ExpectKey(TileKey(5, 6, 3).Parent(), 2, 3, 2);
  // The level stops at 0 instead of becoming -2.
  ExpectKey(TileKey(5, 6, 3).ChangedLevelBy(-5), 0, 0, 0);
  ExpectKey(TileKey(5, 6, 3).ChangedLevelBy(2), 20, 24, 5);
  ExpectKey(TileKey(5, 6, 3).ChangedLevelBy(0), 5, 6, 3);
  ExpectKey(TileKey(5, 6, 3).ChangedLevelTo(1), 1, 1, 1);
  // Shift counts are taken modulo 32, so extreme deltas stay defined.
  ExpectKey(TileKey(5, 6, 3).ChangedLevelBy(33), 10, 12, 36);
  // A shift of 2^31 is 0 modulo 32, so row and column stay 5 and 6 while the level stops at 0. The
  // result is defined but is not a valid tile.
  ExpectKey(TileKey(5, 6, 3).ChangedLevelBy(std::numeric_limits<std::int32_t>::min()), 5, 6, 0);

  // The high bit of the child index goes to the row and the low bit to the column: child 2 of row
  // 1, column 1 is row 3, column 2.
  ExpectKey(TileKey(1, 1, 1).GetChild(0), 2, 2, 2);
  ExpectKey(TileKey(1, 1, 1).GetChild(1), 2, 3, 2);
  ExpectKey(TileKey(1, 1, 1).GetChild(2), 3, 2, 2);
  ExpectKey(TileKey(1, 1, 1).GetChild(3), 3, 3, 2);
}

TEST(TileKeyTest, Ancestry) {
  const TileKey deep(1000, 2000, 14);
  const TileKey ancestor = deep.ChangedLevelTo(12);
  EXPECT_TRUE(deep.IsChildOf(ancestor));
  EXPECT_TRUE(ancestor.IsParentOf(deep));
  EXPECT_TRUE(deep.IsChildOf(TileKey(0, 0, 0)));
  // Ancestry is strict: a key is not its own child.
  EXPECT_FALSE(deep.IsChildOf(deep));
  EXPECT_FALSE(ancestor.IsChildOf(deep));
  // The ancestor is row 250, since 1000 / 4 = 250. Row 251 covers rows 1004 to 1007 at level 14,
  // so it misses row 1000.
  EXPECT_FALSE(deep.IsChildOf(TileKey(ancestor.Row() + 1, ancestor.Column(), 12)));
}

TEST(TileKeyTest, SubQuadKeys) {
  const TileKey root(3, 5, 3);
  // The path is row 7, column 10, then row 14, column 21. Each child index adds two bits to the
  // relative key: 2 is 10 and 1 is 01.
  const TileKey child = root.GetChild(2).GetChild(1);  // two levels below
  EXPECT_EQ(child.GetSubQuadKey64(2), 0b1'10'01u);
  EXPECT_EQ(root.AddedSubQuadKey64(0b1'10'01), child);
  EXPECT_EQ(root.AddedSubTileId("25"), child);
  // A relative key holding only the marker goes down zero levels, and 0 is treated the same way.
  EXPECT_EQ(root.AddedSubQuadKey64(1), root);
  EXPECT_EQ(root.AddedSubQuadKey64(0), root);
  EXPECT_EQ(root.AddedSubQuadKey64(4), root.GetChild(0));
  EXPECT_EQ(root.AddedSubTileId("1"), root);
  EXPECT_EQ(tesk::geo::QuadKey64SubKey(0xFFFF, 0), 1u);
  // Depth 1 keeps the two lowest bits, 11, and sets the marker above them at bit 2, giving 111.
  EXPECT_EQ(tesk::geo::QuadKey64SubKey(0xFFFF, 1), 0b111u);
  EXPECT_EQ(tesk::geo::QuadKey64SubKey(0xFFFF, 32), 1u);  // the marker shift wraps to bit 0

  // A relative key of 2^62 or more must end: the marker search never
  // multiplies past 64 bits.
  EXPECT_EQ(TileKey(0, 0, 0).AddedSubQuadKey64(std::numeric_limits<std::uint64_t>::max()),
            TileKey(0x7FFFFFFF, 0x7FFFFFFF, 31));
  // Bit 62 is the marker of level 31, and the zero bits below it choose row 0 and column 0.
  EXPECT_EQ(TileKey(0, 0, 0).AddedSubQuadKey64(std::uint64_t{1} << 62), TileKey(0, 0, 31));
}

TEST(TileKeyTest, HashFollowsQuadKey) {
  std::unordered_set<TileKey> keys{TileKey(0, 1, 1), TileKey(0, 1, 1), TileKey(1, 0, 1)};
  EXPECT_EQ(keys.size(), 2u);
  // Key (0, 1, 1) has quad key 5, so it must hash exactly as that number does.
  EXPECT_EQ(std::hash<TileKey>{}(TileKey(0, 1, 1)), std::hash<std::uint64_t>{}(5));
}

TEST(GeoCoordinatesTest, DegreesAndNormalization) {
  const GeoCoordinates taipei = GeoCoordinates::FromDegrees(25.10969, 121.50673);
  EXPECT_NEAR(taipei.GetLatitude(), 0.438247, 1e-6);
  EXPECT_NEAR(taipei.GetLongitude(), 2.120693, 1e-6);
  EXPECT_NEAR(taipei.GetLatitudeDegrees(), 25.10969, 1e-12);
  EXPECT_NEAR(taipei.GetLongitudeDegrees(), 121.50673, 1e-12);

  // Longitude wraps by a full turn, whereas latitude is clamped: 2 becomes pi / 2.
  EXPECT_NEAR(GeoCoordinates(0, 4).Normalized().GetLongitude(), 4 - 2 * kPi, 1e-12);
  EXPECT_NEAR(GeoCoordinates(0, 4).Normalized().GetLongitude(), -2.283185, 1e-6);
  EXPECT_DOUBLE_EQ(GeoCoordinates(2, 0).Normalized().GetLatitude(), kPi / 2);
  EXPECT_DOUBLE_EQ(GeoCoordinates(-2, -4).Normalized().GetLongitude(), 2 * kPi - 4);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(GeoCoordinates().IsValid());
  EXPECT_FALSE(GeoCoordinates(0, nan).IsValid());
  // Latitude 7 would normally be clamped, but one NaN leaves both values untouched.
  const GeoCoordinates unchanged = GeoCoordinates(7, nan).Normalized();
  EXPECT_EQ(unchanged.GetLatitude(), 7);
  EXPECT_TRUE(std::isnan(unchanged.GetLongitude()));
}

TEST(GeoCoordinatesTest, WrapValue) {
  using tesk::geo::WrapValue;
  EXPECT_DOUBLE_EQ(WrapValue(1, -kPi, kPi), 1);
  // The range is half open, so the upper bound itself wraps to the lower one.
  EXPECT_DOUBLE_EQ(WrapValue(kPi, -kPi, kPi), -kPi);
  EXPECT_DOUBLE_EQ(WrapValue(-kPi, -kPi, kPi), -kPi);
  EXPECT_DOUBLE_EQ(WrapValue(-3 * kPi, -kPi, kPi), kPi);  // exact multiple below answers the upper bound
  // Equal bounds leave no width to wrap by, so the bound itself is the answer.
  EXPECT_DOUBLE_EQ(WrapValue(5, 2, 2), 2);
}

TEST(GeoRectangleTest, Emptiness) {
  EXPECT_TRUE(GeoRectangle(GeoCoordinates(0.5, 0), GeoCoordinates(0.4, 1)).IsEmpty());
  // West beyond east is allowed, as when crossing the antimeridian; only south above north makes a
  // rectangle empty.
  EXPECT_FALSE(GeoRectangle(GeoCoordinates(0.4, 1), GeoCoordinates(0.5, 0)).IsEmpty());
  // An invalid corner does not make a rectangle empty, so IsEmpty cannot replace a validity check.
  EXPECT_FALSE(GeoRectangle(GeoCoordinates(), GeoCoordinates(0.5, 0)).IsEmpty());
  EXPECT_DOUBLE_EQ(GeoRectangle(GeoCoordinates(0.25, 1), GeoCoordinates(0.5, 0)).LatitudeSpan(), 0.25);
}

}  // namespace
