/*
 * Checks how the size of a catalog update is estimated from the journal's regions, the published
 * indexes and the bundle versions. A loopback service publishes the target version, the fixture's
 * journal describes what is installed, and a cache helper hands out the target catalog and counts
 * its release. Catalog work runs on the fixture's scheduler, but the answer is queued on a manual
 * one, so a test decides when it arrives. Estimate starts a request, and RunAnswerTask waits for
 * that queued task, runs it and returns the response.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/catalog/tests/MemoryCacheHelper.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/SizeEstimationHelper.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore {
namespace {
namespace size_estimation_test {

namespace proto = com::varnok::platform::schema::quellan::v1;
using test::LogCapture;
using Response = SizeEstimationHelper::Response;

// Two tests script this path to replace the service's own answer for the partitions of "isa".
constexpr char kIsaQuery[] = "/query/v1/layers/isa/partitions";

/// A map catalog that counts its patching set-ups.
class CountingCatalog : public UlvoCatalog {
 public:
  using UlvoCatalog::UlvoCatalog;

  // Counts and then forwards unchanged, so the catalog behaves as it would without the counter.
  void InitializePatching(std::int64_t source_version, client::CancellationContext context,
                          Callback<PatchReadyResponse> callback, bool store_in_cache) override {
    ++patching_calls;
    UlvoCatalog::InitializePatching(source_version, std::move(context), std::move(callback), store_in_cache);
  }

  // Atomic because the set-up may be called from a scheduler thread.
  std::atomic<int> patching_calls{0};
};

/// A memory cache helper that makes target catalogs over the test's client
/// settings, owns them and notes their release.
class TargetCatalogHelper : public test::MemoryCacheHelper {
 public:
  using test::MemoryCacheHelper::CreateCatalog;

  explicit TargetCatalogHelper(client::TeskClientSettings settings) : settings_(std::move(settings)) {}

  // Holds one catalog at a time: a second call would destroy the first while pointers to it may
  // still be in use, so an estimate has to release its catalog before the next one starts.
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, const CatalogSettings& settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    catalog_ = std::make_unique<CountingCatalog>(vkn, settings, settings_, true);
    created_version = settings.version;
    return NonOwningPtr<UlvoCatalog>(catalog_.get());
  }

  void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) override {
    std::unique_ptr<CountingCatalog> released;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A pointer to some other catalog destroys nothing here, but is still cleared and counted
      // below.
      if (catalog.Get() == catalog_.get()) {
        // The count is copied now because the catalog, and its counter with it, is about to be
        // destroyed.
        patching_calls = catalog_->patching_calls.load();
        released = std::move(catalog_);
      }
    }
    catalog.Reset();
    // The catalog is destroyed outside the lock, so its destructor can't block on mutex_ or hold
    // it up. The release is counted last, so whoever sees the new count knows the catalog is gone.
    released.reset();
    ++releases;
  }

  // Empty until the first CreateCatalog, so it also tells whether a target catalog was made at
  // all.
  std::optional<std::int64_t> created_version;
  std::atomic<int> releases{0};
  int patching_calls = 0;

 private:
  client::TeskClientSettings settings_;
  std::mutex mutex_;
  std::unique_ptr<CountingCatalog> catalog_;
};

/// The installed catalog at 179 with regions 1 (tile 21, under bundle 5)
/// and 2 (tile 25, under bundle 6) in layer group "isa"; the service
/// publishes version 180 with "isa" bundles 5 (unchanged, at 179) and 6
/// (changed, at 180), and "rendering", which no region holds, with bundle 5.
class SizeEstimationHelperTest : public catalog_manager_test::CatalogManagerFixture {
 protected:
  SizeEstimationHelperTest() {
    proto::configuration::Configuration configuration;
    for (const char* group : {"isa", "rendering"}) {
      (*(*configuration.mutable_layer_groups())[group].mutable_layers_extended())["L-5"].set_layer_bitset_index(1);
    }
    catalog_test::PublishConfiguration(service_, configuration);
    // Each triple is root, size in bytes and compressed kilobytes: bundle 6 has 2000 bytes and
    // counts 2 KB compressed.
    PublishIndex("isa", {{5, 1000, 1}, {6, 2000, 2}});
    PublishIndex("rendering", {{5, 500, 1}});
    // The version on a bundle decides if it changed: 179 equals the installed version and 180 lies
    // above it.
    PublishBundle("isa", "5", 179);
    PublishBundle("isa", "6", 180);
    PublishBundle("rendering", "5", 180);
    proto::configuration::Configuration map_packages;
    // A tile's ancestor one level up is its key divided by 4: 21 / 4 gives bundle 5 and 25 / 4
    // gives bundle 6, so each region touches a different bundle.
    for (const auto& [id, tile] : {std::pair<std::uint64_t, std::uint64_t>{1, 21}, {2, 25}}) {
      auto* region = map_packages.mutable_map_packages()->add_regions();
      region->set_id(id);
      region->add_data_tiles(tile);
    }
    Publish("configuration", "map_packages", "hm", map_packages.SerializeAsString());
    // This is the version an estimate uses when its request names none.
    service_.SetLatestVersion(180);

    manager_ = MakeManager();
    installed_ = manager_->AddCatalogOnly(kCatalog, At(), 179).GetResult();
    // Known to the manager but absent from the journal, which makes it the catalog without
    // installed regions.
    empty_ = manager_->AddCatalogOnly(kOther, At(), 179).GetResult();

    client::TeskClientSettings client_settings = service_.Settings(network_);
    // A scripted error must be the final answer; a retry would reach the service's normal one.
    client_settings.retry_settings.max_attempts = 0;
    client_settings.task_scheduler = scheduler_;
    client_settings.cache = manager_->GetGeneralizedCache();
    cache_helper_ = std::make_shared<TargetCatalogHelper>(client_settings);
    helper_settings_ = settings_;
    // Tasks queued through the helper's settings wait in answers_, while the catalogs keep the
    // fixture's scheduler and go on by themselves.
    helper_settings_.task_scheduler = answers_;

    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *cache_helper_);
    journal_->Modify([](journal::CommonJournal& journal) {
      journal.catalogs.push_back({kCatalog, 179, {}, {}});
      for (const auto& [id, tile] : {std::pair<std::uint64_t, std::uint64_t>{1, 21}, {2, 25}}) {
        journal::RegionEntry region;
        region.id = id;
        // Only "isa" is installed, which makes "rendering" a new layer group whenever a request
        // names it.
        region.catalogs.push_back({kCatalog, 0, {"isa"}, {tile}, RegionStatus::kInstalled});
        journal.regions.push_back(region);
      }
      return false;  // kept in memory only
    });
  }

  // The journal was built over the manager and is dropped before it; both go before the base
  // fixture's service and network.
  ~SizeEstimationHelperTest() override {
    journal_.reset();
    manager_.reset();
  }

  struct Bundle {
    std::uint64_t root;
    std::uint64_t size;
    std::uint64_t kbytes;
  };

  // The index keeps roots, sizes and kilobytes in three parallel lists matched by position, so
  // each bundle must add to all three.
  void PublishIndex(const std::string& group, const std::vector<Bundle>& bundles) {
    proto::index::LayerGroupIndex index;
    for (const Bundle& bundle : bundles) {
      index.add_bundle_roots(bundle.root);
      index.add_bundle_sizes(bundle.size);
      index.add_bundle_compressed_kbytes(bundle.kbytes);
    }
    Publish("index", group, "i" + group, index.SerializeAsString());
  }

  void PublishBundle(const std::string& group, const std::string& id, std::int64_t version) {
    test::LoopbackDataService::Partition partition;
    partition.id = id;
    // Group and id together keep handles apart: bundle 5 is "isa5" in one group and "rendering5"
    // in the other.
    partition.data_handle = group + id;
    partition.version = version;
    service_.AddPartition(group, partition);
  }

  // Passing false builds a helper without a cache helper, which is one of the refusal cases.
  std::shared_ptr<SizeEstimationHelper> MakeHelper(bool with_cache_helper = true) {
    return std::make_shared<SizeEstimationHelper>(manager_.get(), helper_settings_,
                                                  with_cache_helper ? cache_helper_ : nullptr);
  }

  /// Starts the estimate and runs the answer task once it is queued; the
  /// answer must come from that task.
  Response Estimate(std::shared_ptr<SizeEstimationHelper> helper, CatalogHandle handle,
                    EstimatedUpdateSizeRequest request) {
    std::optional<Response> answer;
    helper->EstimateUpdateSize(
        handle, journal_, request,
        [this, &answer](Response response) {
          // Taken inside the callback, so it shows if the target catalog was already released when
          // the answer arrived.
          releases_at_answer_ = cache_helper_->releases.load();
          answer = response;
        },
        client::CancellationContext());
    // The callback writes to a local variable by reference, so this function must not return
    // before the answer task has run.
    return RunAnswerTask(answer);
  }

  Response RunAnswerTask(std::optional<Response>& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers_->Pending() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Until RunAll the answer must be empty; a value here means the callback was called directly
    // from a worker thread.
    EXPECT_FALSE(answer.has_value()) << "answered outside the scheduler";
    // Demands exactly one queued task, with priority 500, and so fails on a second answer too.
    EXPECT_EQ(answers_->PendingPriorities(), std::deque<std::uint32_t>{500});
    answers_->RunAll();
    if (!answer) {
      ADD_FAILURE() << "no answer";
      // Reading an empty optional would be undefined, so a failed wait is reported and replaced by
      // an error response.
      return Response(Error::kUnknown);
    }
    return *answer;
  }

  static EstimatedUpdateSizeRequest Request(std::optional<std::int64_t> version,
                                            std::vector<std::string> layer_groups) {
    EstimatedUpdateSizeRequest request;
    request.version = version;
    request.layer_groups = std::move(layer_groups);
    return request;
  }

  std::shared_ptr<test::ManualTaskScheduler> answers_ = std::make_shared<test::ManualTaskScheduler>();
  std::unique_ptr<CatalogManager> manager_;
  CatalogHandle installed_ = 0;
  CatalogHandle empty_ = 0;
  std::shared_ptr<TargetCatalogHelper> cache_helper_;
  DataStoreServerSettings helper_settings_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  // The start value -1 tells a callback that has not run from one that saw no release.
  int releases_at_answer_ = -1;
};

TEST_F(SizeEstimationHelperTest, EstimatesChangedAndNewLayerGroups) {
  LogCapture log;
  auto helper = MakeHelper();
  // Naming no version makes the helper look up the latest one, which is 180.
  const Response response = Estimate(helper, installed_, Request(std::nullopt, {"isa", "rendering"}));
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  const EstimatedUpdateSizeResult& result = response.GetResult();
  ASSERT_EQ(result.regions.size(), 2U);
  // Region 1: isa bundle 5 unchanged (size only), rendering bundle 5 new.
  EXPECT_EQ(result.regions[0].region_id, 1U);
  // The size adds every bundle the region touches, 1000 for "isa" and 500 for "rendering". The
  // compressed size counts what must be fetched, here just the 1 KB of the new group.
  EXPECT_EQ(result.regions[0].size, 1500U);
  EXPECT_EQ(result.regions[0].compressed_size, 1024U);
  // Region 2: isa bundle 6 changed at 180.
  EXPECT_EQ(result.regions[1].region_id, 2U);
  EXPECT_EQ(result.regions[1].size, 2000U);
  // The 2 KB from the index are turned into bytes: 2 * 1024.
  EXPECT_EQ(result.regions[1].compressed_size, 2048U);
  // The totals add the regions first, 1500 + 2000 and 1024 + 2048, and then apply the margin once.
  EXPECT_EQ(result.total_size, AddSizeMargin(3500));
  EXPECT_EQ(result.total_compressed_size, AddSizeMargin(3072));

  // The target catalog was made at the latest version, never patched (no
  // patch catalog) and released before the answer.
  EXPECT_EQ(cache_helper_->created_version, 180);
  // This reads the number copied in ReleaseCatalog, so it has a meaning only after the release.
  EXPECT_EQ(cache_helper_->patching_calls, 0);
  EXPECT_EQ(releases_at_answer_, 1);
  const std::string handle = std::to_string(installed_);
  const std::string started = log.WaitForLine(
      [](const std::string& line) { return line.find("SizeEstimationHelper - EstimateUpdateSize(0x") != std::string::npos; });
  const std::string expected_start = ") Started, catalog_handle_=" + handle +
                                     ", request=[version=<none>, layer_groups=[isa, rendering]]";
  // Guards the subtraction in the next check: with a shorter line it would wrap around and substr
  // would throw.
  ASSERT_GE(started.size(), expected_start.size());
  // The id after "0x" differs from run to run, so only the end of the line is compared.
  EXPECT_EQ(started.substr(started.size() - expected_start.size()), expected_start);
  EXPECT_NE(started.find("[INFO] SizeEstimationHelper - EstimateUpdateSize(0x"), std::string::npos);
  EXPECT_TRUE(log.Contains("[INFO] SizeEstimationHelper - Layer groups, update_layer_groups_=[isa], "
                           "new_layer_groups_=[rendering]"));
  EXPECT_TRUE(log.Contains(") Finished successfully, catalog_handle_=" + handle));
}

TEST_F(SizeEstimationHelperTest, AVirtualRegionIsSlicedFromItsJournalTiles) {
  // Bundle 6 lies only under a virtual region now, which the map packages
  // do not list: its change is seen only if the region's journal tiles are
  // sliced.
  constexpr std::uint64_t kVirtual = (std::uint64_t{1} << 63) | 7;
  journal_->Modify([](journal::CommonJournal& journal) {
    // The last region is the one with tile 25. Only its id changes, so bundle 6 still belongs to
    // it through the journal.
    journal.regions.back().id = kVirtual;
    return false;
  });
  const Response response = Estimate(MakeHelper(), installed_, Request(180, {"isa"}));
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  const EstimatedUpdateSizeResult& result = response.GetResult();
  ASSERT_EQ(result.regions.size(), 2U);
  EXPECT_EQ(result.regions[1].region_id, kVirtual);
  EXPECT_EQ(result.regions[1].size, 2000U);
  EXPECT_EQ(result.regions[1].compressed_size, 2048U);
  // Region 1 holds only the unchanged bundle 5 and adds nothing, so the total is the 2048 of the
  // virtual region.
  EXPECT_EQ(result.total_compressed_size, AddSizeMargin(2048));
}

TEST_F(SizeEstimationHelperTest, RefusalsAnswerPreconditionFailed) {
  struct Case {
    const char* name;
    bool with_cache_helper;
    bool unknown_handle;
    bool empty_catalog;
    EstimatedUpdateSizeRequest request;
    std::string line;
  };
  const std::string installed = ", catalog_handle_=" + std::to_string(installed_);
  // At 179 the target equals the installed version, so existing groups have nothing to update and
  // only new ones could count: {"isa"} is already installed and leaves none. At 180 with no groups
  // there is nothing to compare either.
  const Case cases[] = {
      {"no cache helper", false, false, false, Request(180, {"isa"}), "No cache helper"},
      {"unknown handle", true, true, false, Request(180, {"isa"}),
       "Catalog not found, abort, catalog_handle_=" + std::to_string(installed_ + 1000)},
      {"target below the installed version", true, false, false, Request(178, {"isa"}),
       "Invalid target version, abort" + installed + ", target_version=178, base_version_=179"},
      {"same version without layer groups", true, false, false, Request(179, {}),
       "Expected layer groups in request, abort" + installed + ", target_version=179, base_version_=179"},
      {"no installed regions", true, false, true, Request(180, {"isa"}),
       "No installed regions found, catalog_handle_=" + std::to_string(empty_)},
      {"nothing to update", true, false, false, Request(180, {}), "No layer groups to update" + installed},
      {"same version, installed groups only", true, false, false, Request(179, {"isa"}),
       "No layer groups to update" + installed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // Adding 1000 gives a handle the fixture has not been issued. An unknown handle takes
    // precedence over the empty catalog.
    const CatalogHandle handle = c.unknown_handle ? installed_ + 1000 : (c.empty_catalog ? empty_ : installed_);
    const Response response = Estimate(MakeHelper(c.with_cache_helper), handle, c.request);
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), Error::kPreconditionFailed);
    const auto lines = log.Lines();
    // The message must also end the line, which the length check ensures: trailing text after the
    // expected words makes the search fail.
    const auto refusal = std::find_if(lines.begin(), lines.end(), [&c](const std::string& line) {
      return line.find("[WARN] SizeEstimationHelper - EstimateUpdateSize(") != std::string::npos &&
             line.find(") " + c.line) != std::string::npos && line.size() == line.find(") " + c.line) + 2 + c.line.size();
    });
    ASSERT_NE(refusal, lines.end());
    // The search starts at the refusal, so the closing line has to come after it and not before.
    const auto finished = std::find_if(refusal, lines.end(), [&](const std::string& line) {
      return line.find("Finished with error, catalog_handle_=" + std::to_string(handle) +
                       ", error=kPreconditionFailed") != std::string::npos;
    });
    EXPECT_NE(finished, lines.end());
  }
  // The cache helper is shared by all cases, so a single zero covers them: every refusal comes
  // before a target catalog is released.
  EXPECT_EQ(cache_helper_->releases.load(), 0);
}

TEST_F(SizeEstimationHelperTest, ARefusedRegistrationAnswersCancelledWithoutTheLoader) {
  auto helper = MakeHelper();
  // Cancelling first means the helper refuses to register new work, so the estimate fails at that
  // step and not in a request.
  helper->CancelAll();
  LogCapture log;
  const Response response = Estimate(helper, installed_, Request(180, {"isa"}));
  EXPECT_EQ(response.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(log.Contains("[WARN] SizeEstimationHelper - Failed to prefetch prerequisites, catalog_handle_=" +
                           std::to_string(installed_) + ", error=kRequestCancelled"));
  EXPECT_FALSE(log.Contains("MapRegionsDataDownloader"));
  // The target catalog had already been made when the registration was refused, and it still has
  // to be given back.
  EXPECT_EQ(cache_helper_->releases.load(), 1);
}

TEST_F(SizeEstimationHelperTest, APartitionNameThatIsNoNumberEndsTheEstimate) {
  test::LoopbackDataService::Partition odd;
  // Reading just the leading digits would take "6x" as bundle 6; the name must be rejected as a
  // whole.
  odd.id = "6x";
  odd.data_handle = "odd";
  odd.version = 180;
  service_.AddPartition("odd", odd);
  // The "odd" layer exists just to produce a well-formed body, which is then served as the answer
  // for "isa".
  service_.Script(kIsaQuery, {test::LoopbackAnswer(200, service_.PartitionsBody("odd"))
                                  .Header("Content-Type", "application/json")});
  LogCapture log;
  const Response response = Estimate(MakeHelper(), installed_, Request(180, {"isa"}));
  EXPECT_EQ(response.GetError(), Error::kInvalidData);
  EXPECT_TRUE(log.Contains(") Failed to get metadata, catalog_handle_=" + std::to_string(installed_) +
                           ", error=kInvalidData"));
}

TEST_F(SizeEstimationHelperTest, ALateAnswerReachesAHelperItsOwnerLetGo) {
  auto release = std::make_shared<test::Gate>();
  // The 503 is held until the gate opens, which keeps the estimate unfinished while the owner lets
  // go.
  service_.ScriptHeld(kIsaQuery, test::LoopbackAnswer(503), release);
  std::optional<Response> answer;
  auto helper = MakeHelper();
  helper->EstimateUpdateSize(installed_, journal_, Request(180, {"isa"}),
                             [&answer](Response response) { answer = response; }, client::CancellationContext());
  // The owner lets go while the metadata answer is held.
  const std::weak_ptr<SizeEstimationHelper> watch = helper;
  helper.reset();
  // The running estimate must hold the helper by itself, as the test has given up its only
  // reference.
  EXPECT_FALSE(watch.expired());
  // Has to come before the wait below, since no answer is queued while the request is held.
  release->Open();
  const Response response = RunAnswerTask(answer);
  EXPECT_EQ(response.GetError(), Error::kServiceUnavailable);
  // Once the answer task has run, nothing may keep the helper alive; a leftover reference would
  // show here as a leak.
  EXPECT_TRUE(watch.expired());
}

}  // namespace size_estimation_test
}  // namespace
}  // namespace tesk::quellan::datastore
