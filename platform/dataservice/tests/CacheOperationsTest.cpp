/*
 * Tests the cache operations of the versioned layer client: Protect, Release, IsCached,
 * DeleteFromCache and RemoveFromCache, for tiles and for partitions. The fixture writes an index
 * and blobs straight into the base fixture's cache_, while the client works through a
 * RecordingCache wrapped around that same cache. Key lists and read counts therefore come from the
 * client alone, and checks or cleanup through cache_ leave no trace in them. The central rule is
 * that tiles share one index, which has to stay protected or stored for as long as another of its
 * tiles needs it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dataservice/read/QuadTreeIndex.h"
#include "platform/dataservice/read/VersionedLayerClientImpl.h"
#include "platform/dataservice/read/repositories/DataCacheRepository.h"
#include "platform/dataservice/read/repositories/PartitionsCacheRepository.h"
#include "platform/dataservice/tests/LayerFixture.h"
#include "tests/support/LogCapture.h"

namespace tesk::dataservice::read {
namespace {

using Keys = std::vector<std::string>;

// A default cache that remembers the key lists handed to Protect and Release
// and counts the reads of each key.
class RecordingCache : public cache::KeyValueCache {
 public:
  explicit RecordingCache(std::shared_ptr<cache::KeyValueCache> cache) : cache_(std::move(cache)) {}

  bool Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) override {
    return cache_->Put(key, std::move(value), expiry);
  }
  bool Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
           std::int64_t expiry) override {
    return cache_->Put(key, value, encoder, expiry);
  }
  cache::SharedBytes Get(const std::string& key) override { return cache_->Get(key); }
  boost::any Get(const std::string& key, const cache::ValueDecoder& decoder) override {
    return cache_->Get(key, decoder);
  }
  bool Remove(const std::string& key) override { return cache_->Remove(key); }
  bool RemoveKeysWithPrefix(const std::string& prefix) override { return cache_->RemoveKeysWithPrefix(prefix); }
  bool Contains(const std::string& key) const override { return cache_->Contains(key); }
  bool Protect(const cache::KeyList& keys) override {
    // Recorded before forwarding, so the list is kept even if the wrapped cache refuses it.
    protected_lists.push_back(keys);
    return cache_->Protect(keys);
  }
  bool Release(const cache::KeyList& keys) override {
    released_lists.push_back(keys);
    return cache_->Release(keys);
  }
  bool IsProtected(const std::string& key) const override { return cache_->IsProtected(key); }
  void Promote(const std::string& key) override { cache_->Promote(key); }
  ReadResponse Read(const std::string& key) override {
    // Counts calls of Read alone; the Get overloads and Contains are forwarded uncounted.
    ++reads[key];
    return cache_->Read(key);
  }
  OperationOutcome Write(const std::string& key, const cache::SharedBytes& value, std::int64_t expiry) override {
    return cache_->Write(key, value, expiry);
  }
  OperationOutcome Delete(const std::string& key) override { return cache_->Delete(key); }
  OperationOutcome DeleteByPrefix(const std::string& prefix) override { return cache_->DeleteByPrefix(prefix); }

  std::vector<Keys> protected_lists;
  std::vector<Keys> released_lists;
  // Looking a key up with [] adds it with a count of zero, so a test that expects the map to be
  // empty must not index it first.
  std::map<std::string, int> reads;

 private:
  std::shared_ptr<cache::KeyValueCache> cache_;
};

// One cached depth-4 index rooted at level 2 over: tiles A and B (level 6),
// their parent E (level 5) and the root's ancestor P (level 1), each with its
// blob cached; tile D (level 6, beside A under E) has no entry.
class CacheOperationsTest : public LayerFixture {
 protected:
  static constexpr std::int64_t kVersion = 7;
  // Going up one level halves both numbers. A (40,40), B (41,40) and D (40,41) all become E
  // (20,20) at level 5, then 10, 5 and the root (2,2) at level 2. One more step gives P (1,1) at
  // level 1.
  static constexpr geo::TileKey kA{40, 40, 6};
  static constexpr geo::TileKey kB{41, 40, 6};
  static constexpr geo::TileKey kD{40, 41, 6};
  static constexpr geo::TileKey kE{20, 20, 5};
  static constexpr geo::TileKey kP{1, 1, 1};
  static constexpr geo::TileKey kRoot{2, 2, 2};

  CacheOperationsTest() : recording_(std::make_shared<RecordingCache>(cache_)) {
    // Set before any client is made, so that clients built from settings_ use the recording cache.
    settings_.cache = recording_;
    std::string json = R"({"subQuads":[)";
    for (const auto& [tile, handle] : {std::pair{kA, "ha"}, std::pair{kB, "hb"}, std::pair{kE, "he"}}) {
      // The sub quad key is relative to the root: four levels down for A and B, three for E. A
      // comes first in the list, so it is the one entry without a leading comma.
      json += std::string(tile == kA ? "" : ",") + R"({"subQuadKey":")" +
              std::to_string(tile.GetSubQuadKey64(tile.Level() - kRoot.Level())) + R"(","dataHandle":")" + handle +
              R"("})";
      PutBlob(handle);
    }
    // The ancestor lies above the root, so it is listed under parentQuads with its full tile id
    // instead of a relative key.
    json += R"(],"parentQuads":[{"partition":")" + kP.ToTileId() + R"(","dataHandle":"hp"}]})";
    PutBlob("hp");
    std::istringstream stream(json);
    const QuadTreeIndex index(kRoot, 4, stream);
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_TRUE(Partitions().Put(kRoot, 4, index, kVersion).IsSuccessful());
  }

  repository::PartitionsCacheRepository Partitions() const {
    return repository::PartitionsCacheRepository(catalog_, kLayer, cache_);
  }

  void PutBlob(const std::string& handle) {
    const auto bytes = std::make_shared<std::vector<std::uint8_t>>(handle.begin(), handle.end());
    EXPECT_TRUE(repository::DataCacheRepository(catalog_, cache_).Put(bytes, kLayer, handle).IsSuccessful());
  }

  // Stores the record and its blob, since a partition counts as cached only with both.
  void PutPartition(const std::string& id, const std::string& handle) {
    model::Partitions partitions;
    partitions.GetMutablePartitions().emplace_back();
    partitions.GetMutablePartitions().back().SetPartition(id);
    partitions.GetMutablePartitions().back().SetDataHandle(handle);
    EXPECT_TRUE(Partitions().Put(partitions, kVersion, std::nullopt, false).IsSuccessful());
    PutBlob(handle);
  }

  // Passing std::nullopt gives a client that does not know its version yet.
  std::unique_ptr<VersionedLayerClientImpl> Client(std::optional<std::int64_t> version = kVersion) {
    return std::make_unique<VersionedLayerClientImpl>(catalog_, kLayer, version, settings_);
  }

  std::string IndexKey() const { return cache::KeyGenerator::CreateQuadTreeKey(kCatalog, kLayer, kRoot, kVersion, 4); }

  std::shared_ptr<RecordingCache> recording_;
};

TEST_F(CacheOperationsTest, ProtectListsEachTileAndItsIndexOnce) {
  auto client = Client();
  // Spells the key out once, so that a change of its format shows here and not just as a missing
  // index in other tests.
  EXPECT_EQ(IndexKey(), std::string(kCatalog) + "::L::" + kRoot.ToTileId() + "::7::4::quadtree");
  ASSERT_TRUE(client->Protect(std::vector<geo::TileKey>{kA, kB}));
  ASSERT_EQ(recording_->protected_lists.size(), 1u);
  // A and B share the index, so its key is listed once, right after the first tile that needs it,
  // and is read from the cache once.
  EXPECT_EQ(recording_->protected_lists[0], (Keys{DataKey("ha"), IndexKey(), DataKey("hb")}));
  EXPECT_EQ(recording_->reads[IndexKey()], 1);
  EXPECT_TRUE(cache_->IsProtected(IndexKey()));

  // A tile without an entry, one without a cached index, and no tile at all.
  EXPECT_FALSE(client->Protect(std::vector<geo::TileKey>{kD, geo::TileKey(0, 0, 9)}));
  EXPECT_FALSE(client->Protect(std::vector<geo::TileKey>{}));
  EXPECT_FALSE(client->Protect(std::vector<std::string>{}));
  // The refused calls did not reach the cache, so the count has not moved.
  EXPECT_EQ(recording_->protected_lists.size(), 1u);
}

TEST_F(CacheOperationsTest, ReleaseKeepsAnIndexWhileAnotherOfItsTilesIsProtected) {
  struct Case {
    const char* name;
    std::vector<geo::TileKey> protect;
    std::vector<geo::TileKey> release;
    std::set<std::string> keys;
    bool index_stays_protected;
  };
  // Releasing A alone must leave the index protected for B. E is cached but was never protected,
  // so in the last case its data key is not listed and it does not hold the index back.
  const Case cases[] = {
      {"one of two", {kA, kB}, {kA}, {DataKey("ha")}, true},
      {"both, any order, repeated", {kA, kB}, {kB, kA, kB}, {DataKey("ha"), DataKey("hb"), IndexKey()}, false},
      {"the only one", {kA}, {kA}, {DataKey("ha"), IndexKey()}, false},
      {"with an unprotected tile", {kA}, {kE, kA}, {DataKey("ha"), IndexKey()}, false},
  };
  auto client = Client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The client and cache serve all the cases, so the lists of the previous case have to go.
    recording_->released_lists.clear();
    ASSERT_TRUE(client->Protect(c.protect));
    EXPECT_TRUE(client->Release(c.release));
    ASSERT_EQ(recording_->released_lists.size(), 1u);
    const Keys& released = recording_->released_lists[0];
    // Compared as a set, because the order of the keys is not part of the rule.
    EXPECT_EQ(std::set<std::string>(released.begin(), released.end()), c.keys);
    // Data keys appear once; only an index key may repeat.
    for (const char* handle : {"ha", "hb"}) {
      EXPECT_LE(std::count(released.begin(), released.end(), DataKey(handle)), 1);
    }
    EXPECT_EQ(cache_->IsProtected(IndexKey()), c.index_stays_protected);
    // Clears what a case leaves protected, such as B and the index after the first one, so it
    // can't count in the next. Going through cache_ keeps this out of the recorded lists.
    cache_->Release({DataKey("ha"), DataKey("hb"), IndexKey()});
  }
}

// Deletes the tiles one by one and watches the index, which must survive until no blob it refers
// to is cached.
TEST_F(CacheOperationsTest, TileDeletionDropsTheIndexWithItsLastCachedBlob) {
  auto client = Client();
  EXPECT_TRUE(client->IsCached(kA, false));
  EXPECT_FALSE(client->IsCached(kD, false));
  // With the second argument true, a tile without an entry is covered by an ancestor: D has none,
  // but its parent E is cached.
  EXPECT_TRUE(client->IsCached(kD, true));

  EXPECT_TRUE(client->DeleteFromCache(kA).IsSuccessful());
  EXPECT_FALSE(client->IsCached(kA, false));
  EXPECT_EQ(Stored(DataKey("ha")), "<none>");
  EXPECT_TRUE(client->RemoveFromCache(kB));
  // The blobs of E and P are still there, so the index is still needed.
  EXPECT_NE(Stored(IndexKey()), "<none>");
  // The blob of the ancestor above the root keeps it as well.
  EXPECT_TRUE(client->DeleteFromCache(kE).IsSuccessful());
  EXPECT_NE(Stored(IndexKey()), "<none>");
  ASSERT_TRUE(cache_->Remove(DataKey("hp")));
  // E's blob is already gone, but deleting it again repeats the check on the index. With "hp"
  // removed no blob is left, so this time the index goes.
  EXPECT_TRUE(client->DeleteFromCache(kE).IsSuccessful());
  EXPECT_EQ(Stored(IndexKey()), "<none>");
  // Nothing cached any more: still a success.
  EXPECT_TRUE(client->DeleteFromCache(kD).IsSuccessful());
  EXPECT_FALSE(client->IsCached(kD, true));
}

// Partitions have no shared index: each has a record that leads to its blob, and the operations
// handle the two together.
TEST_F(CacheOperationsTest, PartitionNeedsItsRecordAndItsBlob) {
  PutPartition("p", "hq");
  PutPartition("r", "hr");
  auto client = Client();
  EXPECT_TRUE(client->IsCached("p"));
  EXPECT_FALSE(client->IsCached("never read"));
  // Deleting something that was never cached is a success, as there is nothing left to do.
  EXPECT_TRUE(client->DeleteFromCache("never read").IsSuccessful());

  EXPECT_TRUE(client->Protect(std::vector<std::string>{"p", "never read"}));
  ASSERT_EQ(recording_->protected_lists.size(), 1u);
  // The unknown id is skipped and does not fail the call. The record is listed ahead of its blob.
  EXPECT_EQ(recording_->protected_lists[0], (Keys{PartitionKey("p", kVersion), DataKey("hq")}));
  EXPECT_TRUE(client->Release(std::vector<std::string>{"p"}));
  EXPECT_FALSE(cache_->IsProtected(DataKey("hq")));

  EXPECT_TRUE(client->DeleteFromCache("p").IsSuccessful());
  EXPECT_EQ(Stored(PartitionKey("p", kVersion)), "<none>");
  EXPECT_EQ(Stored(DataKey("hq")), "<none>");
  EXPECT_FALSE(client->IsCached("p"));

  // The record without its blob is not cached.
  ASSERT_TRUE(cache_->Remove(DataKey("hr")));
  EXPECT_FALSE(client->IsCached("r"));
  // With the blob gone, removal still has to clear the record that is left over.
  EXPECT_TRUE(client->RemoveFromCache("r"));
  EXPECT_EQ(Stored(PartitionKey("r", kVersion)), "<none>");
}

// Cache keys contain the version, so without one no key can be built. Each operation has to fail
// at once, not look a version up.
TEST_F(CacheOperationsTest, EveryOperationRefusesBeforeTheVersionIsKnown) {
  // Created before the calls, so it is there to catch the messages checked below.
  test::LogCapture log;
  auto client = Client(std::nullopt);
  const auto deleted = client->DeleteFromCache("p");
  EXPECT_EQ(deleted.GetError().GetErrorCode(), client::ErrorCode::kPreconditionFailed);
  EXPECT_EQ(deleted.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(deleted.GetError().GetMessage(), "Version is not initialized");
  EXPECT_FALSE(deleted.GetError().ShouldRetry());
  EXPECT_FALSE(client->DeleteFromCache(kA).IsSuccessful());
  EXPECT_FALSE(client->RemoveFromCache(kA));
  EXPECT_FALSE(client->RemoveFromCache("p"));
  EXPECT_FALSE(client->IsCached(kA, true));
  EXPECT_FALSE(client->IsCached("p"));
  EXPECT_FALSE(client->Protect(std::vector<geo::TileKey>{kA}));
  EXPECT_FALSE(client->Protect(std::vector<std::string>{"p"}));
  EXPECT_FALSE(client->Release(std::vector<geo::TileKey>{kA}));
  EXPECT_FALSE(client->Release(std::vector<std::string>{"p"}));
  for (const char* method : {"DeleteFromCache", "IsCached", "Protect", "Release"}) {
    EXPECT_TRUE(log.Contains(std::string("Method ") + method + " failed, version is not initialized")) << method;
  }
  // Refusing means touching nothing: no key list handed over, no cache read and no request sent.
  EXPECT_TRUE(recording_->protected_lists.empty());
  EXPECT_TRUE(recording_->reads.empty());
  EXPECT_TRUE(service_.Requests().empty());
}

}  // namespace
}  // namespace tesk::dataservice::read
