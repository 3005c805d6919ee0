/*
 * Parses a serialized configuration and answers lookups on it: a layer group by its name, and the
 * group that holds a layer. Init swaps in the new message and rebuilds the name index under the
 * exclusive lock, so readers see both from the same configuration. Group configurations are made
 * on first request and cached until the next successful Init. Before one has succeeded, lookups
 * give null, no value or an empty list.
 */
#include "mapsdk/decoder/CatalogConfiguration.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "mapsdk/decoder/src/ArenaConfiguration.h"
#include "mapsdk/decoder/src/LayerGroupFields.h"
#include "platform/core/log/Log.h"

namespace quellan::decoder {

namespace {

constexpr const char* kCatalogConfigurationLogTag = "CatalogConfiguration";

using internal::InByteOrder;
using internal::LayersOf;

}  // namespace

class CatalogConfiguration::Impl {
 public:
  mutable std::shared_mutex lock;
  // Null until Init succeeds. GetConfiguration hands out a share of it, so a caller's message
  // outlives a later Init.
  std::shared_ptr<const configuration::Configuration> configuration;
  std::unordered_map<std::string, std::shared_ptr<const LayerGroupConfiguration>> layer_group_cache;
  // Layer name without its level, to the name of its group.
  std::unordered_map<std::string, std::string> layer_index;

  // The caller holds the exclusive lock and has set the configuration. Keys are cut at the last
  // hyphen: "a-b-3" is indexed as "a-b", and a key without a hyphen is left out.
  void BuildLayerIndex() {
    layer_index.clear();
    for (const auto* group : InByteOrder(configuration->layer_groups())) {
      for (const auto* layer : InByteOrder(LayersOf(group->second))) {
        const std::string& key = layer->first;
        const auto dash = key.rfind('-');
        if (dash != std::string::npos) {
          // A name found in several groups keeps the first one met, so the answer depends on the
          // order of the two loops.
          layer_index.try_emplace(key.substr(0, dash), group->first);
        }
      }
    }
  }
};

std::shared_ptr<CatalogConfiguration> CatalogConfiguration::Create(const std::vector<std::uint8_t>& bytes) {
  auto catalog_configuration = std::make_shared<CatalogConfiguration>();
  if (!catalog_configuration->Init(bytes)) {
    return nullptr;
  }
  return catalog_configuration;
}

CatalogConfiguration::CatalogConfiguration() : impl_(std::make_unique<Impl>()) {}
CatalogConfiguration::~CatalogConfiguration() = default;

bool CatalogConfiguration::Init(const std::vector<std::uint8_t>& bytes) {
  // Parsed before the lock is taken: readers are not held up, and a failed parse leaves the former
  // configuration, cache and index in place.
  auto shared = internal::ParseConfiguration(bytes);
  if (!shared) {
    TESK_LOG_WARNING(kCatalogConfigurationLogTag, "Failed to parse the configuration");
    return false;
  }
  std::unique_lock guard(impl_->lock);
  impl_->configuration = std::move(shared);
  // The cached groups were made from the former message.
  impl_->layer_group_cache.clear();
  impl_->BuildLayerIndex();
  return true;
}

std::shared_ptr<const LayerGroupConfiguration> CatalogConfiguration::GetLayerGroupConfiguration(
    const std::string& name) {
  {
    std::shared_lock guard(impl_->lock);
    auto it = impl_->layer_group_cache.find(name);
    if (it != impl_->layer_group_cache.end()) {
      return it->second;
    }
  }
  std::unique_lock guard(impl_->lock);
  if (!impl_->configuration) {
    return nullptr;
  }
  auto created = LayerGroupConfiguration::Create(name, impl_->configuration);
  // A failure is not cached, so the next call tries again.
  if (!created) {
    return nullptr;
  }
  // The lock was let go between the lookup and here, so another thread may have added the same
  // name. try_emplace then keeps that entry, and both callers get the same object.
  return impl_->layer_group_cache.try_emplace(name, std::move(created)).first->second;
}

std::optional<std::string> CatalogConfiguration::GetLayerGroupName(const std::string& layer_name) const {
  std::shared_lock guard(impl_->lock);
  auto it = impl_->layer_index.find(layer_name);
  if (it != impl_->layer_index.end()) {
    return it->second;
  }
  if (!impl_->configuration) {
    return std::nullopt;
  }
  // The index holds names without levels, so a full key such as "a-b-3" is not found there and is
  // looked up as it stands in each group.
  for (const auto* group : InByteOrder(impl_->configuration->layer_groups())) {
    if (LayersOf(group->second).contains(layer_name)) {
      return group->first;
    }
  }
  return std::nullopt;
}

std::vector<std::string> CatalogConfiguration::GetLayerGroups() const {
  std::shared_lock guard(impl_->lock);
  std::vector<std::string> names;
  if (!impl_->configuration) {
    return names;
  }
  for (const auto* group : InByteOrder(impl_->configuration->layer_groups())) {
    names.push_back(group->first);
  }
  return names;
}

std::shared_ptr<const configuration::Configuration> CatalogConfiguration::GetConfiguration() const {
  std::shared_lock guard(impl_->lock);
  return impl_->configuration;
}

}  // namespace quellan::decoder
