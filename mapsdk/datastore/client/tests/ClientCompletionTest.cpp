#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "mapsdk/datastore/client/tests/ClientTestSupport.h"
#include "tests/support/RefusedAllocations.h"

namespace tesk::quellan::datastore {
namespace {
namespace completion_test {

using client_test::LoadResponse;
using client_test::MakeRequest;
using client_test::MakeServer;
using client_test::Server;

// Shutdown (the registry's CancelAll) and the server's answer race for the
// same load: the caller is answered exactly once, and the late answer still
// finishes its context and leaves the registry.
TEST(ClientCompletionTest, ShutdownRacingTheServersAnswerCallsBackOnce) {
  for (int round = 0; round < 1000; ++round) {
    auto server = MakeServer();
    server->SetLoadMode(Server::Mode::kNever);
    auto client = std::make_unique<DataStoreClient>(server, DataStoreClientSettings{4});
    ASSERT_TRUE(client->AddCatalog("A", {}).IsSuccessful());
    std::atomic<int> calls{0};
    std::atomic<int> cancelled{0};
    client->Load(MakeRequest({"x"})).Then([&calls, &cancelled](LoadResponse answer) {
      ++calls;
      cancelled += answer.GetError() == Error::kRequestCancelled ? 1 : 0;
    });
    std::thread answering([&server] { server->AnswerHeld(); });
    client->Shutdown();
    answering.join();
    ASSERT_EQ(calls.load(), 1) << "round " << round;
    client.reset();  // the registry is empty: destruction does not wait
  }
}

// A load cancelled by CancelPendingRequests still completes through the
// server's answer, which finishes its context and leaves the registry.
TEST(ClientCompletionTest, ALateAnswerStillLeavesTheRegistry) {
  auto server = MakeServer();
  server->SetLoadMode(Server::Mode::kNever);
  DataStoreClientImpl client(server, {});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  int calls = 0;
  LoadResponse answer;
  client.Load(MakeRequest({"x"})).Then([&](LoadResponse delivered) {
    ++calls;
    answer = std::move(delivered);
  });
  EXPECT_TRUE(client.CancelPendingRequests());  // cancels the context, answers nobody
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(server->AnswerHeld(), 1u);
  EXPECT_EQ(calls, 1);
  ASSERT_TRUE(answer.IsSuccessful());
  ASSERT_EQ(answer.GetResult().size(), 1u);
  EXPECT_EQ(answer.GetResult()[0].GetError(), Error::kRequestCancelled);
  EXPECT_FALSE(client.CancelPendingRequests());  // nothing left registered
}

// Catalogs added while loads run: a load that sees a new handle finds every
// per-handle table filled for it.
TEST(ClientCompletionTest, LoadsRacingAdditionsSeeWholeCatalogs) {
  auto server = std::make_shared<Server>();
  for (CatalogHandle handle = 0; handle < 40; ++handle) {
    server->AddKnownCatalog("c" + std::to_string(handle), 1, 100 + handle);
  }
  DataStoreClient client(server, {});
  std::atomic<bool> done{false};
  std::thread adding([&] {
    for (CatalogHandle handle = 0; handle < 40; ++handle) {
      ClientCatalogSettings settings;
      settings.layer_groups = {"g"};
      settings.load_filter = [](const geo::TileKey&) { return true; };
      EXPECT_TRUE(client.AddCatalog("c" + std::to_string(handle), settings).IsSuccessful());
    }
    done = true;
  });
  int loads = 0;
  while (!done.load() || loads < 5) {
    const LoadResponse answer = client_test::WaitForAnswer(client.Load(MakeRequest({"x"})));
    if (answer.IsSuccessful()) {
      for (const auto& layer : answer.GetResult()) {
        EXPECT_TRUE(layer.IsSuccessful());
      }
    } else {
      EXPECT_EQ(answer.GetError(), Error::kPreconditionFailed);  // before the first catalog
    }
    client.ClearCachedResults();
    ++loads;
  }
  adding.join();
  for (const ServerLoadRequest& request : server->LoadRequests()) {
    EXPECT_EQ(request.layer_groups.size(), request.layers.size());
  }
}

/// A server that keeps each load's last answer for the test to give, on
/// its own thread, with whatever it likes; the layers are never answered.
class HeldDoneServer : public Server {
 public:
  using Server::Load;
  void Load(const ServerLoadRequest& /*request*/, LayerCallback /*on_layer*/, DoneCallback on_done,
            client::CancellationContext /*context*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = std::move(on_done);
  }

  DoneCallback TakeDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(done_);
  }

 private:
  std::mutex mutex_;
  DoneCallback done_;
};

// A load that the server refuses with a reason in words is answered once
// with the server's error, wherever the client runs out of memory while it
// hands that failure on: the reason, too long to be copied without memory,
// is kept or reads "out of memory", never lost with the answer.
TEST(ClientCompletionTest, AFailureWhoseReasonCannotBeCopiedIsStillAnswered) {
  static const std::string kReason = "./cache/LOCK: Too many open files, so the load failed";
  auto server = std::make_shared<HeldDoneServer>();
  server->AddKnownCatalog("A", 180, 3);
  DataStoreClientImpl client(server, {});
  ASSERT_TRUE(client.AddCatalog("A", {}).IsSuccessful());
  // Written inside the answer, so they allocate nothing.
  struct Heard {
    std::atomic<int> answers{0};
    std::atomic<bool> servers_error{false};
    std::atomic<bool> reason_kept{false};
    std::atomic<bool> out_of_memory_named{false};
  };
  bool refused = true;
  for (std::size_t allowed = 0; refused; ++allowed) {
    SCOPED_TRACE("refused at allocation " + std::to_string(allowed));
    auto heard = std::make_shared<Heard>();
    AsyncResult result = client.Load(MakeRequest({"x"}, {0}));
    result.Then([heard](LoadResponse answer) {
      heard->servers_error = answer.GetError() == Error::kNoSpaceLeft;
      heard->reason_kept = answer.GetReason() == kReason;
      heard->out_of_memory_named = answer.GetReason() == "out of memory";
      heard->answers.fetch_add(1);
    });
    HeldDoneServer::DoneCallback done = server->TakeDone();
    ASSERT_TRUE(done);
    client::ApiResponse<client::ApiNoResult, Error> failed(Error::kNoSpaceLeft, std::string(kReason));
    bool threw = false;
    {
      const test::RefusedAllocations no_memory(allowed, test::RefusedAllocations::Refusal::kOnlyTheNext);
      try {
        done(std::move(failed));
      } catch (...) {
        threw = true;
      }
      refused = no_memory.AnyRefused();
    }
    EXPECT_FALSE(threw) << "the load's end threw into the server";
    ASSERT_EQ(heard->answers.load(), 1);
    EXPECT_TRUE(heard->servers_error.load());
    EXPECT_TRUE(heard->reason_kept.load() || (refused && heard->out_of_memory_named.load()));
  }
}

}  // namespace completion_test
}  // namespace
}  // namespace tesk::quellan::datastore
