#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/cache/CacheError.h"
#include "platform/core/utils/LruCache.h"

namespace tesk::cache {

/// What an evicting storage keeps per key.
struct LruEntry {
  /// The bytes the owner counts for the key.
  std::uint64_t size = 0;
  /// In the owner's clock; INT64_MAX means never.
  std::int64_t expiry = INT64_MAX;
};

/// The keys of an evicting storage in the order of their last use, each
/// costing 1 (the capacity bounds the number of keys), plus the "LRU1" text
/// that keeps the order across a close and a reopen: "LRU1", then the keys
/// from the most to the least recently used, each followed by a line feed,
/// taken until the text reaches 102,400 bytes.
///
/// The generic list operations (walk, erase by position, tail) are those of
/// utils::LruCache; the lookups by key below add to them. Not thread-safe:
/// the owner serialises every call.
class LruKeyList : public utils::LruCache<std::string, LruEntry> {
 public:
  using Base = utils::LruCache<std::string, LruEntry>;
  using Base::Erase;
  using Base::Promote;

  /// The text stops taking keys once it is this long.
  static constexpr std::size_t kTextLimit = 102400;

  explicit LruKeyList(std::uint64_t capacity) : Base(capacity) {}

  /// Stores a new key as the most recent one, or replaces and promotes an
  /// existing one. True only for a new key that was stored.
  bool Insert(const std::string& key, std::uint32_t size, std::int64_t expiry);
  /// Where a key stood at one lookup, for a promotion soon after it.
  struct Lookup {
    const_iterator position;
    /// The list's Changes() at the lookup.
    std::uint64_t changes = 0;
    bool found = false;
  };

  /// The key's entry, without moving it. (Base::Find gives its position.)
  std::optional<LruEntry> Find(const std::string& key) const;
  /// The key's position, without moving it, to promote it later without a
  /// second search.
  Lookup Locate(const std::string& key) const;
  /// Moves a present key to the most recent end; nothing otherwise.
  void Promote(const std::string& key);
  /// Promote(key) for the key that `lookup` looked up: its position serves
  /// while no key was added or removed since, else the key is searched
  /// again.
  void Promote(const Lookup& lookup, const std::string& key);
  /// Removes the key without the eviction callback; false when absent.
  bool Erase(const std::string& key);
  /// Removes every key that begins with `prefix`, without the callback,
  /// visiting only those keys.
  void RemoveKeysWithPrefix(const std::string& prefix);

  /// The "LRU1" text, in a buffer that the next call reuses.
  const std::string& Serialize();
  /// Reads an "LRU1" text in place and promotes the keys it names, last
  /// first, so they end up at the recent end in the text's order; keys not
  /// in the list are skipped and nothing is inserted. The last byte always
  /// ends the last record, whatever it is. A text shorter than 4 bytes or
  /// without the tag answers kInvalidArgument "Invalid input" and moves
  /// nothing.
  CacheError RestoreOrder(const char* data, std::size_t size);

 private:
  std::string text_;
};

}  // namespace tesk::cache
