/*
 * Turns number lists into coordinates, coordinates into tile keys, and tile keys into quadkeys and
 * 64-bit ids. ParseNumberList reads the text, and its numbers can go to the point and box
 * functions, which map degrees to tiles of the single level kAreaTileLevel on one shared tiling
 * scheme. From a tile's column, row and level, TileToQuadkey makes the quadkey, and
 * QuadkeyToTileId makes the id from that.
 */
#include "tools/loader/AreaTileKeys.h"

#include <limits>
#include <sstream>
#include <stdexcept>

#include "platform/core/geo/GeoCoordinates.h"
#include "platform/core/geo/GeoRectangle.h"
#include "platform/core/geo/HalfQuadTreeSubdivisionScheme.h"
#include "platform/core/geo/IdentityProjection.h"
#include "platform/core/geo/TileKeyUtils.h"
#include "platform/core/geo/TilingScheme.h"
#include "platform/core/log/Log.h"
#include "tools/loader/LoaderLogTag.h"

namespace sorv::maps::ulvo {
namespace {

using tesk::geo::TileKey;

const tesk::geo::ITilingScheme& AreaTilingScheme() {
  // Built once, on the first call, and used by the point, box and count functions alike, so that
  // they agree on the grid.
  static const tesk::geo::TilingScheme<tesk::geo::HalfQuadTreeSubdivisionScheme, tesk::geo::IdentityProjection>
      scheme;
  return scheme;
}

bool IsNumberBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A piece is one decimal number and nothing else: "25.1x" would otherwise
// load the place of 25.1 for a mistyped area, and "0x79" the place of 121.
double ReadNumberPiece(const std::string& piece) {
  if (!IsDecimalNumber(piece)) {
    throw std::invalid_argument("not a number: '" + piece + "'");
  }
  try {
    return std::stod(piece);
  } catch (const std::out_of_range&) {
    // The form check sets no bound on size, so "1e999" passes it and fails only here. The
    // exception keeps its type and gains the offending text.
    throw std::out_of_range("number out of range: '" + piece + "'");
  }
}

}  // namespace

// Moves one cursor over the trimmed text: sign, digits, point, digits, exponent. The text is a
// number only if the cursor ends exactly at its end, so "1 2" and "0x79" stop short and fail.
// "inf" and "nan", which std::stod would take, fail for want of a digit.
bool IsDecimalNumber(std::string_view text) {
  std::size_t at = 0;
  std::size_t end = text.size();
  while (at < end && IsNumberBlank(text[at])) {
    ++at;
  }
  while (end > at && IsNumberBlank(text[end - 1])) {
    --end;
  }
  const auto skip_sign = [&] {
    if (at < end && (text[at] == '+' || text[at] == '-')) {
      ++at;
    }
  };
  const auto skip_digits = [&] {
    const std::size_t start = at;
    while (at < end && IsDigit(text[at])) {
      ++at;
    }
    return at - start;
  };
  skip_sign();
  std::size_t digits = skip_digits();
  if (at < end && text[at] == '.') {
    ++at;
    digits += skip_digits();
  }
  // Digits on both sides of the point count together: "5." and ".5" pass, while ".", "+" and blank
  // text do not.
  if (digits == 0) {
    return false;
  }
  if (at < end && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    skip_sign();
    if (skip_digits() == 0) {
      return false;
    }
  }
  return at == end;
}

std::vector<double> ParseNumberList(const std::string& text) {
  std::vector<double> numbers;
  // Only a wholly empty text means an empty list. An empty piece is an error, so "1,,2" throws,
  // and so does "1,", whose last comma is followed by one more piece.
  if (text.empty()) {
    return numbers;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::size_t end = comma == std::string::npos ? text.size() : comma;
    numbers.push_back(ReadNumberPiece(text.substr(start, end - start)));
    if (comma == std::string::npos) {
      return numbers;
    }
    start = comma + 1;
  }
}

TileKey PointToTileKey(double longitude, double latitude, std::ostream& out) {
  // A stream of its own, so the caller's stream settings never change the
  // printed notation.
  std::ostringstream line;
  line << "Processing Point: lon=" << longitude << ", lat=" << latitude << '\n';
  out << line.str();
  // FromDegrees takes the latitude first, the reverse of this function's own parameters.
  return tesk::geo::TileKeyUtils::GeoCoordinatesToTileKey(
      AreaTilingScheme(), tesk::geo::GeoCoordinates::FromDegrees(latitude, longitude), kAreaTileLevel);
}

std::vector<TileKey> BboxToTileKeys(double longitude1, double latitude1, double longitude2, double latitude2,
                                    std::ostream& out) {
  std::ostringstream line;
  line << "Processing BBox: lon1=" << longitude1 << ", lat1=" << latitude1 << ", lon2=" << longitude2
       << ", lat2=" << latitude2 << '\n';
  out << line.str();
  const tesk::geo::GeoRectangle box(tesk::geo::GeoCoordinates::FromDegrees(latitude1, longitude1),
                                    tesk::geo::GeoCoordinates::FromDegrees(latitude2, longitude2));
  return tesk::geo::TileKeyUtils::GeoRectangleToTileKeys(AreaTilingScheme(), box, kAreaTileLevel);
}

// Counts from the two corner tiles alone, without building the list: columns times rows, both ends
// included. Corners at columns 10 and 12 and rows 5 and 6 give 3 × 2 = 6. An invalid corner tile,
// or corners in the wrong order, give 0.
std::uint64_t BboxTileCount(double longitude1, double latitude1, double longitude2, double latitude2) {
  const auto tile = [](double longitude, double latitude) {
    return tesk::geo::TileKeyUtils::GeoCoordinatesToTileKey(
        AreaTilingScheme(), tesk::geo::GeoCoordinates::FromDegrees(latitude, longitude), kAreaTileLevel);
  };
  const TileKey south_west = tile(longitude1, latitude1);
  const TileKey north_east = tile(longitude2, latitude2);
  if (!south_west.IsValid() || !north_east.IsValid() || south_west.Column() > north_east.Column() ||
      south_west.Row() > north_east.Row()) {
    return 0;
  }
  // The order check above keeps the subtractions from wrapping, and the 64-bit operands keep the
  // product from being cut to 32 bits.
  return (std::uint64_t{north_east.Column()} - south_west.Column() + 1) *
         (std::uint64_t{north_east.Row()} - south_west.Row() + 1);
}

void PrintTileInfo(const TileKey& key) {
  // Worked out before the log level is asked, so a key whose level is outside 0 to 31 throws even
  // when nothing would be logged.
  const std::string quadkey = TileToQuadkey(key.Column(), key.Row(), key.Level());
  const std::uint64_t tile_id = QuadkeyToTileId(quadkey);
  if (!tesk::logging::Log::IsEnabled(tesk::logging::Level::kInfo, kLoaderLogTag)) {
    return;
  }
  std::ostringstream text;
  text << "请求瓦片信息 - Tile (X,Y) Indexes: (" << key.Column() << ", " << key.Row()
       << ") Tile Level: " << key.Level() << " → Quadkey: " << quadkey << " → VARNOK Tile ID: " << tile_id;
  tesk::logging::Log::LogMessage(tesk::logging::Level::kInfo, kLoaderLogTag,
                                 tesk::logging::Format("%s", text.str().c_str()));
}

// Writes one base-4 digit per level, highest bit first, with the row's bit worth 2 and the
// column's worth 1. For x = 3 (011), y = 5 (101) and level 3 the digits are 2, 1, 3, so "213".
// Level 0 gives "", and bits of x or y at or above `level` are dropped.
std::string TileToQuadkey(std::uint32_t x, std::uint32_t y, std::int32_t level) {
  if (level < 0 || level > 31) {
    throw std::invalid_argument("tile level out of range: " + std::to_string(level));
  }
  std::string quadkey;
  quadkey.reserve(static_cast<std::size_t>(level));
  for (std::int32_t bit = level - 1; bit >= 0; --bit) {
    const unsigned digit = 2U * ((y >> bit) & 1U) + ((x >> bit) & 1U);
    quadkey.push_back(static_cast<char>('0' + digit));
  }
  return quadkey;
}

std::uint64_t QuadkeyToTileId(const std::string& quadkey) {
  constexpr std::uint64_t kLargestBeforeDigit = std::numeric_limits<std::uint64_t>::max() >> 2;
  // The leading 1 records the length, so that "0" (4) and "00" (16) get different ids. "213" runs
  // 1, 6, 25, 103.
  std::uint64_t value = 1;
  std::size_t read = 0;
  for (; read < quadkey.size() && quadkey[read] >= '0' && quadkey[read] <= '3'; ++read) {
    // Up to this bound, 2^62 − 1, value × 4 + 3 still fits in 64 bits. After 31 digits the value
    // is at least 2^62, so a 32nd digit throws; level 31 is thus the deepest that has an id.
    if (value > kLargestBeforeDigit) {
      throw std::overflow_error("Quadkey is too long, exceeds uint64_t capacity");
    }
    value = value * 4 + static_cast<std::uint64_t>(quadkey[read] - '0');
  }
  if (read != quadkey.size()) {
    throw std::invalid_argument("Quadkey contains trailing invalid characters");
  }
  return value;
}

std::uint64_t TileToTileId(std::uint32_t x, std::uint32_t y, std::int32_t level) {
  return QuadkeyToTileId(TileToQuadkey(x, y, level));
}

}  // namespace sorv::maps::ulvo
