/*
 * Drives RepairAndOpenCache through its refusals, failures and successes. A scripted subclass
 * replaces the validation result, so each outcome can be forced without damaging a real database.
 * The tests follow the repair marker in the protected folder: refusals come before it is created,
 * a success or a wipe removes it, and other failures leave it behind. They also compare the
 * manager's journal and job registry before and after, since a successful repair replaces both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/RepairLock.h"
#include "mapsdk/offline/jobs/CacheRemovalJob.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "tests/support/ProtectedStoreReader.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace repair_cases {

using ValidatorAnswer = ProtectedCacheValidator::RepairResponse;

/// A manager whose validation answers what the test scripts (the real
/// validation when nothing is scripted), and whose folder may be made to
/// look read-only.
class ScriptedRepairManager : public CacheUpdateManager {
 public:
  using CacheUpdateManager::CacheUpdateManager;

  // Set it before the repair is called. It is not used up, so every later validation gets the same
  // answer until the test changes it.
  std::optional<ValidatorAnswer> answer;
  bool read_only = false;
  // Real validations are counted as well as scripted ones, so zero proves that the repair ended
  // before this step.
  int validations = 0;

 protected:
  ValidatorAnswer ValidateProtectedCache(const std::shared_ptr<CacheHelper>& helper,
                                         const std::vector<std::string>& catalogs) override {
    ++validations;
    return answer ? *answer : CacheUpdateManager::ValidateProtectedCache(helper, catalogs);
  }
  // The flag can only force a yes; when it is false the real check of the folder still decides.
  bool IsFolderReadOnly(const std::string& path) const override {
    return read_only || CacheUpdateManager::IsFolderReadOnly(path);
  }
};

class CacheUpdateManagerRepairTest : public ManagerFixture {
 protected:
  std::string ProtectedPath() const { return temp_.Join("protected"); }
  // Looks only at the fixture's own folder. Tests that use a folder per row ask RepairLock
  // directly.
  bool MarkerPresent() const { return RepairLock::IsPresent(ProtectedPath()); }

  static journal::CommonJournal OneRegion() {
    journal::CommonJournal stored;
    stored.catalogs.push_back(CatalogAt7(kCatalog));
    journal::RegionEntry region;
    region.id = 1;
    region.catalogs.push_back(Entry(kCatalog, RegionStatus::kInstalled));
    stored.regions.push_back(region);
    return stored;
  }

  // The cast is unchecked, so manager_ must have been made as a ScriptedRepairManager, by Start or
  // by the test itself, and not by MakeUpdateManager.
  ScriptedRepairManager& Manager() { return static_cast<ScriptedRepairManager&>(*manager_); }

  /// Caches holding the one-region journal, added catalogs, and a scripted
  /// manager; with `corrupted`, the caches are reopened over an interrupted
  /// repair's marker, so Initialize answers kProtectedCacheCorrupted.
  void Start(bool corrupted) {
    Publish(service_, {{1, 0, {}, {}}});
    MakeCatalogs();
    WriteJournal(OneRegion());
    if (corrupted) {
      // The caches are closed before the marker is created, because the marker is noticed when
      // CreateCaches opens the folder again.
      catalogs_.reset();
      ASSERT_TRUE(RepairLock::Create(ProtectedPath()));
      catalogs_ = std::make_unique<CatalogManager>(settings_);
      ASSERT_EQ(catalogs_->CreateCaches(), Error::kProtectedCacheCorrupted);
      // The catalog manager is a new one, so the master is added again and its handle replaced.
      master_ = Add(*catalogs_, kCatalog, 7);
    }
    manager_ = std::make_unique<ScriptedRepairManager>(*catalogs_, PrepareSettings(settings_));
    EXPECT_EQ(manager_->Initialize(), corrupted ? Error::kProtectedCacheCorrupted : Error::kNone);
  }

  test::ProtectedStoreReader reader_{temp_.Join("protected")};
};

enum class Refusal { kPendingUpdate, kNoPath, kReadOnly, kRunningJob };

// `line` is a regular expression, so the changing folder in front of "/protected" can be matched
// by ".*".
struct RefusalCase {
  const char* name;
  Refusal refusal;
  RepairStatus answer;
  const char* line;
};

// Each refusal comes before the marker: no validation, no file touched.
TEST_F(CacheUpdateManagerRepairTest, RefusalsTouchNoFile) {
  const RefusalCase cases[] = {
      {"pending update", Refusal::kPendingUpdate, static_cast<RepairStatus>(6),
       "RepairAndOpenCache: pending update, aborting repair"},
      {"no path", Refusal::kNoPath, RepairStatus::kInvalidPath,
       "RepairAndOpenCache: protected cache path empty, aborting repair"},
      {"read-only folder", Refusal::kReadOnly, RepairStatus::kInvalidPath,
       "RepairAndOpenCache: r/w permissions missing, aborting repair, cache_path='.*/protected'"},
      {"running job", Refusal::kRunningJob, static_cast<RepairStatus>(6),
       "RepairAndOpenCache: other jobs ongoing, aborting repair, error=kNotReady, cache_path='.*/protected'"},
  };
  Publish(service_, {{1, 0, {}, {}}});
  for (const RefusalCase& entry : cases) {
    SCOPED_TRACE(entry.name);
    test::TempDirectory folder;
    settings_.cache_settings.disk_path_mutable = folder.Join("mutable");
    settings_.cache_settings.disk_path_protected = folder.Join("protected");
    // Without a protected path there is no store to hold a journal, so this row also skips writing
    // the journal, calling Initialize and reading the journal back.
    if (entry.refusal == Refusal::kNoPath) {
      settings_.cache_settings.disk_path_protected.reset();
    }
    catalogs_ = MakeManager();
    master_ = Add(*catalogs_, kCatalog, 7);
    const test::ProtectedStoreReader reader(folder.Join("protected"));
    if (entry.refusal != Refusal::kNoPath) {
      WriteJournal(OneRegion());
    }
    // The backup has to be on disk before Initialize, which is where the manager learns of the
    // pending update.
    if (entry.refusal == Refusal::kPendingUpdate) {
      WriteBackup({OneRegion(), {kCatalog, 7, 8, {"A"}, CommitPolicy::kOnComplete}});
    }
    manager_ = std::make_unique<ScriptedRepairManager>(*catalogs_, PrepareSettings(settings_));
    if (entry.refusal != Refusal::kNoPath) {
      manager_->Initialize();
    }
    // Set after Initialize, so that only the repair meets a folder that looks read-only.
    Manager().read_only = entry.refusal == Refusal::kReadOnly;
    // kBrokenDb is the answer that makes a repair delete the cache. A refusal that came too late
    // would therefore show as a counted validation and a lost journal.
    Manager().answer = ValidatorAnswer(RepairStatus::kBrokenDb);
    std::shared_ptr<CacheRemovalJob> removal;
    if (entry.refusal == Refusal::kRunningJob) {
      // The job is held until the end of the row, so it is still registered when the repair looks
      // for running jobs.
      removal = manager_->GetJobs()->CreateRemovalJob(master_, manager_->GetJournal());
      ASSERT_TRUE(removal);
    }
    const auto old_journal = manager_->GetJournal();

    const auto answer = manager_->RepairAndOpenCache({kCatalog});
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), entry.answer);
    EXPECT_TRUE(answer.GetResult().empty());
    EXPECT_TRUE(HasLineMatching(entry.line));
    EXPECT_EQ(Manager().validations, 0);
    EXPECT_FALSE(RepairLock::IsPresent(folder.Join("protected")));
    // The manager must still hold the same journal object, not an equal one that was loaded again.
    EXPECT_EQ(manager_->GetJournal(), old_journal);
    if (entry.refusal != Refusal::kNoPath) {
      EXPECT_EQ(reader.ReadJournal().GetResult(), OneRegion());
    }
    manager_->CancelAll();
    manager_.reset();
    catalogs_.reset();
  }
}

