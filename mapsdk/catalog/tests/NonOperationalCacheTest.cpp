/*
 * Exercises a cache that keeps nothing: storing and removing report success, lookups answer null,
 * empty or a not-found error, and protecting or releasing keys is refused. Each test builds its
 * own cache, so neither depends on the other.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "mapsdk/catalog/NonOperationalCache.h"

namespace tesk::quellan::datastore {
namespace {

TEST(NonOperationalCacheTest, StoresNothingAndFindsNothing) {
  NonOperationalCache cache;
  const auto bytes = std::make_shared<std::vector<std::uint8_t>>(3, 7);
  EXPECT_TRUE(cache.Put("k", bytes, cache::KeyValueCache::kDefaultExpiry));
  EXPECT_EQ(cache.Get("k"), nullptr);
  EXPECT_FALSE(cache.Contains("k"));
  EXPECT_TRUE(cache.Put("k", boost::any(1), [] { return std::string("1"); }, 10));
  // An empty answer alone could also come from a decoder that returned an empty value; the flag
  // proves that the decoder is not called on a miss.
  bool decoded = false;
  EXPECT_TRUE(cache.Get("k", [&decoded](const std::string&) {
                     decoded = true;
                     return boost::any(1);
                   }).empty());
  EXPECT_FALSE(decoded);

  EXPECT_TRUE(cache.Write("k", bytes, 10).IsSuccessful());
  const auto read = cache.Read("k");
  ASSERT_FALSE(read.IsSuccessful());
  EXPECT_EQ(read.GetError().GetErrorCode(), client::ErrorCode::kNotFound);
  EXPECT_EQ(read.GetError().GetHttpStatus(), -9);
  EXPECT_EQ(read.GetError().GetMessage(), "Resource not found");
  EXPECT_FALSE(read.GetError().ShouldRetry());
  EXPECT_EQ(read.GetResult(), nullptr);
}

TEST(NonOperationalCacheTest, RefusesProtectionAndRemovesAnything) {
  NonOperationalCache cache;
  EXPECT_FALSE(cache.Protect({"a", "b"}));
  EXPECT_FALSE(cache.IsProtected("a"));
  EXPECT_FALSE(cache.Release({"a"}));
  EXPECT_TRUE(cache.Remove("never"));
  EXPECT_TRUE(cache.RemoveKeysWithPrefix("never"));
  EXPECT_TRUE(cache.Delete("never").IsSuccessful());
  EXPECT_TRUE(cache.DeleteByPrefix("never").IsSuccessful());
  // There is no answer to check here; the call passes by returning.
  cache.Promote("never");
}

}  // namespace
}  // namespace tesk::quellan::datastore
