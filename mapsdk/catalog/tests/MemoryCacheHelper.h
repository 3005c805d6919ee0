#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "platform/core/log/Log.h"
#include "tests/support/MemoryKeyValueCache.h"

namespace tesk::test {

/// A cache helper over one MemoryKeyValueCache with a counted lock and no
/// catalogs: reads always reach the cache, writes and removals only while
/// locked, refused as the real helper refuses them otherwise. The catalog and
/// generalized-cache slots answer empty; the repository never uses them.
class MemoryCacheHelper : public quellan::datastore::AbstractCacheHelper {
 public:
  MemoryKeyValueCache& Cache() { return cache_; }

  cache::SharedBytes Get(const std::string& key) override { return cache_.Get(key); }
  ReadResponse Read(const std::string& key) override { return cache_.Read(key); }
  bool Put(const std::string& key, cache::SharedBytes value) override {
    return Write(key, std::move(value)).IsSuccessful();
  }
  OperationOutcome Write(const std::string& key, cache::SharedBytes value) override {
    if (!IsLocked()) {
      return Refuse("Write to protected cache only possible after Lock()");
    }
    return cache_.Write(key, value, cache::KeyValueCache::kDefaultExpiry);
  }
  bool Remove(const std::string& key) override { return Delete(key).IsSuccessful(); }
  OperationOutcome Delete(const std::string& key) override {
    if (!IsLocked()) {
      return Refuse("Remove from protected cache only possible after Lock()");
    }
    return cache_.Delete(key);
  }
  bool Contains(const std::string& key) override { return cache_.Contains(key); }
  void Execute(const CacheFunction&) override {}
  quellan::datastore::GeneralizedCache* GetCache() override { return nullptr; }
  bool IsLocked() override {
    std::lock_guard lock(mutex_);
    return lock_count_ > 0;
  }
  quellan::datastore::Error Lock() override {
    std::lock_guard lock(mutex_);
    ++lock_count_;
    return quellan::datastore::Error::kNone;
  }
  void Release() override {
    std::lock_guard lock(mutex_);
    if (lock_count_ > 0) {
      --lock_count_;
    }
  }
  quellan::datastore::NonOwningPtr<quellan::datastore::UlvoCatalog> CreateCatalog(const std::string&,
                                                                                 std::int64_t) override {
    return {};
  }
  quellan::datastore::NonOwningPtr<quellan::datastore::UlvoCatalog> CreateCatalog(
      quellan::datastore::CatalogManager&, quellan::datastore::CatalogHandle, const quellan::datastore::CatalogSettings&) override {
    return {};
  }
  quellan::datastore::NonOwningPtr<quellan::datastore::UlvoCatalog> CreateCatalog(
      const std::string&, const quellan::datastore::CatalogSettings&) override {
    return {};
  }
  void ReleaseCatalog(quellan::datastore::NonOwningPtr<quellan::datastore::UlvoCatalog>& catalog) override {
    catalog.Reset();
  }
  void SetOnline(bool) override {}
  quellan::datastore::Error ClearProtectedCache() override { return quellan::datastore::Error::kNotImplemented; }
  void Optimize() override {}
  std::uint64_t GetSize(cache::CacheType) override { return 0; }
  std::shared_ptr<quellan::datastore::GeneralizedCache> CreateGeneralizedCache(
      cache::GeneralizedCacheSettings) override {
    return nullptr;
  }

 private:
  static OperationOutcome Refuse(const char* message) {
    TESK_LOG_ERROR("CacheHelper", "%s", message);
    return client::ApiError(client::ErrorCode::kPreconditionFailed, "Precondition failed");
  }

  MemoryKeyValueCache cache_;
  std::mutex mutex_;
  std::uint64_t lock_count_ = 0;
};

}  // namespace tesk::test
