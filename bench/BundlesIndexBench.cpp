// BundlesIndex::FindBundle over a 100,000-entry bundle table (90% of the
// roots at level 10, 10% at level 12) for tiles 0 to 4 levels below their
// roots, against std::lower_bound over the same sorted
// roots: the same climb from the tile to its root in a plain vector of keys,
// and a single search for the root's own key (the least any lookup can do).
// Also the bundle manager's whole lookup: the layer group's index through
// CatalogIndexes::GetIndexFromCache (kept in memory after the first read from
// the cache of an offline catalog), then FindBundle.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/TempDefaultCache.h"
#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/BundlesIndex.h"
#include "mapsdk/catalog/Catalog.h"
#include "mapsdk/catalog/CatalogIndexes.h"
#include "platform/cache/KeyGenerator.h"

namespace {

using tesk::geo::TileKey;
using tesk::quellan::datastore::BundlesIndex;
using LayerGroupIndex = ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex;

constexpr std::size_t kBundles = 100000;
// Most bundles are rooted at one level, some deeper, as in a layer group
// whose dense areas are split further: a lookup below a shallow root then
// searches the deeper levels first.
constexpr std::int32_t kRootLevel = 10;
constexpr std::int32_t kDeepRootLevel = 12;
constexpr std::size_t kDeepBundles = 10000;
constexpr std::size_t kQueries = 4096;

struct Fixture {
  std::vector<std::uint64_t> roots;
  std::unique_ptr<BundlesIndex> index;
  std::shared_ptr<const LayerGroupIndex> message;
  // Per depth 0 to 4: tiles under random roots, and the roots they lie under.
  std::vector<std::vector<TileKey>> tiles;
  std::vector<std::vector<std::uint64_t>> root_of_tile;
};

std::vector<std::uint64_t> DistinctKeys(std::mt19937_64& random, std::int32_t level, std::size_t count) {
  const std::uint64_t side = std::uint64_t{1} << level;
  std::vector<std::uint64_t> keys;
  while (keys.size() < count) {
    for (std::size_t i = keys.size(); i < count; ++i) {
      keys.push_back(
          TileKey(static_cast<std::uint32_t>(random() % side), static_cast<std::uint32_t>(random() % side), level)
              .ToQuadKey64());
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  }
  return keys;
}

const Fixture& Data() {
  static const Fixture fixture = [] {
    Fixture f;
    std::mt19937_64 random(42);
    // Shallow roots, then deep roots under shallow tiles that are no root.
    std::vector<std::uint64_t> keys = DistinctKeys(random, kRootLevel, kBundles - kDeepBundles);
    const std::int32_t shift = 2 * (kDeepRootLevel - kRootLevel);
    for (std::uint64_t deep : DistinctKeys(random, kDeepRootLevel, 3 * kDeepBundles)) {
      if (keys.size() == kBundles) break;
      if (!std::binary_search(keys.begin(), keys.begin() + static_cast<std::ptrdiff_t>(kBundles - kDeepBundles),
                              deep >> shift)) {
        keys.push_back(deep);
      }
    }
    f.roots = keys;
    auto message = std::make_shared<LayerGroupIndex>();
    for (auto root : f.roots) {
      message->add_bundle_roots(root);
      message->add_bundle_sizes(1 << 20);
      message->add_bundle_compressed_kbytes(512);
    }
    f.index = std::make_unique<BundlesIndex>(message);
    f.message = message;
    for (std::int32_t depth = 0; depth <= 4; ++depth) {
      std::vector<TileKey> tiles;
      std::vector<std::uint64_t> roots;
      for (std::size_t q = 0; q < kQueries; ++q) {
        const std::uint64_t root = f.roots[random() % f.roots.size()];
        const TileKey root_tile = TileKey::FromQuadKey64(root);
        const std::uint32_t below = static_cast<std::uint32_t>(random() % (std::uint64_t{1} << (2 * depth)));
        const std::uint32_t row = (root_tile.Row() << depth) | (below >> depth);
        const std::uint32_t column = (root_tile.Column() << depth) | (below & ((1u << depth) - 1));
        tiles.emplace_back(row, column, root_tile.Level() + depth);
        roots.push_back(root);
      }
      // The lookups measured must be right.
      for (std::size_t q = 0; q < kQueries; ++q) {
        if (f.index->FindBundle(tiles[q]).root_tile_id != roots[q]) std::abort();
      }
      f.tiles.push_back(std::move(tiles));
      f.root_of_tile.push_back(std::move(roots));
    }
    return f;
  }();
  return fixture;
}

void BM_FindBundle(benchmark::State& state) {
  const Fixture& f = Data();
  const auto& tiles = f.tiles[static_cast<std::size_t>(state.range(0))];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.index->FindBundle(tiles[i++ % kQueries]));
  }
}
BENCHMARK(BM_FindBundle)->DenseRange(0, 4);

