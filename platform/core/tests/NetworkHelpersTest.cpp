#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "platform/core/http/BuildProxyUrl.h"
#include "platform/core/http/CurlErrors.h"
#include "platform/core/http/MaskCredentials.h"
#include "platform/core/http/ResponseHeaders.h"

namespace {
using tesk::http::NetworkProxySettings;
using tesk::http::ResponseHeaders;

TEST(MaskCredentialsTest, MasksThePasswordAndEveryCredentialValueInTheQuery) {
  struct Case {
    const char* url;
    const char* masked;
  };
  for (const Case& c : {
           Case{"https://a.test/p?apiKey=12345678&x=1", "https://a.test/p?apiKey=********&x=1"},
           Case{"https://a.test/p?apiKey=1&apiKey=22", "https://a.test/p?apiKey=*&apiKey=**"},
           Case{"https://a.test/p?app_id=ab&app_code=cde&q", "https://a.test/p?app_id=**&app_code=***&q"},
           Case{"https://a.test/app_id=abc/p?x=1", "https://a.test/app_id=abc/p?x=1"},
           Case{"https://a.test/app_id=abc/p", "https://a.test/app_id=abc/p"},
           Case{"https://a.test/p?myapiKey=xy", "https://a.test/p?myapiKey=**"},
           Case{"https://a.test/p?apiKey=", "https://a.test/p?apiKey="},
           // The password of the user information, whatever it holds.
           Case{"http://u:secret@127.0.0.1:8/p?apiKey=k", "http://u:***@127.0.0.1:8/p?apiKey=*"},
           Case{"http://u:se:cr@et@a.test", "http://u:***@a.test"},
           Case{"http://u@a.test/p", "http://u@a.test/p"},
           Case{"http://u:@a.test/p", "http://u:@a.test/p"},
           Case{"http://a.test:8/p?q=x:y@z#f:g@h", "http://a.test:8/p?q=x:y@z#f:g@h"},
       }) {
    EXPECT_EQ(tesk::http::MaskCredentials(c.url), c.masked) << c.url;
  }
}

TEST(BuildProxyUrlTest, SchemeFollowsTheProxyType) {
  using Type = NetworkProxySettings::Type;
  struct Case {
    Type type;
    const char* url;
  };
  for (const Case& c : {Case{Type::kHttp, "http://p.test:3128"}, Case{Type::kHttps, "https://p.test:3128"},
                        Case{Type::kSocks4, "socks4://p.test:3128"}, Case{Type::kSocks4a, "socks4a://p.test:3128"},
                        Case{Type::kSocks5, "socks5://p.test:3128"}, Case{Type::kSocks5h, "socks5h://p.test:3128"},
                        Case{static_cast<Type>(42), "http://p.test:3128"}}) {
    EXPECT_EQ(tesk::http::BuildProxyUrl(NetworkProxySettings().SetType(c.type).SetHostName("p.test").SetPort(3128)),
              c.url);
  }
}

TEST(CurlErrorsTest, FailuresMapToTextsAndNetworkCodes) {
  struct Case {
    int curl_code;
    const char* text;
    tesk::http::ErrorCode code;
  };
  for (const Case& c : {
           Case{CURLE_OPERATION_TIMEDOUT, "Timed out", tesk::http::ErrorCode::kTimeoutError},
           Case{CURLE_URL_MALFORMAT, "Invalid URL", tesk::http::ErrorCode::kInvalidUrlError},
           Case{CURLE_UNSUPPORTED_PROTOCOL, "Invalid scheme", tesk::http::ErrorCode::kInvalidUrlError},
           Case{CURLE_COULDNT_RESOLVE_HOST, "Name not resolved", tesk::http::ErrorCode::kInvalidUrlError},
           Case{CURLE_LOGIN_DENIED, "Login failed", tesk::http::ErrorCode::kAuthorizationError},
           // A refused certificate says so; other TLS failures stay "Security error".
           Case{CURLE_PEER_FAILED_VERIFICATION, "Security error: certificate not accepted",
                tesk::http::ErrorCode::kCertificateError},
           Case{CURLE_SSL_ISSUER_ERROR, "Security error: certificate not accepted",
                tesk::http::ErrorCode::kCertificateError},
           Case{CURLE_SSL_CONNECT_ERROR, "Security error", tesk::http::ErrorCode::kAuthorizationError},
           Case{CURLE_ABORTED_BY_CALLBACK, "Cancelled", tesk::http::ErrorCode::kCancelledError},
           // No answer: refused, reset, or closed before an answer.
           Case{CURLE_COULDNT_CONNECT, "Cannot connect", tesk::http::ErrorCode::kConnectionError},
           Case{CURLE_SEND_ERROR, "Connection error", tesk::http::ErrorCode::kConnectionError},
           Case{CURLE_RECV_ERROR, "Connection error", tesk::http::ErrorCode::kConnectionError},
           Case{CURLE_GOT_NOTHING, "Connection error", tesk::http::ErrorCode::kConnectionError},
           Case{CURLE_OUT_OF_MEMORY, "Out of memory", tesk::http::ErrorCode::kUnknownError},
           Case{CURLE_WEIRD_SERVER_REPLY, "Invalid server response", tesk::http::ErrorCode::kUnknownError},
           Case{CURLE_TOO_MANY_REDIRECTS, "Redirect failed", tesk::http::ErrorCode::kUnknownError},
           Case{CURLE_FILESIZE_EXCEEDED, "Unknown error", tesk::http::ErrorCode::kUnknownError},
           Case{-1, "Unknown error", tesk::http::ErrorCode::kUnknownError},
       }) {
    EXPECT_EQ(tesk::http::CurlErrorToString(c.curl_code), c.text) << c.curl_code;
    EXPECT_EQ(tesk::http::CurlErrorToHttpError(c.curl_code), c.code) << c.curl_code;
  }
  EXPECT_EQ(tesk::http::CurlErrorToHttpError(CURLE_OK), tesk::http::ErrorCode::kSuccess);
}

TEST(ResponseHeadersTest, ReadsTheBlockAsAServerSentIt) {
  const std::string block =
      "HTTP/1.1 206 Partial: yes\r\n"
      "content-length: 10\r\n"
      "Content-Range:bytes 10-19/100\r\n"
      " folded: line\r\n"
      "no colon here\r\n"
      ":no name\r\n"
      "Content-Length: 99\r\n"
      "\r\n";
  const ResponseHeaders headers(block);
  EXPECT_EQ(headers.StatusCode(), 206);
  EXPECT_EQ(headers.ContentLength(), 10u);
  EXPECT_EQ(headers.ContentRangeOffset(), 10u);
  EXPECT_EQ(headers.Find("CONTENT-RANGE"), std::string_view("bytes 10-19/100"));
  EXPECT_FALSE(headers.Find("folded").has_value());
  std::vector<std::string> names;
  headers.ForEach([&](std::string_view name, std::string_view) { names.emplace_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"content-length", "Content-Range", "Content-Length"}));
}

