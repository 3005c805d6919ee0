#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/jobs/tests/PrefetchJobFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore {
namespace {
namespace removal_job_cases {

using namespace prefetch_job_test;

/// Counts the journal's stores.
class CountingJournal : public MapRegionsCommonJournal {
 public:
  using MapRegionsCommonJournal::MapRegionsCommonJournal;

  Error PutJournal(const journal::CommonJournal& journal) override {
    if (++puts >= fail_from) {
      return Error::kUnknown;
    }
    return MapRegionsCommonJournal::PutJournal(journal);
  }

  std::atomic<int> puts{0};
  /// The first store that fails, counted from 1.
  std::atomic<int> fail_from{1000};
};

/// Forwards to the fixture's cache helper; refuses the lock or the journal
/// backup's stores on demand and counts catalog releases and lock releases.
class FaultyRemovalCacheHelper : public AbstractCacheHelper {
 public:
  explicit FaultyRemovalCacheHelper(std::shared_ptr<CacheHelper> inner) : inner_(std::move(inner)) {}

  cache::SharedBytes Get(const std::string& key) override { return inner_->Get(key); }
  ReadResponse Read(const std::string& key) override { return inner_->Read(key); }
  bool Put(const std::string& key, cache::SharedBytes value) override {
    return RefuseBackup(key) ? false : inner_->Put(key, std::move(value));
  }
  OperationOutcome Write(const std::string& key, cache::SharedBytes value) override {
    if (RefuseBackup(key)) {
      return OperationOutcome(client::ApiError(client::ErrorCode::kUnknown, "refused"));
    }
    return inner_->Write(key, std::move(value));
  }
  bool Remove(const std::string& key) override { return inner_->Remove(key); }
  OperationOutcome Delete(const std::string& key) override { return inner_->Delete(key); }
  bool Contains(const std::string& key) override { return inner_->Contains(key); }
  void Execute(const CacheFunction& function) override { inner_->Execute(function); }
  GeneralizedCache* GetCache() override { return inner_->GetCache(); }
  bool IsLocked() override { return report_unlocked ? false : inner_->IsLocked(); }
  Error Lock() override {
    if (lock_error != Error::kNone) {
      return lock_error;
    }
    ++locks;
    return inner_->Lock();
  }
  void Release() override {
    ++releases;
    inner_->Release();
  }
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, std::int64_t version) override {
    return inner_->CreateCatalog(vkn, version);
  }
  NonOwningPtr<UlvoCatalog> CreateCatalog(CatalogManager& catalog_manager, CatalogHandle catalog_handle,
                                          const CatalogSettings& settings) override {
    return inner_->CreateCatalog(catalog_manager, catalog_handle, settings);
  }
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, const CatalogSettings& settings) override {
    return inner_->CreateCatalog(vkn, settings);
  }
  void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) override {
    ++catalog_releases;
    inner_->ReleaseCatalog(catalog);
  }
  void SetOnline(bool online) override { inner_->SetOnline(online); }
  Error ClearProtectedCache() override { return inner_->ClearProtectedCache(); }
  void Optimize() override { inner_->Optimize(); }
  std::uint64_t GetSize(cache::CacheType kind) override { return inner_->GetSize(kind); }
  std::shared_ptr<GeneralizedCache> CreateGeneralizedCache(cache::GeneralizedCacheSettings settings) override {
    return inner_->CreateGeneralizedCache(std::move(settings));
  }

  /// Lock answers this error, without taking a count, unless kNone.
  Error lock_error = Error::kNone;
  /// IsLocked answers false even when the lock was taken.
  bool report_unlocked = false;
  /// The first store of the journal backup that fails, counted from 1.
  int fail_backup_from = 1000;
  int backup_stores = 0;
  int locks = 0;
  int releases = 0;
  int catalog_releases = 0;

 private:
  bool RefuseBackup(const std::string& key) {
    return key == kInstalledRegionsBackupKey && ++backup_stores >= fail_backup_from;
  }

  std::shared_ptr<CacheHelper> inner_;
};

/// Which data removal of the job answers a failure after doing its work.
enum class FailingRemoval { kNone, kBackup, kMain };

/// Runs the real data removal, then answers kRequestCancelled for the chosen
/// journal target, as a cancellation noticed at its end would.
class FailingRemovalJob : public CacheRemovalJob {
 public:
  using CacheRemovalJob::CacheRemovalJob;

  FailingRemoval failing = FailingRemoval::kNone;

