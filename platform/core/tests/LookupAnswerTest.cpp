/*
 * Checks how a lookup answer is read, in two halves that share no state. GetMaxAge takes a
 * lifetime from the response headers, and ParseApis turns a JSON body plus that lifetime into a
 * list of entries. Wrong types inside readable JSON lead to skipped elements or empty fields,
 * while a body that is not exactly one JSON object or array fails as a whole.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/client/GetMaxAge.h"
#include "platform/core/client/ParseApis.h"

namespace {
using tesk::client::ErrorCode;
using tesk::client::GetMaxAge;
using tesk::client::ParseApis;
using tesk::http::Headers;

TEST(LookupAnswerTest, MaxAgeFromCacheControl) {
  struct Case {
    Headers headers;
    std::optional<std::int32_t> max_age;
  };
  // The limits of the 32-bit result are still read. One step beyond them, 2147483648 or
  // -2147483649, gives no value rather than a clamped or wrapped one.
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // Blanks after the equals sign are skipped, one sign is taken, and digits are read up to the
  // first other character: "max-age= \t42x" gives 42, but "+-1" gives nothing. The first
  // Cache-Control header alone decides, so "no-store" hides a max-age in a second one.
  for (const Case& c : {
           Case{{{"Cache-Control", "max-age=600"}}, 600},
           Case{{{"X-A", "max-age=1"}, {"CACHE-control", "private, MAX-AGE=600, must-revalidate"}}, 600},
           Case{{{"cache-control", "max-age= \t42x"}}, 42},
           Case{{{"cache-control", "max-age=+7"}}, 7},
           Case{{{"cache-control", "max-age=-5"}}, -5},
           Case{{{"cache-control", "max-age=0007"}}, 7},
           Case{{{"cache-control", "max-age=2147483647"}}, kMax},
           Case{{{"cache-control", "max-age=-2147483648"}}, kMin},
           Case{{}, std::nullopt},
           Case{{{"X-Cache-Control", "max-age=5"}}, std::nullopt},
           Case{{{"cache-control", "no-store"}, {"cache-control", "max-age=5"}}, std::nullopt},
           Case{{{"cache-control", "s-maxage=5"}}, std::nullopt},
           Case{{{"cache-control", "max-age="}}, std::nullopt},
           Case{{{"cache-control", "max-age=abc"}}, std::nullopt},
           Case{{{"cache-control", "max-age=+-1"}}, std::nullopt},
           Case{{{"cache-control", "max-age=2147483648"}}, std::nullopt},
           Case{{{"cache-control", "max-age=-2147483649"}}, std::nullopt},
           Case{{{"cache-control", "max-age=99999999999999999999999"}}, std::nullopt},
       }) {
    // back() needs a non-empty list, and one row has no headers at all.
    SCOPED_TRACE(c.headers.empty() ? std::string("no headers") : c.headers.back().second);
    EXPECT_EQ(GetMaxAge(c.headers), c.max_age);
  }
}

TEST(LookupAnswerTest, ReadsEntriesInOrder) {
  const auto parsed = ParseApis(
      R"( [ {"api":"query","version":"v1","baseURL":"http://q","parameters":{"a":"1","b":"2","a":"3"}},
            {"api":"blob","version":"v2","baseURL":"http://b","extra":[1,{"x":null}]} ] )",
      600);
  ASSERT_TRUE(parsed.IsSuccessful());
  EXPECT_EQ(parsed.GetResult().max_age, 600);
  const auto& apis = parsed.GetResult().apis;
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(apis.size(), 2u);
  EXPECT_EQ(apis[0].GetApi(), "query");
  EXPECT_EQ(apis[0].GetVersion(), "v1");
  EXPECT_EQ(apis[0].GetBaseUrl(), "http://q");
  // A later pair with the same name replaces the earlier value.
  EXPECT_EQ(apis[0].GetParameters(), (tesk::client::Api::Parameters{{"a", "3"}, {"b", "2"}}));
  EXPECT_EQ(apis[1].GetApi(), "blob");
  EXPECT_EQ(apis[1].GetVersion(), "v2");
  EXPECT_TRUE(apis[1].GetParameters().empty());
  // A missing lifetime stays missing; it does not turn into 0.
  EXPECT_FALSE(ParseApis("[]", std::nullopt).GetResult().max_age.has_value());
}

TEST(LookupAnswerTest, WrongTypesReadAsMissing) {
  // Eight elements give four entries: 1, "text", null and [] are no objects and are skipped, while
  // an object with unusable fields still counts.
  const auto parsed = ParseApis(R"([ 1, "text", null, [], {"api":5,"version":["v1"],"baseURL":{}},
                                     {"api":"a","parameters":"p"}, {"api":"b","parameters":{"k":"v","n":1}},
                                     {"api":"c\u0000d"} ])",
                                std::nullopt);
  ASSERT_TRUE(parsed.IsSuccessful());
  const auto& apis = parsed.GetResult().apis;
  ASSERT_EQ(apis.size(), 4u);
  EXPECT_EQ(apis[0].GetApi(), "");
  EXPECT_EQ(apis[0].GetVersion(), "");
  EXPECT_EQ(apis[0].GetBaseUrl(), "");
  EXPECT_EQ(apis[1].GetApi(), "a");
  EXPECT_TRUE(apis[1].GetParameters().empty());
  EXPECT_EQ(apis[2].GetApi(), "b");
  // One value that is no string, "n":1, discards the whole parameter list, "k":"v" included.
  EXPECT_TRUE(apis[2].GetParameters().empty());
  // The explicit length keeps the NUL; without it the literal would end after "c".
  EXPECT_EQ(apis[3].GetApi(), std::string("c\0d", 3));

  // An object root is an answer without entries.
  const auto object = ParseApis(R"({"api":"query"})", 5);
  ASSERT_TRUE(object.IsSuccessful());
  EXPECT_TRUE(object.GetResult().apis.empty());
}

TEST(LookupAnswerTest, UnreadableBodies) {
  // Deep nesting is parsed without recursion: no stack runs out.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(ParseApis(deep, std::nullopt).IsSuccessful());

  for (const std::string& body : std::vector<std::string>{"", " ", "nul", "[1] x", "[1][2]", "\"text\"", "42", "true", "null", "[1,]",
                                 "{\"a\":1,}", "[NaN]", std::string("[]\0", 3),
                                 std::string(100000, '[')}) {
    // Cut to 20 characters, so that the body of 100000 brackets does not flood a failure message.
    SCOPED_TRACE(body.substr(0, 20));
    const auto parsed = ParseApis(body, 60);
    ASSERT_FALSE(parsed.IsSuccessful());
    EXPECT_EQ(parsed.GetError().GetErrorCode(), ErrorCode::kUnknown);
    EXPECT_EQ(parsed.GetError().GetHttpStatus(), -9);
    EXPECT_EQ(parsed.GetError().GetMessage(), "Fail parsing response.");
    EXPECT_FALSE(parsed.GetError().ShouldRetry());
  }
}

}  // namespace
