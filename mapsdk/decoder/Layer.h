#pragma once

#include <memory>
#include <string>

#include "com/varnok/platform/schema/quellan/v1/configuration/LayerGroupConfiguration.pb.h"

namespace quellan::decoder {

namespace configuration = com::varnok::platform::schema::quellan::v1::configuration;

/// One layer of a layer group: its plain name and the group's own copy of
/// its configuration.
struct Layer {
  std::string name;
  std::shared_ptr<const configuration::LayerConfiguration> configuration;
};

}  // namespace quellan::decoder
