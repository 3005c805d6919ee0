#include "tools/samplecatalog/SampleNetwork.h"


namespace tesk::samplecatalog {

SampleNetwork SampleNetwork::ForVersion(std::int64_t version) {
  const bool v180 = version >= 180;
  SampleNetwork network(kFirstRow, kFirstColumn, 2);
  auto& s = network.segments_;
  // South-west tile to its eastern neighbour; the speed limit drops at 180.
  s.push_back({1, "Ulvo Road", "T1", v180 ? 40U : 50U, 2, std::nullopt,
               {{100, 300}, {600, 320}, {1024, 300}, {1400, 310}}});
  // Goes on from segment 1's end, past a school.
  s.push_back({2, "Ulvo Road", "T1", 50, 2, SpecialSpeed{30, "[(h7){h2}]"}, {{1400, 310}, {1900, 330}}});
  // South-west tile to its northern neighbour.
  s.push_back({3, "Harbour Street", "", 30, 4, std::nullopt, {{500, 100}, {500, 1024}, {520, 1500}}});
  // North-west tile to its eastern neighbour.
  s.push_back({4, "Market Road", "", 30, 4, std::nullopt, {{300, 1600}, {1024, 1650}, {1400, 1700}}});
  // South-east tile to its northern neighbour.
  s.push_back({5, "Quay Road", "", 40, 3, std::nullopt, {{1600, 400}, {1600, 1024}, {1650, 1300}}});
  // Within the north-east tile; renamed at 180.
  s.push_back({6, v180 ? "Hill Road" : "Hill Lane", "", 30, 5, std::nullopt, {{1200, 1200}, {1800, 1700}}});
  if (v180) {
    s.push_back({7, "Lantern Alley", "", 20, 5, std::nullopt, {{1700, 1100}, {1900, 1250}}});
  }
  return network;
}

SampleNetwork SampleNetwork::EastForVersion(std::int64_t version) {
  const bool v180 = version >= 180;
  SampleNetwork network(kEastRow, kEastColumn, 1);
  auto& s = network.segments_;
  // Its speed limit rises at 180.
  s.push_back({1, "Ferry Road", "T7", v180 ? 70U : 60U, 2, std::nullopt, {{80, 200}, {500, 260}, {950, 240}}});
  // Starts at Ferry Road's middle; renamed at 180.
  s.push_back({2, v180 ? "Birch Street" : "Birch Lane", "", 30, 5, std::nullopt, {{500, 260}, {520, 800}}});
  return network;
}

std::vector<geo::TileKey> SampleNetwork::BlockTiles() const {
  // Column by column from the south-west corner: for the main block
  // south-west, north-west, south-east, north-east.
  std::vector<geo::TileKey> tiles;
  for (std::uint32_t column = 0; column < size_; ++column) {
    for (std::uint32_t row = 0; row < size_; ++row) {
      tiles.emplace_back(first_row_ + row, first_column_ + column, kTileLevel);
    }
  }
  return tiles;
}

geo::TileKey SampleNetwork::TileAt(Point point) const {
  return geo::TileKey(first_row_ + point.y / kTileUnits, first_column_ + point.x / kTileUnits, kTileLevel);
}

SampleNetwork::Point SampleNetwork::RelativeTo(Point point, const geo::TileKey& tile) const {
  return {point.x - (tile.Column() - first_column_) * kTileUnits, point.y - (tile.Row() - first_row_) * kTileUnits};
}

std::vector<geo::TileKey> SampleNetwork::Tiles() { return ForVersion(0).BlockTiles(); }

geo::TileKey SampleNetwork::Root() { return ForVersion(0).BlockRoot(); }

geo::TileKey SampleNetwork::TileOf(Point point) { return ForVersion(0).TileAt(point); }

SampleNetwork::Point SampleNetwork::Relative(Point point, const geo::TileKey& tile) {
  return ForVersion(0).RelativeTo(point, tile);
}

}  // namespace tesk::samplecatalog
