#pragma once

#include <memory>

#include "mapsdk/decoder/LayerDescriptors.h"
#include "mapsdk/decoder/LayerGroupConfiguration.h"

namespace tesk::quellan::datastore {

/// The configuration of one layer group of a map catalog, as the decoder
/// needs it: the group's layer-group configuration, null when the catalog's
/// configuration has no such group, and the catalog's layer descriptors.
/// Both are shared read-only objects, safe to use from any thread.
struct ConfigurationData {
  std::shared_ptr<const ::quellan::decoder::LayerGroupConfiguration> layer_group_configuration;
  std::shared_ptr<::quellan::decoder::LayerDescriptors> layer_descriptors;
};

}  // namespace tesk::quellan::datastore
