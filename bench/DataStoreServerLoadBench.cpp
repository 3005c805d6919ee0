// The server's decoded load: the fan-out alone over a bundle manager that
// answers every layer at once (1, 3 and 10 catalogs of one layer each), and
// one warm-cache load through the real bundle manager of a catalog on the
// tests' loopback data service. Both wait for on_done, so the time per
// iteration is the latency of one load, thread hand-offs included.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mapsdk/datastore/server/BundleManager.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace {

using tesk::quellan::datastore::AddCatalogSettings;
using tesk::quellan::datastore::BundleManager;
using tesk::quellan::datastore::CatalogHandle;
using tesk::quellan::datastore::CatalogLoadRequest;
using tesk::quellan::datastore::DataStoreServerImpl;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::LayerLoadPayload;
using tesk::quellan::datastore::LayerLoadResult;
using tesk::quellan::datastore::RequestedLayer;
using tesk::quellan::datastore::ServerLoadRequest;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";

/// Answers every layer with success, on the calling thread.
class InstantBundleManager : public BundleManager {
 public:
  using BundleManager::BundleManager;

  // Calls on_layer once per requested layer, in request order, and then on_done once, all before
  // returning. A request without layers still gets its on_done, so a waiting caller is released.
  // The layer names, cancellation context and layer groups callback are ignored.
  void LoadLayers(CatalogHandle catalog_handle, const CatalogLoadRequest& request, std::vector<std::string>,
                  LayerCallback on_layer, tesk::client::CancellationContext, LoadDoneCallback on_done,
                  LayerGroupsCallback) override {
    for (const RequestedLayer& layer : request.layers) {
      // The payload carries the handle and layer name, which tie the empty result to the layer
      // that was asked for.
      LayerLoadPayload payload;
      payload.catalog_handle = catalog_handle;
      payload.layer_name = layer.name;
      on_layer(LayerResponse(LayerLoadResult{}, payload));
    }
    on_done(LoadDoneResponse(tesk::client::ApiNoResult{}, tesk::client::NetworkStatistics()));
  }
};

/// Waits for one load's on_done.
class Done {
 public:
  // Notifies while holding the mutex, so the waiter cannot leave Wait before the notification has
  // been made.
  void Set() {
    std::lock_guard lock(mutex_);
    done_ = true;
    condition_.notify_one();
  }
  // The predicate covers both orders: if Set ran first, the wait returns at once, and a spurious
  // wake-up goes back to sleep. The flag is then cleared under the same lock, ready for the next
  // load. It is a flag and not a count, so each Set needs its own Wait before the next one.
  void Wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return done_; });
    done_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable condition_;
  bool done_ = false;
};

// Holds what a server needs, but not the server. The benchmarks declare the server after the
// platform, so it is destroyed first, while the service, folders and done are still alive.
struct Platform {
  Platform() {
    const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
    settings.network = network;
    settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(2);
    settings.lookup_endpoint_provider = service.Settings(network).lookup_endpoint_provider;
    settings.cache_settings.disk_path_mutable = temp.Join("mutable");
    settings.cache_settings.disk_path_protected = temp.Join("protected");
    service.SetLatestVersion(180);
  }

  /// One load; false when a layer failed.
  bool Load(DataStoreServerImpl& server, const ServerLoadRequest& request) {
    // The layer callback writes this local through a reference, so on_done has to be the last
    // callback of a load. Once it has set done, this function may return and the variable is gone.
    // The mutex inside done also makes writes that precede on_done visible here.
    bool ok = true;
    server.Load(
        request, [&ok](const BundleManager::LayerResponse& layer) { ok = ok && layer.IsSuccessful(); },
        [this](const tesk::client::ApiResponse<tesk::client::ApiNoResult, Error>&) { done.Set(); },
        tesk::client::CancellationContext());
    done.Wait();
    return ok;
  }

  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service{kCatalog};
  DataStoreServerSettings settings;
  Done done;
};

void BM_LoadFanOut(benchmark::State& state) {
  Platform platform;
  // Replaces only the factory of the bundle manager; the server itself is the real one, so what is
  // timed is its own splitting and joining of the load.
  DataStoreServerImpl::Parts parts;
  parts.make_bundle_manager = [](auto catalogs, auto decoder, auto political_view) {
    return std::make_shared<InstantBundleManager>(catalogs, decoder, political_view);
  };
  DataStoreServerImpl server(platform.settings, parts);
  if (server.Initialize() != Error::kNone) {
    state.SkipWithError("Initialize failed");
    return;
  }
  ServerLoadRequest request;
  request.tile_key = tesk::geo::TileKey(1, 2, 3);
  // No catalog is added: the handles are simply counted up, which works because the instant
  // manager never looks them up. An argument of 3 gives handles 1, 2 and 3, each with a layer
  // named L, so the layers differ by catalog alone.
  for (CatalogHandle handle = 1; handle <= static_cast<CatalogHandle>(state.range(0)); ++handle) {
    request.layers.push_back({ServerLoadRequest::LayerDataType::Decoded, "L", handle});
  }
  for (auto _ : state) {
    if (!platform.Load(server, request)) {
      state.SkipWithError("a layer failed");
      return;
    }
  }
}
BENCHMARK(BM_LoadFanOut)->Arg(1)->Arg(3)->Arg(10)->Unit(benchmark::kMicrosecond);

// Argument 1: the caches verify block checksums, as the programs open them;
// 0: they do not.
void BM_LoadWarmCacheEndToEnd(benchmark::State& state) {
  Platform platform;
  // Must be set before the server is constructed below, since the settings are handed over there.
  platform.settings.cache_settings.open_options =
      state.range(0) != 0 ? tesk::cache::kVerifyChecksums : tesk::cache::kOpenDefault;
  tesk::test::FixtureCatalog fixture(platform.service);
  fixture.PublishConfiguration({{"roads", {{"B-0", 1, "ulvo.B"}}}});
  const tesk::geo::TileKey root(0, 0, 0);
  // The bundle is published for the same root tile that the request asks for.
  fixture.PublishBundle("roads", root, tesk::test::FixtureCatalog::RootBundle({{1, "encoded-b"}}));
  DataStoreServerImpl server(platform.settings);
  AddCatalogSettings catalog;
  catalog.version = 180;
  if (server.Initialize() != Error::kNone) {
    state.SkipWithError("Initialize failed");
    return;
  }
  const auto added = server.AddCatalog(kCatalog, catalog);
  if (!added.IsSuccessful()) {
    state.SkipWithError("AddCatalog failed");
    return;
  }
  ServerLoadRequest request;
  request.tile_key = root;
  request.layers.push_back({ServerLoadRequest::LayerDataType::Encoded, "B", added.GetResult()});
  if (!platform.Load(server, request)) {  // warms the cache
    state.SkipWithError("first load failed");
    return;
  }
  // Counted after the first load, so the requests for configuration, catalog and bundle made up to
  // here are left out.
  const std::size_t requests = platform.service.Requests().size();
  for (auto _ : state) {
    if (!platform.Load(server, request)) {
      state.SkipWithError("load failed");
      return;
    }
  }
  // Shows whether the loads stayed in the cache. With 12 requests before the loop and still 12
  // after 1000 loads it is 0, and one request in each load would make it 1.
  state.counters["requests_per_load"] = benchmark::Counter(
      static_cast<double>(platform.service.Requests().size() - requests) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_LoadWarmCacheEndToEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