 protected:
  IdsResponse RemoveCatalogsData(Contexts contexts, JournalTarget target) override {
    IdsResponse answer = CacheRemovalJob::RemoveCatalogsData(std::move(contexts), target);
    const bool main = std::holds_alternative<MapRegionsCommonJournal*>(target);
    if ((failing == FailingRemoval::kMain && main) || (failing == FailingRemoval::kBackup && !main)) {
      return IdsResponse(Error::kRequestCancelled);
    }
    return answer;
  }
};

/// Deletes the data of the first requested region of the first catalog it
/// meets and is then cancelled: the other regions and catalogs are never
/// reached. The first region completes (leaves the journal), or not.
class CancelledAfterFirstRegionJob : public CacheRemovalJob {
 public:
  using CacheRemovalJob::CacheRemovalJob;

  bool first_completes = true;

 protected:
  IdsResponse RemoveRegionsData(RemoveRegionsHelper& helper, const IndexMap& indexes, UlvoCatalog& catalog,
                                const std::vector<std::uint64_t>& region_ids,
                                const std::vector<std::uint64_t>& protected_ids,
                                CatalogMetadataType metadata_type) override {
    const std::vector<std::uint64_t> first{region_ids.front()};
    if (first_completes) {
      CacheRemovalJob::RemoveRegionsData(helper, indexes, catalog, first, protected_ids, metadata_type);
    } else {
      helper.RemoveRegionsData(indexes, catalog, first, protected_ids, metadata_type, true);
    }
    GetCancellationContext().CancelOperation();
    return CacheRemovalJob::RemoveRegionsData(helper, indexes, catalog, region_ids, protected_ids, metadata_type);
  }
};

/// Runs a hook when it reaches the common journal's data removal, its marks
/// made and stored.
class HookedRemovalJob : public CacheRemovalJob {
 public:
  using CacheRemovalJob::CacheRemovalJob;

  std::function<void()> before_main_removal;

 protected:
  IdsResponse RemoveCatalogsData(Contexts contexts, JournalTarget target) override {
    if (before_main_removal && std::holds_alternative<MapRegionsCommonJournal*>(target)) {
      before_main_removal();
    }
    return CacheRemovalJob::RemoveCatalogsData(std::move(contexts), target);
  }
};

/// Region 1 with leaves 2 and 3 installed for the base catalog and its
/// linked catalog by a real prefetch over the loopback services.
class CacheRemovalJobTest : public PrefetchJobFixture {
 protected:
  CacheRemovalJobTest() {
    counting_ = std::make_shared<CountingJournal>(*manager_, *helper_);
    journal_ = counting_;
    auto prefetch = MakeJob();
    JobAnswers answers;
    prefetch->PrefetchTask(answers.Finish(), answers.Status(), journal_, Linked());
    EXPECT_TRUE(answers.Wait().IsSuccessful());
    prefetch->Cleanup();
    jobs_.clear();
    counting_->puts = 0;
  }

  ~CacheRemovalJobTest() override {
    if (removal_) {
      removal_->Cleanup();
    }
  }

  CacheRemovalJob::Response Remove(std::vector<std::uint64_t> ids) {
    removal_ = std::make_unique<CacheRemovalJob>(9, manager_.get(), base_, journal_, helper_);
    return removal_->Run(std::move(ids));
  }

