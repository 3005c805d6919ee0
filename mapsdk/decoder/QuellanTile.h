#pragma once

#include <google/protobuf/arena.h>

#include <map>
#include <memory>
#include <string>

#include "mapsdk/decoder/GenericLayer.h"
#include "mapsdk/decoder/Layer.h"
#include "mapsdk/decoder/LayerMessages.h"
#include "mapsdk/decoder/LayerTable.h"
#include "mapsdk/packed/DecodeBudget.h"

namespace quellan::decoder {

class LayerGroupConfiguration;
class LayerDescriptors;

/// The decoded form of one tile of one layer group: a typed slot and a
/// configuration slot per directly decoded layer, plus the generic layers.
/// A plain value: copies share every message, none is ever copied.
///
/// A layer counts as present when its configuration slot is set; the layer
/// slot may stay empty (empty payload, or one that failed to parse).
struct QuellanTile {
  /// The arena the next decode into this tile creates its message on.
  std::shared_ptr<google::protobuf::Arena> arena;
  /// What the decodes into this tile may cost together, growing with their
  /// payloads: the arena frees nothing before the tile goes, so a tile of
  /// many hostile layers is bounded as a whole.
  std::shared_ptr<mervane::DecodeBudget> decode_budget;
  std::shared_ptr<const LayerGroupConfiguration> layer_group_configuration;
  std::shared_ptr<const LayerDescriptors> layer_descriptors;

#define TESK_TILE_LAYER_SLOT(member, name, type) std::shared_ptr<const layers::type> member;
  TESK_LAYER_TABLE(TESK_TILE_LAYER_SLOT)
#undef TESK_TILE_LAYER_SLOT

#define TESK_TILE_CONFIGURATION_SLOT(member) std::shared_ptr<const configuration::LayerConfiguration> member##_configuration;
  TESK_LAYER_CONFIGURATION_ORDER(TESK_TILE_CONFIGURATION_SLOT)
#undef TESK_TILE_CONFIGURATION_SLOT

  /// Generic layers by feature base layer name.
  std::map<std::string, GenericLayer> generic_layers;

  /// Whether any generic entry or any configuration slot is set.
  bool HasAnyLayer() const;
  /// Fills what this tile lacks from `other`: empty header members, layers
  /// whose two slots are both empty, and empty halves of generic entries.
  /// The layers it takes bring their decode cost: what `other`'s budget
  /// spent is charged to this tile's.
  void MergeMissingLayers(const QuellanTile& other);
};

/// Takes both source slots when both target slots are empty; true then.
template <class L>
bool MergeLayerIfMissing(std::shared_ptr<const L>& target_layer, const std::shared_ptr<const L>& source_layer,
                         std::shared_ptr<const configuration::LayerConfiguration>& target_configuration,
                         const std::shared_ptr<const configuration::LayerConfiguration>& source_configuration) {
  if (target_layer || target_configuration) {
    return false;
  }
  target_layer = source_layer;
  target_configuration = source_configuration;
  return true;
}

}  // namespace quellan::decoder
