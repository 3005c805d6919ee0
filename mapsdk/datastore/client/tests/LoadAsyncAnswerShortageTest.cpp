#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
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

/// Which LoadAsync the caller makes: of one catalog, or of every catalog
/// (two here, whose answers the client joins).
enum class Form { kOneCatalog, kAllCatalogs };

/// Where the server answers each catalog's load: on a thread of its own
/// after the call returned, or at once, inside the call, on the caller's
/// thread.
enum class Answered { kOnAServerThread, kInsideTheCall };

/// One load's answers as the caller sees them, and the caller's own lock: a
/// plain mutex that the caller holds across LoadAsync and that its callback
/// takes. Allocates nothing while it counts: it runs on a thread that is
/// short of memory.
struct Answers {
  std::mutex caller_lock;
  std::atomic<int> count{0};
  std::atomic<bool> inside_the_call{false};
  std::atomic<bool> returned{false};
  std::thread::id caller = std::this_thread::get_id();
  test::Gate first;
};

/// The caller's callback. Run inside the call, it would wait for good for
/// the lock its own thread holds: it records that instead of taking it.
void Answer(Answers& answers) {
  if (std::this_thread::get_id() == answers.caller && !answers.returned.load()) {
    answers.inside_the_call.store(true);
  } else {
    const std::lock_guard<std::mutex> hold(answers.caller_lock);
  }
  if (answers.count.fetch_add(1) == 0) {
    answers.first.Open();
  }
}

/// What the server's answering threads met on their way through the client.
struct Way {
  explicit Way(int parts) : unanswered(parts) {}
  std::atomic<int> unanswered;
  std::atomic<bool> refused_any{false};
  std::atomic<bool> threw{false};
  test::Gate done;
};

/// A caller's load whose every catalog's answer reaches the client while the
/// answering thread may make `allowed` more allocations and then none: the
/// load is answered once, never inside the call, whichever allocation of
/// the answer's way is refused. Whether the way met a refusal.
bool LoadWhileTheAnswerIsShort(Form form, Answered where, std::size_t allowed) {
  auto server = MakeServer();
  auto way = std::make_shared<Way>(form == Form::kOneCatalog ? 1 : 2);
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
        if (short_of_memory.AnyRefused()) {
          way->refused_any.store(true);
        }
      }
      if (way->unanswered.fetch_sub(1) == 1) {
        way->done.Open();
      }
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
  if (form == Form::kAllCatalogs) {
    EXPECT_TRUE(client->AddCatalog("B", {}).IsSuccessful());
  }
  auto answers = std::make_shared<Answers>();
  bool accepted = false;
  {
    const std::lock_guard<std::mutex> hold(answers->caller_lock);
    if (form == Form::kOneCatalog) {
      accepted = client->LoadAsync(0, IsaRequest({"TollCost"}), [answers](TileResponse) { Answer(*answers); })
                     .started;
    } else {
      accepted = client
                     ->LoadAsync(IsaRequest({"TollCost"}),
                                 [answers](client::ApiResponse<Tiles, Error>) { Answer(*answers); })
                     .IsSuccessful();
    }
    answers->returned.store(true);
  }
  EXPECT_TRUE(accepted);
  EXPECT_TRUE(way->done.Wait()) << "the server's answers never returned";
  EXPECT_FALSE(way->threw.load()) << "the client's completion threw, its caller unanswered";
  if (!way->threw.load()) {
    EXPECT_TRUE(answers->first.Wait()) << "the load was never answered";
  }
  client.reset();
  EXPECT_EQ(answers->count.load(), 1);
  EXPECT_FALSE(answers->inside_the_call.load()) << "the callback ran inside LoadAsync, under the caller's lock";
  return way->refused_any.load();
}

TEST(LoadAsyncAnswerShortageTest, EveryRefusalOnTheAnswersWayStillAnswersOnceAfterTheCall) {
  for (const Form form : {Form::kOneCatalog, Form::kAllCatalogs}) {
    for (const Answered where : {Answered::kOnAServerThread, Answered::kInsideTheCall}) {
      for (std::size_t allowed = 0;; ++allowed) {
        SCOPED_TRACE(std::string(form == Form::kOneCatalog ? "one catalog" : "every catalog") + ", " +
                     (where == Answered::kOnAServerThread ? "on a server thread" : "inside the call") + ", " +
                     std::to_string(allowed) + " allocations then none");
        const bool refused = LoadWhileTheAnswerIsShort(form, where, allowed);
        if (HasFailure()) {
          return;
        }
        if (!refused) {
          break;
        }
      }
    }
  }
}

}  // namespace load_async_answer_shortage_test
}  // namespace
}  // namespace tesk::quellan::datastore
