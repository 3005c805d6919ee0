#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cache/KeyGenerator.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/thread/ThreadPoolTaskScheduler.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ProtectedStoreReader.h"
#include "tests/support/TempDirectory.h"
#include "tools/offlinestory/tests/ServiceProcess.h"
#include "tools/offlinestory/tests/StoryOracle.h"
#include "tools/samplecatalog/BundlePatchMaker.h"
#include "tools/samplecatalog/SampleCatalog.h"
#include "tools/samplecatalog/SampleNetwork.h"
#include "tools/samplecatalog/SampleServerSession.h"

namespace tesk::offlinestory {
namespace {
namespace story {

using datastore::Error;
using samplecatalog::BundlePatchMaker;
using samplecatalog::SampleCatalog;
using samplecatalog::SampleNetwork;
using samplecatalog::SampleServerSession;
using CacheFolders = SampleServerSession::CacheFolders;

constexpr std::uint64_t kRegionA = SampleCatalog::kBlockRegionId;
constexpr std::uint64_t kRegionB = SampleCatalog::kEastRegionId;
constexpr std::int64_t kFrom = SampleCatalog::kSourceVersion;
constexpr std::int64_t kTo = SampleCatalog::kTargetVersion;
const std::string kVkn = SampleCatalog::kCatalogVkn;
const std::vector<std::string> kGroups = {"isa", "rendering"};

std::vector<geo::TileKey> RegionTiles(std::uint64_t region) {
  return SampleCatalog::RegionNetwork(region, kFrom).BlockTiles();
}

/// The data handle of a region's bundle of `group` at `version`.
std::string BundleHandle(std::uint64_t region, const std::string& group, std::int64_t version) {
  const auto bytes = BundlePatchMaker::Bundle(SampleCatalog::BundleContent(group, version, region));
  return SampleCatalog::DataHandle(std::string(bytes.begin(), bytes.end()));
}

std::string BundleKey(std::uint64_t region, const std::string& group, std::int64_t version) {
  return cache::KeyGenerator::CreateDataHandleKey(kVkn, group, BundleHandle(region, group, version));
}

/// The bundle keys of the sample that `folder` still holds.
std::vector<std::string> StoredBundleKeys(const std::string& folder, std::vector<std::int64_t> versions) {
  const test::ProtectedStoreReader reader(folder);
  std::vector<std::string> keys;
  for (const std::uint64_t region : {kRegionA, kRegionB}) {
    for (const std::string& group : kGroups) {
      for (const std::int64_t version : versions) {
        const auto key = BundleKey(region, group, version);
        if (reader.HasKey(key)) {
          keys.push_back(key);
        }
      }
    }
  }
  return keys;
}

/// The region ids of a journal's entries for the sample's catalog, with the
/// entry's status and layer groups.
struct StoredRegion {
  std::uint64_t id = 0;
  datastore::RegionStatus status = datastore::RegionStatus::kPending;
  std::vector<std::string> layer_groups;
};

std::vector<StoredRegion> StoredRegions(const datastore::journal::CommonJournal& journal) {
  std::vector<StoredRegion> regions;
  for (const auto& region : journal.regions) {
    if (const auto* entry = region.FindEntry(kVkn)) {
      regions.push_back({region.id, entry->status, entry->layer_groups});
    }
  }
  return regions;
}

std::vector<std::uint64_t> InstalledIds(const std::vector<datastore::MapRegionStatus>& regions) {
  std::vector<std::uint64_t> ids;
  for (const auto& region : regions) {
    if (region.status == datastore::RegionStatus::kInstalled) {
      ids.push_back(region.id);
    }
  }
  return ids;
}

/// The story's stages over one service process and a few folder pairs. The
/// service is started on a free port once and restarted on that port: with
/// 180 hidden while regions are prefetched at 179, without the option to
/// publish 180, and stopped for every offline read. Stages that later ones
/// build on are prepared once, on first use, into closed folders that the
/// later stages copy.
class OfflineStoryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new test::TempDirectory();
    service_ = new ServiceProcess(temp_->Path());
  }

  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete temp_;
    temp_ = nullptr;
  }

