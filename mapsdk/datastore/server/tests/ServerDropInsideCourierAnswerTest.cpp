#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "mapsdk/datastore/common/ShutdownHandOver.h"
#include "mapsdk/datastore/server/tests/DataStoreServerFixture.h"
#include "mapsdk/offline/jobs/tests/UpdateCatalogPublishing.h"
#include "mapsdk/offline/manager/AbstractCacheUpdateManager.h"
#include "tests/support/CallersTaskScheduler.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::catalog_manager_test {
namespace {
namespace server_drop_inside_courier_answer_test {

using Manager = AbstractCacheUpdateManager;

constexpr char kCourierGivesIt[] = "could not be queued, so a thread of the library's own gives it";

/// A caller's scheduler of two threads that, once told to, throws
/// std::bad_alloc for every task, as a queue that cannot grow does.
class RefusingScheduler : public thread::TaskScheduler {
 public:
  using thread::TaskScheduler::EnqueueTask;
  void EnqueueTask(CallFuncType&& task, std::uint32_t priority) override {
    if (refusing_.load()) {
      throw std::bad_alloc();
    }
    threads_.EnqueueTask(std::move(task), priority);
  }

  void Refuse(bool refusing) { refusing_.store(refusing); }

 private:
  test::CallersTaskScheduler threads_{2};
  std::atomic<bool> refusing_{false};
};

/// How short the dropping thread is while it lets go: `allowed` more
/// allocations and then none until the drop returns (a limit that stays),
/// or `refused` ones refused and the later ones granted again (a shortage
/// that passes).
struct Shortage {
  const char* name;
  std::size_t allowed;
  std::size_t refused;  // 0: every one after the allowed ones
};

// Each run opens two servers: the shortages that pass are fewer.
constexpr std::array<Shortage, 11> kShortages{{
    {"none at all", 0, 0},       {"1 then none", 1, 0},        {"2 then none", 2, 0},
    {"3 then none", 3, 0},       {"5 then none", 5, 0},        {"8 then none", 8, 0},
    {"13 then none", 13, 0},     {"40 then none", 40, 0},      {"the next 1 refused", 0, 1},
    {"the next 5 refused", 0, 5}, {"the next 40 refused", 0, 40},
}};

/// Servers over the update catalog (version 7, group "A", region 1 with
/// three leaves) whose caller's scheduler refuses the task that would give a
/// prefetch's answer, so that a thread of the library's own gives it.
class ServerDropInsideCourierAnswerTest : public DataStoreServerFixture {
 protected:
  ServerDropInsideCourierAnswerTest() { update_catalog_test::PublishUpdateCatalog(service_, {"A"}); }

  /// Waits for `future`; an answer that never comes ends the program
  /// instead of hanging the suite.
  template <typename T>
  static T Await(std::future<T> future, const std::string& what) {
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << what << " did not happen within 20 s";
      std::abort();
    }
    return future.get();
  }

  struct Opened {
    std::shared_ptr<DataStoreServer> server;
    CatalogHandle handle = 0;
  };

  /// A server over folders `folder` with `scheduler`, the catalog at 7 and
  /// its regions read, which a prefetch needs first.
  Opened Open(const std::string& folder, const std::shared_ptr<RefusingScheduler>& scheduler) {
    DataStoreServerSettings settings = InFolders(folder);
    settings.task_scheduler = scheduler;
    Opened opened;
    opened.server = std::make_shared<DataStoreServer>(settings);
    EXPECT_EQ(opened.server->Initialize(), Error::kNone);
    const auto added = opened.server->AddCatalog(kCatalog, Loader(7, false));
    EXPECT_TRUE(added.IsSuccessful()) << ErrorToString(added.GetError());
    opened.handle = added.IsSuccessful() ? added.GetResult() : 0;
    auto read = std::make_shared<std::promise<bool>>();
    EXPECT_TRUE(opened.server->GetCacheUpdateManager()
                    ->GetMapRegions(opened.handle,
                                    [read](Manager::MapRegionsResponse answer) {
                                      read->set_value(answer.IsSuccessful());
                                    })
                    .IsSuccessful());
    EXPECT_TRUE(Await(read->get_future(), "the regions' answer"));
    return opened;
  }

  /// Lines that say a job's answer went to the courier.
  std::size_t CourierAnswers() const {
    std::size_t count = 0;
    for (const std::string& line : logs_.Lines()) {
      count += line.find(kCourierGivesIt) != std::string::npos ? 1 : 0;
    }
    return count;
  }

