/*
 * Clears cached data of catalogs that leave the journal during the lifetime of a scope object. The
 * constructor takes a snapshot of the names of catalogs and their dependencies; the destructor
 * reads the journal again and, for each name no longer there, removes its keys and its stored
 * version. A dependency still listed by another catalog thus keeps its data. Journal and cache
 * helper are held by reference and must outlive the scope.
 */
#include "mapsdk/offline/jobs/LeftoversScope.h"

#include <algorithm>
#include <iterator>

#include "mapsdk/catalog/AbstractCacheHelper.h"
#include "mapsdk/catalog/UpdateRepository.h"
#include "mapsdk/offline/journal/MapRegionsCommonJournal.h"
#include "platform/cache/generalized/GeneralizedCache.h"
#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {
namespace {

constexpr const char* kLeftoversScopeLogTag = "RemoveRegionsHelper";
constexpr std::string_view kResourceNamePrefix = "vkn:";

/// Whether the text can name a catalog's keys: a damaged journal could
/// otherwise turn an empty or internal name into a prefix of keys that do
/// not belong to any catalog (the journal itself among them).
bool IsCatalogResourceName(const std::string& text) {
  return text.size() > kResourceNamePrefix.size() && text.compare(0, kResourceNamePrefix.size(), kResourceNamePrefix) == 0;
}

}  // namespace

// catalogs_ is filled by ReadCatalogs, which uses journal_, so journal_ has to be declared before
// it in the class.
LeftoversScope::LeftoversScope(MapRegionsCommonJournal& journal, AbstractCacheHelper& cache_helper)
    : journal_(journal), cache_helper_(cache_helper), catalogs_(ReadCatalogs()) {}

LeftoversScope::~LeftoversScope() {
  // An exception that left the destructor would end the process, so a failed clean-up is only
  // logged.
  try {
    RemoveLeftovers();
  } catch (const std::exception& error) {
    TESK_LOG_ERROR(kLeftoversScopeLogTag, "RemoveLeftovers failed, error=%s", error.what());
  } catch (...) {
    TESK_LOG_ERROR(kLeftoversScopeLogTag, "RemoveLeftovers failed");
  }
}

std::set<std::string> LeftoversScope::ReadCatalogs() {
  std::set<std::string> catalogs;
  journal_.Modify([&catalogs](journal::CommonJournal& journal) {
    for (const journal::CatalogEntry& entry : journal.catalogs) {
      catalogs.insert(entry.vkn);
      for (const journal::DependencyEntry& dependency : entry.dependencies) {
        catalogs.insert(dependency.vkn);
      }
    }
    // The journal was only read here; the callback that removes a region returns true instead.
    return false;
  });
  return catalogs;
}

void LeftoversScope::RemoveLeftovers() {
  const std::set<std::string> present = ReadCatalogs();
  std::vector<std::string> gone;
  // Both sets are sorted, as set_difference requires. A snapshot of {a, b} against a present {b}
  // leaves {a}.
  std::set_difference(catalogs_.begin(), catalogs_.end(), present.begin(), present.end(), std::back_inserter(gone));
  for (const std::string& vkn : gone) {
    if (!IsCatalogResourceName(vkn)) {
      TESK_LOG_ERROR(kLeftoversScopeLogTag, "RemoveLeftovers skips a name that is no catalog resource name, vkn='%s'",
                     vkn.c_str());
      continue;
    }
    TESK_LOG_DEBUG(kLeftoversScopeLogTag, "Clear remaining data and version for vkn=%s", vkn.c_str());
    // The separator keeps a name from matching longer ones: "vkn:a::" is no prefix of "vkn:ab::".
    const std::string prefix = vkn + "::";
    GeneralizedCache* cache = cache_helper_.GetCache();
    if (cache == nullptr || !cache->RemoveKeysWithPrefix(prefix)) {
      TESK_LOG_ERROR(kLeftoversScopeLogTag, "RemoveLeftovers failed to remove keys with prefix, vkn='%s', prefix='%s'",
                     vkn.c_str(), prefix.c_str());
    }
    // Runs even when the keys could not be removed.
    const Error error = UpdateRepository<AbstractCacheHelper>(&cache_helper_).ClearVersion(vkn);
    if (error != Error::kNone) {
      TESK_LOG_ERROR(kLeftoversScopeLogTag, "RemoveLeftovers clear cache failed, vkn='%s', error=%s", vkn.c_str(),
                     ErrorToString(error).c_str());
    }
  }
}

}  // namespace tesk::quellan::datastore
