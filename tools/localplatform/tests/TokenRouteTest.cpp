/*
 * Checks the sign-in route of a local platform service by sending it signed requests over raw HTTP
 * and reading back the status, the error code and the service's request log. Headers come from the
 * same signing function that real clients use, then are sent as they are or altered, so one
 * refusal can be provoked at a time. The fixture starts the service in its constructor, and
 * GoogleTest builds a new fixture for each test. A signature covers its URL and timestamp, and a
 * nonce is good for one accepted request, so nearly every request here signs a header of its own.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/authentication/AuthorizationHeader.h"
#include "platform/authentication/NonceGenerator.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "tools/localplatform/SignatureChecker.h"
#include "tools/localplatform/tests/LocalPlatformFixture.h"
#include "tools/localplatform/tests/RawHttp.h"

namespace tesk::localplatform::testing {
namespace {

using authentication::AccessKeyCredentials;
using authentication::GenerateAuthorizationHeader;

std::int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class TokenRouteTest : public LocalPlatformFixture {
 protected:
  TokenRouteTest() { Start(); }

  /// A sign-in POST carrying `authorization` (none when empty), sent raw.
  std::string Post(const std::string& authorization, const std::string& body = R"({"grantType":"client_credentials"})") {
    // Content-Length is taken from the body's byte count, so any body given here stays correctly
    // framed.
    std::string request = "POST /oauth2/token HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service_->Port()) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n";
    if (!authorization.empty()) {
      request += "Authorization: " + authorization + "\r\n";
    }
    return SendRaw(service_->Port(), request + "Connection: close\r\n\r\n" + body);
  }

  // `url` is only what gets signed: Post sends to the token route whatever it says, which is how a
  // signature for another port or path is tried. The default timestamp is read anew at each call,
  // and null credentials mean the fixture's own.
  std::string Header(const std::string& url, const std::string& nonce, std::int64_t timestamp = SecondsNow(),
                     const AccessKeyCredentials* credentials = nullptr) const {
    return GenerateAuthorizationHeader(credentials ? *credentials : *credentials_, url, timestamp, nonce);
  }

  std::string TokenUrl() const { return service_->TokenEndpointUrl(); }
};

TEST_F(TokenRouteTest, CheckerVerifiesTheSignersGoldenHeader) {
  // One checker serves all four checks because it remembers nonces, and their order matters. The
  // wrong URL and the late clock come first and must not spend the nonce, or the third check could
  // not be accepted. An age of 300 seconds still passes and 301 is stale; the last check fails on
  // the nonce alone.
  SignatureChecker checker(AccessKeyCredentials("my+key id", "s3c+ret &x"));
  const std::string golden =
      "OAuth oauth_consumer_key=\"my%2Bkey%20id\",oauth_nonce=\"0f8fad5b-d9cb-469f-a165-70867728950e\","
      "oauth_signature_method=\"HMAC-SHA256\",oauth_timestamp=\"1700000000\",oauth_version=\"1.0\","
      "oauth_signature=\"qUJKnEYikIO%2FQpGpX0%2Fo19fLZ8TJmdvWfsNzyAXiby8%3D\"";
  const std::string url = "https://account.example/oauth2/token?a=1&b=2";
  EXPECT_EQ(checker.Check(golden, "https://account.example/oauth2/token?a=1&b=3", 1700000000),
            SignatureChecker::Result::kBadSignature);
  EXPECT_EQ(checker.Check(golden, url, 1700000000 + 301), SignatureChecker::Result::kStaleTimestamp);
  EXPECT_EQ(checker.Check(golden, url, 1700000000 + 300), SignatureChecker::Result::kAccepted);
  EXPECT_EQ(checker.Check(golden, url, 1700000000), SignatureChecker::Result::kReusedNonce);
}

TEST_F(TokenRouteTest, SignedInClientReadsData) {
  const auto metadata = ServiceClient(kUlvo, "metadata");
  const auto latest = dataservice::read::MetadataApi::GetLatestCatalogVersion(metadata, -1, std::nullopt, {});
  ASSERT_TRUE(latest.IsSuccessful()) << latest.GetError().GetMessage();
  const auto log = service_->RequestLog();
  // Stops the test here if the log is short, since the lines below index its first and last
  // entries.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/oauth2/token");
  EXPECT_EQ(log[0].status, 200);
  // The sign-in itself carries a signature, not a bearer token; only the read that follows has one
  // to show.
  EXPECT_FALSE(log[0].valid_bearer);
  EXPECT_EQ(log.back().status, 200);
  EXPECT_TRUE(log.back().valid_bearer);
  EXPECT_EQ(log.back().ToLine(), "GET /direct/v1/metadata/catalogs/" + std::string(kUlvo) +
                                     "/versions/latest?startVersion=-1 200 bearer=yes");
}

TEST_F(TokenRouteTest, RefusedSignaturesAnswer401WithAnErrorCode) {
  const std::string nonce = authentication::GenerateNonce();
  std::string changed_byte = Header(TokenUrl(), authentication::GenerateNonce());
  // 17 is the length of `oauth_signature="`, so this is the first byte of the value. The `="`
  // keeps the search from stopping at oauth_signature_method.
  const std::size_t signature = changed_byte.find("oauth_signature=\"") + 17;
  // An 'A' becomes 'B' and anything else becomes 'A', so the byte differs whatever the signature
  // was.
  changed_byte[signature] = changed_byte[signature] == 'A' ? 'B' : 'A';
  const AccessKeyCredentials other_secret(credentials_->key_id, credentials_->secret + "x");
  const AccessKeyCredentials other_key(credentials_->key_id + "x", credentials_->secret);
  // The neighbouring port, wrapping to 1 because 65536 is not a port.
  const std::string other_port =
      "http://127.0.0.1:" + std::to_string(service_->Port() == 65535 ? 1 : service_->Port() + 1) + "/oauth2/token";

  // A parameter changed after signing: the signature no longer covers it.
  const auto changed = [&](const std::string& name, const std::string& value) {
    std::string header = Header(TokenUrl(), authentication::GenerateNonce());
    // Skips the name and its `="`: for oauth_version that is 13 + 2 = 15 characters, and the
    // replacement runs to the closing quote.
    const std::size_t start = header.find(name + "=\"") + name.size() + 2;
    return header.replace(start, header.find('"', start) - start, value);
  };
  struct Case {
    const char* name;
    std::string header;
    const char* code;
  };
  // Each signed header has its own nonce, so no case is refused for reuse. Changing the method or
  // version also breaks the signature, yet 401301 is expected, so those values have to be judged
  // before the signature is.
  const Case cases[] = {
      {"changed signature byte", changed_byte, "401302"},
      {"other secret", Header(TokenUrl(), authentication::GenerateNonce(), SecondsNow(), &other_secret), "401302"},
      {"other key id", Header(TokenUrl(), authentication::GenerateNonce(), SecondsNow(), &other_key), "401301"},
      {"other port", Header(other_port, authentication::GenerateNonce()), "401302"},
      {"other path", Header(service_->Origin() + "/oauth2/token2", authentication::GenerateNonce()), "401302"},
      {"https", Header("https://127.0.0.1:" + std::to_string(service_->Port()) + "/oauth2/token",
                       authentication::GenerateNonce()),
       "401302"},
      {"changed timestamp", changed("oauth_timestamp", std::to_string(SecondsNow() + 1)), "401302"},
      {"changed nonce", changed("oauth_nonce", authentication::GenerateNonce()), "401302"},
      {"other method", changed("oauth_signature_method", "HMAC-SHA1"), "401301"},
      {"other version", changed("oauth_version", "1.1"), "401301"},
      {"timestamp with leading zero", changed("oauth_timestamp", "0" + std::to_string(SecondsNow())), "401300"},
      {"missing header", "", "401300"},
      {"not OAuth", "Bearer abc", "401300"},
      {"stale", Header(TokenUrl(), authentication::GenerateNonce(), SecondsNow() - 3600), "401204"},
  };
  for (const Case& c : cases) {
    const std::string answer = Post(c.header);
    EXPECT_EQ(RawStatus(answer), 401) << c.name;
    // The code is matched together with the opening brace, so errorCode must be the first member
    // of the answer's JSON.
    EXPECT_NE(answer.find(std::string("{\"errorCode\":") + c.code), std::string::npos) << c.name << "\n" << answer;
    EXPECT_EQ(answer.find("accessToken"), std::string::npos) << c.name;
  }

  // The same header twice: the nonce is spent.
  const std::string once = Header(TokenUrl(), nonce);
  EXPECT_EQ(RawStatus(Post(once)), 200);
  const std::string again = Post(once);
  EXPECT_EQ(RawStatus(again), 401);
  EXPECT_NE(again.find("{\"errorCode\":401303"), std::string::npos);

  // A valid signature with another grant is a bad request, not a sign-in.
  const std::string wrong_grant = Post(Header(TokenUrl(), authentication::GenerateNonce()), R"({"grantType":"password"})");
  EXPECT_EQ(RawStatus(wrong_grant), 400);
  EXPECT_EQ(RawStatus(Post(Header(TokenUrl(), authentication::GenerateNonce()), "{}")), 400);
}

TEST_F(TokenRouteTest, StaleClockIsCorrectedFromTheDateHeader) {
  // With the service an hour ahead, a header signed by the local clock looks 3600 seconds old, far
  // past the 300 allowed.
  service_->SetClockOffset(std::chrono::hours(1));
  const std::string refused = Post(Header(TokenUrl(), authentication::GenerateNonce()));
  EXPECT_EQ(RawStatus(refused), 401);
  EXPECT_NE(refused.find("{\"errorCode\":401204"), std::string::npos);
  EXPECT_NE(refused.find("\r\nDate: "), std::string::npos);
  EXPECT_NE(refused.find(" GMT\r\n"), std::string::npos);

  authentication::TokenProvider<300> provider(TokenSettings());
  client::CancellationContext context;
  const auto token = provider(context);
  ASSERT_TRUE(token.IsSuccessful()) << token.GetError().GetMessage();
  std::vector<int> statuses;
  for (const auto& entry : service_->RequestLog()) {
    if (entry.target == "/oauth2/token") {
      statuses.push_back(entry.status);
    }
  }
  // The first 401 is the raw post above. The other two belong to the single provider call, which
  // is refused once and then succeeds, so its caller sees only the token.
  EXPECT_EQ(statuses, (std::vector<int>{401, 401, 200}));

  // The time route needs no token and tells the service's time.
  const std::string time = SendRaw(service_->Port(), RawGet("/timestamp"));
  EXPECT_EQ(RawStatus(time), 200);
  const auto at = time.find("{\"timestamp\":");
  // Must stop the test on a miss: npos + 13 would wrap round to 12 and parse unrelated text.
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of `{"timestamp":`, and stoll stops at the first character after the digits.
  // The 5 seconds allow for time passing between the answer and this line.
  EXPECT_NEAR(std::stoll(time.substr(at + 13)), SecondsNow() + 3600, 5);
}

}  // namespace
}  // namespace tesk::localplatform::testing
