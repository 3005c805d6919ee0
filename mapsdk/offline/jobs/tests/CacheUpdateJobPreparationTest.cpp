/*
 * Runs CacheUpdateJob through its preparation: the version rules, the journal backup written
 * before an update, the check of a resumed update against its stored backup, the cache lock and
 * the choice of layer groups. The fixture installs version 7 with 8 as the latest. Jobs from
 * MakeJob run to their answer, while manual ones are parked by Pause and then moved on by
 * DriveUntil. A refusal is checked by its error code, its log line and the state it must leave
 * untouched.
 */
#include <gtest/gtest.h>

#include <regex>

#include "mapsdk/datastore/common/CancelledResponse.h"
#include "mapsdk/offline/jobs/tests/UpdateJobFixture.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_preparation_test {

using update_job_test::UpdateAnswers;

class CacheUpdateJobPreparationTest : public update_job_test::UpdateJobFixture {
 protected:
  // Reads through real_helper_, not through helper_, whose lock results a test can falsify. An
  // unsuccessful read of whatever kind becomes nullopt, so an empty result stands for no readable
  // backup.
  std::optional<journal::JournalBackup> StoredBackup() {
    auto backup = UpdateRepository<AbstractCacheHelper>(real_helper_.get()).GetJournalBackup();
    if (!backup.IsSuccessful()) {
      return std::nullopt;
    }
    return backup.GetResult();
  }
};

TEST_F(CacheUpdateJobPreparationTest, VersionRulesRefuseBeforeAnyBackup) {
  Install();
  struct Case {
    std::optional<std::int64_t> target;
    std::vector<std::string> groups;
    std::string line;
  };
  const std::string handle = ", base_handle_=" + std::to_string(base_);
  // The expected lines carry job ids 0 to 3, which the fixture hands out in order of creation, so
  // moving or inserting a row means renumbering the texts. With 7 installed, -1 and 6 fall under
  // the older-or-invalid rule, even when 6 names a layer group, and 7 without groups has nothing
  // to change.
  const std::vector<Case> cases = {
      {-1, {}, "Cannot update to the older or invalid version, job_id=0" + handle + ", target_version_=-1"},
      {6, {"A"}, "Cannot update to the older or invalid version, job_id=1" + handle + ", target_version_=6"},
      {7, {}, "Cannot update to the same version, job_id=2" + handle + ", target_version_=7"},
      // Past the latest version (8): it could never be downloaded.
      {9, {}, "Cannot update to a version above the latest, job_id=3" + handle + ", target_version_=9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new capture for the row keeps a line logged by an earlier job from satisfying this check.
    test::LogCapture log;
    UpdateAnswers answers;
    auto job = MakeJob(Request(c.target, CommitPolicy::kOnComplete, c.groups));
    const auto answer = Run(job, answers);
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), Error::kPreconditionFailed);
    EXPECT_TRUE(log.Contains(c.line));
    // A refused request must leave no trace: neither flag is set on the job and no backup record
    // is in the cache, so there is nothing to roll back.
    EXPECT_FALSE(job->HasCreatedJournalBackup());
    EXPECT_FALSE(job->HasStartedUpdating());
    EXPECT_FALSE(StoredBackup().has_value());
  }
}

TEST_F(CacheUpdateJobPreparationTest, SameVersionWithNewLayerGroupAddsItInPlace) {
  Install({"A"});
  test::LogCapture log;
  UpdateAnswers answers;
  // Target 7 equals the installed version, which is refused when no groups are named. Here B is
  // not installed yet, so the request has work to do and goes through without a version change.
  auto job = MakeJob(Request(7, CommitPolicy::kOnComplete, {"A", "B"}));
  const auto answer = Run(job, answers);
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  EXPECT_EQ(answer.GetResult().version, 7);
  EXPECT_FALSE(job->IsVersionChange());
  EXPECT_EQ(job->GetTargetMetadataType(), job->GetBaseMetadataType());
  // The new group was downloaded: statuses are answered, the journal keeps
  // the version and lists both groups, nothing old is cleared.
  EXPECT_EQ(answer.GetResult().statuses.size(), 4U);
  EXPECT_EQ(JournalVersion(), 7);
  EXPECT_EQ(OfflineVersion(), 7);
  const std::string vkn = Vkn();
  const auto regions = journal_->Read([&vkn](const journal::CommonJournal& journal) {
    return JournalAlgorithmsQuery(journal, vkn).GetRegionStatuses({}, true);
  });
  for (const RegionStatusRecord& region : regions) {
    EXPECT_EQ(region.layer_groups, (std::vector<std::string>{"A", "B"})) << region.id;
    EXPECT_EQ(region.status, RegionStatus::kInstalled) << region.id;
  }
  // The lower-case text belongs to the one-go clearing of an on-complete update, the capitalised
  // one to the clearing after a region. Both must be absent, because version 7 is still the live
  // version and clearing it would delete the data just extended.
  EXPECT_FALSE(log.Contains("clearing old catalog"));
  EXPECT_FALSE(log.Contains("Clearing old catalog version data"));
}

