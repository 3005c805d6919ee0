#pragma once

#include <cstdint>
#include <string>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "platform/cache/KeyValueCache.h"

namespace tesk::quellan::datastore {

/// The cache that the catalog manager gives every catalog it creates. It sits
/// over the main generalized cache beside the cache helper, so that the
/// catalogs keep finding protected data while the helper holds the protected
/// storage detached:
/// - the reads (both Get forms, Contains, Read) run through the helper's
///   Execute: the main cache first, then, on a miss and while the helper is
///   locked, the helper's protected cache, whose answer then stands, hit or
///   not. A key in both answers the main cache's value;
/// - every other operation goes straight to the main cache, never to the
///   protected folder and never through the helper.
///
/// Owns nothing: the main cache and the helper must outlive it. Threads: any;
/// reads wait while the helper opens or closes its protected cache, the other
/// operations rely on the main cache's own locking.
class NonBlockableCache : public cache::KeyValueCache {
 public:
  NonBlockableCache(GeneralizedCache* cache, AbstractCacheHelper* cache_helper);
  ~NonBlockableCache() override = default;

  NonBlockableCache(const NonBlockableCache&) = delete;
  NonBlockableCache& operator=(const NonBlockableCache&) = delete;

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

 private:
  /// `read` on the main cache, then on the helper's protected cache when the
  /// first answer is no hit and the helper is locked.
  template <typename Answer, typename ReadFunction, typename IsHit>
  Answer ReadWithFallback(Answer answer, const ReadFunction& read, const IsHit& is_hit) const;

  GeneralizedCache* const cache_;
  AbstractCacheHelper* const cache_helper_;
};

}  // namespace tesk::quellan::datastore
