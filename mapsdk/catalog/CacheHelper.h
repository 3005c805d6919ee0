#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/datastore/common/DataStoreServerSettings.h"

namespace tesk::quellan::datastore {

class Catalog;

/// The cache helper over the main generalized cache: the counted lock on the
/// protected storage that AbstractCacheHelper describes. Made by the catalog
/// manager (open options 0) and by the repair of the protected cache (open
/// options with kVerifyChecksums); the open options byte is handed to the
/// protected cache unchanged.
///
/// Ownership: shares the main cache; keeps a reference to the creator's
/// server settings, which must outlive the helper; owns the catalogs made
/// through it until ReleaseCatalog or the last Release destroys them.
///
/// Threads: any. One reader/writer lock guards the helper. Reads (Get, Read,
/// Contains, Execute) share it, so they run side by side but never during the
/// first Lock's open or the last Release's close; every other operation takes
/// it alone. A second mutex orders the lock transitions: Lock and Release run
/// one at a time, and while the last Release (or a failed first Lock) waits
/// for the requests of catalogs left in the helper, it holds only that mutex,
/// so reads of the non-blockable cache, which the cancelled requests may need
/// to finish, still go through. Neither a function given to Execute nor a
/// catalog's constructor may call back into the helper.
///
/// Errors are answered as values and logged with the tag "CacheHelper". An
/// empty protected path counts as none (kInvalidArgument), as the protected
/// cache would otherwise open in the working directory.
class CacheHelper : public AbstractCacheHelper {
 public:
  CacheHelper(std::shared_ptr<GeneralizedCache> cache, const DataStoreServerSettings& settings,
              std::uint8_t open_options);
  /// Releases a lock still held (with a warning), then destroys the catalogs
  /// still held.
  ~CacheHelper() override;

  CacheHelper(const CacheHelper&) = delete;
  CacheHelper& operator=(const CacheHelper&) = delete;

  cache::SharedBytes Get(const std::string& key) override;
  ReadResponse Read(const std::string& key) override;
  bool Put(const std::string& key, cache::SharedBytes value) override;
  OperationOutcome Write(const std::string& key, cache::SharedBytes value) override;
  bool Remove(const std::string& key) override;
  OperationOutcome Delete(const std::string& key) override;
  bool Contains(const std::string& key) override;
  /// An empty function is not called.
  void Execute(const CacheFunction& function) override;
  GeneralizedCache* GetCache() override;
  bool IsLocked() override;
  Error Lock() override;
  void Release() override;
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, std::int64_t version) override;
  NonOwningPtr<UlvoCatalog> CreateCatalog(CatalogManager& catalog_manager, CatalogHandle catalog_handle,
                                          const CatalogSettings& settings) override;
  NonOwningPtr<UlvoCatalog> CreateCatalog(const std::string& vkn, const CatalogSettings& settings) override;
  /// An empty holder, or one of a catalog that the helper no longer holds,
  /// is only emptied.
  void ReleaseCatalog(NonOwningPtr<UlvoCatalog>& catalog) override;
  void SetOnline(bool online) override;
  Error ClearProtectedCache() override;
  void Optimize() override;
  std::uint64_t GetSize(cache::CacheType kind) override;
  std::shared_ptr<GeneralizedCache> CreateGeneralizedCache(cache::GeneralizedCacheSettings settings) override;

 private:
  using Catalogs = std::list<std::unique_ptr<Catalog>>;

  /// Builds and opens the protected cache for the first Lock; both locks held.
  Error Open(std::unique_lock<std::shared_mutex>& lock);
  /// Destroys the held catalogs (waiting for their requests with `lock`
  /// released), closes the protected cache and attaches the protected storage
  /// to the main cache again. The transition mutex and `lock` are held.
  void ReleaseCache(std::unique_lock<std::shared_mutex>& lock);
  /// The cache in use; `mutex_` held.
  GeneralizedCache& CacheInUse() const;
  /// The catalog-creation part common to the three CreateCatalog forms.
  NonOwningPtr<UlvoCatalog> AddCatalog(const std::string& vkn, const CatalogSettings& settings, bool needs_lock);

  const std::shared_ptr<GeneralizedCache> cache_;
  const DataStoreServerSettings& settings_;
  const std::uint8_t open_options_;
  Catalogs catalogs_;
  bool online_ = true;
  std::shared_ptr<GeneralizedCache> protected_cache_;
  std::uint64_t lock_count_ = 0;
  /// Orders Lock, Release and the destructor's release; taken before mutex_.
  std::mutex transition_mutex_;
  mutable std::shared_mutex mutex_;
};

}  // namespace tesk::quellan::datastore
