/*
 * Checks a cache that holds resource payloads within a byte limit and drops the least recently
 * used ones to make room. PutText and GetText wrap Put and Get for text, and Present lists the
 * keys that still answer. Payload lengths count against the limit, so the limit and the texts of a
 * test decide which entries go. The last test takes its keys from CreateKey and shows entries of
 * two catalog versions side by side.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mapsdk/catalog/AssetsCache.h"
#include "mapsdk/catalog/tests/CatalogFixture.h"

namespace tesk::quellan::datastore::catalog_test {
namespace {
namespace assets_test {

// Stores `bytes` under the key `key` with the resource id "id-<key>".
void PutText(AssetsCache& cache, const std::string& key, const std::string& bytes) {
  ResourcePayloadData payload;
  payload.resource_id = "id-" + key;
  // The payload borrows the bytes of the string, which is often a temporary of the caller. Reads
  // after PutText has returned therefore depend on Put having copied them.
  payload.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  payload.size = bytes.size();
  cache.Put(key, payload);
}

// The stored text under `key`, or "<none>".
std::string GetText(AssetsCache& cache, const std::string& key) {
  const auto payload = cache.Get(key);
  return payload ? std::string(payload->data.begin(), payload->data.end()) : "<none>";
}

std::vector<std::string> Present(AssetsCache& cache, const std::vector<std::string>& keys) {
  std::vector<std::string> present;
  for (const auto& key : keys) {
    // Get refreshes the entry, so listing keys also changes the eviction order: the last key found
    // becomes the most recent.
    if (cache.Get(key)) {
      present.push_back(key);
    }
  }
  return present;
}

TEST(AssetsCacheTest, PayloadOfTheLimitEvictsAllOthersAndOneByteMoreIsNotStored) {
  AssetsCache cache(10);
  PutText(cache, "a", "aaa");
  PutText(cache, "b", "bb");
  // The entries a and b use 3 + 2 of the 10 bytes. The 10 bytes of c fit only once both are gone.
  PutText(cache, "c", "0123456789");
  EXPECT_EQ(Present(cache, {"a", "b", "c"}), std::vector<std::string>{"c"});

  PutText(cache, "d", "0123456789X");
  EXPECT_EQ(Present(cache, {"c", "d"}), std::vector<std::string>{"c"});
  const auto payload = cache.Get("c");
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->resource_id, "id-c");
}

TEST(AssetsCacheTest, EvictionTakesTheLeastRecentlyUsed) {
  AssetsCache cache(9);
  PutText(cache, "a", "aaa");
  PutText(cache, "b", "bbb");
  PutText(cache, "c", "ccc");
  // This read makes a more recent than b and c. The limit of 9 is used up, so d needs 3 bytes and
  // takes them from b.
  EXPECT_EQ(GetText(cache, "a"), "aaa");
  PutText(cache, "d", "ddd");
  EXPECT_EQ(GetText(cache, "b"), "<none>");
  EXPECT_EQ(Present(cache, {"a", "c", "d"}), (std::vector<std::string>{"a", "c", "d"}));
}

TEST(AssetsCacheTest, SecondPutKeepsTheFirstBytesAndMakesTheEntryRecent) {
  AssetsCache cache(6);
  PutText(cache, "a", "abc");
  PutText(cache, "b", "def");
  // The key exists, so "xyz" is dropped, but a becomes more recent than b. That is why c, which
  // needs 3 of the 6 bytes, evicts b.
  PutText(cache, "a", "xyz");
  PutText(cache, "c", "ghi");
  EXPECT_EQ(GetText(cache, "a"), "abc");
  EXPECT_EQ(GetText(cache, "b"), "<none>");
  EXPECT_EQ(GetText(cache, "c"), "ghi");
}

TEST(AssetsCacheTest, ZeroLimitStoresOnlyEmptyPayloads) {
  AssetsCache cache(0);
  PutText(cache, "empty", "");
  PutText(cache, "one", "1");
  EXPECT_EQ(Present(cache, {"empty", "one"}), std::vector<std::string>{"empty"});

  // An empty payload costs nothing, but goes first once it is the least
  // recently used entry of a cache over its limit.
  AssetsCache small(3);
  PutText(small, "z", "");
  PutText(small, "a", "aaa");
  // z and a use 0 + 3 bytes, and b would make 4. Dropping z frees nothing, so a has to go as well.
  PutText(small, "b", "b");
  EXPECT_EQ(Present(small, {"z", "a", "b"}), std::vector<std::string>{"b"});

  // A size without bytes is refused rather than read.
  ResourcePayloadData broken;
  broken.resource_id = "broken";
  broken.size = 5;
  AssetsCache roomy(100);
  roomy.Put("broken", broken);
  EXPECT_EQ(roomy.Get("broken"), nullptr);
}

TEST(AssetsCacheTest, ReaderKeepsItsBytesAfterEviction) {
  AssetsCache cache(4);
  PutText(cache, "a", "abcd");
  // The held pointer keeps the payload alive, so storing b removes the entry from the cache but
  // not the bytes.
  const auto held = cache.Get("a");
  PutText(cache, "b", "efgh");
  EXPECT_EQ(cache.Get("a"), nullptr);
  ASSERT_TRUE(held);
  EXPECT_EQ(std::string(held->data.begin(), held->data.end()), "abcd");
}

using AssetsCacheKeyTest = CatalogFixture;

TEST_F(AssetsCacheKeyTest, KeysSeparateVersionsLayersAndFiles) {
  auto catalog = MakeCatalog(180);
  const std::string at_180 = AssetsCache::CreateKey(*catalog, "Sign-16", "a.png", "r1");
  EXPECT_EQ(at_180.rfind(std::string(kCatalog) + "::180::", 0), 0U) << at_180;
  EXPECT_EQ(at_180.substr(at_180.size() - 4), "::r1");

  // Another file or layer under the same id is another asset.
  EXPECT_NE(AssetsCache::CreateKey(*catalog, "Sign-16", "b.png", "r1"), at_180);
  EXPECT_NE(AssetsCache::CreateKey(*catalog, "Style-16", "a.png", "r1"), at_180);
  // Lengths keep names that share their joined text apart.
  EXPECT_NE(AssetsCache::CreateKey(*catalog, "ab", "c", "r"), AssetsCache::CreateKey(*catalog, "a", "bc", "r"));

  // CreateKey reads the version at the time of the call, so the same catalog object now gives a
  // different key.
  catalog->SetVersion(181);
  const std::string at_181 = AssetsCache::CreateKey(*catalog, "Sign-16", "a.png", "r1");
  EXPECT_NE(at_181, at_180);
  AssetsCache cache(100);
  PutText(cache, at_180, "old");
  PutText(cache, at_181, "new");
  EXPECT_EQ(GetText(cache, at_180), "old");
  EXPECT_EQ(GetText(cache, at_181), "new");

  auto unversioned = MakeCatalog(std::nullopt);
  const std::string none = AssetsCache::CreateKey(*unversioned, "L", "f", "r");
  EXPECT_NE(none.find("::-1::"), std::string::npos) << none;
}

}  // namespace assets_test
}  // namespace
}  // namespace tesk::quellan::datastore::catalog_test
