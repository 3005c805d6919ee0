/*
 * Adds one region's sizes to another's, both the totals and the sizes per layer group.
 */
#include "mapsdk/catalog/RegionSize.h"

#include <algorithm>

namespace tesk::quellan::datastore {

RegionSize& RegionSize::operator+=(const RegionSize& other) {
  size += other.size;
  compressed_size += other.compressed_size;
  for (const LayerGroupSize& added : other.layer_groups) {
    // Groups are matched by name: {a: 10} plus {a: 5, b: 2} gives {a: 15, b: 2}, new ones at the
    // end.
    const auto same = std::find_if(layer_groups.begin(), layer_groups.end(),
                                   [&](const LayerGroupSize& group) { return group.layer_group == added.layer_group; });
    if (same == layer_groups.end()) {
      layer_groups.push_back(added);
    } else {
      same->size += added.size;
      same->compressed_size += added.compressed_size;
    }
  }
  return *this;
}

}  // namespace tesk::quellan::datastore
