#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "platform/authentication/AuthorizationHeader.h"
#include "platform/authentication/TokenEndpointImpl.h"
#include "platform/authentication/tests/HeaderParameter.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackAccountService.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using tesk::authentication::AccessKeyCredentials;
using tesk::authentication::TokenEndpointImpl;
using tesk::authentication::TokenProviderSettings;
using tesk::authentication::TokenRequest;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::test::LoopbackAccountService;
using tesk::test::LoopbackAnswer;

std::int64_t WallNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using tesk::test::HeaderParameter;

std::int64_t SignedTimestamp(const tesk::test::RecordedRequest& request) {
  return std::stoll(HeaderParameter(request.Header("Authorization").value_or(""), "oauth_timestamp"));
}

// Every token request: a POST of the bare grant as JSON, signed for the very
// URL it went to.
void ExpectSignedGrant(const tesk::test::LoopbackHttpServer& server, const tesk::test::RecordedRequest& request) {
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/oauth2/token");
  EXPECT_EQ(request.body, R"({"grantType":"client_credentials"})");
  EXPECT_EQ(request.Header("Content-Type").value_or(""), "application/json");
  const auto header = request.Header("Authorization").value_or("");
  EXPECT_EQ(header, tesk::authentication::GenerateAuthorizationHeader(
                        AccessKeyCredentials("key+id x", "secret-s3cr3t"), server.Url(request.target),
                        SignedTimestamp(request), HeaderParameter(header, "oauth_nonce")));
}

class TokenEndpointTest : public ::testing::Test {
 protected:
  TokenProviderSettings Settings(const std::string& url) {
    TokenProviderSettings settings(AccessKeyCredentials("key+id x", "secret-s3cr3t", url));
    settings.network_request_handler = network_;
    settings.retry_settings.initial_backdown_period = 1;
    return settings;
  }

  TokenEndpointImpl::TokenResponse SignIn(const TokenProviderSettings& settings) {
    CancellationContext context;
    return TokenEndpointImpl(settings).RequestToken(context, TokenRequest());
  }

  tesk::test::LoopbackHttpServer server_;
  LoopbackAccountService account_{server_};
  std::shared_ptr<tesk::http::Network> network_ =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
};

TEST_F(TokenEndpointTest, PostsSignedClientCredentialsGrant) {
  const auto response = SignIn(Settings(account_.TokenEndpointUrl()));
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  EXPECT_EQ(response.GetResult().access_token, "token-1");
  EXPECT_EQ(response.GetResult().expires_in, 3600);

  const auto requests = account_.TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  ExpectSignedGrant(server_, requests[0]);
  EXPECT_NEAR(static_cast<double>(SignedTimestamp(requests[0])), static_cast<double>(WallNow()), 2.0);
}

