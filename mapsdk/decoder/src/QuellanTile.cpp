#include "mapsdk/decoder/QuellanTile.h"

namespace quellan::decoder {

namespace {

// True when it took `source`.
template <class T>
bool FillIfEmpty(std::shared_ptr<T>& target, const std::shared_ptr<T>& source) {
  if (target || !source) {
    return false;
  }
  target = source;
  return true;
}

// Hands the decode cost of the layers taken from `other` to `target`.
void MergeBudget(std::shared_ptr<mervane::DecodeBudget>& target, const std::shared_ptr<mervane::DecodeBudget>& source,
                 bool took_layers) {
  if (!source || source == target) {
    return;
  }
  if (!target) {
    target = source;
    return;
  }
  if (!took_layers) {
    return;
  }
  // Copies of a tile share its budget (a cached tile's among them), so the
  // merged tile takes a budget of its own rather than charging the shared one.
  auto merged = std::make_shared<mervane::DecodeBudget>(*target);
  merged->TakeBack(*source);
  target = std::move(merged);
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
  FillIfEmpty(layer_group_configuration, other.layer_group_configuration);
  FillIfEmpty(layer_descriptors, other.layer_descriptors);

  bool took = false;
#define TESK_TILE_MERGE_LAYER(member, name, type) \
  took |= MergeLayerIfMissing(member, other.member, member##_configuration, other.member##_configuration) && \
          (other.member || other.member##_configuration);
  TESK_LAYER_TABLE(TESK_TILE_MERGE_LAYER)
#undef TESK_TILE_MERGE_LAYER

  for (const auto& [name, source] : other.generic_layers) {
    auto [it, inserted] = generic_layers.try_emplace(name, source);
    if (inserted) {
      took = true;
      continue;
    }
    GenericLayer& target = it->second;
    took |= FillIfEmpty(target.feature_layer, source.feature_layer);
    took |= FillIfEmpty(target.feature_layer_configuration, source.feature_layer_configuration);
    took |= FillIfEmpty(target.attribute_layer, source.attribute_layer);
    took |= FillIfEmpty(target.attribute_layer_configuration, source.attribute_layer_configuration);
  }
  MergeBudget(decode_budget, other.decode_budget, took);
}

}  // namespace quellan::decoder