  // A failure is read with the service's log.
  void TearDown() override {
    if (HasFailure()) {
      std::cerr << "--- service log:\n" << service_->ReadLog();
    }
  }

  /// Runs the service with 180 hidden (`published` false) or shown.
  static void ServeSample(bool published) {
    if (service_->Running() && published_ == published) {
      return;
    }
    std::string error;
    ASSERT_TRUE(service_->Start(published ? std::nullopt : std::optional<std::int64_t>(kFrom), error)) << error;
    published_ = published;
  }

  static CacheFolders Folders(const std::string& name) { return CacheFolders::Below(temp_->Join(name)); }

  /// A copy of a closed folder pair under a new name.
  static CacheFolders CopyFolders(const std::string& from, const std::string& to) {
    std::filesystem::copy(temp_->Join(from), temp_->Join(to), std::filesystem::copy_options::recursive);
    return Folders(to);
  }

  /// A server over `folders` on a network and a pool of its own, started
  /// with the network mode `online`.
  static std::unique_ptr<SampleServerSession> StartedServer(const CacheFolders& folders, bool online) {
    auto endpoints = service_->SessionEndpoints();
    endpoints.network = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(16);
    endpoints.scheduler = std::make_shared<thread::ThreadPoolTaskScheduler>(2);
    auto server = std::make_unique<SampleServerSession>(std::move(endpoints), folders);
    EXPECT_EQ(server->Start(online), Error::kNone);
    return server;
  }

  /// An online server over `folders` with the catalog added at `version`.
  static std::unique_ptr<SampleServerSession> OnlineServer(const CacheFolders& folders, std::int64_t version,
                                                           datastore::CatalogHandle& handle) {
    auto server = StartedServer(folders, true);
    handle = server->AddCatalog(version).value_or(datastore::CatalogHandle{});
    return server;
  }

  /// What a server answered around its prefetch of A at 179: a prefetch
  /// before the catalog's map regions were read, the map regions, the
  /// prefetch, then the protected version and the installed regions.
  struct PrefetchStage {
    CacheFolders folders;
    SampleServerSession::PrefetchOutcome before_map_regions;
    SampleServerSession::Manager::MapRegionsResponse regions{Error::kUnknown};
    SampleServerSession::PrefetchOutcome prefetch;
    client::ApiResponse<std::int64_t, Error> protected_version{Error::kUnknown};
    SampleServerSession::Manager::InstalledRegionsResponse installed{Error::kUnknown};
    /// The server's "Send request, url=" lines.
    std::vector<std::string> sent;
  };

  /// Region A prefetched at 179 for both groups into folders "a179".
  static const PrefetchStage& RegionAAt179() {
    if (!a179_) {
      a179_ = std::make_unique<PrefetchStage>();
      a179_->folders = Folders("a179");
      ServeSample(false);
      test::LogCapture logs;
      datastore::CatalogHandle handle = 0;
      auto server = OnlineServer(a179_->folders, kFrom, handle);
      a179_->before_map_regions = server->Prefetch(handle, {kRegionA}, kGroups);
      a179_->regions = server->GetMapRegions(handle);
      a179_->prefetch = server->Prefetch(handle, {kRegionA}, kGroups);
      a179_->protected_version = server->ProtectedVersion();
      a179_->installed = server->CacheUpdateManager().GetInstalledMapRegions(handle);
      server.reset();
      a179_->sent = SendRequestLines(logs);
    }
    return *a179_;
  }

