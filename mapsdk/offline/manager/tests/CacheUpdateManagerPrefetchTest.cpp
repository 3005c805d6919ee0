#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "mapsdk/offline/journal/VirtualRegionsHelper.h"
#include "mapsdk/offline/manager/CacheUpdateManagerJobs.h"
#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace prefetch_cases {

using PrefetchAnswers = Answers<AbstractCacheUpdateManager::PrefetchResponse>;

constexpr char kVersions[] = "/metadata/v1/versions";

/// A master catalog whose package has parent 1 with children 2 and 3, and
/// region 7; all of them cover one published bundle of group "A". Jobs run
/// for real; a job can be held at its version-list request until the
/// test opens the gate.
class CacheUpdateManagerPrefetchTest : public ManagerFixture {
 protected:
  CacheUpdateManagerPrefetchTest() {
    Publish(service_, {{1, 0, {}, {}}, {2, 1, {}, {}}, {3, 1, {}, {}}, {7, 0, {}, {}}});
    const geo::TileKey bundle(0, 0, 4);
    catalog_test::PublishPartition(service_, "A", bundle.ToTileId(), "b" + bundle.ToTileId(), "bundle");
  }

  ~CacheUpdateManagerPrefetchTest() override { gate_->Open(); }

  /// An initialized manager over the real pool; with `regions`, the
  /// master's map regions are read first (the conflict test needs them).
  void Start(bool regions = true, std::shared_ptr<thread::TaskScheduler> pool = nullptr) {
    MakeCatalogs();
    MakeUpdateManager(std::move(pool));
    ASSERT_EQ(manager_->Initialize(), Error::kNone);
    if (regions) {
      Answers<AbstractCacheUpdateManager::MapRegionsResponse> answers;
      ASSERT_TRUE(manager_->GetMapRegions(master_, answers.Callback()).IsSuccessful());
      ASSERT_TRUE(answers.Wait().IsSuccessful());
    }
  }

  /// The next `count` version-list requests of the master wait for the gate.
  void HoldVersions(int count = 1) {
    for (int i = 0; i < count; ++i) {
      service_.ScriptHeld(kVersions, test::LoopbackAnswer(200, R"({"versions":[{"version":7,"timestamp":5}]})"),
                          gate_);
    }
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

  static MapRegionsPrefetchRequest Request(std::vector<std::uint64_t> ids,
                                           std::vector<std::string> groups = {"A"}) {
    MapRegionsPrefetchRequest request;
    request.region_ids = std::move(ids);
    request.layer_groups = std::move(groups);
    return request;
  }

  CacheUpdateContext Prefetch(PrefetchAnswers& answers, MapRegionsPrefetchRequest request) {
    return manager_->PrefetchMapRegions(master_, std::move(request), answers.Callback(), nullptr);
  }

  /// A journal with region `id` installed with group "A".
  static journal::CommonJournal InstalledJournal(std::uint64_t id) {
    journal::CommonJournal journal;
    journal.catalogs = {CatalogAt7(kCatalog)};
    journal::RegionEntry region;
    region.id = id;
    region.catalogs = {Entry(kCatalog, RegionStatus::kInstalled)};
    journal.regions = {region};
    return journal;
  }

  /// Region `id` as installed with group "A" in the stored journal.
  void WriteInstalled(std::uint64_t id) { WriteJournal(InstalledJournal(id)); }

  /// The ids of the live journal's regions of the master.
  std::vector<std::uint64_t> JournalRegions() {
    return manager_->GetJournal()->Read([](const journal::CommonJournal& journal) {
      std::vector<std::uint64_t> ids;
      for (const journal::RegionEntry& region : journal.regions) {
        ids.push_back(region.id);
      }
      return ids;
    });
  }

  std::string Handle() const { return std::to_string(master_); }

  /// Runs the manager's manual pool until `done` holds (at most 20 s).
  void RunPoolUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      pool_->RunAll();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(done());
  }

  std::shared_ptr<test::Gate> gate_ = std::make_shared<test::Gate>();
  std::shared_ptr<test::ManualTaskScheduler> pool_ = std::make_shared<test::ManualTaskScheduler>();
};

