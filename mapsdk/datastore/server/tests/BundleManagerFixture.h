#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/decoder/DefaultSchemaDecoder.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

// The bundle manager tests' shared set-up: a real catalog manager over a
// temporary folder, reading the fixture catalog from a loopback service.
namespace tesk::quellan::datastore::bundle_manager_test {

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
/// Group kGroup holds "A" (decoded, payload that no decoder knows), "B"
/// (encoded), "C" (dynamic, unreadable payload), "D" (no payload) at level 0
/// and "N" at level 1; its one bundle is rooted at kTile. The catalog is
/// added by the constructor; nothing is fetched before a test asks.
class BundleManagerFixture : public ::testing::Test {
 protected:
  static test::FixtureCatalog::Groups DefaultGroups() {
    return {{kGroup,
             {{"A-0", 0, "ulvo.A"},
              {"B-0", 1, "ulvo.B"},
              {"C-0", 2, test::FixtureCatalog::kAttributeMessage},
              {"D-0", 3, "ulvo.D"},
              {"N-1", 4, "ulvo.N"}}}};
  }

  BundleManagerFixture() : BundleManagerFixture(DefaultGroups()) {}

  /// `groups` replace the default configuration; kGroup's bundle stays the
  /// same. Other groups' bundles are the test's to publish.
  explicit BundleManagerFixture(const test::FixtureCatalog::Groups& groups) {
    fixture_.PublishConfiguration(groups);
    bundle_ = test::FixtureCatalog::RootBundle({{0, "\x01\x02\x03"}, {1, "encoded-b"}, {2, "\xff\xff\xff\xff"}});
    fixture_.PublishBundle(kGroup, kTile, bundle_);

    MakeManagers("first");
  }

  /// A new catalog manager with caches of its own in `folder`, the fixture
  /// catalog added, and a bundle manager over it.
  void MakeManagers(const std::string& folder) {
    bundles_.reset();
    catalogs_.reset();
    const client::TeskClientSettings client_settings = service_.Settings(network_);
    DataStoreServerSettings settings;
    settings.network = network_;
    settings.task_scheduler = scheduler_;
    settings.lookup_endpoint_provider = client_settings.lookup_endpoint_provider;
    settings.retry_settings = client_settings.retry_settings;
    settings.retry_settings.max_attempts = 0;
    settings.cache_settings.disk_path_mutable = temp_.Join(folder + "/mutable");
    settings.cache_settings.disk_path_protected = temp_.Join(folder + "/protected");
    catalogs_ = std::make_unique<CatalogManager>(std::move(settings));
    EXPECT_EQ(catalogs_->CreateCaches(), Error::kNone);
    const auto added = catalogs_->AddCatalogAndUpdatePreviousVersion(kCatalog, AddCatalogSettings{}, 7);
    EXPECT_TRUE(added.IsSuccessful());
    handle_ = added.GetResult();
    bundles_ = std::make_unique<BundleManager>(catalogs_.get(), decoder_);
  }

  ~BundleManagerFixture() override { bundles_.reset(); }

  std::shared_ptr<LoadRecord> Load(CatalogHandle handle, std::vector<RequestedLayer> layers,
                                   client::FetchOptions fetch_option = client::OnlineIfNotFound,
                                   const geo::TileKey& tile = kTile) {
    CatalogLoadRequest request;
    request.tile_key = tile;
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

  BundleManager::EncodedTileResponse Encoded(std::vector<std::string> layers, geo::TileKey tile = kTile,
                                             const std::string& group = kGroup) {
    TileRequest request{tile, group, std::move(layers), client::OnlineIfNotFound};
    return Await<BundleManager::EncodedTileResponse>(
        [&](auto callback) { bundles_->GetEncodedTile(handle_, request, {}, std::move(callback)); });
  }

  BundleManager::DecodedTileResponse Decoded(std::vector<std::string> layers, geo::TileKey tile = kTile,
                                             const std::string& group = kGroup) {
    TileRequest request{tile, group, std::move(layers), client::OnlineIfNotFound};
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

/// Forwards to the default decoder, counting decodes. With HoldUntilCallers,
/// each decode first waits until that many callers are in the decode merger's
/// cycles, so that concurrent requests are known to have met before any
/// decode ends; without, decodes are only counted.
class CountingDecoder : public ::quellan::decoder::AbstractSchemaDecoder {
 public:
  /// Holds every later decode until `callers` callers are in `merger`'s
  /// cycles; a decode held for 10 s fails the test and goes on.
  void HoldUntilCallers(RequestsMerger<::quellan::decoder::QuellanTile, bool>& merger, std::size_t callers) {
    merger_ = &merger;
    callers_ = callers;
    met_.store(false);
  }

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
    if (merger_ != nullptr) {
      // Once the callers have met, every held decode goes on: a decode that
      // went on first may end its cycle, and its callers leave, before
      // another held decode looks at the count again.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!met_.load()) {
        if (merger_->GetCallerCount() >= callers_) {
          met_.store(true);
          break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          ADD_FAILURE() << "only " << merger_->GetCallerCount() << " of " << callers_ << " callers met";
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return inner_.Decode(name, data, size, std::move(configuration), tile);
  }
  bool HasLayerDecoder(const std::string& name) override { return inner_.HasLayerDecoder(name); }
  void RemoveLayerDecoders(const std::vector<std::string>& names) override { inner_.RemoveLayerDecoders(names); }
  void RemoveLayerDecoder(const std::string& name) override { inner_.RemoveLayerDecoder(name); }

  std::atomic<int> decodes{0};

 private:
  ::quellan::decoder::DefaultSchemaDecoder inner_;
  RequestsMerger<::quellan::decoder::QuellanTile, bool>* merger_ = nullptr;
  std::size_t callers_ = 0;
  std::atomic<bool> met_{false};
};

}  // namespace tesk::quellan::datastore::bundle_manager_test
