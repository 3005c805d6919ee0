/*
 * Checks an LRU cache that keeps its entries in two orders at once: by recency, as a doubly linked
 * walk, and by key, as a sorted walk. The tests change the cache, then compare the forward recency
 * walk with expected keys, often together with the backward walk, so that a link broken in one
 * direction shows. Evictions are observed through a callback that records its victims in order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/utils/LruCache.h"

namespace {
using tesk::utils::LruCache;

using Cache = LruCache<std::string, int>;

/// Keys from the most to the least recently used, walking forwards.
template <typename C>
std::vector<std::string> Order(const C& cache) {
  std::vector<std::string> keys;
  for (auto position = cache.begin(); position != cache.end(); ++position) {
    keys.push_back(position.key());
  }
  return keys;
}

/// The same walk backwards from the tail, reversed: both link directions
/// must agree.
template <typename C>
std::vector<std::string> OrderFromTail(const C& cache) {
  std::vector<std::string> keys;
  // Stepping back from the most recent entry must yield end(), or this loop would not stop.
  for (auto position = cache.LeastRecent(); position != cache.end(); --position) {
    keys.insert(keys.begin(), position.key());
  }
  return keys;
}

using Strings = std::vector<std::string>;

TEST(LruCacheTest, CapacityRuleEvictsTheLeastRecentWithTheCallback) {
  std::vector<std::pair<std::string, int>> evicted;
  // No cost type is given, so an entry counts 1 and the capacity of 2 is a number of entries.
  Cache cache(2, {}, [&](const std::string& key, const int& value) { evicted.emplace_back(key, value); });

  EXPECT_TRUE(cache.InsertOrAssign("a", 1).second);
  EXPECT_TRUE(cache.InsertOrAssign("b", 2).second);
  const auto [position, inserted] = cache.InsertOrAssign("c", 3);
  EXPECT_TRUE(inserted);
  EXPECT_EQ(position.key(), "c");
  EXPECT_EQ(position.value(), 3);

  // The third insert brings the total to 3, and evicting "a" alone brings it back to 2.
  EXPECT_EQ(evicted, (std::vector<std::pair<std::string, int>>{{"a", 1}}));
  EXPECT_EQ(Order(cache), (Strings{"c", "b"}));
  EXPECT_EQ(OrderFromTail(cache), (Strings{"c", "b"}));
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(cache.TotalCost(), 2u);

  // Erasing by hand never notifies, with or without the flag left default.
  cache.Erase(cache.Find("b"));
  EXPECT_EQ(evicted.size(), 1u);
  EXPECT_EQ(Order(cache), (Strings{"c"}));
}

TEST(LruCacheTest, AssignReplacesPromotesAndKeepsTheCount) {
  Cache cache(3);
  cache.InsertOrAssign("a", 1);
  cache.InsertOrAssign("b", 2);
  cache.InsertOrAssign("c", 3);

  const auto [position, inserted] = cache.InsertOrAssign("a", 10);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(position.value(), 10);
  EXPECT_EQ(Order(cache), (Strings{"a", "c", "b"}));
  EXPECT_EQ(cache.Size(), 3u);

  // Find leaves the order alone; Promote moves to the front.
  EXPECT_EQ(cache.Find("b").value(), 2);
  // A key that is not there gives end(), which must be checked before key() or value() is read.
  EXPECT_EQ(cache.Find("x"), cache.end());
  EXPECT_EQ(Order(cache), (Strings{"a", "c", "b"}));
  cache.Promote(cache.Find("b"));
  EXPECT_EQ(Order(cache), (Strings{"b", "a", "c"}));
  EXPECT_EQ(OrderFromTail(cache), (Strings{"b", "a", "c"}));
}

TEST(LruCacheTest, InsertKeepsAPresentValueAndPromotesIt) {
  std::vector<std::string> evicted;
  Cache cache(2, {}, [&](const std::string& key, const int&) { evicted.push_back(key); });
  EXPECT_TRUE(cache.Insert("a", 1).second);
  EXPECT_TRUE(cache.Insert("b", 2).second);

  // Unlike InsertOrAssign, Insert drops the new value 10 and keeps 1, yet it still moves the entry
  // to the front.
  const auto [position, inserted] = cache.Insert("a", 10);
  EXPECT_FALSE(inserted);
  EXPECT_EQ(position.key(), "a");
  EXPECT_EQ(position.value(), 1);
  EXPECT_EQ(Order(cache), (Strings{"a", "b"}));
  EXPECT_EQ(OrderFromTail(cache), (Strings{"a", "b"}));
  EXPECT_EQ(cache.TotalCost(), 2u);

  // The promotion decides the victim: "b" is now the least recently used.
  EXPECT_TRUE(cache.Insert("c", 3).second);
  EXPECT_EQ(evicted, (Strings{"b"}));
  EXPECT_EQ(Order(cache), (Strings{"c", "a"}));
}

TEST(LruCacheTest, CostFunctionBoundsTheTotal) {
  // The value is its own cost. It must not be negative, as the cast would turn it into a huge
  // number.
  struct ValueCost {
    std::uint64_t operator()(const int& value) const { return static_cast<std::uint64_t>(value); }
  };
  std::vector<std::string> evicted;
  LruCache<std::string, int, ValueCost> cache(10, {}, [&](const std::string& key, const int&) { evicted.push_back(key); });

  // Too costly on its own: refused, and nothing is evicted for it.
  cache.InsertOrAssign("small", 4);
  // The cost of 11 exceeds the capacity of 10 even in an empty cache, so evicting "small" would
  // gain nothing.
  EXPECT_EQ(cache.InsertOrAssign("huge", 11).first, cache.end());
  EXPECT_EQ(Order(cache), (Strings{"small"}));

  cache.InsertOrAssign("mid", 5);
  cache.InsertOrAssign("last", 3);
  // 4 + 5 + 3 makes 12, over the limit of 10; dropping "small" leaves 8.
  EXPECT_EQ(evicted, (Strings{"small"}));
  EXPECT_EQ(cache.TotalCost(), 8u);

  // A replacement is never refused for its cost: it evicts everything, the
  // replaced entry last, and its position is then end().
  const auto [position, inserted] = cache.InsertOrAssign("mid", 12);
  // False means only that the key was present before the call, not that it is present now.
  EXPECT_FALSE(inserted);
  EXPECT_EQ(position, cache.end());
  EXPECT_EQ(evicted, (Strings{"small", "last", "mid"}));
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.TotalCost(), 0u);
}

TEST(LruCacheTest, CapacityZeroStoresNothing) {
  Cache cache(0);
  // An entry costs 1, more than a capacity of 0, so it is refused like any entry too costly on its
  // own.
  EXPECT_FALSE(cache.InsertOrAssign("a", 1).second);
  EXPECT_FALSE(cache.Insert("a", 1).second);
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.LeastRecent(), cache.end());
}

TEST(LruCacheTest, EraseWhileWalkingFromEitherEnd) {
  Cache cache(10);
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    cache.InsertOrAssign(key, 0);
  }
  // Forwards: Erase answers the next less recent position.
  for (auto position = cache.begin(); position != cache.end();) {
    if (position.key() == "d" || position.key() == "b") {
      // The walk goes on from the returned position, since the erased one must not be stepped.
      position = cache.Erase(position);
    } else {
      ++position;
    }
  }
  EXPECT_EQ(Order(cache), (Strings{"e", "c", "a"}));

  // Backwards from the tail, taking the next link before erasing.
  for (auto position = cache.LeastRecent(); position != cache.end();) {
    // The recency order is now e, c, a, so this walk removes the tail "a", keeps "c" and removes
    // the head "e": both ends of the list are relinked.
    auto next = position;
    --next;
    if (position.key() != "c") {
      cache.Erase(position);
    }
    position = next;
  }
  EXPECT_EQ(Order(cache), (Strings{"c"}));
  EXPECT_EQ(OrderFromTail(cache), (Strings{"c"}));

  cache.Clear();
  EXPECT_TRUE(cache.Empty());
  EXPECT_EQ(cache.begin(), cache.end());
  // An insert after Clear shows that no stale head or tail is left behind.
  cache.InsertOrAssign("z", 1);
  EXPECT_EQ(Order(cache), (Strings{"z"}));
}

TEST(LruCacheTest, KeyOrderWalkCoversOnlyTheRangeAndKeepsRecency) {
  Cache cache(10);
  // In key order these are a, p, p:, p::a, p::b, q. "p" and "p:" sort just before the prefix "p::"
  // and "q" just after it, so a range that is off by one entry shows.
  for (const char* key : {"p::b", "a", "p", "p::a", "q", "p:"}) {
    cache.InsertOrAssign(key, 0);
  }
  const Strings recency = Order(cache);

  Strings seen;
  // Keys with a common prefix lie side by side in key order, so the walk may end at the first key
  // without it.
  for (auto position = cache.LowerBound("p::"); position != cache.end() && position.key().starts_with("p::");
       position = cache.NextByKey(position)) {
    seen.push_back(position.key());
  }
  EXPECT_EQ(seen, (Strings{"p::a", "p::b"}));
  EXPECT_EQ(Order(cache), recency);
  EXPECT_EQ(cache.LowerBound("r"), cache.end());
  EXPECT_EQ(cache.NextByKey(cache.Find("q")), cache.end());
  EXPECT_EQ(cache.NextByKey(cache.end()), cache.end());

  // Erasing along the walk: take the next position first.
  for (auto position = cache.LowerBound("p"); position != cache.end() && position.key().starts_with("p");) {
    const auto next = cache.NextByKey(position);
    cache.Erase(position);
    position = next;
  }
  EXPECT_EQ(Order(cache), (Strings{"q", "a"}));
  EXPECT_EQ(OrderFromTail(cache), (Strings{"q", "a"}));
}

TEST(LruCacheTest, MovedCacheKeepsItsLinks) {
  Cache cache(5);
  cache.InsertOrAssign("a", 1);
  cache.InsertOrAssign("b", 2);
  Cache moved(std::move(cache));
  EXPECT_EQ(Order(moved), (Strings{"b", "a"}));
  // Promote rewrites links at the head and the tail, so a link that still led into the old object
  // would show in the next walk.
  moved.Promote(moved.Find("a"));
  EXPECT_EQ(OrderFromTail(moved), (Strings{"a", "b"}));
  EXPECT_TRUE(cache.Empty());  // NOLINT(bugprone-use-after-move): a moved-from cache is empty
}

}  // namespace