// Every refusal reaches the callback once, from a pool thread, after the
// operation's own line and the delivery's line; no job is registered.
TEST_F(CacheUpdateManagerPrefetchTest, RefusalsReachTheCallbackFromAPoolThread) {
  using Callback = AbstractCacheUpdateManager::PrefetchCallback;
  using Call = std::function<CacheUpdateContext(Callback)>;
  constexpr char kUnlisted[] = "vkn:local:data::acct:ferries";
  const CatalogHandle unknown = 999;
  struct Case {
    const char* name;
    bool read_regions;
    std::function<void()> prepare;
    const CatalogHandle* handle;
    Call call;
    Error error;
    std::string operation;
    std::vector<std::string> lines;  // in this order; "@" stands for the case's handle
  };
  const auto regions = [this](const CatalogHandle* handle, std::vector<std::uint64_t> ids,
                              std::vector<std::string> groups = {"A"}) -> Call {
    return [this, handle, ids, groups](Callback done) {
      return manager_->PrefetchMapRegions(*handle, Request(ids, groups), std::move(done), nullptr);
    };
  };
  const auto restart_with = [this](const journal::CommonJournal& journal) {
    WriteJournal(journal);
    manager_.reset();
    MakeUpdateManager();
    ASSERT_EQ(manager_->Initialize(), Error::kNone);
  };
  const auto link = [this](const std::string& linked) {
    ASSERT_TRUE(catalogs_->GetLinkedCatalogsStorage()->AddLinks(
        {CatalogLink{kCatalog, linked, CatalogLinkInternalType::kIndirect}}));
  };
  journal::CommonJournal at_6;
  at_6.catalogs = {CatalogAt7(kCatalog)};
  at_6.catalogs.front().version = 6;
  const std::vector<Case> cases = {
      {"offline", true, [this] { manager_->SetOnline(false); }, &master_, regions(&master_, {2}), Error::kOffline,
       "PrefetchMapRegions", {"PrefetchMapRegions: offline, catalog_handle=@"}},
      {"unknown handle", true, nullptr, &unknown, regions(&unknown, {2}), Error::kUnknownCatalogHandle,
       "PrefetchMapRegions", {"PrefetchMapRegions: handle is not valid, catalog_handle=@"}},
      {"empty ids", true, nullptr, &master_, regions(&master_, {}), Error::kInvalidArgument, "PrefetchMapRegions",
       {"PrefetchMapRegions: requested regions list is empty, catalog_handle=@, error=kInvalidArgument"}},
      {"empty groups", true, nullptr, &master_, regions(&master_, {2}, {}), Error::kInvalidArgument,
       "PrefetchMapRegions",
       {"PrefetchMapRegions: requested layers list is empty, catalog_handle=@, error=kInvalidArgument"}},
      {"linked catalog", true, [&] { link(kOther); }, &other_handle_, regions(&other_handle_, {2}),
       Error::kBadRequest, "PrefetchMapRegions", {"PrefetchMapRegions: catalog is not master, catalog_handle=@"}},
      {"linked catalog never added", true, [&] { link(kUnlisted); }, &master_, regions(&master_, {2}),
       Error::kPreconditionFailed, "PrefetchMapRegions",
       {std::string("Failed to resolve linked catalog version, linked_catalog_vkn=") + kUnlisted,
        "PrefetchMapRegions: failed to init linked catalogs, some catalogs are missing, error=kPreconditionFailed"}},
      {"map regions not read", false, nullptr, &master_, regions(&master_, {2}), Error::kPreconditionFailed,
       "PrefetchMapRegions",
       {"PrefetchMapRegions: failed to resolve linked catalogs map content, GetMapRegions must be called",
        "PrefetchMapRegions: prefetch conflict, error=kPreconditionFailed"}},
      {"removal running", true,
       [this] { ASSERT_TRUE(manager_->GetJobs()->CreateRemovalJob(master_, manager_->GetJournal())); }, &master_,
       regions(&master_, {2}), Error::kNotReady, "PrefetchMapRegions",
       {"PrefetchMapRegions: could not create prefetch job, catalog_handle=@"}},
      {"area without tiles", true, nullptr, &master_,
       [this](Callback done) {
         MapAreaPrefetchRequest area;
         area.layer_groups = {"A"};
         return manager_->PrefetchMapArea(master_, area, std::move(done), nullptr);
       },
       Error::kInvalidArgument, "PrefetchMapArea",
       {"PrefetchMapArea: requested tile list is empty, catalog_handle=@, error=kInvalidArgument"}},
      // Last: the journals they write stay in the cache folder.
      {"journal at another version", true, [&] { restart_with(at_6); }, &master_, regions(&master_, {2}),
       Error::kBadRequest, "PrefetchMapRegions",
       {"PrefetchMapRegions: journal configuration do not match linked catalogs configuration, catalog_handle=@"}},
      {"all installed", true, [&] { restart_with(InstalledJournal(2)); }, &master_, regions(&master_, {2, 2}),
       Error::kDuplicate, "PrefetchMapRegions",
       {std::string("PrefetchMapRegions: all requested regions already installed, catalog=") + kCatalog +
        ", regions=[2], error=kDuplicate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    catalogs_.reset();
    Start(c.read_regions);
    if (c.prepare) {
      c.prepare();
    }
    const std::string handle = std::to_string(*c.handle);
    const std::size_t requests = service_.Requests().size();
    const int from = static_cast<int>(logs_.Lines().size());
    PrefetchAnswers answers;
    std::thread::id delivered_on;
    auto record = answers.Callback();
    c.call([&delivered_on, record](AbstractCacheUpdateManager::PrefetchResponse response) {
      delivered_on = std::this_thread::get_id();
      record(std::move(response));
    });
    const auto response = answers.Wait();
    EXPECT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError(), c.error);
    EXPECT_NE(delivered_on, std::this_thread::get_id());
    int at = from;
    for (std::string line : c.lines) {
      if (const auto mark = line.find('@'); mark != std::string::npos) {
        line.replace(mark, 1, handle);
      }
      at = LineIndex(line, at);
      ASSERT_GE(at, 0) << line;
    }
    EXPECT_GT(LineIndex(c.operation + ": could not start map prefetch job, catalog_handle=" + handle +
                            ", prefetch_error=" + ErrorToString(c.error) + ", is_cancelled=0",
                        at),
              at);
    EXPECT_TRUE(manager_->GetJobs()->GetPrefetchRegionIds(*c.handle).empty());
    EXPECT_EQ(service_.Requests().size(), requests);
    EXPECT_EQ(answers.Count(), 1U);
  }
}

// A Cancel that comes before the refusal's delivery still delivers the
// refusal's error; the other operations of a refused context do nothing.
TEST_F(CacheUpdateManagerPrefetchTest, ARefusalCancelledBeforeDeliveryStillDeliversItsError) {
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  Start(false, pool);
  manager_->SetOnline(false);
  PrefetchAnswers answers;
  const CacheUpdateContext context = Prefetch(answers, Request({2}));
  context.Pause(true);
  context.Resume();
  context.Stop();
  context.Cancel();
  EXPECT_EQ(answers.Count(), 0U);
  pool->RunAll();
  ASSERT_EQ(answers.Count(), 1U);
  EXPECT_EQ(answers.Wait().GetError(), Error::kOffline);
  EXPECT_TRUE(logs_.Contains("PrefetchMapRegions: could not start map prefetch job, catalog_handle=" + Handle() +
                             ", prefetch_error=kOffline, is_cancelled=1"));
}

// Repeated ids and groups are dropped and both lists sorted before the job
// is made.
TEST_F(CacheUpdateManagerPrefetchTest, TheRequestReachesTheJobSortedWithoutRepeats) {
  // The manager's own pool waits for the test: the job is made, not started.
  Start(false, pool_);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> read;
  ASSERT_TRUE(manager_->GetMapRegions(master_, read.Callback()).IsSuccessful());
  RunPoolUntil([&read] { return read.Count() > 0; });
  PrefetchAnswers answers;
  Prefetch(answers, Request({7, 3, 7}, {"b", "a", "b"}));
  EXPECT_EQ(manager_->GetJobs()->GetPrefetchRegionIds(master_), (std::vector<std::uint64_t>{3, 7}));
  RunPoolUntil([&answers] { return answers.Count() > 0; });
  EXPECT_TRUE(HasLineMatching(R"(ProcessPrefetchResponse: prefetch .*layer_groups=\[a, b\])"));
}

// A region installed with every requested group is refused; asking for
// one more group is accepted.
TEST_F(CacheUpdateManagerPrefetchTest, AMissingLayerGroupMakesAnInstalledRegionWanted) {
  MakeCatalogs();
  WriteInstalled(2);
  catalogs_.reset();
  Start(false, pool_);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> read;
  ASSERT_TRUE(manager_->GetMapRegions(master_, read.Callback()).IsSuccessful());
  RunPoolUntil([&read] { return read.Count() > 0; });
  PrefetchAnswers duplicate;
  Prefetch(duplicate, Request({2}));
  RunPoolUntil([&duplicate] { return duplicate.Count() > 0; });
  EXPECT_EQ(duplicate.Wait().GetError(), Error::kDuplicate);
  PrefetchAnswers more;
  Prefetch(more, Request({2}, {"A", "B"}));
  EXPECT_EQ(manager_->GetJobs()->GetPrefetchRegionIds(master_), std::vector<std::uint64_t>{2});
  RunPoolUntil([&more] { return more.Count() > 0; });
  EXPECT_NE(more.Wait().GetError(), Error::kDuplicate);
}

// A region conflicts with a running prefetch of its parent's or child's
// region; a sibling runs beside it.
TEST_F(CacheUpdateManagerPrefetchTest, AncestorsAndDescendantsOfARunningRegionConflictSiblingsDoNot) {
  Start();
  HoldVersions(3);
  PrefetchAnswers parent;
  const CacheUpdateContext parent_context = Prefetch(parent, Request({1}));
  ASSERT_TRUE(WaitForVersions(1));
  PrefetchAnswers child_refused;
  Prefetch(child_refused, Request({2}));
  EXPECT_EQ(child_refused.Wait().GetError(), Error::kPreconditionFailed);
  EXPECT_TRUE(logs_.Contains("PrefetchMapRegions: prefetch conflict, error=kPreconditionFailed"));
  parent_context.Stop();
  EXPECT_EQ(parent.Wait().GetError(), Error::kNone);

  PrefetchAnswers child;
  Prefetch(child, Request({2}));
  ASSERT_TRUE(WaitForVersions(2));
  PrefetchAnswers parent_refused;
  Prefetch(parent_refused, Request({1}));
  EXPECT_EQ(parent_refused.Wait().GetError(), Error::kPreconditionFailed);
  PrefetchAnswers sibling;
  Prefetch(sibling, Request({3}));
  ASSERT_TRUE(WaitForVersions(3));
  EXPECT_EQ(manager_->GetJobs()->GetPrefetchRegionIds(master_), (std::vector<std::uint64_t>{2, 3}));
  gate_->Open();
  EXPECT_TRUE(child.Wait().IsSuccessful());
  EXPECT_TRUE(sibling.Wait().IsSuccessful());
  const std::vector<std::uint64_t> recorded = JournalRegions();
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), 2), recorded.end());
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), 3), recorded.end());
}