  /// Region ids the stored journal holds for the catalog.
  std::vector<std::uint64_t> Stored(const std::string& vkn) {
    const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
    EXPECT_TRUE(stored.IsSuccessful());
    auto ids = JournalAlgorithmsQuery(stored.GetResult(), vkn).GetRegionIds();
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::shared_ptr<CountingJournal> counting_;
  std::unique_ptr<CacheRemovalJob> removal_;
};

TEST_F(CacheRemovalJobTest, EmptyRequestRemovesEveryRegionOfCatalogAndDependency) {
  ASSERT_EQ(Stored(Vkn(linked_)), (std::vector<std::uint64_t>{1, 2, 3}));
  test::LogCapture log;
  const auto answer = Remove({});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult(), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_LE(counting_->puts, 2);
  for (const CatalogHandle handle : {base_, linked_}) {
    EXPECT_TRUE(Stored(Vkn(handle)).empty()) << Vkn(handle);
    // Both catalogs left the journal: their offline version went with them.
    EXPECT_FALSE(UpdateRepository<AbstractCacheHelper>(helper_.get()).GetVersion(Vkn(handle), VersionKind::kOffline));
  }
  EXPECT_TRUE(log.Contains("Removal job finished, job_id=9"));
  EXPECT_TRUE(log.Contains("error=kNone"));
}

TEST_F(CacheRemovalJobTest, ChildTakesItsHierarchyLineOutOfStoredJournal) {
  // Grandchild 4 under leaf 2 holds leaf 2's deeper bundle.
  ASSERT_EQ(journal_->Modify([](journal::CommonJournal& journal) {
    journal::RegionEntry grandchild = *journal.FindRegion(2);
    grandchild.id = 4;
    grandchild.parent_id = 2;
    for (journal::RegionCatalogEntry& entry : grandchild.catalogs) {
      entry.tiles = {Leaf2Bundles().back().ToQuadKey64()};
    }
    journal.regions.push_back(grandchild);
    return true;
  }),
            Error::kNone);
  counting_->puts = 0;
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{2});
  EXPECT_LE(counting_->puts, 2);
  // Parent, child and grandchild leave; the sibling stays.
  for (const CatalogHandle handle : {base_, linked_}) {
    EXPECT_EQ(Stored(Vkn(handle)), std::vector<std::uint64_t>{3}) << Vkn(handle);
  }
  // The child's bundles are gone, the sibling's stay.
  removal_->Cleanup();
  auto catalog = manager_->GetCatalog(base_);
  EXPECT_TRUE(catalog->IsPartitionCached("A", Leaf3Bundles().front().ToTileId()));
  for (const TileKey& tile : Leaf2Bundles()) {
    EXPECT_FALSE(catalog->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
  }
}

TEST_F(CacheRemovalJobTest, BackupLosesRemovedRegionsToo) {
  {
    UpdateRepository<AbstractCacheHelper> repository(helper_.get());
    ASSERT_EQ(helper_->Lock(), Error::kNone);
    const auto stored = repository.GetJournal();
    ASSERT_TRUE(stored.IsSuccessful());
    ASSERT_EQ(repository.PutJournalBackup({stored.GetResult(), {}}), Error::kNone);
    helper_->Release();
  }
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  const auto backup = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournalBackup();
  ASSERT_TRUE(backup.IsSuccessful());
  auto ids = JournalAlgorithmsQuery(backup.GetResult().journal, Vkn(base_)).GetRegionIds();
  EXPECT_EQ(ids, std::vector<std::uint64_t>{3});
  EXPECT_EQ(Stored(Vkn(base_)), std::vector<std::uint64_t>{3});
}

TEST_F(CacheRemovalJobTest, FailedCommitLeavesRemovedRegionsPendingInStoredJournal) {
  counting_->fail_from = 2;
  test::LogCapture log;
  const auto answer = Remove({2});
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_TRUE(log.Contains("Failed to commit journal, job_id=9"));
  // The data is gone; the stored journal still lists the regions, pending,
  // never installed.
  const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  for (const std::uint64_t id : {1, 2}) {
    const journal::RegionEntry* region = stored.GetResult().FindRegion(id);
    ASSERT_NE(region, nullptr) << id;
    const journal::RegionCatalogEntry* entry = region->FindEntry(Vkn(base_));
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->status, RegionStatus::kPending) << id;
  }
  EXPECT_EQ(stored.GetResult().FindRegion(3)->FindEntry(Vkn(base_))->status, RegionStatus::kInstalled);
}

TEST_F(CacheRemovalJobTest, SkippedCatalogKeepsItsRegionsInstalled) {
  // The linked catalog holds nothing of region 2: its removal skips that
  // catalog, whose parent entry must not stay marked pending.
  const std::string linked = Vkn(linked_);
  ASSERT_EQ(journal_->Modify([&linked](journal::CommonJournal& journal) {
    auto& catalogs = journal.FindRegion(2)->catalogs;
    catalogs.erase(std::remove_if(catalogs.begin(), catalogs.end(),
                                  [&linked](const journal::RegionCatalogEntry& entry) { return entry.vkn == linked; }),
                   catalogs.end());
    return true;
  }),
            Error::kNone);
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{2});
  const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  const journal::RegionEntry* parent = stored.GetResult().FindRegion(1);
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(parent->FindEntry(linked), nullptr);
  EXPECT_EQ(parent->FindEntry(linked)->status, RegionStatus::kInstalled);
}

TEST_F(CacheRemovalJobTest, IdsOnNoHierarchyLineAreRefusedWithoutLocking) {
  test::LogCapture log;
  const auto answer = Remove({40, 41});
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kInvalidData);
  EXPECT_TRUE(log.Contains(
      "No regions to remove, journal does not contain specified regions for specified configuration, regions="));
  EXPECT_FALSE(helper_->IsLocked());
  EXPECT_EQ(counting_->puts, 0);
}