// A broken database is deleted and reopened empty, marker and all; the
// manager is initialized over it although the answer is a failure.
TEST_F(CacheUpdateManagerRepairTest, ABrokenDatabaseIsWipedAndTheManagerReopened) {
  Start(true);
  { std::ofstream(temp_.Join("protected/stray")) << "x"; }
  Manager().answer = ValidatorAnswer(RepairStatus::kBrokenDb);

  const auto answer = manager_->RepairAndOpenCache({kCatalog});
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), RepairStatus::kBrokenDb);
  EXPECT_TRUE(answer.GetResult().empty());
  EXPECT_TRUE(HasLineMatching("RepairAndOpenCache: database is broken, deleting the cache, cache_path='.*/protected'"));
  EXPECT_TRUE(HasLineMatching("RepairAndOpenCache: cache wiped out, cache_path='.*/protected'"));
  // The stray file is no part of the database, so its absence shows that the folder itself was
  // cleared and not only the stored entries.
  EXPECT_FALSE(std::filesystem::exists(temp_.Join("protected/stray")));
  EXPECT_FALSE(MarkerPresent());
  EXPECT_TRUE(manager_->IsInitialized());
  EXPECT_FALSE(catalogs_->IsProtectedCacheCorrupted());
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  // master_ was added before the repair, and its handle must keep working on the reopened cache.
  const auto installed = manager_->GetInstalledMapRegions(master_);
  ASSERT_TRUE(installed.IsSuccessful()) << ErrorToString(installed.GetError());
  EXPECT_TRUE(installed.GetResult().empty());
  const auto journal = reader_.ReadJournal();
  // The new database holds no journal, so the read fails, but not with the error of a corrupted
  // cache.
  EXPECT_FALSE(journal.IsSuccessful());
  EXPECT_NE(journal.GetError(), Error::kProtectedCacheCorrupted);
}

