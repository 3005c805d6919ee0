// A cached blob read through a catalog (request registration, tags, the
// completion) beside the same read through the layer client directly, on
// one and four threads. Both read CacheOnly from a default cache, without a
// scheduler, so the reader answers on the calling thread.
#include <benchmark/benchmark.h>


#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/TempDefaultCache.h"
#include "mapsdk/catalog/Catalog.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"

namespace {

namespace read = tesk::dataservice::read;
using tesk::quellan::datastore::Catalog;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";

/// One cache with one blob, a catalog and a layer client over it; shared by
/// every benchmark thread.
struct CachedLayer {
  CachedLayer() {
    const auto& cache = storage.cache;
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(4096, 7);
    read::repository::DataCacheRepository(tesk::client::VKN(kCatalog), cache).Put(bytes, "L", "h");
    tesk::client::TeskClientSettings settings;
    settings.cache = cache;
    Catalog::CatalogSettings catalog_settings;
    catalog_settings.version = 7;
    catalog = std::make_unique<Catalog>(kCatalog, catalog_settings, settings, true);
    client = std::make_unique<read::VersionedLayerClient>(tesk::client::VKN(kCatalog), "L", 7, settings);
  }
  ~CachedLayer() {
    catalog.reset();
    client.reset();
  }

  tesk::bench::TempDefaultCache storage;
  std::unique_ptr<Catalog> catalog;
  std::unique_ptr<read::VersionedLayerClient> client;
};

CachedLayer& Layer() {
  static CachedLayer layer;
  return layer;
}

void BM_CatalogGetDataCached(benchmark::State& state) {
  Catalog& catalog = *Layer().catalog;
  for (auto _ : state) {
    bool found = false;
    catalog.GetData("L", std::nullopt, "h", tesk::client::CacheOnly, std::nullopt, {},
                    [&found](read::DataResponse response) { found = response.IsSuccessful(); });
    benchmark::DoNotOptimize(found);
    if (!found) {
      state.SkipWithError("cached read failed");
      break;
    }
  }
}
BENCHMARK(BM_CatalogGetDataCached)->Threads(1)->Threads(4)->UseRealTime();

void BM_LayerClientGetDataCached(benchmark::State& state) {
  read::VersionedLayerClient& client = *Layer().client;
  for (auto _ : state) {
    bool found = false;
    read::DataRequest request;
    request.WithDataHandle("h").WithFetchOption(tesk::client::CacheOnly);
    client.GetData(request, [&found](read::DataResponse response) { found = response.IsSuccessful(); });
    benchmark::DoNotOptimize(found);
    if (!found) {
      state.SkipWithError("cached read failed");
      break;
    }
  }
}
BENCHMARK(BM_LayerClientGetDataCached)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
