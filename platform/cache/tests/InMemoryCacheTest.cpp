#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/any.hpp>

#include "platform/cache/InMemoryCache.h"
#include "platform/core/utils/LruCache.h"

namespace {
using tesk::cache::port::InMemoryCache;

constexpr std::int64_t kNever = InMemoryCache::kNoExpiry;

class InMemoryCacheTest : public ::testing::Test {
 protected:
  InMemoryCache MakeCache(std::uint64_t capacity) {
    return InMemoryCache(capacity, InMemoryCache::DefaultCacheCost(), [this] { return now_; });
  }

  static std::string Text(const boost::any& value) {
    return value.empty() ? std::string("<empty>") : boost::any_cast<std::string>(value);
  }

  std::int64_t now_ = 1'700'000'000;
};

TEST_F(InMemoryCacheTest, BudgetKeepsTheMostRecentItems) {
  InMemoryCache cache(1'048'576, InMemoryCache::DefaultCacheCost(), [this] { return now_; });
  EXPECT_TRUE(cache.Put("first", std::string("1"), 100, 400'000));
  EXPECT_TRUE(cache.Put("second", std::string("2"), 100, 400'000));
  EXPECT_TRUE(cache.Put("third", std::string("3"), kNever, 400'000));
  EXPECT_FALSE(cache.Contains("first"));
  EXPECT_TRUE(cache.Contains("second"));
  EXPECT_TRUE(cache.Contains("third"));

  // The eviction took the first item's expiry listing with it: reaching its
  // expiry second purges nothing else and a new item of that name stays.
  EXPECT_TRUE(cache.Put("first", std::string("again"), kNever, 1));
  now_ += 101;
  EXPECT_TRUE(cache.Put("fourth", std::string("4"), kNever, 1));
  EXPECT_EQ(Text(cache.Get("first")), "again");
  EXPECT_EQ(Text(cache.Get("second")), "<empty>");
}

TEST_F(InMemoryCacheTest, OversizedItemsAndReplacements) {
  InMemoryCache cache(1000, InMemoryCache::DefaultCacheCost(), [this] { return now_; });
  ASSERT_TRUE(cache.Put("a", std::string("a"), kNever, 300));
  ASSERT_TRUE(cache.Put("b", std::string("b"), kNever, 300));

  // A new item above the budget is refused and evicts nothing.
  EXPECT_FALSE(cache.Put("huge", std::string("h"), kNever, 1001));
  EXPECT_TRUE(cache.Contains("a"));
  EXPECT_TRUE(cache.Contains("b"));

  // Replacing answers false but stores the new value.
  EXPECT_FALSE(cache.Put("a", std::string("a2"), kNever, 300));
  EXPECT_EQ(Text(cache.Get("a")), "a2");

  // A replacement larger than the budget evicts everything, itself last.
  EXPECT_FALSE(cache.Put("b", std::string("b2"), kNever, 2000));
  EXPECT_FALSE(cache.Contains("a"));
  EXPECT_FALSE(cache.Contains("b"));
  EXPECT_TRUE(cache.Get("b").empty());
}

TEST_F(InMemoryCacheTest, ExpiryRules) {
  InMemoryCache cache = MakeCache(1000);
  EXPECT_FALSE(cache.Put("zero", std::string("z"), 0, 1));
  EXPECT_FALSE(cache.Put("negative", std::string("n"), -5, 1));
  EXPECT_FALSE(cache.Contains("zero"));
  EXPECT_FALSE(cache.Contains("negative"));

  ASSERT_TRUE(cache.Put("never", std::string("v"), kNever, 1));
  // A time to live whose sum with now leaves int64 never expires either.
  ASSERT_TRUE(cache.Put("almost-never", std::string("w"), kNever - 1, 1));
  ASSERT_TRUE(cache.Put("x", std::string("x"), 10, 1));
  ASSERT_TRUE(cache.Put("y", std::string("y"), 10, 1));

  // In its expiry second an item is still read but no longer contained.
  now_ += 10;
  EXPECT_FALSE(cache.Contains("x"));
  EXPECT_EQ(Text(cache.Get("x")), "x");

  // After it, a Get that meets it takes every item of that second along.
  now_ += 1;
  EXPECT_TRUE(cache.Get("x").empty());
  EXPECT_FALSE(cache.Contains("y"));
  // y is gone from the store, not only expired: storing it anew is new.
  EXPECT_TRUE(cache.Put("y", std::string("y2"), kNever, 1));

  now_ = INT64_MAX - 1;
  EXPECT_EQ(Text(cache.Get("never")), "v");
  EXPECT_EQ(Text(cache.Get("almost-never")), "w");
}

TEST_F(InMemoryCacheTest, PutPurgesEarlierSeconds) {
  InMemoryCache cache = MakeCache(1000);
  ASSERT_TRUE(cache.Put("old", std::string("o"), 5, 1));
  now_ += 6;
  ASSERT_TRUE(cache.Put("new", std::string("n"), kNever, 1));
  // The purge removed it: a Put of the same key counts as new.
  EXPECT_TRUE(cache.Put("old", std::string("o2"), kNever, 1));
}

TEST_F(InMemoryCacheTest, GetPromotesContainsDoesNot) {
  InMemoryCache cache = MakeCache(3);
  ASSERT_TRUE(cache.Put("a", std::string("a"), kNever, 1));
  ASSERT_TRUE(cache.Put("b", std::string("b"), kNever, 1));
  ASSERT_TRUE(cache.Put("c", std::string("c"), kNever, 1));
  EXPECT_TRUE(cache.Contains("a"));
  EXPECT_FALSE(cache.Get("b").empty());
  ASSERT_TRUE(cache.Put("d", std::string("d"), kNever, 1));
  EXPECT_FALSE(cache.Contains("a"));
  EXPECT_TRUE(cache.Contains("b"));
  ASSERT_TRUE(cache.Put("e", std::string("e"), kNever, 1));
  EXPECT_FALSE(cache.Contains("c"));
  EXPECT_TRUE(cache.Contains("b"));
}

TEST_F(InMemoryCacheTest, SizeZeroCostsOne) {
  InMemoryCache cache = MakeCache(2);
  ASSERT_TRUE(cache.Put("a", std::string("a"), kNever, 0));
  ASSERT_TRUE(cache.Put("b", std::string("b"), kNever, 0));
  ASSERT_TRUE(cache.Put("c", std::string("c"), kNever, 0));
  EXPECT_FALSE(cache.Contains("a"));
  EXPECT_TRUE(cache.Contains("b"));
  EXPECT_TRUE(cache.Contains("c"));
}

TEST_F(InMemoryCacheTest, RemovalsLeaveNoExpiryListing) {
  InMemoryCache cache = MakeCache(100);
  ASSERT_TRUE(cache.Put("tile::1", std::string("1"), 10, 1));
  ASSERT_TRUE(cache.Put("tile::2", std::string("2"), 10, 1));
  ASSERT_TRUE(cache.Put("tiles", std::string("s"), 10, 1));
  ASSERT_TRUE(cache.Put("other", std::string("o"), 10, 1));

  std::vector<std::string> asked;
  cache.RemoveKeysWithPrefix("tile::", [&](const std::string& key) {
    asked.push_back(key);
    return key == "tile::2";
  });
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"tile::1", "tile::2"}));
  EXPECT_FALSE(cache.Contains("tile::1"));
  EXPECT_TRUE(cache.Contains("tile::2"));
  EXPECT_TRUE(cache.Contains("tiles"));

  EXPECT_TRUE(cache.Remove("other"));
  EXPECT_FALSE(cache.Remove("other"));
  cache.RemoveKeysWithPrefix("tiles");
  EXPECT_FALSE(cache.Contains("tiles"));

  // Re-stored without expiry, the removed keys must not be purged by their
  // old second.
  ASSERT_TRUE(cache.Put("other", std::string("o2"), kNever, 1));
  ASSERT_TRUE(cache.Put("tile::1", std::string("1b"), kNever, 1));
  now_ += 20;
  ASSERT_TRUE(cache.Put("trigger", std::string("t"), kNever, 1));
  EXPECT_EQ(Text(cache.Get("other")), "o2");
  EXPECT_EQ(Text(cache.Get("tile::1")), "1b");
  EXPECT_TRUE(cache.Get("tile::2").empty());

  cache.Clear();
  EXPECT_FALSE(cache.Contains("other"));
  EXPECT_TRUE(cache.Put("other", std::string("o3"), 5, 1));
}

// The removal visits only the prefix's keys, yet asks the filter about them
// and removes them in the order a walk over the whole recency list did.
TEST_F(InMemoryCacheTest, PrefixRemovalMatchesAWalkOverEveryItem) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string prefix;
    Strings kept;
  };
  const Case cases[] = {
      {"empty prefix", "", {}},
      {"prefix that is itself a key", "ab", {}},
      {"keys sharing a longer prefix", "ab::2", {}},
      {"filter spares some", "ab::", {"ab::1", "ab::2::x"}},
      {"filter spares all", "ab::2", {"ab::2", "ab::20", "ab::2::x"}},
      {"no key matches", "ab::3", {}},
  };
  const Strings stored = {"ab::2", "a", "ab::20", "ab", "ab:", "ab::1", "b", "ab::2::x", "abc", "aa"};
  const Strings promoted = {"ab::20", "a", "ab::1"};

  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    InMemoryCache cache = MakeCache(100);
    // The reference holds the same keys in the same recency order.
    tesk::utils::LruCache<std::string, int> reference(100);
    for (const std::string& key : stored) {
      ASSERT_TRUE(cache.Put(key, key, kNever, 1));
      reference.InsertOrAssign(key, 0);
    }
    for (const std::string& key : promoted) {
      ASSERT_FALSE(cache.Get(key).empty());
      reference.Promote(reference.Find(key));
    }
    const auto keeps = [&test](const std::string& key) {
      return std::find(test.kept.begin(), test.kept.end(), key) != test.kept.end();
    };

    Strings expected_asked;
    Strings expected_removed;
    for (auto position = reference.begin(); position != reference.end();) {
      const std::string key = position.key();
      if (!key.starts_with(test.prefix)) {
        ++position;
        continue;
      }
      expected_asked.push_back(key);
      if (keeps(key)) {
        ++position;
      } else {
        expected_removed.push_back(key);
        position = reference.Erase(position);
      }
    }

    Strings asked;
    Strings removed;
    cache.RemoveKeysWithPrefix(test.prefix, [&](const std::string& key) {
      asked.push_back(key);
      if (keeps(key)) {
        return true;
      }
      removed.push_back(key);
      return false;
    });
    EXPECT_EQ(asked, expected_asked);
    EXPECT_EQ(removed, expected_removed);
    for (const std::string& key : stored) {
      EXPECT_EQ(cache.Contains(key), reference.Find(key) != reference.end()) << key;
    }
  }
}

}  // namespace
