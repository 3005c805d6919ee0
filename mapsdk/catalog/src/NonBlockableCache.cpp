#include "mapsdk/catalog/NonBlockableCache.h"

#include <utility>

#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::quellan::datastore {

NonBlockableCache::NonBlockableCache(GeneralizedCache* cache, AbstractCacheHelper* cache_helper)
    : cache_(cache), cache_helper_(cache_helper) {}

template <typename Answer, typename ReadFunction, typename IsHit>
Answer NonBlockableCache::ReadWithFallback(Answer answer, const ReadFunction& read, const IsHit& is_hit) const {
  cache_helper_->Execute([&](GeneralizedCache& cache_in_use) {
    answer = read(*cache_);
    if (is_hit(answer) || &cache_in_use == cache_) {
      return;
    }
    answer = read(cache_in_use);
  });
  return answer;
}

bool NonBlockableCache::Put(const std::string& key, cache::SharedBytes value, std::int64_t expiry) {
  return cache_->Put(key, std::move(value), expiry);
}

bool NonBlockableCache::Put(const std::string& key, const boost::any& value, const cache::ValueEncoder& encoder,
                            std::int64_t expiry) {
  return cache_->Put(key, value, encoder, expiry);
}

cache::SharedBytes NonBlockableCache::Get(const std::string& key) {
  return ReadWithFallback(
      cache::SharedBytes(), [&key](GeneralizedCache& cache) { return cache.Get(key); },
      [](const cache::SharedBytes& value) { return value != nullptr; });
}

boost::any NonBlockableCache::Get(const std::string& key, const cache::ValueDecoder& decoder) {
  return ReadWithFallback(
      boost::any(), [&](GeneralizedCache& cache) { return cache.Get(key, decoder); },
      [](const boost::any& value) { return !value.empty(); });
}

bool NonBlockableCache::Remove(const std::string& key) { return cache_->Remove(key); }

bool NonBlockableCache::RemoveKeysWithPrefix(const std::string& prefix) {
  return cache_->RemoveKeysWithPrefix(prefix);
}

bool NonBlockableCache::Contains(const std::string& key) const {
  return ReadWithFallback(
      false, [&key](GeneralizedCache& cache) { return cache.Contains(key); }, [](bool found) { return found; });
}

bool NonBlockableCache::Protect(const cache::KeyList& keys) { return cache_->Protect(keys); }

bool NonBlockableCache::Release(const cache::KeyList& keys) { return cache_->Release(keys); }

bool NonBlockableCache::IsProtected(const std::string& key) const { return cache_->IsProtected(key); }

void NonBlockableCache::Promote(const std::string& key) { cache_->Promote(key); }

NonBlockableCache::ReadResponse NonBlockableCache::Read(const std::string& key) {
  return ReadWithFallback(
      ReadResponse(client::ApiError(client::ErrorCode::kUnknown, "", false)),
      [&key](GeneralizedCache& cache) { return cache.Read(key); },
      [](const ReadResponse& response) { return response.IsSuccessful(); });
}

NonBlockableCache::OperationOutcome NonBlockableCache::Write(const std::string& key, const cache::SharedBytes& value,
                                                             std::int64_t expiry) {
  return cache_->Write(key, value, expiry);
}

NonBlockableCache::OperationOutcome NonBlockableCache::Delete(const std::string& key) {
  return cache_->Delete(key);
}

NonBlockableCache::OperationOutcome NonBlockableCache::DeleteByPrefix(const std::string& prefix) {
  return cache_->DeleteByPrefix(prefix);
}

}  // namespace tesk::quellan::datastore
