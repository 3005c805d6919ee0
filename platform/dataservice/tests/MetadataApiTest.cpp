/*
 * Checks the metadata calls from both ends against a loopback HTTP server: the exact request each
 * call sends, and how each answer becomes a result or an error. A test routes canned answers,
 * makes the calls, then reads back the recorded requests or inspects the outcome. Some tests share
 * the fixture's server, while table-driven ones may start a server per row so that its record
 * holds that row alone. The partition list checks also run through the query API, since both calls
 * must refuse the same malformed lists.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/QueryApi.h"
#include "tests/support/LoopbackHttpServer.h"

namespace tesk::dataservice::read {
namespace {

using test::LoopbackAnswer;

// Holds one server and one network handler for each test; a client is made on demand, with the
// server's metadata path as its base address.
class MetadataApiTest : public ::testing::Test {
 protected:
  client::TeskClient Client() const {
    client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    settings.retry_settings.initial_backdown_period = 10;
    return client::TeskClient(settings, server_.Url("/metadata/v1"));
  }

  // The count check does not stop the test, so an empty record is returned when nothing arrived,
  // because `back()` on an empty vector is undefined. With several requests the last one is
  // returned and the test has already failed.
  test::RecordedRequest OnlyRequest() const {
    const auto requests = server_.Requests();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? test::RecordedRequest() : requests.back();
  }

  test::LoopbackHttpServer server_;
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
};

// Covers how a partitions request is put together: query parameters come in alphabetical order,
// absent ones are left out, and reserved characters are escaped. The two fields "dataSize" and
// "crc" join into one parameter, their comma sent as %2C.
TEST_F(MetadataApiTest, PartitionsRequestTargets) {
  server_.Route("/metadata/v1/*", LoopbackAnswer(200, R"({"partitions":[{"partition":"1","dataHandle":"h"}]})"));
  const auto result =
      MetadataApi::GetPartitions(Client(), "L", 3, {"dataSize", "crc"}, std::nullopt, std::string("b"), {});
  ASSERT_TRUE(result.IsSuccessful());
  ASSERT_EQ(result.GetResult().GetPartitions().size(), 1u);
  EXPECT_EQ(result.GetResult().GetPartitions()[0].GetDataHandle(), "h");
  // The payload carries the transfer count along with the parsed result.
  EXPECT_GT(result.GetPayload().GetBytesDownloaded(), 0u);
  auto request = OnlyRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/metadata/v1/layers/L/partitions?additionalFields=dataSize%2Ccrc&billingTag=b&version=3");
  EXPECT_EQ(request.Header("Accept"), "application/json");
  EXPECT_EQ(request.HeaderCount("Range"), 0u);

  // Each row gives a layer id and fields with the whole target they must produce. No version or
  // billing tag is passed, so neither may appear in it.
  struct Case {
    std::string layer;
    MetadataApi::AdditionalFields fields;
    std::string target;
  };
  const Case cases[] = {
      {"L", {}, "/metadata/v1/layers/L/partitions"},
      {"L", {"crc"}, "/metadata/v1/layers/L/partitions?additionalFields=crc"},
      // An odd layer id stays one segment.
      {"a/../b?c#d", {}, "/metadata/v1/layers/a%2F..%2Fb%3Fc%23d/partitions"},
      {"..", {}, "/metadata/v1/layers/%2E%2E/partitions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layer);
    // A fresh server per row keeps the count of one request exact.
    test::LoopbackHttpServer server;
    // The route takes whatever path arrives, so a wrongly escaped layer id still gets an answer
    // and shows up in the target comparison below.
    server.Route("/*", LoopbackAnswer(200, R"({"partitions":[]})"));
    client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    const client::TeskClient client(settings, server.Url("/metadata/v1"));
    EXPECT_TRUE(MetadataApi::GetPartitions(client, c.layer, std::nullopt, c.fields, std::nullopt, std::nullopt, {})
                    .IsSuccessful());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

// Runs four calls on one client and then checks their requests by index, so adding or moving a
// call shifts the indexes below.
TEST_F(MetadataApiTest, VersionCallsRequests) {
  server_.Route("/metadata/v1/versions", LoopbackAnswer(200, R"({"versions":[{"version":4}]})"));
  server_.Route("/metadata/v1/versions/latest", LoopbackAnswer(200, R"({"version":9})"));
  server_.Route("/metadata/v1/versions/compatibles", LoopbackAnswer(200, R"({"versions":[]})"));
  const auto client = Client();

  const auto list = MetadataApi::ListVersions(client, 2, 5, std::string("b"), {});
  ASSERT_TRUE(list.IsSuccessful());
  EXPECT_EQ(list.GetResult().GetVersions()[0].GetVersion(), 4);
  // A start version of -1 is a real value on the wire: it is sent as "startVersion=-1" and not
  // treated as absent.
  const auto latest = MetadataApi::GetLatestCatalogVersion(client, -1, std::nullopt, {});
  ASSERT_TRUE(latest.IsSuccessful());
  EXPECT_EQ(latest.GetResult().GetVersion(), 9);
  // A limit of 0 is sent too, and an empty dependency list still makes a body with an empty array.
  EXPECT_TRUE(MetadataApi::GetCompatibleVersions(client, {}, 0, {}).IsSuccessful());
  EXPECT_TRUE(MetadataApi::GetCompatibleVersions(client, {{"v:a", -2}}, 7, {}).IsSuccessful());

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/metadata/v1/versions?billingTag=b&endVersion=5&startVersion=2");
  EXPECT_EQ(requests[1].target, "/metadata/v1/versions/latest?startVersion=-1");
  // A GET has no body and so names no content type; the POST below must name one.
  EXPECT_EQ(requests[1].HeaderCount("Content-Type"), 0u);
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].target, "/metadata/v1/versions/compatibles?limit=0");
  EXPECT_EQ(requests[2].Header("Content-Type"), "application/json");
  EXPECT_EQ(requests[2].Header("Accept"), "application/json");
  EXPECT_EQ(requests[2].body, R"({"dependencies":[]})");
  EXPECT_EQ(requests[3].body, R"({"dependencies":[{"vkn":"v:a","version":-2}]})");
}

// Even another 2xx status is an error: the 201 row has a body that would parse as a version, yet
// the call fails and hands that body back as the message. With status 200, an empty body and a
// JSON null both end in the parse error. Both calls must treat each row alike.
TEST_F(MetadataApiTest, OnlyStatus200IsSuccess) {
  struct Case {
    int status;
    std::string body;
    client::ErrorCode code;
    std::string message;
    bool retryable;
  };
  const Case cases[] = {
      {201, R"({"version":1})", client::ErrorCode::kUnknown, R"({"version":1})", false},
      {404, "missing", client::ErrorCode::kNotFound, "missing", false},
      {200, "", client::ErrorCode::kUnknown, "Fail parsing response.", false},
      {200, "null", client::ErrorCode::kUnknown, "Fail parsing response.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::LoopbackHttpServer server;
    server.Route("/*", LoopbackAnswer(c.status, c.body));
    client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    const client::TeskClient client(settings, server.Url("/m"));
    const auto latest = MetadataApi::GetLatestCatalogVersion(client, -1, std::nullopt, {});
    ASSERT_FALSE(latest.IsSuccessful());
    EXPECT_EQ(latest.GetError().GetMessage(), c.message);
    EXPECT_EQ(latest.GetError().ShouldRetry(), c.retryable);
    // The error code is compared for the 404 and 200 rows; the 201 row is judged by its message
    // and retry flag.
    if (c.status != 201) {
      EXPECT_EQ(latest.GetError().GetErrorCode(), c.code);
    }
    const auto partitions =
        MetadataApi::GetPartitions(client, "L", std::nullopt, {}, std::nullopt, std::nullopt, {});
    ASSERT_FALSE(partitions.IsSuccessful());
    EXPECT_EQ(partitions.GetError().GetMessage(), c.message);
    // This holds for the row with an empty body as well, so the count takes in more than the
    // body's bytes.
    EXPECT_GT(partitions.GetPayload().GetBytesDownloaded(), 0u);
  }
}

// A list is cached as it is read: one that lacks what the platform's list
// always carries is refused whole, by both calls that read one.
TEST_F(MetadataApiTest, PartitionListsWithoutWhatTheReaderNeedsAreRefusedWhole) {
  // A row pairs a response body with a part of the error message it must cause.
  struct Case {
    std::string body;
    std::string reason;  // empty: the list is taken
  };
  // A complete element whose mixed-case "crc" and hex "checksum" are accepted. Put ahead of a bad
  // element, it shows that one bad entry refuses the whole list and that elements count from 0:
  // the second is reported as "element 1".
  const std::string good = R"({"partition":"1","dataHandle":"h","version":3,"crc":"0a1B","checksum":"ff"})";
  // The first row also shows that unknown keys are ignored, both in an element and beside the
  // list. Optional fields may be absent but must be well formed when present: "d40du1f3" has the
  // allowed eight characters, yet "u" is no hex digit.
  const Case cases[] = {
      {R"({"partitions":[)" + good + R"(,{"partition":"2","dataHandle":"g","unknown":[1]}],"next":1})", ""},
      {R"({"partitions":[]})", ""},
      {R"({"partitionz":[]})", R"(without a "partitions" array)"},
      {R"({"partitions":{}})", R"(without a "partitions" array)"},
      {"[]", R"(without a "partitions" array)"},
      {R"({"partitions":[)" + good + R"(,{"partition":"2","dataHa~dle":"g"}]})", R"(element 1: "dataHandle" is missing)"},
      {R"({"partitions":[{"partition":"2","dataHandle":""}]})", R"("dataHandle" is not a data handle)"},
      {R"({"partitions":[{"partitiom":"2","dataHandle":"g"}]})", R"("partition" is missing)"},
      {R"({"partitions":[{"partition":2,"dataHandle":"g"}]})", R"("partition" is not a partition name)"},
      {R"({"partitions":[{"partition":"2","dataHandle":"g","crc":"d40du1f3"}]})", R"("crc" is not 1 to 8 hex)"},
      {R"({"partitions":[{"partition":"2","dataHandle":"g","checksum":"x"}]})", R"("checksum" is not hex)"},
      {R"({"partitions":[{"partition":"2","dataHandle":"g","dataSize":-1}]})", R"("dataSize" is not an integer)"},
      {R"({"partitions":[{"partition":"2","dataHandle":"g","version":"3"}]})", R"("version" is not an integer)"},
      {R"({"partitions":[7]})", "element 0: is not an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The same two patterns are routed again for each row on the shared server, so the newest
    // answer has to replace the one before it.
    server_.Route("/metadata/v1/*", LoopbackAnswer(200, c.body));
    server_.Route("/query/v1/*", LoopbackAnswer(200, c.body));
    const auto listed = MetadataApi::GetPartitions(Client(), "L", 3, {}, std::nullopt, std::nullopt, {});
    client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    const auto queried = QueryApi::GetPartitionsbyId(client::TeskClient(settings, server_.Url("/query/v1")), "L",
                                                     {"1"}, 3, {}, std::nullopt, {});
    // Both calls got the same body and must agree on it, so one set of checks serves the two
    // answers.
    for (const auto* answer : {&listed, &queried}) {
      if (c.reason.empty()) {
        EXPECT_TRUE(answer->IsSuccessful());
        continue;
      }
      ASSERT_FALSE(answer->IsSuccessful());
      EXPECT_EQ(answer->GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
      // Only a part is searched for, as the message may also say which element was at fault.
      EXPECT_NE(answer->GetError().GetMessage().find(c.reason), std::string::npos) << answer->GetError().GetMessage();
      // A refused list was still downloaded, and its bytes must be counted.
      EXPECT_GT(answer->GetPayload().GetBytesDownloaded(), 0u);
    }
  }
}

}  // namespace
}  // namespace tesk::dataservice::read
