#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "mapsdk/datastore/client/DataStoreClient.h"
#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {
namespace load_async_answer_shortage_test {

using namespace whole_tile_test;

/// Where the server answers a one-catalog LoadAsync: on a thread of its own
/// after the call returned, or at once, inside the call, on the caller's
/// thread.
enum class Answered { kOnAServerThread, kInsideTheCall };

/// One load's answers as the caller sees them. Allocates nothing while it
/// counts: it runs on a thread that is short of memory.
struct Answers {
  std::atomic<int> count{0};
  std::atomic<bool> inside_the_call{false};
  std::atomic<bool> returned{false};
  std::thread::id caller = std::this_thread::get_id();
  test::Gate first;
};

/// A caller's load of one catalog whose answer reaches the client while the
/// answering thread may make `allowed` more allocations and then none: the
/// load is answered once, never inside the call, whichever allocation of
/// the answer's way is refused. Whether the way met a refusal.
/// What the server's answering thread met on its way through the client.
struct Way {
  std::atomic<bool> refused_any{false};
  std::atomic<bool> threw{false};
  test::Gate done;
};

bool LoadWhileTheAnswerIsShort(Answered where, std::size_t allowed) {
  auto server = MakeServer();
  auto way = std::make_shared<Way>();
  Server* const raw = server.get();
  server->SetTileLoadHandler([raw, where, allowed, way](CatalogHandle, const TileRequest& request,
                                                        Server::TileCallback callback) {
    auto answer = [callback, allowed, way, tile = MakeTile(AsSet(request.layers))]() mutable {
      TileResponse response(std::move(tile));
      {
        test::RefusedAllocations short_of_memory(allowed);
        try {
          callback(std::move(response));
        } catch (...) {
          // The answer's way let a shortage out to the server.
          way->threw.store(true);
        }
        way->refused_any.store(short_of_memory.AnyRefused());
      }
      way->done.Open();
    };
    if (where == Answered::kOnAServerThread) {
      raw->RunOnThread(std::move(answer));
    } else {
      answer();
    }
    return Server::StartAnswer(client::CancellationToken());
  });
  auto client = std::make_shared<DataStoreClient>(server, DataStoreClientSettings{64});
  EXPECT_TRUE(client->AddCatalog("A", {}).IsSuccessful());
  auto answers = std::make_shared<Answers>();
  const AsyncLoadStart start = client->LoadAsync(0, IsaRequest({"TollCost"}), [answers](TileResponse) {
    if (std::this_thread::get_id() == answers->caller && !answers->returned.load()) {
      answers->inside_the_call.store(true);
    }
    if (answers->count.fetch_add(1) == 0) {
      answers->first.Open();
    }
  });
  answers->returned.store(true);
  EXPECT_TRUE(start.started);
  EXPECT_TRUE(way->done.Wait()) << "the server's answer never returned";
  EXPECT_FALSE(way->threw.load()) << "the client's completion threw, its caller unanswered";
  if (!way->threw.load()) {
    EXPECT_TRUE(answers->first.Wait()) << "the load was never answered";
  }
  client.reset();
  EXPECT_EQ(answers->count.load(), 1);
  EXPECT_FALSE(answers->inside_the_call.load()) << "the callback ran inside LoadAsync";
  return way->refused_any.load();
}

TEST(LoadAsyncAnswerShortageTest, EveryRefusalOnTheAnswersWayStillAnswersOnceAfterTheCall) {
  for (const Answered where : {Answered::kOnAServerThread, Answered::kInsideTheCall}) {
    for (std::size_t allowed = 0;; ++allowed) {
      SCOPED_TRACE(std::string(where == Answered::kOnAServerThread ? "on a server thread" : "inside the call") +
                   ", " + std::to_string(allowed) + " allocations then none");
      const bool refused = LoadWhileTheAnswerIsShort(where, allowed);
      if (HasFailure()) {
        return;
      }
      if (!refused) {
        break;
      }
    }
  }
}

}  // namespace load_async_answer_shortage_test
}  // namespace
}  // namespace tesk::quellan::datastore
