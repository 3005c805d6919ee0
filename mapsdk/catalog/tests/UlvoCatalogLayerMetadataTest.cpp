/*
 * Checks how layer metadata is prefetched for a list of requests, each with a layer group, a
 * metadata type and tiles. Up to 1000 tiles are looked up by partition id in batches, while a
 * larger request streams the whole layer and filters it. Requests are handled in list order, and a
 * failure ends the run but keeps the results gathered so far. The tests tell the two routes apart
 * by the paths the loopback service recorded and by the log lines. A catalog that answers on the
 * calling thread shows that long lists do not deepen the stack.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <forward_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/catalog/tests/UlvoCatalogFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace layer_metadata_test {

namespace read = dataservice::read;
using MetadataType = UlvoCatalog::LayerMetadataType;
using Request = UlvoCatalog::CatalogLayerMetadataRequest;
using Requests = UlvoCatalog::CatalogLayerMetadataRequests;
using Response = UlvoCatalog::LayerMetadataResponse;

// Owns its tiles, so a request stays valid after the vector it was built from is gone.
class TileListView : public CollectionView<geo::TileKey> {
 public:
  explicit TileListView(std::vector<geo::TileKey> tiles) : tiles_(std::move(tiles)) {}
  void ForEach(Callback callback) const override {
    for (const auto& tile : tiles_) {
      callback(tile);
    }
  }

 private:
  std::vector<geo::TileKey> tiles_;
};

// `count` distinct level-10 tiles, row by row.
std::vector<geo::TileKey> DistinctTiles(std::size_t count) {
  std::vector<geo::TileKey> tiles;
  // Level 10 has 1024 columns, so i = 1000 gives (0, 1000, 10) and i = 1024 would start row 1. The
  // tiles are distinct up to 1024 * 1024 of them.
  for (std::uint32_t i = 0; tiles.size() < count; ++i) {
    tiles.emplace_back(i / 1024, i % 1024, 10);
  }
  return tiles;
}

Request MakeRequest(std::string layer_group, MetadataType type, std::vector<geo::TileKey> tiles) {
  Request request;
  request.layer_group = std::move(layer_group);
  request.metadata_type = type;
  request.tiles = std::make_unique<TileListView>(std::move(tiles));
  return request;
}

// The list in the given order (a forward list is built from the back).
Requests MakeRequestList(std::vector<Request> requests) {
  auto list = std::make_shared<std::forward_list<Request>>();
  // For a, b, c this pushes c, then b, then a, which leaves a at the front. Order matters because
  // the tests expect results, and the stop after a failure, to follow it.
  for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
    list->push_front(std::move(*it));
  }
  return list;
}

// Requests are pushed one at a time because an initializer list would copy its elements instead of
// moving them. The comma fold runs from left to right, which keeps the argument order.
template <typename... Rest>
Requests MakeRequests(Request first, Rest... rest) {
  std::vector<Request> requests;
  requests.push_back(std::move(first));
  (requests.push_back(std::move(rest)), ...);
  return MakeRequestList(std::move(requests));
}

// Keeps the order of the result, so comparing with a sorted list also checks the sorting.
std::vector<std::string> Ids(const UlvoCatalog::CatalogLayerMetadataResult& result) {
  std::vector<std::string> ids;
  for (const auto& record : result.partitions) {
    ids.push_back(record.GetPartition());
  }
  return ids;
}

// Compares the whole path, which leaves out the query string; the partition ids are found in
// `target` instead.
std::size_t CountPath(const std::vector<test::RecordedRequest>& requests, const std::string& path) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(), [&path](const auto& r) { return r.path == path; }));
}

/// A catalog whose partition queries answer at once, on the calling thread.
class SyncAnsweringCatalog : public TestUlvoCatalog {
 public:
  using TestUlvoCatalog::TestUlvoCatalog;

  // Does not call the base class, so nothing is sent or noted. The callback runs before this
  // method returns, so a catalog that starts its next query from inside the callback re-enters
  // here and raises depth_ above 1.
  void GetPartitions(const std::string& /*layer*/, std::vector<std::string> /*partition_ids*/,
                     client::FetchOptions /*fetch_option*/, client::CancellationContext /*context*/,
                     Callback<read::PartitionsResponse> callback) override {
    ++depth_;
    max_depth_ = std::max(max_depth_, depth_);
    ++calls_;
    // A successful answer without partitions, which still gives the request a result.
    callback(read::PartitionsResponse(read::model::Partitions(), client::NetworkStatistics{}));
    --depth_;
  }

  // Plain integers are enough, since the calls arrive on the test's own thread.
  int max_depth_ = 0;
  int calls_ = 0;

 private:
  int depth_ = 0;
};

