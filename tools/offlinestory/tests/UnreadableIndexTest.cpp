/*
 * Runs a prefetch and an update against a local copy of the sample catalog in which one layer
 * group's index is damaged at one version, and checks that the damage is reported as invalid data
 * and leaves the stored state consistent. The fixture builds the damaged copy, starts a service
 * over it and connects a session. Each test chooses the damaged version, drives the session, then
 * closes it and reads the protected cache from disk to compare with what the session answered.
 * Both tests run once for each kind of damage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "platform/authentication/AccessKeyCredentials.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/ProtectedStoreReader.h"
#include "tests/support/TempDirectory.h"
#include "tools/localplatform/CredentialsFile.h"
#include "tools/localplatform/LocalPlatformService.h"
#include "tools/samplecatalog/BundlePatchMaker.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinestory {
namespace {
namespace unreadable_index {

using datastore::Error;
using datastore::FailedLayerGroup;
using samplecatalog::SampleCatalog;
using samplecatalog::SampleServerSession;

constexpr std::uint64_t kRegion = SampleCatalog::kBlockRegionId;
constexpr std::int64_t kFrom = SampleCatalog::kSourceVersion;
constexpr std::int64_t kTo = SampleCatalog::kTargetVersion;
const std::string kVkn = SampleCatalog::kCatalogVkn;
// The order matters: the update test compares this list with the stored layer groups as vectors,
// element by element.
const std::vector<std::string> kGroups = {"isa", "rendering"};

// Two kinds leave bytes that protobuf refuses to parse. The third still parses but lacks the
// bundle sizes, so it can only be noticed by looking at the parsed content.
enum class Damage { kTruncated, kFlippedByte, kCutAfterRoots };

// Edits `bytes` in place and needs them non-empty, as two of the branches touch the last or first
// byte unconditionally. It returns void because the ASSERT macros can only be used in void
// functions; a failed one leaves this function alone, and the caller carries on.
void DamageBytes(Damage damage, std::string& bytes) {
  if (damage == Damage::kTruncated) {
    bytes.pop_back();  // the last field loses the end of its value
  } else if (damage == Damage::kCutAfterRoots) {
    // Cut at a field boundary: the roots stay whole, their sizes are gone,
    // and what is left still parses.
    com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex roots;
    ASSERT_TRUE(roots.ParseFromString(bytes));
    roots.clear_bundle_sizes();
    roots.clear_bundle_compressed_kbytes();
    // Clearing the size fields and serializing again gives the expected shorter form. The two
    // checks below prove that it is a strict prefix of the original, so the result really equals a
    // cut and not a re-encoding.
    const std::string kept = roots.SerializeAsString();
    ASSERT_EQ(bytes.compare(0, kept.size(), kept), 0);
    ASSERT_LT(kept.size(), bytes.size());
    bytes = kept;
  } else {
    // The first tag's wire type becomes 7, which no field has.
    bytes[0] = static_cast<char>(bytes[0] ^ ((bytes[0] & 0x07) ^ 0x07));
  }
}

// Handles derive from content, so building the same bundle again gives the handle under which the
// service offers it, without reading the manifest.
std::string BundleHandle(const std::string& group, std::int64_t version) {
  const auto bytes = samplecatalog::BundlePatchMaker::Bundle(SampleCatalog::BundleContent(group, version, kRegion));
  return SampleCatalog::DataHandle(std::string(bytes.begin(), bytes.end()));
}

/// The journal entries of the sample's catalog: (region id, installed, layer groups).
struct StoredEntry {
  std::uint64_t id = 0;
  bool installed = false;
  std::vector<std::string> layer_groups;

  bool operator==(const StoredEntry&) const = default;
};

// Opens the protected store on its own, without the session. A journal that can't be read is
// recorded as a test failure and gives an empty list, since ASSERT can't be used in a function
// that returns a value. Regions without an entry for the sample catalog are skipped.
std::vector<StoredEntry> StoredEntries(const std::string& protected_path) {
  const auto journal = test::ProtectedStoreReader(protected_path).ReadJournal();
  std::vector<StoredEntry> entries;
  if (!journal.IsSuccessful()) {
    ADD_FAILURE() << "journal: " << datastore::ErrorToString(journal.GetError());
    return entries;
  }
  for (const auto& region : journal.GetResult().regions) {
    if (const auto* entry = region.FindEntry(kVkn)) {
      entries.push_back({region.id, entry->status == datastore::RegionStatus::kInstalled, entry->layer_groups});
    }
  }
  return entries;
}

/// A copy of the sample, written by its own builder, whose "isa" index at
/// one version is damaged, served by a local platform service in this
/// process; and a server session over fresh cache folders.
class UnreadableIndexTest : public ::testing::TestWithParam<Damage> {
 protected:
  // Must be called under ASSERT_NO_FATAL_FAILURE: a fatal failure here, or in DamageBytes below
  // it, only ends the function it occurs in, and the test body would go on with a null session.
  void Serve(std::int64_t damaged_version) {
    const std::string folder = temp_.Join("catalog");
    SampleCatalog::Write(folder, [&](const std::string& layer, std::int64_t version, const std::string& partition,
                                     std::string& bytes) {
      // The edit is called for every partition of the map catalog, so this condition confines the
      // damage to one index at one version. The bundles and the other group's index stay intact.
      if (layer == "index" && partition == "isa" && version == damaged_version) {
        DamageBytes(GetParam(), bytes);
        // Guards the test's own premise: only the cut at a field boundary may still parse.
        // Otherwise a kind of damage could silently turn into another one.
        EXPECT_EQ(com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex().ParseFromString(bytes),
                  GetParam() == Damage::kCutAfterRoots);
      }
    });
    std::string error;
    ASSERT_TRUE(localplatform::WriteRandomCredentials(temp_.Join("credentials.properties"), "", error)) << error;
    const auto key = authentication::AccessKeyCredentials::ReadFromFile(temp_.Join("credentials.properties"));
    ASSERT_TRUE(key.has_value());
    localplatform::LocalPlatformSettings settings(*key);
    settings.catalog_folder = folder;
    settings.port = 0;
    service_ = std::make_unique<localplatform::LocalPlatformService>(std::move(settings));

    SampleServerSession::Endpoints endpoints;
    // The URLs are asked of the running service, because the port isn't fixed in the settings and
    // can't be known beforehand.
    endpoints.lookup_url = service_->LookupUrl();
    endpoints.catalogs_url = service_->CatalogEndpointUrl();
    endpoints.token_url = service_->TokenEndpointUrl();
    endpoints.key_id = key->key_id;
    endpoints.secret = key->secret;
    endpoints.network = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(8);
    endpoints.scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    folders_ = SampleServerSession::CacheFolders::Below(temp_.Join("caches"));
    session_ = std::make_unique<SampleServerSession>(std::move(endpoints), folders_);
    // Start comes before the catalog is added, as the session's server does nothing until then.
    // The catalog is opened at 179 in both tests, whichever version is damaged.
    ASSERT_EQ(session_->Start(true), Error::kNone);
    const auto handle = session_->AddCatalog(kFrom);
    ASSERT_TRUE(handle.has_value());
    handle_ = *handle;
    ASSERT_TRUE(session_->GetMapRegions(handle_).IsSuccessful());
  }

  // Searches for `text` anywhere in the request targets, so a data handle is found whatever path
  // surrounds it.
  bool Requested(const std::string& text) const {
    const auto log = service_->RequestLog();
    return std::any_of(log.begin(), log.end(),
                       [&text](const auto& entry) { return entry.target.find(text) != std::string::npos; });
  }

  void TearDown() override {
    // The client side goes before the service it talks to. Resetting a null pointer does nothing,
    // so this also holds after a test has closed the session itself or when Serve stopped early.
    session_.reset();
    service_.reset();
  }

  // Declared first and so destroyed last: the folder outlives the service and the session that use
  // files in it.
  test::TempDirectory temp_;
  std::unique_ptr<localplatform::LocalPlatformService> service_;
  SampleServerSession::CacheFolders folders_;
  std::unique_ptr<SampleServerSession> session_;
  datastore::CatalogHandle handle_ = 0;
};

TEST_P(UnreadableIndexTest, PrefetchInstallsTheIntactGroupAndNamesTheOther) {
  ASSERT_NO_FATAL_FAILURE(Serve(kFrom));
  const auto outcome = session_->Prefetch(handle_, {kRegion}, kGroups);
  ASSERT_EQ(outcome.answers.size(), 1U);
  const auto& answer = outcome.answers.front();
  ASSERT_TRUE(answer.IsSuccessful()) << datastore::ErrorToString(answer.GetError());
  // The answer as a whole succeeds although one group failed; the failure shows up only in this
  // list.
  EXPECT_EQ(answer.GetResult().failed_layer_groups, (std::vector<FailedLayerGroup>{{"isa", Error::kInvalidData}}));

  const auto installed = session_->CacheUpdateManager().GetInstalledMapRegions(handle_);
  ASSERT_TRUE(installed.IsSuccessful()) << datastore::ErrorToString(installed.GetError());
  ASSERT_EQ(installed.GetResult().size(), 1U);
  EXPECT_EQ(installed.GetResult().front().id, kRegion);
  EXPECT_EQ(installed.GetResult().front().status, datastore::RegionStatus::kInstalled);
  EXPECT_EQ(installed.GetResult().front().layer_groups, std::vector<std::string>{"rendering"});
  // Finding the intact group's bundle shows that handles do appear in the log, which gives the
  // negative check after it its meaning: without a readable index, the other bundle is never
  // fetched.
  EXPECT_TRUE(Requested(BundleHandle("rendering", kFrom)));
  EXPECT_FALSE(Requested(BundleHandle("isa", kFrom)));

  // The server is closed before its store is read, so the check sees what remains on disk and not
  // a store still in use.
  session_.reset();
  EXPECT_EQ(StoredEntries(folders_.protected_path),
            (std::vector<StoredEntry>{{kRegion, true, std::vector<std::string>{"rendering"}}}));
}

TEST_P(UnreadableIndexTest, UpdateFailsWithTheIndexErrorAndSwitchesNothing) {
  // Only the index at 180 is damaged, so the prefetch at 179 installs both groups and the failure
  // can come from the update alone.
  ASSERT_NO_FATAL_FAILURE(Serve(kTo));
  const auto outcome = session_->Prefetch(handle_, {kRegion}, kGroups);
  ASSERT_EQ(outcome.answers.size(), 1U);
  ASSERT_TRUE(outcome.answers.front().IsSuccessful());
  EXPECT_TRUE(outcome.answers.front().GetResult().failed_layer_groups.empty());

  datastore::MapRegionsUpdateRequest request;
  request.target_version = kTo;
  const auto answer = session_->Update(handle_, std::move(request));
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kInvalidData);

  session_.reset();
  const test::ProtectedStoreReader reader(folders_.protected_path);
  // The stored version and the journal are checked separately: both must still name 179, and the
  // journal must hold no catalog entry for 180, not even a partial one.
  EXPECT_EQ(reader.ReadOfflineVersion(kVkn), std::optional<std::int64_t>(kFrom));
  const auto journal = reader.ReadJournal();
  ASSERT_TRUE(journal.IsSuccessful());
  EXPECT_NE(journal.GetResult().FindCatalog(kVkn, kFrom), nullptr);
  EXPECT_EQ(journal.GetResult().FindCatalog(kVkn, kTo), nullptr);
  EXPECT_EQ(StoredEntries(folders_.protected_path), (std::vector<StoredEntry>{{kRegion, true, kGroups}}));
}

// The last argument turns each value into a readable suffix of the test name. GoogleTest requires
// these suffixes to be unique and non-empty.
INSTANTIATE_TEST_SUITE_P(DamagedIsaIndex, UnreadableIndexTest,
                         ::testing::Values(Damage::kTruncated, Damage::kFlippedByte, Damage::kCutAfterRoots),
                         [](const ::testing::TestParamInfo<Damage>& damage) {
                           switch (damage.param) {
                             case Damage::kTruncated:
                               return std::string("Truncated");
                             case Damage::kFlippedByte:
                               return std::string("FlippedByte");
                             case Damage::kCutAfterRoots:
                               return std::string("CutAfterRoots");
                           }
                           return std::string();
                         });

}  // namespace unreadable_index
}  // namespace
}  // namespace tesk::offlinestory
