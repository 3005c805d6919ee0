/*
 * Checks how the update job passes through patching, steps 1 to 4, before its download begins at
 * step 5. A scripted cache helper swaps the first catalog the job creates for one whose patching
 * set-up answers at once and whose prewarm requests are parked in a shared recorder. The test
 * answers those requests in its own order, while a job subclass records the steps taken. Requests,
 * cancels and checks can come from different threads, so the recorder and the step list are
 * guarded by mutexes.
 */
#include <gtest/gtest.h>

#include "mapsdk/offline/jobs/tests/UpdateJobFixture.h"

namespace tesk::quellan::datastore {
namespace {
namespace update_patching_test {

using update_job_test::UpdateAnswers;
using PrewarmResponse = UlvoCatalog::NoResultErrorResponse;

/// The prewarm requests a scripted target catalog received, each answered
/// once: by the test, or with kRequestCancelled when its context is.
class PrewarmRequests {
 public:
  void Add(const std::string& layer_group, client::CancellationContext context,
           UlvoCatalog::Callback<PrewarmResponse> callback) {
    auto slot = std::make_shared<Slot>();
    slot->callback = std::move(callback);
    {
      // Both lists grow under one lock, so an index means the same request in each. The lock must
      // be gone before the context is armed below, because a context that is already cancelled
      // answers at once and so runs the job's callback.
      std::lock_guard<std::mutex> lock(mutex_);
      groups_.push_back(layer_group);
      slots_.push_back(slot);
    }
    // The first function gives the context a token that answers on a later cancel; the second
    // covers a context cancelled before the request came in. Either way the job gets its answer
    // and is not left waiting.
    context.ExecuteOrCancelled(
        [slot] { return client::CancellationToken([slot] { slot->Answer(PrewarmResponse(Error::kRequestCancelled)); }); },
        [slot] { slot->Answer(PrewarmResponse(Error::kRequestCancelled)); });
  }

  /// Answers the `index`-th request: success for kNone, else the error.
  void Answer(std::size_t index, Error error) {
    std::shared_ptr<Slot> slot;
    {
      // Only the lookup is done under the lock, since the answer runs the job's code, which may
      // add further requests.
      std::lock_guard<std::mutex> lock(mutex_);
      // at() throws for a request that has not arrived, so a test waits for the expected number of
      // groups before it answers.
      slot = slots_.at(index);
    }
    slot->Answer(error == Error::kNone ? PrewarmResponse(client::ApiNoResult{}) : PrewarmResponse(error));
  }

  // Returns a copy made under the lock, so the caller can go through it while more requests
  // arrive.
  std::vector<std::string> Groups() {
    std::lock_guard<std::mutex> lock(mutex_);
    return groups_;
  }

 private:
  // The slot has a mutex of its own because the test's answer and a cancel may reach the same
  // request at once.
  struct Slot {
    std::mutex mutex;
    UlvoCatalog::Callback<PrewarmResponse> callback;

    void Answer(PrewarmResponse response) {
      UlvoCatalog::Callback<PrewarmResponse> once;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Whoever comes first takes the callback and leaves null behind, so a second answer finds
        // nothing to call. The call itself happens after the lock is released, so the callback may
        // cancel or answer again without blocking.
        once = std::exchange(callback, nullptr);
      }
      if (once) {
        once(std::move(response));
      }
    }
  };

  std::mutex mutex_;
  std::vector<std::string> groups_;
  std::vector<std::shared_ptr<Slot>> slots_;
};

/// A catalog with a patch catalog whose patching set-up answers `available`
/// at once and whose prewarm requests wait in `prewarms`.
class ScriptedPatchingCatalog : public UlvoCatalog {
 public:
  ScriptedPatchingCatalog(const std::string& vkn, const CatalogSettings& settings,
                          client::TeskClientSettings client_settings, bool available,
                          std::shared_ptr<PrewarmRequests> prewarms)
      : UlvoCatalog(vkn, settings, std::move(client_settings), true),
        available_(available),
        prewarms_(std::move(prewarms)) {}

  void InitializePatching(std::int64_t /*source_version*/, client::CancellationContext /*context*/,
                          Callback<PatchReadyResponse> callback, bool /*store_in_cache*/) override {
    // The callback runs inside this call, on the caller's thread, before the method returns.
    callback(PatchReadyResponse(available_));
  }
  void PrewarmPatching(const std::string& layer_group, client::CancellationContext context,
                       Callback<PrewarmResponse> callback) override {
    prewarms_->Add(layer_group, std::move(context), std::move(callback));
  }

