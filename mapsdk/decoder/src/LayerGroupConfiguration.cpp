/*
 * Forwards the public layer group API to an implementation object held in impl_, so the lookup
 * tables and the configuration message stay out of the public class. Create builds an instance and
 * initializes it in one step. An instance made through the constructor holds only the group name
 * until one of the Init overloads succeeds, and lookups made before that come back empty, null or
 * false.
 */
#include "mapsdk/decoder/LayerGroupConfiguration.h"

#include <utility>

#include "mapsdk/decoder/src/LayerGroupConfigurationImpl.h"

namespace quellan::decoder {

// Returns null when Init fails, for instance on a null configuration or a group name the
// configuration lacks, so a non-null result has its lookup tables built.
std::shared_ptr<LayerGroupConfiguration> LayerGroupConfiguration::Create(
    std::string layer_group_name, std::shared_ptr<const configuration::Configuration> configuration) {
  auto created = std::make_shared<LayerGroupConfiguration>(std::move(layer_group_name));
  if (!created->Init(std::move(configuration))) {
    return nullptr;
  }
  return created;
}

LayerGroupConfiguration::LayerGroupConfiguration(std::string layer_group_name)
    : impl_(std::make_unique<LayerGroupConfigurationImpl>(std::move(layer_group_name))) {}

// Defaulted here rather than in a header because deleting the implementation needs its complete
// type, which this source file includes.
LayerGroupConfiguration::~LayerGroupConfiguration() = default;

bool LayerGroupConfiguration::Init(std::shared_ptr<const configuration::Configuration> configuration) {
  return impl_->Init(std::move(configuration));
}

bool LayerGroupConfiguration::Init(const std::vector<std::uint8_t>& bytes) { return impl_->Init(bytes); }

std::string LayerGroupConfiguration::Serialize() const { return impl_->Serialize(); }

bool LayerGroupConfiguration::IterateLayers(const LayerCallback& callback) const {
  return impl_->IterateLayers(callback);
}

std::shared_ptr<const Layer> LayerGroupConfiguration::GetLayer(std::uint32_t layer_bitset_index) const {
  return impl_->GetLayer(layer_bitset_index);
}

std::shared_ptr<const configuration::LayerConfiguration> LayerGroupConfiguration::GetLayerConfiguration(
    const std::string& name, Level level) const {
  return impl_->GetLayerConfiguration(name, level);
}

std::vector<std::string> LayerGroupConfiguration::GetLayers(Level level) const { return impl_->GetLayers(level); }

std::optional<LayerBitset> LayerGroupConfiguration::GetLayerMask(const std::vector<std::string>& names,
                                                                 Level level) const {
  return impl_->GetLayerMask(names, level);
}

bool LayerGroupConfiguration::IsFeatureBaseLayer(std::uint32_t layer_bitset_index) const {
  return impl_->IsFeatureBaseLayer(layer_bitset_index);
}

bool LayerGroupConfiguration::IsFeatureBaseLayer(const std::string& name, std::uint32_t level) const {
  return impl_->IsFeatureBaseLayer(name, level);
}

bool LayerGroupConfiguration::IsAttributeLayer(std::uint32_t layer_bitset_index) const {
  return impl_->IsAttributeLayer(layer_bitset_index);
}

std::string LayerGroupConfiguration::GetFeatureBaseLayerName(std::uint32_t attribute_layer_bitset_index) const {
  return impl_->GetFeatureBaseLayerName(attribute_layer_bitset_index);
}

// The reference points into state owned by this object, so it must not outlive the object, and
// another Init changes what it refers to.
const LayerGroupConfiguration::FeatureLayers& LayerGroupConfiguration::GetFeatureLayers() const {
  return impl_->GetFeatureLayers();
}

// Refers to the stored pointer itself; copy the shared_ptr to keep the configuration alive beyond
// this object or across another Init.
const std::shared_ptr<const configuration::Configuration>& LayerGroupConfiguration::GetConfiguration() const {
  return impl_->GetConfiguration();
}

bool LayerGroupConfiguration::IsVirtualTilingEnabled() const { return impl_->IsVirtualTilingEnabled(); }

std::optional<std::uint32_t> LayerGroupConfiguration::VirtualTilingLevel() const {
  return impl_->VirtualTilingLevel();
}

std::vector<std::uint32_t> LayerGroupConfiguration::GetLevels() const { return impl_->GetLevels(); }

}  // namespace quellan::decoder