// The same tiles in another order are the same virtual region: the second
// request conflicts with the running first one, whose region it leaves
// registered.
TEST_F(CacheUpdateManagerPrefetchTest, TheSameAreaInAnotherOrderIsTheSameRegion) {
  Start(false);
  HoldVersions();
  const std::vector<geo::TileKey> tiles = {geo::TileKey(0, 0, 4), geo::TileKey(1, 1, 5)};
  MapAreaPrefetchRequest area;
  area.layer_groups = {"A"};
  area.tiles = tiles;
  PrefetchAnswers first;
  manager_->PrefetchMapArea(master_, area, first.Callback(), nullptr);
  ASSERT_TRUE(WaitForVersions(1));
  const std::uint64_t id =
      HashTileKeys({std::min(tiles[0].ToQuadKey64(), tiles[1].ToQuadKey64()),
                    std::max(tiles[0].ToQuadKey64(), tiles[1].ToQuadKey64())}) |
      (std::uint64_t{1} << 63);
  EXPECT_EQ(manager_->GetJobs()->GetPrefetchRegionIds(master_), std::vector<std::uint64_t>{id});
  area.tiles = {tiles[1], tiles[0], tiles[1]};
  PrefetchAnswers second;
  manager_->PrefetchMapArea(master_, area, second.Callback(), nullptr);
  EXPECT_EQ(second.Wait().GetError(), Error::kPreconditionFailed);
  gate_->Open();
  EXPECT_TRUE(first.Wait().IsSuccessful());
  EXPECT_FALSE(logs_.Contains("Can't found virtual region id"));
}

