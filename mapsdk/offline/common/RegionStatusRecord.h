#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/offline/common/JournalEnums.h"

namespace tesk::quellan::datastore {

/// One region of a catalog as the installed-regions journal records it,
/// summed over the catalog's entry and those of its linked catalogs: the
/// size is their total, the status kInstalled only when every one of them is
/// installed, tiles and layer groups those of the first entry that has any.
/// A plain value.
struct RegionStatusRecord {
  std::uint64_t id = 0;
  std::optional<std::uint64_t> parent_id;
  std::uint64_t size_raw_bytes = 0;
  std::vector<std::string> layer_groups;
  /// Data tiles as 64-bit quad keys.
  std::vector<std::uint64_t> tiles;
  RegionStatus status = RegionStatus::kInstalled;

  bool operator==(const RegionStatusRecord&) const = default;
};

/// The offline regions manager's name for the same record.
using MapRegionStatus = RegionStatusRecord;

/// A region's record together with the region's political-view ban.
struct RegionSizeRecord : RegionStatusRecord {
  bool banned = false;

  bool operator==(const RegionSizeRecord&) const = default;
};

}  // namespace tesk::quellan::datastore