// Any other failure keeps the marker, the files and the manager's state.
TEST_F(CacheUpdateManagerRepairTest, AnotherFailureKeepsTheMarkerAndTheManager) {
  // These two stand for the failures other than kBrokenDb, the only one that leads to a wipe.
  for (const RepairStatus status : {RepairStatus::kNoJournal, RepairStatus::kNoSpaceLeft}) {
    SCOPED_TRACE(RepairStatusToString(status));
    test::TempDirectory folder;
    settings_.cache_settings.disk_path_mutable = folder.Join("mutable");
    settings_.cache_settings.disk_path_protected = folder.Join("protected");
    catalogs_ = MakeManager();
    WriteJournal(OneRegion());
    manager_ = std::make_unique<ScriptedRepairManager>(*catalogs_, PrepareSettings(settings_));
    ASSERT_EQ(manager_->Initialize(), Error::kNone);
    // The journal and registry are kept to show later that the failed repair put no new ones in
    // their place.
    const auto old_journal = manager_->GetJournal();
    const auto old_jobs = manager_->GetJobs();
    Manager().answer = ValidatorAnswer(status);

    const auto answer = manager_->RepairAndOpenCache({kCatalog});
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), status);
    EXPECT_TRUE(HasLineMatching("RepairAndOpenCache: protected cache repair failed, cache_path='.*/protected', error=" +
                                RepairStatusToString(status)));
    EXPECT_TRUE(RepairLock::IsPresent(folder.Join("protected")));
    EXPECT_EQ(manager_->GetJournal(), old_journal);
    EXPECT_EQ(manager_->GetJobs(), old_jobs);
    // A folder with the marker counts as corrupted when it is opened, so the marker is taken away
    // before the stored journal is read.
    RepairLock::Remove(folder.Join("protected"));
    EXPECT_EQ(test::ProtectedStoreReader(folder.Join("protected")).ReadJournal().GetResult(), OneRegion());
    manager_->CancelAll();
    manager_.reset();
    catalogs_.reset();
  }
}

