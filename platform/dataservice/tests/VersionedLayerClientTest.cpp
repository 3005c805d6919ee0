/*
 * Drives versioned layer reads against the fixture's scripted service and checks which catalog
 * version they use, which requests are refused and how a tile is answered from its parent. The
 * fixture's settings and service are prepared first, then a client is built with a fixed version
 * or with none. Answers are awaited through futures, so checks on the service's recorded requests
 * run after the reads they concern.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dataservice/read/VersionedLayerClient.h"
#include "platform/dataservice/read/VersionedLayerClientImpl.h"
#include "platform/dataservice/tests/LayerFixture.h"

namespace tesk::dataservice::read {
namespace {

class VersionedLayerClientTest : public LayerFixture {
 protected:
  VersionedLayerClientTest() {
    settings_.task_scheduler = client::TeskClientSettingsFactory::CreateDefaultTaskScheduler(2);
    service_.SetLatestVersion(5);
    service_.AddPartition(kLayer, Part("1", "h1"));
  }

  std::unique_ptr<VersionedLayerClientImpl> Client(std::optional<std::int64_t> version) {
    return std::make_unique<VersionedLayerClientImpl>(catalog_, kLayer, version, settings_);
  }

  // Partition listings are recorded under "metadata" too, so the path has to be checked to count
  // version lookups alone.
  std::size_t LatestVersionRequests() const {
    std::size_t count = 0;
    for (const auto& request : service_.Requests("metadata")) {
      count += request.path.find("/versions/latest") != std::string::npos ? 1 : 0;
    }
    return count;
  }

  // Turns the callback call into a blocking one. The callback holds the local promise by
  // reference, so waiting on the future here keeps that promise alive until the answer arrives.
  PartitionsResponse TileMetadata(VersionedLayerClientImpl& client, TileRequest request) {
    std::promise<PartitionsResponse> promise;
    client.GetTileMetadata(std::move(request), [&](PartitionsResponse response) { promise.set_value(response); });
    return promise.get_future().get();
  }
};

TEST_F(VersionedLayerClientTest, GivenVersionIsUsedWithoutAsking) {
  // Version 7 differs from the service's latest, 5, so a client that used the latest would show up
  // in the listing's target.
  VersionedLayerClient client(catalog_, kLayer, 7, settings_);
  const auto answer = client.GetPartitions(PartitionsRequest()).GetFuture().get();
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(LatestVersionRequests(), 0u);
  const auto listing = service_.Requests("metadata");
  ASSERT_EQ(listing.size(), 1u);
  EXPECT_NE(listing[0].target.find("version=7"), std::string::npos);
}

TEST_F(VersionedLayerClientTest, ResolvedVersionIsKept) {
  auto client = Client(std::nullopt);
  // Both reads start before either is awaited, so each may look up the version itself; hence the
  // bound of two lookups below.
  auto first = client->GetData(DataRequest().WithPartitionId("1").WithFetchOption(client::OnlineOnly));
  auto second = client->GetPartitions(PartitionsRequest().WithFetchOption(client::OnlineOnly));
  first.GetFuture().get();
  ASSERT_TRUE(second.GetFuture().get().IsSuccessful());
  // The latest version moves on only after both reads finish. Even an OnlineOnly lookup must then
  // still give 5.
  service_.SetLatestVersion(6);
  const auto version = client->GetVersion(std::nullopt, client::OnlineOnly, {});
  EXPECT_EQ(version.GetResult().GetVersion(), 5);
  for (const auto& request : service_.Requests("query")) {
    EXPECT_NE(request.target.find("version=5"), std::string::npos) << request.target;
  }
  EXPECT_LE(LatestVersionRequests(), 2u);
}

TEST_F(VersionedLayerClientTest, FetchOptionAndTileKeyRules) {
  auto client = Client(std::nullopt);
  const std::string refused = "CacheWithUpdate option can not be used for versioned layer";
  const std::string invalid = "Tile key is invalid";
  const auto update = client::CacheWithUpdate;
  EXPECT_EQ(client->GetData(DataRequest().WithPartitionId("1").WithFetchOption(update))
                .GetFuture()
                .get()
                .GetError()
                .GetMessage(),
            refused);
  EXPECT_EQ(client->GetPartitions(PartitionsRequest().WithFetchOption(update)).GetFuture().get().GetError().GetMessage(),
            refused);
  EXPECT_EQ(
      client->GetData(TileRequest().WithFetchOption(update)).GetFuture().get().GetError().GetMessage(), refused);
  const auto aggregated = client->GetAggregatedData(TileRequest().WithFetchOption(update)).GetFuture().get();
  EXPECT_EQ(aggregated.GetError().GetErrorCode(), client::ErrorCode::kInvalidArgument);
  EXPECT_EQ(aggregated.GetError().GetMessage(), refused);
  // This request has no tile key as well as the refused option; the key's error is the one
  // reported.
  EXPECT_EQ(TileMetadata(*client, TileRequest().WithFetchOption(update)).GetError().GetMessage(), invalid);
  // The client has no version, so an empty record shows that the refusals came even before a
  // version lookup.
  EXPECT_TRUE(service_.Requests().empty());

  auto versioned = Client(7);
  // Level 3 has 2^3 = 8 tiles along each axis, so coordinates run from 0 to 7 and 8 is the first
  // one outside.
  EXPECT_EQ(TileMetadata(*versioned, TileRequest().WithTileKey({8, 0, 3})).GetError().GetMessage(), invalid);
  EXPECT_EQ(TileMetadata(*versioned, TileRequest().WithTileKey({0, 8, 3})).GetError().GetMessage(), invalid);
  // The last tile of the level passes the key check: its error comes from the empty cache instead.
  const auto valid = TileMetadata(*versioned, TileRequest().WithTileKey({7, 7, 3}).WithFetchOption(client::CacheOnly));
  EXPECT_EQ(valid.GetError().GetMessage(), "CacheOnly: resource not found in cache");
  EXPECT_TRUE(versioned->CancelPendingRequests());
}

TEST_F(VersionedLayerClientTest, AggregatedDataAnswersTheParentsData) {
  const geo::TileKey tile(5, 6, 3);
  const geo::TileKey parent = tile.Parent();
  // The index names only the parent, (2, 2^2 - 1 = 3) at level 2, so the requested tile has no
  // entry of its own.
  service_.SetQuadTree(kLayer, geo::TileKey(0, 0, 0).ToTileId(), 4,
                       R"({"subQuads":[{"subQuadKey":")" + std::to_string(parent.ToQuadKey64()) +
                           R"(","dataHandle":"ph"}],"parentQuads":[]})");
  service_.SetBlob(kLayer, "ph", "parent data");
  auto client = Client(7);
  const auto answer = client->GetAggregatedData(TileRequest().WithTileKey(tile)).GetFuture().get();
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(answer.GetResult().GetTile(), parent);
  EXPECT_EQ(Text(answer.GetResult().GetData()), "parent data");
  // The index's bytes and the blob's.
  EXPECT_GT(answer.GetPayload().GetBytesDownloaded(), std::string("parent data").size() + 40);

  const auto metadata = TileMetadata(*client, TileRequest().WithTileKey(parent));
  ASSERT_TRUE(metadata.IsSuccessful()) << metadata.GetError().GetMessage();
  ASSERT_EQ(metadata.GetResult().GetPartitions().size(), 1u);
  EXPECT_EQ(metadata.GetResult().GetPartitions()[0].GetPartition(), parent.ToTileId());
  // Unlike the aggregated read, tile metadata does not fall back to the parent, although the index
  // lists it.
  EXPECT_EQ(TileMetadata(*client, TileRequest().WithTileKey(tile)).GetError().GetMessage(),
            "Tile or its closest ancestors not found");
}

}  // namespace
}  // namespace tesk::dataservice::read
