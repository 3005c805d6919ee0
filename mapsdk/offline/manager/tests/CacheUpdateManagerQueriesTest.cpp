/*
 * Checks what the manager answers about stored versions, a pending update and the estimated size
 * of an update. The tests write a journal, backup or offline version first and only then make the
 * manager and call Initialize, whose result already depends on that stored state. Answers are then
 * compared together with the log line that tells which source was used. The estimate tests pass in
 * a scheduler that runs tasks only on request, so they can tell a queued answer from a delivered
 * one.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "mapsdk/offline/manager/tests/ManagerFixture.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace queries_cases {

using CacheUpdateManagerQueriesTest = ManagerFixture;

TEST_F(CacheUpdateManagerQueriesTest, ProtectedVersionFromTheRecordThenTheJournal) {
  MakeCatalogs(false);
  journal::CommonJournal journal;
  // The sources disagree on purpose: the journal holds 179 for kCatalog and the offline version
  // record holds 180, so an answer of 180 proves that the record wins. kOther has no record and
  // appears only as a dependency, so its 178 must come from the dependency list.
  journal::CatalogEntry master = CatalogAt7(kCatalog, {DependencyAt(kOther, 178)});
  master.version = 179;
  journal.catalogs = {master};
  WriteJournal(journal);
  WriteOfflineVersion(kCatalog, 180);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);

  struct Case {
    const char* vkn;
    bool found;
    std::int64_t version;
    std::string line;
  };
  const Case cases[] = {
      {kCatalog, true, 180,
       std::string("Found available version in a cache record, vkn='") + kCatalog + "', version=180"},
      {kOther, true, 178, std::string("Found available version in the journal, vkn='") + kOther + "', version=178"},
      {"vkn:local:data::acct:none", false, 0, "No available version in the journal, vkn='vkn:local:data::acct:none'"},
  };
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.vkn);
    const auto answer = manager_->GetAvailableProtectedVersion(entry.vkn);
    EXPECT_EQ(answer.IsSuccessful(), entry.found);
    EXPECT_EQ(answer.GetError(), entry.found ? Error::kNone : Error::kNotFound);
    // A vkn that is not found must also carry the result 0, not a value left from the row before.
    EXPECT_EQ(answer.GetResult(), entry.version);
    // The log keeps growing over the rows, but each expected line names its own vkn, so one row
    // cannot pass on the line of another.
    EXPECT_TRUE(logs_.Contains(entry.line));
  }
}

TEST_F(CacheUpdateManagerQueriesTest, NoBackupMeansNoPendingUpdate) {
  MakeCatalogs(false);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  EXPECT_EQ(manager_->GetPendingUpdateParameters().GetError(), Error::kNotFound);
  EXPECT_TRUE(
      HasLineMatching(R"(\[INFO\] CacheUpdateManager - GetPendingUpdateParameters\(0x[0-9a-f]+\) No journal backup$)"));
}

TEST_F(CacheUpdateManagerQueriesTest, TheBackupsUpdateRecordIsAnswered) {
  MakeCatalogs(false);
  journal::JournalBackup backup;
  backup.journal.catalogs = {CatalogAt7(kCatalog)};
  backup.update = journal::UpdateRecord{kCatalog, 7, 9, {"A", "B"}, CommitPolicy::kOnComplete};
  WriteBackup(backup);
  MakeUpdateManager();
  // kPendingUpdate does not stop the manager from answering: the query below still works after it.
  ASSERT_EQ(manager_->Initialize(), Error::kPendingUpdate);
  const auto answer = manager_->GetPendingUpdateParameters();
  ASSERT_TRUE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetResult(),
            (PendingUpdateParameters{kCatalog, 7, 9, {"A", "B"}, CommitPolicy::kOnComplete}));
  EXPECT_TRUE(logs_.Contains(std::string("GetPendingUpdateParameters: pending update parameters, catalog_vkn=") +
                             kCatalog + ", base_version=7, target_version=9, layer_groups=[A, B], "
                                        "commit_policy=OnComplete"));
}

// Without an update record the first catalog, by name, whose version
// differs between the backup and the journal is the update.
TEST_F(CacheUpdateManagerQueriesTest, WithoutARecordTheFirstChangedCatalogIsTheUpdate) {
  MakeCatalogs(false);
  journal::JournalBackup backup;
  // The update record of the backup is left unset, which forces the comparison of the two
  // journals.
  backup.journal.catalogs = {CatalogAt7(kCatalog), CatalogAt7(kOther)};
  WriteBackup(backup);
  journal::CommonJournal current;
  current.catalogs = {CatalogAt7(kCatalog), CatalogAt7(kOther)};
  // Both catalogs move from 7 to 8, so the version change alone cannot decide between them. kOther
  // is second in the list and still has to be chosen, by name.
  current.catalogs[0].version = 8;
  current.catalogs[1].version = 8;
  journal::RegionEntry region;
  region.id = 5;
  region.catalogs = {Entry(kOther, RegionStatus::kInstalled), Entry(kCatalog, RegionStatus::kInstalled)};
  // The groups are stored as B, A and expected as A, B, so the answer does not keep the stored
  // order.
  region.catalogs[0].layer_groups = {"B", "A"};
  current.regions = {region};
  WriteJournal(current);
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kPendingUpdate);
  const auto answer = manager_->GetPendingUpdateParameters();
  ASSERT_TRUE(answer.IsSuccessful());
  // "...:rails" sorts before "...:roads".
  EXPECT_EQ(answer.GetResult(), (PendingUpdateParameters{kOther, 7, 8, {"A", "B"}, CommitPolicy::kOnFirstRegion}));
  // The test sets no commit policy anywhere, so kOnFirstRegion is what an update found by
  // comparison reports.
  EXPECT_TRUE(logs_.Contains("commit_policy=OnFirstRegion"));
}

TEST_F(CacheUpdateManagerQueriesTest, TheEstimateIsRefusedOfflineWithoutACallback) {
  MakeCatalogs(false);
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  MakeUpdateManager(pool);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  // This has to follow Initialize, because the manager ignores SetOnline before it is initialized.
  manager_->SetOnline(false);
  Answers<AbstractCacheUpdateManager::EstimatedUpdateSizeResponse> answers;
  const auto token = manager_->GetEstimatedUpdateSize(7, {}, answers.Callback());
  EXPECT_FALSE(token.IsSuccessful());
  EXPECT_EQ(token.GetError(), Error::kOffline);
  EXPECT_TRUE(
      HasLineMatching(R"(\[WARN\] CacheUpdateManager - GetEstimatedUpdateSize\(0x[0-9a-f]+, 7\) Offline$)"));
  // Zero tasks run means that nothing was queued, so the missing callback below is not just a late
  // one.
  EXPECT_EQ(pool->RunAll(), 0U);
  EXPECT_EQ(answers.Count(), 0U);
}

// An accepted estimate is answered through a delivery task on the
// manager's own pool.
TEST_F(CacheUpdateManagerQueriesTest, AnEstimateAnswersFromTheDeliveryTask) {
  MakeCatalogs(false);
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  MakeUpdateManager(pool);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  Answers<AbstractCacheUpdateManager::EstimatedUpdateSizeResponse> answers;
  // The handle is unknown: the estimate fails at once, inside the call.
  ASSERT_TRUE(manager_->GetEstimatedUpdateSize(77, {}, answers.Callback()).IsSuccessful());
  // The failure is already known here, yet the callback must not run inside the call.
  EXPECT_EQ(answers.Count(), 0U);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The task may reach the pool from another thread, so the loop polls every 5 ms for up to 10
  // seconds. After a timeout the queue is still empty and the next check fails.
  while (pool->Pending() == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(pool->PendingPriorities(), (std::deque<std::uint32_t>{500}));
  pool->RunAll();
  ASSERT_EQ(answers.Count(), 1U);
  EXPECT_FALSE(answers.Wait().IsSuccessful());
}

}  // namespace queries_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
