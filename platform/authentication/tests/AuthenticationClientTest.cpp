/*
 * Runs the authentication client against a loopback HTTP server and checks what it sends, what it
 * returns and what it logs. The fixture supplies the server, an account service answering on it,
 * and one network handler shared by the clients a test creates. Server time and the signed token
 * request are tested directly on AuthenticationClientImpl, by comparing the requests the server
 * recorded with the response. Other tests cover the default settings, nonces drawn from several
 * threads and the destruction of a client that was never used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "platform/authentication/AuthenticationClient.h"
#include "platform/authentication/AuthenticationClientImpl.h"
#include "platform/authentication/AuthorizationHeader.h"
#include "platform/authentication/tests/HeaderParameter.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackAccountService.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using tesk::authentication::AccessKeyCredentials;
using tesk::authentication::AuthenticationClient;
using tesk::authentication::AuthenticationClientImpl;
using tesk::authentication::AuthenticationClientSettings;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::test::LoopbackAccountService;
using tesk::test::LoopbackAnswer;

using tesk::test::HeaderParameter;

// Each test gets a fresh fixture, so the requests recorded by server_ are those of that test
// alone.
class AuthenticationClientTest : public ::testing::Test {
 protected:
  AuthenticationClientSettings Settings(const std::string& base_url) const {
    AuthenticationClientSettings settings;
    settings.network_request_handler = network_;
    settings.token_endpoint_url = base_url;
    return settings;
  }

  // The account service's client: one attempt per call, bound to `base_url`.
  tesk::client::TeskClient Client(const std::string& base_url) const {
    tesk::client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    // Tests count the recorded requests and expect exactly one, so a repeated attempt would break
    // them.
    settings.retry_settings.max_attempts = 0;
    return tesk::client::TeskClient(settings, base_url);
  }

  // Order matters: account_ is built on server_, so server_ must be declared first, and it is then
  // destroyed after account_.
  tesk::test::LoopbackHttpServer server_;
  LoopbackAccountService account_{server_};
  std::shared_ptr<tesk::http::Network> network_ =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
};

TEST(AuthenticationClientSettingsTest, Defaults) {
  const AuthenticationClientSettings settings;
  EXPECT_FALSE(settings.network_proxy_settings.has_value());
  EXPECT_EQ(settings.network_request_handler, nullptr);
  EXPECT_EQ(settings.task_scheduler, nullptr);
  EXPECT_EQ(settings.token_cache_limit, 100u);
  EXPECT_TRUE(settings.use_system_time);
  EXPECT_EQ(settings.token_endpoint_url, "");  // no host is guessed
  // The retry defaults are the platform client's own RetrySettings.
}

TEST_F(AuthenticationClientTest, ServerTimeDecodesOrFailsWithAWarning) {
  const std::string kMustContain = "JSON document must contain timestamp integer field";
  const std::string kNotObject = "JSON document root is not an Object type";
  // A row with seconds expects success, and its code, message and log_line are then not checked.
  // Without seconds all three must match.
  struct Case {
    const char* name;
    LoopbackAnswer answer;
    std::optional<std::int64_t> seconds;
    ErrorCode code;
    std::string message;
    std::string log_line;
  };
  // The limit is 32 unsigned bits: 4294967295 is 2^32 - 1 and decodes, while one more fails. A
  // root that is an object with an unusable timestamp gives one message, any root that is not an
  // object the other. For an HTTP error the message is the response body itself.
  const std::vector<Case> cases = {
      {"largest", LoopbackAnswer(200, R"({"timestamp": 4294967295})"), 4294967295, ErrorCode::kUnknown, "", ""},
      {"past 32 bits", LoopbackAnswer(200, R"({"timestamp": 4294967296})"), std::nullopt,
       ErrorCode::kInternalFailure, kMustContain, "Failed to decode time from server, message='" + kMustContain + "'"},
      {"negative", LoopbackAnswer(200, R"({"timestamp": -1})"), std::nullopt, ErrorCode::kInternalFailure,
       kMustContain, "Failed to decode time from server, message='" + kMustContain + "'"},
      {"text", LoopbackAnswer(200, R"({"timestamp": "1"})"), std::nullopt, ErrorCode::kInternalFailure,
       kMustContain, "Failed to decode time from server, message='" + kMustContain + "'"},
      {"not JSON", LoopbackAnswer(200, "not json"), std::nullopt, ErrorCode::kInternalFailure, kNotObject,
       "Failed to decode time from server, message='" + kNotObject + "'"},
      {"array root", LoopbackAnswer(200, "[4294967295]"), std::nullopt, ErrorCode::kInternalFailure, kNotObject,
       "Failed to decode time from server, message='" + kNotObject + "'"},
      // Deep enough to exhaust the stack of a recursive parser.
      {"deep nesting", LoopbackAnswer(200, std::string(1000000, '[')), std::nullopt, ErrorCode::kInternalFailure,
       kNotObject, "Failed to decode time from server, message='" + kNotObject + "'"},
      {"404", LoopbackAnswer(404, "no such route"), std::nullopt, ErrorCode::kNotFound, "no such route",
       "Failed to get time from server, status=404, response='no such route'"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // A server per row, in place of the fixture's, keeps the count of requests at one for each
    // row.
    tesk::test::LoopbackHttpServer server;
    LoopbackAccountService account(server);
    account.SetTimestampAnswers({test.answer});
    AuthenticationClientImpl impl(Settings(server.BaseUrl()));
    auto client = Client(server.BaseUrl());
    // Must exist before the call below, whose warning it has to catch.
    tesk::test::LogCapture log;
    const auto response = impl.GetTimeFromServer(CancellationContext(), client);

    const auto requests = account.TimestampRequests();
    // Stops here on a wrong count, because requests[0] is read next.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
    ASSERT_EQ(response.IsSuccessful(), test.seconds.has_value());
    if (test.seconds) {
      EXPECT_EQ(response.GetResult(), *test.seconds);
      EXPECT_FALSE(log.Contains("Failed to"));
      continue;
    }
    EXPECT_EQ(response.GetError().GetErrorCode(), test.code);
    EXPECT_EQ(response.GetError().GetMessage(), test.message);
    // The text includes level and tag, so the same message logged at another level would fail.
    EXPECT_TRUE(log.Contains("[WARN] AuthenticationClient - " + test.log_line));
  }
}

TEST_F(AuthenticationClientTest, PostSignsTheUrlItRequests) {
  const std::string base = server_.BaseUrl();
  AuthenticationClientImpl impl(Settings(base));
  auto client = Client(base);
  // The plus sign and the space in the key id are characters that percent-encoding changes, so the
  // header has to carry them encoded.
  const AccessKeyCredentials credentials("key+id x", "secret-s3cr3t");
  const std::string body_text = R"({"grantType":"client_credentials"})";
  auto body = std::make_shared<const std::vector<std::uint8_t>>(body_text.begin(), body_text.end());

  // The fixed timestamp 1700000000 makes the header repeatable, apart from its nonce.
  const auto response =
      impl.PostSignedRequest(client, "/oauth2/token", CancellationContext(), credentials, body, 1700000000);
  EXPECT_EQ(response.GetStatus(), 200);

  const auto requests = account_.TokenRequests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& request = requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.body, body_text);
  EXPECT_EQ(request.Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(server_.Url(request.target), base + "/oauth2/token");
  const auto header = request.Header("Authorization").value_or("");
  EXPECT_EQ(HeaderParameter(header, "oauth_timestamp"), "1700000000");
  // The nonce is chosen inside the call, so it is read back from the header and used to generate
  // the header again. The two match only if the client signed the same URL, timestamp and
  // credentials; signing just the path, for example, would give another signature.
  EXPECT_EQ(header, tesk::authentication::GenerateAuthorizationHeader(credentials, base + "/oauth2/token",
                                                                      1700000000,
                                                                      HeaderParameter(header, "oauth_nonce")));
}

TEST_F(AuthenticationClientTest, PostRefusesPlainHttpOffThisMachine) {
  // The .invalid domain is reserved and never resolves, so even a request that was wrongly let
  // through would reach no host.
  const std::string remote = "http://account.example.invalid";
  AuthenticationClientImpl impl(Settings(remote));
  auto client = Client(remote);
  const auto response = impl.PostSignedRequest(client, "/oauth2/token", CancellationContext(),
                                               AccessKeyCredentials("id", "secret"), nullptr, 1);
  // The refusal arrives as an ordinary response, with the network error code in place of an HTTP
  // status and the reason as its body.
  EXPECT_EQ(response.GetStatus(), static_cast<int>(tesk::http::ErrorCode::kInvalidUrlError));
  EXPECT_EQ(response.GetResponseAsString(), "Token endpoint must use https unless it is a loopback address");
}

TEST_F(AuthenticationClientTest, NoncesOfSeveralClientsAreDistinctUuids) {
  // The shape of a random UUID: the third group starts with the version digit 4, the fourth with
  // 8, 9, a or b for the variant.
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  AuthenticationClientImpl first(Settings(server_.BaseUrl()));
  AuthenticationClientImpl second(Settings(server_.BaseUrl()));
  // One list per thread: each thread appends only to its own, so no lock is needed.
  std::vector<std::string> drawn[4];
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run. The rest
    // is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      // Threads 1 and 3 share first, threads 0 and 2 share second. This covers both concurrent
      // draws from one client and collisions between two.
      auto& impl = t % 2 ? first : second;
      for (int i = 0; i < 100; ++i) drawn[t].push_back(impl.GenerateNonce());
    });
  }
  // The lists may be read only after all threads have ended.
  for (auto& thread : threads) thread.join();
  std::set<std::string> seen;
  for (const auto& list : drawn) {
    for (const auto& nonce : list) {
      EXPECT_TRUE(std::regex_match(nonce, shape)) << nonce;
      seen.insert(nonce);
    }
  }
  // Four threads with 100 draws each; a set drops duplicates, so one repeated nonce would leave
  // 399.
  EXPECT_EQ(seen.size(), 400u);
}

TEST_F(AuthenticationClientTest, DestroyingAnIdleClientReturnsAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  {
    // Both the client and its copy are destroyed at the end of this block, so the time measured
    // covers both destructors.
    AuthenticationClient client(Settings(server_.BaseUrl()));
    const AuthenticationClient copy = client;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  // Creating, copying and destroying a client must not contact the server.
  EXPECT_TRUE(server_.Requests().empty());
}

}  // namespace
