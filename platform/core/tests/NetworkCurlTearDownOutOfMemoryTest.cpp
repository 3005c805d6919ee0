#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/core/http/DefaultNetwork.h"
#include "platform/core/http/ErrorCode.h"
#include "platform/core/http/NetworkCurl.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopbackHttpServer.h"
#include "tests/support/RefusedTeardown.h"

namespace network_curl_teardown {
using tesk::http::ErrorCode;
using tesk::http::Network;
using tesk::http::NetworkCurl;
using tesk::http::NetworkRequest;
using tesk::http::NetworkResponse;
using tesk::test::Gate;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;

// How one request was answered, recorded without memory: the tear-down
// answers on the releasing thread, which has none.
struct Answered {
  std::atomic<int> count{0};
  std::atomic<int> status{0};
  std::atomic<bool> offline_text{false};

  void Record(const NetworkResponse& response) {
    status = response.GetStatus();
    offline_text = response.GetError() == "Offline: network is deinitialized";
    ++count;
  }
  void ExpectOfflineOnce(const char* what) const {
    EXPECT_EQ(count.load(), 1) << what;
    EXPECT_EQ(status.load(), static_cast<int>(ErrorCode::kOfflineError)) << what;
    EXPECT_TRUE(offline_text.load()) << what;
  }
};

// Opens a gate when the network lets go of the callback that holds it: the
// request's slot was released.
struct OpensWhenReleased {
  std::shared_ptr<Gate> gate;
  ~OpensWhenReleased() { gate->Open(); }
};

struct Networked {
  // Declared first, so it outlives the network.
  std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
  std::unique_ptr<NetworkCurl> network = std::make_unique<NetworkCurl>(4);
  std::shared_ptr<Answered> in_flight = std::make_shared<Answered>();
  std::shared_ptr<Answered> delivered = std::make_shared<Answered>();
  std::shared_ptr<Answered> queued = std::make_shared<Answered>();
};

Network::Callback Recording(const std::shared_ptr<Answered>& answered) {
  return [answered](NetworkResponse response) { answered->Record(response); };
}

// A transfer the peer never answers; its header callback, which it never
// calls, opens `released` when its slot goes.
void SendInFlight(Networked& state, std::shared_ptr<Gate> released) {
  state.server->Route("/hang", LoopbackAnswer().Hang());
  auto opener = std::make_shared<OpensWhenReleased>();
  opener->gate = std::move(released);
  ASSERT_TRUE(state.network
                  ->Send(NetworkRequest(state.server->Url("/hang")), nullptr, Recording(state.in_flight),
                         [opener](const std::string&, const std::string&) {}, nullptr)
                  .IsSuccessful());
}

void Teardown(Networked& state) { state.network.reset(); }

// Let go of with no memory on the releasing thread, a network answers the
// transfer still in flight, offline, once, and returns.
TEST(NetworkCurlTearDownOutOfMemoryTest, ATransferInFlightIsAnsweredOffline) {
  tesk::test::ExpectTeardownAnswersWithoutMemory<Networked>(
      [] {
        Networked state;
        SendInFlight(state, std::make_shared<Gate>());
        EXPECT_TRUE(state.server->WaitForRequests(1));
        return state;
      },
      Teardown, [](Networked& state) { state.in_flight->ExpectOfflineOnce("the transfer in flight"); });
}

// A completion still queued when the network goes (its worker is busy in an
// earlier completion) is answered offline by the tear-down, once, beside the
// transfer in flight.
TEST(NetworkCurlTearDownOutOfMemoryTest, AQueuedCompletionIsAnsweredOffline) {
  tesk::test::ExpectTeardownAnswersWithoutMemory<Networked>(
      [] {
        Networked state;
        state.server->Route("/ok", LoopbackAnswer(200, "ok"));
        // The worker stays in the first completion until the tear-down
        // releases the transfer in flight; by then it stopped taking
        // completions.
        auto worker_busy = std::make_shared<Gate>();
        auto worker_free = std::make_shared<Gate>();
        SendInFlight(state, worker_free);
        state.network->Send(
            NetworkRequest(state.server->Url("/ok")), nullptr,
            [delivered = state.delivered, worker_busy, worker_free](NetworkResponse response) {
              delivered->Record(response);
              worker_busy->Open();
              EXPECT_TRUE(worker_free->Wait());
            },
            nullptr, nullptr);
        EXPECT_TRUE(worker_busy->Wait());
        // The next answer is read whole and its slot closed: its completion
        // (the answer, or its cancel) is queued before the slot is released.
        auto body_read = std::make_shared<Gate>();
        auto released = std::make_shared<OpensWhenReleased>();
        released->gate = std::make_shared<Gate>();
        const std::shared_ptr<Gate> slot_released = released->gate;
        const auto sent = state.network->Send(
            NetworkRequest(state.server->Url("/ok")), nullptr, Recording(state.queued),
            [released](const std::string&, const std::string&) {},
            [body_read](const std::uint8_t*, std::uint64_t, std::uint64_t) { body_read->Open(); });
        released.reset();
        EXPECT_TRUE(body_read->Wait());
        state.network->Cancel(sent.GetRequestId());
        EXPECT_TRUE(slot_released->Wait());
        EXPECT_TRUE(state.server->WaitForRequests(3));
        return state;
      },
      Teardown,
      [](Networked& state) {
        EXPECT_EQ(state.delivered->count.load(), 1);
        EXPECT_EQ(state.delivered->status.load(), 200);
        state.queued->ExpectOfflineOnce("the queued completion");
        state.in_flight->ExpectOfflineOnce("the transfer in flight");
      });
}

// The library's network counts each completion before it hands it on: the
// tear-down's offline answer, given with no memory, is counted and reaches
// its caller, also in a bucket that counted nothing before.
TEST(NetworkCurlTearDownOutOfMemoryTest, ACountingNetworkHandsOnTheOfflineAnswer) {
  struct Counting {
    std::unique_ptr<LoopbackHttpServer> server = std::make_unique<LoopbackHttpServer>();
    std::unique_ptr<tesk::http::DefaultNetwork> network =
        std::make_unique<tesk::http::DefaultNetwork>(std::make_shared<NetworkCurl>(2));
    std::shared_ptr<Answered> in_flight = std::make_shared<Answered>();
  };
  tesk::test::ExpectTeardownAnswersWithoutMemory<Counting>(
      [] {
        Counting state;
        state.server->Route("/hang", LoopbackAnswer().Hang());
        state.network->SetCurrentBucket(9);
        EXPECT_TRUE(state.network
                        ->Send(NetworkRequest(state.server->Url("/hang")), nullptr, Recording(state.in_flight),
                               nullptr, nullptr)
                        .IsSuccessful());
        EXPECT_TRUE(state.server->WaitForRequests(1));
        return state;
      },
      [](Counting& state) { state.network.reset(); },
      [](Counting& state) { state.in_flight->ExpectOfflineOnce("the transfer in flight"); });
}

}  // namespace network_curl_teardown
