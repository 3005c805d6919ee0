#pragma once

#include <google/protobuf/message.h>

#include <memory>

#include "mapsdk/decoder/Layer.h"
#include "mapsdk/decoder/LayerMessages.h"

namespace quellan::decoder {

/// A feature base layer and its attribute layer, filed under the base
/// layer's name. Either half may be missing.
struct GenericLayer {
  std::shared_ptr<const layers::FeatureBaseLayer> feature_layer;
  std::shared_ptr<const configuration::LayerConfiguration> feature_layer_configuration;
  /// A dynamic message of the type the catalog's layer descriptors name.
  std::shared_ptr<const google::protobuf::Message> attribute_layer;
  std::shared_ptr<const configuration::LayerConfiguration> attribute_layer_configuration;
};

}  // namespace quellan::decoder
