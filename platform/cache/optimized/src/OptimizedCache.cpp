/*
 * Forwards each cache call to one shared OptimizedCacheImpl, which layers a memory tier over a
 * protected and a mutable disk storage. Read, Write, Delete and DeleteByPrefix pass its full
 * outcome on, while Put, Get, Remove and RemoveKeysWithPrefix reduce the same calls to a bool or a
 * pointer and lose the error. Open has to come before the disk storages can serve anything.
 */
#include "platform/cache/optimized/OptimizedCache.h"

#include "platform/cache/optimized/OptimizedCacheImpl.h"

namespace tesk::cache {

OptimizedCache::OptimizedCache(OptimizedCacheSettings settings)
    : impl_(std::make_shared<OptimizedCacheImpl>(std::move(settings))) {}

OptimizedCache::~OptimizedCache() = default;

std::pair<CacheError, CacheError> OptimizedCache::Open() { return impl_->Open(); }
void OptimizedCache::Close() { impl_->Close(); }
// Empties the memory tier and the mutable storage; the protected storage keeps its data. With no
// mutable storage open, the answer is true only if a memory tier exists.
bool OptimizedCache::Clear() { return impl_->Clear(); }
void OptimizedCache::Compact() { impl_->Compact(); }
CacheError OptimizedCache::AttachProtected() { return impl_->AttachProtected(); }
CacheError OptimizedCache::DetachProtected() { return impl_->DetachProtected(); }
std::uint64_t OptimizedCache::Resize(std::uint64_t max_disk_storage) { return impl_->Resize(max_disk_storage); }
std::uint64_t OptimizedCache::Size(CacheType type) const { return impl_->Size(type); }

std::optional<CacheError> OptimizedCache::RefusedWrite() const { return impl_->RefusedWrite(); }

bool OptimizedCache::Put(const std::string& key, SharedBytes value, std::int64_t expiry) {
  return impl_->Write(key, value, expiry).IsSuccessful();
}

bool OptimizedCache::Put(const std::string& key, const boost::any& /*value*/, const ValueEncoder& encoder,
                         std::int64_t expiry) {
  // Only the encoded text is kept; the memory tier holds bytes.
  return impl_->Put(key, encoder, expiry);
}

// A miss, an expired item and a failed disk read all come back as nullptr; Read tells them apart.
SharedBytes OptimizedCache::Get(const std::string& key) {
  ReadResponse read = impl_->Read(key);
  return read.IsSuccessful() ? read.MoveResult() : nullptr;
}

boost::any OptimizedCache::Get(const std::string& key, const ValueDecoder& decoder) {
  const SharedBytes bytes = Get(key);
  // The decoder never sees empty input, so an empty boost::any means nothing was decoded.
  if (!bytes || bytes->empty() || !decoder) {
    return {};
  }
  return decoder(std::string(bytes->begin(), bytes->end()));
}

// Removing a key that is not stored still answers true, because Delete counts not-found as
// success.
bool OptimizedCache::Remove(const std::string& key) { return impl_->Delete(key).IsSuccessful(); }
bool OptimizedCache::RemoveKeysWithPrefix(const std::string& prefix) {
  return impl_->DeleteByPrefix(prefix).IsSuccessful();
}
bool OptimizedCache::Contains(const std::string& key) const { return impl_->Contains(key); }
// Needs an open mutable storage, else false. On success the keys leave the memory tier, so the
// next read takes their lifetime from disk.
bool OptimizedCache::Protect(const KeyList& keys) { return impl_->Protect(keys); }
bool OptimizedCache::Release(const KeyList& keys) { return impl_->Release(keys); }
bool OptimizedCache::IsProtected(const std::string& key) const { return impl_->IsProtected(key); }
void OptimizedCache::Promote(const std::string& key) { impl_->Promote(key); }
KeyValueCache::ReadResponse OptimizedCache::Read(const std::string& key) { return impl_->Read(key); }
KeyValueCache::OperationOutcome OptimizedCache::Write(const std::string& key, const SharedBytes& value,
                                                      std::int64_t expiry) {
  return impl_->Write(key, value, expiry);
}
KeyValueCache::OperationOutcome OptimizedCache::Delete(const std::string& key) { return impl_->Delete(key); }
KeyValueCache::OperationOutcome OptimizedCache::DeleteByPrefix(const std::string& prefix) {
  return impl_->DeleteByPrefix(prefix);
}

}  // namespace tesk::cache
