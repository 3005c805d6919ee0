#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::samplecatalog {

/// A small road network of the sample catalog at one catalog version: a
/// block of level-14 tiles and the road segments drawn on it. The sample has
/// two: the main block of 2 x 2 tiles (ForVersion), and a single eastern tile
/// under another level-10 ancestor (EastForVersion), each in a level-12
/// bundle of its own. Points are world-coordinate units (24 bits span 360
/// degrees, so one level-14 tile is 1024 units wide) counted from the block's
/// south-west corner, and every point lies inside the block. A segment belongs to the tile of its first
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

  /// Row and column of the eastern tile at level 14: its level-12 and
  /// level-10 ancestors differ from the main block's.
  static constexpr std::uint32_t kEastRow = 5238;
  static constexpr std::uint32_t kEastColumn = 13729;

  /// The main block's network at `version`: 180 and later give 180's,
  /// earlier ones 179's.
  static SampleNetwork ForVersion(std::int64_t version);
  /// The eastern tile's network at `version`, changed at 180 as well.
  static SampleNetwork EastForVersion(std::int64_t version);

  const std::vector<Segment>& Segments() const { return segments_; }

  /// The level-14 tiles of this network's block, column by column from the
  /// south-west corner.
  std::vector<geo::TileKey> BlockTiles() const;
  /// The level-12 tile above this network's block: its bundles' root.
  geo::TileKey BlockRoot() const { return BlockTiles().front().ChangedLevelTo(kRootLevel); }
  /// The tile of this block that holds `point` (the east or north edge of
  /// a tile belongs to the next tile).
  geo::TileKey TileAt(Point point) const;
  /// `point` relative to the south-west corner of `tile`, a tile of this
  /// block; every point lies east and north of the block's corner.
  Point RelativeTo(Point point, const geo::TileKey& tile) const;

  /// The main block's four level-14 tiles: south-west, north-west,
  /// south-east, north-east.
  static std::vector<geo::TileKey> Tiles();
  /// The level-12 tile above the main block: the root of its bundles.
  static geo::TileKey Root();
  /// The tile of the main block that holds `point`.
  static geo::TileKey TileOf(Point point);
  /// `point` relative to the south-west corner of `tile` of the main block.
  static Point Relative(Point point, const geo::TileKey& tile);

 private:
  SampleNetwork(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t size)
      : first_row_(first_row), first_column_(first_column), size_(size) {}

  std::uint32_t first_row_;
  std::uint32_t first_column_;
  std::uint32_t size_;  // tiles along each side
  std::vector<Segment> segments_;
};

}  // namespace tesk::samplecatalog