 private:
  const bool available_;
  // Shared with the cache helper, so the recorded groups can still be read after the job has
  // released the catalog.
  std::shared_ptr<PrewarmRequests> prewarms_;
};

/// Hands the update job a scripted catalog for the first catalog it makes
/// (the target), over the same cache the real one would use, and destroys it
/// when the job releases it.
class ScriptedTargetCacheHelper : public update_job_test::FaultyUpdateCacheHelper {
 public:
  ScriptedTargetCacheHelper(std::shared_ptr<CacheHelper> inner, const DataStoreServerSettings& settings)
      : FaultyUpdateCacheHelper(std::move(inner)), server_settings_(settings) {}

  using FaultyUpdateCacheHelper::CreateCatalog;

  NonOwningPtr<UlvoCatalog> CreateCatalog(CatalogManager& catalog_manager, CatalogHandle catalog_handle,
                                          const CatalogSettings& settings) override {
    // The real catalog is made first only to learn its settings and its name. Both are copied
    // before it is released, as the pointer must not be used after that.
    NonOwningPtr<UlvoCatalog> made = FaultyUpdateCacheHelper::CreateCatalog(catalog_manager, catalog_handle, settings);
    // A failed creation is passed on as it is, and once the target has been made, later catalogs
    // are the real ones.
    if (!made || made_target_) {
      return made;
    }
    made_target_ = true;
    CatalogSettings target_settings = made->GetSettings();
    // Naming a patch catalog is what sends the job into the patching steps.
    target_settings.patch_catalog = "vkn:local:data::acct:roads-patch";
    const std::string vkn = made->GetVkn().ToCatalogVKNString();
    FaultyUpdateCacheHelper::ReleaseCatalog(made);
    client::TeskClientSettings client_settings;
    client_settings.retry_settings = server_settings_.retry_settings;
    client_settings.lookup_endpoint_provider = server_settings_.lookup_endpoint_provider;
    client_settings.task_scheduler = server_settings_.task_scheduler;
    client_settings.network_request_handler = server_settings_.network;
    // The helper's cache in use: the protected one while the job holds the
    // lock, which outlasts the catalog (released before the lock).
    client_settings.cache = std::shared_ptr<GeneralizedCache>(GetCache(), [](GeneralizedCache*) {});
    client_settings.default_cache_expiration = std::chrono::seconds::max();
    target_ = std::make_unique<ScriptedPatchingCatalog>(vkn, target_settings, std::move(client_settings),
                                                        patching_available, prewarms);
    // The job gets a pointer that does not own; target_ keeps the catalog alive until
    // ReleaseCatalog().
    return NonOwningPtr<UlvoCatalog>(target_.get());
  }

  void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) override {
    // The scripted catalog is recognised by its address and destroyed here, because the base class
    // did not make it. The caller's pointer is cleared first, so it never points to a destroyed
    // catalog.
    if (target_ && catalog.Get() == target_.get()) {
      catalog.Reset();
      target_.reset();
      return;
    }
    FaultyUpdateCacheHelper::ReleaseCatalog(catalog);
  }

  // Read when the target is created, so a test has to set it before Start().
  bool patching_available = true;
  const std::shared_ptr<PrewarmRequests> prewarms = std::make_shared<PrewarmRequests>();

 private:
  // Held by reference: the settings must outlive this helper.
  const DataStoreServerSettings& server_settings_;
  // Stays true after the target is released, so a second scripted catalog is never made.
  bool made_target_ = false;
  std::unique_ptr<ScriptedPatchingCatalog> target_;
};

/// Records each step the job takes, once per change.
class StepRecordingUpdateJob : public CacheUpdateJob {
 public:
  using CacheUpdateJob::CacheUpdateJob;

  std::vector<std::int32_t> Steps() {
    std::lock_guard<std::mutex> lock(steps_mutex_);
    return steps_;
  }
  // Searches the whole history, so a step already passed still counts, which GetStep() could not
  // show.
  bool Reached(std::int32_t step) {
    const auto steps = Steps();
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  }

