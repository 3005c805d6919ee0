/*
 * Checks the set-up that makes a catalog ready to patch, the refusals before it is ready, and the
 * reads of patch data afterwards, against two loopback services. In the set-up tests a source
 * version is cached first, then a catalog is made and InitializePatching picks a patch version,
 * reads its patch info and moves the patching state. The tests judge that state together with the
 * answer, the log line and the requests that reached the patch service. The order matters:
 * compatible versions, patch info and held answers must be in place before the set-up starts, and
 * a LogCapture before the call whose line it looks for.
 */
#include <gtest/gtest.h>

#include <limits>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/PatchCatalog.h"
#include "mapsdk/catalog/tests/UlvoCatalogPatchingFixture.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace ulvo_patching_test {

namespace read = dataservice::read;

// Adds a way to stop the set-up halfway, while it waits for the partition query of its patch info,
// so that the state in between can be observed.
class UlvoCatalogPatchingTest : public UlvoCatalogPatchingFixture {
 protected:
  // Path of the partition query that leads to the patch info. HoldPatchInfo scripts its held
  // answer for this path.
  static constexpr char kPatchInfoQuery[] = "/query/v1/layers/patch-info/partitions";

  std::string PatchPrefix() const { return std::string(kPatchCatalog); }

  // Holds the patch info until the gate opens, so that waiters queue while
  // the set-up runs.
  std::shared_ptr<test::Gate> HoldPatchInfo() {
    auto held = std::make_shared<test::Gate>();
    // The held answer carries the service's own partition list, so once the gate opens the set-up
    // goes on as if it had not been delayed.
    patch_service_.ScriptHeld(kPatchInfoQuery, test::LoopbackAnswer(200, patch_service_.PartitionsBody("patch-info")),
                              held);
    return held;
  }
};

// The fixture lists patch versions 7 and 8, both depending on version 180, and the log must name
// 7: the first match in answer order wins. The difference is 180 - 170 = 10, the upper end of the
// supported range 4 to 10.
TEST_F(UlvoCatalogPatchingTest, SetUpEndsReadyWithTheFirstMatchingPatchVersion) {
  PrepareSource();
  auto catalog = MakePatchable();
  // The gate has to be in place before InitializePatching. Otherwise the set-up could end before
  // the state is compared with kInitializing and before the waiters have queued.
  auto held = HoldPatchInfo();
  test::LogCapture log;
  std::promise<UlvoCatalog::PatchReadyResponse> promise;
  catalog->InitializePatching(kSourceVersion, {}, Into(promise), true);
  EXPECT_EQ(catalog->GetPatchingState(), State::kInitializing);
  std::vector<bool> waiters;
  std::mutex mutex;
  for (int i = 0; i < 2; ++i) {
    catalog->WaitForPatchingReady([&](bool ready) {
      std::lock_guard<std::mutex> lock(mutex);
      waiters.push_back(ready);
    });
  }
  held->Open();
  auto future = promise.get_future();
  const auto ready = Take(future);
  ASSERT_TRUE(ready.IsSuccessful()) << ErrorToString(ready.GetError());
  EXPECT_TRUE(ready.GetResult());
  EXPECT_EQ(catalog->GetPatchingState(), State::kReady);
  EXPECT_EQ(waiters, (std::vector<bool>{true, true}));
  EXPECT_TRUE(log.Contains("Patch catalog is initialized successfully, patch_catalog_vkn_='" + PatchPrefix() +
                           "', patch_catalog_version=7, catalog_version_difference=10, store_in_cache=true"));
  // The patch info of version 7 was read and stays protected.
  EXPECT_GE(Count(patch_service_.Requests("query"), "version=7"), 1U);
  EXPECT_TRUE(generalized_->IsProtected(cache::KeyGenerator::CreatePartitionKey(kPatchCatalog, "patch-info", "info", 7)));
  const auto source = catalog->GetSourceCatalog();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->GetVersion(), kSourceVersion);
  EXPECT_EQ(catalog->GetVersionDifference(), 10U);

  // The protection outlasts the set-up and ends with this explicit call. The same key is checked
  // before and after, so the change can be put down to the release.
  catalog->ReleasePatchInfo();
  EXPECT_FALSE(
      generalized_->IsProtected(cache::KeyGenerator::CreatePartitionKey(kPatchCatalog, "patch-info", "info", 7)));
}

// A catalog whose set-up runs out of memory in its last step.
class OutOfMemoryWhenReadyCatalog : public TestUlvoCatalog {
 public:
  using TestUlvoCatalog::TestUlvoCatalog;

