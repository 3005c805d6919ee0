// One prefetch slice of 1,000 bundles fetched bundle by bundle, as an offline
// prefetch job fetches the slices of a "partitions" catalog: the cache check
// of every bundle, then 1, 4 or 16 download lanes through a map catalog over
// the tests' loopback data service, each bundle's metadata written to the
// cache and its 4 KiB of data downloaded and stored. Reported as bundles per
// second. Every round uses fresh data handles, so each bundle is downloaded.
//
// Beside it, the data-store server's Prefetch of the same 1,000 bundles
// (4 KiB each, one layer group over the same loopback service): the layer
// group's configuration and index, four quad trees and every bundle, all
// downloaded anew each round after the server's cache was cleared. Reported
// the same way, so the two paths compare in bundles per second.
#include <benchmark/benchmark.h>

#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/datastore/server/DataStoreServerImpl.h"
#include "mapsdk/offline/jobs/CachePrefetchBase.h"
#include "platform/cache/DefaultCache.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/FixtureCatalog.h"
#include "tests/support/LoopbackDataService.h"
#include "tests/support/TempDirectory.h"

namespace {

using tesk::quellan::datastore::CachePrefetchBase;
using tesk::quellan::datastore::NonOwningPtr;
using tesk::quellan::datastore::PartitionRecord;
using tesk::quellan::datastore::PrefetchSlice;
using tesk::quellan::datastore::RegionsProgress;
using tesk::quellan::datastore::UlvoCatalog;

constexpr char kCatalog[] = "vkn:local:data::acct:roads";
// The length of the tile lists, the totals in the job's progress and the divisor behind the
// reported rate all come from this number.
constexpr std::size_t kBundles = 1000;

/// A prefetch job of one slice over one catalog, every bundle with metadata.
class SliceJob : public CachePrefetchBase {
 public:
  SliceJob(NonOwningPtr<UlvoCatalog> catalog, std::uint32_t lanes, std::string handle_prefix)
      : CachePrefetchBase(0, std::nullopt, std::nullopt, lanes, {1}),
        catalog_(catalog),
        prefix_(std::move(handle_prefix)) {
    // The progress is in place before a slice can run. Region 1 is the id that Run gives its
    // slice, and both totals expect kBundles bundles, so Run has to be called with that many
    // tiles.
    RegionsProgress progress({1});
    progress.AddContainer(1, 1);
    progress.LeafStatus(1).total = kBundles;
    progress.RequestedStatus(1).total = kBundles;
    SetProgress(std::move(progress));
  }

  /// Fetches the slice; true when it ended without error.
  bool Run(const std::vector<tesk::geo::TileKey>& tiles) {
    PrefetchSlice slice;
    slice.layer_group = std::make_shared<const std::string>("A");
    slice.region_id = 1;
    slice.tiles.assign(tiles.begin(), tiles.end());
    // The slice goes through the job's own queue and is taken back with TakeNextSlice instead of
    // being passed on directly; when nothing is handed out, the run counts as failed.
    Slices().Pending().push_front(std::move(slice));
    const auto next = TakeNextSlice();
    if (next.slice == nullptr) {
      return false;
    }
    // A promise gives out its future only once, so a job can run one slice; a second Run would
    // throw here. The benchmark therefore makes a new job for each round.
    auto done = ended_.get_future();
    DownloadSlice(*next.slice, tesk::client::CancellationContext());
    // Blocks until OnSliceCompleted delivers the outcome, which also keeps the slice held by next
    // alive for the whole download.
    return done.get();
  }

  void Cancel(std::uint8_t /*kind*/) override {}
  bool UsesPartitionsMetadata(std::size_t /*catalog_handle*/) override { return true; }
  // Answers from memory, with no metadata request. The data handle is the job's prefix followed by
  // the partition id: with prefix "r0-", partition "5" gets "r0-5". The benchmark stores its blobs
  // under prefix plus ToTileId(), so both sides must build the name alike or the download finds
  // nothing. Kinds other than kBundle have no record.
  std::optional<PartitionRecord> FindMetadata(std::size_t /*catalog_handle*/, const std::string& /*layer_group*/,
                                              const std::string& partition_id, MetadataKind kind) override {
    if (kind != MetadataKind::kBundle) {
      return std::nullopt;
    }
    tesk::dataservice::read::model::Partition partition;
    partition.SetPartition(partition_id);
    partition.SetDataHandle(prefix_ + partition_id);
    return PartitionRecord(std::move(partition));
  }

 protected:
  // Wakes the thread blocked in Run, with true when there is no error. It may be called once per
  // job, because setting the promise a second time throws.
  void OnSliceCompleted(std::size_t /*catalog_handle*/, std::uint64_t /*region_id*/, bool /*last*/,
                        std::optional<tesk::client::ApiError> error) override {
    ended_.set_value(!error.has_value());
  }
  void OnMetadataPrefetched(std::optional<tesk::client::ApiError> /*error*/) override {}
  NonOwningPtr<UlvoCatalog> GetCatalog(std::size_t /*catalog_handle*/) override { return catalog_; }
  // The job has no status listener, and the report override below drops whatever it is given.
  bool HasStatusCallback() override { return false; }
  void ReportRegionStatus(const tesk::quellan::datastore::CommonRegionStatus& /*status*/,
                          tesk::quellan::datastore::Error /*error*/) override {}
  bool IsPatchMetadataRequired(std::size_t /*catalog_handle*/) override { return false; }
  void FailUnlessFinished() override {}