  /// Starts a prefetch of leaf region `region` (2, 3 or 4) whose bundle's
  /// download is held until `hold` opens, and waits until it is asked for.
  void StartHeldPrefetch(Manager& manager, CatalogHandle handle, std::uint64_t region,
                         const std::shared_ptr<test::Gate>& hold,
                         std::function<void(Manager::PrefetchResponse)> answer) {
    const std::string bundle = "A" + update_catalog_test::LeafBundles().at(region - 2).ToTileId();
    const std::string path = "/blob/v1/layers/A/data/" + bundle;
    service_.ScriptHeld(path, test::LoopbackAnswer(200, service_.BlobBody("A", bundle)), hold);
    const std::size_t asked_before = Asked(path);
    MapRegionsPrefetchRequest request;
    request.region_ids = {region};
    request.layer_groups = {"A"};
    manager.PrefetchMapRegions(handle, std::move(request), std::move(answer), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return Asked(path) > asked_before; })) << "region " << region << "'s bundle";
  }

  std::size_t Asked(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : service_.Requests("blob")) {
      count += request.path == path ? 1 : 0;
    }
    return count;
  }

  /// Counts a prefetch's answers and says when the first came.
  struct Answered {
    std::atomic<int> count{0};
    std::promise<void> first;

    std::function<void(Manager::PrefetchResponse)> Callback(const std::shared_ptr<Answered>& self) {
      return [self](Manager::PrefetchResponse /*answer*/) {
        if (self->count.fetch_add(1) == 0) {
          self->first.set_value();
        }
      };
    }
  };

  void DropInside(const Shortage& shortage, int round) {
    SCOPED_TRACE(shortage.name);
    const std::string folder = "dropped-" + std::to_string(round);
    const std::string witness_folder = "later-" + std::to_string(round);
    auto scheduler = std::make_shared<RefusingScheduler>();
    Opened opened = Open(folder, scheduler);
    // A second server, whose prefetch is the later job.
    auto witness_scheduler = std::make_shared<RefusingScheduler>();
    Opened witness = Open(witness_folder, witness_scheduler);
    ASSERT_FALSE(HasFailure());
    Manager* manager = opened.server->GetCacheUpdateManager();

    // Another prefetch of the same server is in flight as the caller lets
    // go, and its answer waits until the drop has returned: the server's
    // shutdown waits for that prefetch, the drop must not.
    auto other_hold = std::make_shared<test::Gate>();
    auto other = std::make_shared<Answered>();
    auto drop_returned = std::make_shared<test::Gate>();
    StartHeldPrefetch(*manager, opened.handle, 4, other_hold,
                      [other, drop_returned, answer = other->Callback(other)](Manager::PrefetchResponse response) {
                        answer(std::move(response));
                        drop_returned->Wait();
                      });

    // From here the answer's callback holds the caller's last reference.
    auto last = std::make_shared<std::shared_ptr<DataStoreServer>>(std::move(opened.server));
    auto answers = std::make_shared<std::atomic<int>>(0);
    auto dropped = std::make_shared<std::promise<void>>();
    const std::size_t courier_before = CourierAnswers();
    auto hold = std::make_shared<test::Gate>();
    StartHeldPrefetch(*manager, opened.handle, 2, hold,
                      [last, answers, dropped, shortage](Manager::PrefetchResponse /*answer*/) {
                        if (answers->fetch_add(1) != 0) {
                          return;
                        }
                        {
                          std::optional<test::RefusedAllocations> short_of_memory;
                          if (shortage.refused == 0) {
                            short_of_memory.emplace(shortage.allowed);
                          } else {
                            short_of_memory.emplace(shortage.allowed, shortage.refused);
                          }
                          last->reset();
                        }
                        dropped->set_value();
                      });
    scheduler->Refuse(true);
    hold->Open();
    // The other prefetch is cancelled by the shutdown, or ends.
    other_hold->Open();
    std::future<void> drop = dropped->get_future();
    if (drop.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the drop inside the prefetch's answer waited for the server's other prefetch";
    }
    drop_returned->Open();
    Await(std::move(drop), "the drop inside the prefetch's answer returning");
    Await(other->first.get_future(), "the other prefetch's answer");
    EXPECT_GT(CourierAnswers(), courier_before) << "the answer did not come from the courier";

    // A later job's answer still comes from the courier.
    const std::size_t witness_before = CourierAnswers();
    auto later = std::make_shared<Answered>();
    auto later_hold = std::make_shared<test::Gate>();
    StartHeldPrefetch(*witness.server->GetCacheUpdateManager(), witness.handle, 2, later_hold,
                      later->Callback(later));
    witness_scheduler->Refuse(true);
    later_hold->Open();
    Await(later->first.get_future(), "a later prefetch's answer through the courier");
    EXPECT_GT(CourierAnswers(), witness_before) << "the later answer did not come from the courier";
    witness.server.reset();

    test::ReturnsWithin([] { ShutdownHandOver::WaitForHandedOver(); }, "WaitForHandedOver");
    EXPECT_EQ(answers->load(), 1);
    EXPECT_EQ(other->count.load(), 1);
    EXPECT_EQ(later->count.load(), 1);
    auto again = std::make_unique<DataStoreServer>(InFolders(folder));
    EXPECT_EQ(again->Initialize(), Error::kNone) << "the dropped server's folders are still held";
    again.reset();
    ShutdownHandOver::WaitForHandedOver();
    // Each round's caches keep their space reserves on disk.
    std::filesystem::remove_all(temp_.Join(folder));
    std::filesystem::remove_all(temp_.Join(witness_folder));
  }
};

// A caller's scheduler refuses the task that would give a prefetch's
// answer, so a thread of the library's own gives it; inside that answer the
// caller lets go of its last server with its thread short of memory, for
// every shortage in turn, while another prefetch of that server is in
// flight. The drop returns without waiting for that prefetch, each prefetch
// is answered once, a later prefetch of another server is still answered
// the same way, and once the handed-over shutdowns have ended a new server
// opens the folders.
TEST_F(ServerDropInsideCourierAnswerTest, ADropInsideAnAnswerTheCourierGivesReturnsAndTheCourierGoesOn) {
  int round = 0;
  for (const Shortage& shortage : kShortages) {
    DropInside(shortage, round++);
    // One shortage that fails says enough; the later ones would repeat it.
    if (HasFailure()) {
      return;
    }
  }
}

}  // namespace server_drop_inside_courier_answer_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_manager_test
