#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/geo/TileKey.h"

namespace tesk::quellan::datastore {

/// How a client uses one catalog that it adds: which version (none means
/// the server's highest version of the VKN), which tiles it may serve (an
/// empty filter allows every tile), and the layer groups that loads hand to
/// the server for it.
struct ClientCatalogSettings {
  std::optional<std::int64_t> version;
  std::function<bool(const geo::TileKey&)> load_filter;
  std::vector<std::string> layer_groups;
};

}  // namespace tesk::quellan::datastore
