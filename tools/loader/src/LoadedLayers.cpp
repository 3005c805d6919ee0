/*
 * Scans a load result in order and returns a pointer into it, so the first entry of a name wins.
 */
#include "tools/loader/LoadedLayers.h"

namespace sorv::maps::ulvo {

const LayerLoadResponse* FindLayerEntry(const TileLoadResult& result, const std::string& name) {
  for (const LayerLoadResponse& entry : result) {
    if (entry.GetPayload().layer_name == name) {
      return &entry;
    }
  }
  return nullptr;
}

}  // namespace sorv::maps::ulvo
