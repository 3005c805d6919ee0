#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace quellan::decoder {

/// The decoded configuration of one catalog version: its layer groups, which
/// group holds a layer, and each group's LayerGroupConfiguration, created on
/// first request and cached. Thread-safe.
class CatalogConfiguration {
 public:
  /// A configured object, or null when the bytes do not parse.
  static std::shared_ptr<CatalogConfiguration> Create(const std::vector<std::uint8_t>& bytes);

  CatalogConfiguration();
  virtual ~CatalogConfiguration();
  CatalogConfiguration(const CatalogConfiguration&) = delete;
  CatalogConfiguration& operator=(const CatalogConfiguration&) = delete;

  virtual bool Init(const std::vector<std::uint8_t>& bytes);
  virtual std::shared_ptr<const LayerGroupConfiguration> GetLayerGroupConfiguration(const std::string& name);
  virtual std::optional<std::string> GetLayerGroupName(const std::string& layer_name) const;
  /// The layer group names in byte order.
  virtual std::vector<std::string> GetLayerGroups() const;
  virtual std::shared_ptr<const configuration::Configuration> GetConfiguration() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quellan::decoder
