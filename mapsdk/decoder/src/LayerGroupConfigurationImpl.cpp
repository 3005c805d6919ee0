/*
 * Turns one named layer group of a configuration into lookup tables and answers layer queries from
 * them. Init stores the whole configuration, copies the matching group into an arena message, then
 * builds a table of layers by level and bitset index, and after it a table pairing feature base
 * layers with attribute layers. Name queries go from level and plain name to a bitset index, and
 * from there to the layer record or the feature pairing. A malformed entry fails Init as a whole,
 * while a failed query returns an empty, null or false result, usually with a warning.
 */
#include "mapsdk/decoder/src/LayerGroupConfigurationImpl.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "mapsdk/decoder/ParsedLayerName.h"
#include "mapsdk/decoder/src/ArenaConfiguration.h"
#include "mapsdk/decoder/src/LayerGroupFields.h"
#include "mapsdk/decoder/src/LayerMaskHelpers.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {
namespace {

constexpr const char* kLayerGroupConfigurationImplLogTag = "LayerGroupConfiguration";
// GetLayerBitsetIndex returns this for each kind of failed lookup. Test for it before SetLayerBit,
// which would otherwise try to grow the mask to hold it.
constexpr std::uint32_t kInvalidIndex = LayerGroupConfiguration::kInvalidLayerBitsetIndex;
constexpr std::uint32_t kLevels = LayerGroupConfiguration::kLevelCount;

using internal::FeatureLayersOf;
using internal::InByteOrder;
using internal::LayersOf;

}  // namespace

LayerGroupConfiguration::LayerGroupConfigurationImpl::LayerGroupConfigurationImpl(std::string layer_group_name)
    : layer_group_configuration_(google::protobuf::Arena::CreateMessage<configuration::LayerGroupConfiguration>(&arena_)),
      layer_group_name_(std::move(layer_group_name)) {}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::IsVirtualTilingEnabled() const {
  return layer_group_configuration_->virtual_tiling_enabled();
}

std::optional<std::uint32_t> LayerGroupConfiguration::LayerGroupConfigurationImpl::VirtualTilingLevel() const {
  // Goes through the virtual method rather than the message field, so an override of
  // IsVirtualTilingEnabled also decides whether a level is reported.
  if (IsVirtualTilingEnabled()) {
    return layer_group_configuration_->virtual_tiling_level();
  }
  TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                   "VirtualTilingLevel: Virtual tiling is not enabled for layer group, layer_group_name = %s",
                   layer_group_name_.c_str());
  return std::nullopt;
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::Init(
    std::shared_ptr<const configuration::Configuration> configuration) {
  // A null argument is rejected before any member changes, so an earlier successful Init stays in
  // effect.
  if (!configuration) {
    return false;
  }
  // Stored before the lookup because the iterator below points into this configuration, which must
  // stay alive until the group has been copied.
  configuration_ = std::move(configuration);
  const auto group = configuration_->layer_groups().find(layer_group_name_);
  if (group == configuration_->layer_groups().end()) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Layer group %s is not found in the configuration",
                     layer_group_name_.c_str());
    return false;
  }
  // MergeFrom appends to repeated fields and keeps old map entries, so without Clear a second Init
  // would mix the previous group's layers with the new ones.
  layer_group_configuration_->Clear();
  layer_group_configuration_->MergeFrom(group->second);

  // This table has to be in its member before BuildFeatureLayerTable runs, since that step
  // resolves names through GetLayerBitsetIndex, which reads the member.
  level_layer_table_ = BuildLevelLayerTable();
  if (!level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get layer data from the configuration");
    return false;
  }
  feature_layer_table_ = BuildFeatureLayerTable();
  if (!feature_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get feature layer data from the configuration");
    return false;
  }
  return true;
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::Init(const std::vector<std::uint8_t>& bytes) {
  auto parsed = internal::ParseConfiguration(bytes);
  if (!parsed) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to parse the configuration");
    return false;
  }
  // Parsed bytes take the same path as a ready configuration, so both overloads apply the same
  // checks.
  return Init(std::move(parsed));
}

