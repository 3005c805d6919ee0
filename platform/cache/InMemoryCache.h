#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <boost/any.hpp>

#include "platform/core/utils/LruCache.h"

namespace tesk::cache::port {

/// The memory tier in front of the disk storages: a thread-safe map from key
/// to a type-erased value under a byte budget. It forgets the least recently
/// used items when the budget is exceeded and items whose expiry has passed.
/// Every operation holds one mutex from start to end; the cost function and
/// the time provider run under it and must not call back into the cache.
class InMemoryCache {
 public:
  static constexpr std::int64_t kNoExpiry = INT64_MAX;

  struct Item {
    /// Absolute seconds since 1970; kNoExpiry for none.
    std::int64_t expiry = kNoExpiry;
    boost::any value;
    /// Bytes, as the caller counts them.
    std::uint64_t size = 0;
  };

  using CostFunction = std::function<std::uint64_t(const Item&)>;
  /// The current time in seconds since 1970.
  using TimeProvider = std::function<std::int64_t()>;
  /// Answers true for a key that must stay.
  using KeepFilter = std::function<bool(const std::string& key)>;

  /// The item's size, or 1 when the size is 0.
  struct DefaultCacheCost {
    std::uint64_t operator()(const Item& item) const { return item.size == 0 ? 1 : item.size; }
  };

  /// The wall clock in whole seconds since 1970-01-01 UTC.
  struct DefaultTimeProvider {
    std::int64_t operator()() const;
  };

  explicit InMemoryCache(std::uint64_t capacity, CostFunction cost = DefaultCacheCost(),
                         TimeProvider time_provider = DefaultTimeProvider());

  InMemoryCache(const InMemoryCache&) = delete;
  InMemoryCache& operator=(const InMemoryCache&) = delete;

  /// Stores the item as the most recently used one, `expiry` seconds from
  /// now (kNoExpiry for never). True only when the key was new and the item
  /// was stored; a present key is replaced (answer false), and the budget
  /// may then evict it. An expiry of 0 or less, or a new item that costs
  /// more than the whole budget, stores nothing. Items expired before the
  /// current second are purged first.
  bool Put(const std::string& key, const boost::any& value, std::int64_t expiry, std::uint64_t size);

  /// A copy of the value, which becomes the most recently used; empty when
  /// the key is absent or expired before the current second (then every
  /// item expiring in that second goes).
  boost::any Get(const std::string& key);

  /// Present and expiring after the current second; the order stays.
  bool Contains(const std::string& key) const;

  /// True when an item was removed.
  bool Remove(const std::string& key);

  /// Removes every item whose key begins with the prefix, except those the
  /// filter keeps. The filter sees only keys with the prefix, most recently
  /// used first. Costs what the prefix holds, not what the cache holds.
  void RemoveKeysWithPrefix(const std::string& prefix, const KeepFilter& keep = {});

  void Clear();

 private:
  using Lru = utils::LruCache<std::string, Item, CostFunction>;

  std::int64_t Now() const;
  void PurgeBefore(std::int64_t now);
  void AddListing(const std::string& key, std::int64_t expiry);
  void RemoveListing(const std::string& key, std::int64_t expiry);
  /// Removes every item listed under the second, and the second.
  void DropSecond(std::int64_t second);
  Lru::iterator EraseWithListing(Lru::iterator position);

  mutable std::mutex mutex_;
  Lru lru_;
  /// Absolute expiry second to the keys that expire in it; lists exactly the
  /// stored items that have an expiry.
  std::map<std::int64_t, std::set<std::string>> expiry_index_;
  TimeProvider time_provider_;
};

}  // namespace tesk::cache::port