TEST(ResponseHeadersTest, UnreadableNumbersCountAsAbsent) {
  struct Status {
    const char* line;
    int code;
  };
  for (const Status& c : {Status{"HTTP/1.1 200 OK", 200}, Status{"HTTP/2 404", 404}, Status{"HTTP/1.1 20 OK", -1},
                          Status{"HTTP/1.1 2000 OK", -1}, Status{"HTTP/1.1 -20 OK", -1}, Status{"HTTP/1.1", -1},
                          Status{"", -1}, Status{"HTTP/1.1 2x0", -1}}) {
    EXPECT_EQ(ResponseHeaders::ParseStatusCode(c.line), c.code) << c.line;
  }
  struct Number {
    const char* text;
    std::uint64_t value;
  };
  for (const Number& c : {Number{"1000", 1000}, Number{" 7 ", 7}, Number{"", 0}, Number{"-5", 0}, Number{"12a", 0},
                          Number{"18446744073709551615", 18446744073709551615ull},
                          Number{"18446744073709551616", 0}, Number{"1 2", 0}}) {
    EXPECT_EQ(ResponseHeaders::ParseContentLength(c.text), c.value) << c.text;
  }
  for (const Number& c : {Number{"bytes 0-9/100", 0}, Number{"bytes 10-19/100", 10}, Number{"bytes */100", 100},
                          Number{"bytes x-9/100", 0}, Number{"bytes", 0}, Number{"items 5-9/10", 0},
                          Number{"bytes 99999999999999999999-1/2", 0}, Number{"xxxxxx*/bytes ", 0}}) {
    EXPECT_EQ(ResponseHeaders::ParseContentRangeOffset(c.text), c.value) << c.text;
  }
}

}  // namespace
