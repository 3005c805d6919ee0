// A map catalog's PatchAndStoreBundle (patch, CRC-32C check of the result,
// cache put under the target's data-handle key) on bundles of 1 MiB and
// 8 MiB, beside a plain Put of the same target bytes into the same cache:
// the cost a patched bundle adds over a downloaded one once both are in
// memory.
#include <benchmark/benchmark.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/BundlePatchCases.h"
#include "bench/TempDefaultCache.h"
#include "mapsdk/catalog/PartitionRecord.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "platform/cache/KeyGenerator.h"

namespace {

namespace patch_case = tesk::bench::bundle_patch;
using tesk::quellan::datastore::PartitionRecord;
using tesk::quellan::datastore::UlvoCatalog;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
constexpr char kGroup[] = "g";

/// A map catalog whose group "g" has a patcher at a difference of 1.
class PatchingCatalog : public UlvoCatalog {
 public:
  using UlvoCatalog::UlvoCatalog;
  void SetDifference() { SetSourceCatalog(nullptr, 1); }
};

struct Fixture {
  Fixture() {
    tesk::client::TeskClientSettings settings;
    settings.cache = storage.cache;
    UlvoCatalog::CatalogSettings catalog_settings;
    catalog_settings.version = 2;
    catalog = std::make_unique<PatchingCatalog>(kCatalog, catalog_settings, settings, false);
    catalog->SetDifference();
    catalog->StoreBundlePatcher(kGroup, patch_case::Group(), patch_case::Group());
  }
  ~Fixture() { catalog.reset(); }

  tesk::bench::TempDefaultCache storage;
  std::unique_ptr<PatchingCatalog> catalog;
};

Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

PartitionRecord TargetRecord(const patch_case::BundleCase& c) {
  auto metadata = c.metadata;
  metadata.SetDataHandle("target-" + std::to_string(c.target.size()));
  metadata.SetPartition(std::to_string(patch_case::kRoot.ToQuadKey64()));
  return PartitionRecord(std::move(metadata));
}

void BM_PatchAndStoreBundle(benchmark::State& state) {
  const patch_case::BundleCase& c = patch_case::CaseFor(state.range(0));
  Fixture& fixture = Shared();
  const auto source = std::make_shared<std::vector<std::uint8_t>>(*c.source);
  const auto patch = std::make_shared<std::vector<std::uint8_t>>(c.patch);
  const PartitionRecord record = TargetRecord(c);
  const auto first = fixture.catalog->PatchAndStoreBundle(kGroup, patch_case::kRoot, source, record, patch);
  if (!first || *first != c.target) {
    state.SkipWithError("the bundle patch does not rebuild the target");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.catalog->PatchAndStoreBundle(kGroup, patch_case::kRoot, source, record, patch));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.target.size()));
}
BENCHMARK(BM_PatchAndStoreBundle)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_PutTargetBundle(benchmark::State& state) {
  const patch_case::BundleCase& c = patch_case::CaseFor(state.range(0));
  Fixture& fixture = Shared();
  const auto target = std::make_shared<std::vector<std::uint8_t>>(c.target);
  const std::string key = tesk::cache::KeyGenerator::CreateDataHandleKey(kCatalog, kGroup, "plain");
  for (auto _ : state) {
    benchmark::DoNotOptimize(fixture.storage.cache->Put(key, target, std::numeric_limits<std::int64_t>::max()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.target.size()));
}
BENCHMARK(BM_PutTargetBundle)->Arg(1 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