// Splits each map key into a plain name and a level: "roads-3" with bitset index 5 becomes
// layers_by_level[3]["roads"] = 5, and layers[5] holds the record. Returns null at the first bad
// entry, so a partly filled table is never stored. Walking in byte order makes the entry that gets
// reported the same on each run.
std::unique_ptr<LevelLayerTable> LayerGroupConfiguration::LayerGroupConfigurationImpl::BuildLevelLayerTable() const {
  auto table = std::make_unique<LevelLayerTable>();
  for (const auto* entry : InByteOrder(LayersOf(*layer_group_configuration_))) {
    const std::string& key = entry->first;
    const ParsedLayerName parsed = ParseLayerName(key);
    // An empty name covers keys without a "-<digits>" ending such as "roads", keys with nothing
    // before the dash such as "-3", and levels that do not fit in 32 bits.
    if (parsed.name.empty()) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get layers - failed to parse %s", key.c_str());
      return nullptr;
    }
    // The level indexes a fixed-size array below, so this check must come before that access.
    if (parsed.level >= kLevels) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get layers - invalid tile level %u",
                       parsed.level);
      return nullptr;
    }
    const std::uint32_t index = entry->second.layer_bitset_index();
    // Bounds the index before it sizes the vector below; otherwise a single huge index could
    // demand an enormous allocation.
    if (index > kMaxLayerBitsetIndex) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get layers - invalid bitset index");
      return nullptr;
    }
    // Map keys are unique, yet two can parse alike: "roads-3" and "roads-03" both give "roads" at
    // level 3. The second emplace inserts nothing and fails the build.
    if (!table->layers_by_level[parsed.level].emplace(parsed.name, index).second) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get layers - duplicate layer %s", key.c_str());
      return nullptr;
    }
    // Indexes may arrive in any order and leave gaps. Index 5 arriving in an empty vector grows it
    // to 6 slots, with 0 to 4 null until an entry claims them.
    if (index >= table->layers.size()) {
      table->layers.resize(static_cast<std::size_t>(index) + 1);
    }
    // A bitset index is unique across the whole group, not just within a level, because a mask bit
    // carries no level of its own.
    if (table->layers[index]) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to get layers - duplicate bitset index %u", index);
      return nullptr;
    }
    // Copies the layer configuration out of the arena message, so a Layer handed to a caller stays
    // valid after another Init or after this object is gone.
    table->layers[index] = std::make_shared<const Layer>(
        Layer{parsed.name, std::make_shared<const configuration::LayerConfiguration>(entry->second)});
  }
  return table;
}

