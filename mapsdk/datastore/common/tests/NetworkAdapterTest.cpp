/*
 * Runs the adapter over the default network against a loopback server. The adapter adds the bytes
 * that each response reports, sent and received, to the process-wide totals before it calls the
 * caller's callback. It passes Cancel on to the network it wraps, but not default headers or
 * buckets. The totals are shared by the whole process, so the test of them works with differences
 * from a starting value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <sstream>
#include <string>

#include "mapsdk/datastore/common/NetworkAdapter.h"
#include "mapsdk/datastore/common/NetworkStatisticsRecorder.h"
#include "platform/core/http/NetworkFactory.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
namespace network_adapter_test {

using tesk::http::NetworkRequest;
using tesk::http::NetworkResponse;
using tesk::quellan::datastore::NetworkAdapter;
using tesk::quellan::datastore::NetworkStatisticsRecorder;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;

std::uint64_t TransferredBytes() { return NetworkStatisticsRecorder::Instance().GetTotals().transferred_bytes; }

/// Sends one request through `network` and waits for its completion; the
/// totals are read inside the callback, where the adapter has just counted.
struct AdapterExchange {
  NetworkResponse response;
  std::uint64_t totals_in_callback = 0;
  std::string body;
};

AdapterExchange SendAndWait(tesk::http::Network& network, const std::string& url) {
  // Shared with the callback, which reads the collected text from it once the response has come.
  auto body = std::make_shared<std::stringstream>();
  std::promise<AdapterExchange> done;
  // A header, as every request of the system has: its block counts as uploaded.
  const auto outcome = network.Send(
      NetworkRequest(url).AddHeader("Accept", "*/*"), body,
      [&done, body](NetworkResponse response) {
        done.set_value(AdapterExchange{std::move(response), TransferredBytes(), body->str()});
      },
      nullptr, nullptr);
  EXPECT_TRUE(outcome.IsSuccessful());
  auto future = done.get_future();
  // Running out of time marks the test as failed but does not end the wait: the get below still
  // blocks until the callback has delivered.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return future.get();
}

class NetworkAdapterTest : public ::testing::Test {
 protected:
  // Declared before the adapter, so it is destroyed after it: the server is still up while the
  // network shuts down.
  LoopbackHttpServer server_;
  std::shared_ptr<NetworkAdapter> adapter_ =
      std::make_shared<NetworkAdapter>(tesk::http::CreateDefaultNetwork({2, "", "", ""}));
};

TEST_F(NetworkAdapterTest, AddsTheBytesEachResponseReports) {
  server_.Route("/tile", LoopbackAnswer(200, std::string(1000, 'x')));
  const std::uint64_t before = TransferredBytes();

  const auto ok = SendAndWait(*adapter_, server_.Url("/tile"));
  EXPECT_EQ(ok.response.GetStatus(), 200);
  EXPECT_EQ(ok.body.size(), 1000u);
  const std::uint64_t ok_bytes = ok.response.GetBytesUploaded() + ok.response.GetBytesDownloaded();
  EXPECT_GT(ok.response.GetBytesUploaded(), 0u);
  // More than the 1000 bytes of the body, because the response's header block counts as well.
  EXPECT_GT(ok.response.GetBytesDownloaded(), 1000u);
  // Counted before the caller's callback runs.
  EXPECT_EQ(ok.totals_in_callback - before, ok_bytes);

  // A failed answer counts with whatever bytes it reports.
  const auto missing = SendAndWait(*adapter_, server_.Url("/missing"));
  EXPECT_EQ(missing.response.GetStatus(), 404);
  const std::uint64_t missing_bytes = missing.response.GetBytesUploaded() + missing.response.GetBytesDownloaded();
  EXPECT_GT(missing_bytes, 0u);
  // The second difference holds both exchanges, so the 404 was added on top of the first response
  // and replaced nothing.
  EXPECT_EQ(TransferredBytes() - before, ok_bytes + missing_bytes);
}

TEST_F(NetworkAdapterTest, HeadersBucketsAndStatisticsAreNotForwarded) {
  server_.Route("/tile", LoopbackAnswer(200, "abc"));
  adapter_->SetDefaultHeaders({{"X-Adapter-Default", "1"}});
  // Set before the request, so that a forwarded bucket would have its traffic counted under 3.
  adapter_->SetCurrentBucket(3);

  SendAndWait(*adapter_, server_.Url("/tile"));

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].Header("X-Adapter-Default"));
  // Looks at bucket 0 as well as the chosen 3: the request went out, yet neither shows it.
  for (const std::uint8_t bucket : {0, 3}) {
    const auto statistics = adapter_->GetStatistics(bucket);
    EXPECT_EQ(statistics.bytes_downloaded, 0u);
    EXPECT_EQ(statistics.bytes_uploaded, 0u);
    EXPECT_EQ(statistics.total_requests, 0u);
  }
}

TEST_F(NetworkAdapterTest, CancelReachesTheWrappedNetwork) {
  server_.Route("/hang", LoopbackAnswer().Hang());
  auto body = std::make_shared<std::stringstream>();
  std::promise<NetworkResponse> done;
  const auto outcome = adapter_->Send(
      NetworkRequest(server_.Url("/hang")), body, [&done](NetworkResponse response) { done.set_value(response); },
      nullptr, nullptr);
  ASSERT_TRUE(outcome.IsSuccessful());
  // Cancels only once the server has seen the request, so that the cancel meets one in flight and
  // not one still waiting to be sent.
  ASSERT_TRUE(server_.WaitForRequests(1));
  adapter_->Cancel(outcome.GetRequestId());
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A cancelled request still completes through its callback, with the error code standing where
  // an HTTP status would be.
  EXPECT_EQ(future.get().GetStatus(), static_cast<int>(tesk::http::ErrorCode::kCancelledError));
}

}  // namespace network_adapter_test
}  // namespace
