#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/tests/UpdateManagerFixture.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace update_cases {

constexpr char kVersions[] = "/metadata/v1/versions";
constexpr char kRegionData[] = "/query/v1/layers/configuration/partitions";
constexpr char kBothVersions[] = R"({"versions":[{"version":7,"timestamp":5},{"version":8,"timestamp":6}]})";

/// Update requests over the update catalog: their refusals, and the ends
/// of accepted jobs that need no undo (success, Stop, shutdown). A request
/// of the master can be held at a path until the test opens the gate.
class CacheUpdateManagerUpdateTest : public UpdateManagerFixture {
 protected:
  ~CacheUpdateManagerUpdateTest() override { gate_->Open(); }

  /// The next request at `path` waits for the gate.
  void Hold(const std::string& path, const std::string& body = {}) {
    service_.ScriptHeld(path, test::LoopbackAnswer(200, body), gate_);
  }

  /// Waits until the master's service saw more than `seen` requests at
  /// `path`.
  bool WaitForPath(const std::string& path, std::size_t seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (CountPath(path) > seen) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::size_t CountPath(const std::string& path) {
    std::size_t seen = 0;
    for (const auto& request : service_.Requests()) {
      seen += request.path == path ? 1 : 0;
    }
    return seen;
  }

  /// An update of the installed regions held at its download of the target
  /// version's region data: the backup is written and updating has begun.
  CacheUpdateContext StartHeldUpdate(UpdateAnswers& answers) {
    const std::size_t seen = CountPath(kRegionData);
    Hold(kRegionData);
    CacheUpdateContext context = Update(answers, Request());
    EXPECT_TRUE(WaitForPath(kRegionData, seen));
    return context;
  }

  static void ExpectEmptyRefusal(const AbstractCacheUpdateManager::UpdateResponse& response, Error error) {
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), error) << ErrorToString(response.GetError());
    EXPECT_TRUE(response.GetResult().statuses.empty());
    EXPECT_EQ(response.GetResult().version, 0);
  }

  /// A backup whose update record moves the master from 7 to 8 in "A".
  static journal::JournalBackup PendingBackup() {
    journal::JournalBackup backup;
    backup.journal.catalogs = {CatalogAt7(kCatalog)};
    backup.update.catalog_vkn = kCatalog;
    backup.update.base_version = 7;
    backup.update.target_version = 8;
    backup.update.layer_groups = {"A"};
    return backup;
  }

  std::shared_ptr<test::Gate> gate_ = std::make_shared<test::Gate>();
};

