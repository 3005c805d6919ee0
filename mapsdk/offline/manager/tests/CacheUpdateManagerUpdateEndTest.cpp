#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "mapsdk/offline/manager/tests/UpdateManagerFixture.h"
#include "tests/support/TempDirectory.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace update_end_cases {

/// Whether a report says that a region is complete.
bool RegionDone(const MapRegionUpdateStatus& report) {
  return report.total > 0 && report.processed == report.total && report.error == Error::kNone && !report.paused;
}

using RegionList = std::vector<std::pair<std::uint64_t, RegionStatus>>;

class CacheUpdateManagerUpdateEndTest : public UpdateManagerFixture {
 protected:
  /// Installs the regions in group "A", then cancels an update to 8 under
  /// kOnFirstRegion once its first region is complete: the new version is
  /// in use by then.
  void CancelAfterTheSwitch() {
    ASSERT_EQ(Start(), Error::kNone);
    Install();
    UpdateAnswers answers;
    Update(answers, Request(8, CommitPolicy::kOnFirstRegion), [](const CacheUpdateContext& c) { c.Cancel(); },
           RegionDone);
    const auto answer = answers.Wait();
    EXPECT_FALSE(answer.IsSuccessful());
    ASSERT_EQ(answer.GetError(), Error::kRequestCancelled);
  }

  /// The master's regions in a journal, with their statuses.
  static RegionList MasterRegions(const journal::CommonJournal& journal) {
    RegionList regions;
    for (const journal::RegionEntry& region : journal.regions) {
      for (const journal::RegionCatalogEntry& entry : region.catalogs) {
        if (entry.vkn == kCatalog) {
          regions.emplace_back(region.id, entry.status);
        }
      }
    }
    return regions;
  }

  static RegionList AllInstalled() {
    return {{1, RegionStatus::kInstalled}, {2, RegionStatus::kInstalled}, {3, RegionStatus::kInstalled},
            {4, RegionStatus::kInstalled}};
  }
};

/// What a row does to its update once the job waits for a download of the
/// new group "B", long before any switch.
enum class Handling {
  kLetRun,
  kCancel,
  kStop,
  /// The backup is overwritten with text that does not read, then Cancel.
  kDamageBackupThenCancel,
  /// The backup is removed, then Cancel.
  kRemoveBackupThenCancel,
};

enum class JournalAfter { kAsBefore, kUpdated, kAsTheJobLeftIt };

struct EndCase {
  const char* name;
  /// Applied to the live journal after the install; may be empty.
  std::function<void(journal::CommonJournal&)> change_journal;
  std::int64_t target;
  std::vector<std::string> groups;
  Handling handling;
  bool success;
  Error error;
  /// In this order, from the request on; "@" is the master's handle.
  std::vector<std::string> lines;
  std::vector<std::string> absent;
  JournalAfter journal;
  bool backup_kept;
  std::optional<std::int64_t> offline_version;
  /// The running manager's guard of a prefetch afterwards: it agrees with
  /// the next start.
  Error prefetch_guard;
  /// Initialize at the next start.
  Error next_start;
  /// The only version whose data of leaf 2 stays cached; none: unchecked.
  std::optional<std::int64_t> data_only_at;
};

std::string WithHandle(std::string line, const std::string& handle) {
  for (auto mark = line.find('@'); mark != std::string::npos; mark = line.find('@')) {
    line.replace(mark, 1, handle);
  }
  return line;
}

