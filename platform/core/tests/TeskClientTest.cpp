/*
 * Checks how a TeskClient turns one CallApi into HTTP exchanges, against a loopback server that
 * scripts the answers and records what reached it. Tests build settings, make a client from them
 * and call it through a small GET helper or CallApi itself; they then compare the response's
 * status and text with the server's record, the captured log or the network's counters. Positive
 * statuses come from the server, while negative ones are produced on the client's side. A
 * recurring check is the count of recorded requests, which shows whether a call was repeated, or
 * refused before it was sent. The last test works on the registry of pending requests directly,
 * without a server.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/client/OauthToken.h"
#include "platform/core/client/PendingUrlRequests.h"
#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackHttpServer.h"

namespace {
using namespace std::chrono_literals;
using tesk::client::ApiError;
using tesk::client::ApiResponse;
using tesk::client::AuthenticationSettings;
using tesk::client::CancellationContext;
using tesk::client::ErrorCode;
using tesk::client::HttpResponse;
using tesk::client::OauthToken;
using tesk::client::TeskClient;
using tesk::client::TeskClientSettings;
using tesk::test::LogCapture;
using tesk::test::LoopbackAnswer;
using tesk::test::LoopbackHttpServer;
using Parameters = TeskClient::ParametersType;
using TokenResponse = ApiResponse<OauthToken, ApiError>;

// The client puts this after any User-Agent values of the caller and sends it alone when there are
// none.
constexpr char kSdkAgent[] = "TESK-CPP-SDK/1.23.1 (Linux)";

// GoogleTest builds a new fixture for each test, so the server's record and the network's counters
// start from nothing and can be compared with absolute numbers.
class TeskClientTest : public ::testing::Test {
 protected:
  // Returns a fresh copy each time, so a test can change its settings without touching those of
  // another client. The network behind them is still the fixture's one.
  TeskClientSettings Settings() const {
    TeskClientSettings settings;
    settings.network_request_handler = network_;
    // Short waits keep the retrying tests quick; the budget logic is the same.
    settings.retry_settings.initial_backdown_period = 10;
    return settings;
  }

  // The server picks the address, so paths given to such a client are the ones routed on server_.
  TeskClient Client(const TeskClientSettings& settings) const { return TeskClient(settings, server_.BaseUrl()); }

  // Waits for the final response, after any retries. The context is taken by value, yet copies
  // share their state: cancelling the caller's object ends the call, and a time-out in the call
  // shows on the caller's object.
  static HttpResponse Get(const TeskClient& client, const std::string& path, Parameters query = {},
                          Parameters headers = {}, CancellationContext context = {}) {
    return client.CallApi(path, "GET", std::move(query), std::move(headers), Parameters(), nullptr, "",
                          std::move(context));
  }

  // Sets the token provider alone. The provider is handed a CancellationContext and returns either
  // a token or an ApiError, and both outcomes are tested below.
  static AuthenticationSettings TokenSettings(std::function<TokenResponse(CancellationContext&)> provider) {
    AuthenticationSettings authentication;
    authentication.token_provider = std::move(provider);
    return authentication;
  }

  LoopbackHttpServer server_;
  // Declared after the service, so it goes first.
  std::shared_ptr<tesk::http::Network> network_ =
      tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(8);
};

TEST_F(TeskClientTest, RetriesUntilSuccessAndSumsTheBytesOfEveryAttempt) {
  // Three refusals and then a success need three repeated attempts, which the default max_attempts
  // has to allow.
  server_.Route("/r", std::vector<LoopbackAnswer>{LoopbackAnswer(503, "busy"), LoopbackAnswer(503, "busy"),
                                                  LoopbackAnswer(503, "busy"), LoopbackAnswer(200, "done")});
  const HttpResponse response = Get(Client(Settings()), "/r");
  EXPECT_EQ(response.GetStatus(), 200);
  EXPECT_EQ(response.GetResponseAsString(), "done");
  EXPECT_EQ(server_.Requests().size(), 4u);

  // The network counted exactly this call's four exchanges.
  const auto counted = network_->GetStatistics(0);
  // The counters belong to the network and not to the call, so they match the response only
  // because this test makes no other call on network_.
  EXPECT_EQ(counted.total_requests, 4u);
  // Equality with the network's totals shows that the response adds up all four attempts; the last
  // one alone would give a smaller number.
  EXPECT_EQ(response.GetNetworkStatistics().GetBytesDownloaded(), counted.bytes_downloaded);
  EXPECT_EQ(response.GetNetworkStatistics().GetBytesUploaded(), counted.bytes_uploaded);
  // The four bodies hold 4 bytes each, 16 in all. A strictly greater count means that more than
  // the bodies, such as the header bytes, is included.
  EXPECT_GT(counted.bytes_downloaded, 4 * std::string("busy").size());
}

TEST_F(TeskClientTest, StopsRetryingWhenTheRulesSaySo) {
  server_.Route("/missing", LoopbackAnswer(404, "none"));
  server_.Route("/busy", LoopbackAnswer(503, "busy"));
  // One row per reason to stop. The timeout is in seconds while initial_backdown_period is in
  // milliseconds, so the two have to be converted before they are compared.
  struct Case {
    const char* name;
    const char* path;
    std::int32_t max_attempts;
    std::int32_t timeout;
    std::int32_t initial_backdown_period;
    std::int32_t status;
  };
  // With max_attempts at 0 the first request is still sent. In the last two rows the budget is 30
  // s, or 30000 ms: a first wait of 30000 already uses it up, so equality counts as too long, just
  // as 90000 does.
  for (const Case& c : {Case{"404 is final", "/missing", 3, 60, 10, 404},
                        Case{"no repeated attempts", "/busy", 0, 60, 10, 503},
                        Case{"initial period equals the budget", "/busy", 3, 30, 30000, 503},
                        Case{"initial period beyond the budget", "/busy", 3, 30, 90000, 503}}) {
    SCOPED_TRACE(c.name);
    TeskClientSettings settings = Settings();
    settings.retry_settings.max_attempts = c.max_attempts;
    settings.retry_settings.timeout = c.timeout;
    settings.retry_settings.initial_backdown_period = c.initial_backdown_period;
    // The server keeps its record across the rows, so each row counts from where the previous one
    // ended.
    const std::size_t before = server_.Requests().size();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(Client(settings), c.path).GetStatus(), c.status);
    EXPECT_EQ(server_.Requests().size(), before + 1);
    // Well under the 30 s wait of the third row, so a client that slept through the back-off
    // before giving up would fail here even though it returned the right status.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  }
}

// Follows one context through a time-out: the call that runs out of time cancels it, and it then
// stops the next call that is given it.
TEST_F(TeskClientTest, TimeOutCancelsTheCallersContext) {
  server_.Route("/hang", LoopbackAnswer().Hang());
  TeskClientSettings settings = Settings();
  // One second, the unit that the elapsed time below confirms.
  settings.retry_settings.timeout = 1;
  const TeskClient client = Client(settings);
  CancellationContext context;
  LogCapture log;

  const auto started = std::chrono::steady_clock::now();
  const HttpResponse response = Get(client, "/hang", {}, {}, context);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(response.GetStatus(), -7);
  EXPECT_EQ(response.GetResponseAsString(), "Network request timed out.");
  // A time-out is final: attempts are left, but no second request goes out.
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(context.IsCancelled());
  const std::string warning = log.WaitForLine(
      [](const std::string& line) { return line.find("Request timed out, request_id=") != std::string::npos; });
  // The line gives the configured limits, not what was used: retry_count is 3 although a single
  // request was sent.
  EXPECT_NE(warning.find(", timeout=1, retry_count=3, url='" + server_.Url("/hang") + "'"), std::string::npos)
      << warning;

  // The cancelled context ends the next call before it reaches the network.
  const HttpResponse again = Get(client, "/hang", {}, {}, context);
  // The status is -5 for a cancelled context and not -7 again, so a caller can tell the two apart.
  EXPECT_EQ(again.GetStatus(), -5);
  EXPECT_EQ(again.GetResponseAsString(), "Cancelled");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(TeskClientTest, CancellingDuringTheBackOffEndsTheCall) {
  server_.Route("/busy", LoopbackAnswer(503, "busy"));
  TeskClientSettings settings = Settings();
  // Longer than the 20 s allowed below, so the call can only end in time if the cancel interrupts
  // the wait. It also has to stay under the default budget, or the call would return 503 at once.
  settings.retry_settings.initial_backdown_period = 30000;
  const TeskClient client = Client(settings);
  CancellationContext context;
  auto call = std::async(std::launch::async, [&] { return Get(client, "/busy", {}, {}, context).GetStatus(); });
  // Without this the cancel could come before anything was sent, and the request count at the end
  // of this part would be 0.
  ASSERT_TRUE(server_.WaitForRequests(1));
  const auto cancelled = std::chrono::steady_clock::now();
  context.CancelOperation();
  // The bound is for the assertion only. A future from std::async waits in its destructor, so a
  // call that ignored the cancel would still hold the test until it ended.
  ASSERT_EQ(call.wait_for(20s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 20s);
  EXPECT_EQ(call.get(), -5);
  EXPECT_EQ(server_.Requests().size(), 1u);

  // A cancel that lands after the answer came back but before the back-off
  // began ends the call the same way, not with the answer it would retry.
  CancellationContext late;
  // The condition runs once an answer is in and before the back-off starts, which makes it the
  // exact point for a late cancel. Returning true asks for a retry, so the cancel is what ends the
  // call.
  settings.retry_settings.retry_condition = [&late](const HttpResponse&) {
    late.CancelOperation();
    return true;
  };
  const HttpResponse response = Get(Client(settings), "/busy", {}, {}, late);
  EXPECT_EQ(response.GetStatus(), -5);
  EXPECT_EQ(response.GetResponseAsString(), "Cancelled");
  // One request from the first call and one from this one; the retry asked for was not sent.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(TeskClientTest, BuildsTheRequest) {
  server_.Route("/p", LoopbackAnswer(200, "ok"));
  const TeskClient client = Client(Settings());

  // The two spellings differ only in case and count as one header. Their values are joined with a
  // space and the SDK's own agent follows, giving one line that starts with "A B ".
  Get(client, "/p", {}, {{"User-Agent", "A"}, {"user-agent", "B"}, {"X-Trace", "7"}});
  // Given as b then a, but sent sorted by name, with the space encoded: a=1%202&b=2.
  Get(client, "/p", {{"b", "2"}, {"a", "1 2"}});
  const auto body = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'{', '}'});
  // A body and form parameters are given together: the body is sent, and the form parameter turns
  // up neither in it nor in the target.
  client.CallApi("/p", "POST", {}, {}, Parameters{{"form", "ignored"}}, body, "application/json", {});

  const auto requests = server_.Requests();
  // An assertion that ends the test, since the lines below index into the vector.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].HeaderCount("User-Agent"), 1u);
  EXPECT_EQ(requests[0].Header("User-Agent"), std::string("A B ") + kSdkAgent);
  EXPECT_EQ(requests[0].Header("X-Trace"), "7");
  // Content-Type belongs to a body; a GET without one does not carry it, not even with an empty
  // value.
  EXPECT_EQ(requests[0].HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(requests[1].target, "/p?a=1%202&b=2");
  EXPECT_EQ(requests[1].Header("User-Agent"), kSdkAgent);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].body, "{}");
  EXPECT_EQ(requests[2].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].target, "/p");
}

TEST_F(TeskClientTest, RefusesBeforeSending) {
  // Each refusal has its own status: -4 without a network, -3 for a base URL without a protocol.
  TeskClientSettings without_network = Settings();
  without_network.network_request_handler = nullptr;
  const HttpResponse offline = Get(Client(without_network), "/p");
  EXPECT_EQ(offline.GetStatus(), -4);
  EXPECT_EQ(offline.GetResponseAsString(), "Network request handler is empty.");
  // A default-constructed client can be called: it has no network either and answers -4 in place
  // of crashing.
  EXPECT_EQ(Get(TeskClient(), "/p").GetStatus(), -4);

  const HttpResponse no_protocol = Get(TeskClient(Settings(), "ftp://x"), "/p");
  EXPECT_EQ(no_protocol.GetStatus(), -3);
  EXPECT_EQ(no_protocol.GetResponseAsString(), "Base URI does not contain a protocol");
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TeskClientTest, ApiKeyIsAppendedEncoded) {
  server_.Route("/k", LoopbackAnswer(200, "ok"));
  TeskClientSettings settings = Settings();
  // The provider captures the key by reference, so changing the variable later shows that the key
  // is fetched anew for each call and not kept from the first.
  std::string key = "key-1";
  // authentication_settings starts out empty and has to be given a value before a provider can be
  // stored in it.
  settings.authentication_settings.emplace();
  settings.authentication_settings->api_key_provider = [&key] { return key; };
  const TeskClient client = Client(settings);

  Get(client, "/k");
  Get(client, "/k", {{"q", "1"}});
  // A key cannot end its own parameter or add another.
  key = "a&b=c";
  Get(client, "/k");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/k?apiKey=key-1");
  // The key comes after the caller's own query and is joined with &; without a query it follows
  // the ?.
  EXPECT_EQ(requests[1].target, "/k?q=1&apiKey=key-1");
  // & becomes %26 and = becomes %3D, so the whole string stays the value of apiKey.
  EXPECT_EQ(requests[2].target, "/k?apiKey=a%26b%3Dc");
}

TEST_F(TeskClientTest, LoggedUrlsHideTheApiKey) {
  TeskClientSettings settings = Settings();
  // One attempt per call, so each of the two failures is reported after a single try.
  settings.retry_settings.max_attempts = 0;
  settings.authentication_settings.emplace();
  settings.authentication_settings->api_key_provider = [] { return "s3cr3t"; };
  LogCapture log;
  // Passes the protocol check, and the network refuses its scheme.
  const HttpResponse refused = Get(TeskClient(settings, "ftp://127.0.0.1/http://"), "/x");
  EXPECT_EQ(refused.GetStatus(), -1);
  const std::string failed = log.WaitForLine(
      [](const std::string& line) { return line.find("SendRequest: sending request failed") != std::string::npos; });
  // The base ends in // and the path begins with /, hence three slashes. The name apiKey stays
  // readable and only its value is masked.
  EXPECT_NE(failed.find("url=ftp://127.0.0.1/http:///x?apiKey=******"), std::string::npos) << failed;

  server_.Route("/hang", LoopbackAnswer().Hang());
  settings.retry_settings.timeout = 1;
  EXPECT_EQ(Get(Client(settings), "/hang").GetStatus(), -7);
  const std::string timed_out = log.WaitForLine(
      [](const std::string& line) { return line.find("Request timed out") != std::string::npos; });
  // The closing quote directly after the stars shows that nothing of the key follows the mask.
  EXPECT_NE(timed_out.find("/hang?apiKey=******'"), std::string::npos) << timed_out;
  // Goes through all captured lines, so a key that leaked into some other message is found as
  // well.
  for (const std::string& line : log.Lines()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
  }
}

TEST_F(TeskClientTest, BearerTokenFromTheProvider) {
  server_.Route("/t", LoopbackAnswer(200, "ok"));
  TeskClientSettings settings = Settings();
  std::string token = "tok-1";
  // Counts how often the provider is asked. The three calls below give 3, the one with the empty
  // token included, so a token is not reused between calls.
  std::atomic<int> asked{0};
  settings.authentication_settings = TokenSettings([&](CancellationContext&) -> TokenResponse {
    ++asked;
    return OauthToken(token, 0);
  });
  const TeskClient client = Client(settings);

  EXPECT_EQ(Get(client, "/t").GetStatus(), 200);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("Authorization"), "Bearer tok-1");
  // The loopback name counts as local too.
  EXPECT_EQ(Get(TeskClient(settings, "http://localhost:" + std::to_string(server_.Port())), "/t").GetStatus(), 200);

  // The lambda holds the variable by reference, so the next answer is a successful one with an
  // empty token.
  token.clear();
  const HttpResponse empty = Get(client, "/t");
  // An empty token ends the call with -2; sending a bare "Bearer " header would leave the refusal
  // to the service. The count of 2 below confirms that no third request left.
  EXPECT_EQ(empty.GetStatus(), -2);
  EXPECT_EQ(empty.GetResponseAsString(), "Invalid bearer token.");
  EXPECT_EQ(server_.Requests().size(), 2u);
  EXPECT_EQ(asked.load(), 3);
}

TEST_F(TeskClientTest, FailedTokenProviderNeverLooksLikeSuccess) {
  // Pairs the provider's error with the status the call must return. Kinds without an HTTP status
  // get a negative one, and a real failure such as 401 passes through unchanged.
  struct Case {
    const char* name;
    ApiError error;
    std::int32_t status;
  };
  for (const Case& c : {Case{"offline sign-in", ApiError(ErrorCode::kNetworkConnection, "Cannot sign in while offline"), -1},
                        Case{"time-out", ApiError(ErrorCode::kRequestTimeout, "slow"), -7},
                        Case{"unknown kind", ApiError(ErrorCode::kUnknown, "odd"), -9},
                        Case{"cancelled", ApiError(ErrorCode::kCancelled, "stop"), -5},
                        Case{"invalid token answer", ApiError(ErrorCode::kInvalidResponse, "Invalid token answer"), -10},
                        Case{"HTTP failure", ApiError(401, "denied"), 401},
                        Case{"status in the success band", ApiError(200, "bad body"), -9}}) {
    SCOPED_TRACE(c.name);
    TeskClientSettings settings = Settings();
    settings.authentication_settings = TokenSettings([&c](CancellationContext&) -> TokenResponse { return c.error; });
    const HttpResponse response = Get(Client(settings), "/t");
    EXPECT_EQ(response.GetStatus(), c.status);
    EXPECT_EQ(response.GetResponseAsString(), c.error.GetMessage());
    // The status maps back onto the provider's kind of failure.
    EXPECT_EQ(ApiError(response.GetStatus(), "").GetErrorCode(), c.error.GetErrorCode());
  }
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(TeskClientTest, BearerTokenNeverTravelsInTheClear) {
  TeskClientSettings settings = Settings();
  // Stays at 0: the address is checked before the provider is asked, so no sign-in is made for a
  // token that could not be sent.
  std::atomic<int> asked{0};
  settings.authentication_settings = TokenSettings([&asked](CancellationContext&) -> TokenResponse {
    ++asked;
    return OauthToken("tok", 0);
  });
  // The first is plain http to a host that is not local. The other two contain a protocol further
  // inside, which satisfies the protocol check but must not pass for an https or local address
  // here.
  for (const char* base_url : {"http://lookup.example.invalid", "ftp://x/https://y", "/relative/http://"}) {
    SCOPED_TRACE(base_url);
    const HttpResponse response = Get(TeskClient(settings, base_url), "/t");
    EXPECT_EQ(response.GetStatus(), -2);
    EXPECT_NE(response.GetResponseAsString().find("Bearer token not sent"), std::string::npos);
  }
  EXPECT_EQ(asked.load(), 0);
}

// A value that would add header lines of its own never leaves: the call ends
// before anything is sent, whichever header carries it.
TEST_F(TeskClientTest, HeaderHoldingALineBreakOrNulIsNeverSent) {
  // The path has an answer, so a request that did get out would return 200 and the status checks
  // would fail.
  server_.Route("/t", LoopbackAnswer(200, "ok"));
  TeskClientSettings settings = Settings();
  settings.authentication_settings = TokenSettings(
      [](CancellationContext&) -> TokenResponse { return OauthToken("tok\r\nX-Injected: yes", 0); });
  const HttpResponse by_token = Get(Client(settings), "/t");
  EXPECT_EQ(by_token.GetStatus(), -9);
  EXPECT_EQ(by_token.GetResponseAsString(), "Request not sent: a header holds CR, LF or NUL");
  // The length is passed explicitly because a plain literal would end at the NUL and become just
  // "a".
  const HttpResponse by_caller = Get(Client(Settings()), "/t", {}, {{"X-Tag", std::string("a\0b", 3)}});
  EXPECT_EQ(by_caller.GetStatus(), -9);
  EXPECT_TRUE(server_.Requests().empty());
}

// An answer is stopped at its ceiling as it arrives: a collected one at the
// settings' small ceiling, a streamed one at the ceiling its call names.
TEST_F(TeskClientTest, AnswersPastTheirCeilingFailAsInvalidResponses) {
  // 262144 bytes: the 4096-byte piece is repeated 64 times. That is above both ceilings used
  // below, 65536 and 100000.
  constexpr std::uint64_t kBody = 256 * 1024;
  server_.Route("/big", LoopbackAnswer(200, std::string(4096, 'b')).Chunked(1024).Repeat(kBody / 4096));
  TeskClientSettings settings = Settings();
  settings.max_buffered_response_size = 64 * 1024;
  const TeskClient client = Client(settings);
  const HttpResponse collected = Get(client, "/big");
  EXPECT_EQ(collected.GetStatus(), -10);
  EXPECT_EQ(collected.GetResponseAsString(), "Response too large: more than 65536 bytes");
  // A caller that rebuilds an error from this response sees an invalid response and not a network
  // fault.
  const ApiError error(collected.GetStatus(), collected.GetResponseAsString());
  EXPECT_EQ(error.GetErrorCode(), ErrorCode::kInvalidResponse);
  EXPECT_EQ(server_.Requests().size(), 1u);  // never retried

  std::uint64_t streamed = 0;
  const TeskClient::DataCallback count = [&streamed](const std::uint8_t*, std::uint64_t, std::uint64_t length) {
    streamed += length;
  };
  // The last argument is this call's own ceiling, which replaces the small one from the settings.
  EXPECT_EQ(client.CallApi("/big", "GET", {}, {}, count, nullptr, "", {}, 100000).GetStatus(), -10);
  // The callback never receives bytes past the ceiling, so a consumer can size its storage by it.
  // It may well have received a first part before the call failed.
  EXPECT_LE(streamed, 100000u);
  // Without a ceiling of its own, a streamed answer has the network's
  // default, far above the ceiling of collected answers.
  streamed = 0;
  EXPECT_EQ(client.CallApi("/big", "GET", {}, {}, count, nullptr, "", {}).GetStatus(), 200);
  // The same client refused this body when collecting it, so max_buffered_response_size does not
  // limit streamed answers.
  EXPECT_EQ(streamed, kBody);
}

TEST_F(TeskClientTest, DataCallbackReceivesTheBody) {
  const std::string body(100000, 'x');
  // The body goes out in 100 chunks of 1000 bytes, so the callback has to put pieces together.
  server_.Route("/d", LoopbackAnswer(200, body).Chunked(1000));
  std::string received;
  std::uint64_t next_offset = 0;
  bool in_order = true;
  const HttpResponse response = Client(Settings()).CallApi(
      "/d", "GET", {}, {},
      [&](const std::uint8_t* data, std::uint64_t offset, std::uint64_t length) {
        // Each piece must begin where the one before ended: after offset 0 with length n the next
        // offset has to be n. A gap, an overlap or a swap leaves in_order false for good.
        in_order = in_order && offset == next_offset;
        next_offset = offset + length;
        received.append(reinterpret_cast<const char*>(data), length);
      },
      nullptr, "", {});
  EXPECT_EQ(response.GetStatus(), 200);
  EXPECT_TRUE(in_order);
  EXPECT_EQ(received, body);
  // Bytes handed to a callback are not collected a second time in the response.
  EXPECT_EQ(response.GetResponseAsString(), "");
}

TEST_F(TeskClientTest, ResponseCarriesHeadersAndNetworkFailures) {
  server_.Route("/h", LoopbackAnswer(201, "made").Header("X-One", "1").Header("X-Two", "2"));
  const HttpResponse made = Get(Client(Settings()), "/h");
  EXPECT_EQ(made.GetStatus(), 201);
  const auto& headers = made.GetHeaders();
  const auto one = std::find(headers.begin(), headers.end(), tesk::http::Header("X-One", "1"));
  const auto two = std::find(headers.begin(), headers.end(), tesk::http::Header("X-Two", "2"));
  // Comparing the positions shows that the headers keep the order in which the server sent them.
  EXPECT_TRUE(one != headers.end() && two != headers.end() && one < two);

  // A body cut short: the network's failure, with its text and no headers.
  server_.Route("/short", LoopbackAnswer(200, "short").AnnounceLength(100));
  TeskClientSettings settings = Settings();
  settings.retry_settings.max_attempts = 0;
  const HttpResponse failed = Get(Client(settings), "/short");
  // Five bytes arrive where 100 were announced. The status is negative even though the server's
  // status line said 200, so a truncated body cannot be taken for a whole one.
  EXPECT_LT(failed.GetStatus(), 0);
  EXPECT_FALSE(failed.GetResponseAsString().empty());
  EXPECT_TRUE(failed.GetHeaders().empty());
}

TEST_F(TeskClientTest, ManyThreadsShareOneClient) {
  // Echoes the path, so an answer delivered to the wrong caller shows up as a wrong body.
  server_.Route("/c/*", [](const tesk::test::RecordedRequest& request) { return LoopbackAnswer(200, request.path); });
  // A finished request frees its slot only after its completion is handed
  // over: twice the slots of the callers, so that none is refused as overload.
  TeskClientSettings settings = Settings();
  settings.network_request_handler = tesk::client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(16);
  const TeskClient client = Client(settings);
  std::vector<std::future<bool>> callers;
  for (int thread = 0; thread < 8; ++thread) {
    callers.push_back(std::async(std::launch::async, [&client, thread] {
      bool all_right = true;
      for (int call = 0; call < 5; ++call) {
        const std::string path = "/c/" + std::to_string(thread) + "-" + std::to_string(call);
        // Each call uses a short-lived copy of the client. Its destruction must not cancel or wait
        // for requests that other copies still have running.
        const HttpResponse response = Get(TeskClient(client), path);
        all_right = all_right && response.GetStatus() == 200 && response.GetResponseAsString() == path;
      }
      // The result travels back through the future and is checked on the test's own thread.
      return all_right;
    }));
  }
  for (auto& caller : callers) {
    EXPECT_TRUE(caller.get());
  }
  // 8 threads with 5 calls each: 40 requests, none lost and none repeated.
  EXPECT_EQ(server_.Requests().size(), 40u);
}

TEST_F(TeskClientTest, CopiesShareTheBaseUrl) {
  TeskClient client(Settings(), "http://a");
  const TeskClient copy = client;
  // Set on the original, yet seen through a const copy: the address lives in state that the copies
  // share.
  client.SetBaseUrl("http://b");
  EXPECT_EQ(copy.GetBaseUrl(), "http://b");
  EXPECT_EQ(TeskClient().GetBaseUrl(), "");
}

TEST(PendingUrlRequestsTest, CancelsAndWaitsForEveryRequest) {
  using tesk::client::PendingUrlRequest;
  LogCapture log;
  {
    // The last copy of a client drains an empty registry without a word.
    const TeskClient client;
  }
  EXPECT_FALSE(log.Contains("CancelAllAndWait"));

  tesk::client::PendingUrlRequests requests;
  // With nothing registered there is nothing to wait for, so the result is true.
  EXPECT_TRUE(requests.CancelAllAndWait(10ms));
  // One finishes when cancelled, one never does.
  auto finishing = std::make_shared<PendingUrlRequest>();
  finishing->SetRequestId(3);
  // The token returned here is what cancelling the context runs, and it reports completion at
  // once. It holds a raw pointer because a shared_ptr would let the request keep itself alive
  // through its own context.
  finishing->GetCancellationContext().ExecuteOrCancelled([&finishing] {
    return tesk::client::CancellationToken([request = finishing.get()] { request->NotifyCompletion(); });
  });
  // No cancel action is attached, so cancelling it changes its state but never completes it.
  auto stuck = std::make_shared<PendingUrlRequest>();
  stuck->SetRequestId(7);
  requests.InsertPending("http://h/a", finishing);
  requests.InsertCancelled("http://h/b", stuck);

  // False because one request is still open after 50 ms. Both contexts are cancelled all the same,
  // whichever of the two groups the request was in.
  EXPECT_FALSE(requests.CancelAllAndWait(50ms));
  EXPECT_TRUE(finishing->GetCancellationContext().IsCancelled());
  EXPECT_TRUE(stuck->GetCancellationContext().IsCancelled());
  EXPECT_TRUE(log.Contains("CancelAllAndWait, pending_requests=1, cancelled_requests=1, current_thread_id="));
  EXPECT_TRUE(log.Contains("CancelAllAndWait, timeout on cancelled, request_id=7"));
  // The pending request completed when it was cancelled, so only the stuck one is named.
  EXPECT_FALSE(log.Contains("timeout on pending"));

  // Both finish now, so the registry's own drain at its end returns at once.
  finishing->NotifyCompletion();
  stuck->NotifyCompletion();
}

}  // namespace
