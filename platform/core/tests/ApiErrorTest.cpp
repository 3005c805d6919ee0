#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiResponse.h"
#include "platform/core/client/HttpResponse.h"
#include "platform/core/client/HttpUtils.h"
#include "platform/core/client/NetworkStatistics.h"

namespace {
using tesk::client::ApiError;
using tesk::client::ErrorCode;
using tesk::client::GetHttpStatusText;
using tesk::client::HttpResponse;
using tesk::client::NetworkStatistics;

TEST(ApiErrorTest, StatusGivesCodeAndRetryable) {
  struct Case {
    int status;
    ErrorCode code;
    bool retryable;
  };
  const Case cases[] = {
      {200, ErrorCode::kUnknown, false},
      {301, ErrorCode::kUnknown, false},
      {400, ErrorCode::kBadRequest, false},
      {401, ErrorCode::kAccessDenied, false},
      {403, ErrorCode::kAccessDenied, false},
      {404, ErrorCode::kNotFound, false},
      {408, ErrorCode::kRequestTimeout, true},
      {412, ErrorCode::kPreconditionFailed, false},
      {418, ErrorCode::kUnknown, false},
      {419, ErrorCode::kRequestTimeout, true},
      {429, ErrorCode::kTooManyRequests, true},
      {440, ErrorCode::kRequestTimeout, true},
      {500, ErrorCode::kInternalFailure, true},
      {501, ErrorCode::kUnknown, false},
      {502, ErrorCode::kUnknown, false},
      {503, ErrorCode::kServiceUnavailable, true},
      {504, ErrorCode::kRequestTimeout, true},
      {509, ErrorCode::kTooManyRequests, true},
      {598, ErrorCode::kRequestTimeout, true},
      {599, ErrorCode::kRequestTimeout, true},
      {-1, ErrorCode::kNetworkConnection, false},
      {-2, ErrorCode::kAccessDenied, false},
      {-3, ErrorCode::kServiceUnavailable, false},
      {-4, ErrorCode::kOffline, false},
      {-5, ErrorCode::kCancelled, false},
      {-6, ErrorCode::kAccessDenied, false},
      {-7, ErrorCode::kRequestTimeout, false},
      {-8, ErrorCode::kTooManyRequests, false},
      {-9, ErrorCode::kUnknown, false},
      {-10, ErrorCode::kInvalidResponse, false},
      {-11, ErrorCode::kNetworkConnection, false},
      {-12, ErrorCode::kCertificateRejected, false},
      {-13, ErrorCode::kUnknown, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const ApiError error(c.status, "body");
    EXPECT_EQ(error.GetErrorCode(), c.code);
    EXPECT_EQ(error.ShouldRetry(), c.retryable);
    EXPECT_EQ(error.GetHttpStatus(), c.status);
    EXPECT_EQ(error.GetMessage(), "body");
  }
}

TEST(ApiErrorTest, CodeGivesStatus) {
  EXPECT_EQ(ApiError(ErrorCode::kCancelled, "stop").GetHttpStatus(), -5);
  EXPECT_EQ(ApiError(ErrorCode::kNotFound, "nf", true).GetHttpStatus(), -9);
  EXPECT_TRUE(ApiError(ErrorCode::kNotFound, "nf", true).ShouldRetry());
  const ApiError none;
  EXPECT_EQ(none.GetErrorCode(), ErrorCode::kUnknown);
  EXPECT_EQ(none.GetHttpStatus(), -9);
  EXPECT_FALSE(none.ShouldRetry());
}

// A log line never shows an empty error: one without a message names its
// kind, and its HTTP status when it has one.
TEST(ApiErrorTest, LogTextIsTheMessageOrSaysThereIsNone) {
  const struct {
    ApiError error;
    const char* text;
  } cases[] = {
      {ApiError(-11, "Cannot connect: Too many open files"), "Cannot connect: Too many open files"},
      {ApiError(404, ""), "kNotFound, status 404, no message"},
      {ApiError(-11, ""), "kNetworkConnection, status -11, no message"},
      {ApiError(ErrorCode::kCertificateRejected, ""), "kCertificateRejected, no message"},
      {ApiError(), "kUnknown, no message"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tesk::client::ErrorLogText(c.error), c.text);
  }
}

TEST(HttpUtilsTest, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  };
  for (const Case& c : {Case{100, "Continue"}, Case{200, "OK"}, Case{206, "Partial Content"},
                        Case{307, "Temporary Redirect"}, Case{400, "Bad Request"}, Case{408, "Request Timeout"},
                        Case{414, "Request-URI Too Long"}, Case{416, "Requested Range Not Satisfiable"},
                        Case{501, "Not Implementation"}, Case{502, "Bad gateway"},
                        Case{505, "HTTP Version Not Supported"}, Case{306, "Unknown Error"}, Case{418, "Unknown Error"},
                        Case{0, "Unknown Error"}, Case{-1, "Unknown Error"}}) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(GetHttpStatusText(c.status), c.text);
  }
}

