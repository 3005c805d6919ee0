#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "platform/authentication/SignInResult.h"

namespace {
using tesk::authentication::ParseSignInResult;
using tesk::authentication::SignInResult;

SignInResult Parse(std::int32_t status, const std::string& body) {
  std::istringstream stream(body);
  return ParseSignInResult(status, stream);
}

TEST(SignInResultTest, TokenAnswer) {
  const std::time_t before = std::time(nullptr);
  const auto result = Parse(200, R"({"accessToken":"tok","tokenType":"bearer","expiresIn":3600,"scope":"s"})");
  EXPECT_TRUE(result.IsValid());
  EXPECT_EQ(result.GetStatus(), 200);
  EXPECT_EQ(result.GetAccessToken(), "tok");
  EXPECT_EQ(result.GetTokenType(), "bearer");
  EXPECT_EQ(result.GetScope(), "s");
  EXPECT_EQ(result.GetExpiresIn(), 3600);
  EXPECT_GE(result.GetExpiryTime(), before + 3600);
  EXPECT_LE(result.GetExpiryTime(), std::time(nullptr) + 3600);
  EXPECT_EQ(result.GetFullMessage(), "");
  EXPECT_EQ(Parse(200, R"({"accessToken":"t","tokenType":"b","expiresIn":4294967295})").GetExpiresIn(),
            4294967295LL);
}

TEST(SignInResultTest, AnswersWithoutAToken) {
  const struct {
    const char* name;
    std::int32_t status;
    std::string body;
    std::int32_t expected_status;
    std::int32_t code;
    std::string message;
    std::string full_message;
  } cases[] = {
      {"no tokenType", 200, R"({"accessToken":"t","expiresIn":1})", 503, 0, "Service unavailable", ""},
      {"not JSON", 200, "<html>", 503, 0, "Service unavailable", ""},
      {"array root", 200, R"([{"accessToken":"t","tokenType":"b","expiresIn":1}])", 503, 0, "Service unavailable", ""},
      {"token of the wrong type", 200, R"({"accessToken":5,"tokenType":"b","expiresIn":1})", 503, 0,
       "Service unavailable", ""},
      {"expiresIn negative", 200, R"({"accessToken":"t","tokenType":"b","expiresIn":-1})", 503, 0,
       "Service unavailable", ""},
      {"expiresIn too large", 200, R"({"accessToken":"t","tokenType":"b","expiresIn":4294967296})", 503, 0,
       "Service unavailable", ""},
      {"expiresIn as text", 200, R"({"accessToken":"t","tokenType":"b","expiresIn":"1"})", 503, 0,
       "Service unavailable", ""},
      {"clock error", 401, R"({"errorId":"E1", "errorCode": 401204,"message":"Time is off."})", 401, 401204,
       "Time is off.", R"({"errorId":"E1","errorCode":401204,"message":"Time is off."})"},
      {"401 not JSON", 401, "nope", 401, 0, "Unauthorized", ""},
      {"500 without errorCode", 500, R"({"message":"x"})", 500, 0, "Internal Server Error", ""},
      {"errorCode of the wrong type", 400, R"({"errorCode":"400","message":"x"})", 400, 0, "Bad Request", ""},
      {"message of the wrong type", 400, R"({"errorCode":400,"message":7})", 400, 400, "Bad Request",
       R"({"errorCode":400,"message":7})"},
      {"field errors without a full stop keep the whole message", 400,
       R"({"errorCode":400,"message":"no stop here","errorFields":[]})", 400, 400, "no stop here",
       R"({"errorCode":400,"message":"no stop here","errorFields":[]})"},
  };
  for (const auto& c : cases) {
    const auto result = Parse(c.status, c.body);
    EXPECT_FALSE(result.IsValid()) << c.name;
    EXPECT_EQ(result.GetStatus(), c.expected_status) << c.name;
    EXPECT_EQ(result.GetErrorResponse().code, c.code) << c.name;
    EXPECT_EQ(result.GetErrorResponse().message, c.message) << c.name;
    EXPECT_EQ(result.GetFullMessage(), c.full_message) << c.name;
    EXPECT_EQ(result.GetAccessToken(), "") << c.name;
  }
}

TEST(SignInResultTest, FieldErrorsKeepTheFirstSentence) {
  const auto result = Parse(400, R"({"errorCode":400300,"errorId":"id-1",
      "message":"Invalid request. Two fields are wrong.",
      "errorFields":[{"name":"a","errorCode":1,"message":"bad a"},
                     {"name":"b","message":"bad b"},
                     {"name":"c"}, 5, {"message":7},
                     {"errorCode":"x","message":"bad d"}]})");
  EXPECT_EQ(result.GetErrorResponse().code, 400300);
  EXPECT_EQ(result.GetErrorResponse().error_id, "id-1");
  EXPECT_EQ(result.GetErrorResponse().message, "Invalid request.");
  const auto& fields = result.GetErrorFields();
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "a");
  EXPECT_EQ(fields[0].code, 1);
  EXPECT_EQ(fields[0].message, "bad a");
  EXPECT_EQ(fields[1].name, "b");
  EXPECT_EQ(fields[1].code, 0);
  EXPECT_EQ(fields[2].name, "");
  EXPECT_EQ(fields[2].message, "bad d");
}

TEST(SignInResultTest, DefaultAndDeeplyNestedAnswers) {
  const SignInResult none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetStatus(), 503);
  EXPECT_EQ(none.GetErrorResponse().message, "Service unavailable");

  // Nesting far beyond any stack's depth is refused cleanly.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const auto result = Parse(200, deep);
  EXPECT_FALSE(result.IsValid());
  EXPECT_EQ(result.GetStatus(), 503);

  // An error answer is written back as text; a deep one is refused first.
  const auto deep_error =
      Parse(400, R"({"errorCode":1,"x":)" + std::string(200000, '[') + std::string(200000, ']') + "}");
  EXPECT_EQ(deep_error.GetErrorResponse().code, 0);
  EXPECT_EQ(deep_error.GetErrorResponse().message, "Bad Request");
  EXPECT_EQ(deep_error.GetFullMessage(), "");
}

}  // namespace