// Every end of an update leaves the journal, its backup, the offline
// version and the pending status as the next start expects them.
TEST_F(CacheUpdateManagerUpdateEndTest, EachEndLeavesTheStoreAndThePendingStatusConsistent) {
  const auto without_groups = [](journal::CommonJournal& journal) {
    for (journal::RegionEntry& region : journal.regions) {
      for (journal::RegionCatalogEntry& entry : region.catalogs) {
        entry.layer_groups.clear();
      }
    }
  };
  const std::vector<std::string> both = {"A", "B"};
  const std::string reverted =
      "ProcessUpdateResponse: journal reverted after update job cancelled, job_id=1, base_handle_=@";
  const std::string not_reverted = "ProcessUpdateResponse: failed to revert journal, job_id=1, base_handle_=@, error=";
  const std::vector<EndCase> cases = {
      {"success", nullptr, 8, both, Handling::kLetRun, true, Error::kNone,
       {"ProcessUpdateResponse: update completed succesfully, job_id=1, catalog_handle=@"},
       {"ProcessUpdateResponse: update failed"}, JournalAfter::kUpdated, false, 8, Error::kNone, Error::kNone, 8},
      {"failure after the backup, before updating", without_groups, 8, {}, Handling::kLetRun, false,
       Error::kInvalidArgument,
       {"No layer groups to install, job_id=1, base_handle_=@",
        "ProcessUpdateResponse: update failed with an error, catalog_handle=@, error=kInvalidArgument"},
       {"ProcessUpdateResponse: failed to complete update"}, JournalAfter::kAsBefore, false, 7, Error::kNone,
       Error::kNone, std::nullopt},
      // Refused by the job's version check, before any backup.
      {"same version", nullptr, 7, {}, Handling::kLetRun, false, Error::kPreconditionFailed,
       {"Cannot update to the same version, job_id=1, base_handle_=@, target_version_=7",
        "ProcessUpdateResponse: update failed with an error, catalog_handle=@, error=kPreconditionFailed"},
       {"ProcessUpdateResponse: failed to complete update"}, JournalAfter::kAsBefore, false, 7, Error::kNone,
       Error::kNone, 7},
      {"cancel before the switch", nullptr, 8, both, Handling::kCancel, false, Error::kRequestCancelled, {reverted},
       {"ProcessUpdateResponse: failed"}, JournalAfter::kAsBefore, false, 7, Error::kNone, Error::kNone, 7},
      {"stop", nullptr, 8, both, Handling::kStop, false, Error::kNone,
       {"ProcessUpdateResponse: update failed with an error, catalog_handle=@, error=kNone"},
       {"ProcessUpdateResponse: journal reverted", "CacheUpdateCancellationJob"}, JournalAfter::kAsTheJobLeftIt,
       true, 7, Error::kPendingUpdate, Error::kPendingUpdate, std::nullopt},
      // The backup is the only copy of the journal before the update: it
      // stays, and so does the pending status.
      {"backup unreadable at the revert", nullptr, 8, both, Handling::kDamageBackupThenCancel, false,
       Error::kRequestCancelled, {not_reverted + "kInvalidData"}, {"ProcessUpdateResponse: journal reverted"},
       JournalAfter::kAsTheJobLeftIt, true, 7, Error::kPendingUpdate, Error::kPendingUpdate, std::nullopt},
      // Nothing is pending without a backup.
      {"backup gone at the revert", nullptr, 8, both, Handling::kRemoveBackupThenCancel, false,
       Error::kRequestCancelled, {not_reverted + "kNotFound"}, {"ProcessUpdateResponse: journal reverted"},
       JournalAfter::kAsTheJobLeftIt, false, 7, Error::kNone, Error::kNone, std::nullopt},
  };
  const geo::TileKey held = update_catalog_test::LeafBundles()[1];
  for (const EndCase& row : cases) {
    SCOPED_TRACE(row.name);
    const test::TempDirectory folder;
    UseFolders(folder);
    gate_ = std::make_shared<test::Gate>();
    ASSERT_EQ(Start(), Error::kNone);
    Install();
    if (row.change_journal) {
      ASSERT_EQ(manager_->GetJournal()->Modify([&row](journal::CommonJournal& journal) {
        row.change_journal(journal);
        return true;
      }),
                Error::kNone);
    }
    const StoredUpdateState before = Stored();
    ASSERT_TRUE(before.journal);
    const int from = static_cast<int>(logs_.Lines().size());

    if (row.handling != Handling::kLetRun) {
      HoldBundle("B", held);
    }
    const std::size_t seen = service_.Requests().size();
    UpdateAnswers answers;
    const CacheUpdateContext context = Update(answers, Request(row.target, CommitPolicy::kOnComplete, row.groups));
    std::optional<journal::JournalBackup> backup_while_running;
    if (row.handling != Handling::kLetRun) {
      EXPECT_TRUE(WaitForBundleRequest("B", held, seen)) << RequestPaths();
      backup_while_running = BackupInUse();
      EXPECT_TRUE(backup_while_running);
      if (backup_while_running) {
        EXPECT_EQ(backup_while_running->journal, *before.journal);
        EXPECT_EQ(backup_while_running->update,
                  (journal::UpdateRecord{kCatalog, 7, 8, both, CommitPolicy::kOnComplete}));
      }
      if (row.handling == Handling::kDamageBackupThenCancel) {
        DamageBackup();
      } else if (row.handling == Handling::kRemoveBackupThenCancel) {
        RemoveBackup();
      }
      if (row.handling == Handling::kStop) {
        context.Stop();
      } else {
        context.Cancel();
      }
    }
    const auto answer = answers.Wait();
    gate_->Open();
    EXPECT_EQ(answer.IsSuccessful(), row.success);
    EXPECT_EQ(answer.GetError(), row.error);
    if (!row.success) {
      EXPECT_TRUE(answer.GetResult().statuses.empty());
    }

    const std::string handle = Handle();
    int at = from;
    for (const std::string& line : row.lines) {
      at = LineIndex(WithHandle(line, handle), at);
      ASSERT_GE(at, 0) << WithHandle(line, handle) << "\n" << LinesFrom(from);
    }
    for (const std::string& line : row.absent) {
      EXPECT_LT(LineIndex(WithHandle(line, handle), from), 0) << line;
    }

    const StoredUpdateState after = Stored();
    ASSERT_TRUE(after.journal);
    switch (row.journal) {
      case JournalAfter::kAsBefore:
        EXPECT_EQ(*after.journal, *before.journal);
        break;
      case JournalAfter::kUpdated:
        EXPECT_EQ(JournalVersion(*after.journal), 8);
        EXPECT_EQ(MasterRegions(*after.journal), AllInstalled());
        break;
      case JournalAfter::kAsTheJobLeftIt:
        break;
    }
    EXPECT_EQ(after.has_backup, row.backup_kept);
    if (row.handling == Handling::kStop) {
      EXPECT_EQ(after.backup, backup_while_running);
    }
    EXPECT_EQ(after.offline_version, row.offline_version);
    EXPECT_EQ(manager_->CheckPrecondition(CacheUpdateOperation::kPrefetchMapRegions).value_or(Error::kNone),
              row.prefetch_guard);
    if (row.data_only_at) {
      for (const std::int64_t version : {7, 8}) {
        EXPECT_EQ(LeafCachedAt(version), version == *row.data_only_at) << version;
      }
    }
    EXPECT_EQ(Restart(), row.next_start);
    manager_.reset();
    catalogs_.reset();
  }
}

