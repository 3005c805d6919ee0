/*
 * Supplies what the bundle tests share: a small layer group, a record of each callback, and a
 * runner that turns ExtractTile's callbacks into a list that can be compared. Expected records
 * come from Absent and Present, actual ones from Extract, and both meet in the record's
 * comparison.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mapsdk/bundles/Bundle.h"
#include "tests/support/BundleBuilder.h"

namespace quellan::decoder::test {

/// Layer group "g" with layers by (key, layer bitset index).
inline std::shared_ptr<const LayerGroupConfiguration> MakeGroup(
    const std::vector<std::pair<std::string, std::uint32_t>>& layers) {
  auto message = std::make_shared<configuration::Configuration>();
  auto& group = (*message->mutable_layer_groups())["g"];
  for (const auto& [key, index] : layers) {
    auto& layer = (*group.mutable_layers_extended())[key];
    layer.set_layer_bitset_index(index);
    // The message name repeats the key, so a record shows which level's configuration came with
    // the call, for instance \"A-15\" rather than \"A-14\".
    layer.set_fully_qualified_message_name(key);
  }
  return LayerGroupConfiguration::Create("g", message);
}

/// One callback call of Bundle::ExtractTile.
struct Reported {
  std::string name;
  std::string configuration;  // the configuration's message name, "-" for none
  bool has_data;
  std::string payload;
  // Points at the bytes passed to the callback and does not keep them alive; the bundle's bytes
  // must outlive its use.
  const std::uint8_t* data;

  // The pointer is left out, since expected records hold null there. Tests that care where the
  // bytes lie check it separately.
  friend bool operator==(const Reported& a, const Reported& b) {
    return a.name == b.name && a.configuration == b.configuration && a.has_data == b.has_data &&
           a.payload == b.payload;
  }
};

// Lets GoogleTest print readable records when a comparison fails.
inline std::ostream& operator<<(std::ostream& out, const Reported& r) {
  return out << "(" << r.name << ", " << r.configuration << ", " << (r.has_data ? "'" + r.payload + "'" : "null")
             << ")";
}

inline Reported Absent(const std::string& name, const std::string& configuration) {
  return {name, configuration, false, "", nullptr};
}

inline Reported Present(const std::string& name, const std::string& configuration, const std::string& payload) {
  return {name, configuration, true, payload, nullptr};
}

/// Runs ExtractTile and records every callback.
inline bool Extract(const Bundle& bundle, const tesk::geo::TileKey& tile, const std::vector<std::string>& names,
                    std::vector<Reported>& reported) {
  return bundle.ExtractTile(tile, names,
                            [&reported](const std::string& name,
                                        std::shared_ptr<const configuration::LayerConfiguration> layer_configuration,
                                        const std::uint8_t* data, std::int32_t size) {
                              // Presence is decided by the pointer, not the size, so an empty
                              // payload stays distinct from an absent layer. The payload is
                              // copied, and records are added behind those already in the list.
                              reported.push_back(
                                  {name, layer_configuration ? layer_configuration->fully_qualified_message_name() : "-",
                                   data != nullptr,
                                   data != nullptr ? std::string(reinterpret_cast<const char*>(data),
                                                                 static_cast<std::size_t>(size))
                                                   : std::string(),
                                   data});
                            });
}

inline std::shared_ptr<const Bundle::Bytes> Share(std::vector<std::uint8_t> bytes) {
  return std::make_shared<const Bundle::Bytes>(std::move(bytes));
}

}  // namespace quellan::decoder::test