 protected:
  void SetStep(std::int32_t step) override {
    CacheUpdateJob::SetStep(step);
    // The step is read back from the job and not taken from the argument, so the list holds what
    // the base class really kept. Repeats in a row are dropped: 1, 2, 2, 5 is recorded as 1, 2, 5.
    const std::int32_t now = GetStep();
    std::lock_guard<std::mutex> lock(steps_mutex_);
    if (steps_.empty() || steps_.back() != now) {
      steps_.push_back(now);
    }
  }

 private:
  std::mutex steps_mutex_;
  std::vector<std::int32_t> steps_;
};

/// Three layer groups, installed at version 7; the update's target catalog
/// sets patching up as the test scripts it.
class CacheUpdateJobPatchingTest : public update_job_test::UpdateJobFixture {
 protected:
  CacheUpdateJobPatchingTest() : UpdateJobFixture({"A", "B", "C"}) {
    // The scripted helper wraps the fixture's real one and replaces helper_, so the jobs made by
    // Start() get the scripted target.
    scripted_ = std::make_shared<ScriptedTargetCacheHelper>(real_helper_, settings_);
    helper_ = scripted_;
  }

  std::shared_ptr<StepRecordingUpdateJob> Start(UpdateAnswers& answers,
                                                MapRegionsUpdateRequest request = Request(8)) {
    // The id is the job's index in jobs_, so it has to be taken before the job is added to that
    // list.
    auto job = std::make_shared<StepRecordingUpdateJob>(jobs_.size(), manager_.get(), base_, std::move(request),
                                                        std::nullopt, &settings_, helper_);
    jobs_.push_back(job);
    job->UpdateTask(answers.Finish(), CacheUpdateJob::StatusCallback(), journal_);
    return job;
  }