  /// A copy of "a179" with region B prefetched at 179 as well, in folders
  /// "ab179".
  static CacheFolders RegionsABAt179() {
    if (!ab179_ready_) {
      ab179_ready_ = true;
      (void)RegionAAt179();
      CopyFolders("a179", "ab179");
      ServeSample(false);
      datastore::CatalogHandle handle = 0;
      auto server = OnlineServer(Folders("ab179"), kFrom, handle);
      EXPECT_TRUE(server->GetMapRegions(handle).IsSuccessful());
      const auto prefetch = server->Prefetch(handle, {kRegionB}, kGroups);
      EXPECT_EQ(prefetch.answers.size(), 1U);
      EXPECT_TRUE(!prefetch.answers.empty() && prefetch.answers.front().IsSuccessful());
    }
    return Folders("ab179");
  }

  /// What an update of A and B from 179 to 180 answered, the pending update
  /// that the manager reported afterwards, and the service's log lines
  /// meanwhile.
  struct UpdateStage {
    CacheFolders folders;
    SampleServerSession::Manager::UpdateResponse answer{Error::kUnknown};
    SampleServerSession::Manager::PendingUpdateResponse pending_after{Error::kUnknown};
    std::vector<std::string> service_lines;
  };

  /// A copy of "ab179" updated to 180 by an update without target under
  /// `policy`, with 180 published.
  static const UpdateStage& UpdatedTo180(datastore::CommitPolicy policy) {
    auto& stage = updated_[policy];
    if (!stage) {
      stage = std::make_unique<UpdateStage>();
      (void)RegionsABAt179();
      const std::string name = policy == datastore::CommitPolicy::kOnComplete ? "on-complete" : "on-first-region";
      stage->folders = CopyFolders("ab179", name);
      ServeSample(true);
      const std::size_t from = service_->LogLines().size();
      datastore::CatalogHandle handle = 0;
      auto server = OnlineServer(stage->folders, kFrom, handle);
      datastore::MapRegionsUpdateRequest request;
      request.layer_groups = kGroups;
      request.commit_policy = policy;
      stage->answer = server->Update(handle, std::move(request));
      stage->pending_after = server->CacheUpdateManager().GetPendingUpdateParameters();
      server.reset();
      stage->service_lines = service_->LogLines(from);
    }
    return *stage;
  }