TEST_F(CacheUpdateJobPreparationTest, FreshUpdateBacksUpTheJournalWithItsRecord) {
  Install();
  // The lambda returns the journal by value, so this is a snapshot that later writes of the job
  // cannot change.
  const auto journal_before = journal_->Read([](const journal::CommonJournal& journal) { return journal; });
  test::LogCapture log;
  UpdateAnswers answers;
  // Pause comes before UpdateTask, so the job already has the request to park when it starts. The
  // checks below then see the state right after the preparation, with the backup written and no
  // answer given yet.
  auto job = MakeManualJob(Request(8, CommitPolicy::kOnComplete, {"A"}));
  job->Pause(false, Error::kNone);  // parks at step 1, after the preparation
  job->UpdateTask(answers.Finish(), {}, journal_);
  EXPECT_TRUE(job->HasCreatedJournalBackup());
  EXPECT_TRUE(job->HasStartedUpdating());
  const auto backup = StoredBackup();
  ASSERT_TRUE(backup.has_value());
  EXPECT_EQ(backup->journal.catalogs, journal_before.catalogs);
  // The sizes must match before the loop, which uses one index for both lists.
  ASSERT_EQ(backup->journal.regions.size(), journal_before.regions.size());
  for (std::size_t i = 0; i < journal_before.regions.size(); ++i) {
    EXPECT_EQ(backup->journal.regions[i].catalogs, journal_before.regions[i].catalogs);
  }
  EXPECT_EQ(backup->update.catalog_vkn, Vkn());
  EXPECT_EQ(backup->update.base_version, 7);
  EXPECT_EQ(backup->update.target_version, 8);
  EXPECT_EQ(backup->update.layer_groups, (std::vector<std::string>{"A"}));
  EXPECT_EQ(backup->update.commit_policy, CommitPolicy::kOnComplete);
  EXPECT_TRUE(log.Contains("Starting map updates, job_id=0, base_handle_=" + std::to_string(base_) + ", base_version=7, target_version_=8, "
                           "installed_regions=[{1, Installed}, {2, Installed}, {3, Installed}, {4, Installed}], "
                           "installed_layer_groups=[A]"));
  // Nothing at the target version yet: no helper to undo it with.
  EXPECT_EQ(job->TakeClearCatalogHelper(), nullptr);
  // The parked job still owes its answer. Cancelling makes it give exactly one, kRequestCancelled.
  job->Cancel(0);
  EXPECT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
  EXPECT_EQ(answers.Wait().GetError(), Error::kRequestCancelled);
}

TEST_F(CacheUpdateJobPreparationTest, ResumedUpdateWithOtherBackupVersionWritesNoBackup) {
  Install();
  journal::JournalBackup backup;
  backup.journal = journal_->Read([](const journal::CommonJournal& journal) { return journal; });
  // The backup is made to disagree with the cache: its journal says version 8 while the installed
  // catalog is at 7. The pending parameters given to the job below repeat the stored record (8 to
  // 9, group A), so the two records agree and the mismatch lies with the installed version alone.
  backup.journal.catalogs.front().version = 8;
  backup.update = {Vkn(), 8, 9, {"A"}, CommitPolicy::kOnComplete};
  ASSERT_EQ(real_helper_->Lock(), Error::kNone);
  ASSERT_EQ(UpdateRepository<AbstractCacheHelper>(real_helper_.get()).PutJournalBackup(backup), Error::kNone);
  real_helper_->Release();
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = MakeJob(Request(9), PendingUpdateParameters{Vkn(), 8, 9, {"A"}, CommitPolicy::kOnComplete});
  const auto answer = Run(job, answers);
  // A target above the latest version is refused with this same code, so the log line below is
  // what proves that the version mismatch stopped the run.
  EXPECT_EQ(answer.GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(log.Contains("Version mismatch, provided catalog with version=7, backup catalog version=8 job_id=0, "
                           "base_handle_=" + std::to_string(base_)));
  EXPECT_FALSE(job->HasCreatedJournalBackup());
  EXPECT_FALSE(job->HasStartedUpdating());
  // The stored record must still equal the one put in above: a refused resume neither replaces nor
  // removes it.
  const auto stored = StoredBackup();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->update, backup.update);
  EXPECT_EQ(stored->journal.catalogs, backup.journal.catalogs);
}

