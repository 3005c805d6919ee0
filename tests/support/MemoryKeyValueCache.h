#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/cache/KeyValueCache.h"

namespace tesk::test {

/// A small, thread-safe KeyValueCache held in memory, for tests that need a
/// cache behind the code they check. It keeps the interface's rules: expiries
/// count from the call, items whose absolute expiry lies before the current
/// second are gone, protected keys never expire and cannot be deleted. It has
/// no size limit and evicts nothing.
class MemoryKeyValueCache : public cache::KeyValueCache {
 public:
  /// Seconds since 1970; the system clock unless a test sets its own.
  using Clock = std::function<std::int64_t()>;

  explicit MemoryKeyValueCache(Clock clock = {});

  bool Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) override;
  bool Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
           std::int64_t expiry) override;
  cache::SharedBytes Get(const std::string& key) override;
  boost::any Get(const std::string& key, const cache::ValueDecoder& decoder) override;
  bool Remove(const std::string& key) override;
  bool RemoveKeysWithPrefix(const std::string& prefix) override;
  bool Contains(const std::string& key) const override;
  bool Protect(const cache::KeyList& keys) override;
  bool Release(const cache::KeyList& keys) override;
  bool IsProtected(const std::string& key) const override;
  void Promote(const std::string& key) override;
  ReadResponse Read(const std::string& key) override;
  OperationOutcome Write(const std::string& key, const cache::SharedBytes& value, std::int64_t expiry) override;
  OperationOutcome Delete(const std::string& key) override;
  OperationOutcome DeleteByPrefix(const std::string& prefix) override;

  /// The expiry (seconds from the call) given when the key was last stored,
  /// or none when the key is not stored, expired or not.
  std::optional<std::int64_t> GetRequestedExpiry(const std::string& key) const;

  /// Every stored key, expired ones included.
  std::set<std::string> Keys() const;

 private:
  struct Item {
    cache::SharedBytes bytes;
    /// The value handed to the text form of Put; empty for the byte form.
    boost::any value;
    std::int64_t requested_expiry = kDefaultExpiry;
    std::int64_t absolute_expiry = kDefaultExpiry;
  };

  std::int64_t Now() const;
  bool IsProtectedLocked(const std::string& key) const;
  /// The live item under the key; an expired one is dropped.
  const Item* FindLocked(const std::string& key);
  void StoreLocked(const std::string& key, Item item, std::int64_t expiry);

  Clock clock_;
  mutable std::mutex mutex_;
  std::map<std::string, Item> items_;
  std::set<std::string> protected_;
};

}  // namespace tesk::test
