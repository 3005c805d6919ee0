#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/samplecatalog/SampleNetwork.h"

namespace tesk::samplecatalog {

/// The layer messages of the sample network, per layer group and tile: the
/// "isa" group's segments, attributes, geometry, foreign segments and nodes,
/// and the "rendering" group's roads with attributes, geometry and names.
/// Layers without an element are left out of a tile. Built anew on each
/// call, shared read-only afterwards.
class SampleLayers {
 public:
  using Message = google::protobuf::Message;
  /// Layer name to message, for one tile.
  using TileLayers = std::map<std::string, std::shared_ptr<const Message>>;
  /// Tile quad key to its layers, for one layer group.
  using GroupLayers = std::map<std::uint64_t, TileLayers>;

  /// The layer groups and their layers, in bitset-index order.
  static const std::map<std::string, std::vector<std::string>>& LayerGroups();
  /// The full message name of a layer's type.
  static std::string MessageName(const std::string& layer_name);

  /// Every layer group of `network`, by name.
  static std::map<std::string, GroupLayers> Build(const SampleNetwork& network);

  /// How many features a layer holds: its segments, roads or nodes.
  static std::size_t FeatureCount(const Message& layer);
};

}  // namespace tesk::samplecatalog
