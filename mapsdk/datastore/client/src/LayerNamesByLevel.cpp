/*
 * Looks up and stores the layer names of a layer group, with a separate table for each level. Both
 * calls answer with a pointer to the table's own entry, not a copy, or with an error.
 */
#include "mapsdk/datastore/client/LayerNamesByLevel.h"

#include <utility>

#include "platform/core/log/Log.h"

namespace tesk::quellan::datastore {

namespace {

constexpr char kLayerNamesByLevelLogTag[] = "LayerGroup";

void LogInvalidLevel(const std::string& layer_group, std::uint32_t level) {
  TESK_LOG_ERROR(kLayerNamesByLevelLogTag, "Invalid layer group level, layer_group=%s, level=%u", layer_group.c_str(),
                 level);
}

}  // namespace

LayerNamesByLevel::Response LayerNamesByLevel::Find(const std::string& layer_group, std::uint32_t level) const {
  // Levels run from 0 to kLevelCount - 1; the check must come before levels_ is indexed.
  if (level >= kLevelCount) {
    LogInvalidLevel(layer_group, level);
    return Error::kInvalidArgument;
  }
  const auto& names = levels_[level];
  const auto found = names.find(layer_group);
  if (found == names.end()) {
    TESK_LOG_ERROR(kLayerNamesByLevelLogTag, "Can't found layer group, layer_group=%s, level=%u", layer_group.c_str(),
                   level);
    return Error::kNotFound;
  }
  return Response(&*found);
}

LayerNamesByLevel::Response LayerNamesByLevel::Insert(const std::string& layer_group, std::uint32_t level,
                                                      std::vector<std::string> layer_names) {
  if (level >= kLevelCount) {
    LogInvalidLevel(layer_group, level);
    return Error::kInvalidArgument;
  }
  // try_emplace leaves an existing entry alone: a second insert for the same group and level drops
  // its names and returns the first ones.
  const auto inserted = levels_[level].try_emplace(layer_group, std::move(layer_names)).first;
  return Response(&*inserted);
}

}  // namespace tesk::quellan::datastore