 protected:
  // Throwing from the override stands in for a failed allocation at this point, without having to
  // use up memory.
  void OnPatchCatalogReady(std::uint32_t, std::uint64_t, bool) override { throw std::bad_alloc(); }
};

// A set-up whose step runs out of memory ends failed, not under way for
// good: its caller hears an error, and every waiter (a prefetch that would
// patch) hears "not ready" and goes on without patching.
TEST_F(UlvoCatalogPatchingTest, ASetUpStepOutOfMemoryEndsTheSetUpFailed) {
  // The catalog is built by hand because MakePatchable creates a plain TestUlvoCatalog. The
  // settings name the target version 180 and the patch catalog, as the set-up needs both.
  PrepareSource();
  Catalog::CatalogSettings settings;
  settings.version = kTargetVersion;
  settings.patch_catalog = std::string(kPatchCatalog);
  auto catalog = std::make_shared<OutOfMemoryWhenReadyCatalog>(kCatalog, settings, settings_, true);
  catalogs_.push_back(catalog);
  auto held = HoldPatchInfo();
  test::LogCapture log;
  std::promise<UlvoCatalog::PatchReadyResponse> promise;
  catalog->InitializePatching(kSourceVersion, {}, Into(promise), true);
  std::promise<bool> waited;
  // A promise takes a value once, so a second call of this waiter would throw std::future_error
  // instead of passing unnoticed.
  catalog->WaitForPatchingReady([&waited](bool ready) { waited.set_value(ready); });
  held->Open();
  auto answered = promise.get_future();
  // The bounded wait turns a set-up that hangs into a test failure with a message. A plain get()
  // would block the whole run.
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the set-up never ended";
  const auto answer = answered.get();
  ASSERT_FALSE(answer.IsSuccessful());
  // An exception reaches the caller as an error. That differs from a difference the patch info
  // does not support, which is a successful answer holding false.
  EXPECT_EQ(answer.GetError(), Error::kUnknown);
  // The waiter is released as the state changes, which may come just after
  // the caller's answer.
  auto released = waited.get_future();
  ASSERT_EQ(released.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the waiter waits for good";
  EXPECT_FALSE(released.get());
  EXPECT_EQ(catalog->GetPatchingState(), State::kFailed);
  EXPECT_TRUE(log.Contains("A step of the patching set-up threw, so it ends with an error: out of memory"));
}

// One row of the failure table: what the patch service publishes (patch_version, format,
// dependency), how the catalog is made and set up (source, online), and what must come out (error,
// line).
struct FailedSetUp {
  const char* name;
  std::int64_t source;
  // The rows use different patch versions. The version is part of a partition's cache key, so a
  // row does not find the patch info partition cached by an earlier one.
  std::int64_t patch_version;
  std::string format;
  std::string dependency;
  bool online;
  std::optional<Error> error;  // nullopt: success with false
  // Text that must appear in the log. It tells apart failures that end in the same state.
  const char* line;
};

// Runs a single row from publishing to the released waiter. The configuration of the row's source
// version must be cached beforehand: without it the set-up is refused early and the state stays
// kNotStarted instead of becoming kFailed.
class UlvoCatalogFailedSetUpTest : public UlvoCatalogPatchingTest {
 protected:
  void Run(const FailedSetUp& c) {
    // Source 169 gives the difference 180 - 169 = 11, one past the range 1 to 10. The other rows
    // use source 170, whose difference 10 lies within 4 to 10, so their failure must have another
    // cause.
    SetPatchInfo(c.format, c.source == 169 ? std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 10}}
                                           : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 3}, {4, 10}});
    SetCompatibles({{c.patch_version, c.dependency}});
    auto catalog = MakePatchable(kTargetVersion, c.online);
    test::LogCapture log;
    const auto answer = Initialize(*catalog, c.source);
    if (c.error) {
      ASSERT_FALSE(answer.IsSuccessful()) << c.name;
      EXPECT_EQ(answer.GetError(), *c.error) << c.name;
    } else {
      ASSERT_TRUE(answer.IsSuccessful()) << c.name;
      EXPECT_FALSE(answer.GetResult()) << c.name;
    }
    EXPECT_EQ(catalog->GetPatchingState(), State::kFailed) << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
    // A failed set-up releases a waiter with false.
    std::optional<bool> waited;
    // This waiter is registered after the set-up has ended. The value is checked on the next line,
    // so the callback has to run before WaitForPatchingReady returns.
    catalog->WaitForPatchingReady([&](bool ready) { waited = ready; });
    EXPECT_EQ(waited, std::optional<bool>(false)) << c.name;
  }
};

