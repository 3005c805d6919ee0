/*
 * Holds ParseOAuthHeader to two duties: to read what GenerateAuthorizationHeader writes, and to
 * return no value for headers outside that form. The first test signs a header and parses it back,
 * so writer and reader are checked against each other. The second feeds in hand-made variants of a
 * header with six fields.
 */
#include <gtest/gtest.h>

#include "platform/authentication/AuthorizationHeader.h"
#include "tools/localplatform/OAuthHeader.h"

namespace tesk::localplatform::testing {
namespace {

TEST(OAuthHeaderTest, ReadsTheSignersHeaderDecodingEachValueOnce) {
  // The key holds a plus, a blank and a literal %41, so one decoding too many would show: %41
  // would come back as A.
  const auto header = ParseOAuthHeader(authentication::GenerateAuthorizationHeader(
      authentication::AccessKeyCredentials("my+key id%41", "secret"), "http://127.0.0.1:1/oauth2/token", -5, "n o"));
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->consumer_key, "my+key id%41");
  EXPECT_EQ(header->nonce, "n o");
  EXPECT_EQ(header->signature_method, "HMAC-SHA256");
  EXPECT_EQ(header->timestamp, "-5");
  EXPECT_EQ(header->version, "1.0");
  // An HMAC-SHA256 digest has 32 bytes, which base64 writes as 44 characters, padding included.
  EXPECT_EQ(header->signature.size(), 44u);

  // A blank after each comma is accepted as well.
  const auto spaced = ParseOAuthHeader(
      "OAuth oauth_consumer_key=\"k\", oauth_nonce=\"n\", oauth_signature_method=\"m\", oauth_timestamp=\"1\", "
      "oauth_version=\"v\", oauth_signature=\"s\"");
  ASSERT_TRUE(spaced.has_value());
  EXPECT_EQ(spaced->signature, "s");
}

TEST(OAuthHeaderTest, RefusesAnythingElse) {
  const std::string six =
      "oauth_consumer_key=\"k\",oauth_nonce=\"n\",oauth_signature_method=\"m\",oauth_timestamp=\"1\","
      "oauth_version=\"v\",oauth_signature=\"s\"";
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"other scheme", "Bearer " + six},
      {"scheme in other case", "oauth " + six},
      {"one missing", "OAuth oauth_consumer_key=\"k\",oauth_nonce=\"n\",oauth_signature_method=\"m\","
                      "oauth_timestamp=\"1\",oauth_version=\"v\""},
      {"repeated", "OAuth " + six + ",oauth_nonce=\"n\""},
      {"unknown name", "OAuth " + six + ",realm=\"r\""},
      {"unquoted", "OAuth oauth_consumer_key=k," + six.substr(22)},
      {"unterminated", "OAuth " + six.substr(0, six.size() - 1)},
      {"trailing comma", "OAuth " + six + ","},
      {"text after a value", "OAuth " + six + "x"},
      {"broken escape", "OAuth " + six.substr(0, six.size() - 2) + "%4\""},
  };
  for (const auto& [name, value] : cases) {
    EXPECT_FALSE(ParseOAuthHeader(value).has_value()) << name;
  }
}

}  // namespace
}  // namespace tesk::localplatform::testing