TEST_F(TokenEndpointTest, RetriesAndFailuresFollowTheAnswers) {
  struct Case {
    const char* name;
    std::vector<LoopbackAnswer> answers;
    std::size_t posts;
    bool success;
    ErrorCode code;
    std::string message;
  };
  const std::string denied = R"({"errorCode":401300,"message":"Signature mismatch."})";
  const std::string not_a_token = "Invalid token answer: not a JSON object with accessToken, tokenType and expiresIn";
  const std::vector<Case> cases = {
      {"429 then 200", {LoopbackAnswer(429, "slow down"), LoopbackAccountService::TokenAnswer("t2")}, 2, true,
       ErrorCode::kUnknown, ""},
      {"three 503", {LoopbackAnswer(503, "busy")}, 3, false, ErrorCode::kServiceUnavailable, "Service Unavailable"},
      {"401 JSON", {LoopbackAnswer(401, denied)}, 1, false, ErrorCode::kAccessDenied, denied},
      {"401 not JSON", {LoopbackAnswer(401, "nope")}, 1, false, ErrorCode::kAccessDenied, "Unauthorized"},
      {"200 without tokenType", {LoopbackAnswer(200, R"({"accessToken":"x","expiresIn":5})")}, 1, false,
       ErrorCode::kInvalidResponse, not_a_token},
      {"200 without accessToken", {LoopbackAnswer(200, R"({"tokenType":"bearer","expiresIn":5})")}, 1, false,
       ErrorCode::kInvalidResponse, not_a_token},
      {"200 HTML", {LoopbackAnswer(200, "<html>sign in</html>")}, 1, false, ErrorCode::kInvalidResponse,
       not_a_token},
      {"200 empty", {LoopbackAnswer(200, "")}, 1, false, ErrorCode::kInvalidResponse, not_a_token},
      {"200 negative expiresIn", {LoopbackAccountService::TokenAnswer("x", -1)}, 1, false,
       ErrorCode::kInvalidResponse, not_a_token},
      {"200 expiresIn as text",
       {LoopbackAnswer(200, R"({"accessToken":"x","tokenType":"bearer","expiresIn":"5"})")}, 1, false,
       ErrorCode::kInvalidResponse, not_a_token},
      {"200 empty token", {LoopbackAccountService::TokenAnswer("")}, 1, false, ErrorCode::kInvalidResponse,
       "Invalid token answer: the access token is empty"},
      {"200 token with CR LF", {LoopbackAccountService::TokenAnswer("x\r\nX-Injected: yes")}, 1, false,
       ErrorCode::kInvalidResponse, "Invalid token answer: the access token holds CR, LF or NUL"},
      {"200 token with NUL", {LoopbackAccountService::TokenAnswer(std::string("x\0y", 3))}, 1, false,
       ErrorCode::kInvalidResponse, "Invalid token answer: the access token holds CR, LF or NUL"},
      {"endless answer", {LoopbackAnswer(200, std::string(64 * 1024, ' ')).Chunked(16 * 1024).Repeat(1024)}, 1,
       false, ErrorCode::kInvalidResponse, "Response too large: more than 8388608 bytes"},
      {"401204 without Date", {LoopbackAccountService::ErrorAnswer(401, 401204, "Bad time.")}, 1, false,
       ErrorCode::kAccessDenied, R"({"errorCode":401204,"message":"Bad time."})"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    tesk::test::LoopbackHttpServer server;
    LoopbackAccountService account(server);
    account.SetTokenAnswers(test.answers);
    tesk::test::LogCapture log;
    const auto response = SignIn(Settings(account.TokenEndpointUrl()));
    for (const auto& line : log.Lines()) {
      EXPECT_EQ(line.find("secret-s3cr3t"), std::string::npos) << line;
      EXPECT_EQ(line.find("oauth_"), std::string::npos) << line;
    }
    const auto requests = account.TokenRequests();
    EXPECT_EQ(requests.size(), test.posts);
    std::set<std::string> nonces;
    for (const auto& request : requests) {
      ExpectSignedGrant(server, request);
      nonces.insert(HeaderParameter(request.Header("Authorization").value_or(""), "oauth_nonce"));
    }
    EXPECT_EQ(nonces.size(), requests.size());  // every attempt draws its own nonce
    ASSERT_EQ(response.IsSuccessful(), test.success);
    if (!test.success) {
      EXPECT_EQ(response.GetError().GetErrorCode(), test.code);
      EXPECT_EQ(response.GetError().GetMessage(), test.message);
    }
  }
}

// A token request answered 301 or 302 goes on as a GET without its body and
// its length, so it ends at once with the redirected answer; the signed
// header never follows to another port.
TEST_F(TokenEndpointTest, RedirectedTokenRequestEndsAtOnceWithoutItsCredentials) {
  tesk::test::LoopbackHttpServer elsewhere;
  elsewhere.Route("/landing", LoopbackAnswer(404, "nothing here"));
  for (const int status : {301, 302}) {
    SCOPED_TRACE(status);
    account_.SetTokenAnswers({LoopbackAnswer(status, "moved").Header("Location", elsewhere.Url("/landing"))});
    auto settings = Settings(account_.TokenEndpointUrl());
    settings.retry_settings.transfer_timeout = 5000;
    const auto start = std::chrono::steady_clock::now();
    const auto response = SignIn(settings);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    ASSERT_FALSE(response.IsSuccessful());
    EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kNotFound);
  }
  const auto landed = elsewhere.Requests();
  ASSERT_EQ(landed.size(), 2u);
  for (const auto& request : landed) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.HeaderCount("Content-Length"), 0u);
    EXPECT_EQ(request.HeaderCount("Authorization"), 0u);
  }
}

TEST_F(TokenEndpointTest, RejectedRequestTimeIsCorrectedFromTheDateHeader) {
  // Sun, 06 Nov 1994 08:49:37 GMT
  constexpr std::int64_t kDate = 784111777;
  account_.SetTokenAnswers({LoopbackAccountService::ErrorAnswer(401, 401204, "Invalid timestamp.")
                                .Header("Date", "Sun, 06 Nov 1994 08:49:37 GMT"),
                            LoopbackAccountService::TokenAnswer("t")});
  const auto response = SignIn(Settings(account_.TokenEndpointUrl()));
  ASSERT_TRUE(response.IsSuccessful());
  const auto requests = account_.TokenRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NEAR(static_cast<double>(SignedTimestamp(requests[0])), static_cast<double>(WallNow()), 2.0);
  EXPECT_GE(SignedTimestamp(requests[1]), kDate);
  EXPECT_LE(SignedTimestamp(requests[1]), kDate + 1);
}

