#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalEnums.h"

namespace tesk::quellan::datastore {

/// The parameters of a catalog update that was interrupted, as recovered from
/// the difference between the journal backup and the journal. A plain value.
struct PendingUpdateParameters {
  std::string catalog_vkn;
  std::int64_t base_version = 0;
  std::int64_t target_version = 0;
  std::vector<std::string> layer_groups;
  CommitPolicy commit_policy = CommitPolicy::kOnFirstRegion;

  bool operator==(const PendingUpdateParameters&) const = default;
};

}  // namespace tesk::quellan::datastore