class UlvoCatalogLayerMetadataTest : public UlvoCatalogFixture {
 protected:
  // The two routes for layer "lg": kQuery is requested for lookups by id, kStream when the layer
  // is streamed.
  static constexpr char kQuery[] = "/query/v1/layers/lg/partitions";
  static constexpr char kStream[] = "/metadata/v1/layers/lg/partitions";

  void AddPartitions(const std::string& layer, const std::vector<std::string>& ids) {
    for (const auto& id : ids) {
      test::LoopbackDataService::Partition partition;
      partition.id = id;
      // The handle is derived from the id, so "100" gets "h100" and a test can tell which
      // partition a record came from.
      partition.data_handle = "h" + id;
      partition.data_size = 100;
      service_.AddPartition(layer, partition);
    }
  }

  // Blocks until the whole list has been handled. `requests` is moved out inside the lambda, which
  // works because Await calls it just once.
  static Response Prefetch(UlvoCatalog& catalog, Requests requests) {
    return Await<Response>([&](auto callback) { catalog.PrefetchLayerMetadata({}, std::move(requests), callback); });
  }
};

TEST_F(UlvoCatalogLayerMetadataTest, UpToAThousandTilesAreQueriedByIdInBatches) {
  auto catalog = MakeUlvo();
  // 998 generated tiles and the two added below make exactly 1000, the largest request still
  // queried by id.
  std::vector<geo::TileKey> tiles = DistinctTiles(998);
  tiles.push_back(geo::TileKey::FromTileId("99"));
  tiles.push_back(geo::TileKey::FromTileId("100"));
  AddPartitions("lg", {"99", "100", tiles[5].ToTileId(), "7"});
  AddPartitions("other", {"1"});
  test::LogCapture log;
  const Response response = Prefetch(
      *catalog, MakeRequests(MakeRequest("lg", MetadataType::kBundle, tiles),
                              MakeRequest("empty", MetadataType::kBundle, {}),
                              MakeRequest("other", MetadataType::kBundle, {geo::TileKey(3, 3, 5)})));
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  const auto& results = response.GetPayload();
  // Three requests give two results, as the one without tiles is left out.
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].layer_group, "lg");
  EXPECT_EQ(results[0].metadata_type, MetadataType::kBundle);
  // Ordered as text: "100" before "99"; "7" was not asked for.
  std::vector<std::string> expected = {"100", tiles[5].ToTileId(), "99"};
  // The records come sorted by id as text, so the expected ids are sorted the same way.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Ids(results[0]), expected);
  EXPECT_EQ(results[0].partitions[0].GetDataHandle(), "h100");
  // Tiles without a partition still give a result; the request without
  // tiles gives none.
  EXPECT_EQ(results[1].layer_group, "other");
  EXPECT_TRUE(results[1].partitions.empty());

  const auto requests = service_.Requests("query");
  // 1000 ids in 10 requests means 100 ids per batch. The query for "other" has a different path
  // and is not counted.
  EXPECT_EQ(CountPath(requests, kQuery), 10U);
  EXPECT_EQ(CountPath(service_.Requests("metadata"), kStream), 0U);
  EXPECT_TRUE(log.Contains(
      "PrefetchLayerMetadata query started, layer_group='lg', metadata_type='bundle', partitions=1000"));
  EXPECT_TRUE(
      log.Contains("PrefetchLayerMetadata query complete, layer_group='lg', metadata_type='bundle', error=none"));
}

TEST_F(UlvoCatalogLayerMetadataTest, RepeatedTilesCountButAskForOneId) {
  auto catalog = MakeUlvo();
  const geo::TileKey tile(5, 6, 8);
  AddPartitions("lg", {tile.ToTileId()});
  test::LogCapture log;
  // A thousand copies stay within the limit for queries. They are reduced to one id before
  // batching, so a single request is sent and not ten.
  const Response response = Prefetch(
      *catalog, MakeRequests(MakeRequest("lg", MetadataType::kBundle, std::vector<geo::TileKey>(1000, tile))));
  ASSERT_TRUE(response.IsSuccessful());
  ASSERT_EQ(response.GetPayload().size(), 1U);
  EXPECT_EQ(Ids(response.GetPayload()[0]), std::vector<std::string>{tile.ToTileId()});
  const auto requests = service_.Requests("query");
  ASSERT_EQ(CountPath(requests, kQuery), 1U);
  // The id is looked for in the target, because the path carries no query string.
  EXPECT_NE(requests.back().target.find("partition=" + tile.ToTileId()), std::string::npos);
  EXPECT_TRUE(log.Contains("partitions=1"));
}

