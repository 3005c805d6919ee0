#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/datastore/client/tests/WholeTileTestSupport.h"
#include "platform/core/thread/OutOfMemory.h"
#include "tests/support/Gate.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {
namespace multi_catalog_shortage_test {

using namespace whole_tile_test;
using PrefetchResponse = client::ApiResponse<MultiRequestResult<PrefetchResult>, Error>;
using TilesResponse = client::ApiResponse<DataStoreClientImpl::Tiles, Error>;

// The calls over every catalog of a client with "A", "B" and "C": the server
// refuses A's start, answers B at once inside the call and keeps C's
// callback until the test answers it. Each allocation of the call, or of
// C's answer, is refused in turn, once. A call that throws is never
// answered; one that starts is answered once, only after C's answer, with
// every catalog the server answered, or with its first catalog's failure (A's
// refusal, or one whose reason names out of memory). One whose every catalog
// failed to start is no success.

/// What a caller heard, kept without allocating: the shortage must not
/// reach the test's own bookkeeping.
template <typename Response>
struct Heard {
  std::atomic<int> answers{0};
  std::optional<Response> first;
  /// Open once the first answer is kept: one that came inside the call is
  /// given on another thread after it.
  test::Gate answered;
  void operator()(Response answer) {
    if (answers.fetch_add(1) == 0) {
      first.emplace(std::move(answer));
      answered.Open();
    }
  }
};

enum class Refused { kInTheCall, kInTheLastAnswer };

const char* Name(Refused where) { return where == Refused::kInTheCall ? "in the call" : "in C's answer"; }

/// One refusal at allocation `allowed` of `where`, then C's held answer.
/// What the case saw, for the checks.
struct Outcome {
  bool threw = false;
  bool started = false;
  bool refused_any = false;
  int answers_before_last = 0;
  bool c_started = false;
};

template <typename Response, typename Call, typename AnswerC>
Outcome RunOnce(Refused where, std::size_t allowed, Heard<Response>& heard, Call call, AnswerC answer_c,
            const std::function<bool()>& c_started) {
  Outcome run;
  {
    std::optional<test::RefusedAllocations> no_memory;
    if (where == Refused::kInTheCall) {
      no_memory.emplace(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
    }
    try {
      run.started = call();
    } catch (const std::bad_alloc&) {
      run.threw = true;
    }
    if (no_memory) {
      run.refused_any = no_memory->AnyRefused();
    }
  }
  run.answers_before_last = heard.answers.load();
  run.c_started = c_started();
  if (run.c_started) {
    std::optional<test::RefusedAllocations> no_memory;
    if (where == Refused::kInTheLastAnswer) {
      no_memory.emplace(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
    }
    try {
      answer_c();
    } catch (const std::bad_alloc&) {
      // Thrown to the server: the client must have answered all the same.
    }
    if (no_memory) {
      run.refused_any = no_memory->AnyRefused();
    }
  }
  return run;
}

/// The checks every call shares. A failure names out of memory, or is
/// `first_cause`, the failure of a catalog that comes before every shortage.
template <typename Response>
void CheckOnce(const Outcome& run, const Heard<Response>& heard, Error first_cause = Error::kNone) {
  if (run.threw || !run.started) {
    EXPECT_EQ(heard.answers.load(), 0) << (run.threw ? "the call threw" : "the call was refused");
    return;
  }
  ASSERT_TRUE(heard.answered.Wait()) << "a started call was never answered";
  ASSERT_EQ(heard.answers.load(), 1) << "a started call is answered once";
  if (run.c_started) {
    EXPECT_EQ(run.answers_before_last, 0) << "answered before C answered: a catalog was counted twice";
  }
  const Response& answer = *heard.first;
  if (!answer.IsSuccessful() && answer.GetError() != first_cause) {
    EXPECT_TRUE(thread::NamesOutOfMemory(answer.GetReason()))
        << "failed: " << ErrorToString(answer.GetError()) << ": " << answer.GetReason();
  }
}

TEST(MultiCatalogShortageTest, PrefetchOfAllCatalogsAnswersOnceAfterEveryCatalog) {
  for (const Refused where : {Refused::kInTheCall, Refused::kInTheLastAnswer}) {
    SCOPED_TRACE(Name(where));
    bool refused = true;
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE(testing::Message() << "refused at allocation " << allowed);
      auto server = MakeServer();
      std::vector<Server::PrefetchCallback> held;
      held.reserve(4);
      bool b_answered = false;
      server->SetPrefetchHandler([&held, &b_answered](const std::vector<CatalogHandle>& handles,
                                                      const PrefetchRequest& request,
                                                      Server::PrefetchCallback callback,
                                                      Server::PrefetchStatusCallback) {
        if (handles[0] == 3) {
          return Server::StartAnswer(Error::kBadRequest);
        }
        if (handles[0] == 11) {
          held.push_back(std::move(callback));
          return Server::StartAnswer(client::CancellationToken());
        }
        MultiRequestResult<PrefetchResult> result;
        result[handles[0]] = PrefetchResult{request.tile_keys, request.layer_group};
        b_answered = true;
        callback(PrefetchResponse(std::move(result)));
        return Server::StartAnswer(client::CancellationToken());
      });
      auto client = MakeClient(server, 3);
      PrefetchRequest request;
      request.tile_keys = {kIsaTile};
      request.layer_group = "isa";
      MultiRequestResult<PrefetchResult> c_result;
      c_result[11] = PrefetchResult{request.tile_keys, request.layer_group};
      Heard<PrefetchResponse> heard;
      const Outcome run = RunOnce(
          where, allowed, heard,
          [&] { return client->Prefetch(request, std::ref(heard), nullptr).IsSuccessful(); },
          [&] {
            // Let go once called, as a server does: an answer that threw
            // is then given by the client's own completion.
            const Server::PrefetchCallback c = std::move(held[0]);
            held.clear();
            c(PrefetchResponse(std::move(c_result)));
          },
          [&] { return !held.empty(); });
      refused = run.refused_any;
      // A's refused start is the first failure, unless memory ran out first.
      CheckOnce(run, heard, Error::kBadRequest);
      if (heard.answers.load() != 1 || !heard.first->IsSuccessful()) {
        continue;
      }
      const MultiRequestResult<PrefetchResult>& result = heard.first->GetResult();
      EXPECT_FALSE(result.empty()) << "a prefetch that reached no catalog is no success";
      EXPECT_EQ(result.count(1), b_answered ? 1u : 0u) << "B's answer";
      EXPECT_EQ(result.count(2), run.c_started ? 1u : 0u) << "C's answer";
    }
  }
}

TEST(MultiCatalogShortageTest, PrefetchWhoseStartsAllRanOutOfMemoryIsNoSuccess) {
  auto server = MakeServer();
  server->SetPrefetchHandler([](const std::vector<CatalogHandle>&, const PrefetchRequest&, Server::PrefetchCallback,
                                Server::PrefetchStatusCallback) -> Server::StartAnswer { throw std::bad_alloc(); });
  auto client = MakeClient(server, 3);
  PrefetchRequest request;
  request.tile_keys = {kIsaTile};
  request.layer_group = "isa";
  Heard<PrefetchResponse> heard;
  ASSERT_TRUE(client->Prefetch(request, std::ref(heard), nullptr).IsSuccessful());
  ASSERT_EQ(heard.answers.load(), 1);
  EXPECT_FALSE(heard.first->IsSuccessful());
  EXPECT_TRUE(thread::NamesOutOfMemory(heard.first->GetReason())) << heard.first->GetReason();
}

bool IsDeferral(const TileRequest& request) { return request.tile_key.Level() == geo::TileKey::kInvalidLevel; }

TEST(MultiCatalogShortageTest, LoadOfAllCatalogsAnswersOnceAfterEveryCatalog) {
  for (const Refused where : {Refused::kInTheCall, Refused::kInTheLastAnswer}) {
    SCOPED_TRACE(Name(where));
    bool refused = true;
    for (std::size_t allowed = 0; refused; ++allowed) {
      SCOPED_TRACE(testing::Message() << "refused at allocation " << allowed);
      auto server = MakeServer();
      std::vector<Server::TileCallback> held;
      held.reserve(4);
      // Made before memory is refused: a message that runs out of memory
      // half made is lost, and that would be the test's own leak.
      const QuellanTile a_tile = MakeTile({"TollCost"});
      server->SetTileLoadHandler(
          [&held, &a_tile](CatalogHandle handle, const TileRequest& request, Server::TileCallback callback) {
            if (handle == 11 && !IsDeferral(request)) {
              held.push_back(std::move(callback));
            } else if (handle == 9 && !IsDeferral(request)) {
              callback(TileResponse(Error::kNotFound));
            } else if (IsDeferral(request)) {
              callback(TileResponse(QuellanTile()));
            } else {
              callback(TileResponse(a_tile));
            }
            return Server::StartAnswer(client::CancellationToken());
          });
      auto client = MakeClient(server, 3);
      const TileRequest request = IsaRequest({"TollCost"});
      QuellanTile c_tile = MakeTile({"TollCost"});
      Heard<TilesResponse> heard;
      const Outcome run = RunOnce(
          where, allowed, heard, [&] { return client->LoadAsync(request, std::ref(heard)).IsSuccessful(); },
          [&] {
            const Server::TileCallback c = std::move(held[0]);
            held.clear();
            c(TileResponse(std::move(c_tile)));
          },
          [&] { return !held.empty(); });
      refused = run.refused_any;
      CheckOnce(run, heard);
      if (heard.answers.load() != 1 || !heard.first->IsSuccessful()) {
        continue;
      }
      const DataStoreClientImpl::Tiles& tiles = heard.first->GetResult();
      ASSERT_EQ(tiles.size(), 3u);
      EXPECT_EQ(LayersOf(tiles[0]), std::set<std::string>{"TollCost"}) << "A's tile";
      EXPECT_TRUE(LayersOf(tiles[1]).empty()) << "B's tile, not found";
      EXPECT_EQ(LayersOf(tiles[2]), std::set<std::string>{"TollCost"}) << "C's tile";
    }
  }
}

}  // namespace multi_catalog_shortage_test
}  // namespace
}  // namespace tesk::quellan::datastore
