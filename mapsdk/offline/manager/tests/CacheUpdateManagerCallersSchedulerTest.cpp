#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "tests/support/Gate.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace callers_scheduler_cases {

using PrefetchAnswers = Answers<AbstractCacheUpdateManager::PrefetchResponse>;

constexpr char kVersions[] = "/metadata/v1/versions";

/// A scheduler as a caller may write one: two threads over a queue that each
/// task is copied into (`queue.push_back(task)`), the one handed over left
/// to its caller. Refuse makes it throw std::bad_alloc, as a queue that
/// cannot grow does; Close drops what is still queued unrun, and ignores
/// every task queued after, while the tasks running go on.
class CopyingScheduler : public thread::TaskScheduler {
 public:
  CopyingScheduler() {
    for (int i = 0; i < 2; ++i) {
      workers_.emplace_back([this] { Work(); });
    }
  }
  ~CopyingScheduler() override { Join(); }

  CopyingScheduler(const CopyingScheduler&) = delete;
  CopyingScheduler& operator=(const CopyingScheduler&) = delete;

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t /*priority*/) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (refusing_) {
        throw std::bad_alloc();
      }
      if (closed_) {
        return;
      }
      queue_.push_back(task);
    }
    queued_.notify_one();
  }

  void Refuse() {
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = true;
  }

  /// Drops what is still queued, unrun, and every task queued from now on;
  /// the tasks running go on.
  void Close() {
    std::deque<CallFuncType> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    queued_.notify_all();
    // Outside the lock: what a dropped task owes may queue more.
    dropped.clear();
  }

  /// Closes and waits for the tasks running; never on one of its threads.
  void Join() {
    Close();
    for (std::thread& worker : workers_) {
      if (worker.joinable()) {
        worker.join();
      }
    }
  }

 private:
  void Work() {
    for (;;) {
      CallFuncType task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        queued_.wait(lock, [this] { return closed_ || !queue_.empty(); });
        if (closed_) {
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<CallFuncType> queue_;
  bool refusing_ = false;
  bool closed_ = false;
  std::vector<std::thread> workers_;
};

/// A master catalog whose package has parent 1 with children 2 and 3, with
/// a CopyingScheduler as the caller's scheduler of the settings. Jobs run
/// for real; the next jobs can be held at their version-list requests until
/// the gate opens.
class CacheUpdateManagerCallersSchedulerTest : public ManagerFixture {
 protected:
  CacheUpdateManagerCallersSchedulerTest() {
    Publish(service_, {{1, 0, {}, {}}, {2, 1, {}, {}}, {3, 1, {}, {}}});
    const geo::TileKey bundle(0, 0, 4);
    catalog_test::PublishPartition(service_, "A", bundle.ToTileId(), "b" + bundle.ToTileId(), "bundle");
    settings_.task_scheduler = callers_scheduler_;
  }

  ~CacheUpdateManagerCallersSchedulerTest() override {
    gate_->Open();
    callers_scheduler_->Join();
  }

  /// An initialized manager that has read the master's map regions, with
  /// the prefetches of regions 2 and 3 (siblings) held at their version
  /// lists.
  void StartHeldPrefetches(std::vector<std::function<void(AbstractCacheUpdateManager::PrefetchResponse)>> callbacks) {
    MakeCatalogs();
    MakeUpdateManager();
    ASSERT_EQ(manager_->Initialize(), Error::kNone);
    Answers<AbstractCacheUpdateManager::MapRegionsResponse> regions;
    ASSERT_TRUE(manager_->GetMapRegions(master_, regions.Callback()).IsSuccessful());
    ASSERT_TRUE(regions.Wait().IsSuccessful());
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
      service_.ScriptHeld(kVersions, test::LoopbackAnswer(200, R"({"versions":[{"version":7,"timestamp":5}]})"),
                          gate_);
    }
    std::uint64_t region = 2;
    for (auto& callback : callbacks) {
      MapRegionsPrefetchRequest request;
      request.region_ids = {region++};
      request.layer_groups = {"A"};
      manager_->PrefetchMapRegions(master_, std::move(request), std::move(callback), nullptr);
    }
    ASSERT_TRUE(WaitForVersions(callbacks.size()));
  }

  /// Waits until the master's service saw `count` version-list requests.
  bool WaitForVersions(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      std::size_t seen = 0;
      for (const auto& request : service_.Requests()) {
        seen += request.path == kVersions ? 1 : 0;
      }
      if (seen >= count) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::shared_ptr<test::Gate> gate_ = std::make_shared<test::Gate>();
  std::shared_ptr<CopyingScheduler> callers_scheduler_ = std::make_shared<CopyingScheduler>();
};

}  // namespace callers_scheduler_cases

using callers_scheduler_cases::CacheUpdateManagerCallersSchedulerTest;
using callers_scheduler_cases::PrefetchAnswers;

// The caller's scheduler refuses the tasks once two prefetches are under
// way, so neither answer can reach the caller through it; a thread of the
// library's own gives them. The callback that hears first waits (as on a
// future) for the other prefetch's answer: it gets it, as it would from a
// scheduler of two threads.
TEST_F(CacheUpdateManagerCallersSchedulerTest, AnAnswerGivenWhileTheSchedulerRefusesMayWaitForAnotherOne) {
  constexpr std::size_t kPrefetches = 2;
  test::Gate answered[kPrefetches];
  test::Gate returned[kPrefetches];
  std::atomic<int> answers[kPrefetches] = {};
  std::atomic<bool> heard_the_other[kPrefetches] = {};
  std::vector<std::function<void(AbstractCacheUpdateManager::PrefetchResponse)>> callbacks;
  for (std::size_t i = 0; i < kPrefetches; ++i) {
    callbacks.push_back([&, i](AbstractCacheUpdateManager::PrefetchResponse /*response*/) {
      answers[i].fetch_add(1);
      answered[i].Open();
      heard_the_other[i].store(answered[1 - i].Wait());
      returned[i].Open();
    });
  }
  StartHeldPrefetches(std::move(callbacks));
  callers_scheduler_->Refuse();
  gate_->Open();
  for (std::size_t i = 0; i < kPrefetches; ++i) {
    SCOPED_TRACE("prefetch of region " + std::to_string(i + 2));
    // Longer than a callback's own wait: one that waited in vain still
    // returns before the test's locals go.
    ASSERT_TRUE(returned[i].Wait(std::chrono::seconds(30))) << "never answered";
    EXPECT_TRUE(heard_the_other[i].load()) << "the other prefetch's answer waited for this callback";
  }
  EXPECT_TRUE(logs_.Contains("The answer of a prefetch job could not be queued, so a thread of the library's own "
                             "gives it"));
  manager_->CancelAll();
  for (std::size_t i = 0; i < kPrefetches; ++i) {
    EXPECT_EQ(answers[i].load(), 1);
  }
}

// The caller's scheduler copies each task into its queue and, as it closes,
// drops what it still holds and every task queued after. The prefetches in
// flight are answered once each all the same, and the manager's shutdown,
// which waits for them, returns.
TEST_F(CacheUpdateManagerCallersSchedulerTest, AClosedSchedulerThatCopiedItsTasksLeavesNoPrefetchUnanswered) {
  PrefetchAnswers first;
  PrefetchAnswers second;
  StartHeldPrefetches({first.Callback(), second.Callback()});
  // The version lists come once the scheduler has closed: every later step
  // of the jobs, their answers among them, is dropped.
  callers_scheduler_->Close();
  gate_->Open();
  test::ReturnsWithin([this] { manager_->CancelAll(); },
                      "the manager's shutdown after its scheduler dropped the prefetches' tasks");
  first.Wait();
  second.Wait();
  EXPECT_EQ(first.Count(), 1U);
  EXPECT_EQ(second.Count(), 1U);
}

}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
