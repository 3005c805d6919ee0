/*
 * Forwards the public cache calls to one shared DefaultCacheImpl, which does the work and holds
 * the state; nothing is locked or checked here. Reads and writes come in two forms: Read, Write,
 * Delete and DeleteByPrefix hand back the full outcome, while the plain Get, Put, Remove and
 * RemoveKeysWithPrefix run the same implementation calls and reduce the outcome to a pointer or a
 * bool. The client settings' factory at the end builds a cache and opens it before handing it out.
 */
#include "platform/cache/DefaultCache.h"

#include <utility>

#include "platform/cache/DefaultCacheImpl.h"
#include "platform/core/client/TeskClientSettingsFactory.h"
#include "platform/core/log/Log.h"

namespace tesk::cache {

DefaultCache::DefaultCache(CacheSettings settings, DefaultCacheServices services)
    : impl_(std::make_shared<DefaultCacheImpl>(std::move(settings), std::move(services))) {}

// Closes explicitly rather than leaving it to the release of impl_: the pointer is shared, so
// another holder could keep the implementation alive past this object. After an earlier Close() by
// the caller this is a second call.
DefaultCache::~DefaultCache() {
  impl_->Close();
}

DefaultCache::OpenResult DefaultCache::Open() {
  return impl_->Open();
}

DefaultCache::OpenResult DefaultCache::Open(CacheType type) {
  return impl_->Open(type);
}

void DefaultCache::Close() {
  impl_->Close();
}

bool DefaultCache::Close(CacheType type) {
  return impl_->Close(type);
}

bool DefaultCache::Clear() {
  return impl_->Clear();
}

void DefaultCache::Compact() {
  impl_->Compact();
}

std::uint64_t DefaultCache::Resize(std::uint64_t max_disk_storage) {
  return impl_->Resize(max_disk_storage);
}

std::uint64_t DefaultCache::Size(CacheType type) const {
  return impl_->Size(type);
}

bool DefaultCache::Put(const std::string& key, SharedBytes value, std::int64_t expiry) {
  return impl_->Write(key, value, expiry).IsSuccessful();
}

bool DefaultCache::Put(const std::string& key, const boost::any& value, const ValueEncoder& encoder,
                       std::int64_t expiry) {
  return impl_->Put(key, value, encoder, expiry);
}

SharedBytes DefaultCache::Get(const std::string& key) {
  ReadResponse read = impl_->Read(key);
  // A failed read of any kind becomes null, so a caller that needs the reason must use Read.
  return read.IsSuccessful() ? read.MoveResult() : nullptr;
}

boost::any DefaultCache::Get(const std::string& key, const ValueDecoder& decoder) {
  return impl_->Get(key, decoder);
}

bool DefaultCache::Remove(const std::string& key) {
  return impl_->Delete(key).IsSuccessful();
}

bool DefaultCache::RemoveKeysWithPrefix(const std::string& prefix) {
  return impl_->DeleteByPrefix(prefix).IsSuccessful();
}

bool DefaultCache::Contains(const std::string& key) const {
  return impl_->Contains(key);
}

bool DefaultCache::Protect(const KeyList& keys) {
  return impl_->Protect(keys);
}

bool DefaultCache::Release(const KeyList& keys) {
  return impl_->Release(keys);
}

bool DefaultCache::IsProtected(const std::string& key) const {
  return impl_->IsProtected(key);
}

void DefaultCache::Promote(const std::string& key) {
  impl_->Promote(key);
}

DefaultCache::ReadResponse DefaultCache::Read(const std::string& key) {
  return impl_->Read(key);
}

DefaultCache::OperationOutcome DefaultCache::Write(const std::string& key, const SharedBytes& value,
                                                   std::int64_t expiry) {
  return impl_->Write(key, value, expiry);
}

DefaultCache::OperationOutcome DefaultCache::Delete(const std::string& key) {
  return impl_->Delete(key);
}

DefaultCache::OperationOutcome DefaultCache::DeleteByPrefix(const std::string& prefix) {
  return impl_->DeleteByPrefix(prefix);
}

}  // namespace tesk::cache

namespace tesk::client {

// Declared with the client settings, defined here with the cache it builds:
// the client core cannot link the cache library, whose users link this.
std::unique_ptr<cache::KeyValueCache> TeskClientSettingsFactory::CreateDefaultCache(
    const cache::CacheSettings& settings) {
  auto cache = std::make_unique<cache::DefaultCache>(settings);
  // Only OpenDiskPathFailure withholds the cache; one whose Open gave any other result is still
  // returned, without a log line here.
  if (cache->Open() == cache::DefaultCache::OpenResult::OpenDiskPathFailure) {
    TESK_LOG_ERROR("TeskClientSettingsFactory", "Error opening disk cache, disk_path_mutable=%s, disk_path_protected=%s",
                   settings.disk_path_mutable.value_or("(empty)").c_str(),
                   settings.disk_path_protected.value_or("(empty)").c_str());
    // The local pointer still owns the cache, so its destructor runs Close after the failed open.
    return nullptr;
  }
  return cache;
}

}  // namespace tesk::client