// Resolves each base and attribute key to indexes by way of the finished level table. One unusable
// pair makes the result null, and with it Init fails.
std::unique_ptr<FeatureLayerTable> LayerGroupConfiguration::LayerGroupConfigurationImpl::BuildFeatureLayerTable()
    const {
  auto table = std::make_unique<FeatureLayerTable>();
  for (const auto& feature : FeatureLayersOf(*layer_group_configuration_)) {
    const ParsedLayerName base = ParseLayerName(feature.base_layer());
    if (base.name.empty()) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to parse the feature base layer name %s",
                       feature.base_layer().c_str());
      return nullptr;
    }
    const ParsedLayerName attribute = ParseLayerName(feature.dynamic_attribute_layer());
    if (attribute.name.empty()) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Failed to parse the attribute layer name %s",
                       feature.dynamic_attribute_layer().c_str());
      return nullptr;
    }
    // A pair has to share one level: "roads-3" with "roads_info-4" is refused. The pair is then
    // passed on with a single level number.
    if (base.level != attribute.level) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                       "The feature base layer %s and the attribute layer %s have different levels",
                       feature.base_layer().c_str(), feature.dynamic_attribute_layer().c_str());
      return nullptr;
    }
    // The levels are equal by now, so checking the base level covers the attribute layer too.
    if (base.level >= kLevels) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The feature base layer %s has invalid level",
                       feature.base_layer().c_str());
      return nullptr;
    }
    if (!AddFeatureLayer(base.name, attribute.name, base.level, *table)) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                       "Failed to add the feature base layer %s-%u with the attribute layer %s-%u", base.name.c_str(),
                       base.level, attribute.name.c_str(), attribute.level);
      return nullptr;
    }
  }
  return table;
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::AddFeatureLayer(const std::string& base_name,
                                                                           const std::string& attribute_name,
                                                                           std::uint32_t level,
                                                                           FeatureLayerTable& table) const {
  // Both indexes are resolved before the table is touched, so a pair with an unknown layer leaves
  // no half-written entry behind.
  const std::uint32_t base = GetLayerBitsetIndex(base_name, level);
  if (base == kInvalidIndex) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "The layer bitset index for the feature base layer %s-%u is not found", base_name.c_str(), level);
    return false;
  }
  const std::uint32_t attribute = GetLayerBitsetIndex(attribute_name, level);
  if (attribute == kInvalidIndex) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "The layer bitset index for the attribute layer %s-%u is not found", attribute_name.c_str(),
                     level);
    return false;
  }
  // The bitsets answer the yes or no questions, and the two maps below follow the pairing in
  // either direction; all four must be updated together.
  SetLayerBit(table.feature_base_layers, base);
  SetLayerBit(table.attribute_layers, attribute);
  table.attribute_by_feature_base.emplace(base, attribute);
  table.feature_base_by_attribute.emplace(attribute, base);
  return true;
}

// Also called while Init is still running, so it relies on the level table alone and never on the
// feature table.
std::uint32_t LayerGroupConfiguration::LayerGroupConfigurationImpl::GetLayerBitsetIndex(const std::string& name,
                                                                                       std::uint32_t level) const {
  if (!level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot find the layer bitset index for %s-%u, layers are not initialized", name.c_str(), level);
    return kInvalidIndex;
  }
  if (level >= kLevels) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Cannot find the layer bitset index for %s-%u, invalid level",
                     name.c_str(), level);
    return kInvalidIndex;
  }
  const auto& layers = level_layer_table_->layers_by_level[level];
  const auto found = layers.find(name);
  if (found == layers.end()) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The layer bitset index for %s-%u is not found", name.c_str(),
                     level);
    return kInvalidIndex;
  }
  return found->second;
}

// Returns the paired attribute layer as a mask, ready to be merged in GetLayerMask. An index
// without a pairing gives a default-constructed mask, which adds no layers.
LayerBitset LayerGroupConfiguration::LayerGroupConfigurationImpl::GetAttributeLayers(
    std::uint32_t feature_base_index) const {
  if (!feature_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot get attribute layers for %u, feature layers are not initialized", feature_base_index);
    return {};
  }
  const auto found = feature_layer_table_->attribute_by_feature_base.find(feature_base_index);
  if (found == feature_layer_table_->attribute_by_feature_base.end()) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot get attribute layers for %u, the feature base layer is not found", feature_base_index);
    return {};
  }
  LayerBitset attributes;
  SetLayerBit(attributes, found->second);
  return attributes;
}

