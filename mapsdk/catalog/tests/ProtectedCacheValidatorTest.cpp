/*
 * Repairs a protected cache filled by hand and checks the status reported for each catalog, the
 * log lines and the journal left behind. A test seeds partitions, offline versions and the journal
 * through the locked helper repair_; Repair then gives up that lock and runs the validator, which
 * takes it again itself. Results are read back mainly through main_, the cache the helper works
 * over. FaultyCacheHelper adds failures on request, and a test that seeds for several repairs has
 * to lock the helper again each time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/index/LayerGroupIndex.pb.h"
#include "mapsdk/catalog/ProtectedCacheValidator.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/tests/CacheHelperFixture.h"
#include "mapsdk/offline/common/JournalText.h"
#include "platform/cache/KeyGenerator.h"
#include "tests/support/LogCapture.h"

namespace {
namespace protected_cache_validator_test {

using tesk::cache::KeyGenerator;
using tesk::quellan::datastore::CatalogMetadataType;
using tesk::quellan::datastore::Error;
using tesk::quellan::datastore::NonOwningPtr;
using tesk::quellan::datastore::ProtectedCacheValidator;
using tesk::quellan::datastore::RegionStatus;
using tesk::quellan::datastore::RepairStatus;
using tesk::quellan::datastore::UlvoCatalog;
using tesk::quellan::datastore::UpdateRepository;
using tesk::quellan::datastore::VersionKind;
using tesk::test::LogCapture;
namespace journal = tesk::quellan::datastore::journal;
using Pairs = ProtectedCacheValidator::RepairResult;

constexpr char kA[] = "vkn:local:data::acct:a";
constexpr char kB[] = "vkn:local:data::acct:b";
constexpr char kC[] = "vkn:local:data::acct:c";
constexpr char kGroup[] = "routing";
constexpr std::int64_t kVersion = 7;
// Two level-1 tiles, each the root of a bundle of the group's index.
constexpr std::uint64_t kTileP = 4;
// The two tiles are siblings, so neither contains the other. Parent and child in the tests below
// refer to the regions that use the tiles.
constexpr std::uint64_t kTileC = 5;

/// The repair's helper, with the faults a test asks for: catalogs of some
/// names are not made, and the lock or the journal write fails for want of
/// space.
class FaultyCacheHelper : public tesk::test::FactoryCacheHelper {
 public:
  using FactoryCacheHelper::CreateCatalog;
  using FactoryCacheHelper::FactoryCacheHelper;

  std::set<std::string> refused_catalogs;
  bool lock_without_space = false;
  bool journal_without_space = false;

  // An empty pointer is the answer for a catalog that cannot be made; other names go on to the
  // real helper.
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, std::int64_t version) override {
    return refused_catalogs.count(vkn) != 0 ? NonOwningPtr<UlvoCatalog>() : CacheHelper::CreateCatalog(vkn, version);
  }
  // The failing case returns before the real lock is tried, so nothing is locked by it.
  Error Lock() override { return lock_without_space ? Error::kNoSpaceLeft : CacheHelper::Lock(); }
  OperationOutcome Write(const std::string& key, tesk::cache::SharedBytes value) override {
    // Only the journal's key is affected, so other writes of a repair still succeed. Seeding a
    // journal goes through this method too, which means the flag has to be set after PutJournal.
    if (journal_without_space && key == tesk::quellan::datastore::kInstalledRegionsKey) {
      return tesk::client::ApiError(tesk::client::ErrorCode::kNoSpaceLeft, "No space left");
    }
    return CacheHelper::Write(key, std::move(value));
  }
};

class ProtectedCacheValidatorTest : public tesk::test::CacheHelperFixture {
 protected:
  void SetUp() override {
    CacheHelperFixture::SetUp();
    repair_ = std::make_shared<FaultyCacheHelper>(main_, settings_, 2);
    // A fatal failure in SetUp makes gtest skip the test body, so no test seeds through a helper
    // that is not locked.
    ASSERT_EQ(repair_->Lock(), Error::kNone);
  }

  void TearDown() override {
    // The helper works over what the base fixture provides, so it is dropped before the base tears
    // down.
    repair_.reset();
    CacheHelperFixture::TearDown();
  }

  /// Ends the seeding (the helper is locked from SetUp, or again by the
  /// test) and runs the repair.
  ProtectedCacheValidator::RepairResponse Repair(const std::vector<std::string>& vkns) {
    // The validator locks the cache on its own, so the lock held for seeding has to be released
    // first.
    repair_->Release();
    return ProtectedCacheValidator(repair_).RepairCache(vkns);
  }

  void Put(const std::string& key, const std::string& value) {
    // A failed assertion leaves this helper only, not the calling test; the key in the message
    // tells which write was lost.
    ASSERT_TRUE(repair_->Write(key, Bytes(value)).IsSuccessful()) << key;
  }

  // Stores a partition as two entries: metadata under the versioned partition key, and the bytes
  // under the data handle that the metadata names. Bundle 4 of layer "routing" gets the handle
  // "routing-4", and dataSize is taken from the real length so that both entries agree.
  void PutPartition(const std::string& vkn, const std::string& layer, const std::string& partition,
                    const std::string& bytes) {
    const std::string handle = layer + "-" + partition;
    Put(KeyGenerator::CreatePartitionKey(vkn, layer, partition, kVersion),
        R"({"partition":")" + partition + R"(","dataHandle":")" + handle + R"(","dataSize":)" +
            std::to_string(bytes.size()) + "}");
    Put(KeyGenerator::CreateDataHandleKey(vkn, layer, handle), bytes);
  }

  void PutOfflineVersion(const std::string& vkn, std::int64_t version) {
    // The repository borrows the helper through a plain pointer for this one call; repair_ stays
    // the owner.
    ASSERT_EQ(UpdateRepository<tesk::quellan::datastore::AbstractCacheHelper>(repair_.get())
                  .PutVersion(vkn, version, VersionKind::kOffline),
              Error::kNone);
  }

  /// A catalog at kVersion with its configuration, the group's index of the
  /// two bundles and the bundles listed as cached, in partition form.
  void PutCatalogData(const std::string& vkn, const std::vector<std::uint64_t>& cached_bundles,
                      const std::set<std::string>& skipped = {}) {
    // The names in skipped are left out to make a gap: a configuration partition by its own name,
    // or the group's index as "index".
    for (const char* partition : {"layer_groups", "layer_descriptors", "map_packages"}) {
      if (skipped.count(partition) == 0) {
        PutPartition(vkn, "configuration", partition, "c");
      }
    }
    if (skipped.count("index") == 0) {
      ::com::varnok::platform::schema::quellan::v1::index::LayerGroupIndex index;
      // The index lists both bundles even if cached_bundles leaves one out. A missing bundle is
      // therefore one that the index promises and the cache lacks, not a tile without a bundle.
      for (const std::uint64_t root : {kTileP, kTileC}) {
        index.add_bundle_roots(root);
        index.add_bundle_sizes(100);
      }
      PutPartition(vkn, "index", kGroup, index.SerializeAsString());
    }
    for (const std::uint64_t root : cached_bundles) {
      PutPartition(vkn, kGroup, std::to_string(root), "bundle");
    }
    // The offline version is stored whatever was skipped, so the gaps in the data are what decides
    // a case.
    PutOfflineVersion(vkn, kVersion);
  }

  // Builds a region with a single catalog entry, one layer group and one tile, so its validity
  // hangs on one bundle. A parent of nullopt makes it a top region.
  static journal::RegionEntry Region(std::uint64_t id, std::optional<std::uint64_t> parent, std::uint64_t tile,
                                     const std::string& vkn = kA, RegionStatus status = RegionStatus::kInstalled) {
    journal::RegionEntry region;
    region.id = id;
    region.parent_id = parent;
    journal::RegionCatalogEntry entry;
    entry.vkn = vkn;
    entry.layer_groups = {kGroup};
    entry.tiles = {tile};
    entry.status = status;
    region.catalogs.push_back(entry);
    return region;
  }

  static journal::CommonJournal Journal(std::vector<journal::RegionEntry> regions,
                                        std::vector<std::string> vkns = {kA}) {
    journal::CommonJournal journal;
    for (const auto& vkn : vkns) {
      journal::CatalogEntry entry;
      entry.vkn = vkn;
      entry.version = kVersion;
      // This matches the partition form in which PutCatalogData stores its entries.
      entry.metadata_type = CatalogMetadataType::kPartitions;
      journal.catalogs.push_back(entry);
    }
    journal.regions = std::move(regions);
    return journal;
  }

  void PutJournal(const journal::CommonJournal& journal) {
    Put(tesk::quellan::datastore::kInstalledRegionsKey, tesk::quellan::datastore::SerializeJournal(journal));
  }

  /// The journal in the protected folder after the repair.
  std::optional<journal::CommonJournal> SavedJournal() {
    // Reads through main_ because the repair has released the helper by now. An empty answer means
    // that no journal is stored, which is different from one that does not parse.
    const auto bytes = main_->Get(tesk::quellan::datastore::kInstalledRegionsKey);
    if (!bytes) {
      return std::nullopt;
    }
    auto parsed = tesk::quellan::datastore::ParseJournal(std::string(bytes->begin(), bytes->end()));
    EXPECT_TRUE(parsed.IsSuccessful());
    return parsed.GetResult();
  }

  /// Region id to the status of its entry for `vkn`.
  static std::map<std::uint64_t, RegionStatus> Statuses(const journal::CommonJournal& journal,
                                                        const std::string& vkn = kA) {
    // The map is ordered by region id, so comparisons do not depend on the order of regions in the
    // journal. A region without an entry for the catalog is left out.
    std::map<std::uint64_t, RegionStatus> statuses;
    for (const auto& region : journal.regions) {
      for (const auto& entry : region.catalogs) {
        if (entry.vkn == vkn) {
          statuses.emplace(region.id, entry.status);
          break;
        }
      }
    }
    return statuses;
  }

  /// Compactions of the protected cache asked for while `log` captured.
  static std::size_t Compactions(const LogCapture& log) {
    // The word in the parentheses is left open, so the count covers compactions whatever name is
    // logged there.
    const std::regex pattern(R"( - Compact\(\w+\) Start compaction)");
    std::size_t count = 0;
    for (const auto& line : log.Lines()) {
      count += std::regex_search(line, pattern) ? 1 : 0;
    }
    return count;
  }

  std::shared_ptr<FaultyCacheHelper> repair_;
};

TEST_F(ProtectedCacheValidatorTest, NothingRequestedWritesNoJournal) {
  LogCapture log;
  const auto response = Repair({});
  ASSERT_TRUE(response.IsSuccessful());
  EXPECT_TRUE(response.GetResult().empty());
  EXPECT_TRUE(log.Contains("[INFO] ProtectedCacheValidator - ValidateCacheContent, nothing to repair"));
  // An empty request succeeds but must not create a journal, and the lock taken for the repair is
  // given back.
  EXPECT_FALSE(SavedJournal());
  EXPECT_FALSE(repair_->IsLocked());
}

TEST_F(ProtectedCacheValidatorTest, ACatalogWithoutJournalRecordIsCleared) {
  struct Case {
    const char* name;
    bool offline_version;
    bool journal_entry_without_version;
    RepairStatus expected;
  };
  // The offline version decides between the two statuses when the journal has no usable record,
  // and an entry of version 0 counts as no record. The cache is not cleared between cases; only
  // the last one writes a journal, so the first two run without any.
  const Case cases[] = {
      {"no journal", true, false, RepairStatus::kNoJournal},
      {"no journal, no offline version", false, false, RepairStatus::kNoOfflineVersion},
      {"an entry of version 0 only", true, true, RepairStatus::kNoJournal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case still holds the lock from SetUp; later ones have to take it again, because
    // each round ends with the lock released.
    if (!repair_->IsLocked()) {
      ASSERT_EQ(repair_->Lock(), Error::kNone);
    }
    PutPartition(kA, "configuration", "layer_groups", "c");
    Put(std::string(kA) + "::other", "x");
    // This vkn begins with the same characters as kA but names another catalog. Removing by the
    // bare vkn as a prefix would delete this entry too, which the check for it after the repair
    // would catch.
    Put("vkn:local:data::acct:ab::kept", "x");
    if (c.offline_version) {
      PutOfflineVersion(kA, kVersion);
    }
    if (c.journal_entry_without_version) {
      auto journal = Journal({});
      journal.catalogs[0].version = 0;
      PutJournal(journal);
    }
    LogCapture log;
    const auto response = Repair({kA});
    ASSERT_TRUE(response.IsSuccessful());
    EXPECT_EQ(response.GetResult(), (Pairs{{kA, c.expected}}));
    EXPECT_TRUE(log.Contains(std::string("[INFO] ProtectedCacheValidator - ValidateCacheContent, catalog data "
                                         "removed from cache, vkn='") +
                             kA + "'"));
    EXPECT_EQ(Compactions(log), 2u);
    EXPECT_TRUE(log.Contains("ValidateCacheContent, nothing to repair"));
    // The repair has given up the lock, so the helper is locked again before its contents are
    // looked at.
    ASSERT_EQ(repair_->Lock(), Error::kNone);
    for (const auto& key : {KeyGenerator::CreatePartitionKey(kA, "configuration", "layer_groups", kVersion),
                            std::string(kA) + "::other", std::string(kA) + "::offlineVersion"}) {
      EXPECT_FALSE(repair_->Contains(key)) << key;
    }
    EXPECT_TRUE(repair_->Contains("vkn:local:data::acct:ab::kept"));
    repair_->Release();
  }
}

TEST_F(ProtectedCacheValidatorTest, AMissingOfflineVersionIsRestoredFromTheJournal) {
  auto journal = Journal({});
  // 180 differs from the kVersion used elsewhere, so finding it as the offline version later shows
  // that it came from the journal entry.
  journal.catalogs[0].version = 180;
  PutJournal(journal);
  LogCapture log;
  const auto response = Repair({kA});
  ASSERT_TRUE(response.IsSuccessful());
  EXPECT_TRUE(log.Contains(std::string("ValidateCatalog, no available protected version, vkn='") + kA + "'"));
  EXPECT_TRUE(log.Contains(std::string("ValidateCatalog, version found, vkn='") + kA + "', version=180"));
  EXPECT_EQ(Text(main_->Get(std::string(kA) + "::offlineVersion")), "180");
  // Nothing of version 180 is cached, yet the journal stands and is written.
  EXPECT_EQ(response.GetResult(), (Pairs{{kA, RepairStatus::kPartiallyRestored}}));
  EXPECT_TRUE(SavedJournal());
}

TEST_F(ProtectedCacheValidatorTest, AJournalThatDoesNotReadBreaksTheRepairBeforeAnyCatalog) {
  // The text cannot be parsed, and the journal is read before the catalogs are visited. The repair
  // therefore fails as a whole, without a status per catalog and without a ValidateCatalog line in
  // the log.
  Put(tesk::quellan::datastore::kInstalledRegionsKey, "{not json");
  LogCapture log;
  const auto response = Repair({kA});
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), RepairStatus::kBrokenDb);
  EXPECT_TRUE(log.Contains("[WARN] ProtectedCacheValidator - ValidateCacheContent, common journal is broken."));
  EXPECT_FALSE(log.Contains("ValidateCatalog"));
  // The lock has to be given back on the failure path as well.
  EXPECT_FALSE(repair_->IsLocked());
}

TEST_F(ProtectedCacheValidatorTest, RegionsWithMissingDataArePendingAfterTheRepair) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> cached_bundles;
    std::set<std::string> skipped;
    RepairStatus expected;
    std::map<std::uint64_t, RegionStatus> statuses;
    // Matched as a part of a log line, so a case may quote just the end of it.
    const char* line;
  };
  using S = RegionStatus;
  // The parent decides for its child. With bundle 4 missing, region 1 is broken and region 2
  // becomes pending too, although its own data is there and it is listed as valid. With only
  // bundle 5 missing, the valid parent carries region 2, and the catalog counts as a success. A
  // missing index or map packages partition makes both regions pending even with both bundles
  // cached.
  const Case cases[] = {
      {"all cached", {kTileP, kTileC}, {}, RepairStatus::kSuccess, {{1, S::kInstalled}, {2, S::kInstalled}},
       "catalog data validation completed, vkn='vkn:local:data::acct:a', version=7, valid_regions=[1, 2], "
       "broken_regions=[]"},
      {"parent's bundle missing", {kTileC}, {}, RepairStatus::kPartiallyRestored,
       {{1, S::kPending}, {2, S::kPending}},
       "valid_regions=[2], broken_regions=[1]"},
      {"child's bundle missing, parent valid", {kTileP}, {}, RepairStatus::kSuccess,
       {{1, S::kInstalled}, {2, S::kInstalled}},
       "valid_regions=[1, 2], broken_regions=[]"},
      {"index missing", {kTileP, kTileC}, {"index"}, RepairStatus::kPartiallyRestored,
       {{1, S::kPending}, {2, S::kPending}},
       "ValidateCatalog, index data isn't cached, vkn='vkn:local:data::acct:a', version=7, "
       "required_layer_groups=[routing]"},
      {"map packages missing", {kTileP, kTileC}, {"map_packages"}, RepairStatus::kPartiallyRestored,
       {{1, S::kPending}, {2, S::kPending}},
       "ValidateConfiguration, map packages configuration isn't cached, vkn='vkn:local:data::acct:a', version=7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!repair_->IsLocked()) {
      ASSERT_EQ(repair_->Lock(), Error::kNone);
    }
    // Clearing removes the partitions, offline version and journal of the case before; otherwise a
    // bundle or index left over from it would fill the gap that this case needs.
    ASSERT_TRUE(repair_->GetCache()->Clear());
    PutCatalogData(kA, c.cached_bundles, c.skipped);
    // Child 2 comes first in the journal: the parent is checked first all
    // the same.
    PutJournal(Journal({Region(2, 1, kTileC), Region(1, std::nullopt, kTileP)}));
    LogCapture log;
    const auto response = Repair({kA});
    ASSERT_TRUE(response.IsSuccessful());
    EXPECT_EQ(response.GetResult(), (Pairs{{kA, c.expected}}));
    EXPECT_TRUE(log.Contains(c.line));
    // The journal is written back after a partial repair too, with the new statuses, so it must
    // exist in each case.
    const auto saved = SavedJournal();
    ASSERT_TRUE(saved);
    EXPECT_EQ(Statuses(*saved), c.statuses);
    EXPECT_TRUE(log.Contains("[INFO] ProtectedCacheValidator - ValidateCacheContent, cache content validated"));
  }
}

TEST_F(ProtectedCacheValidatorTest, ParentsInACycleEndTheWalk) {
  PutCatalogData(kA, {kTileP, kTileC});
  // Regions 1 and 2 name each other as parent, and region 3 names itself. Following parents
  // without noticing a repeat would not end. The needed data is cached, so the cycles alone must
  // not make a region fail.
  PutJournal(Journal({Region(1, 2, kTileP), Region(2, 1, kTileC), Region(3, 3, kTileC)}));
  const auto response = Repair({kA});
  ASSERT_TRUE(response.IsSuccessful());
  EXPECT_EQ(response.GetResult(), (Pairs{{kA, RepairStatus::kSuccess}}));
}

TEST_F(ProtectedCacheValidatorTest, ACatalogThatCannotBeMadeBreaksTheRepair) {
  // The repair goes through A, B and C in the order requested, so refusing B shows both what
  // remains of the catalog before it and whether the one after it is reached.
  repair_->refused_catalogs = {kB};
  PutOfflineVersion(kB, kVersion);
  PutOfflineVersion(kC, kVersion);
  auto journal = Journal({Region(1, std::nullopt, kTileP)}, {kA, kB, kC});
  PutJournal(journal);
  // A has no offline version: the one restored from the journal stays.
  LogCapture log;
  const auto response = Repair({kA, kB, kC});
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), RepairStatus::kBrokenDb);
  EXPECT_TRUE(log.Contains(std::string("ValidateCatalog, failed to create catalog, vkn='") + kB + "', version=7"));
  EXPECT_TRUE(log.Contains(std::string("ValidateCacheContent, db operation fail during catalog validation, vkn='") +
                           kB + "'"));
  // No line names C, so the repair ended at B and did not go on to the next catalog.
  EXPECT_FALSE(log.Contains(std::string("vkn='") + kC + "'"));
  EXPECT_EQ(Text(main_->Get(std::string(kA) + "::offlineVersion")), "7");
  // Region 1 was seeded as installed although its bundle is not cached. The journal still equals
  // the seeded one, so a repair that breaks off does not save statuses, unlike the restored
  // offline version.
  EXPECT_EQ(SavedJournal(), journal);
}

TEST_F(ProtectedCacheValidatorTest, WantOfSpaceLeavesTheCacheForALaterRepair) {
  PutCatalogData(kA, {kTileP, kTileC});
  PutJournal(Journal({Region(1, std::nullopt, kTileP)}));
  {
    // Set after seeding, since PutJournal writes through the same method and would fail as well.
    repair_->journal_without_space = true;
    LogCapture log;
    const auto response = Repair({kA});
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), RepairStatus::kNoSpaceLeft);
    EXPECT_TRUE(log.Contains("Failed to write journal, error=kNoSpaceLeft"));
    EXPECT_TRUE(log.Contains("ValidateCacheContent, failed to save the journal, status=kNoSpaceLeft"));
    repair_->journal_without_space = false;
  }
  {
    repair_->lock_without_space = true;
    LogCapture log;
    // The validator is called directly because the seeding lock was already given up for the first
    // repair. The failure now comes from taking the lock, before any catalog is looked at.
    const auto response = ProtectedCacheValidator(repair_).RepairCache({kA});
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), RepairStatus::kNoSpaceLeft);
    EXPECT_TRUE(log.Contains(std::string("RepairCache, failed to lock protected cache, vkns=[") + kA + "]"));
    repair_->lock_without_space = false;
  }
  // Any other lock failure means a broken protected cache.
  std::ofstream(temp_.Join("plain-file")) << "x";
  // The new factory keeps the settings the helper asks for and changes just the path. A folder
  // cannot be made below a regular file, so opening the cache there fails, and the lock with it,
  // for a reason other than space.
  repair_->SetFactory([this](const tesk::cache::GeneralizedCacheSettings& asked) {
    auto settings = asked;
    settings.disk_path_mutable = temp_.Join("plain-file/below");
    return std::make_shared<tesk::quellan::datastore::GeneralizedCache>(settings);
  });
  const auto response = ProtectedCacheValidator(repair_).RepairCache({kA});
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), RepairStatus::kBrokenDb);
}

}  // namespace protected_cache_validator_test
}  // namespace
