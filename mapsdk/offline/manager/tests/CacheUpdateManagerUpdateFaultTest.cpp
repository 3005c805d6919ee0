#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/catalog/UpdateRepositoryKeys.h"
#include "mapsdk/offline/manager/tests/UpdateManagerFixture.h"
#include "tests/support/FaultInjectingEnv.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace update_fault_cases {

/// Updates whose protected cache runs over a fault-injecting environment.
class CacheUpdateManagerUpdateFaultTest : public UpdateManagerFixture {
 protected:
  CacheUpdateManagerUpdateFaultTest() { protected_env_ = &env_; }
  // The managers go before the environment beneath their caches.
  ~CacheUpdateManagerUpdateFaultTest() override {
    if (manager_) {
      manager_->CancelAll();
    }
    manager_.reset();
    catalogs_.reset();
  }

  /// The bytes of a write-ahead log record that deletes `key`: the
  /// deletion tag, the key's length and the key.
  static std::string DeletionOf(const std::string& key) {
    return std::string(1, '\0') + static_cast<char>(key.size()) + key;
  }

  /// A job run to its answer over installed or empty folders; answers the
  /// job's error, `calls` the calls of the counted operation on the
  /// protected folder's files that the job made before it.
  struct Job {
    const char* name;
    bool installs_first;
    std::function<Error(int& calls)> run;
  };

  /// Each job, counting `counted` on the names ending with `suffix`.
  std::vector<Job> Jobs(test::FaultInjectingEnv::Operation counted, const std::string& suffix = ".log") {
    const auto counter = [this, counted, suffix](int& calls) {
      return [this, counted, suffix, start = env_.Count(counted, suffix), &calls] {
        calls = env_.Count(counted, suffix) - start;
      };
    };
    const auto update = [this, counter](CommitPolicy policy) {
      return [this, counter, policy](int& calls) {
        UpdateAnswers answers;
        const auto count = counter(calls);
        manager_->UpdateMapRegions(
            master_, Request(8, policy),
            [count, callback = answers.Callback()](AbstractCacheUpdateManager::UpdateResponse answer) {
              count();
              callback(std::move(answer));
            },
            nullptr);
        const auto answer = answers.Wait();
        return answer.IsSuccessful() ? Error::kNone : answer.GetError();
      };
    };
    return {
        {"prefetch", false,
         [this, counter](int& calls) {
           Answers<AbstractCacheUpdateManager::MapRegionsResponse> read;
           EXPECT_TRUE(manager_->GetMapRegions(master_, read.Callback()).IsSuccessful());
           EXPECT_TRUE(read.Wait().IsSuccessful());
           MapRegionsPrefetchRequest request;
           request.region_ids = {1};
           request.layer_groups = {"A"};
           Answers<AbstractCacheUpdateManager::PrefetchResponse> answers;
           const auto count = counter(calls);
           manager_->PrefetchMapRegions(
               master_, request,
               [count, callback = answers.Callback()](AbstractCacheUpdateManager::PrefetchResponse answer) {
                 count();
                 callback(std::move(answer));
               },
               nullptr);
           const auto answer = answers.Wait();
           return answer.IsSuccessful() ? Error::kNone : answer.GetError();
         }},
        {"update cleared at once", true, update(CommitPolicy::kOnComplete)},
        {"update cleared region by region", true, update(CommitPolicy::kOnFirstRegion)},
        {"removal", true,
         [this, counter](int& calls) {
           Answers<AbstractCacheUpdateManager::RemoveMapRegionsResponse> answers;
           const auto count = counter(calls);
           manager_->RemoveMapRegions(
               master_, {1},
               [count, callback = answers.Callback()](AbstractCacheUpdateManager::RemoveMapRegionsResponse answer) {
                 count();
                 callback(std::move(answer));
               });
           const auto answer = answers.Wait();
           return answer.IsSuccessful() ? Error::kNone : answer.GetError();
         }},
    };
  }

  test::FaultInjectingEnv env_;
};