TEST_F(CacheRemovalJobTest, SecondRunIsRefusedAndCleanupTwiceChangesNothing) {
  ASSERT_TRUE(Remove({}).IsSuccessful());
  EXPECT_TRUE(helper_->IsLocked());
  const auto again = removal_->Run({});
  ASSERT_FALSE(again.IsSuccessful());
  EXPECT_EQ(again.GetError(), Error::kPreconditionFailed);
  removal_->Cleanup();
  EXPECT_FALSE(helper_->IsLocked());
  removal_->Cleanup();
  EXPECT_FALSE(helper_->IsLocked());
}

/// A region entry's state in a stored journal: gone, or its status.
std::optional<RegionStatus> RemovalEntryState(const journal::CommonJournal& journal, std::uint64_t id,
                                              const std::string& vkn) {
  const journal::RegionEntry* region = journal.FindRegion(id);
  const journal::RegionCatalogEntry* entry = region != nullptr ? region->FindEntry(vkn) : nullptr;
  if (entry == nullptr) {
    return std::nullopt;
  }
  return entry->status;
}

struct StoredStatesCase {
  const char* name;
  int journal_fail_from;
  int backup_fail_from;
  FailingRemoval failing;
  Error error;
  const char* line;
  std::optional<RegionStatus> journal_state;
  std::optional<RegionStatus> backup_state;
};

void PrintTo(const StoredStatesCase& c, std::ostream* os) { *os << c.name; }

/// Each case fails one step of a removal of region 2 over a fresh install.
/// A journal whose regions' data no deletion reached gets its marks back.
class CacheRemovalJobStepTest : public CacheRemovalJobTest, public ::testing::WithParamInterface<StoredStatesCase> {};

TEST_P(CacheRemovalJobStepTest, StoredJournalAndBackupHoldStateOfFailedStep) {
  const StoredStatesCase& c = GetParam();
  UpdateRepository<AbstractCacheHelper> repository(helper_.get());
  {
    const auto installed = repository.GetJournal();
    ASSERT_TRUE(installed.IsSuccessful());
    ASSERT_EQ(helper_->Lock(), Error::kNone);
    ASSERT_EQ(repository.PutJournalBackup({installed.GetResult(), {}}), Error::kNone);
    helper_->Release();
  }
  counting_->fail_from = c.journal_fail_from;
  auto faulty = std::make_shared<FaultyRemovalCacheHelper>(helper_);
  faulty->fail_backup_from = c.backup_fail_from;
  FailingRemovalJob job(9, manager_.get(), base_, journal_, faulty);
  job.failing = c.failing;

  test::LogCapture log;
  const auto answer = job.Run({2});
  job.Cleanup();
  counting_->fail_from = 1000;
  if (c.error == Error::kNone) {
    ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
    EXPECT_EQ(answer.GetResult(), std::vector<std::uint64_t>{2});
  } else {
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), c.error);
  }
  if (c.line != nullptr) {
    EXPECT_TRUE(log.Contains(c.line));
  }
  EXPECT_LE(counting_->puts, 2);
  EXPECT_LE(faulty->backup_stores, 2);
  EXPECT_EQ(faulty->locks, faulty->releases);
  const std::string vkn = Vkn(base_);
  const auto stored = repository.GetJournal();
  const auto backup = repository.GetJournalBackup();
  ASSERT_TRUE(stored.IsSuccessful());
  ASSERT_TRUE(backup.IsSuccessful());
  // The removed child and its parent share one state; the sibling stays.
  for (const std::uint64_t id : {1, 2}) {
    EXPECT_EQ(RemovalEntryState(stored.GetResult(), id, vkn), c.journal_state) << "journal, region " << id;
    EXPECT_EQ(RemovalEntryState(backup.GetResult().journal, id, vkn), c.backup_state) << "backup, region " << id;
  }
  EXPECT_EQ(RemovalEntryState(stored.GetResult(), 3, vkn), RegionStatus::kInstalled);
  EXPECT_EQ(RemovalEntryState(backup.GetResult().journal, 3, vkn), RegionStatus::kInstalled);
}

constexpr auto kStepInstalled = RegionStatus::kInstalled;
constexpr auto kStepPending = RegionStatus::kPending;

