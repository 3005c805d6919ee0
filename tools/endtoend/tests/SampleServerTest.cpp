#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "com/varnok/platform/schema/quellan/v1/layers/RoadAttributeLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadGeometryLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadLayer.pb.h"
#include "com/varnok/platform/schema/quellan/v1/layers/RoadNameLayer.pb.h"
#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/server/DataStoreServer.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"

namespace tesk::endtoend {
namespace {

namespace datastore = quellan::datastore;
using datastore::DataStoreServer;

constexpr char kUlvo[] = "vkn:varnok:data::tesk-varnok:ulvo";
constexpr char kUlvoPatch[] = "vkn:varnok:data::tesk-varnok:ulvo-patch";
constexpr const char* kSampleTileIds[] = {"389114729", "389114732", "389114731", "389114734"};
const std::vector<std::string> kRenderingLayers = {"Road", "RoadAttribute", "RoadGeometry", "RoadName"};

std::string ReadSampleFile(const std::string& relative) {
  std::ifstream file(std::string(TESK_SAMPLE_CATALOG_DIR) + "/" + relative, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The text of a decoded rendering layer; empty for any other layer or form.
template <class... Layers>
std::string DecodedText(const ::quellan::decoder::LayerVariant& layer) {
  std::string text;
  (
      [&] {
        const auto* decoded = std::get_if<::quellan::decoder::DecodedLayer<Layers>>(&layer);
        if (decoded != nullptr && decoded->layer) {
          text = decoded->layer->ShortDebugString();
        }
      }(),
      ...);
  return text;
}

std::string LayerText(const ::quellan::decoder::LayerVariant& layer) {
  namespace layers = com::varnok::platform::schema::quellan::v1::layers;
  return DecodedText<layers::RoadLayer, layers::RoadAttributeLayer, layers::RoadGeometryLayer,
                     layers::RoadNameLayer>(layer);
}

// The data-store server over the sample catalog that the local platform
// service serves on loopback, with caches in a temporary folder that
// outlive each server, as the loader's per-tile data stores share theirs.
class SampleServerTest : public ::testing::Test {
 protected:
  using LayerResponses = std::map<std::string, datastore::AbstractDataStoreServer::LayerResponse>;

  void SetUp() override {
    std::string error;
    ASSERT_TRUE(localplatform::WriteRandomCredentials(temp_.Join("credentials.properties"), "", error)) << error;
    credentials_ = authentication::AccessKeyCredentials::ReadFromFile(temp_.Join("credentials.properties"));
    ASSERT_TRUE(credentials_.has_value());
  }

  // A failure is read with the warnings and errors the server logged.
  void TearDown() override {
    if (HasFailure()) {
      for (const std::string& line : logs_.Lines()) {
        if (line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) {
          std::cerr << line << "\n";
        }
      }
    }
  }

  void StartService(std::optional<std::int64_t> hide_above = std::nullopt) {
    localplatform::LocalPlatformSettings settings(*credentials_);
    settings.catalog_folder = TESK_SAMPLE_CATALOG_DIR;
    settings.port = 0;
    settings.hide_above = hide_above;
    settings.on_request = [this](const localplatform::RequestLogEntry& entry) { HoldPatchIndex(entry); };
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));
  }

  std::unique_ptr<DataStoreServer> MakeServer() {
    datastore::DataStoreServerSettings settings;
    settings.network = network_;
    settings.task_scheduler = scheduler_;
    settings.cache_settings.disk_path_mutable = temp_.Join("MutableCache");
    settings.cache_settings.disk_path_protected = temp_.Join("ProtectCache");
    const std::string lookup = service_->LookupUrl();
    const std::string catalogs = service_->CatalogEndpointUrl();
    settings.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
    settings.catalog_endpoint_provider = [catalogs](const client::VKN&) { return catalogs; };
    settings.retry_settings.max_attempts = 0;
    auto server = std::make_unique<DataStoreServer>(settings);
    EXPECT_EQ(server->Initialize(), datastore::Error::kNone);
    EXPECT_EQ(server->SetNetworkMode(true), datastore::Error::kNone);
    return server;
  }

  // Adds the map catalog as the loader does, with its patch catalog.
  datastore::CatalogHandle AddUlvo(DataStoreServer& server, std::optional<std::int64_t> version) {
    datastore::AddCatalogSettings settings;
    settings.version = version;
    settings.credentials =
        authentication::AccessKeyCredentials(credentials_->key_id, credentials_->secret, service_->TokenEndpointUrl());
    settings.patch_catalog = kUlvoPatch;
    settings.prewarm_catalog = true;
    settings.default_cache_expiration = 2592000;
    const auto added = server.AddCatalog(kUlvo, settings);
    EXPECT_TRUE(added.IsSuccessful()) << datastore::ErrorToString(added.GetError());
    return added.IsSuccessful() ? added.GetResult() : datastore::CatalogHandle{};
  }

  // The rendering layers of one tile, by layer name, once the load is done.
  static LayerResponses LoadRendering(DataStoreServer& server, datastore::CatalogHandle handle,
                                      const std::string& tile_id, client::FetchOptions fetch_option) {
    datastore::ServerLoadRequest request;
    request.tile_key = geo::TileKey::FromTileId(tile_id);
    request.fetch_option = fetch_option;
    for (const std::string& layer : kRenderingLayers) {
      request.AddLayer(handle, layer, datastore::ServerLoadRequest::LayerDataType::Decoded);
    }
    request.layer_groups.push_back({{"rendering"}, handle});
    auto answers = std::make_shared<LayerResponses>();
    auto mutex = std::make_shared<std::mutex>();
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> finished = done->get_future();
    server.Load(
        request,
        [answers, mutex](datastore::AbstractDataStoreServer::LayerResponse response) {
          std::lock_guard<std::mutex> lock(*mutex);
          answers->emplace(response.GetPayload().layer_name, std::move(response));
        },
        [done](client::ApiResponse<client::ApiNoResult, datastore::Error> response) {
          done->set_value(response.IsSuccessful());
        },
        client::CancellationContext());
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "tile " << tile_id << " not answered within 30 s";
      return {};
    }
    EXPECT_TRUE(finished.get()) << tile_id;
    std::lock_guard<std::mutex> lock(*mutex);
    return *answers;
  }

