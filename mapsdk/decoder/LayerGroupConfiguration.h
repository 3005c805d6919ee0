#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "com/varnok/platform/schema/quellan/v1/configuration/Configuration.pb.h"
#include "mapsdk/bundles/bitset/LayerBitset.h"
#include "mapsdk/decoder/Layer.h"

namespace quellan::decoder {

/// The decoder's view of one layer group of a catalog configuration: layer
/// names and levels to layer bitset indexes, masks per level, and the pairs
/// of feature base and attribute layers. Built once by Create, then shared
/// read-only; every query is const and thread-safe.
class LayerGroupConfiguration {
 public:
  static constexpr std::uint32_t kLevelCount = 32;
  static constexpr std::uint32_t kInvalidLayerBitsetIndex = 0xFFFFFFFF;
  /// The highest layer bitset index a configuration may use. Indexes come
  /// from downloaded configurations and size a table, so they are bounded.
  static constexpr std::uint32_t kMaxLayerBitsetIndex = 65535;

  using Level = std::optional<std::uint32_t>;
  using LayerCallback = std::function<void(const std::string&, const configuration::LayerConfiguration&)>;
  using FeatureLayers = google::protobuf::RepeatedPtrField<configuration::FeatureLayer>;

  class LayerGroupConfigurationImpl;

  /// The group's configuration, or null when it cannot be built.
  static std::shared_ptr<LayerGroupConfiguration> Create(
      std::string layer_group_name, std::shared_ptr<const configuration::Configuration> configuration);

  explicit LayerGroupConfiguration(std::string layer_group_name);
  virtual ~LayerGroupConfiguration();
  LayerGroupConfiguration(const LayerGroupConfiguration&) = delete;
  LayerGroupConfiguration& operator=(const LayerGroupConfiguration&) = delete;

  virtual bool Init(std::shared_ptr<const configuration::Configuration> configuration);
  virtual bool Init(const std::vector<std::uint8_t>& bytes);
  /// The whole catalog configuration, serialized; empty before Init.
  virtual std::string Serialize() const;
  /// Every layer entry by its raw key, keys in byte order. False before Init
  /// or without a callback.
  virtual bool IterateLayers(const LayerCallback& callback) const;
  virtual std::shared_ptr<const Layer> GetLayer(std::uint32_t layer_bitset_index) const;
  virtual std::shared_ptr<const configuration::LayerConfiguration> GetLayerConfiguration(
      const std::string& name, Level level) const;
  virtual std::vector<std::string> GetLayers(Level level) const;
  /// The mask of `names` at a level (every layer of the level for an empty
  /// list); a feature base layer brings its attribute layer in.
  virtual std::optional<LayerBitset> GetLayerMask(const std::vector<std::string>& names, Level level) const;
  virtual bool IsFeatureBaseLayer(std::uint32_t layer_bitset_index) const;
  virtual bool IsFeatureBaseLayer(const std::string& name, std::uint32_t level) const;
  virtual bool IsAttributeLayer(std::uint32_t layer_bitset_index) const;
  virtual std::string GetFeatureBaseLayerName(std::uint32_t attribute_layer_bitset_index) const;
  virtual const FeatureLayers& GetFeatureLayers() const;
  virtual const std::shared_ptr<const configuration::Configuration>& GetConfiguration() const;
  virtual bool IsVirtualTilingEnabled() const;
  virtual std::optional<std::uint32_t> VirtualTilingLevel() const;

  /// The levels that hold at least one layer, ascending.
  std::vector<std::uint32_t> GetLevels() const;

 private:
  std::unique_ptr<LayerGroupConfigurationImpl> impl_;
};

}  // namespace quellan::decoder