// A refused area request takes back the virtual region it registered: a
// later prefetch of that id finds no tiles.
TEST_F(CacheUpdateManagerPrefetchTest, ARefusedAreaForgetsTheRegionItRegistered) {
  Start(false);
  manager_->SetOnline(false);
  MapAreaPrefetchRequest area;
  area.layer_groups = {"A"};
  area.tiles = {geo::TileKey(0, 0, 4)};
  PrefetchAnswers refused;
  manager_->PrefetchMapArea(master_, area, refused.Callback(), nullptr);
  EXPECT_EQ(refused.Wait().GetError(), Error::kOffline);
  manager_->SetOnline(true);
  const std::uint64_t id = HashTileKeys({geo::TileKey(0, 0, 4).ToQuadKey64()}) | (std::uint64_t{1} << 63);
  PrefetchAnswers direct;
  Prefetch(direct, Request({id}));
  direct.Wait();
  EXPECT_TRUE(logs_.Contains("Can't found virtual region id; virtual_region_id=" + std::to_string(id)));
}

// Success: logged, the job leaves the registry, then the callback runs; a
// prefetch of the parent started from inside the callback is no conflict.
TEST_F(CacheUpdateManagerPrefetchTest, ASuccessfulJobLeavesTheRegistryBeforeTheCallback) {
  Start();
  PrefetchAnswers nested;
  std::vector<std::uint64_t> running_in_callback{99};
  PrefetchAnswers answers;
  auto record = answers.Callback();
  manager_->PrefetchMapRegions(
      master_, Request({2}),
      [&, record](AbstractCacheUpdateManager::PrefetchResponse response) {
        running_in_callback = manager_->GetJobs()->GetPrefetchRegionIds(master_);
        Prefetch(nested, Request({1}));
        record(std::move(response));
      },
      nullptr);
  ASSERT_TRUE(answers.Wait().IsSuccessful());
  EXPECT_TRUE(running_in_callback.empty());
  EXPECT_TRUE(logs_.Contains("ProcessPrefetchResponse: prefetch completed succesfully, job_id=0, catalog_handle=" +
                             Handle() + ", regions=[2], layer_groups=[A]"));
  EXPECT_TRUE(nested.Wait().IsSuccessful());
}