TEST_F(CacheUpdateManagerRepairTest, ASuccessGivesANewJournalAndRegistry) {
  Start(false);
  const auto old_journal = manager_->GetJournal();
  const auto old_jobs = manager_->GetJobs();
  // The script names catalogs that the journal does not hold, which shows that the answer is
  // passed on as the validation gave it. A partially restored catalog still makes the whole repair
  // a success.
  Manager().answer = ValidatorAnswer(ProtectedCacheValidator::RepairResult{
      {"a", RepairStatus::kSuccess}, {"b", RepairStatus::kPartiallyRestored}});

  const auto answer = manager_->RepairAndOpenCache({"a", "b"});
  ASSERT_TRUE(answer.IsSuccessful());
  const std::vector<CatalogRepairResult> expected{{"a", RepairStatus::kSuccess},
                                                  {"b", RepairStatus::kPartiallyRestored}};
  EXPECT_EQ(answer.GetResult(), expected);
  EXPECT_TRUE(HasLineMatching("RepairAndOpenCache: protected cache repair completed, cache_path='.*/protected', "
                              "status=\\[\\('a', kSuccess\\), \\('b', kPartiallyRestored\\)\\]"));
  EXPECT_FALSE(MarkerPresent());
  // Both objects are replaced, so a journal or registry fetched before a repair must not be used
  // for work after it; fetch them again from the manager.
  EXPECT_NE(manager_->GetJournal(), old_journal);
  EXPECT_NE(manager_->GetJobs(), old_jobs);
  EXPECT_TRUE(manager_->IsInitialized());
  // The installed region survives, so the new journal was loaded from the store and did not start
  // out empty.
  EXPECT_EQ(manager_->GetInstalledMapRegions(master_).GetResult().size(), 1u);
}

// The real validation over a cache left corrupted by an interrupted repair:
// the manager opens on the stored journal.
TEST_F(CacheUpdateManagerRepairTest, TheValidationReopensACorruptedCache) {
  Start(true);
  EXPECT_FALSE(manager_->IsInitialized());

  const auto answer = manager_->RepairAndOpenCache({});
  ASSERT_TRUE(answer.IsSuccessful()) << RepairStatusToString(answer.GetError());
  // No answer is scripted here, so this one call went on to the real validation.
  EXPECT_EQ(Manager().validations, 1);
  EXPECT_FALSE(MarkerPresent());
  EXPECT_TRUE(manager_->IsInitialized());
  EXPECT_FALSE(catalogs_->IsProtectedCacheCorrupted());
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  EXPECT_EQ(manager_->GetInstalledMapRegions(master_).GetResult().size(), 1u);
}

// A validation that cannot even lock the cache (another open holds it) says
// nothing about the database: the folder stays, with the marker.
TEST_F(CacheUpdateManagerRepairTest, ALockThatFailsDeletesNothing) {
  Start(false);
  // This helper keeps the lock for the whole repair, so the repair's own attempt to lock must
  // fail.
  const std::shared_ptr<CacheHelper> holder = catalogs_->GetCacheHelper();
  ASSERT_EQ(holder->Lock(), Error::kNone);

  const auto answer = manager_->RepairAndOpenCache({kCatalog});
  EXPECT_FALSE(answer.IsSuccessful());
  // The status is the same as for a database that is really broken. A caller cannot tell the two
  // apart by it; the log and the surviving marker do.
  EXPECT_EQ(answer.GetError(), RepairStatus::kBrokenDb);
  EXPECT_TRUE(HasLineMatching("RepairAndOpenCache: failed to lock protected cache, error=\\w+, "
                              "cache_path='.*/protected'"));
  EXPECT_FALSE(logs_.Contains("deleting the cache"));
  EXPECT_EQ(Manager().validations, 0);
  // The marker is created before the lock is tried, so it is left behind although nothing was
  // validated.
  EXPECT_TRUE(MarkerPresent());
  // The lock and the marker both have to go before the reader opens the store to show that the
  // journal is intact.
  holder->Release();
  RepairLock::Remove(ProtectedPath());
  EXPECT_EQ(reader_.ReadJournal().GetResult(), OneRegion());
}

}  // namespace repair_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
