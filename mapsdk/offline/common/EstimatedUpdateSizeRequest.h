#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tesk::quellan::datastore {

/// What an update-size estimate is asked: the target version (the
/// catalog's latest when empty) and the layer groups to estimate. The
/// region ids travel with the request; the estimate covers every installed
/// region of the catalog. A plain value.
struct EstimatedUpdateSizeRequest {
  std::optional<std::int64_t> version;
  std::vector<std::string> layer_groups;
  std::vector<std::uint64_t> region_ids;
};

}  // namespace tesk::quellan::datastore