// Builds the mask of layers to select at one level. Naming a feature base layer also selects its
// attribute layer: if "roads" has index 3 and is paired with index 7, asking for "roads" sets bits
// 3 and 7. Nullopt means a missing or invalid level or an uninitialized object; a mask with no
// bits set means that nothing matched.
std::optional<LayerBitset> LayerGroupConfiguration::LayerGroupConfigurationImpl::GetLayerMask(
    const std::vector<std::string>& names, Level level) const {
  if (!level) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Cannot get the layer mask, the level is not set");
    return std::nullopt;
  }
  if (*level >= kLevels) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Cannot get layer mask, invalid level %u", *level);
    return std::nullopt;
  }
  if (!level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Cannot get layer mask, the configuration is not initialized");
    return std::nullopt;
  }
  LayerBitset mask;
  // No names means the whole level. Attribute layers are listed in the level table like other
  // layers, so no pairing lookup is needed here.
  if (names.empty()) {
    for (const auto& [name, index] : level_layer_table_->layers_by_level[*level]) {
      SetLayerBit(mask, index);
    }
    return mask;
  }
  for (const auto& name : names) {
    const std::uint32_t index = GetLayerBitsetIndex(name, *level);
    // An unknown name is skipped and the remaining names still count, so callers that need every
    // name matched must check the result themselves.
    if (index == kInvalidIndex) {
      TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Invalid layer bitset index %u for %s-%u", index,
                       name.c_str(), *level);
      continue;
    }
    SetLayerBit(mask, index);
    if (IsFeatureBaseLayer(index)) {
      // The attribute index may lie beyond the current size of the mask, so the merge first grows
      // both sides to the same size.
      MergeLayerMask(mask, GetAttributeLayers(index));
    }
  }
  return mask;
}

// An index that falls in a gap returns null without a warning; an index past the end returns null
// with one.
std::shared_ptr<const Layer> LayerGroupConfiguration::LayerGroupConfigurationImpl::GetLayer(
    std::uint32_t index) const {
  if (!level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The layer group configuration is not initialized");
    return nullptr;
  }
  if (index >= level_layer_table_->layers.size()) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Invalid layer bitset index %u", index);
    return nullptr;
  }
  return level_layer_table_->layers[index];
}

std::shared_ptr<const configuration::LayerConfiguration>
LayerGroupConfiguration::LayerGroupConfigurationImpl::GetLayerConfiguration(const std::string& name,
                                                                            Level level) const {
  if (!level) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The level must be specified for the supported schema");
    return nullptr;
  }
  if (!level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The layer group configuration is not initialized");
    return nullptr;
  }
  if (*level >= kLevels) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Invalid level %u", *level);
    return nullptr;
  }
  const auto& layers = level_layer_table_->layers_by_level[*level];
  // Searches the map directly instead of calling GetLayerBitsetIndex, so asking for a layer that
  // is absent at this level returns null without logging.
  const auto found = layers.find(name);
  if (found == layers.end()) {
    return nullptr;
  }
  const auto layer = GetLayer(found->second);
  return layer ? layer->configuration : nullptr;
}

std::vector<std::string> LayerGroupConfiguration::LayerGroupConfigurationImpl::GetLayers(Level level) const {
  if (!level) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The level must be specified for the supported schema");
    return {};
  }
  if (!level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "The layer group configuration is not initialized");
    return {};
  }
  if (*level >= kLevels) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Invalid level %u", *level);
    return {};
  }
  std::vector<std::string> names;
  // The map is ordered by name, so the result is sorted in byte order and does not follow the
  // bitset indexes.
  for (const auto& [name, index] : level_layer_table_->layers_by_level[*level]) {
    names.push_back(name);
  }
  return names;
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::IsFeatureBaseLayer(std::uint32_t index) const {
  if (!feature_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot check if %u is a feature base layer, feature layers are not initialized", index);
    return false;
  }
  if (index == kInvalidIndex) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot check if %u is a feature base layer, invalid bitset index", index);
    return false;
  }
  return HasLayerBit(feature_layer_table_->feature_base_layers, index);
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::IsFeatureBaseLayer(const std::string& name,
                                                                              std::uint32_t level) const {
  const std::uint32_t index = GetLayerBitsetIndex(name, level);
  // Stops here so that the overload below is not asked about the sentinel, which would log another
  // warning for the same failed lookup.
  if (index == kInvalidIndex) {
    TESK_LOG_DEBUG(kLayerGroupConfigurationImplLogTag, "IsFeatureBaseLayer invalid layer %s-%u", name.c_str(), level);
    return false;
  }
  return IsFeatureBaseLayer(index);
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::IsAttributeLayer(std::uint32_t index) const {
  if (!feature_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot check if %u is an attribute layer, feature layers are not initialized", index);
    return false;
  }
  if (index == kInvalidIndex) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot check if %u is an attribute layer, invalid bitset index", index);
    return false;
  }
  return HasLayerBit(feature_layer_table_->attribute_layers, index);
}