// Stop ends the job with {kNone, no success}; what it stored stays.
TEST_F(CacheUpdateManagerPrefetchTest, StopKeepsWhatTheJobStored) {
  Start();
  HoldVersions();
  PrefetchAnswers answers;
  const CacheUpdateContext context = Prefetch(answers, Request({2}));
  ASSERT_TRUE(WaitForVersions(1));
  context.Stop();
  const auto response = answers.Wait();
  EXPECT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), Error::kNone);
  EXPECT_TRUE(logs_.Contains("ProcessPrefetchResponse: prefetch failed with an error, catalog_handle=" + Handle() +
                             ", error=kNone, regions=[2], layer_groups=[A]"));
  EXPECT_EQ(JournalRegions(), std::vector<std::uint64_t>{2});
  EXPECT_FALSE(logs_.Contains("prefetch cancellation complete"));
}

// Cancel beside a running sibling: the sibling waits while the cancelled
// job is undone, and runs on afterwards; the caller hears once, at the end.
TEST_F(CacheUpdateManagerPrefetchTest, CancelUndoesTheJobWhileTheSiblingWaits) {
  Start();
  HoldVersions(2);
  PrefetchAnswers cancelled;
  const CacheUpdateContext context = Prefetch(cancelled, Request({2}));
  ASSERT_TRUE(WaitForVersions(1));
  PrefetchAnswers sibling;
  Prefetch(sibling, Request({3}));
  ASSERT_TRUE(WaitForVersions(2));
  context.Cancel();
  const auto response = cancelled.Wait();
  EXPECT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError(), Error::kRequestCancelled);
  const int paused = LineIndex("Prefetch job cancelled, pausing all parallel prefetch jobs, catalog_handle=" + Handle());
  ASSERT_GE(paused, 0);
  const int sibling_paused = LineIndex("Job paused, job_id=1, triggered_manually=false", paused);
  ASSERT_GT(sibling_paused, paused);
  const int resumed = LineIndex("Resume all prefetch jobs", sibling_paused);
  ASSERT_GT(resumed, sibling_paused);
  EXPECT_GT(LineIndex("ProcessPrefetchResponse: prefetch cancellation complete, job_id=0, catalog_handle=" + Handle() +
                          ", regions=[2], layer_groups=[A]",
                      resumed),
            resumed);
  EXPECT_EQ(JournalRegions(), std::vector<std::uint64_t>{3});
  gate_->Open();
  EXPECT_TRUE(sibling.Wait().IsSuccessful());
  EXPECT_EQ(cancelled.Count(), 1U);
  EXPECT_EQ(JournalRegions(), std::vector<std::uint64_t>{3});
}