  // Prefetches the four rendering tiles; whether the prefetch succeeded.
  static bool PrefetchRendering(DataStoreServer& server, datastore::CatalogHandle handle) {
    datastore::PrefetchRequest request;
    for (const char* tile : kSampleTileIds) {
      request.tile_keys.push_back(geo::TileKey::FromTileId(tile));
    }
    request.layer_group = "rendering";
    auto prefetched = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = prefetched->get_future();
    const auto started = server.Prefetch(
        {handle}, request,
        [prefetched](client::ApiResponse<datastore::MultiRequestResult<datastore::PrefetchResult>, datastore::Error>
                         response) {
          prefetched->set_value(response.IsSuccessful() && !response.GetResult().empty());
        },
        nullptr);
    if (!started.IsSuccessful()) {
      ADD_FAILURE() << "prefetch refused: " << datastore::ErrorToString(started.GetError());
      return false;
    }
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "prefetch not answered within 30 s";
      return false;
    }
    return answer.get();
  }

  // Expects every rendering layer of the tile answered with its layer, and
  // gives the layers' texts joined.
  static std::string ExpectAllLayers(const LayerResponses& answers, const std::string& tile_id) {
    std::string text;
    for (const std::string& layer : kRenderingLayers) {
      const auto found = answers.find(layer);
      if (found == answers.end()) {
        ADD_FAILURE() << tile_id << ": no answer for " << layer;
        continue;
      }
      const auto& response = found->second;
      EXPECT_TRUE(response.IsSuccessful())
          << tile_id << " " << layer << ": " << datastore::ErrorToString(response.GetError());
      const std::string layer_text =
          response.IsSuccessful() && response.GetResult().layer ? LayerText(*response.GetResult().layer) : "";
      EXPECT_FALSE(layer_text.empty()) << tile_id << " " << layer << ": no decoded layer";
      text += layer_text + "\n";
    }
    return text;
  }

