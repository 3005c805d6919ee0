#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/LayerHandlers.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace tesk::quellan::datastore {
namespace {
namespace bundle_manager_test {

using Type = ServerLoadRequest::LayerDataType;
using Source = LayerLoadPayload::Source;
constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr char kGroup[] = "roads";
const geo::TileKey kTile(0, 0, 0);

template <typename T>
T TakeAnswer(std::future<T>& future) {
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 10 s";
    std::abort();
  }
  return future.get();
}

/// What one LoadLayers call answered.
struct LoadRecord {
  std::mutex mutex;
  std::map<std::string, BundleManager::LayerResponse> layers;
  int layer_calls = 0;
  std::vector<std::string> groups;
  int done_calls = 0;
  std::promise<BundleManager::LoadDoneResponse> done;
};

/// A catalog manager over caches in a temporary folder reading the fixture
/// catalog from the loopback data service, and a bundle manager over it.
class BundleManagerTest : public ::testing::Test {
 protected:
  BundleManagerTest() {
    fixture_.PublishConfiguration({{kGroup,
                                    {{"A-0", 0, "ulvo.A"},
                                     {"B-0", 1, "ulvo.B"},
                                     {"C-0", 2, test::FixtureCatalog::kAttributeMessage},
                                     {"D-0", 3, "ulvo.D"},
                                     {"N-1", 4, "ulvo.N"}}}});
    bundle_ = test::FixtureCatalog::RootBundle({{0, "\x01\x02\x03"}, {1, "encoded-b"}, {2, "\xff\xff\xff\xff"}});
    fixture_.PublishBundle(kGroup, kTile, bundle_);

    const client::TeskClientSettings client_settings = service_.Settings(network_);
    DataStoreServerSettings settings;
    settings.network = network_;
    settings.task_scheduler = scheduler_;
    settings.lookup_endpoint_provider = client_settings.lookup_endpoint_provider;
    settings.retry_settings = client_settings.retry_settings;
    settings.retry_settings.max_attempts = 0;
    settings.cache_settings.disk_path_mutable = temp_.Join("mutable");
    settings.cache_settings.disk_path_protected = temp_.Join("protected");
    catalogs_ = std::make_unique<CatalogManager>(std::move(settings));
    EXPECT_EQ(catalogs_->CreateCaches(), Error::kNone);
    const auto added = catalogs_->AddCatalogAndUpdatePreviousVersion(kCatalog, AddCatalogSettings{}, 7);
    EXPECT_TRUE(added.IsSuccessful());
    handle_ = added.GetResult();
    bundles_ = std::make_unique<BundleManager>(catalogs_.get(), decoder_);
  }

  ~BundleManagerTest() override { bundles_.reset(); }

  std::shared_ptr<LoadRecord> Load(CatalogHandle handle, std::vector<RequestedLayer> layers,
                                   client::FetchOptions fetch_option = client::OnlineIfNotFound) {
    CatalogLoadRequest request;
    request.tile_key = kTile;
    request.layers = std::move(layers);
    request.fetch_option = fetch_option;
    auto record = std::make_shared<LoadRecord>();
    bundles_->LoadLayers(
        handle, request, {},
        [record](BundleManager::LayerResponse response) {
          std::lock_guard<std::mutex> lock(record->mutex);
          ++record->layer_calls;
          record->layers.emplace(response.GetPayload().layer_name, response);
        },
        {},
        [record](BundleManager::LoadDoneResponse response) {
          std::lock_guard<std::mutex> lock(record->mutex);
          if (++record->done_calls == 1) {
            record->done.set_value(response);
          }
        },
        [record](std::vector<std::string> groups) {
          std::lock_guard<std::mutex> lock(record->mutex);
          record->groups = std::move(groups);
        });
    auto future = record->done.get_future();
    const auto done = TakeAnswer(future);
    EXPECT_TRUE(done.IsSuccessful() || handle != handle_) << ErrorToString(done.GetError());
    return record;
  }

  template <typename Response, typename Start>
  static Response Await(Start start) {
    std::promise<Response> promise;
    auto future = promise.get_future();
    start([&promise](Response response) { promise.set_value(std::move(response)); });
    return TakeAnswer(future);
  }

