#pragma once

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/NonOwningPtr.h"

namespace tesk::quellan::datastore {

class UlvoCatalog;

/// A scoped hold on a catalog object that a cache helper made: when the
/// scope ends the catalog goes back to the helper (ReleaseCatalog), which
/// cancels its requests and destroys it, on every way out of the scope.
///
/// The helper is not owned and must outlive the scope; an empty catalog is
/// handed back as a no-op. Used on one thread; neither copied nor moved, so
/// the catalog is handed back exactly once.
class CatalogScopeRef : public NonOwningPtr<UlvoCatalog> {
 public:
  CatalogScopeRef(AbstractCacheHelper& cache_helper, NonOwningPtr<UlvoCatalog> catalog)
      : NonOwningPtr<UlvoCatalog>(catalog), cache_helper_(&cache_helper) {}
  ~CatalogScopeRef() override {
    NonOwningPtr<UlvoCatalog> catalog(Get());
    cache_helper_->ReleaseCatalog(catalog);
  }

  CatalogScopeRef(const CatalogScopeRef&) = delete;
  CatalogScopeRef& operator=(const CatalogScopeRef&) = delete;
  CatalogScopeRef(CatalogScopeRef&&) = delete;
  CatalogScopeRef& operator=(CatalogScopeRef&&) = delete;

 private:
  AbstractCacheHelper* cache_helper_;
};

}  // namespace tesk::quellan::datastore