TEST_F(UlvoCatalogLayerMetadataTest, MoreThanAThousandTilesStreamTheLayerAndKeepWhatWasAsked) {
  auto catalog = MakeUlvo();
  // One tile over the limit, which switches the request from queries to the stream.
  const std::vector<geo::TileKey> tiles = DistinctTiles(1001);
  // Requested twice in the stream, requested once, and never requested.
  AddPartitions("lg", {tiles[3].ToTileId(), tiles[1000].ToTileId(), tiles[3].ToTileId(), "not-a-tile",
                       geo::TileKey(1, 1, 12).ToTileId()});
  test::LogCapture log;
  const Response response =
      Prefetch(*catalog, MakeRequests(MakeRequest("lg", MetadataType::kBundle, tiles)));
  ASSERT_TRUE(response.IsSuccessful()) << response.GetError().GetMessage();
  ASSERT_EQ(response.GetPayload().size(), 1U);
  // The stream delivers tiles[3] twice, but it appears once in the result. The id that is no tile
  // and the level-12 tile are dropped, since neither was requested.
  std::vector<std::string> expected = {tiles[3].ToTileId(), tiles[1000].ToTileId()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Ids(response.GetPayload()[0]), expected);
  // One streamed request replaces the eleven batches that 1001 ids would need.
  EXPECT_EQ(CountPath(service_.Requests("metadata"), kStream), 1U);
  EXPECT_EQ(CountPath(service_.Requests("query"), kQuery), 0U);
  EXPECT_TRUE(log.Contains("PrefetchLayerMetadata stream started, layer_group='lg', metadata_type='bundle'"));
  EXPECT_TRUE(
      log.Contains("PrefetchLayerMetadata stream complete, layer_group='lg', metadata_type='bundle', error=none"));
}

TEST_F(UlvoCatalogLayerMetadataTest, FailureEndsTheCallWithTheEarlierResults) {
  auto catalog = MakeUlvo();
  AddPartitions("lg", {"5"});
  test::LogCapture log;
  // Patch metadata needs patching to be ready; the request after it never runs.
  const Response response = Prefetch(
      *catalog, MakeRequests(MakeRequest("lg", MetadataType::kBundle, {geo::TileKey::FromTileId("5")}),
                              MakeRequest("lg", MetadataType::kPatch, {geo::TileKey::FromTileId("5")}),
                              MakeRequest("lg", MetadataType::kBundle, {geo::TileKey::FromTileId("5")})));
  ASSERT_FALSE(response.IsSuccessful());
  // The catalog was made without a patch catalog, and the patch request is refused with this
  // error.
  EXPECT_EQ(response.GetError().GetErrorCode(), client::ErrorCode::kPreconditionFailed);
  EXPECT_EQ(response.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(response.GetError().GetMessage(), "Not ready to patch");
  // The payload is filled even though the response is a failure: it holds the result of the first
  // request.
  ASSERT_EQ(response.GetPayload().size(), 1U);
  EXPECT_EQ(Ids(response.GetPayload()[0]), std::vector<std::string>{"5"});
  EXPECT_TRUE(log.Contains(
      "PrefetchLayerMetadata query complete, layer_group='lg', metadata_type='patch', error=kPreconditionFailed"));
  // The single query belongs to the first request. The patch request failed before sending one,
  // and the third would have added a second.
  EXPECT_EQ(CountPath(service_.Requests("query"), kQuery), 1U);
}

TEST_F(UlvoCatalogLayerMetadataTest, ManyRequestsNeverNestOneFramePerRequest) {
  // Ten thousand requests without tiles, then two thousand whose queries
  // answer on the calling thread: each answers success without recursion.
  auto catalog = MakeUlvo();
  std::vector<Request> empty;
  for (int i = 0; i < 10000; ++i) {
    empty.push_back(MakeRequest("lg", MetadataType::kBundle, {}));
  }
  const Response none = Prefetch(*catalog, MakeRequestList(std::move(empty)));
  ASSERT_TRUE(none.IsSuccessful());
  EXPECT_TRUE(none.GetPayload().empty());
  // A null list is accepted and treated like an empty one.
  EXPECT_TRUE(Prefetch(*catalog, nullptr).IsSuccessful());

  Catalog::CatalogSettings settings;
  settings.version = 7;
  // Built directly because MakeUlvo makes only TestUlvoCatalog objects. It lives on the stack and
  // is not in catalogs_, so it is destroyed when the test body ends.
  SyncAnsweringCatalog sync(kCatalog, settings, settings_, true);
  std::vector<Request> single;
  for (int i = 0; i < 2000; ++i) {
    single.push_back(MakeRequest("lg", MetadataType::kBundle, {geo::TileKey(1, 1, 2)}));
  }
  const Response answered = Prefetch(sync, MakeRequestList(std::move(single)));
  ASSERT_TRUE(answered.IsSuccessful());
  EXPECT_EQ(answered.GetPayload().size(), 2000U);
  // One tile per request means one query each, so the count shows that none was skipped or merged.
  EXPECT_EQ(sync.calls_, 2000);
  // Each query returned before the next one began. Starting the next request from the callback
  // would have taken this up to 2000.
  EXPECT_EQ(sync.max_depth_, 1);
}

}  // namespace layer_metadata_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