// The completion's removal of the journal backup is refused: the update is
// not reported done, nothing says it completed, the backup keeps it pending,
// and the next run resumes and completes it.
TEST_F(CacheUpdateManagerUpdateFaultTest, AnUpdateWhoseCompletionFailsIsNotReportedDone) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  env_.FailAppendHolding(".log", DeletionOf(kInstalledRegionsBackupKey));
  UpdateAnswers answers;
  Update(answers, Request(8));
  const auto answer = answers.Wait();
  EXPECT_FALSE(answer.IsSuccessful());
  EXPECT_EQ(answer.GetError(), Error::kCacheIO) << ErrorToString(answer.GetError());
  EXPECT_TRUE(logs_.Contains("ProcessUpdateResponse: failed to complete update, journal backup removal failed"));
  EXPECT_FALSE(logs_.Contains("update completed succesfully"));
  EXPECT_TRUE(Stored().has_backup);

  env_.Heal();
  ASSERT_EQ(Restart(), Error::kPendingUpdate);
  const auto done = ResumePendingUpdate();
  ASSERT_TRUE(done.IsSuccessful()) << ErrorToString(done.GetError());
  const StoredUpdateState stored = Stored();
  EXPECT_FALSE(stored.has_backup);
  EXPECT_EQ(stored.offline_version, 8);
  ASSERT_TRUE(stored.journal);
  EXPECT_EQ(JournalVersion(*stored.journal), 8);
  EXPECT_EQ(Restart(), Error::kNone);
}

// A write that the protected folder's log refuses, at points spread over
// every step of each job, fails that job with the storage's own code:
// kCacheIO for an I/O error, kNoSpaceLeft for a full disk or quota, never
// a code that only tells of what the refusal left missing. Each faulted run
// is a new program over folders of its own, so that a refusal stops none
// but its own job.
TEST_F(CacheUpdateManagerUpdateFaultTest, EveryJobAnswersARefusedWriteWithTheStoragesCode) {
  using Operation = test::FaultInjectingEnv::Operation;
  struct Refusal {
    int error_number;
    Error expected;
  };
  const std::vector<Refusal> refusals = {
      {EIO, Error::kCacheIO}, {ENOSPC, Error::kNoSpaceLeft}, {EDQUOT, Error::kNoSpaceLeft}};
  const std::vector<Job> jobs = Jobs(Operation::kAppend);
  int folders = 0;
  // A new program over new folders, the regions installed when the job
  // needs them.
  const auto next_run = [&](const Job& job) {
    const std::string folder = temp_.Join("run" + std::to_string(++folders));
    settings_.cache_settings.disk_path_mutable = folder + "/mutable";
    settings_.cache_settings.disk_path_protected = folder + "/protected";
    ASSERT_EQ(Restart(), Error::kNone);
    if (job.installs_first) {
      Install();
    }
  };
  for (const Job& job : jobs) {
    SCOPED_TRACE(job.name);
    next_run(job);
    int clean_appends = 0;
    ASSERT_EQ(job.run(clean_appends), Error::kNone);
    ASSERT_GT(clean_appends, 0);
    // A record is its header's append and then its bytes': every header,
    // spread over the job's steps, at most about eight per refusal.
    const int stride = 2 * std::max(1, clean_appends / 16);
    int point = 0;
    std::vector<int> met(refusals.size(), 0);
    for (int nth = 1; nth <= clean_appends; nth += stride) {
      const std::size_t which = static_cast<std::size_t>(point++) % refusals.size();
      const Refusal& refusal = refusals[which];
      SCOPED_TRACE("append " + std::to_string(nth) + " of " + std::to_string(clean_appends) + ", errno " +
                   std::to_string(refusal.error_number));
      next_run(job);
      env_.FailNth(Operation::kAppend, ".log", nth, true, refusal.error_number);
      int appends = 0;
      const Error answer = job.run(appends);
      env_.Heal();
      // The records written before the answer vary a little from run to
      // run: a fault that came after it was not the job's.
      if (appends >= nth) {
        ++met[which];
        EXPECT_EQ(answer, refusal.expected) << ErrorToString(answer);
      }
    }
    for (std::size_t i = 0; i < refusals.size(); ++i) {
      EXPECT_GT(met[i], 0) << "no refusal of errno " << refusals[i].error_number << " came before the answer";
    }
  }
  manager_.reset();
  catalogs_.reset();
}

