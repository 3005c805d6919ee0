/*
 * Drives the loopback data service through the real lookup client and API calls, so that tests
 * built on it can rely on its routes. The service is filled first, then the metadata and query
 * APIs are looked up and called, and last the requests it recorded are compared with the exact
 * targets expected. The order of the query calls matters, because the recorded requests are
 * checked by index.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/core/client/ApiLookupClient.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/dataservice/read/MetadataApi.h"
#include "platform/dataservice/read/QueryApi.h"
#include "platform/dataservice/tests/TestCatalog.h"
#include "tests/support/LoopbackDataService.h"

namespace tesk::dataservice::read {
namespace {

using tesk::test::kCatalog;

// The routes the reader's repositories are tested against, reached through
// the lookup as the repositories reach them.
TEST(LoopbackDataServiceTest, ServesTheCatalogThroughTheLookup) {
  test::LoopbackDataService service(kCatalog);
  service.AddPartition("L", {"1", "h1", 10, std::nullopt, std::nullopt, std::string("c1"), 3});
  // Only the id and handle are set here, and the space in the handle must come back unchanged in
  // the metadata answer.
  service.AddPartition("L", {"2", "h 2", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  service.SetQuadTree("L", "23618", 4, R"({"subQuads":[],"parentQuads":[]})");
  const auto settings = service.Settings(client::TeskClientSettingsFactory::CreateDefaultNetworkRequestHandler(2));
  const client::VKN catalog(kCatalog);
  client::ApiLookupClient lookup(catalog, settings);

  const auto metadata = lookup.LookupApi("metadata", "v1", client::OnlineOnly, {});
  ASSERT_TRUE(metadata.IsSuccessful());
  const auto all = MetadataApi::GetPartitions(metadata.GetResult(), "L", 3, {}, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(all.IsSuccessful());
  ASSERT_EQ(all.GetResult().GetPartitions().size(), 2u);
  EXPECT_EQ(all.GetResult().GetPartitions()[0].GetCrc(), "c1");
  EXPECT_EQ(all.GetResult().GetPartitions()[1].GetDataHandle(), "h 2");
  // A layer that was never filled answers 404 rather than an empty list.
  EXPECT_EQ(MetadataApi::GetPartitions(metadata.GetResult(), "M", 3, {}, std::nullopt, std::nullopt, {})
                .GetError()
                .GetHttpStatus(),
            404);

  const auto query = lookup.LookupApi("query", "v1", client::OnlineOnly, {});
  ASSERT_TRUE(query.IsSuccessful());
  // Id "9" does not exist: it is left out of the answer, and the call still succeeds with the one
  // partition found.
  const auto by_id = QueryApi::GetPartitionsbyId(query.GetResult(), "L", {"2", "9"}, 3, {}, std::nullopt, {});
  ASSERT_TRUE(by_id.IsSuccessful());
  ASSERT_EQ(by_id.GetResult().GetPartitions().size(), 1u);
  EXPECT_EQ(by_id.GetResult().GetPartitions()[0].GetPartition(), "2");
  auto index = QueryApi::QuadTreeIndex(query.GetResult(), "L", "23618", 7, 4, {}, std::nullopt, {});
  EXPECT_EQ(index.GetStatus(), 200);
  EXPECT_EQ(index.GetResponseAsString(), R"({"subQuads":[],"parentQuads":[]})");
  // Without a version the path loses its "versions/7" part, as the third recorded target shows; no
  // tree was set for this key.
  EXPECT_EQ(QueryApi::QuadTreeIndex(query.GetResult(), "L", "1", std::nullopt, 4, {}, std::nullopt, {}).GetStatus(),
            404);

  const auto requests = service.Requests("query");
  // One partition query and two quadtree queries; the metadata calls are not counted under
  // "query".
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/query/v1/layers/L/partitions?partition=2&partition=9&version=3");
  EXPECT_EQ(requests[1].target, "/query/v1/layers/L/versions/7/quadkeys/23618/depths/4");
  EXPECT_EQ(requests[2].target, "/query/v1/layers/L/quadkeys/1/depths/4");
  // One lookup for each of the two APIs asked for.
  EXPECT_EQ(service.Requests("lookup").size(), 2u);
}

}  // namespace
}  // namespace tesk::dataservice::read