  // Once armed, an answer from the patch catalog's patch index waits until
  // the prefetch's bundle patcher is ready: a prefetch never waits for it,
  // and patches only when it is there by the time the index is read.
  void HoldPatchIndex(const localplatform::RequestLogEntry& entry) {
    if (!hold_patch_index_ || entry.target.find("/layers/patch-index/") == std::string::npos) {
      return;
    }
    ++held_patch_index_answers_;
    const std::string patcher_ready =
        "PrewarmPatching, bundle patcher ready, vkn='" + std::string(kUlvo) + "', layer_group=rendering";
    const std::string ready = logs_.WaitForLine(
        [&patcher_ready](const std::string& line) { return line.find(patcher_ready) != std::string::npos; });
    EXPECT_FALSE(ready.empty()) << "the bundle patcher was not ready within 10 s";
  }

  void ExpectOnlyLoopbackRequests() const {
    std::size_t sends = 0;
    for (const std::string& line : logs_.Lines()) {
      const auto at = line.find("Send request, url=");
      if (at != std::string::npos) {
        ++sends;
        EXPECT_EQ(line.compare(at + 18, 17, "http://127.0.0.1:"), 0) << line;
      }
    }
    EXPECT_GT(sends, 0u);
  }

  test::LogCapture logs_;
  std::atomic<bool> hold_patch_index_{false};
  std::atomic<int> held_patch_index_answers_{0};
  test::TempDirectory temp_;
  std::optional<authentication::AccessKeyCredentials> credentials_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  std::shared_ptr<thread::TaskScheduler> scheduler_ = std::make_shared<thread::ThreadPoolTaskScheduler>(4);
  std::unique_ptr<localplatform::LocalPlatformService> service_;
};

TEST_F(SampleServerTest, LoadsEveryLayerOfTheFourRenderingTiles) {
  StartService();
  auto server = MakeServer();
  const auto handle = AddUlvo(*server, 180);
  for (const char* tile : kSampleTileIds) {
    (void)ExpectAllLayers(LoadRendering(*server, handle, tile, client::OnlineIfNotFound), tile);
  }
  ExpectOnlyLoopbackRequests();
}

TEST_F(SampleServerTest, PrefetchedTilesLoadFromTheCacheAlone) {
  StartService();
  auto server = MakeServer();
  const auto handle = AddUlvo(*server, 180);
  ASSERT_TRUE(PrefetchRendering(*server, handle));

  const std::size_t requests_before = service_->RequestLog().size();
  for (const char* tile : kSampleTileIds) {
    (void)ExpectAllLayers(LoadRendering(*server, handle, tile, client::CacheOnly), tile);
  }
  EXPECT_EQ(service_->RequestLog().size(), requests_before);
  ExpectOnlyLoopbackRequests();
}

// What a prefetch answered: its error (kNone for a success) and reason.
struct PrefetchOutcome {
  datastore::Error error = datastore::Error::kNone;
  std::string reason;
};

// Waits for a started prefetch's answer.
PrefetchOutcome Await(const client::ApiResponse<client::CancellationToken, datastore::Error>& started,
                      std::future<PrefetchOutcome> answer) {
  if (!started.IsSuccessful()) {
    return {started.GetError(), "refused"};
  }
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return {datastore::Error::kTimeOut, "not answered within 30 s"};
  }
  return answer.get();
}

template <typename Response>
std::function<void(Response)> Outcome(const std::shared_ptr<std::promise<PrefetchOutcome>>& promise) {
  return [promise](Response response) {
    promise->set_value(response.IsSuccessful() ? PrefetchOutcome{}
                                               : PrefetchOutcome{response.GetError(), response.GetReason()});
  };
}