TEST_F(UlvoCatalogFailedSetUpTest, EndsFailed) {
  const std::string vkn = kCatalog;
  // The rows stop at different steps. Difference 11 is outside the supported range, which is a
  // successful answer with false. A dependency on "Roads" does not match "roads", since the
  // comparison respects case, so no patch version is found. Offline, the patch version cannot be
  // requested at all. The last two answer with an error.
  const FailedSetUp cases[] = {
      {"difference 11 against 1 to 10", 169, 8, "1", vkn, true, std::nullopt,
       "Cannot initialize patching, patching is not available for current catalog version difference"},
      {"dependency differing in case", kSourceVersion, 9, "1", "vkn:local:data::acct:Roads", true, Error::kNotFound,
       "Failed to get patch catalog version, catalog_vkn='vkn:local:data::acct:roads', version=180, "
       "source_version=170, patch_catalog_vkn_='vkn:local:data::acct:roads-patch', error=kNotFound"},
      {"offline", kSourceVersion, 10, "1", vkn, false, Error::kOffline,
       "Cannot get the patch version in offline mode for patch_catalog='vkn:local:data::acct:roads-patch'"},
  };
  // Both source versions are cached before the loop, because the first row starts from 169 and the
  // others from 170.
  PrepareSource(kSourceVersion);
  PrepareSource(169);
  for (const FailedSetUp& c : cases) {
    Run(c);
  }
}

// On its own: the reader keeps a blob by its data handle, whatever the
// version, so one test can publish only one patch info record.
TEST_F(UlvoCatalogFailedSetUpTest, EndsFailedOnPatchInfoOfAnotherFormat) {
  PrepareSource();
  // The ranges still cover the difference 10, so the format version "2" alone makes the patch info
  // unusable. The answer is a success holding false, not an error.
  Run({"patch info of format 2", kSourceVersion, 7, "2", kCatalog, true, std::nullopt,
       "Cannot initialize patching, patch info data is not valid for current catalog version difference, "
       "catalog_vkn='vkn:local:data::acct:roads', source_version=170, "
       "patch_catalog_vkn_='vkn:local:data::acct:roads-patch', patch_catalog_version=7, "
       "catalog_version_difference=10"});
}

// These refusals come before the set-up proper begins. The state therefore stays kNotStarted,
// where a set-up that began and broke off ends in kFailed, and the caller gets a successful answer
// with false.
TEST_F(UlvoCatalogPatchingTest, RefusalsKeepTheStateAndAnswerFalse) {
  PrepareSource();
  struct Case {
    const char* name;
    std::int64_t version;
    std::int64_t source;
    bool patch_catalog;
    // Whether a source catalog exists after the refusal. It does just for the uncached
    // configuration, which shows that the version checks come first and that the source catalog is
    // made in order to look for its configuration.
    bool source_made;
    const char* line;
  };
  // The rows sit at the edges of the accepted versions: a source of -1, 181 against 180, and 180
  // against 180 with difference 0. In the last row 2^32 - 2^31 = 2^31, one more than the largest
  // signed 32-bit value, 2147483647.
  const Case cases[] = {
      {"no patch catalog", kTargetVersion, kSourceVersion, false, false,
       "Cannot initialize patching, patching is not available for this source version, "
       "catalog_vkn='vkn:local:data::acct:roads', version=180, source_version=170, patch_catalog_vkn_='boost::none'"},
      {"negative source", kTargetVersion, -1, true, false, "patching is not available for this source version"},
      {"source above the version", kTargetVersion, 181, true, false,
       "patching is not available for this source version"},
      {"same version", kTargetVersion, kTargetVersion, true, false,
       "Cannot initialize patching, the version difference must be bigger than 0, "
       "catalog_vkn='vkn:local:data::acct:roads', patch_catalog_vkn_='vkn:local:data::acct:roads-patch', "
       "catalog_version_difference=0"},
      {"uncached source configuration", kTargetVersion, 150, true, true,
       "Cannot initialize patching, source configuration is missing, catalog_vkn='vkn:local:data::acct:roads', "
       "patch_catalog_vkn_='vkn:local:data::acct:roads-patch', catalog_version_difference=30"},
      // 2^31 would wrap in the patcher's signed difference and the "-<d>"
      // partition names.
      {"difference 2^31", std::int64_t{1} << 32, (std::int64_t{1} << 32) - (std::int64_t{1} << 31), true, false,
       "Cannot initialize patching, the version difference is too big"},
  };
  for (const Case& c : cases) {
    auto catalog = c.patch_catalog ? MakePatchable(c.version) : MakeUlvo(c.version);
    test::LogCapture log;
    const auto answer = Initialize(*catalog, c.source);
    ASSERT_TRUE(answer.IsSuccessful()) << c.name;
    EXPECT_FALSE(answer.GetResult()) << c.name;
    EXPECT_EQ(catalog->GetPatchingState(), State::kNotStarted) << c.name;
    EXPECT_EQ(catalog->GetSourceCatalog() != nullptr, c.source_made) << c.name;
    EXPECT_TRUE(log.Contains(c.line)) << c.name;
  }
  // Checked once after the loop, so it covers every row: none of the refusals sent a request to
  // the patch service.
  EXPECT_TRUE(patch_service_.Requests().empty());
}