INSTANTIATE_TEST_SUITE_P(
    FailedSteps, CacheRemovalJobStepTest,
    ::testing::Values(
        StoredStatesCase{"BackupMarking", 1000, 1, FailingRemoval::kNone, Error::kUnknown,
                         "Failed to update backup journal, job_id=9, error=", kStepInstalled, kStepInstalled},
        StoredStatesCase{"JournalMarking", 1, 1000, FailingRemoval::kNone, Error::kUnknown,
                         "Failed to update journal, job_id=9, error=", kStepInstalled, kStepInstalled},
        // The backup names the same version as the journal here: the backup's
        // deletions took the journal's bundles too, so its marks stay.
        StoredStatesCase{"BackupDataRemoval", 1000, 1000, FailingRemoval::kBackup, Error::kRequestCancelled,
                         "Mark stays, region data is gone, region=2", kStepPending, kStepPending},
        StoredStatesCase{"CurrentDataRemoval", 1000, 1000, FailingRemoval::kMain, Error::kRequestCancelled, nullptr,
                         kStepPending, kStepPending},
        StoredStatesCase{"BackupCommit", 1000, 2, FailingRemoval::kNone, Error::kUnknown,
                         "Failed to commit backup journal, job_id=9, error=", kStepPending, kStepPending},
        StoredStatesCase{"JournalCommit", 2, 1000, FailingRemoval::kNone, Error::kUnknown,
                         "Failed to commit journal, job_id=9, error=", kStepPending, std::nullopt},
        StoredStatesCase{"NoFailure", 1000, 1000, FailingRemoval::kNone, Error::kNone, nullptr, std::nullopt,
                         std::nullopt}),
    [](const ::testing::TestParamInfo<StoredStatesCase>& param_info) { return std::string(param_info.param.name); });

/// Whether the first region removed before the cancellation completed.
class CacheRemovalJobCancelTest : public CacheRemovalJobTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CacheRemovalJobCancelTest, CancelledRemovalPutsBackMarksOfRegionsItNeverReached) {
  // Installed regions with data have a size; the journal's clean-up drops
  // entries without one that are not installed.
  ASSERT_EQ(journal_->Modify([](journal::CommonJournal& journal) {
    for (journal::RegionEntry& region : journal.regions) {
      for (journal::RegionCatalogEntry& entry : region.catalogs) {
        entry.size_raw_bytes = 100;
      }
    }
    return true;
  }),
            Error::kNone);
  counting_->puts = 0;
  CancelledAfterFirstRegionJob job(9, manager_.get(), base_, journal_, helper_);
  job.first_completes = GetParam();
  const auto answer = job.Run({2, 3});
  job.Cleanup();
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  EXPECT_LE(counting_->puts, 2);
  const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  // Leaf 2 of the base catalog lost its data: completed, it went with its
  // parent's entry, else both stay pending. Leaf 3 was never reached and
  // reads installed again, as does every region of the linked catalog,
  // whose removal never began.
  const std::string base = Vkn(base_);
  const std::string linked = Vkn(linked_);
  const std::optional<RegionStatus> line_state =
      GetParam() ? std::nullopt : std::optional<RegionStatus>(RegionStatus::kPending);
  EXPECT_EQ(RemovalEntryState(stored.GetResult(), 1, base), line_state);
  EXPECT_EQ(RemovalEntryState(stored.GetResult(), 2, base), line_state);
  EXPECT_EQ(RemovalEntryState(stored.GetResult(), 3, base), RegionStatus::kInstalled);
  for (const std::uint64_t id : {1, 2, 3}) {
    EXPECT_EQ(RemovalEntryState(stored.GetResult(), id, linked), RegionStatus::kInstalled) << id;
  }
  EXPECT_EQ(Installed(linked), (std::vector<std::uint64_t>{1, 2, 3}));
  const auto base_catalog = manager_->GetCatalog(base_);
  const auto linked_catalog = manager_->GetCatalog(linked_);
  EXPECT_TRUE(base_catalog->IsPartitionCached("A", Leaf3Bundles().front().ToTileId()));
  for (const TileKey& tile : Leaf2Bundles()) {
    EXPECT_FALSE(base_catalog->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
    EXPECT_TRUE(linked_catalog->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
  }
}

INSTANTIATE_TEST_SUITE_P(FirstRegion, CacheRemovalJobCancelTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "Completed" : "Unfinished");
                         });

