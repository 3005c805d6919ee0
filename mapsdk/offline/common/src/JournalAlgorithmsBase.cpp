#include "mapsdk/offline/common/JournalAlgorithmsBase.h"

#include <unordered_map>
#include <utility>

#include "mapsdk/offline/common/JournalRegionIndex.h"

namespace tesk::quellan::datastore {

JournalAlgorithmsBase::JournalAlgorithmsBase(journal::CommonJournal& journal, std::string vkn)
    : journal_(journal), vkn_(std::move(vkn)) {}

JournalAlgorithmsBase::~JournalAlgorithmsBase() = default;

std::set<std::uint64_t> JournalAlgorithmsBase::CollectRegionsToRemove(const std::vector<std::uint64_t>& ids,
                                                                      const std::vector<std::uint64_t>& keep) {
  std::set<std::uint64_t> collected;
  {
    const JournalRegionIndex index(journal_);
    for (const std::uint64_t id : ids) {
      index.CollectHierarchy(id, collected);
    }
  }
  for (const std::uint64_t id : keep) {
    collected.erase(id);
  }
  // The first region of each id, as the walks see it.
  std::unordered_map<std::uint64_t, journal::RegionEntry*> regions;
  for (auto& region : journal_.regions) {
    regions.emplace(region.id, &region);
  }
  for (auto it = collected.begin(); it != collected.end();) {
    journal::RegionCatalogEntry* entry = nullptr;
    if (const auto found = regions.find(*it); found != regions.end()) {
      for (auto& candidate : found->second->catalogs) {
        if (candidate.vkn == vkn_) {
          entry = &candidate;
          break;
        }
      }
    }
    if (entry == nullptr) {
      it = collected.erase(it);
      continue;
    }
    entry->status = RegionStatus::kPending;
    ++it;
  }
  return collected;
}

}  // namespace tesk::quellan::datastore
