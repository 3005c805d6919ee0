#pragma once

// The catalog that update tests move between versions, published on a
// loopback data service: versions 7 and 8 (8 the latest; the service
// answers the same partitions at both), the given layer groups, a parent
// region 1 and three leaves 2, 3 and 4, each leaf with one bundle per group.
// The update job's tests and the manager's update tests publish the same
// catalog.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/catalog/tests/CatalogPublishing.h"
#include "platform/core/geo/TileKey.h"
#include "tests/support/LoopbackDataService.h"

namespace tesk::quellan::datastore::update_catalog_test {

/// The bundle tiles of leaves 2, 3 and 4, in that order.
inline std::vector<geo::TileKey> LeafBundles() {
  return {geo::TileKey(0, 0, 4), geo::TileKey(0, 2, 4), geo::TileKey(2, 0, 4)};
}

/// `banned_in_view` names leaves banned under one political view each.
inline void PublishUpdateCatalog(test::LoopbackDataService& service, const std::vector<std::string>& groups,
                                 const std::map<std::uint64_t, std::string>& banned_in_view = {}) {
  namespace proto = com::varnok::platform::schema::quellan::v1::configuration;
  proto::Configuration configuration;
  for (const std::string& group : groups) {
    (*(*configuration.mutable_layer_groups())[group].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
  }
  catalog_test::PublishConfiguration(service, configuration);
  std::vector<std::uint64_t> roots;
  for (const geo::TileKey& tile : LeafBundles()) {
    roots.push_back(tile.ToQuadKey64());
    for (const std::string& group : groups) {
      catalog_test::PublishPartition(service, group, tile.ToTileId(), group + tile.ToTileId(), "bundle");
    }
  }
  std::sort(roots.begin(), roots.end());
  proto::Configuration record;
  auto* packages = record.mutable_map_packages();
  for (const std::string& group : groups) {
    catalog_test::PublishIndex(service, group, roots);
    packages->add_layer_groups(group);
  }
  packages->add_regions()->set_id(1);
  std::uint64_t id = 2;
  for (const geo::TileKey& tile : LeafBundles()) {
    auto* leaf = packages->add_regions();
    leaf->set_id(id++);
    leaf->set_parent_id(1);
    leaf->add_data_tiles(tile.ToQuadKey64());
    if (const auto banned = banned_in_view.find(leaf->id()); banned != banned_in_view.end()) {
      leaf->add_political_view_id_exceptions(banned->second);
    }
  }
  catalog_test::PublishPartition(service, "configuration", "map_packages", "mp", record.SerializeAsString());
  service.SetVersionsBody(R"({"versions":[{"version":7,"timestamp":5},{"version":8,"timestamp":6}]})");
  service.SetLatestVersion(8);
}

}  // namespace tesk::quellan::datastore::update_catalog_test
