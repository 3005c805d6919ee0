#include "mapsdk/decoder/QuellanTile.h"

namespace quellan::decoder {

namespace {

template <class T>
void FillIfEmpty(std::shared_ptr<T>& target, const std::shared_ptr<T>& source) {
  if (!target) {
    target = source;
  }
}

}  // namespace

bool QuellanTile::HasAnyLayer() const {
  if (!generic_layers.empty()) {
    return true;
  }
#define TESK_TILE_HAS_CONFIGURATION(member) \
  if (member##_configuration) {             \
    return true;                            \
  }
  TESK_LAYER_CONFIGURATION_ORDER(TESK_TILE_HAS_CONFIGURATION)
#undef TESK_TILE_HAS_CONFIGURATION
  return false;
}

void QuellanTile::MergeMissingLayers(const QuellanTile& other) {
  if (&other == this) {
    return;
  }
  FillIfEmpty(arena, other.arena);
  FillIfEmpty(decode_budget, other.decode_budget);
  FillIfEmpty(layer_group_configuration, other.layer_group_configuration);
  FillIfEmpty(layer_descriptors, other.layer_descriptors);

#define TESK_TILE_MERGE_LAYER(member, name, type) \
  MergeLayerIfMissing(member, other.member, member##_configuration, other.member##_configuration);
  TESK_LAYER_TABLE(TESK_TILE_MERGE_LAYER)
#undef TESK_TILE_MERGE_LAYER

  for (const auto& [name, source] : other.generic_layers) {
    auto [it, inserted] = generic_layers.try_emplace(name, source);
    if (inserted) {
      continue;
    }
    GenericLayer& target = it->second;
    FillIfEmpty(target.feature_layer, source.feature_layer);
    FillIfEmpty(target.feature_layer_configuration, source.feature_layer_configuration);
    FillIfEmpty(target.attribute_layer, source.attribute_layer);
    FillIfEmpty(target.attribute_layer_configuration, source.attribute_layer_configuration);
  }
}

}  // namespace quellan::decoder