  BundleManager::EncodedTileResponse Encoded(std::vector<std::string> layers, geo::TileKey tile = kTile) {
    TileRequest request{tile, kGroup, std::move(layers), client::OnlineIfNotFound};
    return Await<BundleManager::EncodedTileResponse>(
        [&](auto callback) { bundles_->GetEncodedTile(handle_, request, {}, std::move(callback)); });
  }

  BundleManager::DecodedTileResponse Decoded(std::vector<std::string> layers, geo::TileKey tile = kTile) {
    TileRequest request{tile, kGroup, std::move(layers), client::OnlineIfNotFound};
    return Await<BundleManager::DecodedTileResponse>(
        [&](auto callback) { bundles_->GetDecodedTile(handle_, request, {}, std::move(callback)); });
  }

  test::TempDirectory temp_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  std::shared_ptr<thread::TaskScheduler> scheduler_ = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
  test::LoopbackDataService service_{kCatalog};
  test::FixtureCatalog fixture_{service_};
  std::vector<std::uint8_t> bundle_;
  std::shared_ptr<::quellan::decoder::DefaultSchemaDecoder> decoder_ =
      std::make_shared<::quellan::decoder::DefaultSchemaDecoder>();
  std::unique_ptr<CatalogManager> catalogs_;
  CatalogHandle handle_ = 0;
  std::unique_ptr<BundleManager> bundles_;
};

TEST_F(BundleManagerTest, LoadAnswersEveryLayerOnceThenFromTheCache) {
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
  EXPECT_FALSE(layers.at("U").GetPayload().layer_group.has_value());
  EXPECT_EQ(layers.at("N").GetError(), Error::kNoContent);
  EXPECT_EQ(layers.at("A").GetError(), Error::kIncompleteData);
  EXPECT_EQ(layers.at("D").GetError(), Error::kNoContent);  // not in the tile's layer set
  EXPECT_EQ(layers.at("C").GetError(), Error::kInvalidData);
  const auto& b = layers.at("B");
  ASSERT_TRUE(b.IsSuccessful()) << ErrorToString(b.GetError());
  EXPECT_EQ(b.GetPayload().layer_group, std::optional<std::string>(kGroup));
  EXPECT_EQ(b.GetPayload().source, Source::kOnline);
  const auto& encoded = std::get<::quellan::decoder::EncodedLayer>(*b.GetResult().layer);
  EXPECT_EQ(std::string(static_cast<const char*>(encoded.data), encoded.size), "encoded-b");
  for (const auto& name : {"A", "B", "C", "D"}) {
    EXPECT_EQ(layers.at(name).GetPayload().layer_group, std::optional<std::string>(kGroup)) << name;
  }

  const auto requests = service_.Requests().size();
  const auto second = Load(handle_, {{"B", Type::Encoded}});
  ASSERT_TRUE(second->layers.at("B").IsSuccessful());
  EXPECT_EQ(second->layers.at("B").GetPayload().source, Source::kOffline);
  EXPECT_EQ(service_.Requests().size(), requests);
}

TEST_F(BundleManagerTest, UnknownCatalogEndsTheLoadWithoutLayers) {
  test::LogCapture log;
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
  const auto answer = Decoded({"A", "Z"});
  EXPECT_EQ(answer.GetError(), Error::kIncompleteData);
  EXPECT_TRUE(answer.GetResult().empty());
  EXPECT_TRUE(log.Contains("GetDecodedTile issue, layers not found, layers=Z, request=" + kTile.ToTileId() + "@" +
                           kGroup));
}

TEST_F(BundleManagerTest, DecodedTileOfAnInvalidKeyHoldsOnlyTheConfiguration) {
  const auto answer = Decoded({}, geo::TileKey());
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  ASSERT_EQ(answer.GetResult().size(), 1u);
  EXPECT_TRUE(answer.GetResult()[0].layer_group_configuration);
  EXPECT_FALSE(answer.GetResult()[0].HasAnyLayer());
}

TEST_F(BundleManagerTest, LayerNames) {
  test::LogCapture log;
  const auto names = Await<BundleManager::LayerNamesResponse>([&](auto callback) {
    bundles_->GetLayerNames(handle_, LayerNamesRequest{kGroup, 0, client::OnlineIfNotFound}, {}, std::move(callback));
  });
  ASSERT_TRUE(names.IsSuccessful());
  EXPECT_EQ(names.GetResult(), (std::vector<std::string>{"A", "B", "C", "D"}));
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

/// Forwards to the default decoder, counting decodes; each decode waits a
/// little so that concurrent identical requests meet.
class CountingDecoder : public ::quellan::decoder::AbstractSchemaDecoder {
 public:
  bool SetLayerDecoder(std::string name, ::quellan::decoder::LayerDecoderFunction decoder) override {
    return inner_.SetLayerDecoder(std::move(name), std::move(decoder));
  }
  void SetGenericLayerDecoder(::quellan::decoder::LayerDecoderFunction decoder) override {
    inner_.SetGenericLayerDecoder(std::move(decoder));
  }
  std::optional<::quellan::decoder::LayerVariant> DecodeLayer(const std::string& name, const void* data, int size,
                                                              std::shared_ptr<google::protobuf::Arena> arena) override {
    return inner_.DecodeLayer(name, data, size, std::move(arena));
  }
  bool Decode(const std::string& name, const void* data, int size,
              std::shared_ptr<const ::quellan::decoder::configuration::LayerConfiguration> configuration,
              ::quellan::decoder::QuellanTile& tile) override {
    ++decodes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return inner_.Decode(name, data, size, std::move(configuration), tile);
  }
  bool HasLayerDecoder(const std::string& name) override { return inner_.HasLayerDecoder(name); }
  void RemoveLayerDecoders(const std::vector<std::string>& names) override { inner_.RemoveLayerDecoders(names); }
  void RemoveLayerDecoder(const std::string& name) override { inner_.RemoveLayerDecoder(name); }

  std::atomic<int> decodes{0};

 private:
  ::quellan::decoder::DefaultSchemaDecoder inner_;
};

TEST_F(BundleManagerTest, ConcurrentIdenticalDecodesRunOnce) {
  auto counting = std::make_shared<CountingDecoder>();
  bundles_ = std::make_unique<BundleManager>(catalogs_.get(), counting);
  ASSERT_TRUE(Encoded({"A"}).IsSuccessful());  // brings configuration and bundle into the cache
  std::vector<std::future<BundleManager::DecodedTileResponse>> answers;
  for (int i = 0; i < 8; ++i) {
    answers.push_back(std::async(std::launch::async, [this] { return Decoded({"A"}); }));
  }
  for (auto& answer : answers) {
    const auto tiles = answer.get();
    ASSERT_TRUE(tiles.IsSuccessful()) << ErrorToString(tiles.GetError());
    ASSERT_EQ(tiles.GetResult().size(), 1u);
  }
  EXPECT_EQ(counting->decodes.load(), 1);
  ASSERT_TRUE(Decoded({"A"}).IsSuccessful());
  EXPECT_EQ(counting->decodes.load(), 2);  // nothing in flight: decoded anew
}

TEST_F(BundleManagerTest, IndexWithoutEntryForTheTileFailsWithoutFallback) {
  test::FixtureCatalog(service_).PublishIndex(kGroup, {geo::TileKey(1, 1, 1).ToQuadKey64()});
  auto catalog = std::dynamic_pointer_cast<UlvoCatalog>(catalogs_->GetCatalog(handle_));
  ASSERT_TRUE(catalog);
  const auto indexes = Await<UlvoCatalog::IndexesResponse>([&](auto callback) {
    catalog->GetIndexes({kGroup}, client::OnlineIfNotFound, {}, std::move(callback));
  });
  ASSERT_TRUE(indexes.IsSuccessful()) << ErrorToString(indexes.GetError());
  const auto record = Load(handle_, {{"B", Type::Encoded}});
  EXPECT_EQ(record->layers.at("B").GetError(), Error::kNotFound);
  for (const auto& request : service_.Requests()) {
    EXPECT_EQ(request.path.find("quadkeys"), std::string::npos) << request.path;
  }
}

TEST_F(BundleManagerTest, CacheOnlyWithoutTheBundleAsksNothing) {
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

TEST_F(BundleManagerTest, HandlersAnswerTheirFailures) {
  const auto configuration = std::make_shared<::quellan::decoder::configuration::LayerConfiguration>();
  const std::uint8_t byte = 1;
  struct Case {
    const char* name;
    LayerHandler handler;
    std::int32_t size;
    Error error;
  };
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

}  // namespace bundle_manager_test
}  // namespace
}  // namespace tesk::quellan::datastore