// A job whose protected folder's log or table files fail to open, or its
// log to read, with an I/O error, at each such call, answers kCacheIO, and loses
// nothing: once the fault is gone the next run reads the journal the job
// found, and the job done again succeeds; nothing is repaired. Every log is
// read at the open; a table may be read where the job needs nothing of it
// (a compaction), and the job may then succeed, but never answers another
// code.
TEST_F(CacheUpdateManagerUpdateFaultTest, EveryJobAnswersAFailedReadOfTheLogWithCacheIOAndLosesNothing) {
  using Operation = test::FaultInjectingEnv::Operation;
  struct Fault {
    const char* name;
    Operation operation;
    const char* suffix;
    bool always_fails_the_job;
  };
  const std::vector<Fault> faults = {{"log open", Operation::kNewSequentialFile, ".log", true},
                                     {"log read", Operation::kRead, ".log", true},
                                     {"table open", Operation::kNewRandomAccessFile, ".ldb", false}};
  int folders = 0;
  const auto next_run = [&](const Job& job) {
    const std::string folder = temp_.Join("run" + std::to_string(++folders));
    settings_.cache_settings.disk_path_mutable = folder + "/mutable";
    settings_.cache_settings.disk_path_protected = folder + "/protected";
    reader_ = test::ProtectedStoreReader(folder + "/protected");
    ASSERT_EQ(Restart(), Error::kNone);
    if (job.installs_first) {
      Install();
    }
  };
  for (const Fault& fault : faults) {
    int faulted_jobs = 0;
    for (const Job& job : Jobs(fault.operation, fault.suffix)) {
      SCOPED_TRACE(std::string(job.name) + ", " + fault.name);
      next_run(job);
      int clean_calls = 0;
      ASSERT_EQ(job.run(clean_calls), Error::kNone);
      // A job over an empty folder reads no table.
      if (clean_calls == 0) {
        continue;
      }
      ++faulted_jobs;
      int met = 0;
      for (int nth = 1; nth <= clean_calls; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(clean_calls));
        next_run(job);
        const std::optional<journal::CommonJournal> found = Stored().journal;
        const int lines = static_cast<int>(logs_.Lines().size());
        env_.FailNth(fault.operation, fault.suffix, nth, false, EIO);
        int calls = 0;
        const Error answer = job.run(calls);
        env_.Heal();
        // A read the system refused is no damage: nothing is repaired away.
        EXPECT_EQ(LineIndex("Cache repaired", lines), -1);
        EXPECT_EQ(LineIndex("Corrupted cache destroyed", lines), -1);
        if (calls < nth || (answer == Error::kNone && !fault.always_fails_the_job)) {
          continue;
        }
        ++met;
        EXPECT_EQ(answer, Error::kCacheIO) << ErrorToString(answer);
        const Error restarted = Restart();
        ASSERT_TRUE(restarted == Error::kNone || restarted == Error::kPendingUpdate) << ErrorToString(restarted);
        const StoredUpdateState stored = Stored();
        EXPECT_EQ(stored.journal.has_value(), found.has_value());
        if (restarted == Error::kNone) {
          // Nothing of the failed job stayed: the journal is the one it found.
          if (found && stored.journal) {
            EXPECT_EQ(JournalVersion(*stored.journal), JournalVersion(*found));
            EXPECT_EQ(stored.journal->catalogs.size(), found->catalogs.size());
          }
          int again = 0;
          EXPECT_EQ(job.run(again), Error::kNone);
        }
      }
      EXPECT_GT(met, 0) << "no fault failed the job";
    }
    EXPECT_GE(faulted_jobs, 3) << fault.name;
  }
  manager_.reset();
  catalogs_.reset();
}

