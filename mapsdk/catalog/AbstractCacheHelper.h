#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "mapsdk/catalog/NonOwningPtr.h"
#include "mapsdk/datastore/common/AddCatalogSettings.h"
#include "mapsdk/datastore/common/CatalogHandle.h"
#include "mapsdk/datastore/common/Error.h"
#include "platform/cache/CacheType.h"
#include "platform/cache/CacheValues.h"
#include "platform/cache/GeneralizedCacheSettings.h"
#include "platform/cache/KeyValueCache.h"

namespace tesk::quellan::datastore {

class CatalogManager;
class GeneralizedCache;
class UlvoCatalog;

/// The per-catalog settings record (Catalog::CatalogSettings).
using CatalogSettings = AddCatalogSettings;

/// The one gate through which the system writes to the protected part of its
/// cache: offline jobs, the installed-regions journal, the repair of the
/// protected cache and the clearing of it all write through a helper.
///
/// The lock is counted. The first Lock detaches the protected storage from
/// the main generalized cache and opens it as a writable cache of the
/// helper's own (the protected cache); nested Lock calls share it; the last
/// Release closes it and attaches the storage to the main cache again. While
/// locked, reads, writes and the catalogs created through the helper use the
/// protected cache; while unlocked, reads go to the main cache and writes,
/// removals and the lock-needing CreateCatalog forms are refused (Write and
/// Delete answer kPreconditionFailed, status -9, "Precondition failed").
/// Writes store without expiry.
///
/// Every operation runs under the helper's lock, which is not recursive, so
/// a function given to Execute and the constructor of a catalog must not
/// call back into the helper. Catalogs created through the helper are owned
/// by it; callers hold them through NonOwningPtr and hand them back with
/// ReleaseCatalog before their last Release.
class AbstractCacheHelper {
 public:
  using ReadResponse = cache::KeyValueCache::ReadResponse;
  using OperationOutcome = cache::KeyValueCache::OperationOutcome;
  using CacheFunction = std::function<void(GeneralizedCache& cache)>;

  virtual ~AbstractCacheHelper() = default;

  /// The bytes under the key in the cache in use; null when absent.
  virtual cache::SharedBytes Get(const std::string& key) = 0;

  /// The bytes under the key in the cache in use, or the cache's error.
  virtual ReadResponse Read(const std::string& key) = 0;

  /// Stores into the protected cache without expiry; false while unlocked.
  virtual bool Put(const std::string& key, cache::SharedBytes value) = 0;

  /// Stores into the protected cache without expiry; kPreconditionFailed
  /// while unlocked.
  virtual OperationOutcome Write(const std::string& key, cache::SharedBytes value) = 0;

  /// Removes the key from the protected cache; false while unlocked.
  virtual bool Remove(const std::string& key) = 0;

  /// Removes the key from the protected cache; kPreconditionFailed while
  /// unlocked.
  virtual OperationOutcome Delete(const std::string& key) = 0;

  /// Whether the cache in use holds the key.
  virtual bool Contains(const std::string& key) = 0;

  /// Calls the function once with the cache in use, under the helper's mutex.
  virtual void Execute(const CacheFunction& function) = 0;

  /// The cache in use: the protected cache while locked, else the main one.
  virtual GeneralizedCache* GetCache() = 0;

  /// Whether the protected cache is open.
  virtual bool IsLocked() = 0;

  /// Takes one count of the lock; the first one opens the protected cache
  /// and answers its error when that fails (the count then stays 0).
  virtual Error Lock() = 0;

  /// Gives back one count; the last one closes the protected cache, after
  /// destroying the catalogs still held.
  virtual void Release() = 0;

  /// A catalog over the protected cache at `version`; empty while unlocked.
  virtual NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, std::int64_t version) = 0;

  /// A catalog over the protected cache with the settings of the manager's
  /// catalog under `catalog_handle` (the version of `settings` when it has
  /// one); empty while unlocked or for an unknown handle.
  virtual NonOwningPtr<UlvoCatalog> CreateCatalog(CatalogManager& catalog_manager,
                                                  CatalogHandle catalog_handle,
                                                  const CatalogSettings& settings) = 0;

  /// A catalog over the cache in use; works without the lock.
  virtual NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn,
                                                  const CatalogSettings& settings) = 0;

  /// Cancels the catalog's requests, waits for them, destroys the catalog and
  /// empties the holder.
  virtual void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) = 0;

  /// Switches the held catalogs, and those created later, online or offline.
  virtual void SetOnline(bool online) = 0;

  /// Empties the protected storage and writes the political view back;
  /// kNotReady while another user holds the lock.
  virtual Error ClearProtectedCache() = 0;

  /// Compacts the protected cache while locked.
  virtual void Optimize() = 0;

  /// Bytes of the main cache's mutable storage, or of the protected storage.
  virtual std::uint64_t GetSize(cache::CacheType kind) = 0;

  /// A new generalized cache over the settings, not yet opened.
  virtual std::shared_ptr<GeneralizedCache> CreateGeneralizedCache(
      cache::GeneralizedCacheSettings settings) = 0;
};

}  // namespace tesk::quellan::datastore