  /// Expects what an update of A and B to 180 must leave: its answer, blobs
  /// fetched as patches, the stored state, and offline loads at 180.
  static void ExpectUpdatedTo180(const UpdateStage& stage) {
    ASSERT_TRUE(stage.answer.IsSuccessful()) << datastore::ErrorToString(stage.answer.GetError());
    EXPECT_EQ(stage.answer.GetResult().version, kTo);
    std::vector<std::uint64_t> ids;
    for (const auto& status : stage.answer.GetResult().statuses) {
      ids.push_back(status.region_id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::uint64_t>{kRegionA, kRegionB}));
    EXPECT_EQ(stage.pending_after.GetError(), Error::kNotFound);

    // Every changed root came as a patch; no 180 bundle was downloaded.
    for (const std::uint64_t region : {kRegionA, kRegionB}) {
      const auto root = SampleCatalog::RegionNetwork(region, kTo).BlockRoot();
      for (const std::string& group : kGroups) {
        const auto patch = BundlePatchMaker::Patch(root, SampleCatalog::BundleContent(group, kFrom, region),
                                                   SampleCatalog::BundleContent(group, kTo, region));
        const std::string patch_blob = "/layers/" + group + "-patch/data/" + SampleCatalog::DataHandle(patch);
        const std::string bundle_blob = "/layers/" + group + "/data/" + BundleHandle(region, group, kTo);
        const auto has = [&stage](const std::string& text) {
          return std::any_of(stage.service_lines.begin(), stage.service_lines.end(),
                             [&text](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_TRUE(has(patch_blob)) << patch_blob;
        EXPECT_FALSE(has(bundle_blob)) << bundle_blob;
      }
    }

    const test::ProtectedStoreReader reader(stage.folders.protected_path);
    EXPECT_EQ(reader.ReadOfflineVersion(kVkn), std::optional<std::int64_t>(kTo));
    EXPECT_FALSE(reader.HasBackup());
    const auto journal = reader.ReadJournal();
    ASSERT_TRUE(journal.IsSuccessful()) << datastore::ErrorToString(journal.GetError());
    const std::string text = datastore::SerializeJournal(journal.GetResult());
    EXPECT_NE(journal.GetResult().FindCatalog(kVkn, kTo), nullptr) << text;
    EXPECT_EQ(journal.GetResult().FindCatalog(kVkn, kFrom), nullptr) << text;
    const auto regions = StoredRegions(journal.GetResult());
    ASSERT_EQ(regions.size(), 2U);
    for (const auto& region : regions) {
      EXPECT_EQ(region.status, datastore::RegionStatus::kInstalled) << region.id;
      EXPECT_EQ(region.layer_groups, kGroups) << region.id;
    }
    // Every bundle changed at 180, so each 179 bundle was used by 179 only.
    EXPECT_EQ(StoredBundleKeys(stage.folders.protected_path, {kFrom}), std::vector<std::string>{});

    service_->Stop();
    test::LogCapture logs;
    std::optional<datastore::CatalogHandle> handle;
    auto server = OfflineServer(stage.folders.protected_path, handle);
    ASSERT_TRUE(handle.has_value());
    const auto version = server->ProtectedVersion();
    EXPECT_TRUE(version.IsSuccessful() && version.GetResult() == kTo);
    ExpectRegionLoads(*server, *handle, kRegionA, kTo);
    ExpectRegionLoads(*server, *handle, kRegionB, kTo);
    server.reset();
    EXPECT_TRUE(NoSendRequestLine(logs));
  }

  /// A server with the network off from the start, over `protected_path`
  /// and a fresh mutable folder, with the catalog added at the protected
  /// version (none when there is none). The service must be stopped.
  static std::unique_ptr<SampleServerSession> OfflineServer(const std::string& protected_path,
                                                            std::optional<datastore::CatalogHandle>& handle) {
    const std::string mutable_path = temp_->Join("offline-mutable-" + std::to_string(++offline_servers_));
    auto server = StartedServer(CacheFolders{mutable_path, protected_path}, false);
    EXPECT_EQ(server->NetworkModeAnswer(), Error::kNone);
    const auto version = server->ProtectedVersion();
    if (!version.IsSuccessful()) {
      return server;
    }
    handle = server->AddCatalog(version.GetResult());
    return server;
  }

  /// Expects every tile of `region` to load correctly at `version` for both
  /// groups.
  static void ExpectRegionLoads(SampleServerSession& server, datastore::CatalogHandle handle, std::uint64_t region,
                                std::int64_t version) {
    for (const auto& tile : RegionTiles(region)) {
      for (const std::string& group : kGroups) {
        const auto answers = server.LoadGroup(handle, tile, group);
        EXPECT_EQ(StoryOracle::Incorrect(answers, region, tile, group, version), "")
            << "region " << region << ", tile " << tile.ToTileId() << ", " << group << " at " << version;
      }
    }
  }

  static void ExpectRegionMissing(SampleServerSession& server, datastore::CatalogHandle handle, std::uint64_t region) {
    for (const auto& tile : RegionTiles(region)) {
      for (const std::string& group : kGroups) {
        EXPECT_TRUE(StoryOracle::Missing(server.LoadGroup(handle, tile, group), group))
            << "region " << region << ", tile " << tile.ToTileId() << ", " << group;
      }
    }
  }

  static std::vector<std::string> SendRequestLines(const test::LogCapture& logs) {
    std::vector<std::string> sent;
    for (const std::string& line : logs.Lines()) {
      if (line.find("Send request, url=") != std::string::npos) {
        sent.push_back(line);
      }
    }
    return sent;
  }

  static bool NoSendRequestLine(const test::LogCapture& logs) { return SendRequestLines(logs).empty(); }

  static test::TempDirectory* temp_;
  static ServiceProcess* service_;
  static bool published_;
  static std::unique_ptr<PrefetchStage> a179_;
  static bool ab179_ready_;
  static std::map<datastore::CommitPolicy, std::unique_ptr<UpdateStage>> updated_;
  static int offline_servers_;
};

test::TempDirectory* OfflineStoryTest::temp_ = nullptr;
ServiceProcess* OfflineStoryTest::service_ = nullptr;
bool OfflineStoryTest::published_ = false;
std::unique_ptr<OfflineStoryTest::PrefetchStage> OfflineStoryTest::a179_;
bool OfflineStoryTest::ab179_ready_ = false;
std::map<datastore::CommitPolicy, std::unique_ptr<OfflineStoryTest::UpdateStage>> OfflineStoryTest::updated_;
int OfflineStoryTest::offline_servers_ = 0;

TEST_F(OfflineStoryTest, PrefetchInstallsRegionAAt179) {
  const auto& stage = RegionAAt179();
  ASSERT_TRUE(stage.regions.IsSuccessful()) << datastore::ErrorToString(stage.regions.GetError());
  std::vector<std::uint64_t> listed;
  for (const auto& region : stage.regions.GetResult().map_packages->regions()) {
    listed.push_back(region.id());
  }
  EXPECT_EQ(listed, (std::vector<std::uint64_t>{kRegionA, kRegionB}));
  // A region prefetch needs the catalog's map regions read in this process.
  ASSERT_EQ(stage.before_map_regions.answers.size(), 1U);
  EXPECT_EQ(stage.before_map_regions.answers.front().GetError(), Error::kPreconditionFailed);

  ASSERT_EQ(stage.prefetch.answers.size(), 1U);
  ASSERT_TRUE(stage.prefetch.answers.front().IsSuccessful())
      << datastore::ErrorToString(stage.prefetch.answers.front().GetError());
  ASSERT_EQ(stage.prefetch.last_status.count(kRegionA), 1U);
  const auto& status = stage.prefetch.last_status.at(kRegionA);
  EXPECT_GT(status.total, 0U);
  EXPECT_EQ(status.processed, status.total);
  EXPECT_EQ(stage.prefetch.last_status.count(kRegionB), 0U);

  // Online, the server talked to the service on loopback only.
  EXPECT_FALSE(stage.sent.empty());
  for (const std::string& line : stage.sent) {
    EXPECT_NE(line.find("Send request, url=http://127.0.0.1:"), std::string::npos) << line;
  }

  ASSERT_TRUE(stage.protected_version.IsSuccessful());
  EXPECT_EQ(stage.protected_version.GetResult(), kFrom);
  ASSERT_TRUE(stage.installed.IsSuccessful());
  EXPECT_EQ(InstalledIds(stage.installed.GetResult()), std::vector<std::uint64_t>{kRegionA});

  // Stored, read after the server is gone.
  const test::ProtectedStoreReader reader(stage.folders.protected_path);
  const auto journal = reader.ReadJournal();
  ASSERT_TRUE(journal.IsSuccessful()) << datastore::ErrorToString(journal.GetError());
  const auto* catalog = journal.GetResult().FindCatalog(kVkn, kFrom);
  ASSERT_NE(catalog, nullptr);
  EXPECT_EQ(catalog->metadata_type, datastore::CatalogMetadataType::kPartitions);
  const auto regions = StoredRegions(journal.GetResult());
  ASSERT_EQ(regions.size(), 1U);
  EXPECT_EQ(regions[0].id, kRegionA);
  EXPECT_EQ(regions[0].status, datastore::RegionStatus::kInstalled);
  EXPECT_EQ(regions[0].layer_groups, kGroups);
  EXPECT_EQ(reader.ReadOfflineVersion(kVkn), std::optional<std::int64_t>(kFrom));
  EXPECT_FALSE(reader.HasBackup());
}

TEST_F(OfflineStoryTest, OfflineLoadsAnswerRegionAAt179AndNothingOfB) {
  const auto folders = RegionAAt179().folders;
  service_->Stop();
  test::LogCapture logs;
  std::optional<datastore::CatalogHandle> handle;
  auto server = OfflineServer(folders.protected_path, handle);
  ASSERT_TRUE(handle.has_value());
  ExpectRegionLoads(*server, *handle, kRegionA, kFrom);
  ExpectRegionMissing(*server, *handle, kRegionB);
  server.reset();
  EXPECT_TRUE(NoSendRequestLine(logs));
}

TEST_F(OfflineStoryTest, UpdateByPatchesUnderOnCompleteMovesBothRegionsTo180) {
  ExpectUpdatedTo180(UpdatedTo180(datastore::CommitPolicy::kOnComplete));
}

TEST_F(OfflineStoryTest, UpdateUnderOnFirstRegionEndsInTheSameState) {
  const auto& stage = UpdatedTo180(datastore::CommitPolicy::kOnFirstRegion);
  ExpectUpdatedTo180(stage);
  const auto& other = UpdatedTo180(datastore::CommitPolicy::kOnComplete);
  const auto on_complete = test::ProtectedStoreReader(other.folders.protected_path).ReadJournal();
  const auto on_first_region = test::ProtectedStoreReader(stage.folders.protected_path).ReadJournal();
  ASSERT_TRUE(on_complete.IsSuccessful() && on_first_region.IsSuccessful());
  EXPECT_EQ(on_first_region.GetResult(), on_complete.GetResult());
}

TEST_F(OfflineStoryTest, RemovingAThenBLeavesNothingOfTheSample) {
  (void)UpdatedTo180(datastore::CommitPolicy::kOnComplete);
  const auto folders = CopyFolders("on-complete", "removal");
  service_->Stop();
  {
    std::optional<datastore::CatalogHandle> handle;
    auto server = OfflineServer(folders.protected_path, handle);
    ASSERT_TRUE(handle.has_value());
    const auto removed = server->Remove(*handle, {kRegionA});
    ASSERT_TRUE(removed.IsSuccessful()) << datastore::ErrorToString(removed.GetError());
    EXPECT_EQ(removed.GetResult(), std::vector<std::uint64_t>{kRegionA});
  }
  {
    const auto journal = test::ProtectedStoreReader(folders.protected_path).ReadJournal();
    ASSERT_TRUE(journal.IsSuccessful());
    const auto regions = StoredRegions(journal.GetResult());
    ASSERT_EQ(regions.size(), 1U);
    EXPECT_EQ(regions[0].id, kRegionB);
    EXPECT_EQ(regions[0].status, datastore::RegionStatus::kInstalled);
  }
  {
    std::optional<datastore::CatalogHandle> handle;
    auto server = OfflineServer(folders.protected_path, handle);
    ASSERT_TRUE(handle.has_value());
    ExpectRegionMissing(*server, *handle, kRegionA);
    ExpectRegionLoads(*server, *handle, kRegionB, kTo);
    const auto removed = server->Remove(*handle, {kRegionB});
    ASSERT_TRUE(removed.IsSuccessful()) << datastore::ErrorToString(removed.GetError());
    EXPECT_EQ(removed.GetResult(), std::vector<std::uint64_t>{kRegionB});
    const auto version = server->ProtectedVersion();
    EXPECT_EQ(version.GetError(), Error::kNotFound);
  }
  const auto journal = test::ProtectedStoreReader(folders.protected_path).ReadJournal();
  if (journal.IsSuccessful()) {
    EXPECT_EQ(journal.GetResult().FindCatalog(kVkn, kTo), nullptr);
    EXPECT_TRUE(StoredRegions(journal.GetResult()).empty());
  }
  EXPECT_EQ(StoredBundleKeys(folders.protected_path, {kFrom, kTo}), std::vector<std::string>{});
  EXPECT_EQ(test::ProtectedStoreReader(folders.protected_path).ReadOfflineVersion(kVkn), std::nullopt);
}

}  // namespace story
}  // namespace
}  // namespace tesk::offlinestory