// Every refusal reaches the callback once, from a pool thread, with an
// empty result, after the operation's lines and the delivery's line; the
// status callback never hears of it and no update job is registered.
TEST_F(CacheUpdateManagerUpdateTest, RefusalsReachTheCallbackFromAPoolThread) {
  struct Case {
    const char* name;
    /// Brings the manager to the refusing state; the master's handle is
    /// the one asked for unless it answers another.
    std::function<std::optional<CatalogHandle>()> prepare;
    std::optional<std::int64_t> target;
    Error error;
    std::vector<std::string> lines;  // in this order; "@" stands for the handle asked for
  };
  const std::vector<Case> cases = {
      {"not initialized",
       [this] {
         MakeCatalogs();
         MakeUpdateManager();
         return std::nullopt;
       },
       8,
       Error::kPreconditionFailed,
       {"UpdateMapRegions: not initialized, aborting operation",
        "UpdateMapRegions: could not start map update job, catalog_handle=@, online=true"}},
      {"offline",
       [this] {
         EXPECT_EQ(Start(), Error::kNone);
         manager_->SetOnline(false);
         return std::nullopt;
       },
       8,
       Error::kOffline,
       {"UpdateMapRegions: offline, catalog_handle=@",
        "UpdateMapRegions: could not start map update job, catalog_handle=@, online=false"}},
      {"unknown handle",
       [this] {
         EXPECT_EQ(Start(), Error::kNone);
         return std::optional<CatalogHandle>(999);
       },
       8,
       Error::kUnknownCatalogHandle,
       {"UpdateMapRegions: could not create update job, catalog_handle=@",
        "UpdateMapRegions: could not start map update job, catalog_handle=@, online=true"}},
      {"prefetch of the catalog running",
       [this] {
         EXPECT_EQ(Start(), Error::kNone);
         Answers<AbstractCacheUpdateManager::MapRegionsResponse> read;
         EXPECT_TRUE(manager_->GetMapRegions(master_, read.Callback()).IsSuccessful());
         EXPECT_TRUE(read.Wait().IsSuccessful());
         const std::size_t seen = CountPath(kVersions);
         Hold(kVersions, kBothVersions);
         MapRegionsPrefetchRequest request;
         request.region_ids = {2};
         request.layer_groups = {"A"};
         manager_->PrefetchMapRegions(master_, request, nullptr, nullptr);
         EXPECT_TRUE(WaitForPath(kVersions, seen));
         return std::nullopt;
       },
       8,
       Error::kParallelRequest,
       {"UpdateMapRegions: could not create update job, catalog_handle=@",
        "UpdateMapRegions: could not start map update job, catalog_handle=@, online=true"}},
      {"pending update, no target version",
       [this] {
         MakeCatalogs();
         WriteBackup(PendingBackup());
         MakeUpdateManager();
         EXPECT_EQ(manager_->Initialize(), Error::kPendingUpdate);
         return std::nullopt;
       },
       std::nullopt,
       Error::kPreconditionFailed,
       {"UpdateMapRegions: could not create update job, catalog_handle=@",
        "UpdateMapRegions: could not start map update job, catalog_handle=@, online=true"}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    const int first = static_cast<int>(logs_.Lines().size());
    const std::optional<CatalogHandle> asked = row.prepare();
    const CatalogHandle handle = asked.value_or(master_);
    std::thread::id answered_on;
    UpdateAnswers answers;
    auto record = answers.Callback();
    bool status_called = false;
    manager_->UpdateMapRegions(
        handle, Request(row.target),
        [&answered_on, record](AbstractCacheUpdateManager::UpdateResponse response) {
          answered_on = std::this_thread::get_id();
          record(std::move(response));
        },
        [&status_called](MapRegionUpdateStatus) { status_called = true; });
    ExpectEmptyRefusal(answers.Wait(), row.error);
    EXPECT_NE(answered_on, std::this_thread::get_id());
    int at = first;
    for (std::string line : row.lines) {
      if (const auto mark = line.find('@'); mark != std::string::npos) {
        line.replace(mark, 1, std::to_string(handle));
      }
      const int found = LineIndex(line, at);
      EXPECT_GE(found, at) << line;
      at = found < 0 ? at : found + 1;
    }
    EXPECT_LT(LineIndex("Starting map regions update", first), 0);
    EXPECT_FALSE(status_called);
    EXPECT_EQ(answers.Count(), 1U);
    if (const std::shared_ptr<CacheUpdateManagerJobs> jobs = manager_->GetJobs()) {
      const std::optional<CatalogJobState> state = jobs->FindJobState(master_);
      EXPECT_TRUE(!state || state->active_type != ActiveJobType::kUpdate);
    }
    gate_->Open();
    manager_->CancelAll();
    manager_.reset();
    catalogs_.reset();
    gate_ = std::make_shared<test::Gate>();
  }
}

// A refusal's context: Pause, Resume and Stop do nothing; Cancel before the
// delivery runs turns the answer into kRequestCancelled.
TEST_F(CacheUpdateManagerUpdateTest, CancellingARefusalBeforeItsDeliveryAnswersCancelled) {
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  MakeCatalogs();
  MakeUpdateManager(pool);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  manager_->SetOnline(false);
  UpdateAnswers answers;
  const CacheUpdateContext context = manager_->UpdateMapRegions(master_, Request(), answers.Callback(), nullptr);
  context.Pause(true);
  context.Resume();
  context.Stop();
  EXPECT_EQ(answers.Count(), 0U);
  context.Cancel();
  pool->RunAll();
  ASSERT_EQ(answers.Count(), 1U);
  ExpectEmptyRefusal(answers.Wait(), Error::kRequestCancelled);
  EXPECT_TRUE(logs_.Contains("UpdateMapRegions: could not start map update job, catalog_handle=" + Handle() +
                             ", online=false"));

  // Without the cancel the refusal's own error arrives.
  UpdateAnswers plain;
  manager_->UpdateMapRegions(master_, Request(), plain.Callback(), nullptr).Stop();
  pool->RunAll();
  ASSERT_EQ(plain.Count(), 1U);
  ExpectEmptyRefusal(plain.Wait(), Error::kOffline);
}

// Success: logged, the backup is gone, the new version is the offline one,
// the status is clear and the catalog free for the next job.
TEST_F(CacheUpdateManagerUpdateTest, ASuccessfulUpdateDropsTheBackupAndFreesTheCatalog) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  UpdateAnswers answers;
  std::vector<MapRegionUpdateStatus> reports;
  std::mutex reports_mutex;
  manager_->UpdateMapRegions(master_, Request(8), answers.Callback(), [&](MapRegionUpdateStatus report) {
    std::lock_guard lock(reports_mutex);
    reports.push_back(report);
  });
  const auto response = answers.Wait();
  ASSERT_TRUE(response.IsSuccessful()) << ErrorToString(response.GetError());
  EXPECT_EQ(response.GetResult().version, 8);
  {
    std::lock_guard lock(reports_mutex);
    EXPECT_FALSE(reports.empty());
  }
  EXPECT_TRUE(logs_.Contains("Starting map regions update, catalog_handle=" + Handle()));
  EXPECT_TRUE(HasLineMatching("ProcessUpdateResponse: update completed succesfully, job_id=[0-9]+, catalog_handle=" +
                              Handle() + "$"));
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  const std::optional<CatalogJobState> state = manager_->GetJobs()->FindJobState(master_);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->active_type, ActiveJobType::kNone);
  const StoredUpdateState stored = Stored();
  EXPECT_FALSE(stored.has_backup);
  EXPECT_EQ(stored.offline_version, 8);
  ASSERT_TRUE(stored.journal.has_value());
  EXPECT_EQ(JournalVersion(*stored.journal), 8);
  EXPECT_EQ(answers.Count(), 1U);
}

