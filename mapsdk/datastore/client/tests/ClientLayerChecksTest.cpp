/*
 * Checks how the client decides which layers a cached tile still lacks. LayerPresence compares
 * wanted names with the slots and generic layers of a tile. FindNewLayers takes the wanted names
 * from the server's answer for the layer group and filters them through such a check, while
 * IsCachedTileValid turns the same question into yes or no. The names answer is remembered in the
 * client, so the tests count LayerNamesCalls to tell a remembered answer from a new one.
 */
#include <gtest/gtest.h>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace layer_checks_test {

using namespace whole_tile_test;

TEST(LayerPresenceTest, FindsMissingSlotsAndPairHalves) {
  const LayerPresence presence;
  // A tile without any layer lacks every wanted name, known or not.
  EXPECT_EQ(presence.FilterMissingLayers(QuellanTile(), {"TollCost", "Nope"}, 14),
            (std::vector<std::string>{"TollCost", "Nope"}));

  QuellanTile tile = MakeTile({"TollCost"});
  // Only the feature half of the pair is filled here, so that the two halves can be told apart
  // below.
  tile.generic_layers["CustomPoi"].feature_layer_configuration =
      std::make_shared<const ::quellan::decoder::configuration::LayerConfiguration>();
  struct Case {
    const char* name;
    bool present;
  };
  const Case cases[] = {
      {"TollCost", true},
      {"RoadAttribute", false},
      {"CustomPoi", true},
      // Filed under the base layer's entry, whose attribute half is empty.
      {"CustomPoiAttribute", false},
      // Neither a slot nor a layer the group can hold: asking would never
      // fill it.
      {"Nope", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presence.HasLayer(tile, c.name, 14), c.present) << c.name;
  }
  // Filling the other half turns the answer for "CustomPoiAttribute" from missing to present.
  tile.generic_layers["CustomPoi"].attribute_layer_configuration =
      std::make_shared<const ::quellan::decoder::configuration::LayerConfiguration>();
  EXPECT_TRUE(presence.HasLayer(tile, "CustomPoiAttribute", 14));
  // Without a layer-group configuration an unknown name counts as present.
  QuellanTile bare;
  // One configuration is copied so that the tile is not empty; a tile without any layer would lack
  // the name, as in the first check.
  bare.toll_cost_configuration = tile.toll_cost_configuration;
  EXPECT_TRUE(presence.HasLayer(bare, "CustomPoi", 14));
}

TEST(ClientLayerChecksTest, GroupNamesAreAskedOncePerCatalogGroupAndLevel) {
  auto server = MakeServer();
  server->SetLayerNamesAnswer(std::nullopt, {"TollCost", "RoadAttribute"});
  auto client = MakeClient(server, 1);
  test::LogCapture capture;
  const QuellanTile tile = MakeTile({"TollCost"});
  // The second round must give the same result from the remembered names, so the call count stays
  // at 1.
  for (int round = 0; round < 2; ++round) {
    const auto missing = client->FindNewLayers(0, 3, IsaRequest(), tile);
    ASSERT_TRUE(missing.IsSuccessful());
    // The group holds TollCost and RoadAttribute and the tile has TollCost, which leaves
    // RoadAttribute.
    EXPECT_EQ(missing.GetResult(), std::vector<std::string>{"RoadAttribute"});
    EXPECT_EQ(server->LayerNamesCalls(), 1u);
  }
  // The miss is logged when the names are first looked up; the second round finds them, so two
  // rounds leave one line.
  std::size_t misses = 0;
  for (const std::string& line : capture.Lines()) {
    misses += line.find("Can't found layer group, layer_group=isa, level=14") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(misses, 1u);
  // Listed names never reach the server.
  EXPECT_TRUE(client->IsCachedTileValid(0, 3, IsaRequest({"TollCost"}), tile));
  EXPECT_FALSE(client->IsCachedTileValid(0, 3, IsaRequest({"SegmentReference"}), tile));
  EXPECT_EQ(server->LayerNamesCalls(), 1u);
}

TEST(ClientLayerChecksTest, InvalidTileAnswersNothingMissingAtOnce) {
  auto server = MakeServer();
  auto client = MakeClient(server, 1);
  TileRequest request = IsaRequest();
  request.tile_key = geo::TileKey(0, 0, 32);
  bool answered = false;
  // The callback writes to a local by reference, which works because the answer is given before
  // the call returns. Level 32 makes the key invalid, and that counts as success with an empty
  // list, not as an error.
  client->FindNewLayersAsync(0, 3, request, QuellanTile(), client::CancellationContext(),
                             [&answered](DataStoreClientImpl::NamesResponse answer) {
                               answered = true;
                               EXPECT_TRUE(answer.IsSuccessful());
                               EXPECT_TRUE(answer.GetResult().empty());
                             });
  EXPECT_TRUE(answered);
  EXPECT_EQ(server->LayerNamesCalls(), 0u);
}

TEST(ClientLayerChecksTest, FailedNamesAnswerIsLoggedAndAnswered) {
  struct Case {
    const char* name;
    std::function<Server::StartAnswer(Server::LayerNamesCallback)> server;
    Error expected;
    const char* line;
  };
  // The names request can fail in two ways: the server accepts it and answers an error through the
  // callback, or it refuses to start and returns the error itself, leaving the callback uncalled.
  // Both must reach the caller as the same kind of failed response.
  const Case cases[] = {
      {"answered kNotFound",
       [](Server::LayerNamesCallback callback) {
         callback(Error::kNotFound);
         return Server::StartAnswer(client::CancellationToken());
       },
       Error::kNotFound,
       "Failed to get layer names for a layer group for new layers download, catalog_handle=0, "
       "request=389114729@isa, error=kNotFound"},
      // A refused start passes the server's own error on.
      {"refused kUnknownCatalogHandle",
       [](Server::LayerNamesCallback) { return Server::StartAnswer(Error::kUnknownCatalogHandle); },
       Error::kUnknownCatalogHandle, "error=kUnknownCatalogHandle"},
  };
  for (const Case& c : cases) {
    // A new server and client for each case keep one case's names answer from serving the next.
    auto server = MakeServer();
    server->SetLayerNamesHandler(
        [&c](CatalogHandle, const LayerNamesRequest&, Server::LayerNamesCallback callback) {
          return c.server(std::move(callback));
        });
    auto client = MakeClient(server, 1);
    test::LogCapture capture;
    const auto missing = client->FindNewLayers(0, 3, IsaRequest(), MakeTile({}));
    EXPECT_FALSE(missing.IsSuccessful()) << c.name;
    EXPECT_EQ(missing.GetError(), c.expected) << c.name;
    EXPECT_TRUE(capture.Contains(c.line)) << c.name;
    // When the names can't be had, the tile is reported as not valid, although nothing is known to
    // be missing.
    EXPECT_FALSE(client->IsCachedTileValid(0, 3, IsaRequest(), MakeTile({}))) << c.name;
  }
}

TEST(ClientLayerChecksTest, RefusedTileIsValidWithoutLooking) {
  auto server = MakeServer();
  auto client = MakeClient(server, 1, {[](const geo::TileKey&) { return false; }});
  // The tile is empty and lacks the listed TollCost, so the filter's refusal must be looked at
  // before the layers; otherwise this would be false.
  EXPECT_TRUE(client->IsCachedTileValid(0, 3, IsaRequest({"TollCost"}), QuellanTile()));
  EXPECT_EQ(server->LayerNamesCalls(), 0u);
}

}  // namespace layer_checks_test
}  // namespace
}  // namespace tesk::quellan::datastore
