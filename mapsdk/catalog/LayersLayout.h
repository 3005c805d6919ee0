#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tesk::quellan::datastore {

/// The number of levels a layers layout covers, 0 to 31.
inline constexpr std::size_t kLayersLayoutLevels = 32;

/// Per level (the array index), the layer names of each layer group at that
/// level, by group name. Each list is in ascending byte order, so a reader
/// may binary-search it. Built once and shared read-only.
using LayersLayout = std::array<std::shared_ptr<const std::map<std::string, std::vector<std::string>>>,
                                kLayersLayoutLevels>;

}  // namespace tesk::quellan::datastore
