#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/datastore/client/DataStoreClientImpl.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"
#include "tests/support/ScriptedDataStoreServer.h"

namespace tesk::quellan::datastore::whole_tile_test {

using Server = test::ScriptedDataStoreServer;
using QuellanTile = ::quellan::decoder::QuellanTile;
using Tiles = std::vector<QuellanTile>;
using TileResponse = client::ApiResponse<QuellanTile, Error>;

/// The tile of the checks' log lines: "389114729" is level 14.
inline const geo::TileKey kIsaTile = geo::TileKey::FromTileId("389114729");

/// A layer group with one feature layer pair ("CustomPoi" with its attribute
/// layer "CustomPoiAttribute"); "CustomPoi" is a feature base layer at every
/// level.
class PairGroup : public ::quellan::decoder::LayerGroupConfiguration {
 public:
  PairGroup() : LayerGroupConfiguration("isa") {
    auto* pair = feature_layers_.Add();
    pair->set_base_layer("CustomPoi");
    pair->set_dynamic_attribute_layer("CustomPoiAttribute");
  }
  using LayerGroupConfiguration::IsFeatureBaseLayer;
  const FeatureLayers& GetFeatureLayers() const override { return feature_layers_; }
  bool IsFeatureBaseLayer(const std::string& name, std::uint32_t) const override { return name == "CustomPoi"; }

 private:
  FeatureLayers feature_layers_;
};

/// A tile of the pair group holding the named directly decoded layers
/// (among "TollCost", "RoadAttribute", "SegmentReference", "LinkIdMapping",
/// "ExtendedPostalCodePattern").
inline QuellanTile MakeTile(const std::set<std::string>& layers) {
  QuellanTile tile;
  tile.layer_group_configuration = std::make_shared<const PairGroup>();
  const auto configuration = std::make_shared<const ::quellan::decoder::configuration::LayerConfiguration>();
  if (layers.count("TollCost") != 0) tile.toll_cost_configuration = configuration;
  if (layers.count("RoadAttribute") != 0) tile.road_attribute_configuration = configuration;
  if (layers.count("SegmentReference") != 0) tile.segment_reference_configuration = configuration;
  if (layers.count("LinkIdMapping") != 0) tile.link_id_mapping_configuration = configuration;
  if (layers.count("ExtendedPostalCodePattern") != 0) tile.extended_postal_code_pattern_configuration = configuration;
  return tile;
}

/// The names of MakeTile's layers that the tile holds.
inline std::set<std::string> LayersOf(const QuellanTile& tile) {
  std::set<std::string> names;
  if (tile.toll_cost_configuration) names.insert("TollCost");
  if (tile.road_attribute_configuration) names.insert("RoadAttribute");
  if (tile.segment_reference_configuration) names.insert("SegmentReference");
  if (tile.link_id_mapping_configuration) names.insert("LinkIdMapping");
  if (tile.extended_postal_code_pattern_configuration) names.insert("ExtendedPostalCodePattern");
  return names;
}

inline std::set<std::string> AsSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

inline TileRequest IsaRequest(std::vector<std::string> layers = {}) {
  return TileRequest{kIsaTile, "isa", std::move(layers), client::OnlineIfNotFound};
}

/// A scripted server knowing catalogs "A" (3), "B" (9) and "C" (11).
inline std::shared_ptr<Server> MakeServer() {
  auto server = std::make_shared<Server>();
  server->AddKnownCatalog("A", 1, 3);
  server->AddKnownCatalog("B", 1, 9);
  server->AddKnownCatalog("C", 1, 11);
  return server;
}

/// Owns a client as the facade does: before it lets go, the continuations
/// still running on the server's threads end, so the client is destroyed
/// on the test's thread rather than on a detached answer thread after the
/// test returned.
struct ClientOwner {
  explicit ClientOwner(std::shared_ptr<DataStoreClientImpl> owned) : client(std::move(owned)) {}
  ~ClientOwner() { client->CloseCompletionLeases(); }
  ClientOwner(const ClientOwner&) = delete;
  ClientOwner& operator=(const ClientOwner&) = delete;
  std::shared_ptr<DataStoreClientImpl> client;
};

/// A client over `server` with the first `count` of "A", "B", "C", the
/// filters given per catalog. The pointer shares a ClientOwner.
inline std::shared_ptr<DataStoreClientImpl> MakeClient(
    const std::shared_ptr<Server>& server, std::size_t count,
    std::vector<std::function<bool(const geo::TileKey&)>> filters = {}) {
  auto owner =
      std::make_shared<ClientOwner>(std::make_shared<DataStoreClientImpl>(server, DataStoreClientSettings{64}));
  std::shared_ptr<DataStoreClientImpl> client(owner, owner->client.get());
  const char* names[] = {"A", "B", "C"};
  for (std::size_t i = 0; i < count; ++i) {
    ClientCatalogSettings settings;
    if (i < filters.size()) {
      settings.load_filter = filters[i];
    }
    client->AddCatalog(names[i], settings);
  }
  return client;
}

/// The client handle of a server handle of MakeServer.
inline std::size_t ClientHandleOf(CatalogHandle server_handle) {
  return server_handle == 3 ? 0 : server_handle == 9 ? 1 : 2;
}

}  // namespace tesk::quellan::datastore::whole_tile_test
