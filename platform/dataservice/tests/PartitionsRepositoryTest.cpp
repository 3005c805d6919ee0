/*
 * Checks how reads of partitions and quad-tree indexes move between the key-value cache and the
 * loopback service. A test gives service_ its answers or writes records straight into cache_,
 * reads through a new repository, then compares the result, the stored text and the requests made.
 * The request lists of service_ grow over a whole test, so their counts are running totals, not
 * counts per read. Reads use version 3 and index requests use depth 4, which the keys, paths and
 * messages repeat.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataservice/read/repositories/PartitionsRepository.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read::repository {
namespace {

using test::LoopbackAnswer;

class PartitionsRepositoryTest : public LayerFixture {
 protected:
  // Builds a new repository on every call, so what a later read finds again comes from the
  // fixture's shared objects and not from the repository itself.
  PartitionsRepository Repository() {
    return PartitionsRepository(catalog_, kLayer, settings_, lookup_, mutex_storage_);
  }

  std::string QuadTreePath(const geo::TileKey& root) const {
    return "/query/v1/layers/L/versions/3/quadkeys/" + root.ToTileId() + "/depths/4";
  }

  // Searches for the name with its equals sign, so "partition=" counts while the path part
  // "/partitions" does not. A longer name that ends in the same letters would count too.
  static std::size_t Count(const std::string& target, const std::string& name) {
    std::size_t count = 0;
    for (std::size_t at = target.find(name + "="); at != std::string::npos; at = target.find(name + "=", at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_F(PartitionsRepositoryTest, IdsGoInBatchesOfAHundred) {
  std::vector<std::string> ids;
  // 250 ids give two full batches and a rest, 100 + 100 + 50, so three requests are expected.
  for (int i = 0; i < 250; ++i) {
    ids.push_back(std::to_string(i));
    service_.AddPartition(kLayer, Part(std::to_string(i), "h" + std::to_string(i)));
  }
  const auto request = PartitionsRequest().WithPartitionIds(ids).WithFetchOption(client::OnlineOnly);
  const auto answer = Repository().GetPartitions(request, 3, {}, false);
  ASSERT_TRUE(answer.IsSuccessful()) << answer.GetError().GetMessage();
  EXPECT_EQ(answer.GetResult().GetPartitions().size(), 250u);
  EXPECT_GT(answer.GetPayload().GetBytesDownloaded(), 0u);
  auto queries = service_.Requests("query");
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_EQ(Count(queries[0].target, "partition"), 100u);
  EXPECT_EQ(Count(queries[1].target, "partition"), 100u);
  EXPECT_EQ(Count(queries[2].target, "partition"), 50u);
  // OnlineOnly writes nothing.
  EXPECT_EQ(Stored(PartitionKey("0", 3)), "<none>");

  // The same 250 ids again, with a valid empty list for the first batch and a 500 for the second.
  // The read stops at the failure and never sends the third batch, which makes 3 + 2 = 5 requests
  // in all.
  service_.Script("/query/v1/layers/L/partitions", {LoopbackAnswer(200, R"({"partitions":[]})"),
                                                    LoopbackAnswer(500, "broken")});
  const auto failed = Repository().GetPartitions(request, 3, {}, false);
  ASSERT_FALSE(failed.IsSuccessful());
  EXPECT_EQ(failed.GetError().GetHttpStatus(), 500);
  EXPECT_TRUE(failed.GetResult().GetPartitions().empty());
  EXPECT_EQ(service_.Requests("query").size(), 5u);
}

TEST_F(PartitionsRepositoryTest, WholeLayerIsStoredAndServedFromTheCache) {
  service_.AddPartition(kLayer, Part("1", "h1", 10));
  service_.AddPartition(kLayer, Part("2", "h2"));
  // Without partition ids the read lists the whole layer through the metadata service. It stores
  // the list of ids under the layer's key and a record for each partition, and the CacheOnly read
  // below needs no second listing.
  ASSERT_TRUE(Repository().GetPartitions(PartitionsRequest(), 3, {}, false).IsSuccessful());
  EXPECT_EQ(Stored(cache::KeyGenerator::CreatePartitionsKey(kCatalog, kLayer, 3)), R"(["1","2"])");
  EXPECT_EQ(Stored(PartitionKey("1", 3)), R"({"dataHandle":"h1","dataSize":10,"partition":"1"})");
  const auto cached = Repository().GetPartitions(PartitionsRequest().WithFetchOption(client::CacheOnly), 3, {}, false);
  ASSERT_TRUE(cached.IsSuccessful());
  EXPECT_EQ(cached.GetResult().GetPartitions().size(), 2u);
  EXPECT_EQ(service_.Requests("metadata").size(), 1u);

  // A 403 on the listing clears the layer's records.
  service_.Script("/metadata/v1/layers/L/partitions", {LoopbackAnswer(403, "forbidden")});
  const auto forbidden =
      Repository().GetPartitions(PartitionsRequest().WithFetchOption(client::OnlineOnly), 3, {}, false);
  EXPECT_EQ(forbidden.GetError().GetHttpStatus(), 403);
  // OnlineOnly stores no answers, yet its 403 still removes what an earlier read stored.
  EXPECT_EQ(Stored(PartitionKey("1", 3)), "<none>");
}

TEST_F(PartitionsRepositoryTest, CachedIndexWithoutRequiredFieldsIsFetchedAgain) {
  // Row 1, column 2, level 2. The tile lies less than four levels below the top, so its index is
  // rooted at level 0 and the request names that root, not the tile.
  const geo::TileKey tile(1, 2, 2);
  const geo::TileKey root(0, 0, 0);
  service_.SetQuadTree(kLayer, root.ToTileId(), 4, R"({"subQuads":[{"subQuadKey":"6","dataHandle":"h"}],"parentQuads":[]})");
  const auto request = TileRequest().WithTileKey(tile);
  const auto first = Repository().GetQuadTreeIndexForTile(request, 3, {}, {});
  ASSERT_TRUE(first.IsSuccessful()) << first.GetError().GetMessage();
  auto queries = service_.Requests("query");
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].path, QuadTreePath(root));

  {
    test::LogCapture log;
    // A cached index that lacks a required field counts as not found. CacheOnly may not ask the
    // service, so the read fails and the query count stays at 1.
    const auto cache_only = Repository().GetQuadTreeIndexForTile(
        TileRequest().WithTileKey(tile).WithFetchOption(client::CacheOnly), 3, {}, {"crc"});
    EXPECT_EQ(cache_only.GetError().GetMessage(), "CacheOnly: resource not found in cache");
    EXPECT_TRUE(log.Contains("Additional field 'crc' is not found in index data, tile='"));
    EXPECT_EQ(service_.Requests("query").size(), 1u);
  }
  test::LogCapture log;
  // With the default option the same read goes back to the service. The new answer has no crc
  // either, and the read still succeeds: required fields decide whether a cached index can serve,
  // not whether a fresh answer is accepted.
  const auto again = Repository().GetQuadTreeIndexForTile(request, 3, {}, {"crc"});
  ASSERT_TRUE(again.IsSuccessful());
  EXPECT_TRUE(log.Contains("GetQuadTreeIndexForTile found in cache, but not all the required additional fields are "
                           "present in cache, tile='" +
                           tile.ToTileId() + "', depth='4'"));
  EXPECT_EQ(service_.Requests("query").size(), 2u);
}

// A damaged answer is refused whole and never cached: the next read asks
// again, and a clean answer then serves.
TEST_F(PartitionsRepositoryTest, RefusedAnswersAreNotCachedAndTheNextReadAsksAgain) {
  const geo::TileKey tile(1, 2, 2);
  const geo::TileKey root(0, 0, 0);
  const std::string good_tree = R"({"subQuads":[{"subQuadKey":"6","dataHandle":"h"}],"parentQuads":[]})";
  service_.Script(QuadTreePath(root), {LoopbackAnswer(200, R"({"subQuqds":[{"subQuadKey":"6","dataHandle":"h"}],)"
                                                           R"("parentQuads":[]})"),
                                       LoopbackAnswer(200, good_tree)});
  const auto request = TileRequest().WithTileKey(tile);
  {
    test::LogCapture log;
    const auto refused = Repository().GetQuadTreeIndexForTile(request, 3, {}, {});
    ASSERT_FALSE(refused.IsSuccessful());
    EXPECT_EQ(refused.GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
    EXPECT_EQ(refused.GetError().GetMessage(), R"(Invalid metadata answer: quad-tree answer of layer 'L', root 1, )"
                                               R"(depth 4, version 3: "subQuads" is missing)");
    EXPECT_TRUE(log.Contains("Refused the quad-tree answer of layer 'L', root 1, depth 4, version 3 of vkn='"));
  }
  // The next read uses the default option, so a stored bad index could be served to it instead of
  // a new request. This check and the count of 2 queries below rule that out.
  EXPECT_EQ(Stored(cache::KeyGenerator::CreateQuadTreeKey(kCatalog, kLayer, root, 3, 4)), "<none>");
  const auto tree = Repository().GetQuadTreeIndexForTile(request, 3, {}, {});
  ASSERT_TRUE(tree.IsSuccessful()) << tree.GetError().GetMessage();
  EXPECT_EQ(service_.Requests("query").size(), 2u);

  const auto ids = PartitionsRequest().WithPartitionIds({"1"});
  // In the first answer "dataHa~dle" is a foreign key whose string is skipped, so the record ends
  // without a data handle. One such record refuses the whole list; the message counts elements
  // from 0.
  service_.Script("/query/v1/layers/L/partitions",
                  {LoopbackAnswer(200, R"({"partitions":[{"partition":"1","dataHa~dle":"h1"}]})"),
                   LoopbackAnswer(200, R"({"partitions":[{"partition":"1","dataHandle":"h1"}]})")});
  {
    test::LogCapture log;
    const auto refused = Repository().GetPartitions(ids, 3, {}, false);
    ASSERT_FALSE(refused.IsSuccessful());
    EXPECT_EQ(refused.GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
    EXPECT_TRUE(log.Contains("Refused the partition list of vkn='" + catalog_.ToCatalogVKNString() +
                             "', layer='L', not cached: Invalid metadata answer: partition list, element 0: "
                             "\"dataHandle\" is missing"));
  }
  EXPECT_EQ(Stored(PartitionKey("1", 3)), "<none>");
  const auto listed = Repository().GetPartitions(ids, 3, {}, false);
  ASSERT_TRUE(listed.IsSuccessful()) << listed.GetError().GetMessage();
  EXPECT_EQ(Stored(PartitionKey("1", 3)), R"({"dataHandle":"h1","partition":"1"})");
}

// A cached record that cannot serve a read is dropped as it is met, so that
// a cache written before answers were checked never stays broken; one of
// data size 0 (a group without data) needs no data handle.
TEST_F(PartitionsRepositoryTest, CachedRecordsWithoutADataHandleAreDroppedAndReadAgain) {
  // Puts the text into the cache past the repository and its checks, which would refuse such a
  // record in an answer. A failed ASSERT in here leaves only the lambda, not the test.
  const auto write = [this](const std::string& key, const std::string& text) {
    ASSERT_TRUE(cache_->Write(key, std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end()),
                              cache::KeyValueCache::kDefaultExpiry)
                    .IsSuccessful());
  };
  write(PartitionKey("1", 3), R"({"dataHa~dle":"h1","partition":"1"})");
  write(PartitionKey("2", 3), R"({"partition":"2","dataSize":0})");
  // The service is given partition 1 only, so partition 2 can come from nowhere but its cached
  // record.
  service_.AddPartition(kLayer, Part("1", "h1"));
  {
    test::LogCapture log;
    const auto read = Repository().GetPartitions(PartitionsRequest().WithPartitionIds({"1", "2"}), 3, {}, false);
    ASSERT_TRUE(read.IsSuccessful()) << read.GetError().GetMessage();
    EXPECT_TRUE(log.Contains("Cached record without a data handle dropped -> '" + PartitionKey("1", 3) + "'"));
  }
  EXPECT_EQ(service_.Requests("query").size(), 1u);
  EXPECT_EQ(Stored(PartitionKey("1", 3)), R"({"dataHandle":"h1","partition":"1"})");
  const auto empty = Repository().GetPartitions(
      PartitionsRequest().WithPartitionIds({"2"}).WithFetchOption(client::CacheOnly), 3, {}, false);
  ASSERT_TRUE(empty.IsSuccessful());
  EXPECT_EQ(empty.GetResult().GetPartitions().at(0).GetDataSize(), 0);
}

// An index cached before answers were checked may hold an entry without a
// data handle; it is dropped as it is met and the tree asked for again.
TEST_F(PartitionsRepositoryTest, CachedIndexWithoutADataHandleIsDroppedAndReadAgain) {
  const geo::TileKey root(0, 0, 0);
  // The root's index with one entry for the root tile and an empty handle.
  std::vector<std::uint8_t> bytes(16 + 8 + 24 + 4, 0);
  bytes[0] = 1;        // root quad key
  bytes[10] = 4;       // depth
  bytes[12] = 1;       // one sub entry
  bytes[16] = 1;       // the root's sub quad key
  bytes[20] = 16 + 8;  // its record's offset
  const std::string key = cache::KeyGenerator::CreateQuadTreeKey(kCatalog, kLayer, root, 3, 4);
  ASSERT_TRUE(cache_->Write(key, std::make_shared<std::vector<std::uint8_t>>(bytes), 60).IsSuccessful());
  service_.SetQuadTree(kLayer, root.ToTileId(), 4,
                       R"({"subQuads":[{"subQuadKey":"1","dataHandle":"h"}],"parentQuads":[]})");
  test::LogCapture log;
  // Child 2 has no entry of its own, so the aggregated read climbs to the closest ancestor with
  // data, the root. There it first meets the cached entry without a handle, drops the index, and
  // finds "h" in the fetched one.
  const auto found = Repository().GetAggregatedTile(TileRequest().WithTileKey(root.GetChild(2)), 3, {});
  ASSERT_TRUE(found.IsSuccessful()) << found.GetError().GetMessage();
  EXPECT_EQ(found.GetResult().GetDataHandle(), "h");
  EXPECT_TRUE(log.Contains("Cached quad-tree index without a data handle dropped"));
  EXPECT_EQ(service_.Requests("query").size(), 1u);
}

TEST_F(PartitionsRepositoryTest, AggregatedTileFillsTheIndexesAboveItsRoot) {
  const geo::TileKey tile(100, 200, 10);
  // The tile is at level 10, its index root at 10 - 4 = 6, the ancestor with data at 10 - 6 = 4
  // and the upper root at 10 - 9 = 1. An index of depth 4 spans five levels, so the first covers 6
  // to 10 and the one above it covers 1 to 5, where the ancestor lies.
  const geo::TileKey ancestor = tile.ChangedLevelBy(-6);
  const geo::TileKey first_root = tile.ChangedLevelBy(-4);
  const geo::TileKey upper_root = tile.ChangedLevelBy(-9);
  service_.SetQuadTree(kLayer, first_root.ToTileId(), 4,
                       R"({"subQuads":[],"parentQuads":[{"partition":")" + ancestor.ToTileId() +
                           R"(","dataHandle":"up","dataSize":5}]})");
  service_.SetQuadTree(kLayer, upper_root.ToTileId(), 4, R"({"subQuads":[],"parentQuads":[]})");
  const auto found = Repository().GetAggregatedTile(TileRequest().WithTileKey(tile), 3, {});
  ASSERT_TRUE(found.IsSuccessful()) << found.GetError().GetMessage();
  EXPECT_EQ(found.GetResult().GetPartition(), ancestor.ToTileId());
  EXPECT_EQ(found.GetResult().GetDataHandle(), "up");
  EXPECT_EQ(found.GetResult().GetDataSize(), 5);
  // The first index already names the ancestor among its parents, yet a second query follows for
  // the index that covers the ancestor's own level. The order runs from the tile upwards.
  const auto queries = service_.Requests("query");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].path, QuadTreePath(first_root));
  EXPECT_EQ(queries[1].path, QuadTreePath(upper_root));

  // The tile read never takes an ancestor.
  const auto own = Repository().GetTile(TileRequest().WithTileKey(tile), 3, {}, {});
  EXPECT_EQ(own.GetError().GetMessage(), "Tile or its closest ancestors not found");
}

TEST_F(PartitionsRepositoryTest, UnusableIndexAnswers) {
  const geo::TileKey tile(0, 0, 0);
  // An empty object is valid JSON but lacks "subQuads", so it is refused and not read as an index
  // without tiles. An empty "subQuads" array, as in the test above, is accepted.
  service_.SetQuadTree(kLayer, tile.ToTileId(), 4, "{}");
  const auto parsed = Repository().GetQuadTreeIndexForTile(TileRequest().WithTileKey(tile), 3, {}, {});
  EXPECT_EQ(parsed.GetError().GetErrorCode(), client::ErrorCode::kInvalidResponse);
  EXPECT_EQ(parsed.GetError().GetMessage(),
            "Invalid metadata answer: quad-tree answer of layer 'L', root 1, depth 4, version 3: \"subQuads\" is missing");
  // No answer is set for this tile's root, so the service replies 404, and that status reaches the
  // caller unchanged.
  const auto missing = Repository().GetQuadTreeIndexForTile(TileRequest().WithTileKey({0, 0, 5}), 3, {}, {});
  EXPECT_EQ(missing.GetError().GetHttpStatus(), 404);

  const auto no_id = Repository().GetPartitionById(DataRequest().WithDataHandle("h"), 3, {});
  EXPECT_EQ(no_id.GetError().GetErrorCode(), client::ErrorCode::kPreconditionFailed);
  EXPECT_EQ(no_id.GetError().GetMessage(), "Partition Id is missing");
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
