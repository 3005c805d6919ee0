#include "mapsdk/offline/common/JournalAlgorithmsQuery.h"

#include <algorithm>
#include <utility>

namespace tesk::quellan::datastore {

JournalAlgorithmsQuery::JournalAlgorithmsQuery(const journal::CommonJournal& journal, std::string vkn)
    : journal_(journal), vkn_(std::move(vkn)) {}

std::vector<std::uint64_t> JournalAlgorithmsQuery::GetInstalledRegions() const {
  std::vector<std::uint64_t> ids;
  for (const auto& region : journal_.regions) {
    const bool installed = std::any_of(region.catalogs.begin(), region.catalogs.end(), [&](const auto& entry) {
      return entry.vkn == vkn_ && entry.status == RegionStatus::kInstalled;
    });
    if (installed) {
      ids.push_back(region.id);
    }
  }
  return ids;
}

}  // namespace tesk::quellan::datastore