TEST(HttpUtilsTest, VerbFromMethodName) {
  using tesk::client::HttpVerbFromString;
  using tesk::http::HttpVerb;
  EXPECT_EQ(HttpVerbFromString("POST"), HttpVerb::kPost);
  EXPECT_EQ(HttpVerbFromString("HEAD"), HttpVerb::kHead);
  EXPECT_EQ(HttpVerbFromString("PUT"), HttpVerb::kPut);
  EXPECT_EQ(HttpVerbFromString("DELETE"), HttpVerb::kDelete);
  EXPECT_EQ(HttpVerbFromString("PATCH"), HttpVerb::kPatch);
  EXPECT_EQ(HttpVerbFromString("OPTIONS"), HttpVerb::kOptions);
  for (const char* other : {"GET", "Post", "get", "", "POST "}) {
    EXPECT_EQ(HttpVerbFromString(other), HttpVerb::kGet) << other;
  }
}

TEST(HttpResponseTest, HoldsBodyHeadersAndStatistics) {
  static_assert(!std::is_copy_constructible_v<HttpResponse>);
  static_assert(std::is_move_constructible_v<HttpResponse>);

  HttpResponse text(404, "missing");
  EXPECT_EQ(text.GetStatus(), 404);
  EXPECT_EQ(text.GetResponseAsString(), "missing");
  EXPECT_TRUE(text.GetHeaders().empty());
  EXPECT_EQ(text.GetNetworkStatistics().GetBytesDownloaded(), 0u);

  std::stringstream body;
  body << "payload";
  HttpResponse streamed(200, std::move(body), {{"Date", "today"}, {"date", "again"}});
  streamed.SetNetworkStatistics(NetworkStatistics(3, 4) + NetworkStatistics(10, 20));
  const HttpResponse moved(std::move(streamed));
  EXPECT_EQ(moved.GetResponseAsString(), "payload");
  EXPECT_EQ(moved.GetHeaders(), (tesk::http::Headers{{"Date", "today"}, {"date", "again"}}));
  EXPECT_EQ(moved.GetNetworkStatistics().GetBytesUploaded(), 13u);
  EXPECT_EQ(moved.GetNetworkStatistics().GetBytesDownloaded(), 24u);
}

TEST(HttpResponseTest, ApiResponseCarriesStatistics) {
  using Response = tesk::client::ApiResponse<std::string, ApiError, NetworkStatistics>;
  const Response success(std::string("ok"), NetworkStatistics(1, 2));
  EXPECT_TRUE(success.IsSuccessful());
  EXPECT_EQ(success.GetPayload().GetBytesDownloaded(), 2u);
  const Response failure(ApiError(503, "busy"), NetworkStatistics(5, 6));
  EXPECT_FALSE(failure.IsSuccessful());
  EXPECT_EQ(failure.GetResult(), "");
  EXPECT_TRUE(failure.GetError().ShouldRetry());
  EXPECT_EQ(failure.GetPayload().GetBytesUploaded(), 5u);
}

}  // namespace
