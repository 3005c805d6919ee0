/*
 * Declares the state behind a layer group and the two lookup tables derived from it. Init fills
 * the members in order: the configuration, the copied group message, the level table, then the
 * feature table, which depends on the level table. The const queries only read that state and no
 * lock guards it, so Init must not overlap with them.
 */
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <google/protobuf/arena.h>

#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace quellan::decoder {

/// For each level, plain layer name to bitset index; and the layer record
/// behind each bitset index (null where no layer uses it).
struct LevelLayerTable {
  // A name may occur at several levels, each time with a bitset index of its own.
  std::array<std::map<std::string, std::uint32_t>, LayerGroupConfiguration::kLevelCount> layers_by_level;
  // Shared by all levels and sized to the highest index in use plus one.
  std::vector<std::shared_ptr<const Layer>> layers;
};

/// Which indexes are feature base and attribute layers, and their pairing.
struct FeatureLayerTable {
  LayerBitset feature_base_layers;
  LayerBitset attribute_layers;
  std::map<std::uint32_t, std::uint32_t> attribute_by_feature_base;
  std::map<std::uint32_t, std::uint32_t> feature_base_by_attribute;
};

class LayerGroupConfiguration::LayerGroupConfigurationImpl {
 public:
  using Level = LayerGroupConfiguration::Level;

  explicit LayerGroupConfigurationImpl(std::string layer_group_name);
  virtual ~LayerGroupConfigurationImpl() = default;
  // VirtualTilingLevel calls this, so overriding it affects both answers.
  virtual bool IsVirtualTilingEnabled() const;
  virtual std::optional<std::uint32_t> VirtualTilingLevel() const;

  bool Init(std::shared_ptr<const configuration::Configuration> configuration);
  bool Init(const std::vector<std::uint8_t>& bytes);
  std::string Serialize() const;
  bool IterateLayers(const LayerCallback& callback) const;
  std::shared_ptr<const Layer> GetLayer(std::uint32_t index) const;
  std::shared_ptr<const configuration::LayerConfiguration> GetLayerConfiguration(const std::string& name,
                                                                                 Level level) const;
  std::vector<std::string> GetLayers(Level level) const;
  std::optional<LayerBitset> GetLayerMask(const std::vector<std::string>& names, Level level) const;
  bool IsFeatureBaseLayer(std::uint32_t index) const;
  bool IsFeatureBaseLayer(const std::string& name, std::uint32_t level) const;
  bool IsAttributeLayer(std::uint32_t index) const;
  std::string GetFeatureBaseLayerName(std::uint32_t index) const;
  const FeatureLayers& GetFeatureLayers() const;
  const std::shared_ptr<const configuration::Configuration>& GetConfiguration() const { return configuration_; }
  std::vector<std::uint32_t> GetLevels() const;

 private:
  std::uint32_t GetLayerBitsetIndex(const std::string& name, std::uint32_t level) const;
  LayerBitset GetAttributeLayers(std::uint32_t feature_base_index) const;
  bool AddFeatureLayer(const std::string& base_name, const std::string& attribute_name, std::uint32_t level,
                       FeatureLayerTable& table) const;
  std::unique_ptr<LevelLayerTable> BuildLevelLayerTable() const;
  std::unique_ptr<FeatureLayerTable> BuildFeatureLayerTable() const;

  // Being non-null is also what Serialize, IterateLayers and GetFeatureLayers take as the sign of
  // initialization.
  std::shared_ptr<const configuration::Configuration> configuration_;
  // On an arena, so that a merge cut short by std::bad_alloc leaves nothing
  // that destroying this instance would walk.
  google::protobuf::Arena arena_;
  // Points to the protobuf message, not the decoder class of the same name. The arena owns it, so
  // it is never deleted, and it must stay declared after arena_ because the constructor creates it
  // there.
  configuration::LayerGroupConfiguration* layer_group_configuration_;
  std::string layer_group_name_;
  // Null until built; lookups test for that before reading it.
  std::unique_ptr<LevelLayerTable> level_layer_table_;
  std::unique_ptr<FeatureLayerTable> feature_layer_table_;
};

}  // namespace quellan::decoder
