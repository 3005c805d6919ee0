#pragma once

// A catalog manager whose jobs' protected cache runs its index database over
// a leveldb environment of the test's own, through which the test makes that
// folder's writes, syncs and renames fail.

#include <leveldb/env.h>

#include <memory>
#include <utility>

#include "mapsdk/catalog/CacheHelper.h"
#include "mapsdk/catalog/CatalogManager.h"
#include "platform/cache/generalized/GeneralizedCache.h"

namespace tesk::test {

/// A cache helper that opens the protected cache over `env`.
class ProtectedEnvCacheHelper : public quellan::datastore::CacheHelper {
 public:
  ProtectedEnvCacheHelper(std::shared_ptr<quellan::datastore::GeneralizedCache> cache,
                          const quellan::datastore::DataStoreServerSettings& settings, leveldb::Env* env)
      : CacheHelper(std::move(cache), settings, 0), env_(env) {}

  std::shared_ptr<quellan::datastore::GeneralizedCache> CreateGeneralizedCache(
      cache::GeneralizedCacheSettings settings) override {
    settings.storage_env = env_;
    return CacheHelper::CreateGeneralizedCache(std::move(settings));
  }

 private:
  leveldb::Env* env_;
};

/// A catalog manager whose cache helper is a ProtectedEnvCacheHelper. `env`
/// must outlive the manager.
class ProtectedEnvCatalogManager : public quellan::datastore::CatalogManager {
 public:
  ProtectedEnvCatalogManager(quellan::datastore::DataStoreServerSettings settings, leveldb::Env* env)
      : CatalogManager(std::move(settings)), env_(env) {}

  std::shared_ptr<quellan::datastore::CacheHelper> CreateCacheHelper(
      std::shared_ptr<quellan::datastore::GeneralizedCache> cache,
      const quellan::datastore::DataStoreServerSettings& settings) override {
    return std::make_shared<ProtectedEnvCacheHelper>(std::move(cache), settings, env_);
  }

 private:
  leveldb::Env* env_;
};

}  // namespace tesk::test
