/*
 * Runs a size estimate against the sample catalog, served by a local platform service over real
 * network requests and disk caches. SetUp starts the service, adds the catalog at its source
 * version, caches its configuration and fills a journal in memory. The test then asks for the
 * target version and compares the answer with sizes worked out from the sample's own bundles and
 * patches. The steps of SetUp build on one another, and the whole test is skipped when the sample
 * folder has no manifest.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "mapsdk/catalog/UlvoCatalog.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/SizeEstimationHelper.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/authentication/TokenProvider.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/ManualTaskScheduler.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/samplecatalog/BundlePatchMaker.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::quellan::datastore {
namespace {
namespace sample_estimate_test {

using samplecatalog::BundlePatchMaker;
using samplecatalog::SampleCatalog;

#ifdef TESK_SAMPLE_CATALOG_DIR
constexpr char kSampleFolder[] = TESK_SAMPLE_CATALOG_DIR;
#else
// Without the build setting the folder is looked up relative to the working directory.
constexpr char kSampleFolder[] = "samplecatalog";
#endif

const std::vector<std::string> kGroups{"isa", "rendering"};

/// The sample catalog on the local platform service; the installed catalog
/// at 179 with its configuration cached, as an installed region leaves it,
/// and a journal holding the sample's region at 179 in both layer groups.
class SampleCatalogEstimateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(std::string(kSampleFolder) + "/manifest.json")) {
      // Skipping here leaves the pointers empty; TearDown still runs, and resetting empty pointers
      // does nothing.
      GTEST_SKIP() << "no sample catalog at " << kSampleFolder;
    }
    std::string error;
    ASSERT_TRUE(localplatform::WriteRandomCredentials(temp_.Join("credentials.properties"), "", error)) << error;
    const auto credentials = authentication::AccessKeyCredentials::ReadFromFile(temp_.Join("credentials.properties"));
    ASSERT_TRUE(credentials.has_value());
    localplatform::LocalPlatformSettings platform(*credentials);
    platform.catalog_folder = kSampleFolder;
    // Port 0 leaves the choice of a free port to the system, which is why the lookup and token
    // addresses are asked from the service once it exists.
    platform.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(platform));

    settings_.network = network_;
    settings_.task_scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    const std::string lookup = service_->LookupUrl();
    // The address is captured by value, so the provider stays valid after SetUp returns.
    settings_.lookup_endpoint_provider = [lookup](const std::string&) { return lookup; };
    // With no further attempts, a failing request shows up at once instead of being stretched by
    // retries.
    settings_.retry_settings.max_attempts = 0;
    settings_.cache_settings.disk_path_mutable = temp_.Join("mutable");
    settings_.cache_settings.disk_path_protected = temp_.Join("protected");
    manager_ = std::make_unique<CatalogManager>(settings_);
    ASSERT_EQ(manager_->CreateCaches(), Error::kNone);

    authentication::TokenProviderSettings token(authentication::AccessKeyCredentials(
        credentials->key_id, credentials->secret, service_->TokenEndpointUrl()));
    // The token requests go through the same network object as the catalog requests.
    token.network_request_handler = network_;
    AddCatalogSettings add;
    add.patch_catalog = SampleCatalog::kPatchCatalogVkn;
    add.authentication_settings = client::AuthenticationSettings{authentication::TokenProvider<300>(token), {}};
    const auto added = manager_->AddCatalogOnly(SampleCatalog::kCatalogVkn, add, SampleCatalog::kSourceVersion);
    ASSERT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    handle_ = added.GetResult();

    auto installed = std::dynamic_pointer_cast<UlvoCatalog>(manager_->GetCatalog(handle_));
    // The promise turns the callback into a blocking wait, so the configuration is there before
    // the journal and the test need it. Ten seconds bound the wait.
    std::promise<UlvoCatalog::FetchConfigurationResponse> fetched;
    auto future = fetched.get_future();
    installed->FetchConfiguration({}, [&fetched](UlvoCatalog::FetchConfigurationResponse response) {
      fetched.set_value(std::move(response));
    });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    ASSERT_TRUE(future.get().IsSuccessful());

    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *manager_->GetCacheHelper());
    journal_->Modify([](journal::CommonJournal& journal) {
      journal.catalogs.push_back({SampleCatalog::kCatalogVkn, SampleCatalog::kSourceVersion, {}, {}});
      journal::RegionEntry region;
      region.id = 1;
      std::vector<std::uint64_t> tiles;
      // The one region covers all tiles of the sample network, so no changed bundle falls outside
      // it.
      for (const auto& tile : samplecatalog::SampleNetwork::Tiles()) {
        tiles.push_back(tile.ToQuadKey64());
      }
      region.catalogs.push_back({SampleCatalog::kCatalogVkn, 0, kGroups, tiles, RegionStatus::kInstalled});
      journal.regions.push_back(region);
      // Returning false keeps the journal in memory; the estimate gets this same object and needs
      // no stored copy.
      return false;
    });
  }

  // The journal was built over the manager and its cache helper, so it goes first.
  void TearDown() override {
    journal_.reset();
    manager_.reset();
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the service
  // and the settings that use its paths.
  test::TempDirectory temp_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(4);
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  DataStoreServerSettings settings_;
  std::unique_ptr<CatalogManager> manager_;
  CatalogHandle handle_ = 0;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
};

TEST_F(SampleCatalogEstimateTest, ChangedRootsCountTheirSelfSourcedPatchOnce) {
  auto answers = std::make_shared<test::ManualTaskScheduler>();
  DataStoreServerSettings helper_settings = settings_;
  // Only the copied settings get the manual scheduler: the manager keeps its thread pool for real
  // work, while the helper's answer waits in answers until the test runs it.
  helper_settings.task_scheduler = answers;
  auto helper = std::make_shared<SizeEstimationHelper>(manager_.get(), helper_settings, manager_->GetCacheHelper());
  EstimatedUpdateSizeRequest request;
  request.version = SampleCatalog::kTargetVersion;
  request.layer_groups = kGroups;
  std::optional<SizeEstimationHelper::Response> answer;
  helper->EstimateUpdateSize(handle_, journal_, request,
                             [&answer](SizeEstimationHelper::Response response) { answer = response; }, {});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The work runs on other threads, so the test polls for the queued answer. After 20 seconds it
  // goes on, and the check for an answer fails instead of the test hanging.
  while (answers->Pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The callback runs on this thread, so answer can be read afterwards without a lock.
  answers->RunAll();
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->IsSuccessful()) << ErrorToString(answer->GetError());

  // Each group has one bundle at the sample's root, changed at 180; its
  // patch needs only the bundle itself, so the patch size counts.
  std::uint64_t size = 0;
  std::uint64_t patch_bytes = 0;
  std::uint64_t bundle_bytes = 0;
  for (const std::string& group : kGroups) {
    const auto source = SampleCatalog::BundleContent(group, SampleCatalog::kSourceVersion);
    const auto target = SampleCatalog::BundleContent(group, SampleCatalog::kTargetVersion);
    const std::size_t bundle = BundlePatchMaker::Bundle(target).size();
    size += bundle;
    // Rounds up to whole kilobytes: 1024 bytes stay 1024, and 1025 become 2048.
    bundle_bytes += (bundle + 1023) / 1024 * 1024;
    const std::size_t patch = BundlePatchMaker::Patch(samplecatalog::SampleNetwork::Root(), source, target).size();
    // Each patch is rounded on its own before adding, so two patches of 100 bytes count as 2048
    // and not 1024.
    patch_bytes += (patch + 1023) / 1024 * 1024;
  }
  ASSERT_LT(patch_bytes, bundle_bytes);  // the two ways of counting differ
  const EstimatedUpdateSizeResult& result = answer->GetResult();
  ASSERT_EQ(result.regions.size(), 1U);
  EXPECT_EQ(result.regions[0].region_id, 1U);
  EXPECT_EQ(result.regions[0].size, size);
  // The plain size above is that of the full bundles, whereas the compressed size is that of the
  // patches, each counted once.
  EXPECT_EQ(result.regions[0].compressed_size, patch_bytes);
  // One entry per layer group is expected, both at the same root.
  ASSERT_EQ(result.regions[0].bundles.size(), kGroups.size());
  for (const BundleSize& bundle : result.regions[0].bundles) {
    EXPECT_EQ(bundle.root, samplecatalog::SampleNetwork::Root());
  }
  // The margin belongs to the totals alone; the region's figures are compared without it.
  EXPECT_EQ(result.total_size, AddSizeMargin(size));
  EXPECT_EQ(result.total_compressed_size, AddSizeMargin(patch_bytes));
  helper->CancelAll();
}

}  // namespace sample_estimate_test
}  // namespace
}  // namespace tesk::quellan::datastore