// The platform out of reach once the catalog was added: a prefetch of the
// block's four tiles fails with the lost connection however it is asked,
// through the server, the client's one catalog or all of the client's
// catalogs.
TEST_F(SampleServerTest, PrefetchWhileThePlatformIsOutOfReachFailsWithTheConnectionEveryWay) {
  StartService();
  std::shared_ptr<DataStoreServer> server = MakeServer();
  const auto handle = AddUlvo(*server, 180);
  datastore::DataStoreClient data_store_client(server, datastore::DataStoreClientSettings{});
  datastore::ClientCatalogSettings catalog;
  catalog.version = 180;
  ASSERT_TRUE(data_store_client.AddCatalog(kUlvo, std::move(catalog)).IsSuccessful());
  service_.reset();

  datastore::PrefetchRequest request;
  for (const char* tile : kSampleTileIds) {
    request.tile_keys.push_back(geo::TileKey::FromTileId(tile));
  }
  request.layer_group = "isa";
  using ServerAnswer = client::ApiResponse<datastore::MultiRequestResult<datastore::PrefetchResult>, datastore::Error>;
  using OneAnswer = client::ApiResponse<datastore::PrefetchResult, datastore::Error>;
  std::map<std::string, PrefetchOutcome> outcomes;
  {
    auto promise = std::make_shared<std::promise<PrefetchOutcome>>();
    outcomes["the server's"] =
        Await(server->Prefetch({handle}, request, Outcome<ServerAnswer>(promise), nullptr), promise->get_future());
  }
  {
    auto promise = std::make_shared<std::promise<PrefetchOutcome>>();
    outcomes["the client's one catalog"] = Await(
        data_store_client.Prefetch(0, request, Outcome<OneAnswer>(promise), nullptr), promise->get_future());
  }
  {
    auto promise = std::make_shared<std::promise<PrefetchOutcome>>();
    outcomes["the client's every catalog"] = Await(
        data_store_client.Prefetch(request, Outcome<ServerAnswer>(promise), nullptr), promise->get_future());
  }
  for (const auto& [way, outcome] : outcomes) {
    EXPECT_EQ(outcome.error, datastore::Error::kNetworkConnectionError)
        << way << ": " << datastore::ErrorToString(outcome.error) << " " << outcome.reason;
  }
}

TEST_F(SampleServerTest, PatchesTheCachedBundleForwardFrom179To180) {
  StartService(179);
  std::string before;
  {
    auto server = MakeServer();
    const auto handle = AddUlvo(*server, 179);
    for (const char* tile : kSampleTileIds) {
      before += ExpectAllLayers(LoadRendering(*server, handle, tile, client::OnlineIfNotFound), tile);
    }
  }
  EXPECT_NE(before.find("Hill Lane"), std::string::npos);
  EXPECT_EQ(before.find("Lantern Alley"), std::string::npos);

  service_->Publish();
  const std::size_t published_at = service_->RequestLog().size();
  // Loads never wait for the layer group's bundle patcher and find the
  // bundle through the quad tree while the layer-group index is not cached,
  // so they download the 180 bundle; the prefetch takes the patching road,
  // its patch index held until the patcher it starts building is ready.
  hold_patch_index_ = true;
  std::string after;
  {
    auto server = MakeServer();
    const auto handle = AddUlvo(*server, 180);
    EXPECT_TRUE(PrefetchRendering(*server, handle));
    for (const char* tile : kSampleTileIds) {
      after += ExpectAllLayers(LoadRendering(*server, handle, tile, client::OnlineIfNotFound), tile);
    }
  }
  EXPECT_NE(after.find("Hill Road"), std::string::npos);
  EXPECT_NE(after.find("Lantern Alley"), std::string::npos);
  EXPECT_EQ(after.find("Hill Lane"), std::string::npos);

  // The 180 bundle is rebuilt from the cached 179 bundle and a patch, never
  // downloaded.
  const nlohmann::json manifest = nlohmann::json::parse(ReadSampleFile("manifest.json"));
  std::string bundle_180;
  for (const auto& catalog : manifest.at("catalogs")) {
    if (catalog.at("vkn") == kUlvo) {
      bundle_180 = catalog.at("layers").at("rendering").at("180").at(0).at("dataHandle");
    }
  }
  ASSERT_FALSE(bundle_180.empty());
  ExpectOnlyLoopbackRequests();
  EXPECT_GT(held_patch_index_answers_.load(), 0);
  EXPECT_FALSE(logs_.Contains("ParallelPrefetch, no bundle patcher for layer group"));
  std::size_t patch_blobs = 0;
  const auto log = service_->RequestLog();
  for (std::size_t i = published_at; i < log.size(); ++i) {
    patch_blobs += log[i].target.find("/layers/rendering-patch/data/") != std::string::npos ? 1 : 0;
    EXPECT_EQ(log[i].target.find("/layers/rendering/data/" + bundle_180), std::string::npos) << log[i].target;
  }
  EXPECT_GT(patch_blobs, 0u);
}

}  // namespace
}  // namespace tesk::endtoend
