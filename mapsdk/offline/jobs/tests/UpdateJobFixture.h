/*
 * Sets up a catalog manager, a journal and cache helpers so that tests can run update jobs from an
 * installed version 7 to version 8. Update jobs get a wrapper that can refuse locks and writes,
 * while installs, the journal and the version checks use the real helper, so scripted faults
 * strike only the jobs under test. A test installs, makes a job, runs it to its answer, then reads
 * back the journal or the offline version. Jobs can run on the ordinary scheduler or on a manual
 * one that the test drives, and the destructor takes everything down in a fixed order.
 */
#pragma once

// Update jobs over a real catalog manager and its cache helper, on the
// update catalog of UpdateCatalogPublishing.h with layer groups "A" and "B"
// (or those a test names). A prefetch job installs the regions at version 7
// first, as a caller would.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/catalog/tests/CatalogManagerFixture.h"
#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"
#include "mapsdk/offline/jobs/CachePrefetchJob.h"
#include "mapsdk/offline/jobs/CacheUpdateJob.h"
#include "mapsdk/offline/jobs/tests/UpdateCatalogPublishing.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualTaskScheduler.h"

namespace tesk::quellan::datastore::update_job_test {

using geo::TileKey;

/// Forwards to a real cache helper; answers the lock, the lock state and
/// the offline-version write as a test says.
class FaultyUpdateCacheHelper : public AbstractCacheHelper {
 public:
  explicit FaultyUpdateCacheHelper(std::shared_ptr<CacheHelper> inner) : inner_(std::move(inner)) {}

  cache::SharedBytes Get(const std::string& key) override { return inner_->Get(key); }
  ReadResponse Read(const std::string& key) override { return inner_->Read(key); }
  bool Put(const std::string& key, cache::SharedBytes value) override {
    // A refused write does not reach the real helper, so the stored value stays as it was. Put can
    // only say false, while Write carries a cache I/O error.
    return Refused(key) ? false : inner_->Put(key, std::move(value));
  }
  OperationOutcome Write(const std::string& key, cache::SharedBytes value) override {
    if (Refused(key)) {
      return OperationOutcome(client::ApiError(client::ErrorCode::kCacheIO, "refused"));
    }
    return inner_->Write(key, std::move(value));
  }
  bool Remove(const std::string& key) override { return inner_->Remove(key); }
  OperationOutcome Delete(const std::string& key) override { return inner_->Delete(key); }
  bool Contains(const std::string& key) override { return inner_->Contains(key); }
  void Execute(const CacheFunction& function) override { inner_->Execute(function); }
  GeneralizedCache* GetCache() override {
    // The hook runs before forwarding, so if it throws the real helper is not asked at all.
    if (raise_at_get_cache) {
      raise_at_get_cache();
    }
    return inner_->GetCache();
  }
  // Only the answer is changed; a lock taken through the real helper stays held until Release.
  bool IsLocked() override { return report_unlocked ? false : inner_->IsLocked(); }
  // With a scripted error the real helper is not called, so its lock state stays unchanged.
  Error Lock() override { return lock_error != Error::kNone ? lock_error : inner_->Lock(); }
  void Release() override { inner_->Release(); }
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
  void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) override { inner_->ReleaseCatalog(catalog); }
  void SetOnline(bool online) override { inner_->SetOnline(online); }
  Error ClearProtectedCache() override { return inner_->ClearProtectedCache(); }
  void Optimize() override { inner_->Optimize(); }
  std::uint64_t GetSize(cache::CacheType kind) override { return inner_->GetSize(kind); }
  std::shared_ptr<GeneralizedCache> CreateGeneralizedCache(cache::GeneralizedCacheSettings settings) override {
    return inner_->CreateGeneralizedCache(std::move(settings));
  }

  /// Called first by GetCache when set, before the job starts: the old
  /// version's clearing, the one step that asks for the cache, then throws
  /// as its compaction may when the system refuses a thread.
  std::function<void()> raise_at_get_cache;
  /// Lock answers this error, without taking a count, unless kNone.
  Error lock_error = Error::kNone;
  /// IsLocked answers false even when the lock was taken.
  bool report_unlocked = false;
  /// Writes of offline-version records fail.
  std::atomic<bool> refuse_offline_version{false};
  // Counts attempts, refused or not, so a test can tell a write that failed from one that was not
  // tried. It is atomic because jobs may write from their own threads.
  std::atomic<int> offline_version_writes{0};

 private:
  // Besides deciding, this counts the attempt, so it has to be called exactly once for each write,
  // as Put and Write do.
  bool Refused(const std::string& key) {
    static const std::string kSuffix = "::offlineVersion";
    // The length check comes first because the subtraction after it would wrap round for a shorter
    // key. The suffix has 16 characters, so for a key of 20 the comparison starts at position 4.
    if (key.size() < kSuffix.size() || key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
      return false;
    }
    ++offline_version_writes;
    return refuse_offline_version.load();
  }

