#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/geo/TileKey.h"

// The loader's areas as tile keys of level 14, and the conversions between a
// tile's indexes, its quadkey text and its 64-bit tile id.
//
// Level 14 of the half quad tree over plain longitude and latitude has 16,384
// columns from longitude -180 eastward and 8,192 rows from latitude -90
// northward; every tile spans 360 / 16,384 degrees on both axes.
//
// Everything here runs on the caller's thread and keeps no state. Errors are
// standard exceptions, named per function.
namespace sorv::maps::ulvo {

/// The level at which the loader loads its areas.
constexpr std::int32_t kAreaTileLevel = 14;

/// Whether `text` is one decimal number with nothing but white space (" ",
/// tab, line feed, vertical tab, form feed, carriage return) before or after
/// it: an optional sign, digits with an optional point and at least one digit
/// beside it, and an optional exponent ("e" or "E", an optional sign,
/// digits). Hexadecimal numbers, "inf" and "nan" are not decimal numbers.
bool IsDecimalNumber(std::string_view text);

/// Reads the ","-separated decimal numbers of `text` in order; the empty
/// text gives no numbers. Each piece is read whole and must satisfy
/// IsDecimalNumber, so white space around a number is taken alike on both
/// sides. Throws std::invalid_argument "not a number: '<piece>'" for any
/// other piece ("7.5km", "0x79", the empty pieces of "1,,2" and "1,2,"), and
/// std::out_of_range for one beyond a double.
std::vector<double> ParseNumberList(const std::string& text);

/// Writes "Processing Point: lon=…, lat=…" to `out` (six significant digits)
/// and answers the level-14 tile of the point; the invalid key for a point
/// outside the world.
tesk::geo::TileKey PointToTileKey(double longitude, double latitude, std::ostream& out);

/// Writes "Processing BBox: lon1=…, lat1=…, lon2=…, lat2=…" to `out` and
/// answers the level-14 tiles between the south-west corner (1) and the
/// north-east corner (2): row by row from the south, each row eastward,
/// wrapping past column 16,383 to column 0 when the box crosses the 180th
/// meridian. An east edge at exactly 180 is the east border of the last
/// column and a north edge at 90 that of the top row. A box whose latitude 2
/// lies below latitude 1 has no tiles.
std::vector<tesk::geo::TileKey> BboxToTileKeys(double longitude1, double latitude1, double longitude2,
                                               double latitude2, std::ostream& out);

/// How many level-14 tiles BboxToTileKeys lists for a box whose corners lie
/// inside the world with longitude 1 <= longitude 2 and latitude 1 <=
/// latitude 2, counted from the corners' tiles alone, so an area can be
/// weighed before any list is built. 0 for other corners.
std::uint64_t BboxTileCount(double longitude1, double latitude1, double longitude2, double latitude2);

/// Logs the tile's indexes, level, quadkey and tile id at info level under
/// the loader's tag. Throws as TileToQuadkey for a key of an invalid level.
void PrintTileInfo(const tesk::geo::TileKey& key);

/// One digit "0" to "3" per level, coarsest first: 2 × the row's bit + the
/// column's bit. Bits of x and y above `level` are ignored. Throws
/// std::invalid_argument for a level outside 0 to 31.
std::string TileToQuadkey(std::uint32_t x, std::uint32_t y, std::int32_t level);

/// The value of "1" followed by the quadkey, read in base 4 (the tile id).
/// Throws std::overflow_error "Quadkey is too long, exceeds uint64_t
/// capacity" past 31 digits, and std::invalid_argument "Quadkey contains
/// trailing invalid characters" when a character other than "0" to "3"
/// follows.
std::uint64_t QuadkeyToTileId(const std::string& quadkey);

/// QuadkeyToTileId(TileToQuadkey(x, y, level)).
std::uint64_t TileToTileId(std::uint32_t x, std::uint32_t y, std::int32_t level);

}  // namespace sorv::maps::ulvo
