#include "mapsdk/datastore/server/LayerGroupLevels.h"

#include <algorithm>

namespace tesk::quellan::datastore {

std::vector<std::uint32_t> GetLevelsFrom(const ::quellan::decoder::LayerGroupConfiguration& configuration,
                                         std::uint32_t min_level) {
  std::vector<std::uint32_t> levels = configuration.GetLevels();
  std::sort(levels.begin(), levels.end());
  levels.erase(levels.begin(), std::lower_bound(levels.begin(), levels.end(), min_level));
  return levels;
}

}  // namespace tesk::quellan::datastore