// An update whose clearing of the old version a write refused, resumed by
// the next run, leaves the protected folder as an uninterrupted update
// does, and so does the removal of its region after it: no record and no
// protection of either version stays behind.
TEST_F(CacheUpdateManagerUpdateFaultTest, AnUpdateRefusedWhileClearingAndResumedLeavesWhatAnUninterruptedOneLeaves) {
  using Operation = test::FaultInjectingEnv::Operation;
  struct Stored {
    std::vector<std::string> keys;
    std::string protected_keys;
  };
  int folders = 0;
  const auto next_run_folder = [&] {
    const std::string folder = temp_.Join("run" + std::to_string(++folders));
    settings_.cache_settings.disk_path_mutable = folder + "/mutable";
    settings_.cache_settings.disk_path_protected = folder + "/protected";
    reader_ = test::ProtectedStoreReader(folder + "/protected");
  };
  const auto stored = [&] {
    Stored state;
    state.keys = reader_.IndexKeys(&state.protected_keys);
    return state;
  };
  // The region's removal in the next run, over the catalog at the version
  // the update installed.
  const auto remove_region = [&] {
    ASSERT_EQ(Restart(8), Error::kNone);
    Answers<AbstractCacheUpdateManager::RemoveMapRegionsResponse> answers;
    manager_->RemoveMapRegions(master_, {1}, answers.Callback());
    const auto answer = answers.Wait();
    EXPECT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  };
  for (const CommitPolicy policy : {CommitPolicy::kOnComplete, CommitPolicy::kOnFirstRegion}) {
    SCOPED_TRACE(policy == CommitPolicy::kOnComplete ? "cleared at once" : "cleared region by region");
    next_run_folder();
    ASSERT_EQ(Restart(), Error::kNone);
    Install();
    const int start = env_.Count(Operation::kAppend, ".log");
    UpdateAnswers clean;
    Update(clean, Request(8, policy));
    ASSERT_TRUE(clean.Wait().IsSuccessful());
    const int clean_appends = env_.Count(Operation::kAppend, ".log") - start;
    // The clearing stores the protected-key list with the new version's
    // index partition in it (its entries end each with a NUL), and stores
    // the list again as it gives the partition back: the points from the
    // first of these writes to the second.
    const int protect = env_.FirstAppendHolding(".log", std::string("index::A::8::partition\0", 23), start);
    ASSERT_GT(protect, 0);
    const int release =
        protect + env_.FirstAppendHolding(".log", "internal::protected::protected_data", start + protect);
    ASSERT_GT(release, protect);
    const Stored updated = stored();
    ASSERT_FALSE(updated.keys.empty());
    remove_region();
    const Stored removed = stored();
    // A record is its header's append and then its bytes'.
    for (int nth = protect - 1; nth < release; nth += 2) {
      SCOPED_TRACE("append " + std::to_string(nth) + " of " + std::to_string(clean_appends));
      next_run_folder();
      ASSERT_EQ(Restart(), Error::kNone);
      Install();
      env_.FailNth(Operation::kAppend, ".log", nth, true, ENOSPC);
      UpdateAnswers faulted;
      Update(faulted, Request(8, policy));
      const auto answer = faulted.Wait();
      env_.Heal();
      ASSERT_FALSE(answer.IsSuccessful());
      EXPECT_EQ(answer.GetError(), Error::kNoSpaceLeft) << ErrorToString(answer.GetError());
      ASSERT_EQ(Restart(), Error::kPendingUpdate);
      const auto done = ResumePendingUpdate();
      ASSERT_TRUE(done.IsSuccessful()) << ErrorToString(done.GetError());
      const Stored after = stored();
      EXPECT_EQ(after.keys, updated.keys);
      EXPECT_EQ(after.protected_keys, updated.protected_keys);
      remove_region();
      const Stored gone = stored();
      EXPECT_EQ(gone.keys, removed.keys);
      EXPECT_EQ(gone.protected_keys, removed.protected_keys);
    }
  }
  manager_.reset();
  catalogs_.reset();
}

}  // namespace update_fault_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