TEST_F(TokenEndpointTest, TimeOutIsReportedAsSuchThoughItCancelsTheContext) {
  account_.SetTokenAnswers({LoopbackAnswer().Hang()});
  auto settings = Settings(account_.TokenEndpointUrl());
  settings.retry_settings.timeout = 1;
  CancellationContext context;
  const auto response = TokenEndpointImpl(settings).RequestToken(context, TokenRequest());
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kRequestTimeout);
  EXPECT_EQ(account_.TokenRequests().size(), 1u);  // network errors are not retried
}

TEST_F(TokenEndpointTest, ServerTimeSignsWhenItDecodes) {
  auto settings = Settings(account_.TokenEndpointUrl());
  settings.use_system_time = false;
  account_.SetTimestampAnswers({LoopbackAnswer(200, R"({"timestamp": 4294967295})")});
  ASSERT_TRUE(SignIn(settings).IsSuccessful());
  ASSERT_EQ(account_.TimestampRequests().size(), 1u);
  const auto timestamp = SignedTimestamp(account_.TokenRequests().at(0));
  EXPECT_GE(timestamp, 4294967295);
  EXPECT_LE(timestamp, 4294967296);
}

TEST_F(TokenEndpointTest, FailedServerTimeFallsBackToTheLocalClock) {
  const std::string kMustContain =
      "Failed to decode time from server, message='JSON document must contain timestamp integer field'";
  const std::vector<std::pair<LoopbackAnswer, std::string>> cases = {
      {LoopbackAnswer(200, R"({"timestamp": 1.5})"), kMustContain},
      {LoopbackAnswer(200, R"({"timestamp": -1})"), kMustContain},
      {LoopbackAnswer(200, R"({"timestamp": "1"})"), kMustContain},
      {LoopbackAnswer(200, R"({"timestamp": 4294967296})"), kMustContain},
      {LoopbackAnswer(200, "not json"),
       "Failed to decode time from server, message='JSON document root is not an Object type'"},
      {LoopbackAnswer(500, "oops"), "Failed to get time from server, status=500, response='oops'"},
  };
  for (const auto& [answer, line] : cases) {
    SCOPED_TRACE(line);
    tesk::test::LoopbackHttpServer server;
    LoopbackAccountService account(server);
    account.SetTimestampAnswers({answer});
    auto settings = Settings(account.TokenEndpointUrl());
    settings.use_system_time = false;
    tesk::test::LogCapture log;
    ASSERT_TRUE(SignIn(settings).IsSuccessful());
    EXPECT_TRUE(log.Contains(line));
    EXPECT_NEAR(static_cast<double>(SignedTimestamp(account.TokenRequests().at(0))),
                static_cast<double>(WallNow()), 2.0);
  }
}

TEST_F(TokenEndpointTest, RefusesToSignInWithoutASafeEndpointOrNetwork) {
  auto remote_http = Settings("http://account.example.invalid/oauth2/token");
  auto response = SignIn(remote_http);
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kInvalidArgument);

  auto offline = Settings(account_.TokenEndpointUrl());
  offline.network_request_handler.reset();
  response = SignIn(offline);
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kNetworkConnection);
  EXPECT_EQ(response.GetError().GetMessage(), "Cannot sign in while offline");

  auto no_attempts = Settings(account_.TokenEndpointUrl());
  no_attempts.retry_settings.max_attempts = 0;
  response = SignIn(no_attempts);
  ASSERT_FALSE(response.IsSuccessful());
  EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kServiceUnavailable);
  EXPECT_TRUE(server_.Requests().empty());
}

