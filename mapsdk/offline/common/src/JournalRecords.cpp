/*
 * Looks up entries in the journal records by linear search and returns pointers into the records'
 * own containers, or null when nothing matches. With duplicates, the first in stored order wins.
 */
#include "mapsdk/offline/common/JournalRecords.h"

#include <algorithm>
#include <utility>

namespace tesk::quellan::datastore::journal {

const RegionCatalogEntry* RegionEntry::FindEntry(std::string_view vkn) const {
  for (const auto& entry : catalogs) {
    if (entry.vkn == vkn) {
      return &entry;
    }
  }
  return nullptr;
}

RegionCatalogEntry* RegionEntry::FindEntry(std::string_view vkn) {
  // as_const selects the const overload; without it the function would call itself forever.
  // Casting const away is valid because this object is not const.
  return const_cast<RegionCatalogEntry*>(std::as_const(*this).FindEntry(vkn));
}

bool RegionEntry::operator==(const RegionEntry& other) const {
  // Catalogs are compared in order, so the same entries in another order make two regions unequal.
  return id == other.id && parent_id == other.parent_id && catalogs == other.catalogs;
}

// A catalog matches by its own vkn and version or by those of a listed dependency, so the result
// may carry another vkn than the one asked for. Both tests run on one catalog before the next, so
// an earlier catalog listing the dependency wins over a later exact match.
const CatalogEntry* CommonJournal::FindCatalog(const std::string& vkn, std::int64_t version) const {
  for (const auto& catalog : catalogs) {
    if (catalog.vkn == vkn && catalog.version == version) {
      return &catalog;
    }
    const auto& dependencies = catalog.dependencies;
    const bool listed = std::any_of(dependencies.begin(), dependencies.end(), [&](const auto& dependency) {
      return dependency.vkn == vkn && dependency.version == version;
    });
    if (listed) {
      return &catalog;
    }
  }
  return nullptr;
}

CatalogEntry* CommonJournal::FindCatalog(const std::string& vkn, std::int64_t version) {
  return const_cast<CatalogEntry*>(std::as_const(*this).FindCatalog(vkn, version));
}

const RegionEntry* CommonJournal::FindRegion(std::uint64_t id) const {
  for (const auto& region : regions) {
    if (region.id == id) {
      return &region;
    }
  }
  return nullptr;
}

RegionEntry* CommonJournal::FindRegion(std::uint64_t id) {
  return const_cast<RegionEntry*>(std::as_const(*this).FindRegion(id));
}

}  // namespace tesk::quellan::datastore::journal
