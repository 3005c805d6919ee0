/*
 * Tells which requested layers a decoded tile lacks. A name is tried against the fixed checkers
 * first, then as an attribute layer and last as a feature base layer of the tile's own
 * configuration. A name that none of these can judge counts as present, so it is not reported
 * missing.
 */
#include "mapsdk/datastore/client/LayerPresence.h"

#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace tesk::quellan::datastore {

namespace decoder = ::quellan::decoder;

LayerPresence::LayerPresence() : checkers_(decoder::MakeLayerPresenceCheckers()) {}

bool LayerPresence::HasLayer(const decoder::QuellanTile& tile, const std::string& name, std::uint32_t level) const {
  const auto checker = checkers_.find(name);
  if (checker != checkers_.end()) {
    return checker->second(tile);
  }
  const auto& configuration = tile.layer_group_configuration;
  // Without a configuration there is nothing to judge the name by.
  if (!configuration) {
    return true;
  }
  // An attribute layer lives in the generic entry of its base layer, which
  // may hold the base half alone: only its own half tells.
  for (const auto& feature_layer : configuration->GetFeatureLayers()) {
    if (!feature_layer.dynamic_attribute_layer().empty() && feature_layer.dynamic_attribute_layer() == name) {
      const auto entry = tile.generic_layers.find(feature_layer.base_layer());
      return entry != tile.generic_layers.end() &&
             (entry->second.attribute_layer_configuration || entry->second.attribute_layer);
    }
  }
  if (!configuration->IsFeatureBaseLayer(name, level)) {
    return true;
  }
  // The entry may exist for its attribute half alone, so finding it is not enough.
  const auto entry = tile.generic_layers.find(name);
  return entry != tile.generic_layers.end() &&
         (entry->second.feature_layer_configuration || entry->second.feature_layer);
}

std::vector<std::string> LayerPresence::FilterMissingLayers(const decoder::QuellanTile& tile,
                                                            const std::vector<std::string>& names,
                                                            std::uint32_t level) const {
  // Needed before the loop: HasLayer answers true for names it cannot judge, which would make a
  // tile with no layers look complete.
  if (!tile.HasAnyLayer()) {
    return names;
  }
  std::vector<std::string> missing;
  for (const std::string& name : names) {
    if (!HasLayer(tile, name, level)) {
      missing.push_back(name);
    }
  }
  return missing;
}

}  // namespace tesk::quellan::datastore