  std::shared_ptr<CacheHelper> inner_;
};

/// What an update job answered and reported. The callbacks share their
/// record with this object, so a job that answers after a failed test left
/// its scope writes into live memory instead of a destroyed mutex.
struct UpdateAnswers {
  struct Record {
    std::mutex mutex;
    std::vector<CacheUpdateJob::Response> answers;
    std::vector<MapRegionUpdateStatus> statuses;
    // Fulfilled by the first answer only; later ones are just added to `answers`.
    std::promise<void> first;
  };
  std::shared_ptr<Record> record = std::make_shared<Record>();

  CacheUpdateJob::FinishCallback Finish() {
    // The lambda copies the shared pointer, not `this`, so the record lives as long as the job
    // keeps the callback.
    return [record = record](CacheUpdateJob::Response response) {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->answers.push_back(std::move(response));
      // A promise can be set once and a second set_value throws, so only the first answer fulfils
      // it. A job that answers twice then shows up in Count instead of as an exception.
      if (record->answers.size() == 1) {
        record->first.set_value();
      }
    };
  }
  CacheUpdateJob::StatusCallback Status() {
    return [record = record](MapRegionUpdateStatus status) {
      std::lock_guard<std::mutex> lock(record->mutex);
      record->statuses.push_back(status);
    };
  }
  CacheUpdateJob::Response Wait() {
    // get_future may be called once per promise, so Wait works once per UpdateAnswers and each job
    // run needs its own.
    auto future = record->first.get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 30 s";
      // The abort ends the whole test process, so a hanging job stops the run here instead of
      // blocking the tests that follow.
      std::abort();
    }
    // The promise is set while the callback holds the mutex, so this waits until the callback is
    // done. The lock also keeps a later answer from growing the vector during the copy.
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->answers.front();
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->answers.size();
  }
  std::vector<MapRegionUpdateStatus> Statuses() {
    // Returns a copy taken under the lock, so the job may go on reporting while the test looks at
    // it.
    std::lock_guard<std::mutex> lock(record->mutex);
    return record->statuses;
  }
};

class UpdateJobFixture : public catalog_manager_test::CatalogManagerFixture {
 protected:
  static constexpr char kVersionsPath[] = "/metadata/v1/versions";

  explicit UpdateJobFixture(const std::vector<std::string>& groups = {"A", "B"}) {
    // Publishing comes before the manager and the catalog are made, so the service already has the
    // configuration, indexes and versions when they ask.
    PublishCatalog(groups);
    manager_ = MakeManager();
    // The base catalog is opened at 7 while the service names 8 as latest, which gives an update
    // job something to do.
    base_ = Add(*manager_, kCatalog, 7);
    real_helper_ = manager_->GetCacheHelper();
    helper_ = std::make_shared<FaultyUpdateCacheHelper>(real_helper_);
    journal_ = std::make_shared<MapRegionsCommonJournal>(*manager_, *real_helper_);
    // Copied first and then given the manual scheduler, so the two settings differ in nothing
    // else.
    manual_settings_ = settings_;
    manual_settings_.task_scheduler = manual_;
  }

  ~UpdateJobFixture() override {
    // Queued manual tasks run before Cleanup, so jobs do not wait for work that nobody would run.
    manual_->RunAll();
    for (const auto& job : jobs_) {
      job->Cleanup();
    }
    jobs_.clear();
    for (const auto& job : prefetches_) {
      job->Cleanup();
    }
    prefetches_.clear();
    // A second pass runs whatever the cleanups queued, while the journal and the manager still
    // exist.
    manual_->RunAll();
    // The journal was built on references to the manager and its helper, so it goes before the
    // manager.
    journal_.reset();
    manager_.reset();
  }

  static std::vector<TileKey> LeafBundles() { return update_catalog_test::LeafBundles(); }

  void PublishCatalog(const std::vector<std::string>& groups) {
    update_catalog_test::PublishUpdateCatalog(service_, groups);
  }

  std::string Vkn() { return manager_->GetCatalog(base_)->GetVkn().ToString(); }

  /// Installs region 1 at version 7 in `groups` through a prefetch job.
  void Install(std::vector<std::string> groups = {"A"}) {
    MapRegionsPrefetchRequest request;
    request.region_ids = {1};
    request.layer_groups = std::move(groups);
    request.task_count = 2;
    // Prefetch ids start at 100 and update job ids at 0, which keeps the two ranges apart for the
    // few jobs a test makes.
    auto job = std::make_shared<CachePrefetchJob>(100 + prefetches_.size(), manager_.get(), base_, request,
                                                  &settings_, real_helper_, std::make_shared<VirtualRegionsHelper>());
    prefetches_.push_back(job);
    std::promise<CachePrefetchJob::Response> done;
    auto future = done.get_future();
    job->PrefetchTask([&done](CachePrefetchJob::Response response) { done.set_value(std::move(response)); }, {},
                      journal_, {{Vkn(), 7, base_}});
    // A failed ASSERT leaves Install but not the calling test, which goes on unless it checks for
    // the failure itself.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto answer = future.get();
    ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
    job->Cleanup();
  }

