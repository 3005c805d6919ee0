#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "mapsdk/offline/manager/tests/ManagerFixture.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/ManualTaskScheduler.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore::manager_test {
namespace {
namespace out_of_memory_cases {

/// What a call's callback saw; it allocates nothing, so an answer given
/// while memory is refused is still counted.
struct Heard {
  std::atomic<int> answers{0};
  std::atomic<bool> successful{false};
  // A failure whose code names no fault of its own (kUnknown), and whether
  // its reason names out of memory.
  std::atomic<bool> unknown{false};
  std::atomic<bool> names_out_of_memory{false};
};

/// The call, armed: its callback made, so that calling it allocates
/// nothing of the test's own. Answers whether the call took the request.
using ArmedCall = std::function<bool()>;

/// One call of the manager, armed for `heard`; whether the catalog's map
/// regions are cached when it is made.
struct OutOfMemoryCase {
  const char* name;
  bool cached;
  std::function<ArmedCall(CacheUpdateManager&, CatalogHandle, std::shared_ptr<Heard>)> arm;
};

template <typename Response>
std::function<void(Response)> Into(std::shared_ptr<Heard> heard) {
  return [heard](Response response) {
    heard->successful.store(response.IsSuccessful());
    heard->unknown.store(!response.IsSuccessful() && response.GetError() == Error::kUnknown);
    heard->names_out_of_memory.store(thread::NamesOutOfMemory(response.GetReason()));
    heard->answers.fetch_add(1);
  };
}

class CacheUpdateManagerOutOfMemoryTest : public ManagerFixture {
 protected:
  /// Waits until `heard` has an answer or 10 s passed.
  template <typename Answers>
  static void WaitUntilAnswered(const Answers& heard) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (heard.answers.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

}  // namespace out_of_memory_cases

using out_of_memory_cases::ArmedCall;
using out_of_memory_cases::CacheUpdateManagerOutOfMemoryTest;
using out_of_memory_cases::Heard;
using out_of_memory_cases::Into;
using out_of_memory_cases::OutOfMemoryCase;

// A call whose start meets out of memory at any one allocation either refuses in its return value,
// its callback never called, or is answered exactly once within seconds;
// and the next call of its kind is answered as usual (no job left
// registered, no request left waiting).
TEST_F(CacheUpdateManagerOutOfMemoryTest, ACallThatRunsOutOfMemoryAnywhereInItsStartIsAnsweredOnce) {
  const std::vector<OutOfMemoryCase> cases = {
      {"map regions, downloaded", false,
       [](CacheUpdateManager& manager, CatalogHandle handle, std::shared_ptr<Heard> heard) -> ArmedCall {
         return [&manager, handle, callback = Into<AbstractCacheUpdateManager::MapRegionsResponse>(heard)]() mutable {
           return manager.GetMapRegions(handle, std::move(callback)).IsSuccessful();
         };
       }},
      {"map regions, cached", true,
       [](CacheUpdateManager& manager, CatalogHandle handle, std::shared_ptr<Heard> heard) -> ArmedCall {
         return [&manager, handle, callback = Into<AbstractCacheUpdateManager::MapRegionsResponse>(heard)]() mutable {
           return manager.GetMapRegions(handle, std::move(callback)).IsSuccessful();
         };
       }},
      {"removal", false,
       [](CacheUpdateManager& manager, CatalogHandle handle, std::shared_ptr<Heard> heard) -> ArmedCall {
         return [&manager, handle, ids = std::vector<std::uint64_t>{1},
                 callback = Into<AbstractCacheUpdateManager::RemoveMapRegionsResponse>(heard)]() mutable {
           return manager.RemoveMapRegions(handle, std::move(ids), std::move(callback)).IsSuccessful();
         };
       }},
  };
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  MakeUpdateManager();
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  for (const OutOfMemoryCase& row : cases) {
    SCOPED_TRACE(row.name);
    bool refused = true;
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE("refused from allocation " + std::to_string(allowed));
      if (row.cached) {
        auto warm = std::make_shared<Heard>();
        ASSERT_TRUE(row.arm(*manager_, master_, warm)());
        WaitUntilAnswered(*warm);
        ASSERT_EQ(warm->answers.load(), 1);
      } else {
        manager_->ReleaseCatalog(master_);
      }
      auto heard = std::make_shared<Heard>();
      bool started = false;
      ArmedCall call = row.arm(*manager_, master_, heard);
      {
        const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
        started = call();
        refused = no_memory.AnyRefused();
      }
      if (started) {
        WaitUntilAnswered(*heard);
      }
      EXPECT_EQ(heard->answers.load(), started ? 1 : 0) << (started ? "a started call" : "a refused call");
      if (::testing::Test::HasFailure()) {
        return;
      }
      auto next = std::make_shared<Heard>();
      ASSERT_TRUE(row.arm(*manager_, master_, next)()) << "the next call was refused";
      WaitUntilAnswered(*next);
      ASSERT_EQ(next->answers.load(), 1) << "the next call was not answered";
    }
  }
}

// A prefetch or update call that the manager refuses (offline, not
// initialized, an invalid request) and that runs out of memory at any one
// allocation while it refuses is answered exactly once: with the refusal's
// own error, or kUnknown naming out of memory when the refusal could not be
// delivered.
TEST_F(CacheUpdateManagerOutOfMemoryTest, ARefusedPrefetchOrUpdateThatRunsOutOfMemoryIsAnsweredOnce) {
  struct Answer {
    std::atomic<int> answers{0};
    std::atomic<Error> error{Error::kNone};
    std::atomic<bool> names_out_of_memory{false};
  };
  // Each call armed before memory is refused: its request and callback
  // made, so that making the call allocates nothing of the test's own.
  using Armed = std::function<void()>;
  using Call = std::function<Armed(CacheUpdateManager&, CatalogHandle, std::shared_ptr<Answer>)>;
  const auto into = [](std::shared_ptr<Answer> answer) {
    return [answer](const auto& response) {
      answer->error.store(response.GetError());
      answer->names_out_of_memory.store(response.GetReason().find("out of memory") != std::string::npos);
      answer->answers.fetch_add(1);
    };
  };
  const auto prefetch = [into](std::vector<std::uint64_t> ids) -> Call {
    return [into, ids](CacheUpdateManager& manager, CatalogHandle handle, std::shared_ptr<Answer> answer) -> Armed {
      MapRegionsPrefetchRequest request;
      request.region_ids = ids;
      request.layer_groups = {"A"};
      return [&manager, handle, request = std::move(request),
              callback = AbstractCacheUpdateManager::PrefetchCallback(into(std::move(answer)))]() mutable {
        manager.PrefetchMapRegions(handle, std::move(request), std::move(callback), nullptr);
      };
    };
  };
  const auto area = [into](std::vector<geo::TileKey> tiles) -> Call {
    return [into, tiles](CacheUpdateManager& manager, CatalogHandle handle, std::shared_ptr<Answer> answer) -> Armed {
      MapAreaPrefetchRequest request;
      request.tiles = tiles;
      request.layer_groups = {"A"};
      return [&manager, handle, request = std::move(request),
              callback = AbstractCacheUpdateManager::PrefetchCallback(into(std::move(answer)))]() mutable {
        manager.PrefetchMapArea(handle, std::move(request), std::move(callback), nullptr);
      };
    };
  };
  const Call update = [into](CacheUpdateManager& manager, CatalogHandle handle,
                             std::shared_ptr<Answer> answer) -> Armed {
    return [&manager, handle,
            callback = AbstractCacheUpdateManager::UpdateCallback(into(std::move(answer)))]() mutable {
      manager.UpdateMapRegions(handle, MapRegionsUpdateRequest{}, std::move(callback), nullptr);
    };
  };
  struct Case {
    const char* name;
    bool initialized;
    bool online;
    Call call;
    Error refusal;
  };
  const std::vector<Case> cases = {
      {"prefetch, offline", true, false, prefetch({1}), Error::kOffline},
      {"prefetch, not initialized", false, true, prefetch({1}), Error::kPreconditionFailed},
      {"prefetch, no regions", true, true, prefetch({}), Error::kInvalidArgument},
      {"area prefetch, no tiles", true, true, area({}), Error::kInvalidArgument},
      {"area prefetch, offline", true, false, area({geo::TileKey(0, 0, 4)}), Error::kOffline},
      {"update, offline", true, false, update, Error::kOffline},
      {"update, not initialized", false, true, update, Error::kPreconditionFailed},
  };
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    MakeUpdateManager();
    if (row.initialized) {
      ASSERT_EQ(manager_->Initialize(), Error::kNone);
    }
    manager_->SetOnline(row.online);
    bool refused = true;
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE("refused at allocation " + std::to_string(allowed));
      auto answer = std::make_shared<Answer>();
      Armed call = row.call(*manager_, master_, answer);
      {
        const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
        call();
        refused = no_memory.AnyRefused();
      }
      WaitUntilAnswered(*answer);
      ASSERT_EQ(answer->answers.load(), 1) << "the refused call was not answered";
      const Error error = answer->error.load();
      EXPECT_TRUE(error == row.refusal || (error == Error::kUnknown && answer->names_out_of_memory.load()))
          << "answered " << ErrorToString(error);
    }
    manager_->CancelAll();
    manager_.reset();
  }
}

