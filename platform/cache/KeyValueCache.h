#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <boost/any.hpp>

#include "platform/cache/CacheValues.h"
#include "platform/core/client/ApiError.h"
#include "platform/core/client/ApiNoResult.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::cache {

/// The one interface through which everything that keeps data between runs
/// reaches a cache. Keys are byte strings compared bytewise; an expiry is a
/// time to live in seconds from the call, kDefaultExpiry meaning never, and an
/// item whose key is protected never expires. Every operation may be called
/// from any thread at any time: each implementation guards its own state.
///
/// A failed outcome carries an ApiError built from an ErrorCode and a
/// message: HTTP status -9, not retryable.
///
/// Out of memory inside leveldb on an open database (a read, a write, a
/// compaction, its close) ends the process at once, naming the call
/// (GuardedDb): leveldb runs no cleanup for an exception, and that
/// database could neither answer nor close again. The folders are then as
/// after a kill, which the caches survive.
class KeyValueCache {
 public:
  using ReadResponse = client::ApiResponse<SharedBytes, client::ApiError>;
  using OperationOutcome = client::ApiResponse<client::ApiNoResult, client::ApiError>;

  static constexpr std::int64_t kDefaultExpiry = std::numeric_limits<std::int64_t>::max();

  virtual ~KeyValueCache() = default;

  /// Stores the bytes under the key, replacing what was there; the success
  /// flag of Write.
  virtual bool Put(const std::string& key, SharedBytes value, std::int64_t expiry) = 0;

  /// Calls the encoder once and stores its text; a memory tier may keep the
  /// value itself. Read such an item back with the decoder form of Get.
  virtual bool Put(const std::string& key, const boost::any& value, const ValueEncoder& encoder,
                   std::int64_t expiry) = 0;

  /// The value of Read, or null when Read fails.
  virtual SharedBytes Get(const std::string& key) = 0;

  /// The stored text decoded, or a value a memory tier holds; empty when
  /// nothing is found, and then the decoder is not called.
  virtual boost::any Get(const std::string& key, const ValueDecoder& decoder) = 0;

  /// The success flag of Delete.
  virtual bool Remove(const std::string& key) = 0;

  /// The success flag of DeleteByPrefix.
  virtual bool RemoveKeysWithPrefix(const std::string& prefix) = 0;

  /// Stored and not expired.
  virtual bool Contains(const std::string& key) const = 0;

  /// Adds keys and prefixes to the protected list: their items are then never
  /// evicted and never expire. False when the cache cannot record them.
  virtual bool Protect(const KeyList& keys) = 0;

  /// Takes keys and prefixes off the protected list. False when the cache
  /// cannot record it.
  virtual bool Release(const KeyList& keys) = 0;

  /// The key, or a prefix of it, is on the protected list.
  virtual bool IsProtected(const std::string& key) const = 0;

  /// Moves the key to the most recently used end of the mutable storage's
  /// eviction order.
  virtual void Promote(const std::string& key) = 0;

  /// The stored bytes; kNotFound when the key is absent or expired,
  /// kPreconditionFailed when the storage needed is not open.
  virtual ReadResponse Read(const std::string& key) = 0;

  /// Stores into the memory tier and the mutable storage; kInvalidArgument
  /// for a null value.
  virtual OperationOutcome Write(const std::string& key, const SharedBytes& value,
                                 std::int64_t expiry) = 0;

  /// Removes the key from memory and the mutable storage. An absent key
  /// succeeds; a protected key stays and the answer is kPreconditionFailed.
  virtual OperationOutcome Delete(const std::string& key) = 0;

  /// Removes every key that begins with the prefix from memory and the
  /// mutable storage; protected keys stay.
  virtual OperationOutcome DeleteByPrefix(const std::string& prefix) = 0;
};

}  // namespace tesk::cache
