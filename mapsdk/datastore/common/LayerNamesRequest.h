#pragma once

#include <cstdint>
#include <string>

#include "platform/core/client/FetchOptions.h"

namespace tesk::quellan::datastore {

/// Asks for the names of the layers that one layer group holds at one tile
/// level; the group's configuration is read with the given cache policy.
struct LayerNamesRequest {
  std::string layer_group;
  std::uint32_t level = 0;
  client::FetchOptions fetch_option = client::OnlineIfNotFound;
};

}  // namespace tesk::quellan::datastore