TEST_F(CacheRemovalJobTest, FailedJobKeepsMarksThatARunningJobAlsoMade) {
  // First marks region 2 and waits until second has marked it too; first is
  // then cancelled before any deletion, while second is still running.
  HookedRemovalJob first(9, manager_.get(), base_, journal_, helper_);
  HookedRemovalJob second(10, manager_.get(), base_, journal_, helper_);
  std::promise<void> second_marked;
  std::promise<void> second_may_go;
  second.before_main_removal = [&] {
    second_marked.set_value();
    second_may_go.get_future().wait();
  };
  std::future<CacheRemovalJob::Response> second_answer;
  first.before_main_removal = [&] {
    second_answer = std::async(std::launch::async, [&second] { return second.Run({2}); });
    second_marked.get_future().wait();
    first.GetCancellationContext().CancelOperation();
  };

  const auto answer = first.Run({2});
  first.Cleanup();
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  const std::string base = Vkn(base_);
  const auto seen = journal_->Read([&base](const journal::CommonJournal& journal) {
    return std::vector<std::optional<RegionStatus>>{RemovalEntryState(journal, 1, base),
                                                    RemovalEntryState(journal, 2, base),
                                                    RemovalEntryState(journal, 3, base)};
  });
  EXPECT_EQ(seen, (std::vector<std::optional<RegionStatus>>{RegionStatus::kPending, RegionStatus::kPending,
                                                             RegionStatus::kInstalled}))
      << "the second job is removing 1 and 2";
  second_may_go.set_value();
  const auto second_result = second_answer.get();
  second.Cleanup();
  ASSERT_TRUE(second_result.IsSuccessful()) << ErrorToString(second_result.GetError());
  EXPECT_EQ(Stored(base), std::vector<std::uint64_t>{3});
}

TEST_F(CacheRemovalJobTest, CleanupAfterRefusedLockReleasesNothing) {
  for (const bool lock_refused : {true, false}) {
    SCOPED_TRACE(lock_refused ? "lock refused" : "not locked after locking");
    auto faulty = std::make_shared<FaultyRemovalCacheHelper>(helper_);
    if (lock_refused) {
      faulty->lock_error = Error::kNotReady;
    } else {
      faulty->report_unlocked = true;
    }
    CacheRemovalJob job(9, manager_.get(), base_, journal_, faulty);
    test::LogCapture log;
    const auto answer = job.Run({2});
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), lock_refused ? Error::kNotReady : Error::kPreconditionFailed);
    EXPECT_TRUE(log.Contains(lock_refused ? "Failed to lock cache, aborting remove job, job_id=9"
                                          : "CacheHelper is not locked, aborting remove job, job_id=9"));
    // The count a half-taken lock took was given back at once.
    EXPECT_EQ(faulty->releases, faulty->locks);
    const int releases = faulty->releases;
    job.Cleanup();
    job.Cleanup();
    EXPECT_EQ(faulty->catalog_releases, 0);
    EXPECT_EQ(faulty->releases, releases);
    EXPECT_FALSE(helper_->IsLocked());
    EXPECT_EQ(counting_->puts, 0);
    EXPECT_EQ(Stored(Vkn(base_)), (std::vector<std::uint64_t>{1, 2, 3}));
  }
}

TEST_F(CacheRemovalJobTest, CatalogWithoutRegionsIsRefusedWithoutLocking) {
  ASSERT_EQ(journal_->Modify([](journal::CommonJournal& journal) {
    journal.regions.clear();
    return true;
  }),
            Error::kNone);
  counting_->puts = 0;
  auto faulty = std::make_shared<FaultyRemovalCacheHelper>(helper_);
  for (const std::vector<std::uint64_t>& ids : {std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{2}}) {
    CacheRemovalJob job(9, manager_.get(), base_, journal_, faulty);
    test::LogCapture log;
    const auto answer = job.Run(ids);
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), Error::kInvalidData);
    EXPECT_TRUE(log.Contains("No regions to remove, journal is empty for catalog"));
    job.Cleanup();
  }
  EXPECT_EQ(faulty->locks, 0);
  EXPECT_EQ(counting_->puts, 0);
}

TEST_F(CacheRemovalJobTest, RegionRemovedCallbackStoresJournalAtEachCall) {
  const std::string vkn = Vkn(base_);
  const auto callback = RemoveRegionsHelper::MakeRegionRemovedCallback(*journal_, vkn);
  // Each call is stored at once; a leaf takes its hierarchy line (its
  // parent) with it, the sibling stays.
  callback(3, {});
  EXPECT_EQ(counting_->puts, 1);
  EXPECT_EQ(Stored(vkn), std::vector<std::uint64_t>{2});
  callback(2, {});
  EXPECT_EQ(counting_->puts, 2);
  EXPECT_TRUE(Stored(vkn).empty());
  // Only the named catalog's entries go.
  EXPECT_EQ(Stored(Vkn(linked_)), (std::vector<std::uint64_t>{1, 2, 3}));
}

