/*
 * Checks the helpers that turn points, boxes and quadkeys into level 14 tile keys and ids, and the
 * parser of number lists. Expected values are exact, so a change in rounding, tile order or
 * message wording fails here. Note the argument order: TileKey takes the row first, while
 * TileToQuadkey and TileToTileId take the column first.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LogCapture.h"
#include "tools/loader/AreaTileKeys.h"

namespace {

using sorv::maps::ulvo::BboxTileCount;
using sorv::maps::ulvo::BboxToTileKeys;
using sorv::maps::ulvo::ParseNumberList;
using sorv::maps::ulvo::PointToTileKey;
using sorv::maps::ulvo::PrintTileInfo;
using sorv::maps::ulvo::QuadkeyToTileId;
using sorv::maps::ulvo::TileToQuadkey;
using sorv::maps::ulvo::TileToTileId;
using tesk::geo::TileKey;

TEST(AreaTileKeysTest, DefaultPointPrintsLogsAndNamesItsTile) {
  tesk::test::LogCapture log;
  std::ostringstream out;
  const TileKey key = PointToTileKey(121.50673, 25.10969, out);
  // The coordinates appear with six significant digits, the stream's default precision, while the
  // tile comes from the full values: (121.50673 + 180) / 360 * 16384 = 13721.9, so column 13721.
  EXPECT_EQ(out.str(), "Processing Point: lon=121.507, lat=25.1097\n");
  EXPECT_EQ(key, TileKey(5238, 13721, 14));
  EXPECT_EQ(TileToQuadkey(13721, 5238, 14), "13030112231221");
  EXPECT_EQ(TileToTileId(13721, 5238, 14), 389114729U);
  EXPECT_EQ(key.ToTileId(), "389114729");

  PrintTileInfo(key);
  EXPECT_TRUE(log.Contains(
      "[INFO] ULVOLoader - 请求瓦片信息 - Tile (X,Y) Indexes: (13721, 5238) Tile Level: 14 → Quadkey: "
      "13030112231221 → VARNOK Tile ID: 389114729"));
}

TEST(AreaTileKeysTest, PointsAtTheEdgesOfTheWorld) {
  std::ostringstream out;
  // Longitude 180 would compute to column 16384, one past the end, and must land in the last
  // column instead. Latitude 90 likewise gives row 8191, but a latitude beyond the pole gives an
  // invalid key.
  EXPECT_EQ(PointToTileKey(180.0, 0.0, out).Column(), 16383U);
  EXPECT_EQ(PointToTileKey(0.0, 90.0, out).Row(), 8191U);
  EXPECT_EQ(PointToTileKey(-180.0, -90.0, out), TileKey(0, 0, 14));
  EXPECT_FALSE(PointToTileKey(0.0, 90.5, out).IsValid());
}

TEST(AreaTileKeysTest, BoxGivesTilesRowByRowFromTheSouthWest) {
  std::ostringstream out;
  const std::vector<TileKey> keys = BboxToTileKeys(121.50, 25.10, 121.53, 25.13, out);
  EXPECT_EQ(out.str(), "Processing BBox: lon1=121.5, lat1=25.1, lon2=121.53, lat2=25.13\n");
  std::vector<std::string> ids;
  for (const TileKey& key : keys) {
    ids.push_back(key.ToTileId());
  }
  // The box spans columns 13721 to 13722 and rows 5238 to 5239. Ids interleave column and row
  // bits, so walking a row eastwards goes from 389114729 to 389114732, and the list is not in
  // ascending order.
  EXPECT_EQ(ids, (std::vector<std::string>{"389114729", "389114732", "389114731", "389114734"}));
}

TEST(AreaTileKeysTest, BoxAcrossTheMeridianWrapsToColumnZero) {
  std::ostringstream out;
  const std::vector<TileKey> keys = BboxToTileKeys(179.99, 10.0, -179.99, 10.01, out);
  ASSERT_FALSE(keys.empty());
  ASSERT_EQ(keys.size() % 2, 0U);
  // A first longitude greater than the second means the box crosses the 180 degree meridian, so
  // each row yields a pair: the last column, then column 0. Latitudes do not wrap, and a reversed
  // pair gives no tiles.
  for (std::size_t i = 0; i < keys.size(); i += 2) {
    EXPECT_EQ(keys[i].Column(), 16383U);
    EXPECT_EQ(keys[i + 1].Column(), 0U);
    EXPECT_EQ(keys[i].Row(), keys[i + 1].Row());
  }
  EXPECT_TRUE(BboxToTileKeys(10.0, 20.0, 11.0, 19.0, out).empty());
}

TEST(AreaTileKeysTest, BoxAtTheEastAndNorthBordersTakesTheLastColumnAndTopRow) {
  std::ostringstream out;
  const std::vector<TileKey> east = BboxToTileKeys(179.9, 25.0, 180.0, 25.1, out);
  ASSERT_EQ(east.size(), 30U);  // columns 16379 to 16383, rows 5233 to 5238
  EXPECT_EQ(east.front(), TileKey(5233, 16379, 14));
  EXPECT_EQ(east.back(), TileKey(5238, 16383, 14));
  // A box of zero width still covers the tile it lies in.
  const std::vector<TileKey> north = BboxToTileKeys(121.5, 89.99, 121.5, 90.0, out);
  EXPECT_EQ(north, (std::vector<TileKey>{TileKey(8191, 13721, 14)}));

  struct Case {
    double lon1, lat1, lon2, lat2;
  };
  for (const Case& c : {Case{179.9, 25.0, 180.0, 25.1}, Case{121.50, 25.10, 121.53, 25.13},
                        Case{-180.0, 0.0, 180.0, 0.01}, Case{0.0, -90.0, 0.0, 90.0}}) {
    SCOPED_TRACE(std::to_string(c.lon1) + "," + std::to_string(c.lat1));
    // The count must agree with the list that BboxToTileKeys really builds, including at the
    // borders and for a full turn of longitude.
    EXPECT_EQ(BboxTileCount(c.lon1, c.lat1, c.lon2, c.lat2),
              BboxToTileKeys(c.lon1, c.lat1, c.lon2, c.lat2, out).size());
  }
  // The whole world is 134217728 tiles, so it is only counted here and no list is built.
  EXPECT_EQ(BboxTileCount(-180.0, -90.0, 180.0, 90.0), 16384U * 8192U);
  EXPECT_EQ(BboxTileCount(10.0, 20.0, 11.0, 19.0), 0U);
  EXPECT_EQ(BboxTileCount(0.0, 95.0, 1.0, 96.0), 0U);
}

TEST(AreaTileKeysTest, QuadkeysAndTileIds) {
  EXPECT_EQ(TileToQuadkey(5, 9, 0), "");
  // An id is a leading 1 followed by the quadkey's base 4 digits, so the empty quadkey of level 0
  // leaves just the 1.
  EXPECT_EQ(QuadkeyToTileId(""), 1U);
  EXPECT_EQ(TileToQuadkey(0b1111, 0, 2), "11");  // bits above the level are ignored
  // Thirty-one digits of 3 give 2 * 4^31 - 1 = 2^63 - 1. With one digit more, the leading 1 would
  // stand for 2^64, which does not fit in 64 bits.
  EXPECT_EQ(QuadkeyToTileId(std::string(31, '3')), 9223372036854775807U);
  EXPECT_THROW(TileToQuadkey(0, 0, 32), std::invalid_argument);

  try {
    QuadkeyToTileId(std::string(32, '3'));
    FAIL() << "32 digits must overflow";
  } catch (const std::overflow_error& error) {
    EXPECT_STREQ(error.what(), "Quadkey is too long, exceeds uint64_t capacity");
  }
  try {
    QuadkeyToTileId("012a");
    FAIL() << "a trailing letter must be refused";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Quadkey contains trailing invalid characters");
  }
}

TEST(AreaTileKeysTest, NumberLists) {
  EXPECT_EQ(ParseNumberList(""), (std::vector<double>{}));
  EXPECT_EQ(ParseNumberList("121.5,-25"), (std::vector<double>{121.5, -25.0}));
  EXPECT_EQ(ParseNumberList(" 7.5,2e1"), (std::vector<double>{7.5, 20.0}));
  // Blanks count alike before and after a number.
  EXPECT_EQ(ParseNumberList("1 ,\t2 "), (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(ParseNumberList("+1,-.5,5.,1E-1"), (std::vector<double>{1.0, -0.5, 5.0, 0.1}));
  // A number is read whole and in decimal: anything else refuses it.
  for (const char* text : {"1,,2", "1,2,", ",1", "abc", "7.5km", "121.5x,25.1", "121.5,25.1x", "1,2,3;", "0x79,25.1",
                           "121.5,0X1p4", "inf,1", "nan,1", "1 2", " ,1", ".,1", "1e,2", "1e+,2", "--1,2", "1.2.3"}) {
    // A try block rather than EXPECT_THROW, because the start of the message is checked too;
    // ADD_FAILURE lets the remaining texts run after one is wrongly accepted.
    try {
      ParseNumberList(text);
      ADD_FAILURE() << text << " must be refused";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()).rfind("not a number: '", 0), 0U) << text;
    }
  }
  // This text is a well-formed number too large for a double, so it raises a different exception
  // from malformed text.
  EXPECT_THROW(ParseNumberList("1e999"), std::out_of_range);
}

}  // namespace