// Stop ends the job with {empty, kNone, no success} and runs no undo; the
// job had begun updating, so its backup stays and the update is pending at
// once, as it will be after a restart.
TEST_F(CacheUpdateManagerUpdateTest, StopAnswersNoneWithoutAnUndo) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  UpdateAnswers answers;
  const CacheUpdateContext context = StartHeldUpdate(answers);
  context.Stop();
  ExpectEmptyRefusal(answers.Wait(), Error::kNone);
  EXPECT_TRUE(logs_.Contains("ProcessUpdateResponse: update failed with an error, catalog_handle=" + Handle() +
                             ", error=kNone"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: journal reverted"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: successfully cancelled"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: update cancellation skipped"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: failed to revert journal"));
  EXPECT_EQ(manager_->GetJobs()->FindJobState(master_)->active_type, ActiveJobType::kNone);
  // The context outlives the job harmlessly.
  context.Cancel();
  context.Stop();
  EXPECT_EQ(answers.Count(), 1U);
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kPendingUpdate);
  Answers<AbstractCacheUpdateManager::PrefetchResponse> prefetch;
  MapRegionsPrefetchRequest request;
  request.region_ids = {2};
  request.layer_groups = {"B"};
  manager_->PrefetchMapRegions(master_, request, prefetch.Callback(), nullptr);
  EXPECT_EQ(prefetch.Wait().GetError(), Error::kPendingUpdate);
  EXPECT_TRUE(Stored().has_backup);
  EXPECT_EQ(Restart(), Error::kPendingUpdate);
}

// Shutdown while the job downloads: the caller hears kRequestCancelled once,
// nothing is undone, the catalog is let go, an update asked afterwards is
// answered before the call returns, and the next start finds the update
// pending.
TEST_F(CacheUpdateManagerUpdateTest, ShutdownDuringADownloadAnswersCancelledAndKeepsTheUpdatePending) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  UpdateAnswers answers;
  StartHeldUpdate(answers);
  manager_->CancelAll();
  ASSERT_EQ(answers.Count(), 1U);
  ExpectEmptyRefusal(answers.Wait(), Error::kRequestCancelled);
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: journal reverted"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: successfully cancelled"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: failed to revert journal"));
  EXPECT_FALSE(logs_.Contains("ProcessUpdateResponse: cancellation is aborted"));
  EXPECT_EQ(manager_->GetJobs()->FindJobState(master_)->active_type, ActiveJobType::kNone);

  UpdateAnswers late;
  manager_->UpdateMapRegions(master_, Request(), late.Callback(), nullptr);
  ASSERT_EQ(late.Count(), 1U);
  ExpectEmptyRefusal(late.Wait(), Error::kRequestCancelled);

  gate_->Open();
  EXPECT_TRUE(Stored().has_backup);
  EXPECT_EQ(Restart(), Error::kPendingUpdate);
}

// Cancel before the queued start task ran: the task finds the job
// cancelled and starts nothing; the undo finds no backup to revert (the
// error is logged) and leaves the status clear, and the catalog is free.
TEST_F(CacheUpdateManagerUpdateTest, ACancelBeforeTheJobStartsStartsNothing) {
  ASSERT_EQ(Start(), Error::kNone);
  Install();
  manager_->CancelAll();
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  MakeUpdateManager(pool);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  UpdateAnswers answers;
  const CacheUpdateContext context = manager_->UpdateMapRegions(master_, Request(), answers.Callback(), nullptr);
  context.Cancel();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answers.Count() == 0 && std::chrono::steady_clock::now() < until) {
    pool->RunAll();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ExpectEmptyRefusal(answers.Wait(), Error::kRequestCancelled);
  EXPECT_EQ(answers.Count(), 1U);
  EXPECT_TRUE(logs_.Contains("StartUpdateTask: failed to start update task, catalog_handle=" + Handle()));
  EXPECT_FALSE(logs_.Contains("Starting map updates"));
  EXPECT_TRUE(HasLineMatching("ProcessUpdateResponse: failed to revert journal, job_id=[0-9]+, base_handle_=" +
                              Handle() + ", error=kNotFound"));
  EXPECT_EQ(manager_->GetInitStatus().error, Error::kNone);
  EXPECT_EQ(manager_->GetJobs()->FindJobState(master_)->active_type, ActiveJobType::kNone);
  EXPECT_FALSE(Stored().has_backup);
}

}  // namespace update_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
