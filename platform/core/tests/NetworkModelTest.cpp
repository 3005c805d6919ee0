#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/core/http/ErrorCode.h"
#include "platform/core/http/Network.h"
#include "platform/core/http/NetworkRequest.h"
#include "platform/core/http/NetworkResponse.h"

namespace {
using tesk::http::Network;
using tesk::http::NetworkRequest;

TEST(NetworkModelTest, ErrorCodeTexts) {
  struct Case {
    int code;
    const char* text;
  };
  for (const Case& c : {Case{0, "Success"}, Case{-1, "Input/Output error"}, Case{-2, "Authorization error"},
                        Case{-3, "Invalid URL"}, Case{-4, "Offline"}, Case{-5, "Cancelled"},
                        Case{-6, "Authentication error"}, Case{-7, "Timeout"}, Case{-8, "Network overload"},
                        Case{-9, "Unknown error"}, Case{-10, "Response too large"}, Case{1, "Unknown error"},
                        Case{-11, "Connection failed"}, Case{-12, "Certificate not accepted"},
                        Case{-13, "Unknown error"}}) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(tesk::http::ErrorCodeToString(static_cast<tesk::http::ErrorCode>(c.code)), c.text);
  }
}

TEST(NetworkModelTest, RequestDefaultsAndSetters) {
  const NetworkRequest plain("https://example.test/a");
  EXPECT_EQ(plain.GetVerb(), tesk::http::HttpVerb::kGet);
  EXPECT_EQ(plain.GetUrl(), "https://example.test/a");
  EXPECT_TRUE(plain.GetHeaders().empty());
  EXPECT_EQ(plain.GetBody(), nullptr);
  EXPECT_EQ(plain.GetSettings().GetConnectionTimeout(), 60000);
  EXPECT_EQ(plain.GetSettings().GetTransferTimeout(), 30000);
  EXPECT_EQ(plain.GetSettings().GetProxySettings().GetType(), tesk::http::NetworkProxySettings::Type::kNone);

  const auto body = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  NetworkRequest request("http://a");
  request.SetVerb(tesk::http::HttpVerb::kPost)
      .AddHeader("X", "1")
      .AddHeader("X", "2")
      .SetBody(body)
      .SetSettings(tesk::http::NetworkSettings().SetConnectionTimeout(5).SetTransferTimeout(6))
      .SetUrl("http://b");
  EXPECT_EQ(request.GetHeaders(), (tesk::http::Headers{{"X", "1"}, {"X", "2"}}));
  EXPECT_EQ(request.GetBody().get(), body.get());  // shared, not copied
  EXPECT_EQ(request.GetSettings().GetConnectionTimeout(), 5);
  EXPECT_EQ(request.GetSettings().GetTransferTimeout(), 6);
  EXPECT_EQ(request.GetUrl(), "http://b");
}

class NullNetwork : public Network {
 public:
  tesk::http::SendOutcome Send(NetworkRequest, Payload, Callback, HeaderCallback, DataCallback) override {
    return tesk::http::SendOutcome(tesk::http::ErrorCode::kOfflineError);
  }
  void Cancel(tesk::http::RequestId) override {}
};

TEST(NetworkModelTest, InterfaceDefaults) {
  NullNetwork network;
  network.SetDefaultHeaders({{"A", "b"}});
  network.SetCurrentBucket(3);
  const Network::Statistics statistics = network.GetStatistics(3);
  EXPECT_EQ(statistics.bytes_downloaded, 0u);
  EXPECT_EQ(statistics.bytes_uploaded, 0u);
  EXPECT_EQ(statistics.total_requests, 0u);
  EXPECT_EQ(statistics.failed_requests, 0u);
  const auto outcome = network.Send(NetworkRequest("http://a"), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(outcome.GetRequestId(), 0u);
  EXPECT_EQ(outcome.GetErrorCode(), tesk::http::ErrorCode::kOfflineError);
}

}  // namespace
