#pragma once

#include <set>
#include <string>

namespace tesk::quellan::datastore {

class AbstractCacheHelper;
class MapRegionsCommonJournal;

/// Guards a removal of installed regions: it notes which catalogs (masters
/// and their dependencies) the journal names when it opens, and when it
/// ends clears the cached data ("<vkn>::" keys) and the offline version
/// record of every catalog that has left the journal meanwhile.
///
/// Lives on the stack of the job thread across the removal it guards; the
/// journal and the cache helper are not owned and must outlive it; the
/// helper should be locked while it ends. The destructor never throws:
/// failures are logged at error level and the next catalog is handled.
/// Only names that read as catalog resource names ("vkn:...") are used as
/// key prefixes; others are logged and skipped.
///
/// Log tag "RemoveRegionsHelper".
class LeftoversScope {
 public:
  LeftoversScope(MapRegionsCommonJournal& journal, AbstractCacheHelper& cache_helper);
  ~LeftoversScope();

  LeftoversScope(const LeftoversScope&) = delete;
  LeftoversScope& operator=(const LeftoversScope&) = delete;

  /// Clears what catalogs that left the journal still hold; the destructor
  /// calls it.
  void RemoveLeftovers();

 private:
  std::set<std::string> ReadCatalogs();

  MapRegionsCommonJournal& journal_;
  AbstractCacheHelper& cache_helper_;
  std::set<std::string> catalogs_;
};

}  // namespace tesk::quellan::datastore
