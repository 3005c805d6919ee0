#include "platform/core/geo/TileKeyUtils.h"

#include <algorithm>

#include "platform/core/geo/Angles.h"

namespace tesk::geo {
namespace {

// Truncates a cell position known to lie in [0, cells] and keeps the far
// edge in the last cell.
std::uint32_t ToCell(double position, std::uint32_t cells) {
  const auto cell = static_cast<std::uint32_t>(position);
  return cell >= cells ? cells - 1 : cell;
}

bool Inside(double value, double minimum, double maximum) {
  // Written so that a NaN is outside: every comparison with it is false.
  return value >= minimum && value <= maximum;
}

}  // namespace

TileKey TileKeyUtils::GeoCoordinatesToTileKey(const ITilingScheme& scheme, const GeoCoordinates& point,
                                              std::uint32_t level) {
  const IProjection& projection = scheme.GetProjection();
  Point3d projected;
  if (!projection.Project(GeoCoordinates3d(point, 0.0), projected)) {
    return TileKey();
  }
  const Size size = scheme.GetSubdivisionScheme().GetLevelSize(level);
  const AlignedBox3d box = projection.WorldExtent(0.0, 0.0);
  const Point3d extent = box.Size();
  if (!Inside(projected.x, box.minimum.x, box.maximum.x) || !Inside(projected.y, box.minimum.y, box.maximum.y)) {
    return TileKey();
  }
  const std::uint32_t column = ToCell((projected.x - box.minimum.x) * size.width / extent.x, size.width);
  const std::uint32_t row = ToCell((projected.y - box.minimum.y) * size.height / extent.y, size.height);
  return TileKey(row, column, static_cast<std::int32_t>(level));
}

std::vector<TileKey> TileKeyUtils::GeoRectangleToTileKeys(const ITilingScheme& scheme, const GeoRectangle& rectangle,
                                                          std::uint32_t level) {
  std::vector<TileKey> keys;
  if (rectangle.IsEmpty()) {
    return keys;
  }
  // Only a longitude beyond the antimeridian is wrapped: an edge at exactly
  // 180 degrees is the east border of the last column, and wrapping it to
  // -180 would turn a box reaching that border into one of no width.
  const auto normalize = [](const GeoCoordinates& corner) {
    const double longitude = corner.GetLongitude();
    return GeoCoordinates(std::clamp(corner.GetLatitude(), -kHalfPi, kHalfPi),
                          Inside(longitude, -kPi, kPi) ? longitude : WrapValue(longitude, -kPi, kPi));
  };
  const GeoCoordinates south_west = normalize(rectangle.SouthWest());
  const GeoCoordinates north_east = normalize(rectangle.NorthEast());
  // A corner without a value (NaN, or an infinite longitude) has no tile;
  // listing from row 0 of its invalid key would name tiles the rectangle
  // never touched.
  if (!south_west.IsValid() || !north_east.IsValid()) {
    return keys;
  }
  const TileKey sw = GeoCoordinatesToTileKey(scheme, south_west, level);
  const TileKey ne = GeoCoordinatesToTileKey(scheme, north_east, level);
  const std::uint64_t width = scheme.GetSubdivisionScheme().GetLevelSize(level).width;
  const std::uint64_t first_column = sw.Column();
  std::uint64_t last_column = ne.Column();
  if (south_west.GetLongitude() > north_east.GetLongitude()) {
    // Crossing the antimeridian; the same column on both sides spans the
    // whole circle, which is exactly `width` columns.
    last_column += ne.Column() == sw.Column() ? width - 1 : width;
  }
  for (std::uint64_t row = sw.Row(); row <= ne.Row(); ++row) {
    for (std::uint64_t column = first_column; column <= last_column; ++column) {
      keys.emplace_back(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column % width),
                        static_cast<std::int32_t>(level));
    }
  }
  return keys;
}

}  // namespace tesk::geo
