// Removal of one offline region beside a region that stays (it keeps 256 of
// its bundles), in a map catalog over a default cache, for regions of 1,024,
// 4,096 and 10,000 bundles (the argument): the bundle coverage alone (which
// bundles the region reaches, less the kept ones), the whole removal
// (coverage and the catalog's deletions), and as baseline the same cache
// keys removed straight from the cache. Every round refills the cache first,
// untimed. Items are the bundles removed, so a removal linear in what it
// removes shows the same time per item at every size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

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

using tesk::cache::DefaultCache;
using tesk::geo::TileKey;
using tesk::quellan::datastore::BundlesIndex;
using tesk::quellan::datastore::CatalogMetadataType;
using tesk::quellan::datastore::MapRegionStatus;
using tesk::quellan::datastore::RemoveRegionsHelper;
using tesk::quellan::datastore::UlvoCatalog;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr char kLayer[] = "A";
constexpr std::int64_t kVersion = 7;

/// The catalog, its cache and the two regions: the removed one holds the
/// first `bundles` level-12 tiles of a square from tile (0, 0), row by row;
/// the kept one is the level-8 tile (0, 0), which covers 16 by 16 of them.
struct RemovalSetup {
  explicit RemovalSetup(std::int64_t bundles) {
    cache_settings.disk_path_mutable = temp.Join("mutable");
    cache = std::make_shared<DefaultCache>(cache_settings);
    opened = cache->Open() == DefaultCache::OpenResult::Success;
    tesk::client::TeskClientSettings settings = service.Settings(network);
    settings.cache = cache;
    UlvoCatalog::CatalogSettings catalog_settings;
    catalog_settings.version = kVersion;
    catalog = std::make_shared<UlvoCatalog>(kCatalog, catalog_settings, settings, false);

    auto message = std::make_shared<BundlesIndex::LayerGroupIndex>();
    const auto side = static_cast<std::int32_t>(std::ceil(std::sqrt(static_cast<double>(bundles))));
    for (std::int32_t y = 0; y < side && static_cast<std::int64_t>(roots.size()) < bundles; ++y) {
      for (std::int32_t x = 0; x < side && static_cast<std::int64_t>(roots.size()) < bundles; ++x) {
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

  /// Stores every bundle's partition record and data, as a download leaves
  /// them: on disk, and the most recent ones in the memory tier. A cache of
  /// its own writes them, without the disk sync per write that the
  /// catalog's cache does (in a setup of 20,000 writes the syncs alone take
  /// minutes), while the catalog's cache is closed; that one then reopens
  /// and reads every value back in the order of the writes.
  bool Fill() {
    cache->Close();
    {
      tesk::cache::CacheSettings unsynced = cache_settings;
      unsynced.enforce_immediate_flush = false;
      const auto writer = std::make_shared<DefaultCache>(unsynced);
      if (writer->Open() != DefaultCache::OpenResult::Success) {
        return false;
      }
      Write(writer);
    }
    // What the writer left unsynced must not reach the disk during the
    // timed removal, where each of its syncs would wait for it.
    ::sync();
    if (cache->Open() != DefaultCache::OpenResult::Success) {
      return false;
    }
    for (std::uint64_t root : roots) {
      cache->Read(tesk::cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, Handle(root)));
    }
    for (std::uint64_t root : roots) {
      cache->Read(tesk::cache::KeyGenerator::CreatePartitionKey(kCatalog, kLayer, std::to_string(root), kVersion));
    }
    return true;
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

  static std::string Handle(std::uint64_t root) { return "h" + std::to_string(root); }

  /// One partition record and one blob per bundle.
  void Write(const std::shared_ptr<DefaultCache>& target) const {
    tesk::dataservice::read::repository::PartitionsCacheRepository partitions(tesk::client::VKN(kCatalog), kLayer,
                                                                              target);
    tesk::dataservice::read::repository::DataCacheRepository data(tesk::client::VKN(kCatalog), target);
    tesk::dataservice::read::model::Partitions records;
    std::vector<tesk::dataservice::read::model::Partition> list;
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(256, 1);
    for (std::uint64_t root : roots) {
      tesk::dataservice::read::model::Partition partition;
      partition.SetPartition(std::to_string(root));
      partition.SetDataHandle(Handle(root));
      data.Put(bytes, kLayer, partition.GetDataHandle());
      list.push_back(std::move(partition));
    }
    records.SetPartitions(std::move(list));
    partitions.Put(records, kVersion, std::nullopt, false);
  }

  tesk::test::TempDirectory temp;
  tesk::cache::CacheSettings cache_settings;
  tesk::test::LoopbackDataService service{kCatalog};
  std::shared_ptr<tesk::http::Network> network =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(1);
  std::shared_ptr<DefaultCache> cache;
  bool opened = false;
  std::shared_ptr<UlvoCatalog> catalog;
  std::vector<std::uint64_t> roots;
  std::shared_ptr<const BundlesIndex> index;
  MapRegionStatus removed;
  MapRegionStatus kept;
};

/// The region sizes. The removals run one round each, which keeps a case
/// under a minute even where a disk sync takes milliseconds; their times
/// vary with the disk's load, so compare medians of a few repetitions
/// (--benchmark_repetitions).
void RegionSizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1024)->Arg(4096)->Arg(10000)->ArgName("bundles");
}

void BM_RemovalCoverage(benchmark::State& state) {
  RemovalSetup setup(state.range(0));
  std::int64_t reached = 0;
  for (auto _ : state) {
    const std::set<std::uint64_t> bundles = setup.Coverage();
    reached = static_cast<std::int64_t>(bundles.size());
    benchmark::DoNotOptimize(bundles);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * reached);
}
BENCHMARK(BM_RemovalCoverage)->Apply(RegionSizes)->Unit(benchmark::kMillisecond);

void BM_RemoveRegionsData(benchmark::State& state) {
  RemovalSetup setup(state.range(0));
  if (!setup.opened) {
    state.SkipWithError("cache did not open");
    return;
  }
  const auto reached = static_cast<std::int64_t>(setup.Coverage().size());
  for (auto _ : state) {
    state.PauseTiming();
    if (!setup.Fill()) {
      state.SkipWithError("cache did not reopen");
      return;
    }
    RemoveRegionsHelper helper({setup.removed, setup.kept}, {}, nullptr);
    state.ResumeTiming();
    const auto answer = helper.RemoveRegionsData({{kLayer, setup.index}}, *setup.catalog, {1}, {2},
                                                 CatalogMetadataType::kPartitions, true);
    if (!answer.IsSuccessful()) {
      state.SkipWithError("the removal failed");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * reached);
}
BENCHMARK(BM_RemoveRegionsData)->Apply(RegionSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RemoveKeysFromCache(benchmark::State& state) {
  RemovalSetup setup(state.range(0));
  if (!setup.opened) {
    state.SkipWithError("cache did not open");
    return;
  }
  const std::set<std::uint64_t> bundles = setup.Coverage();
  for (auto _ : state) {
    state.PauseTiming();
    if (!setup.Fill()) {
      state.SkipWithError("cache did not reopen");
      return;
    }
    std::vector<std::string> keys = setup.Keys(bundles);
    for (std::uint64_t root : bundles) {
      keys.push_back(tesk::cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, RemovalSetup::Handle(root)));
    }
    state.ResumeTiming();
    for (const std::string& key : keys) {
      setup.cache->Remove(key);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * bundles.size()));
}
BENCHMARK(BM_RemoveKeysFromCache)->Apply(RegionSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