  std::shared_ptr<ScriptedTargetCacheHelper> scripted_;
};

/// The steps from the first patching step on.
std::vector<std::int32_t> StepsFromPatching(const std::vector<std::int32_t>& steps, std::size_t count) {
  // Without a step 1, first is the end of the list, available is 0 and the result is empty. With
  // steps 1, 2, 5, 9 and a count of 3 the result is 1, 2, 5; a count above what is left returns
  // just the rest.
  const auto first = std::find(steps.begin(), steps.end(), 1);
  const auto available = static_cast<std::size_t>(steps.end() - first);
  return std::vector<std::int32_t>(first, first + static_cast<std::ptrdiff_t>(std::min(count, available)));
}

// When the set-up answers that patching is not available, the job goes from step 2 straight to 5.
// Steps 3 and 4 are never taken, no group is prewarmed, and the update still ends at version 8.
TEST_F(CacheUpdateJobPatchingTest, PatchingUnavailableGoesToTheDownloadWithoutPrewarm) {
  Install({"A", "B", "C"});
  scripted_->patching_available = false;
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = Start(answers);
  const auto answer = answers.Wait();
  ASSERT_TRUE(answer.IsSuccessful()) << ErrorToString(answer.GetError());
  // Shows that the patch catalog was found, so the prewarm was skipped because of the set-up's
  // answer.
  EXPECT_FALSE(log.Contains("No patch catalog set"));
  EXPECT_EQ(StepsFromPatching(job->Steps(), 3), (std::vector<std::int32_t>{1, 2, 5}));
  EXPECT_FALSE(job->Reached(3));
  EXPECT_FALSE(job->Reached(4));
  EXPECT_TRUE(scripted_->prewarms->Groups().empty());
  // Nothing to drop: the layer-group removal is skipped without a word.
  EXPECT_FALSE(job->Reached(7));
  EXPECT_FALSE(job->Reached(8));
  EXPECT_TRUE(job->Reached(9));
  EXPECT_EQ(OfflineVersion(), 8);
}

TEST_F(CacheUpdateJobPatchingTest, RegionsWithoutLayerGroupsNeedNoPrewarm) {
  Install({"A"});
  // With the layer groups gone from the journal's entries there is nothing to prewarm. The job
  // still takes steps 3 and 4, but passes them without sending a request and without waiting for
  // an answer.
  ASSERT_EQ(journal_->Modify([](journal::CommonJournal& journal) {
    for (journal::RegionEntry& region : journal.regions) {
      for (journal::RegionCatalogEntry& entry : region.catalogs) {
        entry.layer_groups.clear();
      }
    }
    return true;
  }),
            Error::kNone);
  UpdateAnswers answers;
  auto job = Start(answers, Request(8, CommitPolicy::kOnFirstRegion, {"A"}));
  ASSERT_TRUE(WaitUntil([&job] { return job->Reached(5); }));
  EXPECT_EQ(StepsFromPatching(job->Steps(), 5), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(scripted_->prewarms->Groups().empty());
  // The download is of no interest here, so the job is cancelled once step 5 is recorded. It must
  // still answer.
  job->Cancel(0);
  EXPECT_TRUE(WaitUntil([&answers] { return answers.Count() == 1; }));
}

struct PrewarmCase {
  // Becomes part of the test's name, so it may hold only letters and digits.
  const char* name;
  std::vector<Error> answers;
  /// kNone: the prewarm completes with the last answer and the download
  /// starts; else the job ends with this error at the first answer.
  Error failure;
};

class CacheUpdateJobPrewarmTest : public CacheUpdateJobPatchingTest,
                                  public ::testing::WithParamInterface<PrewarmCase> {};

// The requests are all out before the first answer is given, so the job sends them together and
// counts the answers. It may go on to step 5 only after the third one, unless an answer is a real
// failure, which ends the job at once.
TEST_P(CacheUpdateJobPrewarmTest, CompletesAfterEveryGroupOrAtTheFirstRealFailure) {
  const PrewarmCase& row = GetParam();
  Install({"A", "B", "C"});
  test::LogCapture log;
  UpdateAnswers answers;
  auto job = Start(answers);
  ASSERT_TRUE(WaitUntil([this] { return scripted_->prewarms->Groups().size() == 3; }));
  const auto groups = scripted_->prewarms->Groups();
  // Compared as sets, because the order in which the groups are requested does not matter.
  EXPECT_EQ((std::set<std::string>(groups.begin(), groups.end())), (std::set<std::string>{"A", "B", "C"}));
  EXPECT_EQ(job->GetStep(), 4);
  for (std::size_t i = 0; i < row.answers.size(); ++i) {
    scripted_->prewarms->Answer(i, row.answers[i]);
    // In a failing row the remaining answers are still sent, though the job has already failed.
    // They must have no effect, which the counts after the loop confirm.
    if (row.failure != Error::kNone) {
      continue;
    }
    // With the answers kNotFound, kIncompleteData and kNone, step 5 must not be reached after the
    // first two and has to be reached after the third.
    if (i + 1 < row.answers.size()) {
      EXPECT_FALSE(job->Reached(5)) << "after answer " << i + 1;
      EXPECT_EQ(answers.Count(), 0U);
    } else {
      EXPECT_TRUE(WaitUntil([&job] { return job->Reached(5); }));
    }
  }
  if (row.failure == Error::kNone) {
    EXPECT_FALSE(log.Contains("Patching prewarming failed"));
    job->Cancel(0);
    EXPECT_TRUE(WaitUntil([&answers] { return answers.Count() == 1; }));
  } else {
    EXPECT_EQ(answers.Wait().GetError(), row.failure);
    EXPECT_FALSE(job->Reached(5));
    // The failure is logged once, for the first bad answer only, even though two more answers
    // follow it.
    EXPECT_EQ(CountLines(log, "Patching prewarming failed, job_id=" + std::to_string(job->GetJobId()) +
                                  ", base_handle_=" + std::to_string(base_) + ", error=" +
                                  ErrorToString(row.failure)),
              1U);
    job->Cleanup();
  }
  EXPECT_EQ(answers.Count(), 1U);
}

// In these rows kNotFound and kIncompleteData let the prewarm go on, since a group without usable
// patches can do without them, while kCacheIO ends the job with that same error.
INSTANTIATE_TEST_SUITE_P(
    Answers, CacheUpdateJobPrewarmTest,
    ::testing::Values(PrewarmCase{"AllPrepared", {Error::kNone, Error::kNone, Error::kNone}, Error::kNone},
                      PrewarmCase{"MissingOrIncompleteCountsAsDone",
                                  {Error::kNotFound, Error::kIncompleteData, Error::kNone},
                                  Error::kNone},
                      PrewarmCase{"FirstRealFailure", {Error::kCacheIO, Error::kNone, Error::kNone}, Error::kCacheIO}),
    [](const ::testing::TestParamInfo<PrewarmCase>& row) { return std::string(row.param.name); });

}  // namespace update_patching_test
}  // namespace
}  // namespace tesk::quellan::datastore