// A removal that runs out of memory at any one allocation of its start is
// refused (its return value kUnknown) only when its job never runs, and its
// callback is then never called: a caller told "refused" must find its
// regions as they were. A removal whose job was queued is not refused, and
// its callback is answered once (by the job, or kUnknown by a task that
// could not be queued). The manager's pool runs only when the test says, so
// a queued job cannot run unseen.
TEST_F(CacheUpdateManagerOutOfMemoryTest, ARemovalIsRefusedOnlyWhenItsJobNeverRuns) {
  auto pool = std::make_shared<test::ManualTaskScheduler>();
  Publish(service_, {{1, 0, {}, {}}});
  MakeCatalogs();
  MakeUpdateManager(pool);
  ASSERT_EQ(manager_->Initialize(), Error::kNone);
  bool refused = true;
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE("refused at allocation " + std::to_string(allowed));
    auto heard = std::make_shared<Heard>();
    std::optional<AbstractCacheUpdateManager::TokenResponse> returned;
    ArmedCall call = [this, &returned, ids = std::vector<std::uint64_t>{1},
                      callback = Into<AbstractCacheUpdateManager::RemoveMapRegionsResponse>(heard)]() mutable {
      returned.emplace(manager_->RemoveMapRegions(master_, std::move(ids), std::move(callback)));
      return returned->IsSuccessful();
    };
    const int from = static_cast<int>(logs_.Lines().size());
    bool started = false;
    {
      const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      started = call();
      refused = no_memory.AnyRefused();
    }
    pool->RunAll();
    if (!started) {
      EXPECT_LT(LineIndex("Removal job finished", from), 0) << "a refused removal ran all the same";
    }
    ASSERT_EQ(heard->answers.load(), started ? 1 : 0)
        << (started ? "an accepted removal was not answered" : "a refused removal answered");
    // Out of memory was the only fault: a refusal or a kUnknown answer says so
    // (the region is not installed, so a removal that ran answers kInvalidData).
    if (!started) {
      EXPECT_EQ(returned->GetError(), Error::kUnknown);
      EXPECT_TRUE(thread::NamesOutOfMemory(returned->GetReason())) << "refused: " << returned->GetReason();
    } else if (heard->unknown.load()) {
      EXPECT_TRUE(heard->names_out_of_memory.load()) << "a kUnknown answer does not name out of memory";
    }
    EXPECT_EQ(pool->Pending(), 0U);
  }
}

}  // namespace
}  // namespace tesk::quellan::datastore::manager_test
