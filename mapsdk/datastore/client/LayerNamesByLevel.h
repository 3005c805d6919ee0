#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mapsdk/datastore/common/Error.h"
#include "platform/core/client/ApiResponse.h"

namespace tesk::quellan::datastore {

/// One catalog's layer names per tile level (0 to 31) and layer group, as
/// the server gave them: asked once, kept for the client's life. An entry
/// once stored is never replaced or removed, so a pointer to it stays valid
/// as long as the table.
///
/// No lock of its own: the client holds its reader/writer lock over all
/// tables, shared for Find and exclusive for Insert. Failures log at error
/// level, tag "LayerGroup".
class LayerNamesByLevel {
 public:
  static constexpr std::uint32_t kLevelCount = 32;
  using Entry = std::map<std::string, std::vector<std::string>>::value_type;
  using Response = client::ApiResponse<const Entry*, Error>;

  /// The group's entry at the level; kInvalidArgument for a level of 32 or
  /// more, kNotFound when the level has no such group.
  Response Find(const std::string& layer_group, std::uint32_t level) const;

  /// Stores the names unless the group is there already (the stored names
  /// stay) and answers the entry now in the table; kInvalidArgument for a
  /// level of 32 or more, the names dropped.
  Response Insert(const std::string& layer_group, std::uint32_t level, std::vector<std::string> layer_names);

 private:
  std::array<std::map<std::string, std::vector<std::string>>, kLevelCount> levels_;
};

}  // namespace tesk::quellan::datastore