// One loopback rule, judged on the address the request goes to: the URL
// with its first "/oauth2/token" cut out, plus the token path. A URL whose
// cut splices another host or port together is refused as a whole.
TEST_F(TokenEndpointTest, TokenUrlsAreJudgedOnTheAddressActuallyRequested) {
  const std::string port = std::to_string(server_.Port());
  const std::string insecure = "Token endpoint must use https unless it is a loopback address";
  const struct {
    std::string url;
    bool reaches;
  } cases[] = {
      {"http://127.0.0.1:" + port + "/oauth2/token", true},
      {"http://localhost:" + port + "/oauth2/token", true},
      {"HTTP://127.0.0.1:" + port + "/oauth2/token", true},
      {"http://user:pass-w0rd@127.0.0.1:" + port + "/oauth2/token", true},
      {"http://127.evil.test:" + port + "/oauth2/token", false},
      {"http://127.0.0.1.evil.test:" + port + "/oauth2/token", false},
      {"http://127.0.0.1:" + port + "@evil.test/oauth2/token", false},
      {"http://0x7f.1:" + port + "/oauth2/token", false},
      {"ftp://127.0.0.1:" + port + "/oauth2/token", false},
      // The cut would name a host, or a port, that the URL never names.
      {"http://127.0.0.1/oauth2/token.evil.test:" + port + "/oauth2/token", false},
      {"http://127.0.0.1/oauth2/token:" + port + "/oauth2/token", false},
      {"https://platform.example/oauth2/token.evil.test:" + port + "/oauth2/token", false},
  };
  tesk::test::LogCapture log;
  for (const auto& c : cases) {
    const std::size_t before = server_.Requests().size();
    const auto response = SignIn(Settings(c.url));
    const std::size_t sent = server_.Requests().size() - before;
    if (c.reaches) {
      EXPECT_TRUE(response.IsSuccessful()) << c.url << ": " << response.GetError().GetMessage();
      EXPECT_EQ(sent, 1u) << c.url;
    } else {
      ASSERT_FALSE(response.IsSuccessful()) << c.url;
      EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kInvalidArgument) << c.url;
      EXPECT_EQ(response.GetError().GetMessage(), insecure) << c.url;
      EXPECT_EQ(sent, 0u) << c.url;
    }
  }

  // A URL's password shows in no log line, the network's included.
  const std::string masked = "http://user:***@127.0.0.1:" + port;
  EXPECT_TRUE(log.Contains("GetBasePath: old_token_endpoint_url='" + masked + "/oauth2/token', token_endpoint_url='" +
                           masked + "'"));
  EXPECT_TRUE(log.Contains("Send request, url=" + masked + "/oauth2/token, id="));
  for (const auto& line : log.Lines()) {
    EXPECT_EQ(line.find("pass-w0rd"), std::string::npos) << line;
  }
}

TEST_F(TokenEndpointTest, WithoutATokenUrlAccessIsRefusedAndNothingSent) {
  for (const char* url : {"", "/oauth2/token"}) {
    const auto response = SignIn(Settings(url));
    ASSERT_FALSE(response.IsSuccessful()) << url;
    EXPECT_EQ(response.GetError().GetErrorCode(), ErrorCode::kAccessDenied) << url;
    EXPECT_NE(response.GetError().GetMessage().find("varnok.token.endpoint.url"), std::string::npos) << url;
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST(TokenEndpointParts, DateHeaderParsesHttpDatesOnly) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 06 Nov 1994 08:49:37 +0200", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"garbage", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(TokenEndpointImpl::GetTimeFromDateHeader({{"Content-Type", "x"}, {"DATE", value}}), expected);
  }
  EXPECT_EQ(TokenEndpointImpl::GetTimeFromDateHeader({}), std::nullopt);
}

TEST(TokenEndpointParts, BasePathAndBody) {
  tesk::test::LogCapture log;
  EXPECT_EQ(TokenEndpointImpl::GetBasePath("https://a.example/oauth2/token"), "https://a.example");
  EXPECT_EQ(TokenEndpointImpl::GetBasePath("https://a.example/oauth2/token?x=1"), "https://a.example?x=1");
  EXPECT_EQ(TokenEndpointImpl::GetBasePath("https://a.example/v1"), "https://a.example/v1");
  EXPECT_TRUE(log.Contains("GetBasePath: old_token_endpoint_url='https://a.example/v1', "
                           "token_endpoint_url='https://a.example/v1'"));

  const auto text = [](const TokenRequest& request, const std::optional<std::string>& scope) {
    const auto body = tesk::authentication::GenerateClientCredentialsBody(request, scope);
    return std::string(body->begin(), body->end());
  };
  EXPECT_EQ(text(TokenRequest(), std::nullopt), R"({"grantType":"client_credentials"})");
  EXPECT_EQ(text(TokenRequest(60), std::string("a\"b\\c\n\xc3\xa9")),
            "{\"grantType\":\"client_credentials\",\"expiresIn\":60,\"scope\":\"a\\\"b\\\\c\\n\xc3\xa9\"}");
  EXPECT_EQ(text(TokenRequest(std::int64_t{1} << 32), std::nullopt), R"({"grantType":"client_credentials"})");
}

}  // namespace
