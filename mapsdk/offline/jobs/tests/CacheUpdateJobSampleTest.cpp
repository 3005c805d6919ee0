/*
 * Updates a sample catalog from version 179 to 180 end to end against a platform service running
 * inside the test. SetUp starts the service, registers the catalog and installs region 1 with a
 * prefetch job. The test then runs one update job and checks its answer, the stored journal, the
 * cache contents and the requests the service received. The parameter decides whether the update
 * also adds a layer group. Without the sample folder the tests are skipped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/authentication/TokenProvider.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/samplecatalog/BundlePatchMaker.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_sample_test {

using samplecatalog::SampleCatalog;

#ifdef TESK_SAMPLE_CATALOG_DIR
// The build can supply the folder. Otherwise the name is relative to the working directory, and
// SetUp skips the test if no manifest is found there.
constexpr char kSampleFolder[] = TESK_SAMPLE_CATALOG_DIR;
#else
constexpr char kSampleFolder[] = "samplecatalog";
#endif

// The order matters: the first group is installed by SetUp for both parameter values, so it is the
// one that must arrive as a patch. The second may be new to the update.
const std::vector<std::string> kGroups{"isa", "rendering"};
// A record outside the updated catalog's prefix. It is stored before the update and must survive
// the clearing of the old version.
constexpr char kOtherKey[] = "vkn:varnok:data::tesk-varnok:other::offlineVersion";

/// The sample catalog on the local platform service, its region installed
/// at 179 by a prefetch job, as a caller leaves it: in both layer groups, or
/// (parameter true) in the first only, the update then adding the second.
class CacheUpdateJobSampleTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(kSampleFolder) + "/manifest.json")) {
      GTEST_SKIP() << "no sample catalog at " << kSampleFolder;
    }
    std::string error;
    // The key pair is made anew for the test, and the same pair serves the service and the token
    // provider below, so the two agree without a fixed secret.
    ASSERT_TRUE(localplatform::WriteRandomCredentials(temp_.Join("credentials.properties"), "", error)) << error;
    const auto credentials = authentication::AccessKeyCredentials::ReadFromFile(temp_.Join("credentials.properties"));
    ASSERT_TRUE(credentials.has_value());
    localplatform::LocalPlatformSettings platform(*credentials);
    platform.catalog_folder = kSampleFolder;
    // Port 0 lets the system pick a free port, so the addresses used below are asked from the
    // running service.
    platform.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(platform));

    settings_.network = network_;
    settings_.task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    // Copied into the lambda by value, so the provider holds no reference to service_. It ignores
    // its argument and sends every lookup to the local service.
    const std::string lookup = service_->LookupUrl();
    settings_.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
    settings_.retry_settings.max_attempts = 0;
    settings_.cache_settings.disk_path_mutable = temp_.Join("mutable");
    settings_.cache_settings.disk_path_protected = temp_.Join("protected");
    manager_ = std::make_unique<CatalogManager>(settings_);
    ASSERT_EQ(manager_->CreateCaches(), Error::kNone);

    authentication::TokenProviderSettings token(authentication::AccessKeyCredentials(
        credentials->key_id, credentials->secret, service_->TokenEndpointUrl()));
    token.network_request_handler = network_;
    AddCatalogSettings add;
    // Names the catalog that holds the patches. The request check at the end of the test relies on
    // it, since it expects patch data to be fetched.
    add.patch_catalog = SampleCatalog::kPatchCatalogVkn;
    add.authentication_settings = client::AuthenticationSettings{authentication::TokenProvider<300>(token), {}};
    const auto added =
        manager_->AddCatalogAndUpdatePreviousVersion(SampleCatalog::kCatalogVkn, add, SampleCatalog::kSourceVersion);
    ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    handle_ = added.GetResult();
    helper_ = manager_->GetCacheHelper();
    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *helper_);

    MapRegionsPrefetchRequest request;
    request.region_ids = {1};
    // True installs isa alone, leaving rendering for the update to add; false installs both.
    request.layer_groups = GetParam() ? std::vector<std::string>{kGroups.front()} : kGroups;
    auto prefetch = std::make_shared<CachePrefetchJob>(0, manager_.get(), handle_, request, &settings_, helper_,
                                                       std::make_shared<VirtualRegionsHelper>());
    std::promise<CachePrefetchJob::Response> done;
    auto future = done.get_future();
    prefetch->PrefetchTask([&done](CachePrefetchJob::Response response) { done.set_value(std::move(response)); },
                           {}, journal_, {{SampleCatalog::kCatalogVkn, SampleCatalog::kSourceVersion, handle_}});
    // The wait is bounded, so a job that never answers fails the test instead of hanging it.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto installed = future.get();
    ASSERT_TRUE(installed.IsSuccessful()) << ErrorToString(installed.GetError());
    prefetch->Cleanup();
    ASSERT_TRUE(Cache().Put(kOtherKey, Bytes("5"), cache::KeyValueCache::kDefaultExpiry));
  }

  // Runs after a skipped or failed SetUp too, when these members may still be null. The job goes
  // first because it holds plain pointers to the manager and the settings, and the journal goes
  // before the manager it was built on.
  void TearDown() override {
    if (job_) {
      job_->Cleanup();
      job_.reset();
    }
    journal_.reset();
    manager_.reset();
  }

  GeneralizedCache& Cache() { return *helper_->GetCache(); }
  static cache::SharedBytes Bytes(const std::string& text) {
    return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
  }
  // A missing key gives a visible marker, so a failed comparison shows that the record was absent.
  std::string Text(const std::string& key) {
    const auto bytes = Cache().Get(key);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }
  static std::string Key(const std::string& suffix) { return std::string(SampleCatalog::kCatalogVkn) + "::" + suffix; }

  // Declared first and therefore destroyed last, after the members that work in its folders.
  test::TempDirectory temp_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  DataStoreServerSettings settings_;
  std::unique_ptr<CatalogManager> manager_;
  CatalogHandle handle_ = 0;
  std::shared_ptr<CacheHelper> helper_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  // A member, not a local of the test, so that TearDown can still clean the job up when an
  // assertion leaves the test early.
  std::shared_ptr<CacheUpdateJob> job_;
};

TEST_P(CacheUpdateJobSampleTest, OnCompleteUpdateByPatchesKeepsTheNewVersionOnly) {
  // Marks the end of the installation's requests, so that the check at the bottom looks at those
  // of the update alone.
  const std::size_t requests_before = service_->RequestLog().size();
  // The catalog manager protects the previous-version record itself.
  ASSERT_TRUE(Cache().IsProtected(Key("previousVersion")));
  test::LogCapture log;
  MapRegionsUpdateRequest request;
  request.target_version = SampleCatalog::kTargetVersion;
  request.commit_policy = CommitPolicy::kOnComplete;
  // When rendering is not installed yet, the request must name both groups. Left empty, it means
  // the groups already installed, which is enough for the other parameter value.
  if (GetParam()) {
    request.layer_groups = kGroups;
  }
  job_ = std::make_shared<CacheUpdateJob>(1, manager_.get(), handle_, request, std::nullopt, &settings_, helper_);
  // The promise takes one value: a second answer from the job would make set_value throw.
  std::promise<CacheUpdateJob::Response> done;
  auto future = done.get_future();
  job_->UpdateTask([&done](CacheUpdateJob::Response response) { done.set_value(std::move(response)); }, {}, journal_);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto answer = future.get();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().version, SampleCatalog::kTargetVersion);
  // An on-complete update clears the old version in one go, so the start and the finish are each
  // logged once however many groups there are. The job id 1 sets these lines apart from the
  // prefetch job, which has id 0.
  std::size_t started = 0;
  std::size_t finished = 0;
  for (const std::string& line : log.Lines()) {
    started += line.find("Started clearing old catalog data, job_id=1") != std::string::npos ? 1 : 0;
    finished += line.find("Finished clearing old catalog data, job_id=1") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(started, 1U);
  EXPECT_EQ(finished, 1U);
  // Ends the job's work before the cache is inspected. TearDown calls Cleanup on the same job
  // again, so a second call has to be harmless.
  job_->Cleanup();

  // The stored journal, read afresh, records the catalog at 180.
  MapRegionsCommonJournal stored(*manager_, *helper_);
  // The tuple holds copies, so nothing refers to the journal once Read has returned.
  const auto [version, metadata, regions] = stored.Read([](const journal::CommonJournal& journal) {
    const JournalAlgorithmsQuery query(journal, SampleCatalog::kCatalogVkn);
    return std::make_tuple(query.GetCatalogVersion(), query.GetMetadataType(), query.GetRegionStatuses({}, true));
  });
  EXPECT_EQ(version, SampleCatalog::kTargetVersion);
  EXPECT_EQ(metadata, CatalogMetadataType::kPartitions);
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(regions.empty());
  for (const RegionStatusRecord& region : regions) {
    EXPECT_EQ(region.status, RegionStatus::kInstalled) << region.id;
  }

  // The records the catalog keeps, and what lies outside its prefix; the
  // update leaves no protection of its own behind.
  EXPECT_EQ(Text(Key("offlineVersion")), "180");
  // All six records must still exist, and previousVersion alone may be protected. Its protection
  // was there before the update, as asserted at the top, while any other would be left over from
  // the job.
  for (const std::string& key : {Key("offlineVersion"), Key("previousVersion"), Key("releaseTimestamp::180"),
                                 std::string(kInstalledRegionsKey), std::string(kInstalledRegionsBackupKey),
                                 std::string(kOtherKey)}) {
    EXPECT_TRUE(Cache().Contains(key)) << key;
    EXPECT_EQ(Cache().IsProtected(key), key == Key("previousVersion")) << key;
  }
  EXPECT_FALSE(Cache().Contains(Key("releaseTimestamp::179")));

  // The catalogs are opened under the lock and both are released before it is given back.
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  auto target = helper_->CreateCatalog(SampleCatalog::kCatalogVkn, SampleCatalog::kTargetVersion);
  // Opened at the old version to show that its partitions are gone, not just that the new ones are
  // there.
  auto base = helper_->CreateCatalog(SampleCatalog::kCatalogVkn, SampleCatalog::kSourceVersion);
  ASSERT_TRUE(target);
  ASSERT_TRUE(base);
  const std::string root = samplecatalog::SampleNetwork::Root().ToTileId();
  for (const char* partition : {"map_packages", "layer_groups", "layer_descriptors"}) {
    EXPECT_TRUE(target->IsPartitionCached("configuration", partition)) << partition;
    EXPECT_FALSE(target->IsPartitionProtected("configuration", partition)) << partition;
    EXPECT_FALSE(base->IsPartitionCached("configuration", partition)) << partition;
  }
  // With the parameter true, rendering never existed at 179, so its base check holds from the
  // start. For isa it shows that the old bundle was cleared.
  for (const std::string& group : kGroups) {
    EXPECT_TRUE(target->IsPartitionCached(group, root)) << group;
    EXPECT_FALSE(target->IsPartitionProtected(group, root)) << group;
    EXPECT_FALSE(base->IsPartitionCached(group, root)) << group;
  }
  helper_->ReleaseCatalog(target);
  helper_->ReleaseCatalog(base);
  helper_->Release();

  // The 180 bundles of groups installed before were patched, never
  // downloaded whole.
  const auto requests = service_->RequestLog();
  bool patch_blob = false;
  for (std::size_t i = requests_before; i < requests.size(); ++i) {
    const std::string& target_path = requests[i].target;
    patch_blob = patch_blob || (target_path.find("-patch/data/") != std::string::npos);
    // Limited to the group that had a 179 bundle to patch. A newly added rendering has no base and
    // may be fetched whole.
    for (const std::string& group : {kGroups.front()}) {
      // Rebuilds the complete 180 bundle and derives its data handle from the bytes. That handle
      // appearing in a request path would mean the bundle was downloaded whole.
      const auto bytes = samplecatalog::BundlePatchMaker::Bundle(
          SampleCatalog::BundleContent(group, SampleCatalog::kTargetVersion));
      const std::string handle = SampleCatalog::DataHandle(std::string(bytes.begin(), bytes.end()));
      EXPECT_EQ(target_path.find(handle), std::string::npos) << target_path;
    }
  }
  // The counterpart of the check above, which would also pass if no data had been requested at
  // all.
  EXPECT_TRUE(patch_blob);
}

// Bool() runs the test twice, with false for both groups installed and true for the added group.
INSTANTIATE_TEST_SUITE_P(NewLayerGroup, CacheUpdateJobSampleTest, ::testing::Bool());

}  // namespace update_sample_test
}  // namespace
}  // namespace tesk::quellan::datastore
