// Removal of one offline region of 10,000 bundles beside a region that stays
// (it keeps 256 of them), in a map catalog over a default cache: the bundle
// coverage alone (which bundles the region reaches, less the kept ones), the
// whole removal (coverage and the catalog's deletions), and as baseline the
// same cache keys removed straight from the cache. Every round refills the
// cache first, untimed.
#include <benchmark/benchmark.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/offline/common/ForEachCoveredTile.h"
#include "mapsdk/offline/jobs/RemoveRegionsHelper.h"
#include "platform/cache/DefaultCache.h"
#include "platform/cache/KeyGenerator.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace {

using tesk::geo::TileKey;
using tesk::quellan::datastore::BundlesIndex;
using tesk::quellan::datastore::CatalogMetadataType;
using tesk::quellan::datastore::MapRegionStatus;
using tesk::quellan::datastore::RemoveRegionsHelper;
using tesk::quellan::datastore::UlvoCatalog;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr char kLayer[] = "A";
constexpr std::int64_t kVersion = 7;

/// The catalog, its cache and the two regions.
struct RemovalSetup {
  RemovalSetup() {
    tesk::cache::CacheSettings cache_settings;
    cache_settings.disk_path_mutable = temp.Join("mutable");
    cache = std::make_shared<tesk::cache::DefaultCache>(cache_settings);
    opened = cache->Open() == tesk::cache::DefaultCache::OpenResult::Success;
    tesk::client::TeskClientSettings settings = service.Settings(network);
    settings.cache = cache;
    UlvoCatalog::CatalogSettings catalog_settings;
    catalog_settings.version = kVersion;
    catalog = std::make_shared<UlvoCatalog>(kCatalog, catalog_settings, settings, false);

    auto message = std::make_shared<BundlesIndex::LayerGroupIndex>();
    for (std::int32_t x = 0; x < 100; ++x) {
      for (std::int32_t y = 0; y < 100; ++y) {
        roots.push_back(TileKey(x, y, 12).ToQuadKey64());
      }
    }
    std::sort(roots.begin(), roots.end());
    for (std::uint64_t root : roots) {
      message->add_bundle_roots(root);
      message->add_bundle_sizes(1024);
    }
    index = std::make_shared<BundlesIndex>(message);
    removed.id = 1;
    removed.layer_groups = {kLayer};
    removed.tiles = roots;
    kept.id = 2;
    kept.layer_groups = {kLayer};
    kept.tiles = {TileKey(0, 0, 8).ToQuadKey64()};
  }

  /// Stores every bundle's partition record and data.
  void Fill() {
    tesk::dataservice::read::repository::PartitionsCacheRepository partitions(tesk::client::VKN(kCatalog), kLayer,
                                                                              cache);
    tesk::dataservice::read::repository::DataCacheRepository data(tesk::client::VKN(kCatalog), cache);
    tesk::dataservice::read::model::Partitions records;
    std::vector<tesk::dataservice::read::model::Partition> list;
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(256, 1);
    for (std::uint64_t root : roots) {
      tesk::dataservice::read::model::Partition partition;
      partition.SetPartition(std::to_string(root));
      partition.SetDataHandle("h" + std::to_string(root));
      data.Put(bytes, kLayer, partition.GetDataHandle());
      list.push_back(std::move(partition));
    }
    records.SetPartitions(std::move(list));
    partitions.Put(records, kVersion, std::nullopt, false);
  }

  /// The cache keys of every bundle that the removal deletes.
  std::vector<std::string> Keys(const std::set<std::uint64_t>& bundles) {
    tesk::dataservice::read::repository::PartitionsCacheRepository partitions(tesk::client::VKN(kCatalog), kLayer,
                                                                              cache);
    std::vector<std::string> keys;
    for (std::uint64_t root : bundles) {
      for (std::string& key : partitions.GetPartitionKeys(std::to_string(root), kVersion)) {
        keys.push_back(std::move(key));
      }
    }
    return keys;
  }

  /// The bundles the removal reaches, less those the kept region covers.
  std::set<std::uint64_t> Coverage() const {
    std::set<std::uint64_t> keep;
    tesk::quellan::datastore::ForEachCoveredTile(
        *index, kept.tiles, [&keep](const tesk::quellan::datastore::Bundle& b) { keep.insert(b.root_tile_id); });
    std::set<std::uint64_t> reached;
    tesk::quellan::datastore::ForEachCoveredTile(*index, removed.tiles, [&](const tesk::quellan::datastore::Bundle& b) {
      if (keep.count(b.root_tile_id) == 0) {
        reached.insert(b.root_tile_id);
      }
    });
    return reached;
  }

  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service{kCatalog};
  std::shared_ptr<tesk::http::Network> network =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(1);
  std::shared_ptr<tesk::cache::DefaultCache> cache;
  bool opened = false;
  std::shared_ptr<UlvoCatalog> catalog;
  std::vector<std::uint64_t> roots;
  std::shared_ptr<const BundlesIndex> index;
  MapRegionStatus removed;
  MapRegionStatus kept;
};

void BM_RemovalCoverage(benchmark::State& state) {
  RemovalSetup setup;
  for (auto _ : state) {
    benchmark::DoNotOptimize(setup.Coverage());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * setup.roots.size()));
}
BENCHMARK(BM_RemovalCoverage)->Unit(benchmark::kMillisecond);

void BM_RemoveRegionsData(benchmark::State& state) {
  RemovalSetup setup;
  if (!setup.opened) {
    state.SkipWithError("cache did not open");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    setup.Fill();
    RemoveRegionsHelper helper({setup.removed, setup.kept}, {}, nullptr);
    state.ResumeTiming();
    const auto answer = helper.RemoveRegionsData({{kLayer, setup.index}}, *setup.catalog, {1}, {2},
                                                 CatalogMetadataType::kPartitions, true);
    if (!answer.IsSuccessful()) {
      state.SkipWithError("the removal failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * setup.roots.size()));
}
BENCHMARK(BM_RemoveRegionsData)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RemoveKeysFromCache(benchmark::State& state) {
  RemovalSetup setup;
  if (!setup.opened) {
    state.SkipWithError("cache did not open");
    return;
  }
  const std::set<std::uint64_t> bundles = setup.Coverage();
  for (auto _ : state) {
    state.PauseTiming();
    setup.Fill();
    std::vector<std::string> keys = setup.Keys(bundles);
    for (std::uint64_t root : bundles) {
      keys.push_back(tesk::cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, "h" + std::to_string(root)));
    }
    state.ResumeTiming();
    for (const std::string& key : keys) {
      setup.cache->Remove(key);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * setup.roots.size()));
}
BENCHMARK(BM_RemoveKeysFromCache)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
