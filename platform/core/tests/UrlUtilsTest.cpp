/*
 * Checks the text helpers used to build requests: URL assembly and percent encoding, Base64, and
 * header lookup that ignores case. The encoders return new text, while extracting the user agent
 * also changes the header list it is given. Many cases sit at edges, such as empty text, offsets
 * at or past the end, and bytes that are not printable.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/utils/Base64.h"
#include "platform/core/utils/HeaderUtils.h"
#include "platform/core/utils/Url.h"

namespace {
using namespace tesk::utils;

TEST(UrlUtilsTest, CreateUrl) {
  EXPECT_EQ(CreateUrl("https://h.test", "/v1/x", {}), "https://h.test/v1/x");
  // Parameters are sorted by key, and a space becomes %20, not a plus sign.
  EXPECT_EQ(CreateUrl("https://h.test", "/p", {{"b", "2"}, {"a", "1 2"}}), "https://h.test/p?a=1%202&b=2");
  // Equal keys keep their insertion order; encoded keys and values; the path
  // is taken as it is, "?" included.
  EXPECT_EQ(CreateUrl("http://h", "/p?x=1", {{"k", "2"}, {"k", "1"}, {"a&b", "c=d"}}),
            "http://h/p?x=1?a%26b=c%3Dd&k=2&k=1");
}

TEST(UrlUtilsTest, UrlEncode) {
  const std::string unreserved = "ABCXYZabcxyz0189-._~";
  EXPECT_EQ(UrlEncode(unreserved), unreserved);
  EXPECT_EQ(UrlEncode("/?=&"), "%2F%3F%3D%26");
  // Encoding works byte by byte with uppercase hex digits, so a two-byte UTF-8 character gives two
  // escapes.
  EXPECT_EQ(UrlEncode("\xC3\xA9 +"), "%C3%A9%20%2B");
  // The explicit length keeps the zero byte; without it the string would end before it.
  EXPECT_EQ(UrlEncode(std::string("\0\x7F", 2)), "%00%7F");
  EXPECT_EQ(UrlEncode(""), "");
}

TEST(UrlUtilsTest, UrlEncodePathSegment) {
  EXPECT_EQ(UrlEncodePathSegment("vkn:varnok:data::acct:cat-1.x_~"), "vkn:varnok:data::acct:cat-1.x_~");
  EXPECT_EQ(UrlEncodePathSegment("a/b?c#d %"), "a%2Fb%3Fc%23d%20%25");
  // A segment of one or two dots has a special meaning in URL paths, so its dots are escaped
  // although they are normally left alone. Three dots are an ordinary name.
  EXPECT_EQ(UrlEncodePathSegment(".."), "%2E%2E");
  EXPECT_EQ(UrlEncodePathSegment("."), "%2E");
  EXPECT_EQ(UrlEncodePathSegment("..."), "...");
  EXPECT_EQ(UrlEncodePathSegment(""), "");
}

TEST(UrlUtilsTest, Base64) {
  struct Case {
    std::string input, padded, unpadded;
  };
  // RFC 4648 test vectors.
  for (const Case& c : {Case{"", "", ""}, Case{"f", "Zg==", "Zg"}, Case{"fo", "Zm8=", "Zm8"},
                        Case{"foo", "Zm9v", "Zm9v"}, Case{"foob", "Zm9vYg==", "Zm9vYg"},
                        Case{"fooba", "Zm9vYmE=", "Zm9vYmE"}, Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                        Case{"\xFB\xFF\xBF", "+/+/", "+/+/"}}) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(Base64Encode(c.input), c.padded);
    // The second argument drops the trailing "=" padding and changes nothing else.
    EXPECT_EQ(Base64Encode(c.input, true), c.unpadded);
  }
  std::vector<std::uint8_t> bytes(32);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 37 + 200);
  }
  // 32 bytes are ten groups of three (40 characters) plus two bytes, which take three characters
  // and one "=": 44, or 43 unpadded.
  EXPECT_EQ(Base64Encode(bytes.data(), bytes.size()).size(), 44u);
  EXPECT_EQ(Base64Encode(bytes.data(), bytes.size(), true).size(), 43u);
  EXPECT_EQ(Base64Encode(nullptr, 5), "");
}

TEST(UrlUtilsTest, CaseInsensitiveComparison) {
  EXPECT_TRUE(EqualsIgnoreCase("content-type", "Content-Type"));
  // The last argument is an offset into the first text, so the comparison starts after "x-".
  EXPECT_TRUE(EqualsIgnoreCase("x-user-agent", "USER-AGENT", 2));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "abcd"));
  EXPECT_FALSE(EqualsIgnoreCase("abcd", "abc"));
  // An offset equal to the length leaves an empty rest, which matches empty text; one further
  // never matches.
  EXPECT_TRUE(EqualsIgnoreCase("abc", "", 3));
  EXPECT_FALSE(EqualsIgnoreCase("abc", "", 4));

  EXPECT_EQ(FindIgnoreCase("max-age=60, Max-Age=5", "MAX-AGE"), 0u);
  // Starting at 1 skips the match at 0; the next begins after the 12 characters of "max-age=60, ".
  EXPECT_EQ(FindIgnoreCase("max-age=60, Max-Age=5", "MAX-AGE", 1), 12u);
  EXPECT_EQ(FindIgnoreCase("abc", "c", 2), 2u);
  EXPECT_EQ(FindIgnoreCase("abc", "c", 3), std::nullopt);
  EXPECT_EQ(FindIgnoreCase("abc", "c", 10), std::nullopt);
  // Empty text is never found, unlike with std::string::find.
  EXPECT_EQ(FindIgnoreCase("abc", ""), std::nullopt);
  EXPECT_EQ(FindIgnoreCase("abc", "abcd"), std::nullopt);
  EXPECT_EQ(FindIgnoreCase("abc", "x"), std::nullopt);
}

TEST(UrlUtilsTest, ExtractUserAgent) {
  tesk::http::Headers headers{{"Accept", "a"}, {"user-agent", "v1"}, {"User-Agent", "v2"}};
  // Only the first match is taken out and returned; a later duplicate stays in the list.
  EXPECT_EQ(ExtractUserAgent(headers), "v1");
  EXPECT_EQ(headers, (tesk::http::Headers{{"Accept", "a"}, {"User-Agent", "v2"}}));

  tesk::http::Headers none{{"Accept", "a"}, {"X-User-Agent", "no"}};
  // The whole name must match, so a longer name ending in it is left alone.
  EXPECT_EQ(ExtractUserAgent(none), "");
  EXPECT_EQ(none.size(), 2u);
}

}  // namespace