// After the switch a Cancel takes only the unfinished region: the backup
// stays, prefetches are refused, and the next run still finds the update
// pending. Only a request that matches the record resumes it, and the
// resumed update completes.
TEST_F(CacheUpdateManagerUpdateEndTest, ACancelAfterTheSwitchStaysPendingUntilAMatchingRequestResumesIt) {
  CancelAfterTheSwitch();
  EXPECT_TRUE(HasLineMatching("ProcessUpdateResponse: successfully cancelled, job_id=1, base_handle_=" + Handle() +
                              "$"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: journal reverted"));
  StoredUpdateState stored = Stored();
  ASSERT_TRUE(stored.backup);
  EXPECT_EQ(stored.backup->update.base_version, 7);
  EXPECT_EQ(stored.backup->update.target_version, 8);
  EXPECT_EQ(stored.offline_version, 8);
  ASSERT_TRUE(stored.journal);
  EXPECT_EQ(JournalVersion(*stored.journal), 8);

  Answers<AbstractCacheUpdateManager::PrefetchResponse> refused;
  MapRegionsPrefetchRequest prefetch;
  prefetch.region_ids = {2};
  prefetch.layer_groups = {"B"};
  manager_->PrefetchMapRegions(master_, prefetch, refused.Callback(), nullptr);
  EXPECT_EQ(refused.Wait().GetError(), Error::kPendingUpdate);

  ASSERT_EQ(Restart(), Error::kPendingUpdate);
  const auto pending = manager_->GetPendingUpdateParameters();
  ASSERT_TRUE(pending.IsSuccessful());
  const PendingUpdateParameters record = pending.GetResult();
  EXPECT_EQ(record.base_version, 7);
  EXPECT_EQ(record.target_version, 8);

  UpdateAnswers without_target;
  Update(without_target, Request(std::nullopt, record.commit_policy, record.layer_groups));
  EXPECT_EQ(without_target.Wait().GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(reader_.HasBackup());

  UpdateAnswers resumed;
  Update(resumed, Request(8, record.commit_policy, record.layer_groups));
  const auto answer = resumed.Wait();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  stored = Stored();
  EXPECT_FALSE(stored.has_backup);
  EXPECT_EQ(stored.offline_version, 8);
  ASSERT_TRUE(stored.journal);
  EXPECT_EQ(JournalVersion(*stored.journal), 8);
  EXPECT_EQ(MasterRegions(*stored.journal), AllInstalled());
  EXPECT_EQ(manager_->CheckPrecondition(CacheUpdateOperation::kPrefetchMapRegions), std::nullopt);
  EXPECT_EQ(Restart(), Error::kNone);
}

// A removal of every region after the switch takes the pending update's
// backup, and the pending status goes with it.
TEST_F(CacheUpdateManagerUpdateEndTest, RemovingEveryRegionOfAPendingUpdateClearsTheStatus) {
  CancelAfterTheSwitch();
  // The next run adds the master at its offline version; the removal also
  // clears what the backup lists, at the base version.
  ASSERT_EQ(Restart(8), Error::kPendingUpdate);
  Add(*catalogs_, kCatalog, 7);
  Answers<AbstractCacheUpdateManager::RemoveMapRegionsResponse> removed;
  ASSERT_TRUE(manager_->RemoveMapRegions(master_, {}, removed.Callback()).IsSuccessful());
  const auto answer = removed.Wait();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError()) << "\n" << LinesFrom(0);
  EXPECT_TRUE(logs_.Contains("RemoveJournalBackup: journal backup was successfully removed, catalog_handle=" +
                             Handle()));
  EXPECT_FALSE(reader_.HasBackup());
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  EXPECT_EQ(manager_->CheckPrecondition(CacheUpdateOperation::kPrefetchMapRegions), std::nullopt);
  EXPECT_EQ(Restart(), Error::kNone);
}

/// Leaf 3 is banned under political view "X", the view in use.
class CacheUpdateManagerUndoViewTest : public UpdateManagerFixture {
 protected:
  CacheUpdateManagerUndoViewTest() : UpdateManagerFixture({{3, "X"}}) { settings_.political_view_iso_id = "X"; }

  std::vector<std::uint64_t> InstalledIds() {
    const auto installed = manager_->GetInstalledMapRegions(master_);
    EXPECT_TRUE(installed.IsSuccessful());
    std::vector<std::uint64_t> ids;
    for (const MapRegionStatus& region : installed.GetResult()) {
      ids.push_back(region.id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

// The undo restores the journal from the backup, where no ban is kept: the
// banned region stays hidden right after it, without a restart.
TEST_F(CacheUpdateManagerUndoViewTest, BannedRegionsStayHiddenRightAfterAnUndo) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  const std::vector<std::uint64_t> visible = InstalledIds();
  ASSERT_FALSE(visible.empty());
  ASSERT_EQ(std::count(visible.begin(), visible.end(), 3U), 0);

  const geo::TileKey held = update_catalog_test::LeafBundles()[1];
  HoldBundle("B", held);
  const std::size_t seen = service_.Requests().size();
  UpdateAnswers answers;
  const CacheUpdateContext context = Update(answers, Request(8, CommitPolicy::kOnComplete, {"A", "B"}));
  ASSERT_TRUE(WaitForBundleRequest("B", held, seen)) << RequestPaths();
  context.Cancel();
  const auto answer = answers.Wait();
  gate_->Open();
  EXPECT_EQ(answer.GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(logs_.Contains("ProcessUpdateResponse: journal reverted after update job cancelled"));
  EXPECT_EQ(InstalledIds(), visible);
}

}  // namespace update_end_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
