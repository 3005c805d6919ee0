#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/http/DefaultNetwork.h"
#include "platform/core/http/NetworkCurl.h"
#include "platform/core/http/NetworkFactory.h"
#include "platform/core/tests/NetworkExchange.h"
#include "tests/support/Gate.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using namespace std::chrono_literals;
using tesk::http::DefaultNetwork;
using tesk::http::Network;
using tesk::http::NetworkCurl;
using tesk::http::NetworkRequest;
using tesk::http::NetworkResponse;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;
using tesk::test::NetworkExchange;

class DefaultNetworkTest : public ::testing::Test {
 protected:
  DefaultNetworkTest() {
    server_.Route("/ok", LoopbackAnswer(200, "ok"));
    server_.Route("/missing", LoopbackAnswer(404, "none"));
    server_.Route("/odd", LoopbackAnswer(399, "odd"));
  }

  std::shared_ptr<NetworkExchange> Fetch(const NetworkRequest& request) {
    auto exchange = NetworkExchange::Send(*network_, request);
    EXPECT_TRUE(exchange->outcome.IsSuccessful());
    EXPECT_TRUE(exchange->WaitForCompletion());
    return exchange;
  }

  // The header lines the service received on request `index`, lower-cased
  // names as the network sends them.
  std::vector<std::pair<std::string, std::string>> SentHeaders(std::size_t index) const {
    return server_.Requests().at(index).Headers();
  }

  LoopbackHttpServer server_;
  std::shared_ptr<DefaultNetwork> network_ = std::make_shared<DefaultNetwork>(std::make_shared<NetworkCurl>(4));
};

TEST_F(DefaultNetworkTest, AddsTheUserAgentAndDefaultHeaders) {
  network_->SetDefaultHeaders({{"user-agent", "X"}, {"Accept", "y"}, {"User-Agent", "second"}});
  Fetch(NetworkRequest(server_.Url("/ok")));
  Fetch(NetworkRequest(server_.Url("/ok")).AddHeader("USER-AGENT", "Z").AddHeader("Accept", "mine"));

  using Lines = std::vector<std::pair<std::string, std::string>>;
  // What the request carried, without what the network adds on its own.
  const auto without_length = [](Lines lines) {
    std::erase_if(lines, [](const auto& line) {
      return line.first == "content-length" || line.first == "Host" || line.first == "Accept-Encoding";
    });
    return lines;
  };
  // The first User-Agent became the agent; the second stays an ordinary header.
  EXPECT_EQ(without_length(SentHeaders(0)),
            (Lines{{"user-agent", "X"}, {"accept", "y"}, {"user-agent", "second"}}));
  EXPECT_EQ(without_length(SentHeaders(1)), (Lines{{"user-agent", "Z X"},
                                                   {"accept", "mine"},
                                                   {"accept", "y"},
                                                   {"user-agent", "second"}}));
}

TEST_F(DefaultNetworkTest, WithoutAUserAgentNoneIsAddedOrChanged) {
  network_->SetDefaultHeaders({{"X-Default", "1"}});
  Fetch(NetworkRequest(server_.Url("/ok")).AddHeader("User-Agent", "own"));
  Fetch(NetworkRequest(server_.Url("/ok")));
  EXPECT_EQ(server_.Requests().at(0).Header("User-Agent"), "own");
  EXPECT_EQ(server_.Requests().at(0).Header("X-Default"), "1");
  // The session's own agent name, not one of ours.
  EXPECT_EQ(server_.Requests().at(1).Header("User-Agent"), "TESK Http Client");
}

TEST_F(DefaultNetworkTest, CountsCompletionsPerBucket) {
  network_->SetDefaultHeaders({{"X-Default", "1"}});
  EXPECT_EQ(network_->GetStatistics(9).total_requests, 0u);
  const auto missing = Fetch(NetworkRequest(server_.Url("/missing")));
  Fetch(NetworkRequest(server_.Url("/odd")));
  const auto statistics = network_->GetStatistics(0);
  EXPECT_EQ(statistics.total_requests, 2u);
  EXPECT_EQ(statistics.failed_requests, 1u);
  EXPECT_GT(statistics.bytes_downloaded, missing->Response().GetBytesDownloaded());
  EXPECT_GT(statistics.bytes_uploaded, missing->Response().GetBytesUploaded());
  EXPECT_EQ(network_->GetStatistics(9).failed_requests, 0u);
}

TEST_F(DefaultNetworkTest, CountsInTheBucketARequestWasSentUnder) {
  tesk::test::Gate release;
  server_.Route("/held", [&release](const tesk::test::RecordedRequest&) {
    release.Wait(30s);
    return LoopbackAnswer(200, "held");
  });
  network_->SetCurrentBucket(3);
  const auto exchange = NetworkExchange::Send(*network_, NetworkRequest(server_.Url("/held")));
  ASSERT_TRUE(server_.WaitForRequests(1));
  network_->SetCurrentBucket(5);
  release.Open();
  ASSERT_TRUE(exchange->WaitForCompletion());
  EXPECT_EQ(network_->GetStatistics(3).total_requests, 1u);
  EXPECT_EQ(network_->GetStatistics(5).total_requests, 0u);
}

TEST_F(DefaultNetworkTest, RefusedSendChangesNoCounter) {
  DefaultNetwork refusing(std::make_shared<NetworkCurl>(0));
  const auto outcome = refusing.Send(NetworkRequest(server_.Url("/ok")), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(outcome.GetErrorCode(), tesk::http::ErrorCode::kNetworkOverloadError);
  const auto statistics = refusing.GetStatistics(0);
  EXPECT_EQ(statistics.total_requests, 0u);
  EXPECT_EQ(statistics.failed_requests, 0u);
}

TEST_F(DefaultNetworkTest, OfflineCompletionsOfTheTearDownAreCounted) {
  server_.Route("/hang", LoopbackAnswer().Hang());
  auto network = std::make_shared<DefaultNetwork>(std::make_shared<NetworkCurl>(2));
  // The completion runs while the network releases the wrapped one, when
  // its counters still exist.
  DefaultNetwork* counting = network.get();
  Network::Statistics seen;
  int status = 0;
  network->Send(
      NetworkRequest(server_.Url("/hang")), nullptr,
      [&, counting](NetworkResponse response) {
        status = response.GetStatus();
        seen = counting->GetStatistics(0);
      },
      nullptr, nullptr);
  ASSERT_TRUE(server_.WaitForRequests(1));
  network.reset();
  EXPECT_EQ(status, static_cast<int>(tesk::http::ErrorCode::kOfflineError));
  EXPECT_EQ(seen.total_requests, 1u);
  EXPECT_EQ(seen.failed_requests, 1u);
}

TEST(NetworkFactoryTest, CreatesAWorkingDefaultNetwork) {
  LoopbackHttpServer server;
  server.Route("/ok", LoopbackAnswer(200, "ok"));
  const auto network = tesk::http::CreateDefaultNetwork({2, "", "", ""});
  ASSERT_NE(dynamic_cast<DefaultNetwork*>(network.get()), nullptr);
  const auto exchange = NetworkExchange::Send(*network, NetworkRequest(server.Url("/ok")));
  ASSERT_TRUE(exchange->WaitForCompletion());
  EXPECT_EQ(exchange->Response().GetStatus(), 200);
  EXPECT_EQ(network->GetStatistics(0).total_requests, 1u);
}

}  // namespace
