/*
 * Checks which HTTP requests QueryApi sends to a local server and what it makes of the answers. A
 * test routes a canned answer, calls QueryApi with a new client based at /query/v1, then compares
 * the targets the server recorded, in order of arrival. GetPartitionsbyId gives a parsed result or
 * an error, while QuadTreeIndex hands back the raw status and body.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/client/TeskClient.h"
#include "platform/core/client/TeskClientSettings.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/QueryApi.h"
#include "tests/support/LoopbackHttpServer.h"

namespace tesk::dataservice::read {
namespace {

using test::LoopbackAnswer;

class QueryApiTest : public ::testing::Test {
 protected:
  client::TeskClient Client() const {
    client::TeskClientSettings settings;
    settings.network_request_handler = network_;
    return client::TeskClient(settings, server_.Url("/query/v1"));
  }

  test::LoopbackHttpServer server_;
  // Declared after server_, so it is released before the server goes away.
  std::shared_ptr<http::Network> network_ = client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2);
};

TEST_F(QueryApiTest, PartitionsByIdKeepsIdOrderAndTraces) {
  server_.Route("/query/v1/*", LoopbackAnswer(200, R"({"partitions":[{"partition":"b","dataHandle":"hb"},{"partition":"a","dataHandle":"ha"}]})"));
  const auto result = QueryApi::GetPartitionsbyId(Client(), "L", {"b", "a", "b"}, 7, {"dataSize"},
                                                  std::string("t"), {});
  ASSERT_TRUE(result.IsSuccessful());
  EXPECT_EQ(result.GetResult().GetPartitions().size(), 2u);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // Ids go out as given, repeats included: {"b", "a", "b"} makes three partition parameters. The
  // two partitions in the result come from the body alone.
  EXPECT_EQ(requests[0].target,
            "/query/v1/layers/L/partitions?additionalFields=dataSize&billingTag=t&partition=b&partition=a&partition=b"
            "&version=7");
  EXPECT_EQ(requests[0].Header("Accept"), "application/json");

  // This narrower route has to win over the wildcard set above, which still matches layer M.
  server_.Route("/query/v1/layers/M/*", LoopbackAnswer(404, "gone"));
  const auto missing = QueryApi::GetPartitionsbyId(Client(), "M", {}, std::nullopt, {}, std::nullopt, {});
  ASSERT_FALSE(missing.IsSuccessful());
  EXPECT_EQ(missing.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(missing.GetError().GetMessage(), "gone");
  // With no ids, version, fields or tag, not even a question mark is added.
  EXPECT_EQ(server_.Requests().back().target, "/query/v1/layers/M/partitions");
}

TEST_F(QueryApiTest, QuadTreeIndexPathsAndUnjudgedAnswers) {
  server_.Route("/query/v1/*", LoopbackAnswer(404, "none"));
  // A 404 is not turned into an error here; the caller has to look at the status.
  auto response = QueryApi::QuadTreeIndex(Client(), "L", "5", 12, 4, {}, std::nullopt, {});
  EXPECT_EQ(response.GetStatus(), 404);
  EXPECT_EQ(response.GetResponseAsString(), "none");
  // A depth of -1 goes into the path unchecked, and the comma joining the two fields is escaped as
  // %2C. Without a version the versions segment is left out.
  QueryApi::QuadTreeIndex(Client(), "L", "5", std::nullopt, -1, {"crc", "dataSize"}, std::string("t"), {});
  QueryApi::QuadTreeIndex(Client(), "L", "5", std::nullopt, 0, {}, std::nullopt, {});
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/query/v1/layers/L/versions/12/quadkeys/5/depths/4");
  EXPECT_EQ(requests[1].target, "/query/v1/layers/L/quadkeys/5/depths/-1?additionalFields=crc%2CdataSize&billingTag=t");
  EXPECT_EQ(requests[2].target, "/query/v1/layers/L/quadkeys/5/depths/0");
}

}  // namespace
}  // namespace tesk::dataservice::read