TEST_F(CacheUpdateJobPreparationTest, LockFailuresAreLoggedWithTheJobAddress) {
  Install();
  struct Case {
    Error lock_error;
    bool report_unlocked;
    Error expected;
    std::string pattern;
  };
  // In the first row Lock succeeds but the helper then reports itself unlocked, which the job
  // turns into kPreconditionFailed. In the second Lock itself fails, and its kCacheIO is passed on
  // unchanged. The patterns are regular expressions because the logged address differs between
  // runs, and the closing dollar sign pins the error name to the end of the line.
  const std::vector<Case> cases = {
      {Error::kNone, true, Error::kPreconditionFailed,
       R"(LockCacheHelper\(0x[0-9a-f]+\) Invalid CacheHelper, job_id=0, base_handle=)" + std::to_string(base_) + ", error=kPreconditionFailed$"},
      {Error::kCacheIO, false, Error::kCacheIO,
       R"(LockCacheHelper\(0x[0-9a-f]+\) Failed to lock cache, job_id=1, base_handle=)" + std::to_string(base_) + ", error=kCacheIO$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    helper_->lock_error = c.lock_error;
    helper_->report_unlocked = c.report_unlocked;
    test::LogCapture log;
    UpdateAnswers answers;
    auto job = MakeJob();
    EXPECT_EQ(Run(job, answers).GetError(), c.expected);
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&c](const std::string& line) { return std::regex_search(line, std::regex(c.pattern)); }));
    // Cleanup waits for the job's tasks, so the lock count checked below is final.
    job->Cleanup();
    helper_->report_unlocked = false;
    // The job gave back exactly the count it took.
    EXPECT_FALSE(real_helper_->IsLocked());
  }
}

/// Opens the answer of the reads an update makes before its download (the
/// catalogs' configurations, map data and indexes) to a test.
class DataAnsweredUpdateJob : public CacheUpdateJob {
 public:
  using CacheUpdateJob::CacheUpdateJob;
  using CacheUpdateJob::OnMapRegionsDataPrefetched;
};

// Those reads failed because memory ran out, or their work ended without
// an answer: the update answers kUnknown with that reason, never
// kPreconditionFailed, which would send the caller to look at the request.
TEST_F(CacheUpdateJobPreparationTest, DataReadsThatRanOutOfMemoryAnswerTheirOwnCause) {
  Install();
  using DataAnswer = client::ApiResponse<std::vector<loader::DataStructureType>, Error>;
  for (const std::string cause : {"out of memory (std::bad_alloc)", kLostCause}) {
    SCOPED_TRACE(cause);
    UpdateAnswers answers;
    // Built by hand because the test needs the derived class that exposes the data answer. It
    // takes its id from jobs_.size() and is then added to jobs_, so the ids keep counting up
    // across both causes.
    auto job = std::make_shared<DataAnsweredUpdateJob>(jobs_.size(), manager_.get(), base_,
                                                       Request(8, CommitPolicy::kOnComplete, {"A"}), std::nullopt,
                                                       &manual_settings_, helper_);
    jobs_.push_back(job);
    job->Pause(false, Error::kNone);  // parks at step 1, after the preparation
    job->UpdateTask(answers.Finish(), {}, journal_);
    // Hands the failed answer straight to the parked job, in place of the reads that would have
    // produced it.
    job->OnMapRegionsDataPrefetched(MakeThrownResponse<DataAnswer>(cause));
    ASSERT_TRUE(DriveUntil([&answers] { return answers.Count() == 1; }));
    const auto answer = answers.Wait();
    EXPECT_FALSE(answer.IsSuccessful());
    EXPECT_EQ(answer.GetError(), Error::kUnknown);
    EXPECT_EQ(answer.GetReason(), cause);
    job->Cleanup();
  }
}

TEST(CacheUpdateJobSelectionTest, LayerGroupSelectionRules) {
  auto region = [](std::vector<std::string> groups) {
    RegionStatusRecord record;
    record.layer_groups = std::move(groups);
    return record;
  };
  const std::vector<RegionStatusRecord> installed = {region({"a"}), region({"a", "b"})};
  struct Case {
    std::vector<std::string> request;
    bool version_change;
    std::vector<std::string> base, download, remove;
    bool changed;
  };
  // The installed union is a and b. With a version change, asking for b and c keeps that union as
  // base, downloads b and c and removes a. At the same version the base shrinks to the installed
  // groups that were asked for, here b, and changed is true only if a group is new: c makes it
  // true, while merely dropping a does not. An empty request means all installed groups, so
  // nothing is removed and changed follows the version change.
  const std::vector<Case> cases = {
      {{"b", "c"}, true, {"a", "b"}, {"b", "c"}, {"a"}, true},
      {{"b"}, false, {"b"}, {"b"}, {"a"}, false},
      {{"b", "c"}, false, {"b"}, {"b", "c"}, {"a"}, true},
      {{}, true, {"a", "b"}, {"a", "b"}, {}, true},
      {{}, false, {"a", "b"}, {"a", "b"}, {}, false},
  };
  for (const Case& c : cases) {
    MapRegionsUpdateRequest request;
    request.layer_groups = c.request;
    const auto selection = CacheUpdateJob::SelectLayerGroups(installed, request, c.version_change);
    EXPECT_TRUE(selection.ok);
    EXPECT_EQ(selection.base_layer_groups, c.base);
    EXPECT_EQ(selection.to_download, c.download);
    EXPECT_EQ(selection.to_remove, c.remove);
    EXPECT_EQ(selection.changed, c.changed);
  }
  // With no installed groups and none requested there is nothing to select, and the selection
  // reports that through ok.
  EXPECT_FALSE(CacheUpdateJob::SelectLayerGroups({region({})}, MapRegionsUpdateRequest{}, true).ok);
}

}  // namespace update_preparation_test
}  // namespace
}  // namespace tesk::quellan::datastore