TEST_F(UlvoCatalogPatchingTest, GatewaysRefuseUntilReady) {
  auto catalog = MakePatchable();
  // The state is set directly, with no set-up behind it, so the four gateways below are judged by
  // the state alone.
  catalog->SetPatchingState(State::kInitializing);
  test::LogCapture log;
  const auto indexes = Await<UlvoCatalog::PatchIndexesResponse>(
      [&](auto callback) { catalog->GetPatchIndexes({kGroup}, {}, std::move(callback)); });
  ExpectNotReady(indexes.GetError());
  const auto partitions = Await<read::PartitionsResponse>(
      [&](auto callback) { catalog->GetPatchPartitions(kGroup, {"a"}, {}, std::move(callback)); });
  ExpectNotReady(partitions.GetError());
  // A refused stream must report through its final callback and hand over no partition, so the
  // counter has to stay at 0.
  int streamed = 0;
  const auto stream = Await<UlvoCatalog::PatchStreamResponse>([&](auto callback) {
    catalog->StreamPatchPartitions(kGroup, [&](read::model::Partition) { ++streamed; }, std::move(callback), {});
  });
  ExpectNotReady(stream.GetError());
  EXPECT_EQ(streamed, 0);
  const auto patch = Await<read::DataResponse>(
      [&](auto callback) { catalog->GetBundlePatch(kGroup, Sample::Root(), {}, std::move(callback)); });
  ExpectNotReady(patch.GetError());
  // Four calls are refused but a single line is expected, the one naming GetPatchIndexes, which
  // was called first. Later refusals must not repeat it.
  std::size_t lines = 0;
  for (const auto& line : log.Lines()) {
    lines += line.find("patching is not ready") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(lines, 1U);
  EXPECT_TRUE(log.Contains("GetPatchIndexes, patching is not ready, vkn='vkn:local:data::acct:roads', "
                           "patching_state=1"));
  EXPECT_TRUE(patch_service_.Requests().empty());
}

// Runs the set-up twice on one catalog, with the compatible version changed from 7 to 9 in
// between. The second run must ask for the version again instead of keeping the first result.
TEST_F(UlvoCatalogPatchingTest, ASecondSetUpReadsThePatchInfoOfTheNewPatchVersion) {
  PrepareSource();
  auto catalog = MakePatchable();
  ASSERT_TRUE(Initialize(*catalog).GetResult());
  SetCompatibles({{9, kCatalog}});
  test::LogCapture log;
  const auto again = Initialize(*catalog);
  ASSERT_TRUE(again.IsSuccessful());
  EXPECT_TRUE(again.GetResult());
  EXPECT_TRUE(log.Contains("patch_catalog_version=9, catalog_version_difference=10, store_in_cache=true"));
  // The partition query is counted, not the blob: the blob is cached by its data handle and may
  // not be requested again for version 9.
  EXPECT_GE(Count(patch_service_.Requests("query"), "version=9"), 1U);
}

TEST_F(UlvoCatalogPatchingTest, PrewarmPatchingBuildsThePatcherOrMarksTheGroup) {
  PrepareSource();
  auto ready = MakePatchable();
  ASSERT_TRUE(Initialize(*ready).GetResult());
  // The set-up alone builds no patcher. A group gets its own through PrewarmPatching.
  EXPECT_EQ(ready->GetBundlePatcher(kGroup), nullptr);
  test::LogCapture log;
  const auto built = Await<UlvoCatalog::NoResultErrorResponse>(
      [&](auto callback) { ready->PrewarmPatching(kGroup, {}, std::move(callback)); });
  EXPECT_TRUE(built.IsSuccessful());
  EXPECT_NE(ready->GetBundlePatcher(kGroup), nullptr);
  EXPECT_TRUE(log.Contains("PrewarmPatching, bundle patcher ready, vkn='vkn:local:data::acct:roads', layer_group=lg"));

  // Without a source catalog the group's source configuration fails: the
  // group stays unpatchable for the catalog's life.
  auto plain = MakePatchable();
  const auto refused = Await<UlvoCatalog::NoResultErrorResponse>(
      [&](auto callback) { plain->PrewarmPatching(kGroup, {}, std::move(callback)); });
  EXPECT_EQ(refused.GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(log.Contains("PrewarmPatching, failed to retrieve source configuration, "
                           "vkn='vkn:local:data::acct:roads', layer_group=lg, "
                           "source_configuration_error=kPreconditionFailed"));
  EXPECT_FALSE(plain->IsLayerGroupPatchable(kGroup));
  // The set-up now succeeds, yet the mark stays. Prewarming a group before the set-up therefore
  // costs it patching on this catalog, whatever happens later.
  ASSERT_TRUE(Initialize(*plain).GetResult());
  EXPECT_FALSE(plain->IsLayerGroupPatchable(kGroup));
}

TEST_F(UlvoCatalogPatchingTest, StoreInCacheFalseKeepsPatchReadsOutOfTheCache) {
  PrepareSource();
  auto catalog = MakePatchable();
  ASSERT_TRUE(Initialize(*catalog, kSourceVersion, false).GetResult());
  const auto indexes = Await<UlvoCatalog::PatchIndexesResponse>(
      [&](auto callback) { catalog->GetPatchIndexes({kGroup}, {}, std::move(callback)); });
  ASSERT_TRUE(indexes.IsSuccessful());
  // The read above succeeded, so the missing entries mean the data was fetched but not stored.
  // Both forms are checked: the partition record, keyed by version 7, and the blob, keyed by its
  // data handle.
  EXPECT_FALSE(generalized_->Contains(cache::KeyGenerator::CreatePartitionKey(kPatchCatalog, "patch-index", "lg-10", 7)));
  EXPECT_FALSE(generalized_->Contains(cache::KeyGenerator::CreateDataHandleKey(kPatchCatalog, "patch-index", "pidx")));
}

TEST_F(UlvoCatalogPatchingTest, ReleaseLatestVersionRecordUndoesTheConstructorsProtection) {
  auto catalog = MakeUlvo();
  const std::string key = cache::KeyGenerator::CreateLatestVersionKey(kCatalog);
  ASSERT_TRUE(generalized_->IsProtected(key));
  catalog->ReleaseLatestVersionRecord();
  EXPECT_FALSE(generalized_->IsProtected(key));
  test::LogCapture log;
  // No set-up has run here, so there is no patch client to release. The call must log that and
  // return.
  catalog->ReleasePatchInfo();
  EXPECT_TRUE(log.Contains("ReleasePatchInfo skipped, no client"));
}

// Uses PatchCatalog directly, without a map catalog or a set-up. The difference 10 given here
// selects the index partition: group "lg" and difference 10 make "lg-10".
TEST_F(UlvoCatalogPatchingTest, PatchCatalogReadsAllButTheIndexOnline) {
  PatchCatalog catalog(kPatchCatalog, 7, 10, settings_);
  // The second round separates cached from online reads: a read that goes online is counted twice,
  // a cached one once.
  for (int round = 0; round < 2; ++round) {
    const auto index = Await<read::DataResponse>(
        [&](auto callback) { catalog.GetPatchIndex(kGroup, {}, std::move(callback)); });
    ASSERT_TRUE(index.IsSuccessful()) << index.GetError().GetMessage();
    const auto aggregated = Await<read::AggregatedDataResponse>([&](auto callback) {
      catalog.GetAggregatedPatchData("patch-layer", Sample::Root(), {}, std::move(callback));
    });
    ASSERT_TRUE(aggregated.IsSuccessful()) << aggregated.GetError().GetMessage();
    const auto partitions = Await<read::PartitionsResponse>([&](auto callback) {
      catalog.GetPatchPartitions("patch-index", {"lg-10"}, {}, std::move(callback));
    });
    ASSERT_TRUE(partitions.IsSuccessful()) << partitions.GetError().GetMessage();
  }
  // Partition "lg-10" of "patch-index": read once, then from the cache.
  EXPECT_EQ(Count(patch_service_.Requests("blob"), "/layers/patch-index/data/pidx"), 1U);
  EXPECT_EQ(Count(patch_service_.Requests("blob"), "/layers/patch-layer/data/p"), 2U);
  // Three queries: one from GetPatchIndex in the first round, and one from GetPatchPartitions in
  // each of the two rounds.
  EXPECT_EQ(Count(patch_service_.Requests("query"), "/layers/patch-index/partitions"), 3U);
}

}  // namespace ulvo_patching_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
