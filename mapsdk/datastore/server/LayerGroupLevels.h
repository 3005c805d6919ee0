#pragma once

#include <cstdint>
#include <vector>

#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace tesk::quellan::datastore {

/// The levels of a layer group that hold at least one layer, ascending,
/// from `min_level` on: the levels at which a request takes a group's
/// tiles. Empty when `min_level` lies above every level of the group.
/// Reads the configuration only; any thread may call it.
std::vector<std::uint32_t> GetLevelsFrom(const ::quellan::decoder::LayerGroupConfiguration& configuration,
                                         std::uint32_t min_level);

}  // namespace tesk::quellan::datastore
