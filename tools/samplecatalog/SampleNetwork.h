#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::samplecatalog {

/// The small road network of the sample catalog at one catalog version: a
/// block of 2 x 2 level-14 tiles and the road segments drawn on it. Points
/// are world-coordinate units (24 bits span 360 degrees, so one level-14 tile
/// is 1024 units wide) counted from the block's south-west corner, and every
/// point lies inside the block. A segment belongs to the tile of its first
/// point; one that crosses a tile edge has a vertex on that edge, so that the
/// neighbour can list it as a foreign segment starting at that vertex.
///
/// Plain values, no state beyond them; safe to share between threads.
class SampleNetwork {
 public:
  struct Point {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
  };

  /// A time-bound speed limit on a segment.
  struct SpecialSpeed {
    std::uint32_t limit_kmh = 0;
    std::string applies_during;
  };

  struct Segment {
    std::uint32_t local_id = 0;
    std::string road_name;
    std::string route_number;  // empty for none
    std::uint32_t speed_limit_kmh = 0;
    std::uint32_t functional_class = 0;  // 1 to 5
    std::optional<SpecialSpeed> special_speed;
    std::vector<Point> points;
  };

  /// Units of world coordinates across one level-14 tile.
  static constexpr std::uint32_t kTileUnits = 1024;
  static constexpr std::uint32_t kWorldCoordinateBits = 24;
  static constexpr std::int32_t kTileLevel = 14;
  static constexpr std::int32_t kRootLevel = 12;
  /// Row and column of the block's south-west tile at level 14.
  static constexpr std::uint32_t kFirstRow = 5238;
  static constexpr std::uint32_t kFirstColumn = 13721;

  /// The network at `version`: 180 and later give 180's, earlier ones 179's.
  static SampleNetwork ForVersion(std::int64_t version);

  const std::vector<Segment>& Segments() const { return segments_; }

  /// The four level-14 tiles of the block, ascending by quad key.
  static std::vector<geo::TileKey> Tiles();
  /// The level-12 tile above the block: the root of every bundle.
  static geo::TileKey Root();
  /// The tile of the block that holds `point` (the east or north edge of a
  /// tile belongs to the next tile).
  static geo::TileKey TileOf(Point point);
  /// `point` relative to the south-west corner of `tile`; every point of
  /// the block lies east and north of the block's corner.
  static Point Relative(Point point, const geo::TileKey& tile);

 private:
  std::vector<Segment> segments_;
};

}  // namespace tesk::samplecatalog