// Shutdown cancels the job from outside: kRequestCancelled, nothing undone.
TEST_F(CacheUpdateManagerPrefetchTest, ShutdownAnswersCancelledWithoutAnUndo) {
  Start();
  HoldVersions();
  PrefetchAnswers answers;
  Prefetch(answers, Request({2}));
  ASSERT_TRUE(WaitForVersions(1));
  manager_->CancelAll();
  EXPECT_EQ(answers.Wait().GetError(), Error::kRequestCancelled);
  EXPECT_FALSE(logs_.Contains("pausing all parallel prefetch jobs"));
  EXPECT_FALSE(logs_.Contains("prefetch cancellation complete"));
  EXPECT_EQ(answers.Count(), 1U);
}

// A request accepted while the manager shuts down is answered on the
// caller's thread before the call returns, and a callback that prefetches
// again does not block.
TEST_F(CacheUpdateManagerPrefetchTest, ARequestAcceptedDuringShutdownIsAnsweredAtOnce) {
  Start();
  manager_->CancelAll();
  PrefetchAnswers first;
  PrefetchAnswers again;
  std::thread::id answered_on;
  auto record = first.Callback();
  manager_->PrefetchMapRegions(
      master_, Request({2}),
      [&, record](AbstractCacheUpdateManager::PrefetchResponse response) {
        answered_on = std::this_thread::get_id();
        Prefetch(again, Request({3}));
        record(std::move(response));
      },
      nullptr);
  ASSERT_EQ(first.Count(), 1U);
  EXPECT_EQ(first.Wait().GetError(), Error::kRequestCancelled);
  EXPECT_EQ(answered_on, std::this_thread::get_id());
  EXPECT_EQ(again.Wait().GetError(), Error::kRequestCancelled);
  EXPECT_TRUE(manager_->GetJobs()->GetPrefetchRegionIds(master_).empty());
}

/// The pool of the server's work, over the real one: the first task queued
/// once a prefetch job logged its end (the task that gives its answer) runs
/// with allocation `allowed` of its thread refused, once.
class RefusingAnswerPool : public thread::TaskScheduler {
 public:
  RefusingAnswerPool(std::shared_ptr<thread::TaskScheduler> pool, test::LogCapture& logs)
      : pool_(std::move(pool)), logs_(logs) {}

