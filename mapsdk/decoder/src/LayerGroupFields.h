#pragma once

// Reading a layer group's configuration message the same way everywhere: the
// extended layer maps when present, and protobuf maps walked in key byte
// order (protobuf leaves map order open; byte order keeps answers and log
// lines the same from run to run).
#include <algorithm>
#include <string>
#include <vector>

#include "mapsdk/decoder/Layer.h"

namespace quellan::decoder::internal {

using LayerMap = google::protobuf::Map<std::string, configuration::LayerConfiguration>;
using FeatureLayerList = google::protobuf::RepeatedPtrField<configuration::FeatureLayer>;

// The deprecated fields still serve configurations that lack the extended ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
inline const LayerMap& LayersOf(const configuration::LayerGroupConfiguration& group) {
  return group.layers_extended().empty() ? group.layers() : group.layers_extended();
}

inline const FeatureLayerList& FeatureLayersOf(const configuration::LayerGroupConfiguration& group) {
  return group.feature_layers_extended().empty() ? group.feature_layers() : group.feature_layers_extended();
}
#pragma GCC diagnostic pop

template <class Map>
std::vector<const typename Map::value_type*> InByteOrder(const Map& map) {
  std::vector<const typename Map::value_type*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) {
    entries.push_back(&entry);
  }
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  return entries;
}

}  // namespace quellan::decoder::internal
