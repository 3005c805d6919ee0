/*
 * Runs a BundleManager against a loopback data service and checks what its loads, tile requests
 * and layer-name queries answer. The tests work on the fixture's managers, service and catalog
 * handle, and several swap in a manager of their own. The number of requests the service has seen,
 * compared before and after a call, tells whether an answer came from the cache or the network.
 * Tests about cached data therefore make a warming call first and take that number only
 * afterwards. Failures are checked through the error of each layer and, where the answer alone
 * cannot show the path taken, through the captured log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/datastore/server/tests/BundleManagerFixture.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/LayerHandlers.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace tesk::quellan::datastore::bundle_manager_test {
namespace {

using BundleManagerTest = BundleManagerFixture;

TEST_F(BundleManagerTest, LoadAnswersEveryLayerOnceThenFromTheCache) {
  test::LogCapture log;
  // One load mixes layers that end differently: B succeeds, U and N are not served at all, and A,
  // C and D fail for three different reasons. One layer's failure must not stop the others, so six
  // layer callbacks and a single done callback are expected.
  const auto first = Load(handle_, {{"A", Type::Decoded},
                                    {"B", Type::Encoded},
                                    {"C", Type::Dynamic},
                                    {"U", Type::Decoded},
                                    {"N", Type::Decoded},
                                    {"D", Type::Encoded}});
  EXPECT_EQ(first->layer_calls, 6);
  EXPECT_EQ(first->done_calls, 1);
  EXPECT_EQ(first->groups, std::vector<std::string>{kGroup});
  const auto& layers = first->layers;
  EXPECT_EQ(layers.at("U").GetError(), Error::kUnknownLayer);
  // A layer that no group is known for carries no group name, while the failed layers A, C and D
  // still name theirs, as the loop below checks.
  EXPECT_FALSE(layers.at("U").GetPayload().layer_group.has_value());
  EXPECT_EQ(layers.at("N").GetError(), Error::kNoContent);
  EXPECT_EQ(layers.at("A").GetError(), Error::kIncompleteData);
  EXPECT_TRUE(log.Contains("[ERROR] BundleManager - Failed to decode layer , tile=" +
                           std::to_string(kTile.ToQuadKey64()) + ", layer_name=A, error=kIncompleteData"));
  EXPECT_EQ(layers.at("D").GetError(), Error::kNoContent);  // not in the tile's layer set
  EXPECT_EQ(layers.at("C").GetError(), Error::kInvalidData);
  const auto& b = layers.at("B");
  ASSERT_TRUE(b.IsSuccessful()) << ErrorToString(b.GetError());
  EXPECT_EQ(b.GetPayload().layer_group, std::optional<std::string>(kGroup));
  EXPECT_EQ(b.GetPayload().source, Source::kOnline);
  // std::get throws when the variant holds another kind of layer, and the result is only there on
  // success, so the ASSERT above has to come first.
  const auto& encoded = std::get<::quellan::decoder::EncodedLayer>(*b.GetResult().layer);
  EXPECT_EQ(std::string(static_cast<const char*>(encoded.data), encoded.size), "encoded-b");
  // The bytes are not copied: the layer points into the bundle buffer it keeps.
  const auto* buffer = static_cast<const std::vector<std::uint8_t>*>(encoded.owner.get());
  ASSERT_NE(buffer, nullptr);
  EXPECT_GE(static_cast<const std::uint8_t*>(encoded.data), buffer->data());
  // The end of the layer may coincide with the end of the buffer, hence less-or-equal rather than
  // less.
  EXPECT_LE(static_cast<const std::uint8_t*>(encoded.data) + encoded.size, buffer->data() + buffer->size());
  for (const auto& name : {"A", "B", "C", "D"}) {
    EXPECT_EQ(layers.at(name).GetPayload().layer_group, std::optional<std::string>(kGroup)) << name;
  }

  // Counted after the first load has ended. Loading B again must leave the number as it is and
  // change the reported source from kOnline to kOffline.
  const auto requests = service_.Requests().size();
  const auto second = Load(handle_, {{"B", Type::Encoded}});
  ASSERT_TRUE(second->layers.at("B").IsSuccessful());
  EXPECT_EQ(second->layers.at("B").GetPayload().source, Source::kOffline);
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(BundleManagerTest, UnknownCatalogEndsTheLoadWithoutLayers) {
  test::LogCapture log;
  // The offset gives a handle that the catalog manager does not know. The done callback still has
  // to come once, or a caller waiting for it would never go on.
  const auto record = Load(handle_ + 1000, {{"A", Type::Decoded}});
  EXPECT_EQ(record->layer_calls, 0);
  EXPECT_EQ(record->done_calls, 1);
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("BundleManager"), std::string::npos) << line;
  }
}

TEST_F(BundleManagerTest, EncodedTilePointsIntoItsBundle) {
  const auto answer = Encoded({"A", "B", "D"});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  const auto& data = answer.GetResult();
  // An ASSERT, because the next line indexes the first bundle.
  ASSERT_EQ(data.bundles.size(), 1u);
  const auto& buffer = *data.bundles[0];
  ASSERT_EQ(data.layers.size(), 2u);  // D has no payload and is left out
  for (const auto& layer : data.layers) {
    EXPECT_GE(layer.data, buffer.data());
    EXPECT_LE(layer.data + layer.size, buffer.data() + buffer.size());
  }
}

TEST_F(BundleManagerTest, DecodedTileFailsForLayersTheGroupNeverHas) {
  test::LogCapture log;
  // The answer is all or nothing. Only Z is reported as missing, yet A is not handed over either.
  // Compare D in the encoded tile above: the group has that layer, so its absence from one tile is
  // no error.
  const auto answer = Decoded({"A", "Z"});
  EXPECT_EQ(answer.GetError(), Error::kIncompleteData);
  EXPECT_TRUE(answer.GetResult().empty());
  EXPECT_TRUE(log.Contains("GetDecodedTile issue, layers not found, layers=Z, request=" + kTile.ToTileId() + "@" +
                           kGroup));
}

TEST_F(BundleManagerTest, DecodedTileOfAnInvalidKeyHoldsOnlyTheConfiguration) {
  // A default-built key is not a valid tile. With no layers asked for either, the single entry
  // returned carries the group's configuration and nothing else.
  const auto answer = Decoded({}, geo::TileKey());
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  ASSERT_EQ(answer.GetResult().size(), 1u);
  EXPECT_TRUE(answer.GetResult()[0].layer_group_configuration);
  EXPECT_FALSE(answer.GetResult()[0].HasAnyLayer());
}

TEST_F(BundleManagerTest, LayerNames) {
  test::LogCapture log;
  // D is listed although the tile has no payload for it: the names describe what the group offers
  // at a level, not what one tile holds.
  const auto names = Await<BundleManager::LayerNamesResponse>([&](auto callback) {
    bundles_->GetLayerNames(handle_, LayerNamesRequest{kGroup, 0, client::OnlineIfNotFound}, {}, std::move(callback));
  });
  ASSERT_TRUE(names.IsSuccessful());
  EXPECT_EQ(names.GetResult(), (std::vector<std::string>{"A", "B", "C", "D"}));
  // A level without layers is a success with an empty list, and only the log tells of it. An
  // unknown catalog handle, tried next, is a real error.
  const auto empty = Await<BundleManager::LayerNamesResponse>([&](auto callback) {
    bundles_->GetLayerNames(handle_, LayerNamesRequest{kGroup, 5, client::OnlineIfNotFound}, {}, std::move(callback));
  });
  EXPECT_TRUE(empty.IsSuccessful());
  EXPECT_TRUE(empty.GetResult().empty());
  EXPECT_TRUE(log.Contains("GetLayersByLevel: Get layer names failed, level=5"));
  const auto unknown = Await<BundleManager::LayerNamesResponse>([&](auto callback) {
    bundles_->GetLayerNames(handle_ + 1000, LayerNamesRequest{kGroup, 0, client::OnlineIfNotFound}, {},
                            std::move(callback));
  });
  EXPECT_EQ(unknown.GetError(), Error::kUnknownCatalogHandle);
  EXPECT_TRUE(unknown.GetResult().empty());
}


TEST_F(BundleManagerTest, ConcurrentIdenticalDecodesRunOnce) {
  auto counting = std::make_shared<CountingDecoder>();
  bundles_ = std::make_unique<BundleManager>(catalogs_.get(), counting);
  ASSERT_TRUE(Encoded({"A"}).IsSuccessful());  // brings configuration and bundle into the cache
  constexpr int kRequests = 8;
  // Has to be set before the threads start. The decode is held until all eight requests have
  // reached the merger; otherwise a late one could miss the running decode and start its own, and
  // the count would depend on timing.
  counting->HoldUntilCallers(bundles_->GetDecodeMerger(), kRequests);
  std::vector<std::future<BundleManager::DecodedTileResponse>> answers;
  for (int i = 0; i < kRequests; ++i) {
    // The async policy gives each request its own thread. A deferred one would run inside get(),
    // one after another, and the requests would never overlap.
    answers.push_back(std::async(std::launch::async, [this] { return Decoded({"A"}); }));
  }
  for (auto& answer : answers) {
    const auto tiles = answer.get();
    ASSERT_TRUE(tiles.IsSuccessful()) << ErrorToString(tiles.GetError());
    ASSERT_EQ(tiles.GetResult().size(), 1u);
  }
  EXPECT_EQ(counting->decodes.load(), 1);
  // The next request comes alone, so the threshold drops to one; waiting for eight callers would
  // hold it up.
  counting->HoldUntilCallers(bundles_->GetDecodeMerger(), 1);
  ASSERT_TRUE(Decoded({"A"}).IsSuccessful());
  EXPECT_EQ(counting->decodes.load(), 2);  // nothing in flight: decoded anew
}

/// A decoder whose decodes into a tile throw.
class ThrowingDecoder : public CountingDecoder {
 public:
  // Throws before looking at its arguments, so the outcome does not depend on the layer or its
  // bytes.
  bool Decode(const std::string&, const void*, int,
              std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration>,
              ::quellan::decoder::QuellanTile&) override {
    throw std::runtime_error("broken decoder");
  }
};

TEST_F(BundleManagerTest, ThrowingDecodeAnswersAFailedDecode) {
  bundles_ = std::make_unique<BundleManager>(catalogs_.get(), std::make_shared<ThrowingDecoder>());
  test::LogCapture log;
  // The exception must not reach the caller. The tile request itself succeeds, and the layer's
  // failure shows up in the log.
  const auto tiles = Decoded({"A"});
  ASSERT_TRUE(tiles.IsSuccessful()) << ErrorToString(tiles.GetError());
  EXPECT_TRUE(log.Contains("Failed to decode A"));
  ASSERT_TRUE(Decoded({"A"}).IsSuccessful());  // nothing left waiting on the key
}

// An index that names no bundle for the tile says the catalog has no data
// there: the layers answer kNoContent, and nothing is asked.
TEST_F(BundleManagerTest, IndexWithoutEntryForTheTileMeansNoDataWithoutFallback) {
  // The tile's aggregated data is in the cache: the index still decides.
  ASSERT_TRUE(Load(handle_, {{"B", Type::Encoded}})->layers.at("B").IsSuccessful());
  // The index now has a single entry, for another tile, so kTile is missing from it.
  test::FixtureCatalog(service_).PublishIndex(kGroup, {geo::TileKey(1, 1, 1).ToQuadKey64()});
  auto catalog = std::dynamic_pointer_cast<UlvoCatalog>(catalogs_->GetCatalog(handle_));
  ASSERT_TRUE(catalog);
  // The load looks for indexes in the cache only, so the new one has to be fetched through the
  // catalog first. Without this step the load would take the fallback and find B.
  const auto indexes = Await<UlvoCatalog::IndexesResponse>([&](auto callback) {
    catalog->GetIndexes({kGroup}, client::OnlineIfNotFound, {}, std::move(callback));
  });
  ASSERT_TRUE(indexes.IsSuccessful()) << ErrorToString(indexes.GetError());
  // Taken after the index fetch, whose own requests would otherwise be counted against the load.
  const auto requests = service_.Requests().size();
  const auto record = Load(handle_, {{"B", Type::Encoded}});
  EXPECT_EQ(record->layers.at("B").GetError(), Error::kNoContent);
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(BundleManagerTest, CacheOnlyWithoutTheBundleAsksNothing) {
  // With the configuration in the cache, the bundle is the only thing missing, so kNotFound below
  // can be put down to it.
  const auto configuration = Await<Error>([&](auto callback) {
    bundles_->DownloadConfiguration(handle_, kGroup, client::OnlineIfNotFound, {}, std::move(callback));
  });
  ASSERT_EQ(configuration, Error::kNone);
  const auto requests = service_.Requests().size();
  const auto record = Load(handle_, {{"B", Type::Encoded}}, client::CacheOnly);
  EXPECT_EQ(record->layers.at("B").GetError(), Error::kNotFound);
  EXPECT_EQ(record->layers.at("B").GetPayload().source, Source::kOffline);
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(BundleManagerTest, OfflineManagerReadsTheCacheOnly) {
  const auto configuration = Await<Error>([&](auto callback) {
    bundles_->DownloadConfiguration(handle_, kGroup, client::OnlineIfNotFound, {}, std::move(callback));
  });
  ASSERT_EQ(configuration, Error::kNone);
  // The switch is made on the catalog manager; the bundle manager has to follow it.
  catalogs_->SetOnline(false);
  const auto requests = service_.Requests().size();
  // OnlineOnly asks for the network, but the offline state wins: the load ends with kNotFound and
  // no request goes out.
  const auto record = Load(handle_, {{"B", Type::Encoded}}, client::OnlineOnly);
  EXPECT_EQ(record->layers.at("B").GetError(), Error::kNotFound);
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(BundleManagerTest, MissingIndexFallsBackToAggregatedData) {
  test::LogCapture log;
  // Nothing has fetched an index yet, so the lookup fails and the bundle is found through
  // quadtrees. The layer succeeds either way, which is why the log is checked too.
  const auto record = Load(handle_, {{"B", Type::Encoded}});
  EXPECT_TRUE(record->layers.at("B").IsSuccessful());
  EXPECT_TRUE(log.Contains("Failed to get indexes from cache and will fall back to search bundle via quadtrees, "
                           "catalog_handle = " +
                           std::to_string(handle_) + ", error = kNotFound"));
}

TEST_F(BundleManagerTest, HandlersAnswerTheirFailures) {
  const auto configuration = std::make_shared<::quellan::decoder::configuration::LayerConfiguration>();
  const std::uint8_t byte = 1;
  struct Case {
    const char* name;
    LayerHandler handler;
    std::int32_t size;
    Error error;
  };
  // Sizes of zero and below are answered with kNoContent by all three handlers, even without the
  // objects they were given as null. A size of 1 gets past that check and reaches each handler's
  // own failure: the decoder does not know the name, or there are no descriptors.
  const std::vector<Case> cases = {
      {"decoded, empty", DecodedLayerHandler(decoder_, nullptr), 0, Error::kNoContent},
      {"encoded, negative size", EncodedLayerHandler(nullptr), -1, Error::kNoContent},
      {"dynamic, empty", DynamicLayerHandler(nullptr), 0, Error::kNoContent},
      {"decoded, unknown name", DecodedLayerHandler(decoder_, nullptr), 1, Error::kIncompleteData},
      {"dynamic, no descriptors", DynamicLayerHandler(nullptr), 1, Error::kPreconditionFailed},
  };
  for (const auto& entry : cases) {
    const auto answer = entry.handler("Nope", configuration, &byte, entry.size);
    EXPECT_FALSE(answer.IsSuccessful()) << entry.name;
    EXPECT_EQ(answer.GetError(), entry.error) << entry.name;
  }
}

TEST_F(BundleManagerTest, DestroyingTheManagerAnswersALoadWaitingForTheNetwork) {
  // This load only serves to learn the path of the bundle request, so that the same path can be
  // scripted below.
  Load(handle_, {{"B", Type::Encoded}});
  std::string bundle_path;
  for (const auto& request : service_.Requests()) {
    if (request.path.find("quadkeys") != std::string::npos) {
      bundle_path = request.path;
    }
  }
  ASSERT_FALSE(bundle_path.empty());
  // Fresh managers are needed, since the first ones already hold the bundle in their cache and
  // would not ask for it again.
  MakeManagers("second");
  auto gate = std::make_shared<test::Gate>();
  // The answer stays back until the gate opens, so the load is still waiting when the manager is
  // destroyed.
  service_.ScriptHeld(bundle_path, test::LoopbackAnswer(500, "held"), gate);

  CatalogLoadRequest request;
  request.tile_key = kTile;
  request.layers = {{"B", Type::Encoded}};
  // The callbacks refer to these two locals, so the load must be over before the test returns.
  std::promise<BundleManager::LoadDoneResponse> done;
  std::atomic<int> layers{0};
  bundles_->LoadLayers(
      handle_, request, {}, [&layers](BundleManager::LayerResponse) { ++layers; }, {},
      [&done](BundleManager::LoadDoneResponse response) { done.set_value(std::move(response)); },
      [](std::vector<std::string>) {});
  // Waits until the bundle request is the latest one seen, which proves that the load is in
  // flight. The deadline keeps a missing request from blocking the test for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (service_.Requests().back().path != bundle_path && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bundles_.reset();
  auto future = done.get_future();
  // A zero wait allows no delay: the destructor must have answered the load before reset()
  // returned. The layer callback is due as well, not just the done callback.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(layers.load(), 1);
  // Opened only after the checks, so the held answer cannot be what ended the load.
  gate->Open();
}

}  // namespace
}  // namespace tesk::quellan::datastore::bundle_manager_test
