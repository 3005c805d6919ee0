#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::samplecatalog {

SampleNetwork SampleNetwork::ForVersion(std::int64_t version) {
  const bool v180 = version >= 180;
  SampleNetwork network;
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

std::vector<geo::TileKey> SampleNetwork::Tiles() {
  // Quad keys grow with the column in bit 0 and the row in bit 1 of each
  // level: south-west, north-west, south-east, north-east.
  return {geo::TileKey(kFirstRow, kFirstColumn, kTileLevel), geo::TileKey(kFirstRow + 1, kFirstColumn, kTileLevel),
          geo::TileKey(kFirstRow, kFirstColumn + 1, kTileLevel),
          geo::TileKey(kFirstRow + 1, kFirstColumn + 1, kTileLevel)};
}

geo::TileKey SampleNetwork::Root() { return Tiles().front().ChangedLevelTo(kRootLevel); }

geo::TileKey SampleNetwork::TileOf(Point point) {
  return geo::TileKey(kFirstRow + point.y / kTileUnits, kFirstColumn + point.x / kTileUnits, kTileLevel);
}

SampleNetwork::Point SampleNetwork::Relative(Point point, const geo::TileKey& tile) {
  return {point.x - (tile.Column() - kFirstColumn) * kTileUnits, point.y - (tile.Row() - kFirstRow) * kTileUnits};
}

}  // namespace tesk::samplecatalog
