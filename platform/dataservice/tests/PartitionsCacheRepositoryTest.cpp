/*
 * Tests how partition records, layer lists, quadtrees and data blobs are kept in a key-value
 * cache, using one in memory in place of the disk. Tests store through a repository, then look at
 * the raw cache, or damage it behind the repository's back and read again. The layer list holds
 * only ids, so reading a whole layer needs the list and every record it names. The cache double
 * records the keys read and can fail reads on demand, which makes lookup order and memory shortage
 * visible.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cache/KeyGenerator.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "platform/dataservice/tests/TestCatalog.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace tesk::dataservice::read::repository {
namespace {

using tesk::test::kCatalog;
constexpr char kLayer[] = "L";

// Remembers the keys read, in order.
class RecordingCache : public test::MemoryKeyValueCache {
 public:
  // The key is noted before the failure is chosen, so failed reads are recorded too. The shortage
  // comes back as an error value and not as an exception, so the repository has to recognise it
  // and throw std::bad_alloc itself.
  ReadResponse Read(const std::string& key) override {
    reads.push_back(key);
    if (out_of_memory) {
      return client::ApiError(client::ErrorCode::kUnknown, "Read threw: out of memory (std::bad_alloc)");
    }
    return MemoryKeyValueCache::Read(key);
  }
  std::vector<std::string> reads;
  // Set: every read fails for want of memory, as the cache answers it.
  bool out_of_memory = false;
};

model::Partition MakePartition(const std::string& id, const std::string& handle) {
  model::Partition partition;
  partition.SetPartition(id);
  partition.SetDataHandle(handle);
  return partition;
}

// Keeps the order of the entries, which the stored layer list is compared against.
model::Partitions MakePartitions(const std::vector<std::pair<std::string, std::string>>& entries) {
  model::Partitions partitions;
  for (const auto& [id, handle] : entries) {
    partitions.GetMutablePartitions().push_back(MakePartition(id, handle));
  }
  return partitions;
}

class PartitionsCacheRepositoryTest : public ::testing::Test {
 protected:
  std::string Stored(const std::string& key) {
    const auto bytes = cache_->Get(key);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
  }
  // The version is fixed at 3, so a test must store under version 3 for this key to find its
  // records.
  std::string PartitionKey(const std::string& id) {
    return cache::KeyGenerator::CreatePartitionKey(kCatalog, kLayer, id, 3);
  }

  // Members are initialised in the order declared: `cache_` and `catalog_` must come before
  // `repository_`, which is built from them.
  std::shared_ptr<RecordingCache> cache_ = std::make_shared<RecordingCache>();
  client::VKN catalog_{kCatalog};
  PartitionsCacheRepository repository_{catalog_, kLayer, cache_};
};

// The last argument of `Put` decides whether the list of ids is written beside the records. With
// true the list for "L" is ["1","2"]; with false layer "M" gets its record but no list.
TEST_F(PartitionsCacheRepositoryTest, StoresRecordsAndTheLayerList) {
  ASSERT_TRUE(repository_.Put(MakePartitions({{"1", "h"}, {"2", "h2"}}), 3, std::nullopt, true).IsSuccessful());
  EXPECT_EQ(Stored(PartitionKey("1")), R"({"dataHandle":"h","partition":"1"})");
  EXPECT_EQ(Stored(cache::KeyGenerator::CreatePartitionsKey(kCatalog, kLayer, 3)), R"(["1","2"])");

  PartitionsCacheRepository other(catalog_, "M", cache_);
  ASSERT_TRUE(other.Put(MakePartitions({{"1", "h"}}), 3, std::nullopt, false).IsSuccessful());
  EXPECT_EQ(Stored(cache::KeyGenerator::CreatePartitionsKey(kCatalog, "M", 3)), "<none>");
}

TEST_F(PartitionsCacheRepositoryTest, AnswersOnlyCompleteRequests) {
  ASSERT_TRUE(repository_.Put(MakePartitions({{"1", "h1"}, {"2", "h2"}}), 3, std::nullopt, true).IsSuccessful());
  // A request without ids asks for the whole layer, which is answered from the stored list.
  const auto whole = repository_.Get(PartitionsRequest(), 3);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->GetPartitions().size(), 2u);
  EXPECT_EQ(whole->GetPartitions()[1].GetDataHandle(), "h2");
  // The version is part of the keys, so what was stored for version 3 does not answer for version
  // 4.
  EXPECT_FALSE(repository_.Get(PartitionsRequest(), 4).has_value());

  // Only the record goes; the list still names "2", which makes the hole.
  ASSERT_TRUE(cache_->Remove(PartitionKey("2")));
  // A layer list with a hole is not the whole layer, and an id query needs
  // every id.
  EXPECT_FALSE(repository_.Get(PartitionsRequest(), 3).has_value());
  EXPECT_FALSE(repository_.Get(PartitionsRequest().WithPartitionIds({"1", "2"}), 3).has_value());
  const auto one = repository_.Get(PartitionsRequest().WithPartitionIds({"1"}), 3);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->GetPartitions()[0].GetDataHandle(), "h1");
}

// A tree of depth 4 can cover a level 14 tile from a root at level 14 - 4 = 10 or nearer, so a
// full miss reads five keys, levels 10 to 14 in that order.
TEST_F(PartitionsCacheRepositoryTest, FindQuadTreeTriesTheFarthestRootFirst) {
  const geo::TileKey tile = geo::TileKey(5000, 7000, 14);
  QuadTreeIndex none;
  EXPECT_FALSE(repository_.FindQuadTree(tile, 3, none));
  std::vector<std::string> expected;
  for (int level = 10; level <= 14; ++level) {
    expected.push_back(
        cache::KeyGenerator::CreateQuadTreeKey(kCatalog, kLayer, tile.ChangedLevelTo(level), 3, 4));
  }
  // Compares the whole sequence, so an extra read or another order fails as well; the cache is new
  // for this test and starts with no reads recorded.
  EXPECT_EQ(cache_->reads, expected);

  std::istringstream json(R"({"subQuads":[{"subQuadKey":"1","dataHandle":"h"}],"parentQuads":[]})");
  // A root at level 12 lies inside the searched range, so the search can reach it after missing
  // levels 10 and 11.
  const QuadTreeIndex index(tile.ChangedLevelTo(12), 4, json);
  ASSERT_TRUE(repository_.Put(tile.ChangedLevelTo(12), 4, index, 3).IsSuccessful());
  QuadTreeIndex found;
  ASSERT_TRUE(repository_.FindQuadTree(tile, 3, found));
  // Compares the bytes behind the pointers, as the found index is another object than the stored
  // one.
  EXPECT_EQ(*found.GetRawData(), *index.GetRawData());
  EXPECT_TRUE(repository_.ContainsTree(tile.ChangedLevelTo(12), 4, 3));

  // An index without data is not written.
  ASSERT_TRUE(repository_.Put(tile, 4, QuadTreeIndex(), 3).IsSuccessful());
  EXPECT_FALSE(repository_.ContainsTree(tile, 4, 3));
}

// A record the cache holds but could not read for want of memory is no
// miss: the shortage goes on, so that no caller looks elsewhere and reports
// the record missing.
TEST_F(PartitionsCacheRepositoryTest, AReadThatRanOutOfMemoryIsNoMiss) {
  const geo::TileKey tile = geo::TileKey(5000, 7000, 14);
  std::istringstream json(R"({"subQuads":[{"subQuadKey":"1","dataHandle":"h"}],"parentQuads":[]})");
  ASSERT_TRUE(repository_.Put(MakePartitions({{"1", "h1"}}), 3, std::nullopt, true).IsSuccessful());
  ASSERT_TRUE(repository_.Put(tile.ChangedLevelTo(12), 4, QuadTreeIndex(tile.ChangedLevelTo(12), 4, json), 3)
                  .IsSuccessful());
  // Set only after everything is stored, so the reads below fail for want of memory and not
  // because a record is absent.
  cache_->out_of_memory = true;
  // Each way of reading is wrapped in a function, so one loop can demand the same exception from
  // the three of them.
  const std::vector<std::pair<const char*, std::function<void()>>> reads = {
      {"the layer's list", [&] { repository_.Get(PartitionsRequest(), 3); }},
      {"partitions by id", [&] { repository_.Get(PartitionsRequest().WithPartitionIds({"1"}), 3); }},
      {"a quadtree", [&] {
         QuadTreeIndex found;
         repository_.FindQuadTree(tile, 3, found);
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    EXPECT_THROW(read(), std::bad_alloc);
  }
}

// The ids and handles are chosen as prefixes of one another: removing by the prefix "12" or "ab"
// would also take "123" or "abc".
TEST_F(PartitionsCacheRepositoryTest, ClearPartitionsLeavesLongerIdsAndHandles) {
  ASSERT_TRUE(
      repository_.Put(MakePartitions({{"12", "ab"}, {"123", "abc"}}), 3, std::nullopt, false).IsSuccessful());
  for (const auto* handle : {"ab", "abc"}) {
    ASSERT_TRUE(cache_->Put(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, handle),
                            std::make_shared<std::vector<std::uint8_t>>(1, 7), 60));
  }
  // Clears the partition's record together with the data blob its handle names.
  EXPECT_TRUE(repository_.ClearPartitions({"12"}, 3));
  EXPECT_EQ(Stored(PartitionKey("12")), "<none>");
  EXPECT_EQ(Stored(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, "ab")), "<none>");
  EXPECT_EQ(Stored(PartitionKey("123")), R"({"dataHandle":"abc","partition":"123"})");
  EXPECT_NE(Stored(cache::KeyGenerator::CreateDataHandleKey(kCatalog, kLayer, "abc")), "<none>");

  std::optional<model::Partition> removed;
  // Removes the record and hands it back, so the caller still learns the data handle it held.
  ASSERT_TRUE(repository_.ClearPartitionMetadata("123", 3, removed).IsSuccessful());
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->GetDataHandle(), "abc");
  std::optional<model::Partition> none;
  // Clearing what is already gone succeeds and leaves the output empty, which is how a caller
  // tells the two cases apart.
  EXPECT_TRUE(repository_.ClearPartitionMetadata("123", 3, none).IsSuccessful());
  EXPECT_FALSE(none.has_value());
  EXPECT_FALSE(repository_.Protect({"123"}, 3));
}

// A record that cannot serve a read is dropped as it is met; one of data
// size 0 needs no data handle.
TEST_F(PartitionsCacheRepositoryTest, RecordsThatCannotServeAreDropped) {
  // A row gives the raw bytes of a record and whether it should survive being read.
  struct Case {
    const char* text;
    bool kept;
  };
  // A record needs its partition name and, unless its data size is 0, a data handle. The last row
  // starts with a UTF-8 byte order mark, which must not make the record unreadable.
  for (const Case& c : {Case{"[1]", false}, Case{"not json", false}, Case{R"({"partition":"9"})", false},
                        Case{R"({"dataHandle":"b"})", false}, Case{R"({"partition":"9","dataSize":0})", true},
                        Case{"\xEF\xBB\xBF{\"dataHandle\":\"b\",\"partition\":\"9\"}", true}}) {
    SCOPED_TRACE(c.text);
    // Written straight into the cache, since the repository would not produce such records. The
    // range ends before the terminating null, which would otherwise become part of the text.
    ASSERT_TRUE(cache_->Put(PartitionKey("9"), std::make_shared<std::vector<std::uint8_t>>(
                                                   c.text, c.text + std::char_traits<char>::length(c.text)),
                            60));
    // This overload returns whatever it found, unlike the request form above, which gives nothing
    // when one id is missing.
    const auto found = repository_.Get(std::vector<std::string>{"9"}, 3);
    EXPECT_EQ(found.GetPartitions().size(), c.kept ? 1u : 0u);
    // The read itself must have removed the bad record from the cache.
    EXPECT_EQ(Stored(PartitionKey("9")) != "<none>", c.kept);
  }
}

// A blob is found by layer and handle alone; no version is passed anywhere, and the same handle in
// layer "M" is a miss.
TEST(DataCacheRepositoryTest, OneRecordPerHandleForEveryVersion) {
  auto cache = std::make_shared<test::MemoryKeyValueCache>();
  DataCacheRepository repository(client::VKN(kCatalog), cache, std::chrono::seconds(60));
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(3, 1);
  ASSERT_TRUE(repository.Put(bytes, kLayer, "h").IsSuccessful());
  ASSERT_TRUE(repository.Get(kLayer, "h").has_value());
  // The first dereference opens the optional, the second the shared pointer to the bytes.
  EXPECT_EQ(**repository.Get(kLayer, "h"), *bytes);
  EXPECT_FALSE(repository.Get("M", "h").has_value());
  EXPECT_TRUE(repository.IsCached(kLayer, "h"));
  ASSERT_TRUE(repository.Clear(kLayer, "h").IsSuccessful());
  EXPECT_FALSE(repository.IsCached(kLayer, "h"));
  // Clearing a record that is no longer there counts as success.
  EXPECT_TRUE(repository.Clear(kLayer, "h").IsSuccessful());

  // A null cache is allowed: `Put` reports success without keeping anything, and `Get` finds
  // nothing.
  DataCacheRepository without_cache(client::VKN(kCatalog), nullptr);
  EXPECT_TRUE(without_cache.Put(bytes, kLayer, "h").IsSuccessful());
  EXPECT_FALSE(without_cache.Get(kLayer, "h").has_value());
}

}  // namespace
}  // namespace tesk::dataservice::read::repository
