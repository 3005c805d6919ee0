#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/core/client/CancellationToken.h"
#include "platform/core/client/PendingUrlRequests.h"
#include "tests/support/RefusedTeardown.h"

namespace pending_url_requests_out_of_memory {
using tesk::client::CancellationToken;
using tesk::client::PendingUrlRequest;
using tesk::client::PendingUrlRequests;

struct Registry {
  std::unique_ptr<PendingUrlRequests> requests = std::make_unique<PendingUrlRequests>();
  std::shared_ptr<std::atomic<int>> cancels = std::make_shared<std::atomic<int>>(0);
};

// A request in flight whose cancel ends it at once.
std::shared_ptr<PendingUrlRequest> InFlight(const std::shared_ptr<std::atomic<int>>& cancels) {
  auto request = std::make_shared<PendingUrlRequest>();
  std::weak_ptr<PendingUrlRequest> weak = request;
  request->GetCancellationContext().ExecuteOrCancelled([weak, cancels] {
    return CancellationToken([weak, cancels] {
      ++*cancels;
      if (const auto held = weak.lock()) {
        held->NotifyCompletion();
      }
    });
  });
  return request;
}

// A client's registry of requests let go of with no memory on the releasing
// thread cancels each request still entered, once, waits for it and returns.
TEST(PendingUrlRequestsOutOfMemoryTest, LetGoOfWithNoMemoryItCancelsEveryRequestOnce) {
  tesk::test::ExpectTeardownAnswersWithoutMemory<Registry>(
      [] {
        Registry state;
        state.requests->InsertPending("https://a.example/1", InFlight(state.cancels));
        state.requests->InsertCancelled("https://a.example/2", InFlight(state.cancels));
        return state;
      },
      [](Registry& state) { state.requests.reset(); },
      [](Registry& state) { EXPECT_EQ(state.cancels->load(), 2); });
}

}  // namespace pending_url_requests_out_of_memory
