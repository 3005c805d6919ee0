#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <string>

#include "platform/core/client/DefaultLookupEndpointProvider.h"
#include "platform/core/client/ExponentialBackdownStrategy.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/OauthToken.h"
#include "platform/core/client/RetrySettings.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/client/BearerTokenTransport.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using std::chrono::milliseconds;
using tesk::client::DefaultLookupEndpointProvider;
using tesk::client::DefaultRetryCondition;
using tesk::client::ExponentialBackdownStrategy;
using tesk::client::HttpResponse;

TEST(RetrySettingsTest, DefaultRetryCondition) {
  for (int status : {429, 500, 503, 599, -1, -4, -7, -8}) {
    EXPECT_TRUE(DefaultRetryCondition(HttpResponse(status, ""))) << status;
  }
  for (int status : {0, 200, 304, 404, 408, 499, 600, -2, -3, -5, -6, -9}) {
    EXPECT_FALSE(DefaultRetryCondition(HttpResponse(status, ""))) << status;
  }
}

TEST(RetrySettingsTest, BackoffStaysWithinItsBound) {
  const ExponentialBackdownStrategy strategy;
  std::int64_t largest_n3 = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::int64_t n0 = strategy(milliseconds(200), 0).count();
    EXPECT_GE(n0, 0);
    EXPECT_LE(n0, 200);
    const std::int64_t n3 = strategy(milliseconds(200), 3).count();
    EXPECT_GE(n3, 0);
    EXPECT_LE(n3, 1600);
    largest_n3 = std::max(largest_n3, n3);
    EXPECT_EQ(strategy(milliseconds(0), 5).count(), 0);
  }
  // The draw covers the whole range, not only the initial period.
  EXPECT_GT(largest_n3, 800);
}

TEST(RetrySettingsTest, BackoffSaturatesInsteadOfOverflowing) {
  const ExponentialBackdownStrategy strategy;
  for (std::uint64_t n : {62u, 63u, 64u, 200u}) {
    EXPECT_GE(strategy(milliseconds(std::numeric_limits<std::int32_t>::max()), n).count(), 0) << n;
    EXPECT_GE(strategy(milliseconds(1), n).count(), 0) << n;
  }
  EXPECT_EQ(strategy(milliseconds(-200), 3).count(), 0);
}

TEST(ClientSettingsTest, LookupEndpointPerPartition) {
  const DefaultLookupEndpointProvider provider;
  EXPECT_EQ(provider("local"), "http://127.0.0.1:31005/lookup/v1");
  for (const char* partition : {"Varnok", "", "varnok-eu", "LOCAL", "local "}) {
    EXPECT_EQ(provider(partition), "") << partition;
  }
}

TEST(ClientSettingsTest, Defaults) {
  const tesk::client::TeskClientSettings settings;
  const tesk::client::RetrySettings& retry = settings.retry_settings;
  EXPECT_EQ(retry.max_attempts, 3);
  EXPECT_EQ(retry.timeout, 60);
  EXPECT_EQ(retry.connection_timeout, 30000);
  EXPECT_EQ(retry.transfer_timeout, 30000);
  EXPECT_EQ(retry.initial_backdown_period, 200);
  ASSERT_TRUE(retry.backdown_strategy);
  EXPECT_LE(retry.backdown_strategy(milliseconds(200), 1).count(), 400);
  ASSERT_TRUE(retry.retry_condition);
  EXPECT_TRUE(retry.retry_condition(HttpResponse(503, "")));

  ASSERT_TRUE(settings.lookup_endpoint_provider);
  EXPECT_EQ(settings.lookup_endpoint_provider("local"), "http://127.0.0.1:31005/lookup/v1");
  EXPECT_FALSE(settings.catalog_endpoint_provider);
  EXPECT_FALSE(settings.proxy_settings);
  EXPECT_FALSE(settings.authentication_settings);
  EXPECT_EQ(settings.network_request_handler, nullptr);
  EXPECT_EQ(settings.task_scheduler, nullptr);
  EXPECT_EQ(settings.cache, nullptr);
  EXPECT_EQ(settings.default_cache_expiration.count(), std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(settings.fail_on_cache_write_error);
}

TEST(ClientSettingsTest, OauthTokenCountsSecondsLeft) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const tesk::client::OauthToken fresh("t", now + 3600);
  EXPECT_EQ(fresh.GetAccessToken(), "t");
  EXPECT_EQ(fresh.GetExpiryTime(), now + 3600);
  EXPECT_GE(fresh.GetExpiresIn(), 3598);
  EXPECT_LE(fresh.GetExpiresIn(), 3600);

  EXPECT_EQ(tesk::client::OauthToken("t", now - 10).GetExpiresIn(), 0);
  EXPECT_EQ(tesk::client::OauthToken("t", std::numeric_limits<std::int64_t>::min()).GetExpiresIn(), 0);
}

TEST(ClientSettingsTest, FactoryNetworkSends) {
  const auto network = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
  ASSERT_NE(network, nullptr);
  tesk::test::LoopbackHttpServer server;
  server.Route("/n", tesk::test::LoopbackAnswer(200, "ok"));
  std::promise<std::int32_t> status;
  const auto outcome = network->Send(
      tesk::http::NetworkRequest(server.Url("/n")), nullptr,
      [&status](tesk::http::NetworkResponse response) { status.set_value(response.GetStatus()); }, nullptr, nullptr);
  ASSERT_TRUE(outcome.IsSuccessful());
  auto done = status.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(done.get(), 200);
  // The default network counts traffic.
  EXPECT_EQ(network->GetStatistics(0).total_requests, 1u);
}

TEST(ClientSettingsTest, FactoryTaskSchedulerRunsTasks) {
  auto scheduler = tesk::client::TeskClientSettingsFactory::CreateDefaultTaskScheduler(2);
  ASSERT_NE(scheduler, nullptr);
  std::promise<void> ran;
  scheduler->EnqueueTask([&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(ClientSettingsTest, BearerTokenTransport) {
  for (const char* url : {"https://api.example.test/x", "HTTPS://h", "http://127.0.0.1:8080/x", "http://127.1.2.3",
                          "http://localhost/x?y", "http://LocalHost:1", "http://[::1]:80/", "http://u:p@127.0.0.1/",
                          "http://127.0.0.1#f", "http://127.0.0.1?q"}) {
    EXPECT_TRUE(tesk::client::CanCarryBearerToken(url)) << url;
  }
  for (const char* url : {"http://api.example.test", "http://127.0.0.1.example.test/", "http://127.0.0.1@evil.test/",
                          "http://127.0.0.256/", "http://127.0.0/", "http://127.0.0.1.1/", "http://128.0.0.1/",
                          "http://localhost.evil.test/", "http://[::2]/", "http://[::1", "http://127.0.0.1x/",
                          "ftp://127.0.0.1/", "/local/http://127.0.0.1", "", "http://", "http://:80/",
                          "xhttp://127.0.0.1/"}) {
    EXPECT_FALSE(tesk::client::CanCarryBearerToken(url)) << url;
  }
}

}  // namespace
