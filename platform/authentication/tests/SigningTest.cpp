#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "platform/authentication/AuthorizationHeader.h"
#include "platform/authentication/NonceGenerator.h"

namespace {
using tesk::authentication::AccessKeyCredentials;

TEST(SigningTest, HeaderMatchesAnIndependentSignature) {
  // Golden value computed once with an independent OAuth/HMAC implementation.
  const AccessKeyCredentials credentials("my+key id", "s3c+ret &x");
  const std::string header = tesk::authentication::GenerateAuthorizationHeader(
      credentials, "https://account.example/oauth2/token?a=1&b=2", 1700000000,
      "0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_EQ(header,
            "OAuth oauth_consumer_key=\"my%2Bkey%20id\",oauth_nonce=\"0f8fad5b-d9cb-469f-a165-70867728950e\","
            "oauth_signature_method=\"HMAC-SHA256\",oauth_timestamp=\"1700000000\",oauth_version=\"1.0\","
            "oauth_signature=\"qUJKnEYikIO%2FQpGpX0%2Fo19fLZ8TJmdvWfsNzyAXiby8%3D\"");
  EXPECT_EQ(header.find(' '), 5u);
  EXPECT_EQ(header.find(' ', 6), std::string::npos);
  EXPECT_EQ(header.find('\n'), std::string::npos);

  const std::string negative =
      tesk::authentication::GenerateAuthorizationHeader(credentials, "https://a/b", -5, "n");
  EXPECT_NE(negative.find("oauth_timestamp=\"-5\""), std::string::npos);
}

TEST(SigningTest, NoncesAreRandomVersion4Uuids) {
  const std::regex shape("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  tesk::authentication::NonceGenerator own_generator;
  for (int i = 0; i < 200; ++i) {
    const std::string nonce = i % 2 ? tesk::authentication::GenerateNonce() : own_generator.Generate();
    EXPECT_TRUE(std::regex_match(nonce, shape)) << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