// The same climb over a plain vector of roots.
void BM_LowerBoundClimb(benchmark::State& state) {
  const Fixture& f = Data();
  const auto& tiles = f.tiles[static_cast<std::size_t>(state.range(0))];
  const std::uint64_t last = f.roots.back();
  std::size_t i = 0;
  for (auto _ : state) {
    std::uint64_t key = tiles[i++ % kQueries].ToQuadKey64();
    while (key > last) key >>= 2;
    std::uint64_t found = 0;
    for (auto end = f.roots.end(); key != 0; key >>= 2) {
      const auto it = std::lower_bound(f.roots.begin(), end, key);
      if (it != end && *it == key) {
        found = *it;
        break;
      }
      end = it;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LowerBoundClimb)->DenseRange(0, 4);

// One search for a key already known to be a root.
void BM_LowerBoundRootKey(benchmark::State& state) {
  const Fixture& f = Data();
  const auto& roots = f.root_of_tile[static_cast<std::size_t>(state.range(0))];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(*std::lower_bound(f.roots.begin(), f.roots.end(), roots[i++ % kQueries]));
  }
}
BENCHMARK(BM_LowerBoundRootKey)->DenseRange(0, 4);

constexpr char kBenchCatalog[] = "vkn:local:data::acct:roads";

/// An offline catalog whose cache holds the index partition "G" of layer
/// "index" at version 7, and its CatalogIndexes.
struct CachedIndexes {
  CachedIndexes() {
    const auto& cache = storage.cache;
    const std::string blob = Data().message->SerializeAsString();
    const std::string metadata = R"({"partition":"G","dataHandle":"h","dataSize":)" + std::to_string(blob.size()) + "}";
    using tesk::cache::KeyGenerator;
    cache->Write(KeyGenerator::CreatePartitionKey(kBenchCatalog, "index", "G", 7),
                 std::make_shared<std::vector<std::uint8_t>>(metadata.begin(), metadata.end()), 3600);
    cache->Write(KeyGenerator::CreateDataHandleKey(kBenchCatalog, "index", "h"),
                 std::make_shared<std::vector<std::uint8_t>>(blob.begin(), blob.end()), 3600);
    tesk::client::TeskClientSettings settings;
    settings.cache = cache;
    tesk::quellan::datastore::Catalog::CatalogSettings catalog_settings;
    catalog_settings.version = 7;
    catalog = std::make_unique<tesk::quellan::datastore::Catalog>(kBenchCatalog, catalog_settings, settings, false);
    indexes = std::make_unique<tesk::quellan::datastore::CatalogIndexes>(*catalog, settings);
    const auto first = indexes->GetIndexFromCache("G");
    if (!first.IsSuccessful() || first.GetResult()->GetBundles().size() != kBundles) std::abort();
  }
  ~CachedIndexes() {
    indexes.reset();
    catalog.reset();
  }

  tesk::bench::TempDefaultCache storage;
  std::unique_ptr<tesk::quellan::datastore::Catalog> catalog;
  std::unique_ptr<tesk::quellan::datastore::CatalogIndexes> indexes;
};

void BM_GetIndexFromCacheAndFindBundle(benchmark::State& state) {
  const Fixture& f = Data();
  static CachedIndexes cached;
  const auto& tiles = f.tiles[static_cast<std::size_t>(state.range(0))];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto index = cached.indexes->GetIndexFromCache("G");
    benchmark::DoNotOptimize(index.GetResult()->FindBundle(tiles[i++ % kQueries]));
  }
}
BENCHMARK(BM_GetIndexFromCacheAndFindBundle)->DenseRange(0, 4);

}  // namespace

BENCHMARK_MAIN();