 private:
  // Not owned: the benchmark's shared_ptr, declared outside the loop, keeps the catalog alive
  // while its jobs run.
  NonOwningPtr<UlvoCatalog> catalog_;
  std::string prefix_;
  std::promise<bool> ended_;
};

// Builds the service, cache and catalog once, then runs one new job per round. The cache is kept
// between rounds; what makes a round download again is its new handle prefix, not an empty cache.
void BM_SlicePrefetchByBundle(benchmark::State& state) {
  // Declared first and so destroyed last: the folder outlives the locals that use the cache files
  // in it.
  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service(kCatalog);
  const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(16);
  tesk::cache::CacheSettings cache_settings;
  cache_settings.disk_path_mutable = temp.Join("mutable");
  auto cache = std::make_shared<tesk::cache::DefaultCache>(cache_settings);
  // The cache is opened here, before the catalog receives it through the settings; if that fails
  // the benchmark ends before its timed loop.
  if (cache->Open() != tesk::cache::DefaultCache::OpenResult::Success) {
    state.SkipWithError("cache did not open");
    return;
  }
  tesk::client::TeskClientSettings settings = service.Settings(network);
  settings.cache = cache;
  settings.retry_settings.max_attempts = 0;
  settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(4);
  UlvoCatalog::CatalogSettings catalog_settings;
  catalog_settings.version = 7;
  auto catalog = std::make_shared<UlvoCatalog>(kCatalog, catalog_settings, settings, true);

  std::vector<tesk::geo::TileKey> tiles;
  for (std::uint32_t i = 0; i < kBundles; ++i) {
    // Lays the tiles out in runs of 64, which keeps them distinct: i = 130 gives (2, 2) and the
    // last, i = 999, gives (15, 39), all at level 10.
    tiles.emplace_back(i / 64, i % 64, 10);
  }
  const std::string bundle(4096, 'b');
  std::size_t round = 0;
  for (auto _ : state) {
    // Storing 1,000 blobs and building the job is preparation, so the timer stands still until the
    // job is ready to run.
    state.PauseTiming();
    const std::string prefix = "r" + std::to_string(round++) + "-";
    for (const auto& tile : tiles) {
      service.SetBlob("A", prefix + tile.ToTileId(), bundle);
    }
    // The benchmark argument, 1, 4 or 16, is the number of lanes. The prefix must be the one the
    // blobs were just stored under.
    auto job = std::make_shared<SliceJob>(NonOwningPtr<UlvoCatalog>(catalog.get()),
                                          static_cast<std::uint32_t>(state.range(0)), prefix);
    state.ResumeTiming();
    // Run returns only after the completion callback, so the timed part covers the slice from
    // queueing to its last bundle.
    if (!job->Run(tiles)) {
      state.SkipWithError("the slice ended with an error");
      return;
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBundles));
  state.SetLabel("bundles");
}
// Timed by the wall clock, because the benchmark thread waits on a future while the slice is
// fetched and its own CPU time would leave that wait out.
BENCHMARK(BM_SlicePrefetchByBundle)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// Publishes the configuration and index once, then gives each round new blobs and the quad trees
// that name them. Checks after each answer make sure that the round covered every tile and really
// downloaded every bundle, so a round served from a cache cannot pass as a fast one.
void BM_ServerPrefetchOfTheSameBundles(benchmark::State& state) {
  using tesk::quellan::datastore::AddCatalogSettings;
  using tesk::quellan::datastore::DataStoreServerImpl;
  using tesk::quellan::datastore::DataStoreServerSettings;
  using tesk::quellan::datastore::Error;
  using tesk::quellan::datastore::MultiRequestResult;
  using tesk::quellan::datastore::PrefetchRequest;
  using tesk::quellan::datastore::PrefetchResult;
  using PrefetchResponse = tesk::client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
  constexpr char kGroup[] = "A";

  tesk::test::TempDirectory temp;
  tesk::test::LoopbackDataService service(kCatalog);
  service.SetLatestVersion(180);
  const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(16);
  const tesk::client::TeskClientSettings client_settings = service.Settings(network);
  DataStoreServerSettings settings;
  settings.network = network;
  settings.task_scheduler = std::make_shared<tesk::thread::ThreadPoolTaskScheduler>(4);
  settings.lookup_endpoint_provider = client_settings.lookup_endpoint_provider;
  settings.retry_settings = client_settings.retry_settings;
  // Has to follow the copy of the retry settings, which would overwrite it.
  settings.retry_settings.max_attempts = 0;
  settings.cache_settings.disk_path_mutable = temp.Join("mutable");
  settings.cache_settings.disk_path_protected = temp.Join("protected");

  // Every bundle a root of its own at level 10, 256 under each level-6 tile,
  // where the quad trees of depth 4 that answer them sit.
  std::vector<tesk::geo::TileKey> tiles;
  std::vector<std::uint64_t> roots;
  for (std::uint32_t i = 0; i < kBundles; ++i) {
    // Fills one 16 by 16 block after another, each under its own level-6 tile. For i = 300 the
    // block is 1 and the place in it 44, giving 16 + 2 = 18 and 12; four levels up, dividing by
    // 16, that is (1, 0). The 1,000 tiles make four blocks, the last with 232 tiles.
    tiles.emplace_back(16 * (i / 256) + (i % 256) / 16, i % 16, 10);
    roots.push_back(tiles.back().ToQuadKey64());
  }
  tesk::test::FixtureCatalog fixture(service);
  // Published before the server is set up and not repeated in the loop, since neither depends on
  // the round's data handles.
  fixture.PublishConfiguration({{kGroup, {{"L-10", 1, tesk::test::FixtureCatalog::kAttributeMessage}}}});
  fixture.PublishIndex(kGroup, roots);

  DataStoreServerImpl server(settings);
  if (server.Initialize() != Error::kNone) {
    state.SkipWithError("Initialize failed");
    return;
  }
  AddCatalogSettings catalog;
  // The same version that the service was told is the latest.
  catalog.version = 180;
  catalog.prewarm_catalog = false;
  const auto added = server.AddCatalog(kCatalog, catalog);
  if (!added.IsSuccessful()) {
    state.SkipWithError("AddCatalog failed");
    return;
  }
  PrefetchRequest request;
  request.tile_keys = tiles;
  request.layer_group = kGroup;

  const std::string bundle(4096, 'b');
  std::size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!server.ClearCache()) {
      state.SkipWithError("ClearCache failed");
      return;
    }
    const std::string prefix = "r" + std::to_string(round++) + "-";
    // Maps the id of each level-6 tile to the comma-separated JSON entries of the bundles below
    // it; the surrounding object is added when the tree is published.
    std::map<std::string, std::string> quad_trees;
    for (const auto& tile : tiles) {
      const std::string handle = prefix + tile.ToTileId();
      service.SetBlob(kGroup, handle, bundle);
      // Creates an empty string for the first bundle of a tree, and that emptiness is what leaves
      // out the comma before the first entry.
      std::string& entries = quad_trees[tile.ChangedLevelTo(6).ToTileId()];
      // The levels belong together: tiles at level 10, parents at level 6, so sub-keys of depth 4
      // and the same 4 passed to SetQuadTree. The dataSize written here is the length of the
      // bundle string and has to change with it.
      entries += (entries.empty() ? "" : ",") + std::string(R"({"subQuadKey":")") +
                 std::to_string(tile.GetSubQuadKey64(4)) + R"(","version":7,"dataHandle":")" + handle +
                 R"(","dataSize":4096})";
    }
    for (const auto& [parent, entries] : quad_trees) {
      service.SetQuadTree(kGroup, parent, 4, R"({"subQuads":[)" + entries + R"(],"parentQuads":[]})");
    }
    // The service's request list runs on from round to round, so its length now marks where this
    // round's blob requests begin.
    const std::size_t requests_before = service.Requests("blob").size();
    state.ResumeTiming();

    std::promise<PrefetchResponse> answered;
    const auto started = server.Prefetch(
        {added.GetResult()}, request, [&answered](PrefetchResponse response) { answered.set_value(std::move(response)); },
        nullptr);
    // Once refused, the request is not waited for: the future below might never be answered.
    if (!started.IsSuccessful()) {
      state.SkipWithError("Prefetch refused");
      return;
    }
    const PrefetchResponse response = answered.get_future().get();

    state.PauseTiming();
    // A failed answer is mapped to end(), so the one check below catches a failure, an answer
    // without this catalog and an answer with too few tiles.
    const auto found = response.IsSuccessful() ? response.GetResult().find(added.GetResult())
                                               : response.GetResult().end();
    if (found == response.GetResult().end() || found->second.tile_keys.size() != kBundles) {
      state.SkipWithError("the prefetch did not cover every bundle");
      return;
    }
    std::size_t downloaded = 0;
    const auto blob_requests = service.Requests("blob");
    for (std::size_t i = requests_before; i < blob_requests.size(); ++i) {
      // Counts only blobs of this round. The dash that ends the prefix matters: "/data/r1-" does
      // not match a handle of round 10, which starts with "r10-".
      downloaded += blob_requests[i].path.find("/data/" + prefix) != std::string::npos ? 1 : 0;
    }
    // Only a shortfall is an error; a bundle requested twice raises the count and still passes.
    if (downloaded < kBundles) {
      state.SkipWithError("a bundle was not downloaded");
      return;
    }
    // The checks were untimed. The timer must run again here, because the next round begins by
    // pausing it and the end of the loop stops it as well.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBundles));
  state.SetLabel("bundles");
}
BENCHMARK(BM_ServerPrefetchOfTheSameBundles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