/// Removes the data of the first catalog it meets, then is cancelled: the
/// next catalog's data is never reached.
class CancelledAfterFirstCatalogJob : public CacheRemovalJob {
 public:
  using CacheRemovalJob::CacheRemovalJob;

 protected:
  IdsResponse RemoveRegionsData(RemoveRegionsHelper& helper, const IndexMap& indexes, UlvoCatalog& catalog,
                                const std::vector<std::uint64_t>& region_ids,
                                const std::vector<std::uint64_t>& protected_ids,
                                CatalogMetadataType metadata_type) override {
    IdsResponse answer =
        CacheRemovalJob::RemoveRegionsData(helper, indexes, catalog, region_ids, protected_ids, metadata_type);
    GetCancellationContext().CancelOperation();
    return answer;
  }
};

TEST_F(CacheRemovalJobTest, CancelledRemovalKeepsSizeZeroEntriesWhoseDataStays) {
  const std::string linked = Vkn(linked_);
  ASSERT_EQ(journal_->Modify([&linked](journal::CommonJournal& journal) {
    for (journal::RegionEntry& region : journal.regions) {
      region.FindEntry(linked)->size_raw_bytes = 0;
    }
    return true;
  }),
            Error::kNone);
  {
    CancelledAfterFirstCatalogJob job(9, manager_.get(), base_, journal_, helper_);
    const auto answer = job.Run({2});
    ASSERT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  }
  EXPECT_EQ(Stored(Vkn(base_)), std::vector<std::uint64_t>{3});
  EXPECT_EQ(Stored(linked), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(Installed(linked), (std::vector<std::uint64_t>{1, 2, 3}));
  const auto cached = [this](CatalogHandle handle, const TileKey& tile) {
    return manager_->GetCatalog(handle)->IsPartitionCached("A", tile.ToTileId());
  };
  for (const TileKey& tile : Leaf2Bundles()) {
    EXPECT_FALSE(cached(base_, tile)) << tile.ToTileId();
    EXPECT_TRUE(cached(linked_, tile)) << tile.ToTileId();
  }

  // A later removal finds the entries, and takes them with their bundles.
  const auto answer = Remove({2});
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  removal_->Cleanup();
  EXPECT_EQ(Stored(linked), std::vector<std::uint64_t>{3});
  for (const TileKey& tile : Leaf2Bundles()) {
    EXPECT_FALSE(cached(linked_, tile)) << tile.ToTileId();
  }
  EXPECT_TRUE(cached(linked_, Leaf3Bundles().front()));
}

/// Runs a hook when it has read the journal backup for its marks, before it
/// writes them.
class BackupGatedRemovalJob : public CacheRemovalJob {
 public:
  using CacheRemovalJob::CacheRemovalJob;

  std::function<void()> at_backup_marks;

 protected:
  bool LockCatalogs(CatalogList list, JournalTarget target, Contexts& contexts, Error& error) override {
    if (at_backup_marks && !std::holds_alternative<MapRegionsCommonJournal*>(target)) {
      std::exchange(at_backup_marks, nullptr)();
    }
    return CacheRemovalJob::LockCatalogs(std::move(list), target, contexts, error);
  }
};

TEST_F(CacheRemovalJobTest, TwoRemovalsDuringAPendingUpdateBothReachTheBackup) {
  // A pending update: the backup is the journal as it stands, with a record.
  const journal::CommonJournal live = journal_->Read([](const journal::CommonJournal& journal) { return journal; });
  ASSERT_EQ(journal_->ModifyBackup([&](std::optional<journal::JournalBackup>& backup) {
    backup = journal::JournalBackup{live, journal::UpdateRecord{Vkn(base_), 7, 8, {"A"}, CommitPolicy::kOnComplete}};
    return MapRegionsCommonJournal::BackupWrite::kStore;
  }),
            Error::kNone);

  // The first job has read the backup when the second one starts; the
  // second is given time to write the backup before the first goes on.
  BackupGatedRemovalJob first(9, manager_.get(), base_, journal_, helper_);
  CacheRemovalJob second(10, manager_.get(), base_, journal_, helper_);
  std::future<CacheRemovalJob::Response> second_answer;
  first.at_backup_marks = [&] {
    second_answer = std::async(std::launch::async, [&second] { return second.Run({3}); });
    second_answer.wait_for(std::chrono::milliseconds(300));
  };
  const auto first_answer = first.Run({2});
  ASSERT_TRUE(first_answer.IsSuccessful()) << ErrorToString(first_answer.GetError());
  const auto second_result = second_answer.get();
  ASSERT_TRUE(second_result.IsSuccessful()) << ErrorToString(second_result.GetError());
  first.Cleanup();
  second.Cleanup();

  const auto backup = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournalBackup();
  ASSERT_TRUE(backup.IsSuccessful());
  for (const CatalogHandle handle : {base_, linked_}) {
    EXPECT_TRUE(JournalAlgorithmsQuery(backup.GetResult().journal, Vkn(handle)).GetRegionIds().empty())
        << Vkn(handle);
  }
  EXPECT_EQ(backup.GetResult().update.catalog_vkn, Vkn(base_));

  // The update is undone: every region the restored journal lists as
  // installed still has its bundles.
  ASSERT_EQ(journal_->ModifyBackup([this](std::optional<journal::JournalBackup>& stored) {
    EXPECT_EQ(journal_->Modify([&stored](journal::CommonJournal& journal) {
      journal = stored->journal;
      return true;
    }),
              Error::kNone);
    return MapRegionsCommonJournal::BackupWrite::kRemove;
  }),
            Error::kNone);
  const std::map<std::uint64_t, std::vector<TileKey>> bundles = {
      {1, {Leaf2Bundles()[0], Leaf2Bundles()[1], Leaf3Bundles()[0]}}, {2, Leaf2Bundles()}, {3, Leaf3Bundles()}};
  ASSERT_EQ(helper_->Lock(), Error::kNone);
  for (const CatalogHandle handle : {base_, linked_}) {
    NonOwningPtr<UlvoCatalog> catalog = helper_->CreateCatalog(Vkn(handle), 7);
    ASSERT_TRUE(catalog);
    for (const std::uint64_t id : Installed(Vkn(handle))) {
      for (const TileKey& tile : bundles.at(id)) {
        EXPECT_TRUE(catalog->IsPartitionCached("A", tile.ToTileId())) << Vkn(handle) << " region " << id;
      }
    }
    helper_->ReleaseCatalog(catalog);
  }
  helper_->Release();
}

TEST_F(CacheRemovalJobTest, CancelledJobKeepsMarksWhereAnEndedJobDeletedTheData) {
  // Second marks leaf 2's line; first marks it too, deletes leaf 2's bundles
  // of the base catalog without completing it, is cancelled and ends, taking
  // its claim along. Second is then cancelled before deleting anything.
  HookedRemovalJob second(10, manager_.get(), base_, journal_, helper_);
  CancelledAfterFirstRegionJob first(9, manager_.get(), base_, journal_, helper_);
  first.first_completes = false;
  second.before_main_removal = [&] {
    const auto first_answer = first.Run({2});
    EXPECT_EQ(first_answer.GetError(), Error::kRequestCancelled);
    first.Cleanup();
    second.GetCancellationContext().CancelOperation();
  };
  test::LogCapture log;
  const auto answer = second.Run({2});
  second.Cleanup();
  ASSERT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);

  // The base catalog's leaf 2 and its parent lost bundles and stay pending;
  // the linked catalog's data was never reached and reads installed again.
  const auto stored = UpdateRepository<AbstractCacheHelper>(helper_.get()).GetJournal();
  ASSERT_TRUE(stored.IsSuccessful());
  const std::string base = Vkn(base_);
  const std::string linked = Vkn(linked_);
  for (const std::uint64_t id : {1, 2}) {
    EXPECT_EQ(RemovalEntryState(stored.GetResult(), id, base), RegionStatus::kPending) << id;
  }
  EXPECT_EQ(RemovalEntryState(stored.GetResult(), 3, base), RegionStatus::kInstalled);
  for (const std::uint64_t id : {1, 2, 3}) {
    EXPECT_EQ(RemovalEntryState(stored.GetResult(), id, linked), RegionStatus::kInstalled) << id;
  }
  EXPECT_TRUE(log.Contains("Mark stays, region data is gone, region=2"));
  const auto base_catalog = manager_->GetCatalog(base_);
  for (const TileKey& tile : Leaf2Bundles()) {
    EXPECT_FALSE(base_catalog->IsPartitionCached("A", tile.ToTileId())) << tile.ToTileId();
  }
}

}  // namespace removal_job_cases
}  // namespace
}  // namespace tesk::quellan::datastore
