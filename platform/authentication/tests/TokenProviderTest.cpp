#include <gtest/gtest.h>

#include "platform/authentication/TokenProvider.h"
#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackAccountService.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using tesk::authentication::AccessKeyCredentials;
using tesk::authentication::TokenProvider;
using tesk::authentication::TokenProviderSettings;
using tesk::client::CancellationContext;
using tesk::test::LoopbackAccountService;
using tesk::test::LoopbackAnswer;

class TokenProviderTest : public ::testing::Test {
 protected:
  TokenProvider<300> Provider() {
    TokenProviderSettings settings(AccessKeyCredentials("key-id", "secret-s3cr3t", account_.TokenEndpointUrl()));
    settings.network_request_handler = network_;
    settings.retry_settings.initial_backdown_period = 1;
    return TokenProvider<300>(settings);
  }

  tesk::client::TeskClient Client(const TokenProvider<300>& provider) {
    tesk::client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    settings.authentication_settings = tesk::client::AuthenticationSettings{provider, {}};
    return tesk::client::TeskClient(settings, server_.BaseUrl());
  }

  std::size_t Get(const tesk::client::TeskClient& client) {
    server_.Route("/data", LoopbackAnswer(200, "ok"));
    const auto response = client.CallApi("/data", "GET", {}, {}, tesk::client::TeskClient::ParametersType{}, nullptr,
                                         "", CancellationContext());
    return static_cast<std::size_t>(response.GetStatus());
  }

  std::vector<tesk::test::RecordedRequest> DataRequests() const {
    std::vector<tesk::test::RecordedRequest> found;
    for (auto& request : server_.Requests()) {
      if (request.path == "/data") found.push_back(std::move(request));
    }
    return found;
  }

  tesk::test::LoopbackHttpServer server_;
  LoopbackAccountService account_{server_};
  std::shared_ptr<tesk::http::Network> network_ =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
};

TEST_F(TokenProviderTest, ClientSendsTheCachedBearerToken) {
  tesk::test::LogCapture log;
  const auto provider = Provider();
  const auto client = Client(provider);
  EXPECT_EQ(Get(client), 200u);
  EXPECT_EQ(Get(Client(provider)), 200u);  // a copy shares the token
  EXPECT_EQ(account_.TokenRequests().size(), 1u);
  for (const auto& request : DataRequests()) {
    EXPECT_EQ(request.Header("Authorization").value_or(""), "Bearer token-1");
  }
  EXPECT_TRUE(log.Contains("Token OK, expires="));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("secret-s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("oauth_signature"), std::string::npos) << line;
    EXPECT_EQ(line.find("token-1"), std::string::npos) << line;
  }
}

TEST_F(TokenProviderTest, ShortLivedTokensAndFailuresSignInAgain) {
  account_.SetTokenAnswers({LoopbackAccountService::TokenAnswer("short", 300)});
  const auto provider = Provider();
  CancellationContext context;
  EXPECT_TRUE(provider(context).IsSuccessful());
  EXPECT_TRUE(provider(context).IsSuccessful());
  EXPECT_EQ(account_.TokenRequests().size(), 2u);

  account_.SetTokenAnswers({LoopbackAnswer(401, "nope")});
  tesk::test::LogCapture log;
  const auto failed = provider(context);
  ASSERT_FALSE(failed.IsSuccessful());
  EXPECT_EQ(failed.GetError().GetErrorCode(), tesk::client::ErrorCode::kAccessDenied);
  EXPECT_TRUE(log.Contains("Token NOK, error_code=6, http_status=401, message='Unauthorized'"));
}

// A token that would add header lines of its own is an invalid answer: no
// request carries it, and the call names the fault.
TEST_F(TokenProviderTest, TokenHoldingALineBreakSendsNothing) {
  account_.SetTokenAnswers({LoopbackAccountService::TokenAnswer("token-1\r\nX-Injected: yes")});
  const auto client = Client(Provider());
  const auto response = client.CallApi("/data", "GET", {}, {}, tesk::client::TeskClient::ParametersType{}, nullptr,
                                       "", CancellationContext());
  EXPECT_EQ(response.GetStatus(), -10);
  EXPECT_EQ(response.GetResponseAsString(), "Invalid token answer: the access token holds CR, LF or NUL");
  EXPECT_EQ(tesk::client::ApiError(response.GetStatus(), "").GetErrorCode(),
            tesk::client::ErrorCode::kInvalidResponse);
  EXPECT_TRUE(DataRequests().empty());
  for (const auto& request : server_.Requests()) {
    EXPECT_EQ(request.HeaderCount("X-Injected"), 0u);
  }
}

}  // namespace