  static MapRegionsUpdateRequest Request(std::optional<std::int64_t> target = 8,
                                         CommitPolicy policy = CommitPolicy::kOnFirstRegion,
                                         std::vector<std::string> groups = {}) {
    MapRegionsUpdateRequest request;
    // Passing nullopt leaves the target version unset, so a test can cover a request that names
    // none.
    request.target_version = target;
    request.commit_policy = policy;
    request.layer_groups = std::move(groups);
    request.task_count = 2;
    return request;
  }

  std::shared_ptr<CacheUpdateJob> MakeJob(MapRegionsUpdateRequest request = Request(),
                                          std::optional<PendingUpdateParameters> pending = std::nullopt,
                                          const DataStoreServerSettings* settings = nullptr) {
    // The id is the number of jobs made so far: 0, then 1. The job gets the faulty helper, and
    // without explicit settings it runs on the fixture's ordinary ones.
    auto job = std::make_shared<CacheUpdateJob>(jobs_.size(), manager_.get(), base_, std::move(request),
                                                std::move(pending), settings != nullptr ? settings : &settings_,
                                                helper_);
    // Keeping the job here lets the destructor clean it up even when a test drops its own pointer
    // early.
    jobs_.push_back(job);
    return job;
  }

  /// Runs a job to its answer.
  CacheUpdateJob::Response Run(const std::shared_ptr<CacheUpdateJob>& job, UpdateAnswers& answers,
                               bool with_status = false) {
    // Wait blocks this thread, so a job from MakeManualJob needs DriveUntil to make progress
    // before its answer is awaited.
    job->UpdateTask(answers.Finish(), with_status ? answers.Status() : CacheUpdateJob::StatusCallback(), journal_);
    return answers.Wait();
  }

  /// Runs the manual scheduler's tasks until `done` holds (false after 20 s).
  bool DriveUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition is tested before the deadline and before any task runs, so one that already
    // holds returns true with the queue untouched.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      manual_->RunAll();
      // The short pause gives other threads time to queue more work or finish theirs before the
      // next pass.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  /// Waits, without running queued tasks, until `done` holds.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Meant for progress on other threads: tasks on the manual scheduler stay queued, so a test
    // can look at the state while they are held back.
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  /// A job whose own tasks run on the manual scheduler.
  std::shared_ptr<CacheUpdateJob> MakeManualJob(MapRegionsUpdateRequest request = Request(),
                                                std::optional<PendingUpdateParameters> pending = std::nullopt) {
    return MakeJob(std::move(request), std::move(pending), &manual_settings_);
  }

  /// The catalog version and region statuses the journal records.
  std::optional<std::int64_t> JournalVersion() {
    // The name is fetched before the read, so the callback needs nothing but the journal and this
    // string.
    const std::string vkn = Vkn();
    return journal_->Read(
        [&vkn](const journal::CommonJournal& journal) { return JournalAlgorithmsQuery(journal, vkn).GetCatalogVersion(); });
  }
  std::vector<std::uint64_t> Installed() {
    const std::string vkn = Vkn();
    auto ids = journal_->Read([&vkn](const journal::CommonJournal& journal) {
      return JournalAlgorithmsQuery(journal, vkn).GetInstalledRegions();
    });
    // Sorted so that tests can compare with an ascending list, whatever order the journal gives.
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::optional<std::int64_t> OfflineVersion() {
    // Reads through the real helper, so it shows what is stored even while the wrapper refuses
    // writes.
    return UpdateRepository<AbstractCacheHelper>(real_helper_.get()).GetVersion(Vkn(), VersionKind::kOffline);
  }

  static std::size_t CountLines(const test::LogCapture& log, const std::string& text) {
    const auto lines = log.Lines();
    // Counts lines, not occurrences: a line holding the text twice counts once.
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&text](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  std::unique_ptr<CatalogManager> manager_;
  CatalogHandle base_ = 0;
  std::shared_ptr<CacheHelper> real_helper_;
  std::shared_ptr<FaultyUpdateCacheHelper> helper_;
  std::shared_ptr<MapRegionsCommonJournal> journal_;
  std::vector<std::shared_ptr<CacheUpdateJob>> jobs_;
  std::vector<std::shared_ptr<CachePrefetchJob>> prefetches_;
  // Built by its initializer, so it exists before the constructor body puts it into
  // `manual_settings_`.
  std::shared_ptr<test::ManualTaskScheduler> manual_ = std::make_shared<test::ManualTaskScheduler>();
  DataStoreServerSettings manual_settings_;
};

}  // namespace tesk::quellan::datastore::update_job_test