  void Arm(std::size_t allowed) {
    allowed_ = allowed;
    ends_before_ = Ends();
    refused_.store(false);
    ran_ = std::make_shared<test::Gate>();
    armed_.store(true);
  }
  /// Waits until the refused task has run; whether it met the refusal.
  bool WaitRefused() const {
    EXPECT_TRUE(ran_->Wait(std::chrono::seconds(20))) << "no task ran after the job's end";
    return refused_.load();
  }

  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    if (armed_.load() && Ends() > ends_before_ && armed_.exchange(false)) {
      pool_->EnqueueTask(
          [this, ran = ran_, task = std::move(task)] {
            {
              // The job's cleanup reopens the cache database, which loses
              // what it held when that open runs out of memory.
              const test::UnreportedLeaks database_open;
              const test::RefusedAllocations no_memory(allowed_, test::RefusedAllocations::Refusal::kOnlyTheNext);
              task();
              refused_.store(no_memory.AnyRefused());
            }
            ran->Open();
          },
          priority);
      return;
    }
    pool_->EnqueueTask(std::move(task), priority);
  }

 private:
  std::size_t Ends() const {
    const std::vector<std::string> lines = logs_.Lines();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("Prefetch job finished") != std::string::npos;
    }));
  }

  std::shared_ptr<thread::TaskScheduler> pool_;
  test::LogCapture& logs_;
  std::size_t allowed_ = 0;
  std::size_t ends_before_ = 0;
  std::atomic<bool> armed_{false};
  std::atomic<bool> refused_{false};
  std::shared_ptr<test::Gate> ran_;
};

// A prefetch whose job installed its region, answered while memory runs out
// at each of the first allocations of its answer's task in turn (where the
// answer is made and logged; later ones reach the cache database, whose
// shortage ends the process by design): it is answered once, as installed.
TEST_F(CacheUpdateManagerPrefetchTest, AnInstalledPrefetchIsAnsweredAsInstalledUnderEachRefusalAfterItsInstall) {
  auto pool = std::make_shared<RefusingAnswerPool>(scheduler_, logs_);
  MakeCatalogs();
  PreparedServerSettings prepared = PrepareSettings(settings_);
  prepared.task_scheduler = pool;
  manager_ = std::make_unique<CacheUpdateManager>(*catalogs_, prepared);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  Answers<AbstractCacheUpdateManager::MapRegionsResponse> regions;
  ASSERT_TRUE(manager_->GetMapRegions(master_, regions.Callback()).IsSuccessful());
  ASSERT_TRUE(regions.Wait().IsSuccessful());
  const auto installed = [this] {
    return manager_->GetJournal()->Read([](const journal::CommonJournal& journal) {
      for (const journal::RegionEntry& region : journal.regions) {
        for (const auto& entry : region.catalogs) {
          if (region.id == 2 && entry.status == RegionStatus::kInstalled) {
            return true;
          }
        }
      }
      return false;
    });
  };
  struct Heard {
    std::mutex mutex;
    std::optional<AbstractCacheUpdateManager::PrefetchResponse> first;
    std::atomic<int> answers{0};
    std::promise<void> answered;
  };
  constexpr std::size_t kMadeAndLogged = 32;
  bool refused = true;
  for (std::size_t allowed = 0; refused && allowed < kMadeAndLogged; ++allowed) {
    SCOPED_TRACE("refused at allocation " + std::to_string(allowed) + " of the answer");
    auto heard = std::make_shared<Heard>();
    pool->Arm(allowed);
    manager_->PrefetchMapRegions(
        master_, Request({2}),
        [heard](AbstractCacheUpdateManager::PrefetchResponse response) {
          {
            std::lock_guard<std::mutex> lock(heard->mutex);
            if (!heard->first) {
              heard->first.emplace(std::move(response));
            }
          }
          if (heard->answers.fetch_add(1) == 0) {
            heard->answered.set_value();
          }
        },
        nullptr);
    ASSERT_EQ(heard->answered.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    refused = pool->WaitRefused();
    ASSERT_TRUE(installed()) << "the job did not install its region: " << ErrorToString(heard->first->GetError())
                             << ": " << heard->first->GetReason();
    EXPECT_EQ(heard->answers.load(), 1);
    std::lock_guard<std::mutex> lock(heard->mutex);
    EXPECT_TRUE(heard->first->IsSuccessful())
        << "answered " << ErrorToString(heard->first->GetError()) << ": " << heard->first->GetReason();
    // Taken away again, so that the next prefetch installs it anew.
    Answers<AbstractCacheUpdateManager::RemoveMapRegionsResponse> removed;
    ASSERT_TRUE(manager_->RemoveMapRegions(master_, {2}, removed.Callback()).IsSuccessful());
    const auto removal = removed.Wait();
    ASSERT_TRUE(removal.IsSuccessful()) << ErrorToString(removal.GetError()) << ": " << removal.GetReason();
  }
}

}  // namespace prefetch_cases
}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