// Follows the pairing from attribute index to base index and returns the plain name without its
// level, for example "roads" rather than "roads-3". An empty string means that no name could be
// resolved.
std::string LayerGroupConfiguration::LayerGroupConfigurationImpl::GetFeatureBaseLayerName(
    std::uint32_t index) const {
  if (!feature_layer_table_ || !level_layer_table_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot get the feature base layer name for %u, the configuration is not initialized", index);
    return {};
  }
  const auto found = feature_layer_table_->feature_base_by_attribute.find(index);
  if (found == feature_layer_table_->feature_base_by_attribute.end()) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot get the feature base layer name for %u, the attribute layer is not found", index);
    return {};
  }
  // The base index comes from the other table, so it is checked against this one before use.
  const std::uint32_t base = found->second;
  if (base >= level_layer_table_->layers.size()) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot get the feature base layer name for %u, invalid feature base layer bitset index %u", index,
                     base);
    return {};
  }
  const auto& layer = level_layer_table_->layers[base];
  if (!layer) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "Cannot get the feature base layer name for %u, the feature base layer %u is not found", index,
                     base);
    return {};
  }
  return layer->name;
}

bool LayerGroupConfiguration::LayerGroupConfigurationImpl::IterateLayers(const LayerCallback& callback) const {
  if (!configuration_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag,
                     "IterateLayers failed, configuration is not initialized, layer_group_name_=%s",
                     layer_group_name_.c_str());
    return false;
  }
  if (!callback) {
    return false;
  }
  // Passes the full keys, such as "roads-3", not the parsed names. The entries are pointers into
  // the group message, so the callback must not call Init on this object.
  for (const auto* entry : InByteOrder(LayersOf(*layer_group_configuration_))) {
    callback(entry->first, entry->second);
  }
  return true;
}

// Writes the whole stored configuration, including its other layer groups, and not just the group
// this object serves.
std::string LayerGroupConfiguration::LayerGroupConfigurationImpl::Serialize() const {
  if (!configuration_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "Serialize failed, not initialized, layer_group=%s",
                     layer_group_name_.c_str());
    return {};
  }
  std::string bytes;
  if (!configuration_->SerializeToString(&bytes)) {
    return {};
  }
  return bytes;
}

const LayerGroupConfiguration::FeatureLayers&
LayerGroupConfiguration::LayerGroupConfigurationImpl::GetFeatureLayers() const {
  if (!configuration_) {
    TESK_LOG_WARNING(kLayerGroupConfigurationImplLogTag, "GetFeatureLayers failed, not initialized, layer_group=%s",
                     layer_group_name_.c_str());
    // The method returns a reference, so the empty list needs a lasting home. It is allocated once
    // and never destroyed, which keeps the reference valid even during static destruction at exit.
    static const FeatureLayers* const kEmpty = new FeatureLayers();
    return *kEmpty;
  }
  return FeatureLayersOf(*layer_group_configuration_);
}

std::vector<std::uint32_t> LayerGroupConfiguration::LayerGroupConfigurationImpl::GetLevels() const {
  std::vector<std::uint32_t> levels;
  if (!level_layer_table_) {
    return levels;
  }
  // Counting upward yields ascending levels, and levels without layers are left out.
  for (std::uint32_t level = 0; level < kLevels; ++level) {
    if (!level_layer_table_->layers_by_level[level].empty()) {
      levels.push_back(level);
    }
  }
  return levels;
}

}  // namespace quellan::decoder
