// The catalog manager's share of the loader's per-tile work over a warm
// cache: add the catalog (a new map catalog, the cache-only version query and
// the previous-version record, all under the manager's exclusive lock), one
// cached aggregated read, and the removal of the last reference. Beside it:
// the add and the removal alone (about the time the exclusive lock is held
// per tile), and the same cached aggregated read through an open catalog.
// The platform is the tests' loopback service; after the warm-up nothing
// reaches it.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <string>

#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace {

namespace read = tesk::dataservice::read;
using tesk::quellan::datastore::AddCatalogSettings;
using tesk::quellan::datastore::CatalogHandle;
using tesk::quellan::datastore::CatalogManager;
using tesk::quellan::datastore::DataStoreServerSettings;
using tesk::quellan::datastore::Error;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr char kLayer[] = "L";
constexpr std::int64_t kVersion = 180;
const tesk::geo::TileKey kTile(5, 6, 3);

/// A manager with its caches over a temporary folder, whose cache holds the
/// tile's quad tree and blob of layer kLayer at kVersion.
struct WarmManager {
  WarmManager() {
    service.SetQuadTree(kLayer, tesk::geo::TileKey(0, 0, 0).ToTileId(), 4,
                        R"({"subQuads":[{"subQuadKey":")" + std::to_string(kTile.ToQuadKey64()) +
                            R"(","dataHandle":"h"}],"parentQuads":[]})");
    service.SetBlob(kLayer, "h", std::string(16 * 1024, 'x'));
    const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
    DataStoreServerSettings settings;
    settings.network = network;
    settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(2);
    settings.lookup_endpoint_provider = service.Settings(network).lookup_endpoint_provider;
    settings.cache_settings.disk_path_mutable = temp.Join("mutable");
    settings.cache_settings.disk_path_protected = temp.Join("protected");
    manager = std::make_unique<CatalogManager>(std::move(settings));
    if (manager->CreateCaches() != Error::kNone) {
      return;
    }
    const CatalogHandle handle = Add();
    warm = Read(handle, tesk::client::OnlineIfNotFound) && Read(handle, tesk::client::CacheOnly);
    manager->RemoveReferenceAndWait(handle);
  }

  ~WarmManager() { manager.reset(); }

  CatalogHandle Add() {
    return manager->AddCatalogAndUpdatePreviousVersion(kCatalog, AddCatalogSettings(), kVersion).GetResult();
  }

  bool Read(CatalogHandle handle, tesk::client::FetchOptions option) {
    std::promise<bool> answer;
    manager->GetAggregatedTileData(handle, kLayer, kTile, option, {},
                                   [&answer](read::AggregatedDataResponse response) {
                                     answer.set_value(response.IsSuccessful() && response.GetResult().GetData());
                                   });
    return answer.get_future().get();
  }

  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service{kCatalog};
  std::unique_ptr<CatalogManager> manager;
  bool warm = false;
};

WarmManager& Warm() {
  static WarmManager warm;
  return warm;
}

void BM_ManagerPerTile(benchmark::State& state) {
  WarmManager& warm = Warm();
  if (!warm.warm) {
    state.SkipWithError("warm-up failed");
    return;
  }
  for (auto _ : state) {
    const CatalogHandle handle = warm.Add();
    const bool read = warm.Read(handle, tesk::client::CacheOnly);
    warm.manager->RemoveReferenceAndWait(handle);
    if (!read) {
      state.SkipWithError("cached read failed");
      break;
    }
  }
}
BENCHMARK(BM_ManagerPerTile)->UseRealTime();

void BM_ManagerAddAndRemove(benchmark::State& state) {
  WarmManager& warm = Warm();
  for (auto _ : state) {
    const CatalogHandle handle = warm.Add();
    warm.manager->RemoveReferenceAndWait(handle);
  }
}
BENCHMARK(BM_ManagerAddAndRemove)->UseRealTime();

void BM_CachedAggregatedRead(benchmark::State& state) {
  WarmManager& warm = Warm();
  const CatalogHandle handle = warm.Add();
  for (auto _ : state) {
    if (!warm.Read(handle, tesk::client::CacheOnly)) {
      state.SkipWithError("cached read failed");
      break;
    }
  }
  warm.manager->RemoveReferenceAndWait(handle);
}
BENCHMARK(BM_CachedAggregatedRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
